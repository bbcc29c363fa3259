#!/usr/bin/env bash
# Runs inside the private namespaces made by run.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
shift

mount --make-rprivate /
work="$(mktemp -d /tmp/vh-e2e.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
if [ "${1:-}" != --exec ]; then
    # One other interface for the web view (libcurl needs none): GLib's
    # resolver asks only for address families that some non-loopback
    # interface carries.
    ip link add v0 type veth peer name v1
    ip addr add 192.0.2.1/32 dev v0
    ip link set v0 up
    ip link set v1 up
    # A default route makes the web view consider itself on line.
    ip route add default dev v0
fi

# Every stand-in host resolves to loopback; all but the uncertified ones are
# on the server certificate.
all_hosts=$(sed -e 's/#.*//' "$here/hosts" | awk 'NF { print $1 }')
certified=$(sed -e 's/#.*//' "$here/hosts" | awk 'NF && $2 != "uncertified" { print $1 }')
san=$(for h in $certified; do printf 'DNS:%s,' "$h"; done)

# A test CA and a server certificate of it, and the same from a second CA
# nobody trusts (certificate refusal tests). EC P-256: key generation is
# quick, and this runs for every network test case of the updater.
quiet() { "$@" 2>"$work/openssl.log" || { cat "$work/openssl.log" >&2; exit 1; }; }
ec=(-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2)
for ca in ca untrusted; do
    [ "$ca" = ca ] && subject="Varnholt test CA" || subject="Untrusted CA"
    server=server
    [ "$ca" = ca ] || server=untrusted-server
    quiet openssl req -x509 "${ec[@]}" -subj "/CN=$subject" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout "$work/$ca.key" -out "$work/$ca.crt"
    quiet openssl req -x509 "${ec[@]}" -subj "/CN=varnholt.example" \
        -CA "$work/$ca.crt" -CAkey "$work/$ca.key" \
        -addext "subjectAltName=${san%,}" -addext basicConstraints=CA:FALSE \
        -addext extendedKeyUsage=serverAuth \
        -keyout "$work/$server.key" -out "$work/$server.crt"
done

cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" > "$work/ca-bundle.crt"
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
# app.localhost as resolvers such as systemd-resolved answer it: loopback.
{ echo "127.0.0.1 localhost app.localhost"; for h in $all_hosts; do echo "127.0.0.1 $h"; done; } > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

export VH_E2E_BUILD="$build" VH_E2E_WORK="$work" VH_E2E_SOURCE="$(cd "$here/../.." && pwd)"
case "${1:-}" in
--demo)
    # The app on the caller's own display, against the stand-in game site.
    python3 "$here/harness.py" --demo
    exit
    ;;
--exec)
    # The release-server stand-ins and the command, in the caller's folder.
    # Proxies of the calling environment point outside the namespace.
    shift
    unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
    # -S: the harness needs only the standard library, and site's start-up
    # costs on every test case.
    python3 -S "$here/harness.py" --exec "$@"
    exit
    ;;
esac

# A display with a window manager: without one, full screen, maximize and
# minimize do nothing. VH_E2E_DESKTOP picks the desktop (harness.py's
# DESKTOPS describes each); openbox on one 1920x1080 monitor by default.
desktop="${VH_E2E_DESKTOP:-openbox}"
export VH_E2E_DESKTOP="$desktop"

# Polls until the command succeeds; generous limits, the machine may be busy.
await() {
    local what="$1" log="$2" end=$((SECONDS + 30))
    shift 2
    while [ "$SECONDS" -lt "$end" ]; do "$@" >/dev/null 2>&1 && return 0; sleep 0.05; done
    echo "e2e: $what did not start ($desktop)" >&2
    [ -z "$log" ] || cat "$log" >&2
    exit 1
}
# X servers take the first free display and write its number once they
# listen, so that several runs side by side never pick the same one. Without
# -noreset a server starts over whenever its last client leaves (a poll for
# the window manager, say), and a client connecting in that moment is
# refused.
x_server() {
    local name="$1"
    shift
    "$@" -displayfd 3 -nolisten tcp -noreset 3>"$work/display" >"$work/$name.log" 2>&1 &
    await "$name" "$work/$name.log" test -s "$work/display"
    export DISPLAY=":$(head -n1 "$work/display")"
}
# The window manager has taken the screen once it names itself on the root.
x_window_manager() {
    local name="$1"
    shift
    "$@" >"$work/$name.log" 2>&1 &
    await "$name" "$work/$name.log" sh -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'
}
# A session bus of our own, for the desktops whose parts talk over one.
session_bus() {
    dbus-daemon --session --nofork --print-address=3 3>"$work/bus" >"$work/dbus.log" 2>&1 &
    await dbus-daemon "$work/dbus.log" test -s "$work/bus"
    export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")" NO_AT_BRIDGE=1
}
wayland_socket() {
    await "$1" "$work/$1.log" test -S "$work/xdg/$2"
    # An absolute name: the app keeps its own runtime folder.
    export WAYLAND_DISPLAY="$work/xdg/$2" GDK_BACKEND=wayland
}
focus_weston_window() {
    local window
    window=$(xwininfo -root -children | awk '/"Weston Compositor/ { print $1; exit }')
    [ -n "$window" ] && xdotool windowfocus --sync "$window" &&
        [ "$(xdotool getwindowfocus)" = "$((window))" ]
}
mkdir -m 700 "$work/xdg"
# The sandboxed web process has no network of its own, so it reaches the X
# server through the socket file, not the abstract socket of this network
# namespace: X servers of runs side by side must not share the folder.
mkdir -p /tmp/.X11-unix
mount -t tmpfs -o mode=1777 none /tmp/.X11-unix

