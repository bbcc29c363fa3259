// The native menu bar: a GtkMenuBar at the top of the strip column, so it
// lies over the game (which keeps its size) with any strips below it; shown
// or hidden without being destroyed. Accelerators act only while it is shown;
// while hidden the page script handles the same keys, so one press acts once.
#include "shell/shell.hpp"

#include <map>

namespace vh::shell {
namespace {

// Turns a menu model into GTK widgets and swaps the result into the window. build_menu_bar fills a
// fresh handle through make_item, install_menu_bar puts that bar at the top of the column and lets
// go of the old handle, and attach_menu_bar only shows or hides it. A click on an item and a key
// pressed in an open menu both end in dispatch_later, which passes the item's id to the shell's
// onMenu. The handle owns the bar and the key table on_menu_key reads, so it must live as long as
// the bar's signals can fire.
struct MenuHandle {
    GtkWidget* bar = nullptr;
    std::map<guint, std::string> accelerators; // key -> item id
    // Destroying comes first because it needs a live bar: it takes the bar out of its parent and
    // tears down the items. The unref then gives back the reference build_menu_bar took, which may
    // be the last one if the bar was never installed.
    ~MenuHandle() {
        if (bar)
            gtk_widget_destroy(bar);
        if (bar)
            g_object_unref(bar);
    }
};

// Runs the item's action after the click has finished: the action rebuilds
// (and so destroys) the very menu the click came from.
void dispatch_later(const char* id) {
    // The id is copied because it belongs to the item or to the key table, and both may be gone
    // when the idle callback runs. The callback owns the copy and frees it even when onMenu is not
    // set.
    g_idle_add(
        [](gpointer data) -> gboolean {
            std::unique_ptr<char, decltype(&g_free)> owned(static_cast<char*>(data), g_free);
            Shell& shell = the_shell();
            if (shell.onMenu)
                shell.onMenu(owned.get());
            return G_SOURCE_REMOVE;
        },
        g_strdup(id));
}

void on_item_activate(GtkMenuItem* item, gpointer) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vh-id"));
    if (id)
        dispatch_later(id);
}

// While a menu of the bar is open it holds the keyboard, and the window's
// accelerators are not consulted: the item's key still acts, once.
gboolean on_menu_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* handle = static_cast<MenuHandle*>(data);
    constexpr guint modifiers = GDK_CONTROL_MASK | GDK_SHIFT_MASK | GDK_MOD1_MASK | GDK_SUPER_MASK;
    // Only plain keys count, as make_item registers accelerators without modifiers. Caps Lock and
    // Num Lock are not in the mask, so they do not block a key.
    if (event->state & modifiers)
        return FALSE;
    // Keys are stored and looked up in upper case: an accelerator "m" is stored as M, so m and a
    // Caps Lock M both find it. A key without an entry returns FALSE and goes on to GTK's own menu
    // navigation.
    auto found = handle->accelerators.find(gdk_keyval_to_upper(event->keyval));
    if (found == handle->accelerators.end())
        return FALSE;
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(handle->bar));
    dispatch_later(found->second.c_str());
    return TRUE;
}

// Builds one node and, by recursion, its children, entering their keys in the shared handle. Null
// means failure, and each level passes it up, so one bad item fails the whole bar.
GtkWidget* make_item(MainWindow& main, MenuHandle& handle, const MenuNode& node) {
    GtkWidget* item = nullptr;
    switch (node.kind) {
    case MenuNode::Kind::Separator:
        return gtk_separator_menu_item_new();
    case MenuNode::Kind::Check:
        item = gtk_check_menu_item_new_with_label(node.text.c_str());
        // Changing the check state emits "activate", so this has to come before the signal is
        // connected below; otherwise building a checked item would run its action.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
        break;
    case MenuNode::Kind::Item:
        item = gtk_menu_item_new_with_label(node.text.c_str());
        break;
    case MenuNode::Kind::Menu: {
        item = gtk_menu_item_new_with_label(node.text.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_style_context_add_class(gtk_widget_get_style_context(menu), "vh-menu");
        gtk_menu_set_accel_group(GTK_MENU(menu), main.accelerators);
        g_signal_connect(menu, "key-press-event", G_CALLBACK(on_menu_key), &handle);
        for (const MenuNode& child : node.children) {
            GtkWidget* childItem = make_item(main, handle, child);
            if (!childItem) {
                gtk_widget_destroy(menu);
                gtk_widget_destroy(item);
                return nullptr;
            }
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), childItem);
        }
        gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
        return item;
    }
    }
    gtk_widget_set_sensitive(item, node.enabled);
    g_object_set_data_full(G_OBJECT(item), "vh-id", g_strdup(node.id.c_str()), g_free);
    if (!node.accelerator.empty()) {
        guint key = gdk_keyval_from_name(node.accelerator.c_str());
        // The accelerator must be a single GDK key name: "F5" resolves, while "Ctrl+Q" gives
        // GDK_KEY_VoidSymbol and fails the build.
        if (key == GDK_KEY_VoidSymbol || key == 0) {
            gtk_widget_destroy(item);
            return nullptr;
        }
        gtk_widget_add_accelerator(item, "activate", main.accelerators, key, GdkModifierType(0),
                                   GTK_ACCEL_VISIBLE);
        // If two items name the same key, the later one takes the entry.
        handle.accelerators[gdk_keyval_to_upper(key)] = node.id;
    }
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    return item;
}

