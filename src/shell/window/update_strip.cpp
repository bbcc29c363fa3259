// The update's progress strip, one of the strip area's, so the page keeps
// its size and stays playable; closing it only hides it, the update goes
// on. And the same progress on the app's icon, through the launcher-entry
// signal that docks of GNOME and KDE read from the session bus.
#include "shell/shell.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>

namespace vh::shell {
namespace {

// What the current update's strip answers to.
struct StripSession {
    std::function<void()> cancelled; // the flow's Cancel
    bool cancelledByPlayer = false;  // shows are ignored until the next hide
    bool closedByPlayer = false;     // the strip stays away until the next hide
    StripId strip = 0;
};

StripSession& session() {
    static StripSession state;
    return state;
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

void log_strip(const char* op, const ProgressView* view = nullptr) {
    if (!observed())
        return;
    const StripSession& s = session();
    nlohmann::json line = {
        {"op", op}, {"shown", strip_exists(s.strip)}, {"ms", g_get_monotonic_time() / 1000}};
    if (view) {
        line["text"] = view->text;
        line["fraction"] =
            view->fraction ? nlohmann::json(*view->fraction) : nlohmann::json(nullptr);
        line["cancel"] = view->cancel;
    }
    if (auto rect = strip_button_rect(s.strip, 0))
        line["button"] = *rect;
    observe(Seen::Progress, std::move(line));
}

// --- The strip itself, always on the event-loop thread.

void on_cancel() {
    StripSession& s = session();
    if (s.cancelledByPlayer)
        return;
    s.cancelledByPlayer = true;
    remove_strip(std::exchange(s.strip, 0));
    set_dock(false, 0);
    log_strip("cancel");
    if (auto cancelled = std::exchange(s.cancelled, nullptr))
        cancelled();
}

struct StripChange {
    ProgressView view;
    std::function<void()> cancelled;
};

std::vector<StripButton> buttons_of(const ProgressView& view) {
    if (view.cancel.empty())
        return {};
    return {{.label = view.cancel, .clicked = on_cancel}};
}

gboolean apply_show(gpointer data) {
    std::unique_ptr<StripChange> change(static_cast<StripChange*>(data));
    StripSession& s = session();
    if (s.cancelledByPlayer)
        return G_SOURCE_REMOVE;
    s.cancelled = std::move(change->cancelled);
    const ProgressView& view = change->view;
    if (!s.closedByPlayer) {
        if (!strip_exists(s.strip)) {
            s.strip = add_strip({.kind = "update",
                                 .text = view.text,
                                 .progress = true,
                                 .buttons = buttons_of(view),
                                 .closed = [] {
                                     session().closedByPlayer = true;
                                     log_strip("close");
                                 }});
        } else {
            set_strip_text(s.strip, view.text);
            set_strip_buttons(s.strip, buttons_of(view));
        }
        set_strip_progress(s.strip, view.fraction);
    }
    // The icon has no moving bar: it shows nothing while the length is unknown.
    set_dock(view.fraction.has_value(), view.fraction.value_or(0));
    log_strip("show", &view);
    return G_SOURCE_REMOVE;
}

void apply_hide() {
    StripSession& s = session();
    s.cancelled = nullptr;
    s.cancelledByPlayer = false;
    s.closedByPlayer = false;
    set_dock(false, 0);
    // The app may be replaced right after this: the icon's last word must
    // reach the bus first.
    if (dock().bus)
        g_dbus_connection_flush_sync(dock().bus, nullptr, nullptr);
    remove_strip(std::exchange(s.strip, 0));
    log_strip("hide");
}

} // namespace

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
