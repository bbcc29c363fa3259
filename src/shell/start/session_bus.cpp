// Whether this session has a bus of its own, asked before connecting.
#include "shell/shell.hpp"

#include <sys/stat.h>

namespace vh::shell {

bool session_bus_exists() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address)
        return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    gchar* path = g_build_filename(runtime, "bus", nullptr);
    struct stat info;
    const bool socket = ::stat(path, &info) == 0 && S_ISSOCK(info.st_mode);
    g_free(path);
    return socket;
}

} // namespace vh::shell
