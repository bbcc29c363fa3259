// Native message boxes. Any thread may ask; the box is made and shown on the
// event-loop thread and never run in a nested loop, so neither the asking
// thread's work nor the event loop waits on the player.
#include "shell/shell.hpp"

#include <memory>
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
};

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
    if (!pending->answered)
        log_dialog({{"op", "answer"}, {"title", pending->spec.title}, {"yes", false}});
    give_answer(*pending, false);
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
    GtkWidget* dialog = gtk_message_dialog_new(
        owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        spec.kind == DialogKind::Warning ? GTK_MESSAGE_WARNING : GTK_MESSAGE_INFO,
        two ? GTK_BUTTONS_NONE : GTK_BUTTONS_OK, "%s", spec.text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), spec.title.c_str());
    GtkWidget* affirmative = nullptr;
    if (two) {
        // Labels are taken as they are: no mnemonic underscores.
        GtkWidget* no = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_NO);
        gtk_button_set_use_underline(GTK_BUTTON(no), FALSE);
        gtk_button_set_label(GTK_BUTTON(no), spec.no.c_str());
        affirmative = gtk_dialog_add_button(GTK_DIALOG(dialog), "", GTK_RESPONSE_YES);
        gtk_button_set_use_underline(GTK_BUTTON(affirmative), FALSE);
        gtk_button_set_label(GTK_BUTTON(affirmative), spec.yes.c_str());
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_YES);
    } else {
        affirmative = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    }
    if (affirmative)
        gtk_widget_grab_focus(affirmative);
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
    g_signal_connect_data(
        dialog, "destroy", G_CALLBACK(on_destroy), pending,
        [](gpointer p, GClosure*) { delete static_cast<PendingDialog*>(p); }, GConnectFlags(0));
    pending->control->dialog = dialog;
    g_object_set_data(G_OBJECT(dialog), "vh-pending", pending);
    gtk_widget_show(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    log_dialog({{"op", "show"},
                {"title", spec.title},
                {"text", spec.text},
                {"kind", spec.kind == DialogKind::Warning ? "warning" : "information"},
                {"yes", spec.yes},
                {"no", spec.no},
                {"owned", owner != nullptr}});
    return G_SOURCE_REMOVE;
}

} // namespace

void show_dialog(const DialogSpec& spec, DialogAnswer answer) {
    (void)show_closable_dialog(spec, std::move(answer));
}

std::function<void()> show_closable_dialog(const DialogSpec& spec, DialogAnswer answer) {
    auto control = std::make_shared<DialogControl>();
    auto* pending = new PendingDialog{spec, std::move(answer), false, control};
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
