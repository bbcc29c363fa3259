#!/usr/bin/env bash
# Makes a Linux release ready to upload: the signed payload and the feed.
#
#   tools/make_release.sh [--zip] EXECUTABLE VERSION SECRET_KEY OUT_DIR BASE_URL [NOTES]
#
# EXECUTABLE  the built app of that VERSION, stripped (build/payload/payload/varnholt,
#             made by the payload preset; see tools/split_debug.sh)
# SECRET_KEY  the maker's minisign secret key (asks for its password, if any)
# OUT_DIR     receives varnholt-VERSION-linux-x86_64 (the payload),
#             its .minisig and latest.json (the feed)
# BASE_URL    where OUT_DIR's files will be served, e.g.
#             https://dl.varnholt.example/desktop
# --zip       the payload is varnholt-VERSION-linux-x86_64.zip, holding the
#             executable as "varnholt" (the installed program's name): a
#             smaller download
#
# The signature's trusted comment always carries "version:VERSION", so an
# app that requires a signed version accepts the payload for that version only.
# VERSION must be written as the app reads it (its own rule, asked of the
# executable) and be the version the executable reports with --version: a
# release whose executable is of another version would be offered again to
# every app it was installed on. A payload that the app would refuse (too
# large, a zip over its caps) is refused here, and nothing is written.
set -euo pipefail
zip=
if [ "${1:-}" = --zip ]; then
    zip=1
    shift
fi
if [ $# -lt 5 ] || [ $# -gt 6 ]; then
    sed -n '2,18p' "$0" >&2
    exit 2
fi
executable=$1 version=$2 key=$3 out=$4 base=${5%/} notes=${6:-}
command -v minisign >/dev/null || { echo "make_release: minisign is missing" >&2; exit 1; }
command -v python3 >/dev/null || { echo "make_release: python3 is missing" >&2; exit 1; }
command -v readelf >/dev/null || { echo "make_release: readelf is missing (binutils)" >&2; exit 1; }
head -c 4 "$executable" | cmp -s - <(printf '\177ELF') ||
    { echo "make_release: $executable is not a Linux executable" >&2; exit 1; }
# Without a display: an executable that does not know these options fails to
# start instead of opening its window.
ask() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 20 "$executable" "$@" </dev/null; }
# Reading a large payload takes longer.
ask_long() { env -u DISPLAY -u WAYLAND_DISPLAY timeout 300 "$executable" "$@" </dev/null; }
if ! problem=$(ask --check-version "$version" 2>&1); then
    echo "make_release: $version is not a version the app accepts: ${problem#"$version: "}" >&2
    exit 1
fi
if ! reported=$(ask --version 2>/dev/null) || [ -z "$reported" ]; then
    echo "make_release: $executable does not tell its version (--version)" >&2
    exit 1
fi
if [ "${reported##* }" != "$version" ]; then
    echo "make_release: $executable is version ${reported##* }, not $version" >&2
    exit 1
fi
# Every player downloads the payload on every update: its symbols stay
# beside it, with the maker (tools/split_debug.sh).
# (Read whole first: grep -q would end readelf early, failing the pipe.)
sections=$(LC_ALL=C readelf -S --wide "$executable")
if grep -qE '\] \.(symtab|debug_[a-z_]+) ' <<<"$sections"; then
    echo "make_release: $executable is not stripped (it carries its symbol table or debug" \
        "information); make the payload with the payload preset or tools/split_debug.sh" >&2
    exit 1
fi

# Made in a folder of its own and moved into OUT_DIR only when complete, so
# that a refused or failed release leaves nothing there.
stage=$(mktemp -d "${TMPDIR:-/tmp}/make_release.XXXXXX")
trap 'rm -rf "$stage"' EXIT
payload="varnholt-$version-linux-x86_64"
entry=varnholt # the installed program's name, which the app looks for in a zip
if [ -n "$zip" ]; then
    payload="$payload.zip"
    # Refused before the packing, which takes a while for a large one.
    if ! problem=$(ask --check-zip-entry "$executable" 2>&1); then
        echo "make_release: every app would refuse this payload: ${problem#"$executable: "}" >&2
        exit 1
    fi
    python3 - "$executable" "$stage/$payload" "$entry" <<'PY'
import os, shutil, sys, time, zipfile
executable, archive, name = sys.argv[1:]
info = os.stat(executable)
entry = zipfile.ZipInfo(name, time.localtime(info.st_mtime)[:6])
entry.create_system = 3  # Unix, so that the mode bits below count
entry.external_attr = 0o100755 << 16
entry.compress_type = zipfile.ZIP_DEFLATED
entry.file_size = info.st_size  # lets the zip module choose its format up front
with zipfile.ZipFile(archive, "x") as z, open(executable, "rb") as f, z.open(entry, "w") as w:
    shutil.copyfileobj(f, w, 1 << 20)
PY
else
    cp "$executable" "$stage/$payload"
fi
# What every installed app would refuse after the download (its size, the
# zip's entries, sizes and links), asked of the app's own code.
if ! problem=$(ask_long --check-payload "$stage/$payload" "$entry" 2>&1); then
    echo "make_release: every app would refuse this payload: ${problem#"$stage/$payload: "}" >&2
    exit 1
fi
minisign -S -s "$key" -m "$stage/$payload" -x "$stage/$payload.minisig" \
    -t "version:$version" >/dev/null
python3 - "$stage" "$payload" "$version" "$base" "$notes" <<'PY'
import base64, datetime, json, os, sys
out, payload, version, base, notes = sys.argv[1:]
with open(os.path.join(out, payload + ".minisig"), "rb") as f:
    signature = base64.b64encode(f.read()).decode()
feed = {
    "version": version,
    "notes": notes or None,
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {"linux-x86_64": {"url": f"{base}/{payload}", "signature": signature,
                                   "size": os.path.getsize(os.path.join(out, payload))}},
}
with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(feed, f, ensure_ascii=False, indent=2)
    f.write("\n")
PY
mkdir -p "$out"
mv -f "$stage/$payload" "$stage/$payload.minisig" "$stage/latest.json" "$out/"
echo "$out/latest.json and $out/$payload are ready to upload to $base/"
