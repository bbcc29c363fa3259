#!/bin/bash
# Runs a command (the network tests of the updater) inside a private mount and
# network namespace: only loopback, the test host names in /etc/hosts, a test
# CA added to the system CA bundle, and the release-server stand-ins listening.
# Nothing outside the namespace changes and no traffic can leave it.
#
# Inside, the command finds the stand-in's directory in VH_UPDATE_STANDIN.
set -euo pipefail

if [[ -z "${VH_UPDATE_NS_INSIDE:-}" ]]; then
    if [[ $(id -u) -ne 0 ]]; then
        echo "run_in_namespace.sh: must run as root (it uses unshare -mn and bind mounts)" >&2
        exit 1
    fi
    export VH_UPDATE_NS_INSIDE=1
    exec unshare --mount --net --propagation private -- bash "$0" "$@"
fi

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
caller_dir=$PWD
work=$(mktemp -d /tmp/vh-update-ns.XXXXXX)
server_pid=
cleanup() {
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

ip link set lo up

# Host names the tests use; "wrongname" is on no certificate.
names=(dl.varnholt.example feed.varnholt.test wrongname.varnholt.test)

cd "$work"
quiet() { "$@" >/dev/null 2>&1 || { echo "run_in_namespace.sh: failed: $*" >&2; "$@"; exit 1; }; }
make_ca() { # name, subject
    quiet openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.crt" -days 2 -subj "/CN=$2" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign
}
make_server_cert() { # name, ca
    quiet openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -keyout "$1.key" -out "$1.csr" -subj "/CN=dl.varnholt.example"
    printf 'subjectAltName=DNS:dl.varnholt.example,DNS:feed.varnholt.test\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >"$1.ext"
    quiet openssl x509 -req -in "$1.csr" -CA "$2.crt" -CAkey "$2.key" -CAcreateserial \
        -out "$1.crt" -days 2 -extfile "$1.ext"
}
make_ca test-ca "Varnholt update test CA"
make_ca rogue-ca "Untrusted test CA"
make_server_cert server test-ca
make_server_cert rogue rogue-ca

cat /etc/ssl/certs/ca-certificates.crt test-ca.crt >bundle.crt
{
    echo "127.0.0.1 localhost ${names[*]}"
    echo "::1 localhost"
} >hosts
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/bundle.crt" /etc/ssl/certs/ca-certificates.crt

mkdir standin
# 443: trusted certificate; 8443: certificate of an untrusted CA; 8444: never
# answers; 80: plain HTTP; 3128: CONNECT proxy.
python3 "$here/standin_server.py" --dir "$work/standin" \
    --https "443:$work/server.crt:$work/server.key" \
    --https "8443:$work/rogue.crt:$work/rogue.key" \
    --silent 8444 --http 80 --proxy 3128 &
server_pid=$!
for _ in $(seq 100); do
    [[ -e standin/ready ]] && break
    if ! kill -0 "$server_pid" 2>/dev/null; then
        echo "run_in_namespace.sh: the stand-in server did not start" >&2
        exit 1
    fi
    sleep 0.1
done
[[ -e standin/ready ]] || { echo "run_in_namespace.sh: the stand-in server is not ready" >&2; exit 1; }

# Proxies of the calling environment point outside the namespace.
unset http_proxy https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
export VH_UPDATE_STANDIN="$work/standin"
cd "$caller_dir"
set +e
"$@"
status=$?
exit $status