// The launcher's dark look, for the bar and its menus (which are windows
// of their own, so the style goes to the whole screen).
constexpr const char* kMenuCss = R"css(
menubar.vh-menubar {
  background-color: #2a231c; color: #f3e7d3; border-bottom: 1px solid #4a3c2e;
}
menubar.vh-menubar > menuitem { color: #f3e7d3; }
menubar.vh-menubar > menuitem:hover { background-color: #3b3025; color: #ffd79a; }
menu.vh-menu, .vh-menu menu {
  background-color: #231d17; color: #f3e7d3; border: 1px solid #4a3c2e;
}
menu.vh-menu menuitem { color: #f3e7d3; }
menu.vh-menu menuitem:hover { background-color: #3b3025; color: #ffd79a; }
menu.vh-menu menuitem:disabled, menu.vh-menu menuitem:disabled label { color: #9c8a72; }
menu.vh-menu menuitem accelerator { color: #b9a78d; }
menu.vh-menu menuitem check { color: #f39a2b; }
menu.vh-menu separator { background-color: #4a3c2e; }
)css";

void style_menus() {
    // The initializer runs on the first call only. Each bar built comes through here, and without
    // the static each would add one more provider to the screen.
    static const bool styled = (add_screen_style(kMenuCss), true);
    (void)styled;
}

// For the tests' observer: every install and attach, with what the widgets
// show.
void log_menu_state(const MainWindow& main, const char* op) {
    if (!observed() || !main.menuBar)
        return;
    auto* handle = static_cast<MenuHandle*>(main.menuBar.get());
    nlohmann::json line = {{"op", op},
                           {"visible", static_cast<bool>(gtk_widget_get_visible(handle->bar))},
                           {"menus", nlohmann::json::array()},
                           {"items", nlohmann::json::object()}};
    // The list itself is freed below; the widgets in it still belong to the bar.
    GList* menus = gtk_container_get_children(GTK_CONTAINER(handle->bar));
    for (GList* m = menus; m; m = m->next) {
        GtkMenuItem* title = GTK_MENU_ITEM(m->data);
        line["menus"].push_back(gtk_menu_item_get_label(title) ? gtk_menu_item_get_label(title)
                                                               : "");
        GtkWidget* submenu = gtk_menu_item_get_submenu(title);
        if (!submenu)
            continue;
        GList* items = gtk_container_get_children(GTK_CONTAINER(submenu));
        for (GList* i = items; i; i = i->next) {
            const char* id =
                static_cast<const char*>(g_object_get_data(G_OBJECT(i->data), "vh-id"));
            // Separators and the titles of nested submenus carry no id, so they are passed over,
            // and nested items are not listed.
            if (!id)
                continue;
            GtkWidget* widget = GTK_WIDGET(i->data);
            const char* text = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
            line["items"][id] = {
                {"text", text ? text : ""},
                {"checked", GTK_IS_CHECK_MENU_ITEM(widget) &&
                                gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget))},
                {"enabled", static_cast<bool>(gtk_widget_get_sensitive(widget))}};
        }
        g_list_free(items);
    }
    g_list_free(menus);
    observe(Seen::Menu, std::move(line));
}

} // namespace

Result<std::shared_ptr<void>> build_menu_bar(MainWindow& main, const MenuBar& model) {
    if (!main.window)
        return fail("the main window is gone");
    GtkWidget* bar = gtk_menu_bar_new();
    style_menus();
    gtk_style_context_add_class(gtk_widget_get_style_context(bar), "vh-menubar");
    // Sinking the floating reference makes it the handle's own, so the bar survives being taken
    // out of a column.
    g_object_ref_sink(bar);
    auto handle = std::make_shared<MenuHandle>();
    handle->bar = bar;
    g_signal_connect(bar, "key-press-event", G_CALLBACK(on_menu_key), handle.get());
    for (const MenuNode& menu : model.menus) {
        GtkWidget* item = make_item(main, *handle, menu);
        if (!item)
            return fail("cannot build the menu item " + menu.id);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    }
    gtk_widget_show_all(bar);
    // Shares ownership with the typed pointer, so the last release still runs ~MenuHandle although
    // callers hold only a void pointer.
    return std::shared_ptr<void>(handle, handle.get());
}

Status install_menu_bar(MainWindow& main, std::shared_ptr<void> handle) {
    if (!main.window || !handle)
        return fail("the main window is gone");
    auto* incoming = static_cast<MenuHandle*>(handle.get());
    GtkWidget* column = main.strips ? main.strips : main.box;
    if (main.menuBar) {
        auto* old = static_cast<MenuHandle*>(main.menuBar.get());
        // The column drops its reference here, but the old bar lives on through its handle until
        // main.menuBar is replaced below.
        gtk_container_remove(GTK_CONTAINER(column), old->bar);
    }
    gtk_box_pack_start(GTK_BOX(column), incoming->bar, FALSE, FALSE, 0);
    // pack_start puts the bar after any strips already there, so it is moved to the front.
    gtk_box_reorder_child(GTK_BOX(column), incoming->bar, 0);
    // A new bar comes up shown even if the old one was hidden; attach_menu_bar sets it otherwise.
    gtk_widget_show(incoming->bar);
    main.menuBar = std::move(handle);
    log_menu_state(main, "install");
    return {};
}

Status attach_menu_bar(MainWindow& main, bool shown) {
    if (!main.window)
        return fail("the main window is gone");
    if (!main.menuBar)
        return {};
    auto* bar = static_cast<MenuHandle*>(main.menuBar.get());
    gtk_widget_set_visible(bar->bar, shown);
    log_menu_state(main, "attach");
    return {};
}

} // namespace vh::shell
