#pragma once
// The GTK 3 + WebKitGTK window shell: what the core asks of "the window
// shell", and nothing more. Everything here runs on the GTK main thread.
#include "desk.hpp"
#include "observer.hpp"
#include "start/activation.hpp"
#include "start/single_instance.hpp"
#include "window.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <webkit2/webkit2.h>

namespace vh::shell {

// Answers one page command: a JSON value, or the rejection text.
using CallHandler = std::function<Result<nlohmann::ordered_json>(const PageCall&)>;
// Decides a call's grant from its window, origin and name, before its
// arguments are read.
using GrantHandler = std::function<Status(const PageCall&)>;

struct MainWindow {
    WindowSpec spec;
    GtkWidget* window = nullptr;
    GtkWidget* box = nullptr;
    GtkWidget* view = nullptr;
    GtkAccelGroup* accelerators = nullptr;
    GtkWidget* strips = nullptr;     // the column of strips over the top of the web view
    GtkWidget* firstFrame = nullptr; // the launcher's look until the view has painted it
    std::shared_ptr<void> menuBar;   // the installed menu bar, if any

    // Window-manager state as last reported, and changes we asked for that
    // are not confirmed yet (the window manager answers asynchronously).
    GdkWindowState reported = GdkWindowState(0);
    std::optional<bool> pendingFullScreen;
    std::optional<bool> pendingMaximized;
    int lastX = 0, lastY = 0, lastWidth = 0, lastHeight = 0;

