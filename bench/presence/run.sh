#!/usr/bin/env bash
# Presence CPU benchmark: the idle app with presence connected vs off (see
# presence_bench.py).
#   bench/presence/run.sh [BUILD_DIR] [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
seconds="${2:-60}"
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/presence/presence_bench.py" "$seconds"
