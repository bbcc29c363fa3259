"""Zip payloads no release tool would make, for the updater's tests and
its memory benchmark."""

import io
import struct
import warnings
import zipfile
import zlib


def zip_entries(entries):
    """A zip of (name, bytes, unix mode) entries in order; one name may come
    twice (the zip module warns, and writes it)."""
    out = io.BytesIO()
    with warnings.catch_warnings(), zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        warnings.simplefilter("ignore")
        for name, data, mode in entries:
            entry = zipfile.ZipInfo(name, (2026, 1, 1, 0, 0, 0))
            entry.create_system = 3  # Unix: the mode below counts
            entry.external_attr = mode << 16
            entry.compress_type = zipfile.ZIP_DEFLATED
            z.writestr(entry, data)
    return out.getvalue()


def zip_bomb(name, size):
    """A zip whose one entry, named name, unpacks to size zero bytes (a
    multiple of 1 MiB) from about a thousandth of that: each MiB deflates to
    the same bytes once the compressor is flushed between them."""
    mib = bytes(1 << 20)
    deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = deflate.compress(mib) + deflate.flush(zlib.Z_FULL_FLUSH)
    count = size >> 20
    data = block * count + deflate.flush()
    crc = 0
    for _ in range(count):
        crc = zlib.crc32(mib, crc)
    encoded = name.encode()
    fields = struct.pack("<HHHHHIII", 20, 0, 8, 0, 0x21, crc, len(data), size)
    local = b"PK\x03\x04" + fields + struct.pack("<HH", len(encoded), 0) + encoded
    central = (b"PK\x01\x02" + struct.pack("<H", 0x0314) + fields
               + struct.pack("<HHHHHII", len(encoded), 0, 0, 0, 0, 0o100755 << 16, 0) + encoded)
    end = b"PK\x05\x06" + struct.pack("<HHHHIIH", 0, 0, 1, 1, len(central),
                                      len(local) + len(data), 0)
    return local + data + central + end
