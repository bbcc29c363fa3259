#!/usr/bin/env bash
# Runs tests inside a private mount and network namespace, where a test hosts
# file and a test CA make local HTTPS stand-ins answer for the configured
# hosts. Nothing on the machine changes and no traffic leaves the test.
#   tests/e2e/run.sh BUILD_DIR [unittest args, e.g. test_startup]
#       the end-to-end tests: the release app in a real window (Xvfb + openbox);
#       without arguments every test file, in two groups side by side, each in
#       its own namespaces and display (VH_E2E_GROUPS=1: one after the other)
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
*) tools="$tools Xvfb openbox xdotool xprop xrandr wmctrl import" ;;
esac
case "${VH_E2E_DESKTOP:-openbox}" in
xfwm4) tools="$tools xfwm4 dbus-daemon" ;;
weston) tools="$tools weston" ;;
mutter) tools="$tools mutter dbus-daemon" ;;
dual) tools="$tools Xvnc" ;;
esac
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "e2e: missing $tool" >&2; exit 1; }
done
if [ $# -gt 0 ] || [ "${VH_E2E_GROUPS:-2}" = 1 ]; then
    exec unshare -mn -- "$here/inside.sh" "$build" "$@"
fi

# Most of the start-up and recovery tests' time is spent waiting on the
# launcher's timers and on the web view's own time limits: run them beside
# the others.
waiting="test_startup test_recovery test_renderer"
others=$(cd "$here" && for file in test_*.py; do
    name=${file%.py}
    case " $waiting " in *" $name "*) ;; *) printf '%s ' "$name" ;; esac
done)
logs=$(mktemp -d /tmp/vh-e2e-logs.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$logs"' EXIT
unshare -mn -- "$here/inside.sh" "$build" $waiting >"$logs/1" 2>&1 &
first=$!
# shellcheck disable=SC2086
unshare -mn -- "$here/inside.sh" "$build" $others >"$logs/2" 2>&1 &
second=$!
status=0
wait "$first" || status=1
echo "== e2e: $waiting"
cat "$logs/1"
wait "$second" || status=1
echo "== e2e: $others"
cat "$logs/2"
exit "$status"
