#!/bin/bash
# Runs the fuzz targets for a fixed budget each: all of them, or those named.
#   tests/fuzz/run.sh <fuzz-build-dir> [seconds-per-target] [target...]
# The build dir is one configured with the fuzz preset and built. Each target
# starts from seeds made here; a crash fails the run and its inputs are copied
# to <fuzz-build-dir>/fuzz-artifacts.
set -euo pipefail

usage="usage: run.sh <fuzz-build-dir> [seconds-per-target] [target...]"
build=${1:?$usage}
seconds=${2:-12}
shift $(($# < 2 ? $# : 2))

# Every target, as its path in the fuzz build; each has a seed_<name> below.
all=(tests/fuzz/fuzz_window_store tests/fuzz/fuzz_page_call tests/fuzz/fuzz_menu_event
    tests/fuzz/fuzz_probe_settings tests/update/release/fuzz/fuzz_release_feed
    tests/update/release/fuzz/fuzz_minisign)
path_of() {
    local path
    for path in "${all[@]}"; do [[ ${path##*/} == "$1" ]] && echo "$path" && return; done
    echo "run.sh: no fuzz target $1" >&2
    exit 2
}
if (($#)); then names=("$@"); else names=("${all[@]##*/}"); fi
for name in "${names[@]}"; do path_of "$name" >/dev/null; done

work=$(mktemp -d /tmp/vh-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Seeds: each function fills the corpus folder given.
seed_fuzz_window_store() {
    printf '{"x":200.0,"y":150.0,"width":1000.0,"height":700.0,"maximized":true,"fullscreen":false,"startFull":false,"lang":"en"}' >"$1/windowed"
    printf '{"x":null,"y":null,"width":null,"height":null,"maximized":false,"fullscreen":true,"startFull":true,"lang":""}' >"$1/first-run"
    printf '{"width":300,"height":1e308,"x":-1e-320,"y":1.5,"lang":"fr","lang":"en"} ' >"$1/odd"
}
seed_fuzz_page_call() {
    local app=http://app.localhost game=https://varnholt.example
    printf 'desk_boot\n%s\n' "$app" >"$1/boot"
    printf 'desk_lang\n%s\n{"lang":"en"}' "$game" >"$1/lang"
    printf 'desk_probe\n%s\n{"url":"u","title":"t","ua":"a","desk":true}' "$game" >"$1/probe"
    printf 'desk_presence\n%s\n{"on":true,"details":"d","state":null,"start":18446744073709551615,"largeImage":"i"}' "$game" >"$1/presence"
    printf 'desk_full\n%s\n{}' "$game" >"$1/full"
    printf 'desk_menu\nhttps://frame.example\n[1,{"a":[]}]' >"$1/refused"
    printf 'desk_reload\nnull\n{"x":' >"$1/broken"
}
seed_fuzz_menu_event() {
    local id
    for id in full reload startFull browser menu; do printf '%s' "$id" >"$1/$id"; done
}
seed_fuzz_probe_settings() {
    local value n=0
    for value in 1 0 +12000 18446744073709551616 300 64 ' 1'; do
        n=$((n + 1))
        printf '%s' "$value" >"$1/v$n"
    done
}
seed_fuzz_release_feed() {
    cat >"$1/dynamic.json" <<'JSON'
{"version":"v1.2.0","notes":"n","pub_date":"2026-05-01T12:00:00+02:00","url":"https://dl.varnholt.example/a.deb","signature":"c2ln"}
JSON
    cat >"$1/static.json" <<'JSON'
{"name":"1.2.0-rc.1+b.7","platforms":{"linux-x86_64-deb":{"url":"https://dl.varnholt.example/a.deb","signature":"s"},"linux-x86_64":{"url":"https://x.example/b","signature":"t"}}}
JSON
    printf '1.2.0-alpha.1+001\nv1.2.0-alpha.beta' >"$1/versions"
    printf '2016-12-31T23:59:60.123456789-00:00' >"$1/date"
    printf '{"endpoints":["https://dl.varnholt.example/{{target}}?k={{bundle_type}}"],"pubkey":"k","allow-downgrades":true,"windows":{"installMode":"quiet","installerArgs":["/S"]}}' >"$1/settings.json"
}
# A key and signatures made by minisign; the first byte picks the target's mode.
seed_fuzz_minisign() {
    local keys="$work/minisign-keys" sig
    mkdir -p "$keys"
    printf 'payload' >"$keys/payload"
    (cd "$keys" && minisign -G -W -p k.pub -s k.key >/dev/null)
    (cd "$keys" && minisign -S -W -s k.key -m payload -x ed.minisig -t $'timestamp:1\tversion:1.2.0' >/dev/null)
    (cd "$keys" && minisign -S -W -s k.key -m payload -x legacy.minisig -l -t 'plain' >/dev/null)
    for sig in ed legacy; do
        # mode 1: raw files, base64-encoded by the target; mode 2: base64 as the
        # feed carries it, with the signed version required
        { printf '\x01'; cat "$keys/k.pub"; printf '\0'; cat "$keys/$sig.minisig"; } >"$1/raw-$sig"
        { printf '\x02'; base64 -w0 "$keys/k.pub"; printf '\0'; base64 -w0 "$keys/$sig.minisig"; } >"$1/b64-$sig"
        { printf '\x01'; cat "$keys/$sig.minisig"; } >"$1/alone-$sig"
    done
}

# One target per processor at a time (VH_FUZZ_JOBS to choose): each fuzzer
# runs on one thread. Each report is printed whole when its target ends.
fuzz() {
    local target=$1 corpus="$work/corpus-$1" artifacts="$work/artifacts-$1"
    mkdir -p "$corpus" "$artifacts"
    "seed_$target" "$corpus"
    if ! "$build/$(path_of "$target")" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus" \
        2>"$work/$target.log"; then
        {
            echo "== $target for ${seconds}s"
            tail -50 "$work/$target.log"
            mkdir -p "$build/fuzz-artifacts" && cp -r "$artifacts" "$build/fuzz-artifacts/" || true
            echo "$target: FAILED (crash inputs copied to $build/fuzz-artifacts)"
        } >"$work/$target.report"
        return 1
    fi
    {
        echo "== $target for ${seconds}s"
        grep -E 'stat::number_of_executed_units|Done' "$work/$target.log" | tail -2
        echo "$target: clean"
    } >"$work/$target.report"
}

status=0
most=${VH_FUZZ_JOBS:-$(nproc)}
declare -A running=()
finish_one() { # waits for whichever target ends first
    local pid=
    wait -n -p pid "${!running[@]}" || status=1
    cat "$work/${running[$pid]}.report"
    unset "running[$pid]"
}
for target in "${names[@]}"; do
    while ((${#running[@]} >= most)); do finish_one; done
    fuzz "$target" &
    running[$!]=$target
done
while ((${#running[@]})); do finish_one; done
exit $status
