/*
 * Carries out requests on the main window, then brings the saved state and the menu into line with
 * it. Actions that change full screen keep one order: ask the window, call save_window_state,
 * which reads the mode back from the window, then rebuild_menu. Both of those take desk.winLock
 * themselves, so a scope holding it here ends first.
 */
#include "window/actions.hpp"

#include "base/url.hpp"
#include "window/menu.hpp"
#include "window/window_store.hpp"

#include <mutex>

namespace vh {

void toggle_full_screen(Desk& desk, Window& window) {
    auto full = window.is_full_screen();
    // A window that cannot tell its mode counts as not full screen, so the request is to enter it.
    bool target = full ? !*full : true;
    (void)window.set_full_screen(target);
    save_window_state(desk, window);
    rebuild_menu(desk, window);
}

void leave_full_screen(Desk& desk, Window& window) {
    if (window.is_full_screen().value_or(false))
        toggle_full_screen(desk, window);
}

void follow_full_screen(Desk& desk, Window& window) {
    auto full = window.is_full_screen();
    if (!full)
        return;
    {
        std::lock_guard guard(desk.winLock);
        // The app's own change was saved when it was asked for.
        if (desk.win.fullscreen == *full)
            return;
    }
    save_window_state(desk, window);
    rebuild_menu(desk, window);
}

void reload_to_launcher(Window& window) {
    (void)window.navigate(kLauncherUrl);
}

void toggle_menu_bar(Desk& desk, Window& window) {
    // Held while requesting, so successive toggles are requested in the
    // order of their flips.
    std::lock_guard guard(desk.menuShownLock);
    bool wasShown = desk.menuShown;
    // rebuild_menu reads this flag to decide whether a newly installed bar stays visible.
    desk.menuShown = !wasShown;
    if (wasShown)
        hide_menu_bar(window);
    else
        show_menu_bar(window);
}

void toggle_start_full(Desk& desk, Window& window) {
    {
        std::lock_guard guard(desk.winLock);
        bool was = desk.win.startFull;
        desk.win.startFull = !was;
        // Only switching the setting on touches the window; switching it off leaves a full-screen
        // window as it is.
        if (!was && !window.is_full_screen().value_or(false))
            (void)window.set_full_screen(true);
    }
    save_window_state(desk, window);
    rebuild_menu(desk, window);
}

void open_game_in_browser(Desk& desk, App& app) {
    std::string start = desk.cfg.start;
    auto url = parse_url(start);
    if (url)
        open_in_browser(app, url->href);
}

void open_in_browser(App& app, const std::string& url) {
    (void)app.open_url(url);
}

void show_menu_bar(Window& window) {
    (void)window.attach_menu(true);
}

void hide_menu_bar(Window& window) {
    (void)window.attach_menu(false);
}

} // namespace vh
