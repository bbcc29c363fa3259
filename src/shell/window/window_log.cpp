// For the tests' observer: the main window's state, size, position and
// monitor, reported whenever GTK tells a change of any of them. On Wayland
// this is the only view of the window from outside: the compositor tells no
// one else.
#include "shell/shell.hpp"

#include <nlohmann/json.hpp>
#include <string>

namespace vh::shell {
namespace {

struct WindowLog {
    GtkWidget* window;
    GtkWidget* content;
    std::string last;
};

nlohmann::json describe(GtkWidget* widget, GtkWidget* content) {
    nlohmann::json line;
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!native)
        return line;
    GdkWindowState state = gdk_window_get_state(native);
    auto flags = nlohmann::json::array();
    const std::pair<GdkWindowState, const char*> names[] = {
        {GDK_WINDOW_STATE_FULLSCREEN, "fullscreen"},
        {GDK_WINDOW_STATE_MAXIMIZED, "maximized"},
        {GDK_WINDOW_STATE_ICONIFIED, "iconified"},
        {GDK_WINDOW_STATE_FOCUSED, "focused"},
    };
    for (const auto& [flag, name] : names)
        if (state & flag)
            flags.push_back(name);
    line["state"] = flags;
    // The content's allocation: the window's own size answers include or
    // leave out the client-side frame while Wayland configures it.
    GtkAllocation content_area{};
    gtk_widget_get_allocation(content, &content_area);
    int width = content_area.width, height = content_area.height;
    GdkRectangle frame{};
    gdk_window_get_frame_extents(native, &frame);
    line["x"] = frame.x;
    line["y"] = frame.y;
    line["width"] = width;
    line["height"] = height;
    line["scale"] = gtk_widget_get_scale_factor(widget);
    GdkRectangle area{};
    if (GdkMonitor* monitor =
            gdk_display_get_monitor_at_window(gdk_window_get_display(native), native))
        gdk_monitor_get_geometry(monitor, &area);
    line["monitor"] = {area.x, area.y, area.width, area.height};
    line["wayland"] = on_wayland();
    return line;
}

void write(WindowLog* log) {
    nlohmann::json line = describe(log->window, log->content);
    std::string text = line.dump();
    if (!line.is_null() && text != log->last) {
        log->last = std::move(text);
        observe(Seen::Window, std::move(line));
    }
}

// After GTK has taken the event in: the window's own answers are current.
gboolean on_change(GtkWidget*, GdkEvent*, gpointer data) {
    write(static_cast<WindowLog*>(data));
    return FALSE;
}

void on_allocate(GtkWidget*, GdkRectangle*, gpointer data) {
    write(static_cast<WindowLog*>(data));
}

} // namespace

void start_window_log(MainWindow& main) {
    if (!observed() || !main.window || !main.box)
        return;
    // Lives, with its window, as long as the process.
    auto* log = new WindowLog{main.window, main.box, {}};
    for (const char* signal : {"window-state-event", "configure-event", "map-event"})
        g_signal_connect_after(main.window, signal, G_CALLBACK(on_change), log);
    g_signal_connect_after(main.box, "size-allocate", G_CALLBACK(on_allocate), log);
}

} // namespace vh::shell
