# The presence configuration compiled into the core. The built-in fallback
# values are taken from the same document, so both always agree.
set(VH_PRESENCE_CONFIG "${CMAKE_SOURCE_DIR}/src/presence/presence.json" CACHE FILEPATH
    "Presence configuration (chat application id, default image key) compiled into the program")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${VH_PRESENCE_CONFIG}")
file(READ "${VH_PRESENCE_CONFIG}" vh_presence_text)
string(JSON VH_PRESENCE_APPLICATION_ID GET "${vh_presence_text}" applicationId)
string(JSON VH_PRESENCE_LARGE_IMAGE GET "${vh_presence_text}" largeImage)
foreach(value "${VH_PRESENCE_APPLICATION_ID}" "${VH_PRESENCE_LARGE_IMAGE}")
    if(NOT value MATCHES "^[A-Za-z0-9_.-]+$")
        message(FATAL_ERROR "${VH_PRESENCE_CONFIG}: unexpected value \"${value}\"")
    endif()
endforeach()
file(READ "${VH_PRESENCE_CONFIG}" vh_presence_hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," VH_PRESENCE_CONFIG_BYTES "${vh_presence_hex}")
configure_file("${CMAKE_SOURCE_DIR}/src/presence/presence_embedded.cpp.in"
    "${CMAKE_BINARY_DIR}/generated/presence_embedded.cpp" @ONLY)
set(VH_PRESENCE_EMBEDDED "${CMAKE_BINARY_DIR}/generated/presence_embedded.cpp")
