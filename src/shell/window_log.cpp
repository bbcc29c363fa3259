// For the end-to-end tests only: when VH_E2E_WINDOW_LOG names a file, the main
// window's state, size, position and monitor are appended as one JSON line
// whenever GTK reports a change of any of them. On Wayland this is the only
// view of the window from outside: the compositor tells no one else.
#include "shell.hpp"

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace vh::shell {
namespace {

struct WindowLog {
    std::string path;
    std::string last;
};

nlohmann::ordered_json describe(GtkWidget* widget) {
    nlohmann::ordered_json line;
    GdkWindow* native = gtk_widget_get_window(widget);
    if (!native)
        return line;
    GdkWindowState state = gdk_window_get_state(native);
    auto flags = nlohmann::ordered_json::array();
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
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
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
    bool wayland = false;
#ifdef GDK_WINDOWING_WAYLAND
    wayland = GDK_IS_WAYLAND_DISPLAY(gdk_window_get_display(native));
#endif
    line["wayland"] = wayland;
    return line;
}

gboolean on_change(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* log = static_cast<WindowLog*>(data);
    // After GTK has taken the event in: the window's own answers are current.
    std::string text = describe(widget).dump();
    if (text != "null" && text != log->last) {
        log->last = text;
        std::ofstream(log->path, std::ios::app) << text << '\n';
    }
    return FALSE;
}

} // namespace

void start_window_log(MainWindow& main) {
    const char* path = g_getenv("VH_E2E_WINDOW_LOG");
    if (!path || !*path || !main.window)
        return;
    // Lives, with its window, as long as the process.
    auto* log = new WindowLog{path, {}};
    for (const char* signal : {"window-state-event", "configure-event", "map-event"})
        g_signal_connect_after(main.window, signal, G_CALLBACK(on_change), log);
}

} // namespace vh::shell
