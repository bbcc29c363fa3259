#!/usr/bin/env bash
# Page bridge benchmark: the release app in a real window, inside the same
# private namespaces as the end-to-end tests, against a local HTTPS stand-in.
#   bench/bridge/run.sh BUILD_DIR [BASELINE_BUILD_DIR [TEST]]
# With a baseline (the build folder of another version), both run the same
# pages in one run and their figures are printed side by side. TEST picks
# one: test_bridge_round_trip or test_large_call_memory.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../../tests/e2e"
build="$(cd "${1:?usage: run.sh BUILD_DIR [BASELINE_BUILD_DIR [TEST]]}" && pwd)"
if [ -n "${2:-}" ]; then
    VH_BENCH_BASELINE="$(cd "$2" && pwd)"
    export VH_BENCH_BASELINE
fi
if [ "$(id -u)" != 0 ]; then
    echo "bench: needs root for the private namespaces (unshare -mn)" >&2
    exit 1
fi
test="bridge_bench${3:+.BridgeBench.$3}"
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" exec unshare -mn -- "$e2e/inside.sh" "$build" "$test"
