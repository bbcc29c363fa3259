#!/bin/bash
# Runs the core's fuzz targets for a fixed budget each.
#   tests/fuzz/run.sh <fuzz-build-dir> [seconds-per-target]
# The build dir is one configured with the fuzz preset. Seeds are made here.
set -euo pipefail

build=${1:?usage: run.sh <fuzz-build-dir> [seconds-per-target]}
seconds=${2:-10}
bin="$build/tests/fuzz"
work=$(mktemp -d /tmp/vh-core-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/window_state" "$work/page_call" "$work/menu_event" "$work/probe_settings"
printf '{"x":200.0,"y":150.0,"width":1000.0,"height":700.0,"maximized":true,"fullscreen":false,"startFull":false,"lang":"en"}' >"$work/window_state/windowed"
printf '{"x":null,"y":null,"width":null,"height":null,"maximized":false,"fullscreen":true,"startFull":true,"lang":""}' >"$work/window_state/first-run"
printf '{"width":300,"height":1e308,"x":-1e-320,"y":1.5,"lang":"fr","lang":"en"} ' >"$work/window_state/odd"
app=http://app.localhost
game=https://varnholt.example
printf 'desk_boot\n%s\n' "$app" >"$work/page_call/boot"
printf 'desk_lang\n%s\n{"lang":"en"}' "$game" >"$work/page_call/lang"
printf 'desk_probe\n%s\n{"url":"u","title":"t","ua":"a","desk":true}' "$game" >"$work/page_call/probe"
printf 'desk_presence\n%s\n{"on":true,"details":"d","state":null,"start":18446744073709551615,"largeImage":"i"}' "$game" >"$work/page_call/presence"
printf 'desk_full\n%s\n{}' "$game" >"$work/page_call/full"
printf 'desk_menu\nhttps://frame.example\n[1,{"a":[]}]' >"$work/page_call/refused"
printf 'desk_reload\nnull\n{"x":' >"$work/page_call/broken"
for id in full reload startFull browser menu; do printf '%s' "$id" >"$work/menu_event/$id"; done
for value in 1 0 +12000 18446744073709551616 300 64 ' 1'; do printf '%s' "$value" >"$work/probe_settings/v$RANDOM"; done

status=0
for name in window_state page_call menu_event probe_settings; do
    target="fuzz_$name"
    echo "== $target for ${seconds}s"
    mkdir -p "$work/artifacts-$target"
    if ! "$bin/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$work/artifacts-$target/" "$work/$name" \
        2>"$work/$target.log"; then
        status=1
        tail -50 "$work/$target.log"
        mkdir -p "$build/fuzz-artifacts" && cp -r "$work/artifacts-$target" "$build/fuzz-artifacts/" || true
        echo "$target: FAILED (crash inputs copied to $build/fuzz-artifacts)"
    else
        grep -E 'stat::number_of_executed_units|Done' "$work/$target.log" | tail -2
        echo "$target: clean"
    fi
done
exit $status
