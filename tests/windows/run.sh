#!/usr/bin/env bash
# Runs the Windows test programs of a Windows build under wine, in one prefix
# for the whole run (BUILD/wine), and stops wine afterwards.
#   tests/windows/run.sh build/windows [ctest arguments...]
set -euo pipefail
build=$(cd "${1:?usage: $0 BUILD_DIR [ctest args...]}" && pwd)
shift
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver"; do
    [ -x "$tool" ] || { echo "windows tests: $tool is missing (scripts/install-deps.sh test)" >&2; exit 1; }
done
# Make the prefix before the programs run, so that they do not race to make it.
"$wine" wineboot --init >/dev/null 2>&1 || true
status=0
ctest --test-dir "$build" --output-on-failure "$@" || status=$?
"$wineserver" -k 2>/dev/null || true
exit "$status"
