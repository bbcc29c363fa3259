// A page's notifications as desktop notifications: the freedesktop
// notification service on the session bus, with the app's name and icon.
// Clicking one tells the page and brings the window forward. Without a bus
// or a service the notification is dropped, and nothing else changes.
#include "content/desktop_notice.hpp"
#include "shell/shell.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace vh::shell {
namespace {

// Notifications pass through up to three asynchronous steps: connecting to the bus, asking the
// service for its capabilities, then sending Notify. Those that arrive before the first two are
// done wait in a queue. Once the service has answered with a number, the notification is kept
// under it, so that later signals from the service and the page's own close can find it. One
// static state is shared by all the callbacks, and one reference per notification travels from the
// queue through the pending call to the map.
constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kCallTimeoutMs = 5000;

struct Notices {
    GDBusConnection* bus = nullptr;
    // True from g_bus_get until on_bus, so that notifications arriving meanwhile don't start a
    // second connection.
    bool connecting = false;
    std::vector<WebKitNotification*> queued; // shown once the bus is there
    // Empty until GetCapabilities has succeeded, which is different from false: a known false lets
    // notifications go out at once.
    std::optional<bool> markup;              // the service reads markup in bodies
    // Keyed by the number the service gave; each entry owns one reference, which forget() gives
    // back.
    std::map<guint32, WebKitNotification*> shown;
    std::string activationToken; // the service's last one, for Wayland
};

Notices& notices() {
    static Notices state;
    return state;
}

// Does nothing for an unknown number, so a close reported from both sides is harmless: the second
// call finds no entry.
void forget(guint32 id) {
    Notices& state = notices();
    auto found = state.shown.find(id);
    if (found == state.shown.end())
        return;
    // The number was the handler's data when on_notified connected it, so it picks out that
    // handler. This must come before the unref: the page may keep the object alive, and its later
    // close would otherwise ask the service to close a number no longer its own.
    g_signal_handlers_disconnect_by_data(found->second, GUINT_TO_POINTER(id));
    g_object_unref(found->second);
    state.shown.erase(found);
}

void bring_window_forward() {
    Shell& shell = the_shell();
    if (!shell.main || !shell.main->window)
        return;
    Notices& state = notices();
    std::optional<std::string> token;
    // The exchange empties the stored token, so one token serves one activation; without any,
    // come_forward gets nullopt.
    if (!state.activationToken.empty())
        token = std::exchange(state.activationToken, std::string());
    come_forward(*shell.main, token);
}

// Only the service's own signals arrive here: the subscription names it, and
// the bus delivers only what its owner sends.
void on_service_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* name, GVariant* parameters, gpointer) {
    // Each branch checks the parameters' type first, because g_variant_get needs a format that
    // matches the value. Strings read with "&s" belong to the parameters and are valid only during
    // this call, hence the copy into activationToken.
    Notices& state = notices();
    if (g_str_equal(name, "ActivationToken") &&
        g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* token = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &token);
        if (state.shown.contains(id))
            state.activationToken = token;
    } else if (g_str_equal(name, "ActionInvoked") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(parameters, "(u&s)", &id, &action);
        auto found = state.shown.find(id);
        if (found == state.shown.end() || !g_str_equal(action, "default"))
            return;
        // The entry stays in the map after a click; NotificationClosed or the page's own close
        // removes it.
        webkit_notification_clicked(found->second);
        bring_window_forward();
    } else if (g_str_equal(name, "NotificationClosed") &&
               g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0;
        guint32 reason = 0;
        g_variant_get(parameters, "(uu)", &id, &reason);
        forget(id);
    }
}

// The page closed its notification: so does the desktop.
void on_page_closed(WebKitNotification*, gpointer data) {
    guint32 id = GPOINTER_TO_UINT(data);
    Notices& state = notices();
    // Sent without a callback, as nothing depends on the answer. The NotificationClosed that may
    // follow finds the entry already gone.
    if (state.bus)
        g_dbus_connection_call(state.bus, kService, kPath, kInterface, "CloseNotification",
                               g_variant_new("(u)", id), nullptr, G_DBUS_CALL_FLAGS_NONE,
                               kCallTimeoutMs, nullptr, nullptr, nullptr);
    forget(id);
}

