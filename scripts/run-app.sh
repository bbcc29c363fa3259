#!/usr/bin/env bash
# Sets up, builds and runs the app.
set -euo pipefail
cd "$(dirname "$0")/.."
echo "== installing what is missing"
scripts/install-deps.sh app
echo "== building (release)"
cmake --preset release -DVH_BUILD_TESTS=OFF >/dev/null
cmake --build --preset release --target varnholt
echo "== running build/release/varnholt"
exec build/release/varnholt
