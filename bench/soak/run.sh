#!/usr/bin/env bash
# Soak benchmark: 100,000 bridge calls and 200 page loads through one running
# app, with the memory of its process tree along the way (soak_bench.py).
#   bench/soak/run.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/soak/soak_bench.py"
