#!/bin/bash
# Release signature check vs `minisign -V`: a 256 MiB payload signed by
# minisign (pre-hashed, the default, and legacy), verified by both.
#   bench/verify_bench.sh <build-dir> [rounds] [payload-MiB]
# <build-dir> is a release-preset build with the target verify_bench built.
set -euo pipefail

build=${1:?usage: verify_bench.sh <build-dir> [rounds] [payload-MiB]}
rounds=${2:-5}
mib=${3:-256}
bench="$build/bench/verify_bench"
[[ -x "$bench" ]] || { echo "verify_bench.sh: build the verify_bench target in $build first" >&2; exit 1; }

work=$(mktemp -d /tmp/vh-verify-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
head -c $((mib * 1024 * 1024)) /dev/urandom >"$work/payload"
(cd "$work" && minisign -G -W -p k.pub -s k.key >/dev/null)
(cd "$work" && minisign -S -W -s k.key -m payload -x ed.minisig -t $'timestamp:0\tversion:1.2.0' >/dev/null)
(cd "$work" && minisign -S -W -l -s k.key -m payload -x legacy.minisig -t $'timestamp:0\tversion:1.2.0' >/dev/null)

echo "== pre-hashed signature (ED), ${mib} MiB payload"
"$bench" "$work/payload" "$work/ed.minisig" "$work/k.pub" 1.2.0 "$rounds"
echo
echo "== legacy signature (Ed), ${mib} MiB payload"
"$bench" "$work/payload" "$work/legacy.minisig" "$work/k.pub" 1.2.0 "$rounds"
