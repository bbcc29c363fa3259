// The update's progress strip: a revealer over the top of the web view, so
// the page keeps its size and stays playable; and the same progress on the
// app's icon, through the launcher-entry signal that docks of GNOME and KDE
// read from the session bus.
#include "shell/shell.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace vh::shell {
namespace {

constexpr const char* kStripCss = R"css(
.vh-update-strip {
  background-color: rgba(27, 23, 18, 0.94);
  border-bottom: 1px solid #f39a2b;
  padding: 6px 14px;
}
.vh-update-strip label { color: #f3e7d3; }
.vh-update-strip progressbar trough {
  min-height: 8px; border: none; border-radius: 4px; background-color: #3b3025;
}
.vh-update-strip progressbar progress {
  min-height: 8px; border: none; border-radius: 4px; background-color: #f39a2b;
}
.vh-update-strip button {
  color: #f3e7d3; background-image: none; background-color: #3b3025;
  border: 1px solid #6b5640; box-shadow: none; text-shadow: none; padding: 2px 12px;
}
.vh-update-strip button:hover { background-color: #4a3c2e; }
)css";

// What the current update's strip answers to.
struct StripSession {
    std::function<void()> cancelled; // the flow's Cancel
    bool cancelledByPlayer = false;  // shows are ignored until the next hide
};

StripSession& session() {
    static StripSession state;
    return state;
}

MainWindow* main_window() {
    Shell& shell = the_shell();
    if (!shell.main || !shell.main->window || !shell.main->strip)
        return nullptr;
    return shell.main.get();
}

// --- The icon's progress: com.canonical.Unity.LauncherEntry.Update on the
// session bus, for this app's desktop entry.

struct Dock {
    bool asked = false; // the bus was asked for (once per run)
    GDBusConnection* bus = nullptr;
    double progress = 0;
    bool visible = false;
};

Dock& dock() {
    static Dock state;
    return state;
}

void send_dock_state() {
    Dock& d = dock();
    if (!d.bus)
        return;
    GVariantBuilder properties;
    g_variant_builder_init(&properties, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&properties, "{sv}", "progress", g_variant_new_double(d.progress));
    g_variant_builder_add(&properties, "{sv}", "progress-visible",
                          g_variant_new_boolean(d.visible));
    const std::string entry = std::string("application://") + kAppIdentifier + ".desktop";
    // A bus that went away meanwhile: the icon simply shows nothing.
    g_dbus_connection_emit_signal(d.bus, nullptr, "/com/varnholt/desktop/LauncherEntry",
                                  "com.canonical.Unity.LauncherEntry", "Update",
                                  g_variant_new("(sa{sv})", entry.c_str(), &properties), nullptr);
}

void on_bus(GObject*, GAsyncResult* result, gpointer) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_finish(result, &error);
    g_clear_error(&error);
    if (!bus)
        return;
    // The app outlives its session bus, if it must.
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    dock().bus = bus;
    send_dock_state();
}

void set_dock(bool visible, double progress) {
    Dock& d = dock();
    if (d.bus && d.visible == visible && d.progress == progress)
        return;
    d.visible = visible;
    d.progress = progress;
    if (!d.asked) {
        d.asked = true;
        if (session_bus_exists())
            g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, nullptr);
        return;
    }
    send_dock_state();
}

// --- For the tests' observer: every change of the strip, with what its
// widgets show, the Cancel button's rectangle in the window, and the time.

void log_strip(const char* op) {
    MainWindow* main = main_window();
    if (!observed() || !main)
        return;
    GtkProgressBar* bar = GTK_PROGRESS_BAR(main->stripBar);
    const bool pulsing = g_object_get_data(G_OBJECT(bar), "vh-pulsing") != nullptr;
    const char* cancel = gtk_button_get_label(GTK_BUTTON(main->stripCancel));
    nlohmann::json line = {
        {"op", op},
        {"shown", static_cast<bool>(gtk_revealer_get_reveal_child(GTK_REVEALER(main->strip)))},
        {"text", gtk_label_get_text(GTK_LABEL(main->stripText))},
        {"fraction",
         pulsing ? nlohmann::json(nullptr) : nlohmann::json(gtk_progress_bar_get_fraction(bar))},
        {"cancel", gtk_widget_get_visible(main->stripCancel) && cancel ? cancel : ""},
        {"ms", g_get_monotonic_time() / 1000}};
    if (auto rect = strip_button_rect(main->strip, main->stripCancel, main->window))
        line["button"] = *rect;
    observe(Seen::Progress, std::move(line));
}

// --- The strip itself, always on the event-loop thread.

void take_strip_away(MainWindow& main) {
    gtk_revealer_set_reveal_child(GTK_REVEALER(main.strip), FALSE);
}

void on_cancel(GtkButton*, gpointer) {
    StripSession& s = session();
    if (s.cancelledByPlayer)
        return;
    s.cancelledByPlayer = true;
    if (MainWindow* main = main_window())
        take_strip_away(*main);
    set_dock(false, 0);
    log_strip("cancel");
    if (auto cancelled = std::exchange(s.cancelled, nullptr))
        cancelled();
}

struct StripChange {
    ProgressView view;
    std::function<void()> cancelled;
};

