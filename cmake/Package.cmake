# The Debian package, made by CPack from the install tree:
#   cpack -G DEB   (scripts/build-deb.sh configures, builds and packs)
set(VH_DEB_MAINTAINER "Varnholt <desktop@varnholt.example>" CACHE STRING
    "Maintainer field of the Debian package")

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "varnholt")
set(CPACK_PACKAGE_VENDOR "Varnholt")
set(CPACK_PACKAGE_CONTACT "${VH_DEB_MAINTAINER}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop app of the online game Varnholt")
set(CPACK_PACKAGING_INSTALL_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VH_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION "games")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://varnholt.example/")
# Depends is computed by dpkg-shlibdeps from the libraries the program links;
# CPack adds that to the packages the web view only loads at run time: its
# GStreamer parts for the audio and video formats games ship (MP3, AAC and
# H.264 come from libav), for WebCodecs (AV1 and H.264 encoding come from the
# bad plugins) and for video frames in WebGL (gl), and the sink to the
# desktop's sound server (PulseAudio, or PipeWire's Pulse server), which is
# also where the microphone of a game's voice chat comes from. The web view's
# other recommendations stay with the desktop: its portal and the GPU's
# drivers.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-base, gstreamer1.0-plugins-good, \
gstreamer1.0-plugins-bad, gstreamer1.0-libav, gstreamer1.0-gl, gstreamer1.0-pulseaudio")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The interface is in Thai as well as English.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-thai-tlwg")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The summary above is the first line; CPack indents the rest.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Opens the game Varnholt in a window of its own, with full screen on F11,
a menu bar on a lone Alt press, a window that remembers its size and
place, and an English and Thai interface that follows the language chosen
in the game. Links to other sites open in the default web browser.

This package is updated through the package manager; the app's own update
check is left out.")
include(CPack)
