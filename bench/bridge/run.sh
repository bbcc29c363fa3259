#!/usr/bin/env bash
# Page bridge benchmark: the release app in a real window, inside the same
# private namespaces as the end-to-end tests, against a local HTTPS stand-in.
#   bench/bridge/run.sh BUILD_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
e2e="$here/../../tests/e2e"
build="$(cd "${1:?usage: run.sh BUILD_DIR}" && pwd)"
if [ "$(id -u)" != 0 ]; then
    echo "bench: needs root for the private namespaces (unshare -mn)" >&2
    exit 1
fi
PYTHONPATH="$here${PYTHONPATH:+:$PYTHONPATH}" exec unshare -mn -- "$e2e/inside.sh" "$build" bridge_bench
