#!/bin/bash
# Runs the updater's fuzz targets for a fixed budget each.
#   tests/update/fuzz/run.sh <fuzz-build-dir> [seconds-per-target]
# The build dir is one configured with the fuzz preset and built with the
# targets fuzz_release_feed and fuzz_minisign. Seeds are made here: feed
# documents, and a key and signatures made by minisign.
set -euo pipefail

build=${1:?usage: run.sh <fuzz-build-dir> [seconds-per-target]}
seconds=${2:-20}
bin="$build/tests/update/fuzz"
work=$(mktemp -d /tmp/vh-update-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/feed" "$work/minisign"
cat >"$work/feed/dynamic.json" <<'JSON'
{"version":"v1.2.0","notes":"n","pub_date":"2026-05-01T12:00:00+02:00","url":"https://dl.varnholt.example/a.deb","signature":"c2ln"}
JSON
cat >"$work/feed/static.json" <<'JSON'
{"name":"1.2.0-rc.1+b.7","platforms":{"linux-x86_64-deb":{"url":"https://dl.varnholt.example/a.deb","signature":"s"},"linux-x86_64":{"url":"https://x.example/b","signature":"t"}}}
JSON
printf '1.2.0-alpha.1+001\nv1.2.0-alpha.beta' >"$work/feed/versions"
printf '2016-12-31T23:59:60.123456789-00:00' >"$work/feed/date"
printf '{"endpoints":["https://dl.varnholt.example/{{target}}?k={{bundle_type}}"],"pubkey":"k","allow-downgrades":true,"windows":{"installMode":"quiet","installerArgs":["/S"]}}' >"$work/feed/settings.json"

printf 'payload' >"$work/payload"
(cd "$work" && minisign -G -W -p k.pub -s k.key >/dev/null)
(cd "$work" && minisign -S -W -s k.key -m payload -x ed.minisig -t $'timestamp:1\tversion:1.2.0' >/dev/null)
(cd "$work" && minisign -S -W -s k.key -m payload -x legacy.minisig -l -t 'plain' >/dev/null)
for sig in ed legacy; do
    # mode 1: raw files, base64-encoded by the target; mode 0: base64 as the feed carries it
    { printf '\x01'; cat "$work/k.pub"; printf '\0'; cat "$work/$sig.minisig"; } >"$work/minisign/raw-$sig"
    { printf '\x02'; base64 -w0 "$work/k.pub"; printf '\0'; base64 -w0 "$work/$sig.minisig"; } >"$work/minisign/b64-$sig"
    { printf '\x01'; cat "$work/$sig.minisig"; } >"$work/minisign/alone-$sig"
done

status=0
for target in fuzz_release_feed:feed fuzz_minisign:minisign; do
    name=${target%%:*}
    corpus="$work/${target#*:}"
    echo "== $name for ${seconds}s"
    mkdir -p "$work/artifacts-$name"
    if ! "$bin/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/artifacts-$name/" "$corpus" 2>"$work/$name.log"; then
        status=1
        tail -50 "$work/$name.log"
        mkdir -p "$build/fuzz-artifacts" && cp -r "$work/artifacts-$name" "$build/fuzz-artifacts/" || true
        echo "$name: FAILED (crash inputs copied to $build/fuzz-artifacts)"
    else
        grep -E 'stat::number_of_executed_units|Done' "$work/$name.log" | tail -2
        echo "$name: clean"
    fi
done
exit $status
