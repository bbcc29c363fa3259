#!/usr/bin/env bash
# Runs inside the private namespaces made by run.sh.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$1"
shift

mount --make-rprivate /
work="$(mktemp -d /tmp/vh-e2e.XXXXXX)"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT

# Loopback, plus one other interface: GLib's resolver asks only for address
# families that some non-loopback interface carries.
ip link set lo up
ip link add v0 type veth peer name v1
ip addr add 192.0.2.1/32 dev v0
ip link set v0 up
ip link set v1 up
# A default route makes the web view consider itself on line.
ip route add default dev v0

# Test CA and one server certificate for every stand-in host.
hosts=$(python3 "$here/harness.py" --hosts)
san=$(for h in $hosts; do printf 'DNS:%s,' "$h"; done)
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Varnholt test CA" \
    -keyout "$work/ca.key" -out "$work/ca.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=varnholt.example" \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "${san%,}" > "$work/ext.cnf"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.crt" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -extfile "$work/ext.cnf" -out "$work/server.crt" 2>/dev/null
# A second CA nobody trusts, for certificate refusal tests.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Untrusted CA" \
    -keyout "$work/untrusted.key" -out "$work/untrusted.crt" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=varnholt.example" \
    -keyout "$work/untrusted-server.key" -out "$work/untrusted-server.csr" 2>/dev/null
openssl x509 -req -in "$work/untrusted-server.csr" -CA "$work/untrusted.crt" \
    -CAkey "$work/untrusted.key" -CAcreateserial -days 2 -extfile "$work/ext.cnf" \
    -out "$work/untrusted-server.crt" 2>/dev/null

cat /etc/ssl/certs/ca-certificates.crt "$work/ca.crt" > "$work/ca-bundle.crt"
mount --bind "$work/ca-bundle.crt" /etc/ssl/certs/ca-certificates.crt
# app.localhost as resolvers such as systemd-resolved answer it: loopback.
{ echo "127.0.0.1 localhost app.localhost"; for h in $hosts; do echo "127.0.0.1 $h"; done; } > "$work/hosts"
mount --bind "$work/hosts" /etc/hosts

export VH_E2E_BUILD="$build" VH_E2E_WORK="$work" VH_E2E_SOURCE="$(cd "$here/../.." && pwd)"
if [ "${1:-}" = "--demo" ]; then
    # The app on the caller's own display, against the stand-in game site.
    python3 "$here/harness.py" --demo
    exit
fi

# A display with a window manager: without one, full screen, maximize and
# minimize do nothing.
display=:$((70 + RANDOM % 200))
Xvfb "$display" -screen 0 "${VH_E2E_SCREEN:-1920x1080}x24" -nolisten tcp >"$work/xvfb.log" 2>&1 &
export DISPLAY="$display"
for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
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