case "$desktop" in
openbox | hidpi)
    if [ "$desktop" = hidpi ]; then
        # Twice the pixels, so the logical screen is the usual 1920x1080.
        x_server xvfb Xvfb -screen 0 3840x2160x24
        export GDK_SCALE=2
    else
        x_server xvfb Xvfb -screen 0 "${VH_E2E_SCREEN:-1920x1080}x24"
    fi
    x_window_manager openbox openbox --sm-disable
    ;;
xfwm4)
    x_server xvfb Xvfb -screen 0 1920x1080x24
    # Its settings daemon (xfconfd, started over the bus) gives the defaults.
    session_bus
    x_window_manager xfwm4 xfwm4 --compositor=off --sm-client-disable
    ;;
dual)
    # Two RandR monitors of different sizes side by side, as GTK sees real
    # ones: Xvnc makes an output per screen a VNC client asks for.
    x_server xvnc Xvnc -geometry 1920x1080 -depth 24 -SecurityTypes None -rfbport -1 \
        -rfbunixpath "$work/vnc.sock" -rfbunixmode 0600
    export VH_E2E_VNC="$work/vnc.sock"
    python3 -S "$here/harness.py" --monitors 1920x1080+0+0 1280x1024+1920+0
    x_window_manager openbox openbox --sm-disable
    ;;
weston)
    # Weston's X11 backend nested in Xvfb: its headless backend has no seat
    # and it offers no virtual keyboard, so real keys (XTEST) reach it only
    # through its X11 window.
    x_server xvfb Xvfb -screen 0 1600x1000x24
    XDG_RUNTIME_DIR="$work/xdg" weston --backend=x11-backend.so --use-pixman \
        --width=1600 --height=1000 --socket=wayland-vh --idle-time=0 >"$work/weston.log" 2>&1 &
    wayland_socket weston wayland-vh
    # Its window takes the X focus now and keeps it (no window manager): a
    # later change would reach the app as a focus change while a test's keys
    # go in, and a blur cancels a lone Alt.
    await "weston's window" "$work/weston.log" focus_weston_window
    ;;
mutter)
    # GNOME's compositor with a virtual monitor and no X at all; keys go in
    # through its remote-desktop service on a session bus of our own.
    session_bus
    XDG_RUNTIME_DIR="$work/xdg" mutter --headless --wayland --no-x11 \
        --virtual-monitor 1600x1000 --wayland-display=wayland-vh >"$work/mutter.log" 2>&1 &
    wayland_socket mutter wayland-vh
    unset DISPLAY
    ;;
kwin)
    # KDE's compositor on a virtual framebuffer. Debian gives its program a
    # file capability that a container may not grant: a copy runs without.
    session_bus
    cp /usr/bin/kwin_wayland "$work/kwin_wayland"
    # Fake input (how the tests press keys) is otherwise for allowed programs only.
    XDG_RUNTIME_DIR="$work/xdg" KWIN_COMPOSE=Q KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 \
        "$work/kwin_wayland" --virtual --width 1600 --height 1000 --socket wayland-vh \
        --no-lockscreen >"$work/kwin.log" 2>&1 &
    wayland_socket kwin wayland-vh
    unset DISPLAY
    ;;
*)
    echo "e2e: unknown desktop $desktop (openbox, xfwm4, weston, mutter, kwin, dual, hidpi)" >&2
    exit 1
    ;;
esac

if [ "${1:-}" = "--script" ]; then
    # A program that uses the harness (benchmarks), run in this same setting.
    script="$2"
    shift 2
    PYTHONPATH="$here" python3 "$script" "$@"
    exit
fi
cd "$here"
if [ $# -eq 0 ]; then
    set -- discover -v -s "$here" -p 'test_*.py'
else
    set -- -v "$@"
fi
python3 -m unittest "$@"