    std::function<void(WindowEvent)> onEvent;
    Window record; // the operations handed to the core
};

struct Shell {
    WebKitWebContext* context = nullptr;
    std::shared_ptr<Desk> desk; // from the setup step on
    std::unique_ptr<MainWindow> main;
    std::function<void(const std::string&)> onMenu;
    CallHandler onCall;
    GrantHandler onGrant;
    int exitStatus = 0;
    ActivationTokens startTokens; // this start's, taken out of the environment
    Observer observer;            // the tests' sink when VH_E2E_LOG names its file
};

Shell& the_shell();

// Whether anybody watches what the shell reports: what a report would show
// is gathered only then.
inline bool observed() {
    return static_cast<bool>(the_shell().observer.seen);
}
// Reports what the player was shown or what happened; nothing when nobody
// watches.
inline void observe(Seen kind, nlohmann::json what) {
    if (const auto& seen = the_shell().observer.seen)
        seen(kind, std::move(what));
}

// Registers the app origin on the web context.
void register_schemes(Shell& shell, const AppCfg& cfg);

// The page bridge of the main window's view: its scripts and its handler.
void add_bridge(MainWindow& main, WebKitUserContentManager* content);

Result<Window> build_main_window(Shell& shell, const WindowSpec& spec);

// A Wayland compositor neither tells nor takes window positions.
bool on_wayland();

// For the tests' observer: reports what the main view's page shows when
// anybody watches; does nothing otherwise.
void start_page_log(MainWindow& main);
// Reports the main window's state, size and monitor as GTK tells them when
// anybody watches; does nothing otherwise.
void start_window_log(MainWindow& main);

// Menu bar operations of the main window.
Result<std::shared_ptr<void>> build_menu_bar(MainWindow& main, const MenuBar& model);
Status install_menu_bar(MainWindow& main, std::shared_ptr<void> handle);
Status attach_menu_bar(MainWindow& main, bool shown);

// Opens an address with the desktop's default handler for its scheme.
Status open_with_default_handler(const std::string& url);

// Ends the app with `status` as the close box does (from any thread).
void request_exit(int status);
// On the loop's thread: the main window closed as by its close box (its
// state saved), or the loop ended when there is none.
void close_main_window();
// A style sheet for every widget of the app's screen, over the theme's.
void add_screen_style(const char* css);

// --- The strips over the top of the game (update progress, downloads,
// permission questions, notices), all on the event-loop thread. They stack
// in the order they were added and never cover each other; the game keeps
// its size beneath them; nothing in them takes the keyboard focus; their
// buttons take no click for kAnswerGuard after they appear, change, or move
// up because a strip above them went.
//
//   StripId id = add_strip({.kind = "download", .text = name, .progress = true,
//                           .buttons = {{.label = cancel, .clicked = on_cancel}},
//                           .closed = [] {}});     // a close button: hides only
//   set_strip_text(id, "replay.json: 3.1 of 9.4 MB");
//   set_strip_progress(id, 0.33);                  // std::nullopt: the bar pulses
//   set_strip_buttons(id, {});                     // e.g. no Cancel any more
//   remove_strip(id);                              // or `.seconds` removes it itself
//
// An id stays unique for the run; calls with an id that is gone do nothing,
// so a strip the player closed can be updated or removed without a check.

using StripId = unsigned;

struct StripButton {
    std::string label;
    std::function<void()> clicked; // runs on a click once armed; may remove the strip
    bool main = false;             // drawn as the strip's main action
};

struct StripSpec {
    std::string kind; // for the tests' log: "update", "download", "permission", "notice"
    std::string text;
    bool progress = false; // a bar beside the text (set_strip_progress)
    std::vector<StripButton> buttons;
    // When set, a close button; runs once the player closed the strip (it is
    // gone by then). Only for strips whose closing loses nothing.
    std::function<void()> closed;
    guint seconds = 0; // when not 0, the strip goes by itself after this long
    PangoEllipsizeMode ellipsize = PANGO_ELLIPSIZE_END;
};

// Puts the column of strips over `overlay`'s main child, above its other overlays.
void add_strip_area(MainWindow& main, GtkWidget* overlay);
// Shows a new strip below those already shown; 0 before the area exists.
StripId add_strip(const StripSpec& spec);
bool strip_exists(StripId id);
void set_strip_text(StripId id, const std::string& text);
void set_strip_progress(StripId id, std::optional<double> fraction);
// Replaces the buttons; the same labels in the same order keep their place
// and their arming, and only take the new actions.
void set_strip_buttons(StripId id, std::vector<StripButton> buttons);
void remove_strip(StripId id);
// For the tests' logs: where in the main window a click reaches button
// `index` (x, y, width, height), once the strip is in place and armed.
std::optional<std::array<int, 4>> strip_button_rect(StripId id, std::size_t index);

// The strip and the app icon's progress (App::show_progress, hide_progress).
void show_update_progress(const ProgressView& view, std::function<void()> cancelled);
void hide_update_progress();

// Notices on strips for a few seconds. show_start_notices says, once the
// window and the game's language are there, that an update that restarted
// the app is done (the update's memo in `configDir` tells); watch_full_screen
// tells how to leave full screen whenever the window enters it without the
// menu bar, over the game (while the launcher shows, once the game does).
void show_start_notices(const std::filesystem::path& configDir);
void watch_full_screen(MainWindow& main);

// Takes the main view's downloads (refusing those neither a click nor the
// game's own document started), told on strips of the strip area; before
// the window's own policy handler.
void add_download_strip(MainWindow& main);
// The app ends: the downloads under way stop and leave nothing behind.
void end_downloads();

// Runs `work` on the event-loop thread and waits for it; from the event-loop
// thread itself it just runs.
void on_loop_and_wait(std::function<void()> work);

// Starts the update check on a thread of its own.
void start_update_check(App& app, std::shared_ptr<Desk> desk);

// What must happen before the app replaces itself with a new process.
void register_exit_cleanup(InstanceLock& lock, HandOverService& handOver);

// Notes the keys held in the main window, which a message box that appears
// while they are down does not take.
void watch_held_keys(MainWindow& main);
// A message box owned by the main window when it exists; from any thread.
void show_dialog(const DialogSpec& spec, DialogAnswer answer);
// The same, and a closer: called on the event-loop thread, it takes the box
// away (or keeps it from showing) and no answer is given.
std::function<void()> show_closable_dialog(const DialogSpec& spec, DialogAnswer answer);

// Picks the web view's renderer from the machine; before any thread starts.
void apply_renderer_choice();
// GStreamer's registry and Mesa's shader cache kept between starts.
void keep_library_caches();

// The web content sandbox: start_sandbox_check reads the machine and starts
// a trial run of bwrap before the toolkit starts; apply_sandbox_choice
// waits for it and turns the sandbox on, or says in one line why not,
// before the context's first process.
void start_sandbox_check();
void apply_sandbox_choice(WebKitWebContext* context);

// Before the context's first process: the web processes stop the page's own
// requests for addresses the window does not keep before they leave.
void guard_page_requests(WebKitWebContext* context, const AppCfg& cfg);

// This start's activation tokens: GTK ends the X11 start-up notification
// when the first window maps; under Wayland the main window uses the token
// when it first maps (use_start_token_on_map).
void adopt_start_tokens(Shell& shell, const ActivationTokens& tokens);
void use_start_token_on_map(MainWindow& main);
// The token a later start passes on to the running one.
std::optional<std::string> token_for_this_display(const ActivationTokens& tokens);
// A later start that found nobody to hand over to ends its X11 start-up
// notification itself.
void end_startup_of_lost_hand_over(const ActivationTokens& tokens);
// The hand-over: the window comes forward, with the later start's token
// when it brought one.
void come_forward(MainWindow& main, const std::optional<std::string>& token);

// The launcher's look (background and logo, where the launcher page puts
// them) over `overlay`'s web view until the view has painted the launcher,
// so that the window's first frame already shows it.
void add_first_frame(MainWindow& main, GtkWidget* overlay);

// The web view's data manager over these folders, with the sites' storage
// quota; the Storage API (estimate, persist) on in `settings`, and persist()
// granted in `content` to the hosts given to keep_game_storage.
WebKitWebsiteDataManager* new_website_data_manager(const gchar* data, const gchar* cache);
void keep_game_storage(const std::vector<std::string>& hosts);
void enable_storage_api(WebKitSettings* settings, WebKitUserContentManager* content);

// Starts the network work the launcher's first request will need.
void warm_up_network(Shell& shell, const AppCfg& cfg);

// Brings the game back when the main window's web process ends, and asks the
// player about a page that stops answering.
void watch_page_process(Shell& shell, std::shared_ptr<Desk> desk, App& app);

// Memory limits of the web processes: a page past its limit is ended.
WebKitMemoryPressureSettings* page_memory_settings();

// The page's requests for the microphone, the camera, notifications and the
// location, answered from "permissions.json" in `configDir` or by asking the
// player; before the first web process starts.
void start_permissions(Shell& shell, const AppCfg& cfg, const std::filesystem::path& configDir);
// The game's language as last set ("" before the state exists).
std::string game_language();
// The main view's media capture, peer connections, permission requests and
// notifications.
void add_web_platform(MainWindow& main);
// A page's notifications go to the desktop's notification service.
void watch_notifications(MainWindow& main);

// The screen saver held off while the main view's page plays sound, holds a
// wake lock or is in full screen.
void follow_idle_inhibition(MainWindow& main);

// Whether the session has a bus. Only one that exists is connected to:
// without one GLib would try to start one (dbus-launch), which a game must
// not leave behind.
bool session_bus_exists();

// SIGTERM, SIGINT and SIGHUP close the main window as its close box does.
void close_on_signals(Shell& shell);

// The desktop session's end: the session manager's end-of-session query
// (org.gnome.SessionManager) closes the main window as its close box does,
// and logind's shutdown is delayed until the app has ended (a "delay"
// inhibitor); before a sleep the window state is saved. Nothing where
// neither service exists.
void watch_session_end(Shell& shell);
// What must stay open until the process ends: logind's delay, and at the
// session's end the connection the session manager knows the app by.
std::vector<int> session_end_descriptors();
// The session manager's client to answer once the storage is written, when
// this ending is the session's end; else "".
std::string session_end_client();
// In the image that finishes an ending: tells the session manager that the
// app has ended (nothing for an empty client).
void answer_session_end(const std::string& client);

} // namespace vh::shell
