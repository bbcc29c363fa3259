# What `cmake --install` puts under the prefix (GNUInstallDirs; DESTDIR
# honoured): the program, its desktop entry, hicolor icons, AppStream
# metadata, the man page, and the copyright file and changelog that a Debian
# package must carry.
include(GNUInstallDirs)

set(VH_APP_ID "com.varnholt.desktop")
# The update's switches and file, only where the program updates itself:
# their lines become roff comments otherwise.
if(VH_SELF_UPDATE)
    set(VH_MAN_UPDATE "")
else()
    set(VH_MAN_UPDATE ".\\\" ")
endif()
configure_file(man/varnholt.6.in "${CMAKE_BINARY_DIR}/install/varnholt.6" @ONLY)
configure_file(desktop/changelog "${CMAKE_BINARY_DIR}/install/changelog" COPYONLY)
# Man pages and the changelog are installed compressed, as Debian has them.
foreach(file varnholt.6 changelog)
    execute_process(COMMAND gzip -9nf "${CMAKE_BINARY_DIR}/install/${file}"
        RESULT_VARIABLE gzipped)
    if(NOT gzipped EQUAL 0)
        message(FATAL_ERROR "gzip failed on ${file}")
    endif()
endforeach()

install(TARGETS varnholt RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
# A module that the web processes load, not a program: not executable.
install(TARGETS varnholt_page_guard LIBRARY DESTINATION "${VH_PAGE_GUARD_DIR}"
    PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
# The entry starts the program by its full path, so it works for an install
# into ~/.local as well, where ~/.local/bin may not be on the menu's PATH.
# The path is made at install time: `cmake --install --prefix` may move it.
install(CODE "
    set(VH_INSTALLED_PROGRAM \"${CMAKE_INSTALL_BINDIR}/varnholt\")
    if(NOT IS_ABSOLUTE \"\${VH_INSTALLED_PROGRAM}\")
        set(VH_INSTALLED_PROGRAM \"\${CMAKE_INSTALL_PREFIX}/\${VH_INSTALLED_PROGRAM}\")
    endif()
    configure_file(\"${CMAKE_SOURCE_DIR}/desktop/${VH_APP_ID}.desktop.in\"
        \"${CMAKE_BINARY_DIR}/install/${VH_APP_ID}.desktop\" @ONLY)")
install(FILES "${CMAKE_BINARY_DIR}/install/${VH_APP_ID}.desktop"
    DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
install(FILES desktop/${VH_APP_ID}.metainfo.xml
    DESTINATION "${CMAKE_INSTALL_DATADIR}/metainfo")
install(FILES "${CMAKE_BINARY_DIR}/install/varnholt.6.gz"
    DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")
# hicolor sizes, all drawn from the one logo (tools/make_icons.sh).
foreach(size 16 24 32 48 64 128 256 512)
    set(icon "icons/${size}x${size}.png")
    if(size EQUAL 256)
        set(icon "icons/128x128@2x.png")
    endif()
    install(FILES "${icon}"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps"
        RENAME "${VH_APP_ID}.png")
endforeach()
install(FILES desktop/copyright "${CMAKE_BINARY_DIR}/install/changelog.gz"
    DESTINATION "${CMAKE_INSTALL_DOCDIR}")

# An install of one's own (not a package, which its package manager removes)
# gets varnholt-uninstall beside the program: it removes every file above and
# the then empty documentation and module folders, and needs no build folder.
if(NOT VH_BUNDLE_TYPE STREQUAL "deb")
    set(VH_INSTALLED_FILES
        "${CMAKE_INSTALL_BINDIR}/varnholt"
        "${CMAKE_INSTALL_BINDIR}/varnholt-uninstall"
        "${VH_PAGE_GUARD_DIR}/varnholt-page-guard.so"
        "${CMAKE_INSTALL_DATADIR}/applications/${VH_APP_ID}.desktop"
        "${CMAKE_INSTALL_DATADIR}/metainfo/${VH_APP_ID}.metainfo.xml"
        "${CMAKE_INSTALL_MANDIR}/man6/varnholt.6.gz"
        "${CMAKE_INSTALL_DOCDIR}/copyright"
        "${CMAKE_INSTALL_DOCDIR}/changelog.gz")
    foreach(size 16 24 32 48 64 128 256 512)
        list(APPEND VH_INSTALLED_FILES
            "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps/${VH_APP_ID}.png")
    endforeach()
    list(JOIN VH_INSTALLED_FILES " " VH_INSTALLED_FILES_TEXT)
    install(CODE "
        set(VH_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
        set(VH_INSTALLED_FILES \"${VH_INSTALLED_FILES_TEXT}\")
        set(VH_DOC_DIR \"${CMAKE_INSTALL_DOCDIR}\")
        set(VH_MODULE_DIR \"${VH_PAGE_GUARD_DIR}\")
        configure_file(\"${CMAKE_SOURCE_DIR}/cmake/uninstall.sh.in\"
            \"${CMAKE_BINARY_DIR}/install/varnholt-uninstall\" @ONLY)")
    install(PROGRAMS "${CMAKE_BINARY_DIR}/install/varnholt-uninstall"
        DESTINATION "${CMAKE_INSTALL_BINDIR}")
endif()
