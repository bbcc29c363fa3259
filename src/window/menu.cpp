/*
 * Describes the menu bar as a tree of MenuNode values, has the window build and install it, and
 * routes chosen items back by id. rebuild_menu gathers the language, the settings and the window's
 * mode and passes them to build_menu_model, which itself touches neither desk nor window. The ids
 * set there are the strings handle_menu_event compares, so the two must change together.
 */
#include "window/menu.hpp"

#include "window/actions.hpp"

#include <array>
#include <mutex>

namespace vh {

namespace {

// One label in both languages. The views point at string literals, so rows own no memory.
struct MenuRow {
    std::string_view key;
    std::string_view thai;
    std::string_view english;
};

// The size is part of the type: a ninth row does not compile until the 8 is raised.
constexpr std::array<MenuRow, 8> kMenuRows{{
    {"view", "มุมมอง", "View"},
    {"full", "เต็มจอ", "Full screen"},
    {"startFull", "เปิดแบบเต็มจอทุกครั้ง", "Always start in full screen"},
    {"reload", "โหลดเกมใหม่", "Reload game"},
    {"help", "ช่วยเหลือ", "Help"},
    {"browser", "เปิดเกมในเบราว์เซอร์", "Open the game in your browser"},
    {"keys", "ปุ่มลัด: F11 หรือ Alt+Enter เต็มจอ, Esc ออกจากเต็มจอ, F5 โหลดใหม่",
     "Keys: F11 or Alt+Enter full screen, Esc leaves full screen, F5 reload"},
    {"about", "เกี่ยวกับ Varnholt", "About Varnholt"},
}};

MenuNode item(MenuNode::Kind kind, std::string id, std::string text, bool enabled,
              bool checked = false, std::string accelerator = {}) {
    MenuNode node;
    node.kind = kind;
    node.id = std::move(id);
    node.text = std::move(text);
    node.enabled = enabled;
    node.checked = checked;
    node.accelerator = std::move(accelerator);
    return node;
}

MenuNode separator() {
    return item(MenuNode::Kind::Separator, {}, {}, true);
}

} // namespace

std::string menu_text(std::string_view key, std::string_view lang) {
    // Exactly "en" selects English; anything else, an empty language included, selects Thai. A key
    // without a row gives an empty label, not an error.
    for (const MenuRow& row : kMenuRows)
        if (row.key == key)
            return std::string(lang == "en" ? row.english : row.thai);
    return {};
}

MenuBar build_menu_model(std::string_view lang, bool startFull, bool fullScreen,
                         std::string_view version) {
    using Kind = MenuNode::Kind;
    auto text = [lang](std::string_view key) { return menu_text(key, lang); };

    // Headings carry an empty id, which matches no branch in handle_menu_event.
    MenuNode view = item(Kind::Menu, {}, text("view"), true);
    view.children = {
        item(Kind::Check, "full", text("full"), true, fullScreen, "F11"),
        item(Kind::Check, "startFull", text("startFull"), true, startFull),
        separator(),
        item(Kind::Item, "reload", text("reload"), true, false, "F5"),
    };
    MenuNode help = item(Kind::Menu, {}, text("help"), true);
    // The keys and about rows are disabled because they only show text. With version "1.2.0" the
    // last one reads "About Varnholt 1.2.0" in English.
    help.children = {
        item(Kind::Item, "keys", text("keys"), false),
        item(Kind::Item, "browser", text("browser"), true),
        separator(),
        item(Kind::Item, "about", text("about") + " " + std::string(version), false),
    };
    MenuBar bar;
    bar.menus = {std::move(view), std::move(help)};
    return bar;
}

void rebuild_menu(Desk& desk, Window& window) {
    std::string lang;
    bool startFull = false;
    {
        // This lock is released before menuShownLock is taken, so the two are never nested here
        // and impose no order on other code.
        std::lock_guard guard(desk.winLock);
        lang = desk.win.lang;
        startFull = desk.win.startFull;
    }
    bool shown = false;
    {
        std::lock_guard guard(desk.menuShownLock);
        shown = desk.menuShown;
    }
    // A window that cannot tell its mode leaves the "Full screen" item unchecked.
    bool full = window.is_full_screen().value_or(false);
    std::string version = kAppVersion;
    auto built = window.build_menu(build_menu_model(lang, startFull, full, version));
    if (!built)
        return; // the window keeps its previous menu bar
    (void)window.install_menu(*built);
    // Installing attaches the bar; hide it again unless the player asked for it.
    if (shown)
        show_menu_bar(window);
    else
        hide_menu_bar(window);
}

void handle_menu_event(Desk& desk, App& app, Window& window, const std::string& id) {
    // An id that matches no branch is ignored.
    if (id == "full")
        toggle_full_screen(desk, window);
    else if (id == "reload")
        reload_to_launcher(window);
    else if (id == "browser")
        open_game_in_browser(desk, app);
    else if (id == "startFull")
        toggle_start_full(desk, window);
}

} // namespace vh
