#!/usr/bin/env bash
# Runs tests inside a private mount and network namespace, where a test hosts
# file and a test CA make local HTTPS stand-ins answer for the configured
# hosts. Nothing on the machine changes and no traffic leaves the test.
#   tests/e2e/run.sh BUILD_DIR [unittest args, e.g. test_startup]
#       the end-to-end tests: the release app in a real window (Xvfb + openbox,
#       or another desktop);
#       without arguments every test file, and test_desktops under every
#       desktop of the matrix, in three groups side by side, each part in its
#       own namespaces and display (VH_E2E_GROUPS=1: one after the other);
#       with test names, those under VH_E2E_DESKTOP (openbox by default:
#       openbox, xfwm4, weston, mutter, kwin, dual, hidpi; see harness.py)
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
*) tools="$tools Xvfb openbox xdotool xprop xrandr setxkbmap wmctrl import dbus-run-session dbus-monitor dbus-daemon pulseaudio pactl parec ffmpeg" ;;
esac
desktop="${VH_E2E_DESKTOP:-openbox}"
[ $# -gt 0 ] || desktop=all
case "$desktop" in
all) tools="$tools xfwm4 weston mutter kwin_wayland Xvnc dbus-daemon" ;;
xfwm4) tools="$tools xfwm4 dbus-daemon" ;;
weston) tools="$tools weston" ;;
mutter) tools="$tools mutter dbus-daemon" ;;
kwin) tools="$tools kwin_wayland dbus-daemon" ;;
dual) tools="$tools Xvnc" ;;
esac
for tool in $tools; do
    command -v "$tool" >/dev/null || { echo "e2e: missing $tool" >&2; exit 1; }
done
if [ $# -gt 0 ]; then
    exec unshare -mn -- "$here/inside.sh" "$build" "$@"
fi

# Most of the start-up and recovery tests' time is spent waiting on the
# launcher's timers and on the web view's own time limits: run them beside
# the others. The window, its keys and the menu bar (test_desktops) also run
# under every other desktop of the matrix (harness.py's DESKTOPS), in a third
# group, which also takes two of the longer files so that the groups end at
# about the same time (about seven minutes each on two processors). Each part
# of a group runs in its own namespaces and display. The web platform's tests
# (some 40 s) and the downloads (some 45 s) go with the waiting ones, whose
# group ended first; the media formats and the rest of what a game uses (some
# 40 s) stay with the others, what the endings keep (some 4 minutes of
# starts and ends) with the waiting ones.
waiting="test_startup test_recovery test_renderer test_web_platform test_downloads test_storage test_endings"
beside_desktops="test_layouts test_navigation"
others=$(cd "$here" && for file in test_*.py; do
    name=${file%.py}
    case " $waiting $beside_desktops " in *" $name "*) ;; *) printf '%s ' "$name" ;; esac
done)
groups=(
    "openbox:$waiting;xfwm4:test_desktops;weston:test_desktops test_first_frame"
    "openbox:$others"
    "mutter:test_desktops test_activation;kwin:test_desktops test_activation;dual:test_desktops;hidpi:test_desktops;openbox:$beside_desktops"
)
run_group() {
    local status=0 part desktop
    local IFS=";"
    for part in $1; do
        desktop=${part%%:*}
        echo "== e2e ($desktop): ${part#*:}"
        IFS=" "
        # shellcheck disable=SC2086
        VH_E2E_DESKTOP=$desktop unshare -mn -- "$here/inside.sh" "$build" ${part#*:} 2>&1 ||
            status=1
        IFS=";"
    done
    return "$status"
}
if [ "${VH_E2E_GROUPS:-3}" = 1 ]; then
    status=0
    for group in "${groups[@]}"; do run_group "$group" || status=1; done
    exit "$status"
fi
logs=$(mktemp -d /tmp/vh-e2e-logs.XXXXXX)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$logs"' EXIT
pids=()
for number in "${!groups[@]}"; do
    run_group "${groups[$number]}" >"$logs/$number" 2>&1 &
    pids+=($!)
done
status=0
for number in "${!groups[@]}"; do
    wait "${pids[$number]}" || status=1
    cat "$logs/$number"
done
exit "$status"
