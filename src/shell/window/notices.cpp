// Notices: strips that tell the player something for a few seconds, in the
// game's language. After an update restart, the version now running; on
// entering full screen without the menu bar, how to leave it.
#include "shell/shell.hpp"
#include "update/install/install_memo.hpp"
#include "window/strips.hpp"

namespace vh::shell {
namespace {

StripId show_notice(const std::string& text) {
    StripSpec notice;
    notice.kind = "notice";
    notice.text = text;
    notice.closed = [] {};
    notice.seconds = static_cast<guint>(kNoticeTime.count());
    return add_strip(notice);
}

bool menu_bar_shown() {
    const auto& desk = the_shell().desk;
    if (!desk)
        return false;
    std::lock_guard hold(desk->menuShownLock);
    return desk->menuShown;
}

// The hint on leaving full screen, once per entry. The launcher is left as
// it is (its look is the window's first frames, and it goes as soon as the
// game answers): the hint waits until the game's page has painted.
struct FullScreenHint {
    StripId strip = 0;
    bool waiting = false; // full screen entered while the launcher showed
};

FullScreenHint& hint() {
    static FullScreenHint state;
    return state;
}

bool shows_game(GtkWidget* view) {
    const char* uri = view ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(view)) : nullptr;
    return uri && g_str_has_prefix(uri, "https://");
}

void show_hint() {
    hint().waiting = false;
    if (!menu_bar_shown())
        hint().strip = show_notice(std::string(full_screen_notice(game_language())));
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        return FALSE;
    FullScreenHint& state = hint();
    remove_strip(std::exchange(state.strip, 0));
    state.waiting = false;
    if (!(event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN))
        return FALSE;
    if (shows_game(static_cast<MainWindow*>(data)->view))
        show_hint();
    else
        state.waiting = true;
    return FALSE;
}

constexpr const char* kPaintedWorld = "varnholt-notices";
constexpr const char* kPaintedScript =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";

void on_game_painted(GObject* view, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    g_clear_error(&error);
    // Still in the full screen it waited for, on the game.
    if (hint().waiting && shows_game(GTK_WIDGET(view)))
        show_hint();
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_FINISHED && hint().waiting && shows_game(GTK_WIDGET(view)))
        webkit_web_view_call_async_javascript_function(view, kPaintedScript, -1, nullptr,
                                                       kPaintedWorld, nullptr, nullptr,
                                                       on_game_painted, nullptr);
}

} // namespace

void show_start_notices(const std::filesystem::path& configDir) {
    if (announces_update(take_replaced_version(configDir), kAppVersion))
        show_notice(updated_notice(kAppVersion, game_language()));
}

void watch_full_screen(MainWindow& main) {
    g_signal_connect(main.window, "window-state-event", G_CALLBACK(on_window_state), &main);
    g_signal_connect(main.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

} // namespace vh::shell
