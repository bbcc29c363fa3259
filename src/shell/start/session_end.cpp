// The desktop session's end. At a log-out the session manager asks its
// clients first and then ends every process of the session at once, which
// would kill the web view's network process before it has written local
// storage back; logind likewise ends everything at a shutdown. So the app
// registers with the session manager and holds a delay on shutdown and
// sleep, and ends the ordinary way when it hears of the end.
#include "shell/shell.hpp"
#include "window/window_store.hpp"

#include <gio/gunixfdlist.h>
#include <iostream>
#include <unistd.h>
#include <vector>

namespace vh::shell {
namespace {

constexpr const char* kManagerName = "org.gnome.SessionManager";
constexpr const char* kManagerPath = "/org/gnome/SessionManager";
constexpr const char* kClientInterface = "org.gnome.SessionManager.ClientPrivate";
constexpr const char* kLoginName = "org.freedesktop.login1";
constexpr const char* kLoginPath = "/org/freedesktop/login1";
constexpr const char* kLoginInterface = "org.freedesktop.login1.Manager";

struct SessionEnd {
    GDBusConnection* session = nullptr;
    std::string client;  // our client object at the session manager
    bool ending = false; // the session manager asked us to end
    GDBusConnection* system = nullptr;
    int delay = -1;          // logind's delay inhibitor
    bool inhibiting = false; // asked for, or held
};

SessionEnd& state() {
    static SessionEnd s;
    return s;
}

void respond(GDBusConnection* bus, const std::string& client, bool ok) {
    g_dbus_connection_call(bus, kManagerName, client.c_str(), kClientInterface,
                           "EndSessionResponse", g_variant_new("(bs)", ok, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

void on_client_signal(GDBusConnection* bus, const gchar*, const gchar* path, const gchar*,
                      const gchar* name, GVariant*, gpointer) {
    SessionEnd& s = state();
    if (s.client.empty() || s.client != path)
        return; // another client's
    const std::string signal = name;
    if (signal == "QueryEndSession") {
        // Nothing of ours holds the end up.
        respond(bus, s.client, true);
    } else if (signal == "EndSession") {
        // Answered by the ending, once the storage is written.
        std::cerr << "closing at the session's end" << std::endl;
        s.ending = true;
        close_main_window();
    } else if (signal == "Stop") {
        close_main_window();
    }
}

void on_registered(GObject* source, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    if (!reply) {
        g_clear_error(&error); // no session manager: nothing changes
        return;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    state().client = path;
    g_variant_unref(reply);
}

void on_session_bus(GObject*, GAsyncResult* result, gpointer) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return;
    state().session = bus;
    // Before the registration, so that no signal to our client can come
    // before we listen.
    g_dbus_connection_signal_subscribe(bus, kManagerName, kClientInterface, nullptr, nullptr,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_client_signal, nullptr,
                                       nullptr);
    // The session manager's start-up id, when it started the app; meant for
    // this process only.
    const char* id = g_getenv("DESKTOP_AUTOSTART_ID");
    GVariant* args = g_variant_new("(ss)", kAppIdentifier, id ? id : "");
    g_unsetenv("DESKTOP_AUTOSTART_ID");
    g_dbus_connection_call(bus, kManagerName, kManagerPath, kManagerName, "RegisterClient", args,
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                           on_registered, nullptr);
}

void on_inhibited(GObject* source, GAsyncResult* result, gpointer) {
    SessionEnd& s = state();
    GUnixFDList* fds = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source),
                                                                      &fds, result, &error);
    if (!reply) {
        g_clear_error(&error); // no logind: nothing changes
        s.inhibiting = false;
        return;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    if (fds && index >= 0 && index < g_unix_fd_list_get_length(fds))
        s.delay = g_unix_fd_list_get(fds, index, nullptr); // close-on-exec until the ending
    if (s.delay < 0)
        s.inhibiting = false;
    g_variant_unref(reply);
    g_clear_object(&fds);
}

void inhibit() {
    SessionEnd& s = state();
    if (s.inhibiting || !s.system)
        return;
    s.inhibiting = true;
    g_dbus_connection_call_with_unix_fd_list(s.system, kLoginName, kLoginPath, kLoginInterface,
                                             "Inhibit",
                                             g_variant_new("(ssss)", "shutdown:sleep", "Varnholt",
                                                           "Writing back the game's data", "delay"),
                                             G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                             -1, nullptr, nullptr, on_inhibited, nullptr);
}

void release_delay() {
    SessionEnd& s = state();
    if (s.delay >= 0)
        ::close(s.delay);
    s.delay = -1;
    s.inhibiting = false;
}

void on_login_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* name,
                     GVariant* parameters, gpointer data) {
    auto* shell = static_cast<Shell*>(data);
    gboolean starting = FALSE;
    g_variant_get(parameters, "(b)", &starting);
    const std::string signal = name;
    if (signal == "PrepareForShutdown" && starting) {
        // The delay is held until the process ends.
        std::cerr << "closing at the system's shutdown" << std::endl;
        close_main_window();
    } else if (signal == "PrepareForSleep") {
        if (starting) {
            // The process lives on; a battery that runs out meanwhile would
            // lose the window's state.
            if (shell->desk && shell->main && shell->main->window)
                save_window_state(*shell->desk, shell->main->record);
            release_delay();
        } else {
            inhibit();
        }
    }
}

void on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
    GDBusConnection* bus = g_bus_get_finish(result, nullptr);
    if (!bus)
        return;
    state().system = bus;
    for (const char* signal : {"PrepareForShutdown", "PrepareForSleep"})
        g_dbus_connection_signal_subscribe(bus, kLoginName, kLoginInterface, signal, kLoginPath,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_login_signal, data,
                                           nullptr);
    inhibit();
}

} // namespace

void watch_session_end(Shell& shell) {
    if (session_bus_exists())
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_session_bus, nullptr);
    g_bus_get(G_BUS_TYPE_SYSTEM, nullptr, on_system_bus, &shell);
}

std::vector<int> session_end_descriptors() {
    const SessionEnd& s = state();
    std::vector<int> kept;
    if (s.delay >= 0)
        kept.push_back(s.delay);
    // The session manager sees the client go when this connection closes:
    // not before the storage is written.
    if (s.ending && s.session) {
        GIOStream* stream = g_dbus_connection_get_stream(s.session);
        if (G_IS_SOCKET_CONNECTION(stream))
            kept.push_back(
                g_socket_get_fd(g_socket_connection_get_socket(G_SOCKET_CONNECTION(stream))));
    }
    return kept;
}

std::string session_end_client() {
    const SessionEnd& s = state();
    return s.ending ? s.client : "";
}

void answer_session_end(const std::string& client) {
    if (client.empty())
        return;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus)
        return;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, kManagerName, client.c_str(), kClientInterface, "EndSessionResponse",
        g_variant_new("(bs)", TRUE, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);
}

} // namespace vh::shell