gboolean apply_show(gpointer data) {
    std::unique_ptr<StripChange> change(static_cast<StripChange*>(data));
    StripSession& s = session();
    MainWindow* main = main_window();
    if (s.cancelledByPlayer || !main)
        return G_SOURCE_REMOVE;
    s.cancelled = std::move(change->cancelled);
    const ProgressView& view = change->view;
    gtk_label_set_text(GTK_LABEL(main->stripText), view.text.c_str());
    GtkProgressBar* bar = GTK_PROGRESS_BAR(main->stripBar);
    if (view.fraction) {
        g_object_set_data(G_OBJECT(bar), "vh-pulsing", nullptr);
        gtk_progress_bar_set_fraction(bar, *view.fraction);
    } else {
        // Moves as data arrives, so a stalled transfer looks stalled.
        g_object_set_data(G_OBJECT(bar), "vh-pulsing", GINT_TO_POINTER(1));
        gtk_progress_bar_pulse(bar);
    }
    gtk_button_set_label(GTK_BUTTON(main->stripCancel), view.cancel.c_str());
    gtk_widget_set_visible(main->stripCancel, !view.cancel.empty());
    gtk_revealer_set_reveal_child(GTK_REVEALER(main->strip), TRUE);
    // The icon has no moving bar: it shows nothing while the length is unknown.
    set_dock(view.fraction.has_value(), view.fraction.value_or(0));
    log_strip("show");
    return G_SOURCE_REMOVE;
}

void apply_hide() {
    StripSession& s = session();
    s.cancelled = nullptr;
    s.cancelledByPlayer = false;
    set_dock(false, 0);
    // The app may be replaced right after this: the icon's last word must
    // reach the bus first.
    if (dock().bus)
        g_dbus_connection_flush_sync(dock().bus, nullptr, nullptr);
    if (MainWindow* main = main_window()) {
        take_strip_away(*main);
        log_strip("hide");
    }
}

} // namespace

GtkWidget* new_strip_row() {
    static const bool styled = [] {
        GtkCssProvider* provider = gtk_css_provider_new();
        gtk_css_provider_load_from_data(provider, kStripCss, -1, nullptr);
        gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                                  GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        g_object_unref(provider);
        return true;
    }();
    (void)styled;
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    gtk_style_context_add_class(gtk_widget_get_style_context(row), "vh-update-strip");
    return row;
}

GtkWidget* new_strip_button(GCallback clicked) {
    GtkWidget* button = gtk_button_new_with_label("");
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    // The keyboard stays with the game, also after a click on the button.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_can_focus(button, FALSE);
    g_signal_connect(button, "clicked", clicked, nullptr);
    return button;
}

std::optional<std::array<int, 4>> strip_button_rect(GtkWidget* strip, GtkWidget* button,
                                                    GtkWidget* window) {
    int x = 0, y = 0;
    // Where a click reaches it: once the strip has slid fully in.
    if (!gtk_revealer_get_child_revealed(GTK_REVEALER(strip)) || !gtk_widget_get_mapped(button) ||
        !gtk_widget_translate_coordinates(button, window, 0, 0, &x, &y))
        return std::nullopt;
    return std::array{x, y, gtk_widget_get_allocated_width(button),
                      gtk_widget_get_allocated_height(button)};
}

GtkWidget* add_top_strip(GtkWidget* overlay, GtkWidget* row) {
    GtkWidget* strip = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(strip), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(strip), 100);
    gtk_widget_set_valign(strip, GTK_ALIGN_START);
    gtk_widget_set_halign(strip, GTK_ALIGN_FILL);
    gtk_container_add(GTK_CONTAINER(strip), row);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), strip);
    return strip;
}

void add_update_strip(MainWindow& main, GtkWidget* overlay) {
    GtkWidget* row = new_strip_row();
    main.stripText = gtk_label_new("");
    gtk_label_set_ellipsize(GTK_LABEL(main.stripText), PANGO_ELLIPSIZE_END);
    gtk_label_set_xalign(GTK_LABEL(main.stripText), 0);
    main.stripBar = gtk_progress_bar_new();
    gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(main.stripBar), 0.08);
    gtk_widget_set_valign(main.stripBar, GTK_ALIGN_CENTER);
    gtk_widget_set_size_request(main.stripBar, 160, -1);
    main.stripCancel = new_strip_button(G_CALLBACK(on_cancel));
    // For the tests: a click means the button once GTK knows the pointer is on it.
    if (observed())
        g_signal_connect(main.stripCancel, "enter-notify-event",
                         G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer) -> gboolean {
                             observe(Seen::Progress, {{"op", "pointer on cancel"}});
                             return FALSE;
                         }),
                         nullptr);
    gtk_box_pack_start(GTK_BOX(row), main.stripText, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(row), main.stripBar, TRUE, TRUE, 0);
    gtk_box_pack_end(GTK_BOX(row), main.stripCancel, FALSE, FALSE, 0);
    main.strip = add_top_strip(overlay, row);
}

void show_update_progress(const ProgressView& view, std::function<void()> cancelled) {
    g_idle_add_full(G_PRIORITY_DEFAULT, apply_show, new StripChange{view, std::move(cancelled)},
                    nullptr);
}

void hide_update_progress() {
    if (g_main_context_is_owner(g_main_context_default())) {
        apply_hide();
        return;
    }
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
            apply_hide();
            return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
}

} // namespace vh::shell
