#!/usr/bin/env bash
# Peak memory of an update, payload by payload, beside its target: growth of
# the peak resident size during download, signature check and installation
# at most the payload's size + 64 MiB.
#   bench/update_payload/run.sh [BUILD_DIR] [CAP_MIB]
# BUILD_DIR holds bench/update_payload_bench (release preset, target
# update_payload_bench). CAP_MIB is the build's download cap (256; give 1024
# for builds from before it was lowered), for the junk just under it.
# First the size of what players download: BUILD_DIR's app as the release
# tool takes it (stripped by tools/split_debug.sh), plain and zipped.
# Payloads: junk just under the cap (its signature fails); a signed ~200 MB
# executable; a signed small zip bomb (one entry of 3 GiB of zeros); a
# signed zip holding the ~200 MB executable.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
cap_mib=${2:-256}
bench="$build/bench/update_payload_bench"
[ -x "$bench" ] || { echo "update_payload: build the update_payload_bench target in $build first" >&2; exit 1; }
for tool in minisign python3; do
    command -v "$tool" >/dev/null || { echo "update_payload: $tool is missing (scripts/install-deps.sh bench)" >&2; exit 1; }
done

work=$(mktemp -d /tmp/vh-payload-bench.XXXXXX)
server=
trap '[ -z "$server" ] || kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
mkdir www bin
minisign -G -W -p k.pub -s k.key >/dev/null
sign() { minisign -S -s k.key -m "$1" -x "$2" -t "version:1.2.0" >/dev/null; }
mib=$((1024 * 1024))

# Junk just under the cap, with the signature of other bytes.
head -c $((cap_mib * mib - 1)) /dev/urandom >www/junk
echo "other bytes" >other
sign other www/junk.minisig
# An executable for this machine (the bench's own header), padded to 200 MiB.
{ head -c 65536 "$bench"; head -c $((200 * mib - 65536)) /dev/zero; } >www/exe
sign www/exe www/exe.minisig
PYTHONPATH="$root/tests/e2e" python3 - <<'PY'
import zipfile

from zips import zip_bomb

with open("www/bomb.zip", "wb") as f:
    f.write(zip_bomb("varnholt", 3 << 30))
entry = zipfile.ZipInfo("varnholt", (2026, 1, 1, 0, 0, 0))
entry.create_system = 3
entry.external_attr = 0o100755 << 16
entry.compress_type = zipfile.ZIP_DEFLATED
with zipfile.ZipFile("www/exe.zip", "w") as z, open("www/exe", "rb") as f:
    z.writestr(entry, f.read())
PY
sign www/bomb.zip www/bomb.zip.minisig
sign www/exe.zip www/exe.zip.minisig

python3 - "$work/www" "$work/port" <<'PY' &
import functools, http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

handler = functools.partial(Quiet, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()
PY
server=$!
for _ in $(seq 100); do [ -s port ] && break; sleep 0.1; done
port=$(cat port)

"$root/tools/split_debug.sh" "$build/varnholt" release >/dev/null
python3 - release/varnholt release/varnholt.zip <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as z:
    z.write(sys.argv[1], "varnholt")
PY
awk -v built="$(stat -c %s "$build/varnholt")" -v plain="$(stat -c %s release/varnholt)" \
    -v zipped="$(stat -c %s release/varnholt.zip)" -v debug="$(stat -c %s release/varnholt.debug)" \
    'BEGIN { printf "release payload: %.2f MB stripped, %.2f MB as --zip (the build: %.1f MB; its symbols beside: %.1f MB)\n\n",
        plain / 1e6, zipped / 1e6, built / 1e6, debug / 1e6 }'

printf '%-34s %10s %10s %12s %8s  %s\n' payload "size MiB" "peak MiB" "growth MiB" "target" outcome
for name in junk exe bomb.zip exe.zip; do
    case $name in
    junk) what="junk just under ${cap_mib} MiB" ;;
    exe) what="signed executable" ;;
    bomb.zip) what="signed zip bomb (3 GiB entry)" ;;
    exe.zip) what="signed zip of the executable" ;;
    esac
    # A fresh copy named as the installed program: the installation replaces it.
    cp "$bench" bin/varnholt
    line=$(bin/varnholt "http://127.0.0.1:$port/$name" "www/$name.minisig" k.pub 1.2.0)
    size=$(stat -c %s "www/$name")
    peak=$(sed -E 's/.* peak=([0-9]+) .*/\1/' <<<"$line")
    growth=$(sed -E 's/.* growth=([0-9]+) .*/\1/' <<<"$line")
    outcome=${line#*outcome=}
    target=$((size / 1024 + 64 * 1024))
    verdict=within
    [ "$growth" -le "$target" ] || verdict=ABOVE
    awk -v what="$what" -v size="$size" -v peak="$peak" -v growth="$growth" -v verdict="$verdict" \
        -v outcome="$outcome" 'BEGIN { printf "%-34s %10.1f %10.1f %12.1f %8s  %s\n", what,
            size / 1048576, peak / 1024, growth / 1024, verdict, outcome }'
done
echo "target: growth of the peak resident size <= payload size + 64 MiB"
