#!/usr/bin/env bash
# Installs the Debian packages the project needs that are missing.
#   scripts/install-deps.sh app     what building and running the app needs
#   scripts/install-deps.sh test    that, plus what the tests need
#   scripts/install-deps.sh bench   that, plus the benchmarks' baselines
set -euo pipefail
app_packages=(
    cmake ninja-build g++ pkg-config ca-certificates
    libwebkit2gtk-4.1-dev libgtk-3-dev libcurl4-openssl-dev libsodium-dev libzip-dev
    nlohmann-json3-dev fonts-thai-tlwg dpkg-dev file
    # What the web view loads at run time to play audio and video, to encode
    # and decode with WebCodecs (AV1 and H.264 encoding are in the bad
    # plugins), to upload video frames to WebGL, and to reach the sound
    # server (the Debian package depends on the same).
    gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad gstreamer1.0-libav
    gstreamer1.0-gl gstreamer1.0-pulseaudio
)
test_packages=(
    libgtest-dev libgmock-dev clang-19 libclang-rt-19-dev minisign openssl python3
    iproute2 util-linux xvfb openbox xdotool x11-utils wmctrl imagemagick nodejs
    clang-format g++-mingw-w64-x86-64-posix wine64 googletest
    desktop-file-utils appstream lintian man-db
    x11-xserver-utils x11-xkb-utils xfwm4 weston mutter kwin-wayland tigervnc-standalone-server
    dbus python3-gi gir1.2-gtk-3.0
    xfconf dbus-daemon dbus-bin
    pulseaudio pulseaudio-utils ffmpeg
)
bench_packages=(chromium libnss3-tools linux-perf)
# The frame-rate scenes' engines come from npm; some Node.js builds carry
# their own npm, Debian's comes in its own package.
command -v npm >/dev/null || bench_packages+=(npm)
packages=("${app_packages[@]}")
case "${1:-app}" in
test) packages+=("${test_packages[@]}") ;;
bench) packages+=("${test_packages[@]}" "${bench_packages[@]}") ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
if [ ${#missing[@]} -eq 0 ]; then
    echo "deps: all ${#packages[@]} packages present"
    exit 0
fi
sudo=""
[ "$(id -u)" = 0 ] || sudo="sudo"
echo "deps: installing ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
