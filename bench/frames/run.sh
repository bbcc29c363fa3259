#!/usr/bin/env bash
# Frame-rate benchmark: the app beside MiniBrowser and chromium --app (see
# frames_bench.py). Installs chromium when it is missing.
#   bench/frames/run.sh [BUILD_DIR] [RUNS] [--candidates]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
shift || true
"$root/scripts/install-deps.sh" bench >/dev/null
# A display of the size the runners share (all run full screen on it).
export VH_E2E_SCREEN="${VH_E2E_SCREEN:-1600x1000}"
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/frames/frames_bench.py" "$@"
