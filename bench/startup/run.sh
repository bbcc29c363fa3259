#!/usr/bin/env bash
# Start-up benchmark: the app beside MiniBrowser and chromium --app (see
# startup_bench.py). Installs chromium when it is missing.
#   bench/startup/run.sh [BUILD_DIR] [RUNS] [RUNNER...]
#   (runners: app, with the sandbox on and off; no-sandbox alone; MiniBrowser; chromium)
#   VH_BENCH_BASELINE=OTHER_BUILD_DIR[:...] runs those builds' app beside this one.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
shift || true
"$root/scripts/install-deps.sh" bench >/dev/null
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/startup/startup_bench.py" "$@"
