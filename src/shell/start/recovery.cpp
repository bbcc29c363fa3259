// The game page's web process: an ended process goes back through the
// launcher (a bounded number of times), a stuck one raises a question.
#include "start/recovery.hpp"

#include "shell/shell.hpp"

#include <iostream>
#include <utility>

namespace vh::shell {
namespace {

constexpr const char* kPingWorld = "varnholt-ping";
constexpr auto kPingLate = std::chrono::seconds(1);

struct Recovery {
    std::shared_ptr<Desk> desk;
    App* app = nullptr;
    PageEndLog ends;
    HangWatch hang;
    guint hangTimer = 0;
    guint pingTimer = 0;
    std::optional<SteadyTime> pingSentAt; // the script in flight
    bool scriptDialog = false;            // the page waits for the player
    std::function<void()> closeQuestion;  // takes the open question away
};

Recovery& recovery() {
    static Recovery state;
    return state;
}

void note(const std::string& line) {
    std::cerr << line << std::endl;
}

WebKitWebView* main_view() {
    Shell& shell = the_shell();
    if (!shell.main || !shell.main->view)
        return nullptr;
    return WEBKIT_WEB_VIEW(shell.main->view);
}

void go_to(const std::string& url) {
    Shell& shell = the_shell();
    if (shell.main && shell.main->view)
        (void)shell.main->record.navigate(url);
}

void schedule_hang_check();

void run_hang_step(HangStep step);
void answer(bool reload);

gboolean on_hang_timer(gpointer) {
    Recovery& state = recovery();
    state.hangTimer = 0;
    run_hang_step(hang_tick(state.hang, std::chrono::steady_clock::now()));
    schedule_hang_check();
    return G_SOURCE_REMOVE;
}

void schedule_hang_check() {
    Recovery& state = recovery();
    if (state.hangTimer) {
        g_source_remove(state.hangTimer);
        state.hangTimer = 0;
    }
    auto deadline = hang_deadline(state.hang);
    if (!deadline)
        return;
    auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
        *deadline - std::chrono::steady_clock::now());
    state.hangTimer = g_timeout_add(static_cast<guint>(std::max<long>(wait.count(), 0)) + 1,
                                    on_hang_timer, nullptr);
}

void answer(bool reload) {
    Recovery& state = recovery();
    state.closeQuestion = nullptr; // answered: the box is gone
    run_hang_step(hang_answer(state.hang, reload, std::chrono::steady_clock::now()));
    schedule_hang_check();
}

void run_hang_step(HangStep step) {
    Recovery& state = recovery();
    switch (step) {
    case HangStep::None:
        break;
    case HangStep::Ask: {
        note("page not answering for " + std::to_string(kHangPatience.count()) +
             " s: asking the player");
        HangQuestion question = hang_question(game_lang(*state.desk));
        DialogSpec spec;
        spec.title = question.title;
        spec.text = question.message;
        spec.kind = DialogKind::Warning;
        // Escape or the close box keeps waiting; only a choice ends the game.
        spec.yes = question.reload;
        spec.no = question.wait;
        state.closeQuestion = show_closable_dialog(spec, [](bool reload) { answer(reload); });
        break;
    }
    case HangStep::CloseQuestion:
        note("page answering again: question closed");
        if (auto close = std::exchange(state.closeQuestion, nullptr))
            close();
        break;
    case HangStep::Reload:
        state.closeQuestion = nullptr;
        note("page not answering: reloading the game");
        state.pingSentAt.reset();
        if (WebKitWebView* view = main_view())
            webkit_web_view_terminate_web_process(view);
        go_to(kLauncherUrl);
        break;
    }
}

void on_responsive(GObject* view, GParamSpec*, gpointer) {
    Recovery& state = recovery();
    bool responsive = webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view));
    auto now = std::chrono::steady_clock::now();
    // A late script still says the page is stuck.
    if (responsive && state.pingSentAt && now - *state.pingSentAt >= kPingLate)
        return;
    run_hang_step(hang_responsive(state.hang, responsive, now));
    schedule_hang_check();
}

void on_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    // Our own ending of a stuck process has already chosen where to go.
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        return;
    Recovery& state = recovery();
    if (auto close = std::exchange(state.closeQuestion, nullptr))
        close();
    state.hang = HangWatch{};
    state.pingSentAt.reset();
    state.scriptDialog = false;
    schedule_hang_check();
    PageEndCause cause = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                             ? PageEndCause::MemoryLimit
                             : PageEndCause::Crashed;
    AfterPageEnd verdict = note_page_end(state.ends, std::chrono::steady_clock::now());
    note(page_end_line(cause, verdict));
    go_to(launcher_after(verdict));
}

// WebKit notices a page that does not answer only while it waits for an
// answer to input; a light script now and then tells even while nobody
// touches the game. At most one is in flight.

void on_pong(GObject* view, GAsyncResult* result, gpointer) {
    Recovery& state = recovery();
    JSCValue* value =
        webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr);
    if (value)
        g_object_unref(value);
    state.pingSentAt.reset();
    state.scriptDialog = false;
    if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(view))) {
        run_hang_step(hang_responsive(state.hang, true, std::chrono::steady_clock::now()));
        schedule_hang_check();
    }
}

gboolean on_ping(gpointer) {
    Recovery& state = recovery();
    WebKitWebView* view = main_view();
    if (!view)
        return G_SOURCE_CONTINUE;
    auto now = std::chrono::steady_clock::now();
    if (!state.pingSentAt) {
        state.pingSentAt = now;
        webkit_web_view_evaluate_javascript(view, "0", 1, kPingWorld, nullptr, nullptr, on_pong,
                                            nullptr);
    } else if (now - *state.pingSentAt >= kPingLate && !state.scriptDialog) {
        // An alert or confirm of the page holds it until the player answers:
        // that is not a stuck page.
        run_hang_step(hang_responsive(state.hang, false, *state.pingSentAt));
        schedule_hang_check();
    }
    return G_SOURCE_CONTINUE;
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog*, gpointer) {
    recovery().scriptDialog = true;
    return FALSE; // the web view shows it
}

} // namespace

WebKitMemoryPressureSettings* page_memory_settings() {
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    if (auto mb = page_memory_limit_mb(g_getenv("VARNHOLT_PAGE_MEMORY_MB")))
        webkit_memory_pressure_settings_set_memory_limit(settings, *mb);
    // A page past its limit is ended rather than left to take the machine's
    // memory; the game then comes back through the launcher. Checked often
    // enough that a runaway page is caught within seconds.
    webkit_memory_pressure_settings_set_kill_threshold(settings, 1.0);
    webkit_memory_pressure_settings_set_poll_interval(settings, 2.0);
    return settings;
}

void watch_page_process(Shell& shell, std::shared_ptr<Desk> desk, App& app) {
    Recovery& state = recovery();
    state.desk = std::move(desk);
    state.app = &app;
    if (!shell.main || !shell.main->view)
        return;
    g_signal_connect(shell.main->view, "web-process-terminated", G_CALLBACK(on_terminated),
                     nullptr);
    g_signal_connect(shell.main->view, "notify::is-web-process-responsive",
                     G_CALLBACK(on_responsive), nullptr);
    g_signal_connect(shell.main->view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
    state.pingTimer = g_timeout_add(500, on_ping, nullptr);
}

} // namespace vh::shell
