# The Windows build: Windows-only services, the platform-neutral pieces they
# need, and GoogleTest programs that tests/windows/run.sh runs under wine.
# libcurl, libsodium and libzip have no mingw-w64 builds in Debian, so only
# code that needs none of them is built here.
find_package(Threads REQUIRED)

# nlohmann-json is header-only: a folder holding only its headers keeps the
# native /usr/include out of the cross build.
set(VH_WIN_JSON_INCLUDE "${CMAKE_BINARY_DIR}/json-include")
file(MAKE_DIRECTORY "${VH_WIN_JSON_INCLUDE}")
file(CREATE_LINK /usr/include/nlohmann "${VH_WIN_JSON_INCLUDE}/nlohmann" SYMBOLIC)
add_library(vh_win_json INTERFACE)
target_include_directories(vh_win_json SYSTEM INTERFACE "${VH_WIN_JSON_INCLUDE}")

# GoogleTest from Debian's sources (package googletest), built for Windows.
set(VH_GTEST_SOURCE /usr/src/googletest/googletest)
add_library(vh_win_gtest STATIC "${VH_GTEST_SOURCE}/src/gtest-all.cc")
target_include_directories(vh_win_gtest SYSTEM
    PUBLIC "${VH_GTEST_SOURCE}/include" PRIVATE "${VH_GTEST_SOURCE}")
set_target_properties(vh_win_gtest PROPERTIES COMPILE_OPTIONS "")
target_link_libraries(vh_win_gtest PUBLIC Threads::Threads)
add_library(vh_win_gtest_main STATIC "${VH_GTEST_SOURCE}/src/gtest_main.cc")
set_target_properties(vh_win_gtest_main PROPERTIES COMPILE_OPTIONS "")
target_link_libraries(vh_win_gtest_main PUBLIC vh_win_gtest)

enable_testing()
set(VH_WINE /usr/lib/wine/wine64)

# vh_windows_program(NAME SOURCES... [LIBS libs...]): a Windows program built
# from our sources (paths relative to the source folder) with src/ on the
# include path; all programs land in one folder so that tests find each other.
function(vh_windows_program name)
    cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
    list(TRANSFORM arg_UNPARSED_ARGUMENTS PREPEND "${CMAKE_SOURCE_DIR}/")
    add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
    target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}/src")
    target_link_libraries(${name} PRIVATE ${arg_LIBS})
    set_target_properties(${name} PROPERTIES
        RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bin"
        CROSSCOMPILING_EMULATOR "${VH_WINE}")
endfunction()

# vh_windows_test(NAME SOURCES... [LIBS libs...]): a GoogleTest program (with
# GoogleTest's main unless LIBS names vh_win_gtest itself), run under wine in
# the prefix build/windows/wine by ctest.
function(vh_windows_test name)
    cmake_parse_arguments(arg "" "" "LIBS" ${ARGN})
    if(NOT vh_win_gtest IN_LIST arg_LIBS)
        list(APPEND arg_LIBS vh_win_gtest_main)
    endif()
    vh_windows_program(${name} ${arg_UNPARSED_ARGUMENTS} LIBS ${arg_LIBS})
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES TIMEOUT 120 ENVIRONMENT
        "WINEPREFIX=${CMAKE_BINARY_DIR}/wine;WINEDEBUG=-all;WINEDLLOVERRIDES=mscoree,mshtml=")
endfunction()

# Windows test programs, one line each.
vh_windows_program(vh_record_args tests/update/install/record_args_win.cpp LIBS shell32)
vh_windows_test(update_win_tests
    tests/update/install/installer_start_win_test.cpp
    src/update/install/installer_start_win.cpp src/update/install/handoff.cpp
    src/update/fetch/payload.cpp
    LIBS vh_win_gtest shell32)
add_dependencies(update_win_tests vh_record_args)

# The Windows hand-off needs libzip and libsodium, which have no Windows builds
# here: it is compiled, not linked, to keep it building.
add_library(vh_win_install_compile_check OBJECT src/update/install/install_win.cpp)
target_include_directories(vh_win_install_compile_check PRIVATE "${CMAKE_SOURCE_DIR}/src")

# Chat presence: the loop, the frames and the named-pipe connection.
include("${CMAKE_SOURCE_DIR}/src/presence/embed.cmake")
add_library(vh_win_presence_cfg STATIC "${VH_PRESENCE_EMBEDDED}")
target_include_directories(vh_win_presence_cfg PRIVATE "${CMAKE_SOURCE_DIR}/src")
vh_windows_test(presence_win_tests
    tests/presence/link_win_test.cpp
    src/presence/link_win.cpp src/presence/loop.cpp src/presence/channel.cpp
    src/presence/frames.cpp src/presence/presence.cpp src/presence/presence_cfg.cpp src/base/utf8.cpp
    LIBS vh_win_presence_cfg vh_win_json)
# g++ 12 in C++23 mode emits std::type_info::operator== inline (std::function
# needs it) beside the identical copy in the static libstdc++.
target_link_options(presence_win_tests PRIVATE -Wl,--allow-multiple-definition)
