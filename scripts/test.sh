#!/usr/bin/env bash
# Sets up, builds and runs every test: unit tests under AddressSanitizer +
# UndefinedBehaviorSanitizer, those that run threads also under
# ThreadSanitizer, the fuzzers for a fixed budget, the Windows-only services
# under wine, and the end-to-end tests of the release app in a real window.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
step() { echo; echo "== $* (at ${SECONDS} s)"; }

step "installing what is missing"
scripts/install-deps.sh test

step "style"
clang-format --dry-run --Werror $(git ls-files '*.cpp' '*.hpp')
python3 tests/include_order.py src

# Each test program runs whole, in shards, not once per case.
step "unit tests (asan)"
cmake --preset asan -DVH_TEST_SHARDS=4 >/dev/null
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# ThreadSanitizer: the programs whose cases run code on several threads.
step "thread tests (tsan)"
cmake --preset tsan -DVH_TEST_SHARDS=4 >/dev/null
cmake --build --preset tsan -j "$jobs" --target thread_tests update_net_tests
ctest --preset tsan -j "$jobs" -R '^(thread_tests|update_net_tests)/'

step "fuzzing (fixed budget)"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
tests/fuzz/run.sh build/fuzz 12

# The Windows build and its tests under wine, and the packaged build. The
# packaged build is also the check of a build as a user or a packager makes
# it: CMake's Makefiles generator, no build type, Debian's flags, warnings as
# errors (the presets cover Ninja with the Debug and RelWithDebInfo types).
windows_and_package_builds() {
    step "Windows services (mingw-w64 cross build, run under wine)"
    cmake --preset windows >/dev/null
    cmake --build --preset windows -j "$jobs"
    tests/windows/run.sh build/windows

    step "Debian package: Makefiles, Debian's build flags, no self-update"
    CMAKE_GENERATOR="Unix Makefiles" VH_WERROR=ON scripts/build-deb.sh build/deb
}

step "end-to-end (release app, HTTPS stand-ins; openbox, and the window tests under xfwm4, weston, mutter, kwin, two monitors, HiDPI)"
cmake --preset release >/dev/null
# The unit tests already ran above; here only the app and its test variants.
cmake --build --preset release -j "$jobs" --target e2e_apps
# The end-to-end tests mostly wait on the app's timers; the builds that need
# no display use the idle processors meanwhile, at the lowest priority so
# that the app under test always comes first. Their output follows the tests'.
builds_log=$(mktemp /tmp/vh-builds.XXXXXX)
(
    renice -n 19 -p "$BASHPID" >/dev/null
    windows_and_package_builds
) >"$builds_log" 2>&1 &
builds=$!
e2e_status=0
tests/e2e/run.sh build/release || e2e_status=$?
builds_status=0
wait "$builds" || builds_status=$?
cat "$builds_log"
rm -f "$builds_log"
if [ "$e2e_status" != 0 ] || [ "$builds_status" != 0 ]; then
    echo "== failed: end-to-end $e2e_status, Windows and package builds $builds_status"
    exit 1
fi

step "Debian package: contents, metadata, lintian, its program in a window"
tests/e2e/run.sh build/deb --script tests/e2e/package_check.py build/deb/varnholt_*.deb

echo
echo "== all tests passed"
