#!/usr/bin/env bash
# Presence benchmarks (see presence_bench.py): the idle app's CPU with
# presence connected vs off, or the app's memory under a page's flood.
#   bench/presence/run.sh [BUILD_DIR] [SECONDS]
#   bench/presence/run.sh [BUILD_DIR] flood [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
shift || true
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/presence/presence_bench.py" "${@:-60}"
