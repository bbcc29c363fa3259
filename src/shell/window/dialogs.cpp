// Native message boxes. Any thread may ask; the box is made and shown on the
// event-loop thread and never run in a nested loop, so neither the asking
// thread's work nor the event loop waits on the player.
//
// A box takes the keyboard when it appears, while the player may be typing
// into the game: for kAnswerGuard it takes no key and no click (its buttons
// are greyed), a key already held when it appeared answers nothing until it
// was let go, and the default button is the one that changes nothing.
#include "shell/shell.hpp"
#include "window/strips.hpp"

#include <memory>
#include <set>
#include <utility>

namespace vh::shell {

// What a closer needs: the box once shown, and whether it was taken away.
struct DialogControl {
    GtkWidget* dialog = nullptr;
    bool closed = false;
};

namespace {

struct PendingDialog {
    DialogSpec spec;
    DialogAnswer answer;
    bool answered = false;
    std::shared_ptr<DialogControl> control;
    bool armed = false;
    guint guardSource = 0;
    std::set<guint16> held; // keys down as the box appeared, until let go
};

// Keys down in the main window now (hardware key codes). A key's release
// may go to a box that took the focus meanwhile: the box forgets it too.
std::set<guint16>& held_keys() {
    static std::set<guint16> keys;
    return keys;
}

gboolean on_main_key(GtkWidget*, GdkEventKey* event, gpointer) {
    if (event->type == GDK_KEY_PRESS)
        held_keys().insert(event->hardware_keycode);
    else
        held_keys().erase(event->hardware_keycode);
    return FALSE;
}

void give_answer(PendingDialog& pending, bool yes) {
    if (pending.answered)
        return;
    pending.answered = true;
    if (pending.answer)
        pending.answer(yes);
}

// For the tests' observer: every box shown and every answer, with the time.
void log_dialog(nlohmann::json line) {
    if (!observed())
        return;
    line["ms"] = g_get_monotonic_time() / 1000;
    observe(Seen::Dialog, std::move(line));
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
    log_dialog({{"op", "answer"}, {"title", pending->spec.title}, {"yes", yes}});
    give_answer(*pending, yes);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Destroyed without a response (its owner went away, the app ends): false.
void on_destroy(GtkWidget*, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    pending->control->dialog = nullptr;
    if (pending->guardSource)
        g_source_remove(std::exchange(pending->guardSource, 0));
    if (!pending->answered)
        log_dialog({{"op", "answer"}, {"title", pending->spec.title}, {"yes", false}});
    give_answer(*pending, false);
}

gboolean on_dialog_key(GtkWidget*, GdkEventKey* event, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    const guint16 code = event->hardware_keycode;
    if (event->type == GDK_KEY_RELEASE) {
        held_keys().erase(code);
        return pending->held.erase(code) > 0 ? TRUE : FALSE;
    }
    if (pending->armed && !pending->held.contains(code))
        return FALSE;
    log_dialog({{"op", "ignored"},
                {"title", pending->spec.title},
                {"key", gdk_keyval_name(event->keyval) ? gdk_keyval_name(event->keyval) : ""},
                {"held", pending->held.contains(code)}});
    return TRUE;
}

std::vector<GtkWidget*> buttons_of(GtkDialog* dialog) {
    std::vector<GtkWidget*> buttons;
    for (GtkResponseType response : {GTK_RESPONSE_NO, GTK_RESPONSE_YES, GTK_RESPONSE_OK})
        if (GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response))
            buttons.push_back(button);
    return buttons;
}

// Where a click reaches `button` on the screen (x, y, width, height).
nlohmann::json screen_rect(GtkWidget* dialog, GtkWidget* button) {
    GdkWindow* window = gtk_widget_get_window(dialog);
    int originX = 0, originY = 0, x = 0, y = 0;
    if (!window || !gtk_widget_translate_coordinates(button, dialog, 0, 0, &x, &y))
        return nullptr;
    gdk_window_get_origin(window, &originX, &originY);
    return {originX + x, originY + y, gtk_widget_get_allocated_width(button),
            gtk_widget_get_allocated_height(button)};
}

gboolean on_guard_over(gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    pending->guardSource = 0;
    pending->armed = true;
    GtkWidget* dialog = pending->control->dialog;
    if (!dialog)
        return G_SOURCE_REMOVE;
    for (GtkWidget* button : buttons_of(GTK_DIALOG(dialog)))
        gtk_widget_set_sensitive(button, TRUE);
    // The default: the cancelling button where there is one.
    GtkWidget* chosen = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    if (!chosen)
        chosen = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    if (chosen)
        gtk_widget_grab_focus(chosen);
    nlohmann::json line = {{"op", "armed"}, {"title", pending->spec.title}};
    if (GtkWidget* yes = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES))
        line["yes_rect"] = screen_rect(dialog, yes);
    if (GtkWidget* no = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO))
        line["no_rect"] = screen_rect(dialog, no);
    if (GtkWidget* ok = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK))
        line["ok_rect"] = screen_rect(dialog, ok);
    log_dialog(line);
    return G_SOURCE_REMOVE;
}

