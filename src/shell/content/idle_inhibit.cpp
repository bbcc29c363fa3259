// The screen saver held off while the game plays sound, holds a wake lock or
// shows something in full screen. The sandboxed web process can only ask the
// desktop portal, which many desktops lack: the app asks from its own
// process, through whichever of the desktop's services answers.
#include "shell/shell.hpp"

#include <string>
#include <utility>

namespace vh::shell {
namespace {

enum class Service { None, Portal, ScreenSaver, GnomeSession };

struct IdleInhibit {
    WebKitWebView* view = nullptr;
    GDBusConnection* bus = nullptr;
    bool audio = false;
    bool fullScreen = false;
    int wakeLocks = 0;
    // What is held, and through which service.
    Service held = Service::None;
    guint32 cookie = 0;
    std::string handle; // the portal's request object
    bool calling = false;
    bool noService = false; // none answered: asked again at the next start of a reason
};

IdleInhibit& inhibit() {
    static IdleInhibit state;
    return state;
}

// The page's wake locks, counted where the page takes and releases them and
// handed to a world of the app's own by an event: the page's world has no
// message handler to reach (a page that fakes the event only holds the
// screen saver off, as its own wake lock would).
constexpr const char* kWakeLockWorld = "varnholt-idle";
constexpr const char* kWakeLockHandler = "varnholtWakeLock";
constexpr const char* kWakeLockScript = R"js((function () {
  var lock = window.WakeLock && WakeLock.prototype;
  if (!lock) return;
  var request = lock.request;
  var held = 0;
  function tell() {
    dispatchEvent(new CustomEvent("varnholt-wake-locks", {detail: held}));
  }
  Object.defineProperty(lock, "request", {writable: true, configurable: true,
    value: function () {
      return request.apply(this, arguments).then(function (sentinel) {
        held++;
        tell();
        sentinel.addEventListener("release", function () { held--; tell(); });
        return sentinel;
      });
    }});
})();)js";
constexpr const char* kWakeLockRelay = R"js(addEventListener("varnholt-wake-locks", function (e) {
  webkit.messageHandlers.varnholtWakeLock.postMessage(Number(e.detail) || 0);
});)js";

constexpr guint32 kIdleFlag = 8; // the portal's and GNOME's "idle"

std::string reason() {
    return game_language() == "th" ? "กำลังเล่นเกม" : "Playing the game";
}

bool wanted(const IdleInhibit& state) {
    return state.audio || state.fullScreen || state.wakeLocks > 0;
}

void update();

void call(const char* name, const char* path, const char* interface, const char* method,
          GVariant* parameters, const GVariantType* reply, GAsyncReadyCallback done) {
    IdleInhibit& state = inhibit();
    state.calling = true;
    g_dbus_connection_call(state.bus, name, path, interface, method, parameters, reply,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, done, nullptr);
}

GVariant* finish(GAsyncResult* result) {
    IdleInhibit& state = inhibit();
    state.calling = false;
    return g_dbus_connection_call_finish(state.bus, result, nullptr);
}

void try_gnome_session();
void try_screen_saver();

void held_through(Service service, GVariant* answer) {
    IdleInhibit& state = inhibit();
    state.held = service;
    if (service == Service::Portal) {
        const gchar* handle = nullptr;
        g_variant_get(answer, "(&o)", &handle);
        state.handle = handle;
    } else {
        g_variant_get(answer, "(u)", &state.cookie);
    }
    g_variant_unref(answer);
    update(); // it may have ended meanwhile
}

void on_portal(GObject*, GAsyncResult* result, gpointer) {
    if (GVariant* answer = finish(result))
        return held_through(Service::Portal, answer);
    try_screen_saver();
}

void on_screen_saver(GObject*, GAsyncResult* result, gpointer) {
    if (GVariant* answer = finish(result))
        return held_through(Service::ScreenSaver, answer);
    try_gnome_session();
}

void on_gnome_session(GObject*, GAsyncResult* result, gpointer) {
    if (GVariant* answer = finish(result))
        return held_through(Service::GnomeSession, answer);
    inhibit().noService = true;
}

