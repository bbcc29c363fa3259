#!/usr/bin/env bash
# Start-up benchmark: the app beside MiniBrowser and chromium --app (see
# startup_bench.py). Installs chromium when it is missing, and pixi.js at the
# version of bench/frames/package-lock.json into the build folder.
#   bench/startup/run.sh [BUILD_DIR] [RUNS] [RUNNER...]
#   (runners: app, with the sandbox on and off; no-sandbox alone; MiniBrowser; chromium)
#   bench/startup/run.sh [BUILD_DIR] --game [RUNS] [RUNNER...]
#   (a real game's first and second start; runners app, base, no-sandbox,
#   MiniBrowser, chromium; without names all but no-sandbox)
#   VH_BENCH_BASELINE=OTHER_BUILD_DIR[:...] runs those builds' app beside this one.
# Pin the whole run, display and stand-in included: taskset -c 10-13 bench/startup/run.sh ...
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
shift || true
"$root/scripts/install-deps.sh" bench >/dev/null
# shellcheck source=../frames/engines.sh
. "$root/bench/frames/engines.sh"
engines_install "$build"
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/startup/startup_bench.py" "$@"
