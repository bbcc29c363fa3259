// The strips over the top of the game: one column laid over the web view,
// so the page keeps its size; each strip a row of it, so two strips stack
// and never cover each other. Nothing here takes the keyboard focus, and a
// strip's buttons take no click until kAnswerGuard after they appear.
#include "window/strips.hpp"

#include "shell/shell.hpp"

#include <map>
#include <memory>
#include <utility>

namespace vh::shell {
namespace {

// Shows rows of text, progress and buttons in a column over the web view, and lets their buttons
// act only after a waiting time. add_strip_area must run first; add_strip then enters a strip in
// the shared map and slides it in, on_child_revealed starts the guard once it is in place, and
// on_guard_over arms the buttons. Timers and signals carry a strip's id, not a pointer, and look
// it up with find, so one that comes late for a removed strip does nothing. remove_strip takes the
// entry out at once, while the widget may still be sliding away.
constexpr const char* kStripCss = R"css(
.vh-strip {
  background-color: rgba(27, 23, 18, 0.94);
  border-bottom: 1px solid #f39a2b;
  padding: 6px 8px 6px 14px;
}
.vh-strip label { color: #f3e7d3; font-feature-settings: "tnum"; }
.vh-strip progressbar trough {
  min-height: 8px; border: none; border-radius: 4px; background-color: #3b3025;
}
.vh-strip progressbar progress {
  min-height: 8px; border: none; border-radius: 4px; background-color: #f39a2b;
}
.vh-strip button {
  color: #f3e7d3; background-image: none; background-color: #3b3025;
  border: 1px solid #6b5640; box-shadow: none; text-shadow: none; padding: 2px 12px;
}
.vh-strip button:hover { background-color: #4a3c2e; }
.vh-strip button.vh-main { background-color: #f39a2b; color: #2a1a08; border-color: #f39a2b; }
.vh-strip button.vh-main:hover { background-color: #f5aa4a; }
.vh-strip button:disabled { opacity: 0.55; }
.vh-strip button.vh-close { padding: 2px 8px; border-color: transparent; background-color: transparent; }
)css";

// The widget pointers are borrowed: the revealer belongs to the column and holds all the others,
// so they are valid only while it is. Deleting a Strip destroys no widget; remove_strip sees to
// that.
struct Strip {
    StripId id = 0;
    std::string kind;
    GtkWidget* revealer = nullptr;
    GtkWidget* text = nullptr;
    GtkWidget* bar = nullptr; // none without progress
    GtkWidget* buttonBox = nullptr;
    GtkWidget* close = nullptr; // none unless closable
    // Runs in step with actions: buttons[i] triggers actions[i]. The close button is kept apart in
    // close, so it never shifts an index.
    std::vector<GtkWidget*> buttons;
    std::vector<StripButton> actions;
    std::function<void()> closed;
    bool pulsing = false;
    // Below zero means not placed yet, so that the first allocation in place is not taken for a
    // move.
    int top = -1; // where it lies in the column once in place
    bool armed = false;
    // Both source ids are zero when no timer is pending. A timer that fires sets its own back to
    // zero, because g_source_remove must not be given a source that has already ended.
    guint armSource = 0;
    guint endSource = 0;
};

struct Area {
    GtkWidget* column = nullptr; // a vertical box over the web view
    std::map<StripId, std::unique_ptr<Strip>> strips;
    // Ids start at 1 because add_strip returns 0 for "no strip". They count up instead of being
    // reused on removal, so an old id held by a callback does not hit a newer strip.
    StripId next = 1;
};

Area& area() {
    static Area state;
    return state;
}

Strip* find(StripId id) {
    auto& strips = area().strips;
    auto it = strips.find(id);
    return it == strips.end() ? nullptr : it->second.get();
}

GtkWidget* window_of_area() {
    Shell& shell = the_shell();
    return shell.main ? shell.main->window : nullptr;
}

// Gives x, y, width and height in the main window's coordinates, or nothing while the widget is
// unmapped or there is no window to measure against.
std::optional<std::array<int, 4>> rect_in_window(GtkWidget* widget) {
    GtkWidget* window = window_of_area();
    int x = 0, y = 0;
    if (!window || !gtk_widget_get_mapped(widget) ||
        !gtk_widget_translate_coordinates(widget, window, 0, 0, &x, &y))
        return std::nullopt;
    return std::array{x, y, gtk_widget_get_allocated_width(widget),
                      gtk_widget_get_allocated_height(widget)};
}

// False until the slide-in has ended, as GTK reports the child revealed only once the animation is
// through. It stays true during a slide-out.
bool in_place(const Strip& strip) {
    return gtk_revealer_get_child_revealed(GTK_REVEALER(strip.revealer));
}

// --- For the tests' observer: every change of a strip, with what it shows,
// where it lies in the window and where its buttons take a click once armed.

void log_strip(const char* op, const Strip& strip) {
    if (!observed())
        return;
    nlohmann::json buttons = nlohmann::json::array();
    for (GtkWidget* button : strip.buttons) {
        nlohmann::json entry = {{"label", gtk_button_get_label(GTK_BUTTON(button))}};
        // A rectangle is given only while a click there would count, so an observer that waits for
        // one does not click too early.
        if (strip.armed && in_place(strip))
            if (auto rect = rect_in_window(button))
                entry["rect"] = *rect;
        buttons.push_back(entry);
    }
    nlohmann::json line = {{"op", op},
                           {"id", strip.id},
                           {"kind", strip.kind},
                           {"text", gtk_label_get_text(GTK_LABEL(strip.text))},
                           {"buttons", buttons},
                           {"armed", strip.armed},
                           {"ms", g_get_monotonic_time() / 1000}};
    // A pulsing bar has no meaningful fraction and reports null; otherwise it is a number such as
    // 0.5.
    if (strip.bar)
        line["fraction"] =
            strip.pulsing
                ? nlohmann::json(nullptr)
                : nlohmann::json(gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(strip.bar)));
    if (in_place(strip)) {
        if (auto rect = rect_in_window(strip.revealer))
            line["rect"] = *rect;
        if (strip.bar)
            if (auto rect = rect_in_window(strip.bar))
                line["bar"] = *rect;
    }
    if (strip.close && strip.armed && in_place(strip))
        if (auto rect = rect_in_window(strip.close))
            line["close"] = *rect;
    observe(Seen::Strip, std::move(line));
}

void log_removed(StripId id, const std::string& kind) {
    if (observed())
        observe(
            Seen::Strip,
            {{"op", "remove"}, {"id", id}, {"kind", kind}, {"ms", g_get_monotonic_time() / 1000}});
}

// --- Arming: the buttons wait out the guard once the strip is in place.

void set_armed(Strip& strip, bool armed) {
    // The flag and the widgets' sensitivity change together: the greyed look tells the player,
    // while on_button and strip_button_rect go by the flag.
    strip.armed = armed;
    for (GtkWidget* button : strip.buttons)
        gtk_widget_set_sensitive(button, armed);
    if (strip.close)
        gtk_widget_set_sensitive(strip.close, armed);
}

gboolean on_guard_over(gpointer data) {
    Strip* strip = find(GPOINTER_TO_UINT(data));
    if (!strip)
        return G_SOURCE_REMOVE;
    strip->armSource = 0;
    set_armed(*strip, true);
    log_strip("armed", *strip);
    return G_SOURCE_REMOVE;
}

// Disarms the strip and begins the wait anew. A pending timer is cancelled first, since it would
// otherwise arm the buttons before the full time had passed from now.
void start_guard(Strip& strip) {
    set_armed(strip, false);
    if (strip.armSource)
        g_source_remove(strip.armSource);
    strip.armSource = 0;
    if (!in_place(strip))
        return; // starts when the strip has slid in
    const auto ms = static_cast<guint>(kAnswerGuard.count());
    strip.armSource = g_timeout_add(ms, on_guard_over, GUINT_TO_POINTER(strip.id));
}

void on_child_revealed(GObject* revealer, GParamSpec*, gpointer data) {
    const bool revealed = gtk_revealer_get_child_revealed(GTK_REVEALER(revealer));
    // Once the slide-in ends, this makes the start_guard call that sets the timer; an earlier
    // call, made while the buttons were being added, could only disarm.
    if (Strip* strip = find(GPOINTER_TO_UINT(data)); strip && revealed) {
        start_guard(*strip);
        log_strip("placed", *strip);
    }
}

void log_gone(StripId id) {
    if (observed())
        observe(Seen::Strip, {{"op", "gone"}, {"id", id}, {"ms", g_get_monotonic_time() / 1000}});
}

// A strip that moves up because one above it went brings its buttons under
// the pointer as if they had just appeared: they wait out the guard again.
void on_allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    Strip* strip = find(GPOINTER_TO_UINT(data));
    if (!strip || !in_place(*strip))
        return;
    // Compares the new position with the last one and stores it in the same step. A strip at y 40
    // whose upper neighbour goes may pass 25 and 10 before it rests at 0; each step restarts the
    // guard, so the wait counts from the last move.
    const int before = std::exchange(strip->top, allocation->y);
    if (before < 0 || before == allocation->y || strip->buttons.empty())
        return;
    start_guard(*strip);
    log_strip("moved", *strip);
}

void on_slid_out(GObject* revealer, GParamSpec*, gpointer data) {
    // While the strip is still sliding the child counts as revealed, so this returns and waits for
    // the next notification. A revealer already being destroyed must not be destroyed again.
    if (gtk_widget_in_destruction(GTK_WIDGET(revealer)) ||
        gtk_revealer_get_child_revealed(GTK_REVEALER(revealer)))
        return;
    gtk_widget_destroy(GTK_WIDGET(revealer));
    log_gone(GPOINTER_TO_UINT(data));
}

// --- Clicks.

struct ButtonRef {
    StripId id;
    std::size_t index; // into actions; SIZE_MAX: the close button
};

void on_button(GtkButton*, gpointer data) {
    const auto* ref = static_cast<const ButtonRef*>(data);
    Strip* strip = find(ref->id);
    // The strip may be gone or disarmed by the time the click arrives, so both are checked here as
    // well as through the button's sensitivity.
    if (!strip || !strip->armed)
        return;
    if (ref->index == SIZE_MAX) {
        log_strip("close", *strip);
        // Moved out before remove_strip, which deletes the Strip. The callback then runs with the
        // strip already out of the map, so it can add or remove strips freely.
        auto closed = std::move(strip->closed);
        remove_strip(ref->id);
        if (closed)
            closed();
        return;
    }
    if (ref->index >= strip->actions.size())
        return;
    log_strip("click", *strip);
    // The action may remove or change the strip.
    auto clicked = strip->actions[ref->index].clicked;
    if (clicked)
        clicked();
}

// Makes a button that knows only its strip's id and its index. on_button looks up the action at
// click time, so actions can be replaced without rebuilding the button.
GtkWidget* new_button(StripId id, std::size_t index, const std::string& label) {
    GtkWidget* button = gtk_button_new_with_label(label.c_str());
    // An underscore in a label is shown as it is, not taken as a keyboard mnemonic.
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    // The keyboard stays with the game, also after a click on the button.
    gtk_widget_set_focus_on_click(button, FALSE);
    gtk_widget_set_can_focus(button, FALSE);
    gtk_widget_set_valign(button, GTK_ALIGN_CENTER);
    // The ButtonRef belongs to the signal connection and is deleted with it, at the latest when
    // the button is destroyed.
    g_signal_connect_data(
        button, "clicked", G_CALLBACK(on_button), new ButtonRef{id, index},
        [](gpointer p, GClosure*) { delete static_cast<ButtonRef*>(p); }, GConnectFlags(0));
    // For the tests: a click means the button once GTK knows the pointer is
    // on it, which a loaded machine may learn late.
    if (observed())
        g_signal_connect_data(
            button, "enter-notify-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventCrossing*, gpointer data) -> gboolean {
                const auto* ref = static_cast<const ButtonRef*>(data);
                observe(Seen::Strip,
                        {{"op", "pointer on"}, {"id", ref->id}, {"index", ref->index}});
                return FALSE;
            }),
            new ButtonRef{id, index},
            [](gpointer p, GClosure*) { delete static_cast<ButtonRef*>(p); }, GConnectFlags(0));
    return button;
}

void style_once() {
    static const bool styled = (add_screen_style(kStripCss), true);
    (void)styled;
}

} // namespace

