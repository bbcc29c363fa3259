#!/usr/bin/env bash
# Frame-rate benchmark: the app beside MiniBrowser and chromium --app --kiosk
# on our own scene and on scenes drawn by pixi.js and three.js (see
# frames_bench.py). Installs chromium when it is missing, and the engines at
# the versions of bench/frames/package-lock.json into the build folder.
#   bench/frames/run.sh [BUILD_DIR] [RUNS] [--scenes=...] [--levers=...] [--no-baselines]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
shift || true
"$root/scripts/install-deps.sh" bench >/dev/null
# The engines: npm ci outside the test namespaces, which have no network.
# shellcheck source=engines.sh
. "$here/engines.sh"
engines_install "$build"
# A display of the size the runners share (all run full screen on it).
export VH_E2E_SCREEN="${VH_E2E_SCREEN:-1600x1000}"
exec "$root/tests/e2e/run.sh" "$build" --script "$here/frames_bench.py" "$@"
