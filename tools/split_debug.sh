#!/usr/bin/env bash
# Splits a built executable into the payload players download (stripped)
# and its debug symbols kept beside it, as Debian's debug packages do: the
# stripped file names its symbols file in .gnu_debuglink, so gdb and perf
# find them when both lie in one folder (or under /usr/lib/debug).
#
#   tools/split_debug.sh EXECUTABLE OUT_DIR
#
# Writes OUT_DIR/NAME (stripped) and OUT_DIR/NAME.debug, NAME being the
# executable's file name.
set -euo pipefail
if [ $# -ne 2 ]; then
    sed -n '2,10p' "$0" >&2
    exit 2
fi
executable=$1 out=$2
command -v objcopy >/dev/null || { echo "split_debug: objcopy is missing (binutils)" >&2; exit 1; }
name=$(basename "$executable")
executable=$(realpath "$executable")
mkdir -p "$out"
# Written beside and renamed, so that an interrupted split leaves no half file.
objcopy --only-keep-debug "$executable" "$out/$name.debug.tmp"
chmod 644 "$out/$name.debug.tmp"
mv -f "$out/$name.debug.tmp" "$out/$name.debug"
# The link is made from inside OUT_DIR: it records the file name only.
(cd "$out" && objcopy --strip-all --add-gnu-debuglink="$name.debug" "$executable" "$name.tmp")
chmod 755 "$out/$name.tmp"
mv -f "$out/$name.tmp" "$out/$name"
