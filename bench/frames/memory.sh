#!/usr/bin/env bash
# Where a runner's memory goes while a scene runs: PSS per process and per
# mapping (see mem_probe.py).
#   bench/frames/memory.sh [BUILD_DIR] SCENE RUNNER [NAME=VALUE...]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="$(cd "${1:-$root/build/release}" && pwd)"
shift || true
# shellcheck source=engines.sh
. "$here/engines.sh"
engines_install "$build"
export VH_E2E_SCREEN="${VH_E2E_SCREEN:-1600x1000}"
exec "$root/tests/e2e/run.sh" "$build" --script "$here/mem_probe.py" "$@"
