// Notices: strips that tell the player something for a few seconds, in the
// game's language. After an update restart, the version now running; on
// entering full screen without the menu bar, how to leave it.
#include "shell.hpp"
#include "strips.hpp"
#include "update/install/install_memo.hpp"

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

StripId& full_screen_strip() {
    static StripId id = 0;
    return id;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
    if (!(event->changed_mask & GDK_WINDOW_STATE_FULLSCREEN))
        return FALSE;
    StripId& strip = full_screen_strip();
    remove_strip(std::exchange(strip, 0));
    if ((event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) && !menu_bar_shown())
        strip = show_notice(std::string(full_screen_notice(game_language())));
    return FALSE;
}

} // namespace

void show_start_notices(const std::filesystem::path& configDir) {
    if (announces_update(take_replaced_version(configDir), kAppVersion))
        show_notice(updated_notice(kAppVersion, game_language()));
}

void watch_full_screen(MainWindow& main) {
    g_signal_connect(main.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
}

} // namespace vh::shell
