#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests under AddressSanitizer +
# UndefinedBehaviorSanitizer and under ThreadSanitizer, the fuzzers for a
# fixed budget, the Windows-only services under wine, and the end-to-end
# tests of the release app in a real window.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
step() { echo; echo "== $*"; }

step "installing what is missing"
scripts/install-deps.sh test

step "style"
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.hpp')

for preset in asan tsan; do
    step "unit tests ($preset)"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
done

step "fuzzing (fixed budget)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
tests/update/fuzz/run.sh build/fuzz 20

step "Windows services (mingw-w64 cross build, run under wine)"
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
tests/windows/run.sh build/windows

step "end-to-end (release app, Xvfb + openbox, HTTPS stand-ins)"
cmake --preset release >/dev/null
# The unit tests already ran above; here only the app and its test variants.
cmake --build --preset release -j "$jobs" --target e2e_apps
tests/e2e/run.sh build/release

echo
echo "== all tests passed"
