#!/usr/bin/env bash
# Runs tests inside a private mount and network namespace, where a test hosts
# file and a test CA make local HTTPS stand-ins answer for the configured
# hosts. Nothing on the machine changes and no traffic leaves the test.
#   tests/e2e/run.sh BUILD_DIR [unittest args, e.g. test_startup]
#       the end-to-end tests: the release app in a real window (Xvfb + openbox)
#   tests/e2e/run.sh BUILD_DIR --demo   the app on your display against the stand-in
#   tests/e2e/run.sh BUILD_DIR --script FILE [ARGS]   a harness program (benchmarks)
#   tests/e2e/run.sh BUILD_DIR --exec COMMAND [ARGS]
#       a command (the updater's network tests) with the release-server
#       stand-ins of harness.py listening and no display; the command finds
#       their folder in VH_UPDATE_STANDIN
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:?usage: run.sh BUILD_DIR [tests...]}" && pwd)"
shift
if [ "$(id -u)" != 0 ]; then
    echo "e2e: needs root for the private namespaces (unshare -mn)" >&2
    exit 1
fi
tools="unshare ip openssl python3"
case "${1:-}" in
--demo | --exec) ;;
*) tools="$tools Xvfb openbox xdotool xprop wmctrl import" ;;
esac
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "e2e: missing $tool" >&2; exit 1; }
done
exec unshare -mn -- "$here/inside.sh" "$build" "$@"
