#!/bin/sh
# A per-user install and its varnholt-uninstall, without the build folder:
# afterwards nothing of the app is left under the prefix, and no empty
# documentation or module folder either.
#   tests/install_check.sh BUILD_DIR
set -eu
build="$1"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix/.local" >/dev/null
installed=$(find "$prefix" -type f | wc -l)
[ "$installed" -ge 10 ] || { echo "only $installed files installed" >&2; exit 1; }
# The build folder is out of reach from here on.
(cd / && env -i PATH=/usr/bin:/bin "$prefix/.local/bin/varnholt-uninstall") >/dev/null
left=$(find "$prefix" -type f)
[ -z "$left" ] || { echo "left behind: $left" >&2; exit 1; }
[ ! -e "$prefix/.local/share/doc/varnholt" ] || { echo "an empty documentation folder" >&2; exit 1; }
[ -z "$(find "$prefix" -type d -name varnholt)" ] || { echo "an empty folder of the app's" >&2; exit 1; }
