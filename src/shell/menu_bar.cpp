// The native menu bar: a GtkMenuBar packed above the web view, shown or
// hidden without being destroyed. Accelerators act only while it is shown;
// while hidden the page script handles the same keys, so one press acts once.
#include "shell.hpp"

namespace vh::shell {
namespace {

// Holds one strong reference to the bar. build_menu_bar hands it out as a shared_ptr<void> and the
// functions below cast it back, so they must only be given handles made there.
struct MenuHandle {
    GtkWidget* bar = nullptr;
    ~MenuHandle() {
        // Destroying takes the bar out of its container and drops its items; the unref then gives
        // back the reference taken by g_object_ref_sink.
        if (bar)
            gtk_widget_destroy(bar);
        if (bar)
            g_object_unref(bar);
    }
};

// Runs the item's action after the click has finished: the action rebuilds
// (and so destroys) the very menu the click came from.
void on_item_activate(GtkMenuItem* item, gpointer) {
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vh-id"));
    if (!id)
        return;
    // The id is copied because the item owns "vh-id" and may be gone when the idle callback runs.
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

// Builds one item and, for a menu, its children by recursion. An unknown accelerator name at any
// depth gives null, which makes build_menu_bar fail as a whole.
GtkWidget* make_item(MainWindow& main, const MenuNode& node) {
    GtkWidget* item = nullptr;
    switch (node.kind) {
    case MenuNode::Kind::Separator:
        return gtk_separator_menu_item_new();
    case MenuNode::Kind::Check:
        item = gtk_check_menu_item_new_with_label(node.text.c_str());
        // Must come before the handler is connected: changing the state emits "activate", so a
        // checked item would otherwise run its action while being built.
        gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), node.checked);
        break;
    case MenuNode::Kind::Item:
        item = gtk_menu_item_new_with_label(node.text.c_str());
        break;
    case MenuNode::Kind::Menu: {
        item = gtk_menu_item_new_with_label(node.text.c_str());
        GtkWidget* menu = gtk_menu_new();
        gtk_menu_set_accel_group(GTK_MENU(menu), main.accelerators);
        for (const MenuNode& child : node.children) {
            GtkWidget* childItem = make_item(main, child);
            if (!childItem) {
                // The menu is not yet the item's submenu, so destroying the item alone would leave
                // it behind.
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
        // The name is a bare key without modifiers: "F11" is found, "<Control>q" is not.
        if (key == GDK_KEY_VoidSymbol || key == 0) {
            gtk_widget_destroy(item);
            return nullptr;
        }
        gtk_widget_add_accelerator(item, "activate", main.accelerators, key, GdkModifierType(0),
                                   GTK_ACCEL_VISIBLE);
    }
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), nullptr);
    return item;
}

} // namespace

Result<std::shared_ptr<void>> build_menu_bar(MainWindow& main, const MenuBar& model) {
    if (!main.window)
        return fail("the main window is gone");
    GtkWidget* bar = gtk_menu_bar_new();
    // Turns the floating reference into the handle's own, so the bar outlives its removal from the
    // box.
    g_object_ref_sink(bar);
    auto handle = std::make_shared<MenuHandle>();
    handle->bar = bar;
    for (const MenuNode& menu : model.menus) {
        GtkWidget* item = make_item(main, menu);
        if (!item)
            return fail("cannot build the menu item " + menu.id);
        gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    }
    gtk_widget_show_all(bar);
    // Shares the control block of `handle`, so the last copy still runs ~MenuHandle.
    return std::shared_ptr<void>(handle, handle.get());
}

Status install_menu_bar(MainWindow& main, std::shared_ptr<void> handle) {
    if (!main.window || !handle)
        return fail("the main window is gone");
    auto* incoming = static_cast<MenuHandle*>(handle.get());
    if (main.menuBar) {
        auto* old = static_cast<MenuHandle*>(main.menuBar.get());
        // The old bar survives this through its handle, until main.menuBar is replaced below.
        gtk_container_remove(GTK_CONTAINER(main.box), old->bar);
    }
    gtk_box_pack_start(GTK_BOX(main.box), incoming->bar, FALSE, FALSE, 0);
    // Packing puts the bar after the box's existing children; position 0 moves it to the top.
    gtk_box_reorder_child(GTK_BOX(main.box), incoming->bar, 0);
    gtk_widget_show(incoming->bar);
    main.menuBar = std::move(handle);
    return {};
}

Status attach_menu_bar(MainWindow& main, bool shown) {
    if (!main.window)
        return fail("the main window is gone");
    if (!main.menuBar)
        return {};
    auto* bar = static_cast<MenuHandle*>(main.menuBar.get());
    gtk_widget_set_visible(bar->bar, shown);
    return {};
}

} // namespace vh::shell
