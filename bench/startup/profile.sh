#!/usr/bin/env bash
# Where a second start's time goes: perf samples of one runner's start from
# the profile its first start left, exec to the game's first frame (see
# profile_game.py).
#   bench/startup/profile.sh [BUILD_DIR] RUNNER [NAME=VALUE...]
#   RUNNER: app, MiniBrowser or chromium; NAME=VALUE: environment of the runs.
# Pin it as the benchmark: taskset -c 10-13 bench/startup/profile.sh ...
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
shift || true
command -v perf >/dev/null || "$root/scripts/install-deps.sh" bench >/dev/null
# shellcheck source=../frames/engines.sh
. "$root/bench/frames/engines.sh"
engines_install "$build"
exec "$root/tests/e2e/run.sh" "$build" --script "$root/bench/startup/profile_game.py" "$@"
