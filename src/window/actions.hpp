#pragma once
// What the app does to its main window on request. Page commands, menu items
// and the navigation policy all end up here, so a key in the page and the
// matching menu item behave identically. None reports a failure.
#include "desk.hpp"
#include "window.hpp"

#include <string>

namespace vh {

void toggle_full_screen(Desk& desk, Window& window);
void leave_full_screen(Desk& desk, Window& window);
// After the window entered or left full screen by other means than the
// app's own actions (the page's requestFullscreen, the window manager):
// window.json and the menu's "Full screen" check follow it.
void follow_full_screen(Desk& desk, Window& window);
void reload_to_launcher(Window& window);
void toggle_menu_bar(Desk& desk, Window& window);
void toggle_start_full(Desk& desk, Window& window);
void open_game_in_browser(Desk& desk, App& app);
void open_in_browser(App& app, const std::string& url);
void show_menu_bar(Window& window);
void hide_menu_bar(Window& window);

} // namespace vh