void start_guard(PendingDialog& pending) {
    pending.armed = false;
    if (pending.guardSource)
        g_source_remove(pending.guardSource);
    if (GtkWidget* dialog = pending.control->dialog)
        for (GtkWidget* button : buttons_of(GTK_DIALOG(dialog)))
            gtk_widget_set_sensitive(button, FALSE);
    pending.guardSource =
        g_timeout_add(static_cast<guint>(kAnswerGuard.count()), on_guard_over, &pending);
}

// The guard runs anew whenever the box takes the keyboard: keys typed for
// the game reach it only from then on.
gboolean on_dialog_focus(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    start_guard(*pending);
    log_dialog({{"op", "focus"}, {"title", pending->spec.title}});
    return FALSE;
}

gboolean show_now(gpointer data) {
    auto* pending = static_cast<PendingDialog*>(data);
    if (pending->control->closed) {
        delete pending;
        return G_SOURCE_REMOVE;
    }
    const DialogSpec& spec = pending->spec;
    Shell& shell = the_shell();
    GtkWindow* owner = shell.main && shell.main->window ? GTK_WINDOW(shell.main->window) : nullptr;
    bool two = !spec.yes.empty() || !spec.no.empty();
    const bool headed = !spec.heading.empty();
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        spec.kind == DialogKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
        two ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s",
        headed ? spec.heading.c_str() : spec.text.c_str());
    if (headed)
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                                 spec.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    if (two) {
        // Labels are taken as they are: no mnemonic underscores.
        GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_NO);
        gtk_button_set_use_underline(GTK_BUTTON(no), FALSE);
        gtk_button_set_label(GTK_BUTTON(no), spec.no.c_str());
        GtkWidget* yes = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_YES);
        gtk_button_set_use_underline(GTK_BUTTON(yes), FALSE);
        gtk_button_set_label(GTK_BUTTON(yes), spec.yes.c_str());
        // Marked as the main action, but never the default.
        gtk_style_context_add_class(gtk_widget_get_style_context(yes), "suggested-action");
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_NO);
    } else {
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    pending->held = held_keys();
    g_signal_connect(dialog, "key-press-event", G_CALLBACK(on_dialog_key), pending);
    g_signal_connect(dialog, "key-release-event", G_CALLBACK(on_dialog_key), pending);
    g_signal_connect(dialog, "focus-in-event", G_CALLBACK(on_dialog_focus), pending);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(on_destroy), pending,
        [](gpointer p, GClosure*) { delete static_cast<PendingDialog*>(p); }, GConnectFlags(0));
    pending->control->dialog = dialog;
    start_guard(*pending);
    g_object_set_data(G_OBJECT(dialog), "vh-pending", pending);
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    log_dialog({{"op", "show"},
                {"title", spec.title},
                {"heading", spec.heading},
                {"text", spec.text},
                {"default", two ? spec.no : "OK"},
                {"kind", spec.kind == DialogKind::Warning ? "warning" : "information"},
                {"yes", spec.yes},
                {"no", spec.no},
                {"owned", owner != nullptr}});
    return G_SOURCE_REMOVE;
}

} // namespace

void watch_held_keys(MainWindow& main) {
    g_signal_connect(main.window, "key-press-event", G_CALLBACK(on_main_key), nullptr);
    g_signal_connect(main.window, "key-release-event", G_CALLBACK(on_main_key), nullptr);
}

void show_dialog(const DialogSpec& spec, DialogAnswer answer) {
    (void)show_closable_dialog(spec, std::move(answer));
}

std::function<void()> show_closable_dialog(const DialogSpec& spec, DialogAnswer answer) {
    auto control = std::make_shared<DialogControl>();
    auto* pending = new PendingDialog{spec, std::move(answer), false, control, false, 0, {}};
    g_idle_add_full(G_PRIORITY_DEFAULT, show_now, pending, nullptr);
    return [control, title = spec.title] {
        if (control->closed)
            return;
        control->closed = true;
        if (GtkWidget* dialog = control->dialog) {
            auto* shown =
                static_cast<PendingDialog*>(g_object_get_data(G_OBJECT(dialog), "vh-pending"));
            if (shown)
                shown->answered = true; // taken away: no answer
            log_dialog({{"op", "close"}, {"title", title}});
            gtk_widget_destroy(dialog);
        }
    };
}

} // namespace vh::shell
