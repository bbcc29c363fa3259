#!/usr/bin/env bash
# Builds the Debian package with Debian's own compiler and linker flags
# (dpkg-buildflags, hardening on), the program in /usr/games as Debian's
# policy has it for games, and the self-update left out:
#   scripts/build-deb.sh [BUILD_DIR]   (default build/deb)
# The package lands in BUILD_DIR as varnholt_<version>_<arch>.deb.
# VH_WERROR=ON makes warnings errors, as the test command does.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/deb}"

export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
eval "$(dpkg-buildflags --export=sh)"
# CMake reads CXXFLAGS and LDFLAGS but not CPPFLAGS (-D_FORTIFY_SOURCE=2).
export CXXFLAGS="$CPPFLAGS $CXXFLAGS"

# The empty build type leaves the flags exactly as Debian gives them; the
# generator is CMake's default unless CMAKE_GENERATOR names another.
cmake -S . -B "$build" \
    -DCMAKE_BUILD_TYPE= \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_INSTALL_BINDIR=games \
    -DVH_SELF_UPDATE=OFF \
    -DVH_BUNDLE_TYPE=deb \
    -DVH_BUILD_TESTS=OFF \
    -DVH_WERROR="${VH_WERROR:-OFF}" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON >/dev/null
# Only the program: the package holds nothing else that is built.
cmake --build "$build" --target varnholt --parallel "$(nproc)"
rm -f "$build"/varnholt_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
ls "$build"/varnholt_*.deb