void on_notified(GObject* source, GAsyncResult* result, gpointer data) {
    auto* notification = static_cast<WebKitNotification*>(data);
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    // No service, an error or a timeout: no entry will own the reference, so it is released here.
    if (!reply) {
        g_object_unref(notification);
        return;
    }
    guint32 id = 0;
    g_variant_get(reply, "(u)", &id);
    g_variant_unref(reply);
    Notices& state = notices();
    // Overwriting the entry instead would lose the old notification's reference and leave its
    // handler connected under this number.
    forget(id); // a service that gave the same number twice
    state.shown[id] = notification;
    g_signal_connect(notification, "closed", G_CALLBACK(on_page_closed), GUINT_TO_POINTER(id));
}

// Takes over the caller's reference and hands it to on_notified as the call's data. Needs a
// connected bus.
void notify(WebKitNotification* notification) {
    Notices& state = notices();
    const gchar* title = webkit_notification_get_title(notification);
    const gchar* body = webkit_notification_get_body(notification);
    DesktopNotice notice = desktop_notice(g_get_application_name() ? g_get_application_name() : "",
                                          kAppIdentifier, title ? title : "", body ? body : "",
                                          state.markup.value_or(false), game_language());
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    for (const std::string& action : notice.actions)
        g_variant_builder_add(&actions, "s", action.c_str());
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(notice.desktopEntry.c_str()));
    // The 0 asks for a new notification rather than the replacement of an earlier one, and the -1
    // leaves the display time to the service. g_variant_new consumes both builders, so they need
    // no clearing.
    g_dbus_connection_call(state.bus, kService, kPath, kInterface, "Notify",
                           g_variant_new("(susssasa{sv}i)", notice.appName.c_str(), 0u,
                                         notice.appIcon.c_str(), notice.summary.c_str(),
                                         notice.body.c_str(), &actions, &hints, -1),
                           G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           on_notified, notification);
}

// What the service can do is asked once, before its first notification.
void on_capabilities(GObject* source, GAsyncResult* result, gpointer) {
    Notices& state = notices();
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
    bool markup = false;
    if (reply) {
        GVariantIter* capabilities = nullptr;
        g_variant_get(reply, "(as)", &capabilities);
        const gchar* capability = nullptr;
        while (g_variant_iter_next(capabilities, "&s", &capability))
            markup = markup || g_str_equal(capability, "body-markup");
        g_variant_iter_free(capabilities);
        g_variant_unref(reply);
        // Set before the queue is sent, since notify() reads it. After a failed call it stays
        // empty, so the next notification asks again.
        state.markup = markup;
    }
    auto queued = std::move(state.queued);
    state.queued.clear();
    for (WebKitNotification* notification : queued) {
        if (reply)
            notify(notification);
        else
            g_object_unref(notification); // no service
    }
}

void ask_capabilities() {
    Notices& state = notices();
    g_dbus_connection_call(state.bus, kService, kPath, kInterface, "GetCapabilities", nullptr,
                           G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
                           on_capabilities, nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    Notices& state = notices();
    state.connecting = false;
    state.bus = g_bus_get_finish(result, nullptr);
    if (!state.bus) {
        for (WebKitNotification* notification : state.queued)
            g_object_unref(notification);
        state.queued.clear();
        return; // no session bus: tried again with the next notification
    }
    // Subscribed before anything is sent, so that no signal about a shown notification is missed.
    for (const char* member : {"ActionInvoked", "NotificationClosed", "ActivationToken"})
        g_dbus_connection_signal_subscribe(state.bus, kService, kInterface, member, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_service_signal, nullptr,
                                           nullptr);
    ask_capabilities();
}

gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer) {
    Notices& state = notices();
    if (!state.bus && !session_bus_exists())
        return TRUE; // dropped: no session bus
    // The signal lends the object for the handler's duration, while the calls below finish later.
    g_object_ref(notification);
    // Tests whether the answer is known, not whether it is true.
    if (state.bus && state.markup) {
        notify(notification);
        return TRUE;
    }
    // Until the bus and the service's capabilities are known.
    state.queued.push_back(notification);
    if (state.bus) {
        // A longer queue means a question is already under way. With the bus up and two
        // notifications in a row, the first makes the size 1 and asks; the second makes it 2 and
        // just waits for on_capabilities.
        if (state.queued.size() == 1)
            ask_capabilities();
    } else if (!state.connecting) {
        state.connecting = true;
        g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
    }
    // TRUE tells WebKitGTK that the notification is handled, so it shows none of its own.
    return TRUE;
}

} // namespace

void watch_notifications(MainWindow& main) {
    g_signal_connect(main.view, "show-notification", G_CALLBACK(on_show_notification), nullptr);
}

} // namespace vh::shell
