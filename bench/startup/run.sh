#!/usr/bin/env bash
# Start-up benchmark: the app beside MiniBrowser (see startup_bench.py).
#   bench/startup/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
runs="${2:-5}"
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/startup/startup_bench.py" "$runs"