// Applies a style sheet to every window of the screen. The screen keeps its own reference to the
// provider, so the local one is released, and each call adds another provider: callers make sure
// to call once per sheet.
void add_screen_style(const char* css) {
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(),
                                              GTK_STYLE_PROVIDER(provider),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(provider);
}

void add_strip_area(MainWindow& main, GtkWidget* overlay) {
    style_once();
    Area& a = area();
    a.column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    // Keeps the column only as tall as its rows, at the top edge; with a fill it would stretch
    // over the whole game.
    gtk_widget_set_valign(a.column, GTK_ALIGN_START);
    gtk_widget_set_halign(a.column, GTK_ALIGN_FILL);
    gtk_widget_set_can_focus(a.column, FALSE);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), a.column);
    // install_menu_bar puts the menu bar into this same column, at its head, so strips lie below
    // it.
    main.strips = a.column;
}

StripId add_strip(const StripSpec& spec) {
    Area& a = area();
    // Without a column there is nowhere to show a strip; the 0 returned matches no strip, so later
    // calls with it do nothing.
    if (!a.column)
        return 0;
    auto strip = std::make_unique<Strip>();
    strip->id = a.next++;
    strip->kind = spec.kind;
    strip->closed = spec.closed;

    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
    gtk_style_context_add_class(gtk_widget_get_style_context(row), "vh-strip");
    // The label takes what the bar and buttons leave, so neither moves as
    // its numbers change.
    strip->text = gtk_label_new(spec.text.c_str());
    gtk_label_set_ellipsize(GTK_LABEL(strip->text), spec.ellipsize);
    gtk_label_set_xalign(GTK_LABEL(strip->text), 0);
    gtk_box_pack_start(GTK_BOX(row), strip->text, TRUE, TRUE, 0);
    if (spec.closed) {
        strip->close = new_button(strip->id, SIZE_MAX, "×");
        gtk_style_context_add_class(gtk_widget_get_style_context(strip->close), "vh-close");
        gtk_widget_set_tooltip_text(strip->close,
                                    std::string(strip_close_label(game_language())).c_str());
        // Packing from the end fills the row from the right: the close button first, then the
        // buttons, then the bar. From left to right it reads text, bar, buttons, close.
        gtk_box_pack_end(GTK_BOX(row), strip->close, FALSE, FALSE, 0);
    }
    strip->buttonBox = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_box_pack_end(GTK_BOX(row), strip->buttonBox, FALSE, FALSE, 0);
    if (spec.progress) {
        strip->bar = gtk_progress_bar_new();
        gtk_progress_bar_set_pulse_step(GTK_PROGRESS_BAR(strip->bar), 0.08);
        gtk_widget_set_valign(strip->bar, GTK_ALIGN_CENTER);
        gtk_widget_set_size_request(strip->bar, 220, -1);
        gtk_box_pack_end(GTK_BOX(row), strip->bar, FALSE, FALSE, 0);
    }

    strip->revealer = gtk_revealer_new();
    gtk_revealer_set_transition_type(GTK_REVEALER(strip->revealer),
                                     GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    gtk_revealer_set_transition_duration(GTK_REVEALER(strip->revealer), 100);
    gtk_container_add(GTK_CONTAINER(strip->revealer), row);
    gtk_box_pack_start(GTK_BOX(a.column), strip->revealer, FALSE, FALSE, 0);
    g_signal_connect(strip->revealer, "size-allocate", G_CALLBACK(on_allocated),
                     GUINT_TO_POINTER(strip->id));
    g_signal_connect(strip->revealer, "notify::child-revealed", G_CALLBACK(on_child_revealed),
                     GUINT_TO_POINTER(strip->id));
    gtk_widget_show_all(strip->revealer);

    // The id and a reference are taken before the pointer is moved into the map. The map entry
    // must exist before set_strip_buttons, which finds the strip by id.
    const StripId id = strip->id;
    Strip& made = *strip;
    a.strips.emplace(id, std::move(strip));
    set_strip_buttons(id, spec.buttons);
    // With 0 seconds the strip stays until something removes it. Running out of time does not call
    // closed; only the close button does.
    if (spec.seconds > 0)
        made.endSource = g_timeout_add_seconds(
            spec.seconds,
            [](gpointer data) -> gboolean {
                const StripId gone = GPOINTER_TO_UINT(data);
                // Cleared first, so that remove_strip does not try to remove the very source that
                // is running.
                if (Strip* s = find(gone))
                    s->endSource = 0;
                remove_strip(gone);
                return G_SOURCE_REMOVE;
            },
            GUINT_TO_POINTER(id));
    // Revealed last, when the strip is in the map and its signals are connected, so that
    // on_child_revealed can find it.
    gtk_revealer_set_reveal_child(GTK_REVEALER(made.revealer), TRUE);
    log_strip("add", made);
    return id;
}

bool strip_exists(StripId id) {
    return find(id) != nullptr;
}

void set_strip_text(StripId id, const std::string& text) {
    Strip* strip = find(id);
    if (!strip)
        return;
    gtk_label_set_text(GTK_LABEL(strip->text), text.c_str());
    log_strip("text", *strip);
}

void set_strip_progress(StripId id, std::optional<double> fraction) {
    Strip* strip = find(id);
    if (!strip || !strip->bar)
        return;
    GtkProgressBar* bar = GTK_PROGRESS_BAR(strip->bar);
    // No fraction means the total is unknown: the bar moves one step per call instead of filling.
    strip->pulsing = !fraction;
    if (fraction)
        gtk_progress_bar_set_fraction(bar, *fraction);
    else
        gtk_progress_bar_pulse(bar); // moves as data arrives: a stall looks stalled
    log_strip("progress", *strip);
}

void set_strip_buttons(StripId id, std::vector<StripButton> buttons) {
    Strip* strip = find(id);
    if (!strip)
        return;
    // Buttons count as the same when their number, labels and main flags match; callbacks are not
    // compared. For a new strip without buttons, 0 equals 0 and the function returns early,
    // leaving the guard for the close button to on_child_revealed.
    bool same = buttons.size() == strip->actions.size();
    for (std::size_t i = 0; same && i < buttons.size(); ++i)
        same = buttons[i].label == strip->actions[i].label &&
               buttons[i].main == strip->actions[i].main;
    // Replaced even when the buttons stay, so a kept button runs its new callback.
    strip->actions = std::move(buttons);
    if (same)
        return; // the same buttons where they were: no new guard
    for (GtkWidget* old : strip->buttons)
        gtk_widget_destroy(old);
    strip->buttons.clear();
    for (std::size_t i = 0; i < strip->actions.size(); ++i) {
        GtkWidget* button = new_button(id, i, strip->actions[i].label);
        if (strip->actions[i].main)
            gtk_style_context_add_class(gtk_widget_get_style_context(button), "vh-main");
        gtk_box_pack_start(GTK_BOX(strip->buttonBox), button, FALSE, FALSE, 0);
        gtk_widget_show(button);
        strip->buttons.push_back(button);
    }
    // New buttons restart the guard for the whole strip, the close button included.
    if (!strip->buttons.empty())
        start_guard(*strip);
    else
        set_armed(*strip, strip->armed); // the close button keeps its state
    log_strip("buttons", *strip);
}

void remove_strip(StripId id) {
    auto& strips = area().strips;
    auto it = strips.find(id);
    if (it == strips.end())
        return;
    // Taken out of the map before anything else, so that callbacks arriving from here on find no
    // strip; the Strip itself lives until this function returns.
    std::unique_ptr<Strip> strip = std::move(it->second);
    strips.erase(it);
    if (strip->armSource)
        g_source_remove(strip->armSource);
    if (strip->endSource)
        g_source_remove(strip->endSource);
    // The strip can stay visible while it slides out, but its buttons must no longer react.
    for (GtkWidget* button : strip->buttons)
        gtk_widget_set_sensitive(button, FALSE);
    log_removed(strip->id, strip->kind);
    GtkWidget* revealer = strip->revealer;
    g_signal_handlers_disconnect_by_func(revealer, reinterpret_cast<gpointer>(on_child_revealed),
                                         GUINT_TO_POINTER(strip->id));
    const gpointer tag = GUINT_TO_POINTER(strip->id);
    // An unmapped revealer has no slide to show, so it is destroyed at once.
    if (!gtk_widget_get_mapped(revealer)) {
        gtk_widget_destroy(revealer);
        log_gone(strip->id);
        return;
    }
    // Slides out, then goes for good.
    g_object_ref(revealer);
    g_signal_connect(revealer, "notify::child-revealed", G_CALLBACK(on_slid_out), tag);
    gtk_revealer_set_reveal_child(GTK_REVEALER(revealer), FALSE);
    // Called directly as well, for a strip removed before it had begun to slide in: it is closed
    // already and may send no notification. The extra reference keeps the pointer valid if the
    // call above has already destroyed the widget.
    on_slid_out(G_OBJECT(revealer), nullptr, tag);
    g_object_unref(revealer);
}

std::optional<std::array<int, 4>> strip_button_rect(StripId id, std::size_t index) {
    Strip* strip = find(id);
    // Gives nothing unless a click at that place would be accepted now; an index past the last
    // button is refused too.
    if (!strip || !strip->armed || !in_place(*strip) || index >= strip->buttons.size())
        return std::nullopt;
    return rect_in_window(strip->buttons[index]);
}

} // namespace vh::shell
