// The window's first frame: the launcher's background and logo, drawn
// natively over the web view until the view has painted the launcher page,
// so the player sees the launcher as soon as the window maps instead of an
// empty window while the web process starts.
#include "embedded.hpp"
#include "shell/shell.hpp"

#include <cmath>

namespace vh::shell {
namespace {

// Where web/index.html puts its logo while it waits (the .wait layout): a
// 112 px square with 22 px corners, centred across; down the middle the
// column of logo (112 + 18), heading (33 + 8), text (48 + 20) and button
// (44) is centred, so the logo's top is half of what the column leaves.
constexpr double kLogoSize = 112;
constexpr double kLogoRadius = 22;
constexpr double kColumnHeight = 283;

// After the page's own second animation frame, the view has the launcher
// painted within a frame or two of the window's.
constexpr int kTicksAfterPaint = 2;
constexpr guint kLatestMs = 10000; // whatever happens, the view shows by then

constexpr const char* kPaintedWorld = "varnholt-first-frame";
constexpr const char* kPaintedScript =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r))); return 1;";

struct FirstFrame {
    MainWindow* main = nullptr;
    WebKitWebView* view = nullptr; // held: the window forgets its view before its children go
    GdkPixbuf* logo = nullptr;
    double background[3] = {0, 0, 0};
    int ticks = 0;
    bool waiting = false; // for the page's frames
    guint latest = 0;
    GCancellable* cancel = nullptr;
};

GdkPixbuf* decode_logo() {
    for (const embedded::File& file : embedded::launcher_files()) {
        if (file.path != "/icon.png")
            continue;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
        GdkPixbuf* pixbuf = nullptr;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(file.bytes.data()),
                                    file.bytes.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr))
            pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf)
            g_object_ref(pixbuf);
        g_object_unref(loader);
        return pixbuf;
    }
    return nullptr;
}

void rounded_square(cairo_t* cr, double x, double y, double size, double radius) {
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + size - radius, y + radius, radius, -M_PI / 2, 0);
    cairo_arc(cr, x + size - radius, y + size - radius, radius, 0, M_PI / 2);
    cairo_arc(cr, x + radius, y + size - radius, radius, M_PI / 2, M_PI);
    cairo_arc(cr, x + radius, y + radius, radius, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
    auto* frame = static_cast<FirstFrame*>(data);
    const double width = gtk_widget_get_allocated_width(widget);
    const double height = gtk_widget_get_allocated_height(widget);
    cairo_set_source_rgb(cr, frame->background[0], frame->background[1], frame->background[2]);
    cairo_paint(cr);
    if (!frame->logo)
        return TRUE;
    // The page lays out in whole CSS pixels, as the view's size is.
    const double x = std::floor((width - kLogoSize) / 2);
    const double y = std::floor((height - kColumnHeight) / 2);
    cairo_save(cr);
    rounded_square(cr, x, y, kLogoSize, kLogoRadius);
    cairo_clip(cr);
    cairo_translate(cr, x, y);
    cairo_scale(cr, kLogoSize / gdk_pixbuf_get_width(frame->logo),
                kLogoSize / gdk_pixbuf_get_height(frame->logo));
    gdk_cairo_set_source_pixbuf(cr, frame->logo, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BEST);
    cairo_paint(cr);
    cairo_restore(cr);
    return TRUE;
}

void take_away(FirstFrame* frame) {
    MainWindow* main = frame->main;
    if (main && main->firstFrame) {
        GtkWidget* widget = main->firstFrame;
        main->firstFrame = nullptr;
        gtk_widget_destroy(widget); // frees the frame through its destroy handler
    }
}

gboolean on_tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* frame = static_cast<FirstFrame*>(data);
    if (++frame->ticks < kTicksAfterPaint)
        return G_SOURCE_CONTINUE;
    take_away(frame);
    return G_SOURCE_REMOVE;
}

void on_painted(GObject* view, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view),
                                                                            result, &error);
    if (value)
        g_object_unref(value);
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
        g_error_free(error);
        return; // the frame is gone
    }
    g_clear_error(&error);
    auto* frame = static_cast<FirstFrame*>(data);
    if (frame->main && frame->main->firstFrame)
        gtk_widget_add_tick_callback(frame->main->firstFrame, on_tick, frame, nullptr);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    auto* frame = static_cast<FirstFrame*>(data);
    if (event != WEBKIT_LOAD_FINISHED || frame->waiting)
        return;
    frame->waiting = true;
    webkit_web_view_call_async_javascript_function(view, kPaintedScript, -1, nullptr, kPaintedWorld,
                                                   nullptr, frame->cancel, on_painted, frame);
}

gboolean on_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
    take_away(static_cast<FirstFrame*>(data));
    return FALSE;
}

gboolean on_latest(gpointer data) {
    auto* frame = static_cast<FirstFrame*>(data);
    frame->latest = 0;
    take_away(frame);
    return G_SOURCE_REMOVE;
}

void on_destroy(GtkWidget* widget, gpointer data) {
    auto* frame = static_cast<FirstFrame*>(data);
    if (frame->main && frame->main->firstFrame == widget)
        frame->main->firstFrame = nullptr;
    g_signal_handlers_disconnect_by_data(frame->view, frame);
    g_object_unref(frame->view);
    if (frame->latest)
        g_source_remove(frame->latest);
    g_cancellable_cancel(frame->cancel);
    g_object_unref(frame->cancel);
    if (frame->logo)
        g_object_unref(frame->logo);
    delete frame;
}

} // namespace

void add_first_frame(MainWindow& main, GtkWidget* overlay) {
    auto* frame = new FirstFrame;
    frame->main = &main;
    frame->view = WEBKIT_WEB_VIEW(g_object_ref(main.view));
    frame->logo = decode_logo();
    for (int i = 0; i < 3; ++i)
        frame->background[i] = main.spec.background[i] / 255.0;
    frame->cancel = g_cancellable_new();
    GtkWidget* area = gtk_drawing_area_new();
    main.firstFrame = area;
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), area, TRUE);
    g_signal_connect(area, "draw", G_CALLBACK(on_draw), frame);
    g_signal_connect(area, "destroy", G_CALLBACK(on_destroy), frame);
    g_signal_connect(frame->view, "load-changed", G_CALLBACK(on_load), frame);
    g_signal_connect(frame->view, "load-failed", G_CALLBACK(on_failed), frame);
    frame->latest = g_timeout_add(kLatestMs, on_latest, frame);
    gtk_widget_show(area);
}

} // namespace vh::shell
