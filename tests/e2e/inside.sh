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
# minimize do nothing.
# Xvfb takes the first free display and writes its number once it listens,
# so that several runs side by side never pick the same one.
Xvfb -displayfd 3 -screen 0 "${VH_E2E_SCREEN:-1920x1080}x24" -nolisten tcp \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
[ -s "$work/display" ] || { echo "e2e: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
openbox --sm-disable >"$work/openbox.log" 2>&1 &
sleep 0.5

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