void try_portal() {
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "reason", g_variant_new_string(reason().c_str()));
    call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
         "org.freedesktop.portal.Inhibit", "Inhibit",
         g_variant_new("(sua{sv})", "", kIdleFlag, &options), G_VARIANT_TYPE("(o)"), on_portal);
}

void try_screen_saver() {
    call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
         "org.freedesktop.ScreenSaver", "Inhibit",
         g_variant_new("(ss)", kAppIdentifier, reason().c_str()), G_VARIANT_TYPE("(u)"),
         on_screen_saver);
}

void try_gnome_session() {
    call("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
         "Inhibit", g_variant_new("(susu)", kAppIdentifier, 0u, reason().c_str(), kIdleFlag),
         G_VARIANT_TYPE("(u)"), on_gnome_session);
}

void on_released(GObject*, GAsyncResult* result, gpointer) {
    if (GVariant* answer = finish(result))
        g_variant_unref(answer);
    update(); // it may have started again meanwhile
}

void release() {
    IdleInhibit& state = inhibit();
    const Service held = std::exchange(state.held, Service::None);
    switch (held) {
    case Service::Portal:
        call("org.freedesktop.portal.Desktop", state.handle.c_str(),
             "org.freedesktop.portal.Request", "Close", nullptr, nullptr, on_released);
        break;
    case Service::ScreenSaver:
        call("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
             "org.freedesktop.ScreenSaver", "UnInhibit", g_variant_new("(u)", state.cookie),
             nullptr, on_released);
        break;
    case Service::GnomeSession:
        call("org.gnome.SessionManager", "/org/gnome/SessionManager", "org.gnome.SessionManager",
             "Uninhibit", g_variant_new("(u)", state.cookie), nullptr, on_released);
        break;
    case Service::None:
        break;
    }
}

// One call at a time: each answer runs this again, so the last change wins.
void update() {
    IdleInhibit& state = inhibit();
    if (state.calling || !state.bus)
        return;
    const bool want = wanted(state);
    if (!want)
        state.noService = false;
    if (want && state.held == Service::None && !state.noService)
        try_portal();
    else if (!want && state.held != Service::None)
        release();
}

void on_audio(GObject* view, GParamSpec*, gpointer) {
    inhibit().audio = webkit_web_view_is_playing_audio(WEBKIT_WEB_VIEW(view)) &&
                      !webkit_web_view_get_is_muted(WEBKIT_WEB_VIEW(view));
    update();
}

gboolean on_enter_full_screen(WebKitWebView*, gpointer) {
    inhibit().fullScreen = true;
    update();
    return FALSE;
}

gboolean on_leave_full_screen(WebKitWebView*, gpointer) {
    inhibit().fullScreen = false;
    update();
    return FALSE;
}

void on_wake_locks(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    inhibit().wakeLocks = jsc_value_is_number(value) ? jsc_value_to_int32(value) : 0;
    update();
}

void on_load(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // A new document holds none of the old one's locks.
    if (event == WEBKIT_LOAD_COMMITTED && inhibit().wakeLocks) {
        inhibit().wakeLocks = 0;
        update();
    }
}

} // namespace

void follow_idle_inhibition(MainWindow& main) {
    IdleInhibit& state = inhibit();
    state.view = WEBKIT_WEB_VIEW(main.view);
    if (session_bus_exists())
        state.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(state.view);
    WebKitUserScript* script =
        webkit_user_script_new(kWakeLockScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    script = webkit_user_script_new_for_world(kWakeLockRelay, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                              kWakeLockWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_in_world(content, kWakeLockHandler,
                                                                         kWakeLockWorld);
    g_signal_connect(content, "script-message-received::varnholtWakeLock",
                     G_CALLBACK(on_wake_locks), nullptr);
    g_signal_connect(state.view, "notify::is-playing-audio", G_CALLBACK(on_audio), nullptr);
    g_signal_connect(state.view, "notify::is-muted", G_CALLBACK(on_audio), nullptr);
    g_signal_connect(state.view, "enter-fullscreen", G_CALLBACK(on_enter_full_screen), nullptr);
    g_signal_connect(state.view, "leave-fullscreen", G_CALLBACK(on_leave_full_screen), nullptr);
    g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load), nullptr);
}

} // namespace vh::shell
