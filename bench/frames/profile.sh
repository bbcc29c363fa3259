#!/usr/bin/env bash
# Where a frame's time goes: perf samples of one runner on one scene (see
# profile_bench.py).
#   bench/frames/profile.sh [BUILD_DIR] SCENE RUNNER [NAME=VALUE...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
shift || true
command -v perf >/dev/null || "$root/scripts/install-deps.sh" bench >/dev/null
# shellcheck source=engines.sh
. "$here/engines.sh"
engines_install "$build"
export VH_E2E_SCREEN="${VH_E2E_SCREEN:-1600x1000}"
exec "$root/tests/e2e/run.sh" "$build" --script "$here/profile_bench.py" "$@"
