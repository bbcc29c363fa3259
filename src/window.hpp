#pragma once
// What the core asks of the window shell. The shell (GTK on Linux) fills
// these records with its operations; tests fill them with fakes whose every
// query and operation can be made to fail. Every operation may fail; the
// callers decide what a failure means.
#include "base/result.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vh {

struct Point {
    double x = 0;
    double y = 0;
};

struct Extent {
    double width = 0;
    double height = 0;
};

// A rectangle of the screen.
struct Box {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
};

// A monitor in physical pixels with its own scale factor.
struct Monitor {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;
    double scale = 1;
};

// One node of a native menu bar: a menu (with children), a check item, a
// normal item or a separator.
struct MenuNode {
    enum class Kind { Menu, Check, Item, Separator };
    Kind kind = Kind::Item;
    std::string id;
    std::string text;
    bool enabled = true;
    bool checked = false;
    std::string accelerator; // key name such as "F11"; empty for none
    std::vector<MenuNode> children;
};

struct MenuBar {
    std::vector<MenuNode> menus;
};

// Events of the main window that the core reacts to. FullScreenChanged: the
// window entered or left full screen without the app asking (the page's own
// full screen, the window manager).
enum class WindowEvent { Resized, Moved, CloseRequested, FullScreenChanged, Other };

// A window of the shell, as a record of operations. Copies refer to the same
// native window.
struct Window {
    std::string label;

    std::function<Result<bool>()> is_full_screen;
    std::function<Result<bool>()> is_maximized;
    std::function<Result<bool>()> is_minimized;
    std::function<Status(bool on)> set_full_screen;
    std::function<Status()> maximize;
    std::function<Status()> show;
    std::function<Status()> unminimize;
    std::function<Status()> focus;
    std::function<Status(const std::string&)> set_title;
    std::function<Result<double>()> scale_factor;
    std::function<Result<Point>()> outer_position; // physical pixels
    std::function<Result<Extent>()> inner_size;    // physical pixels
    std::function<Result<Extent>()> outer_size;    // physical pixels, the frame's
    // The work area (the monitor less panels and docks) of the monitor the
    // window is on, physical pixels.
    std::function<Result<Box>()> work_area;
    std::function<Status(Point outer)> move; // physical pixels
    std::function<Status(const std::string& script)> eval_script;
    std::function<Status(const std::string& url)> navigate;

    // Builds the native menu bar from the model without installing it; a
    // refusal leaves nothing behind. The handle is what install_menu takes.
    std::function<Result<std::shared_ptr<void>>(const MenuBar&)> build_menu;
    // Installs a built menu bar, replacing (and discarding) the previous one.
    std::function<Status(std::shared_ptr<void>)> install_menu;
    // Attaches (true) or detaches (false) the installed menu bar without
    // destroying it; nothing happens when no menu bar was ever installed.
    // Runs on the event-loop thread.
    std::function<Status(bool shown)> attach_menu;

    // Registers the handler for this window's events.
    std::function<void(std::function<void(WindowEvent)>)> on_event;
};

// A call of a page command as the shell delivers it.
struct PageCall {
    std::string label;  // label of the window whose web view called
    std::string origin; // origin of the calling frame, e.g. "https://varnholt.example"
    std::string name;   // command name
    nlohmann::json args = nlohmann::json::object();
};

// Everything needed to build the main window.
struct WindowSpec {
    std::string label;
    std::string url; // first address (app origin)
    std::string title;
    Extent inner;
    Extent minimum;
    std::optional<Point> position; // logical, outer top-left; none = centred
    bool visible = false;
    unsigned char background[4] = {0, 0, 0, 255};
    std::string userAgent;
    std::string pageScript; // runs in the main frame of every page, before its scripts

    // Navigation hooks, called on the event-loop thread with the window they
    // belong to and the address as the web view reports it.
    std::function<bool(Window&, const std::string& url)> onNavigate; // true = allow
    // A navigation request that may be the main frame's or any frame's (the
    // web view does not say which); true lets it go on. The main frame's
    // navigations then reach onNavigate when their response arrives.
    std::function<bool(Window&, const std::string& url)> onAnyFrameNavigate;
    std::function<void(Window&, const std::string& url)> onNewWindow; // never makes a window
    std::function<void(Window&, const std::string& url)> onPageLoad;  // start and end of loads
};

// A native message box: either one button with the system's confirming label
// or two buttons with the given labels (affirmative first).
enum class DialogKind { Information, Warning };

struct DialogSpec {
    std::string title;
    std::string text;
    DialogKind kind = DialogKind::Information;
    std::string yes; // both empty: one default button
    std::string no;
};

// The answer to a dialog: true for the affirmative button; false for the
// cancelling one, Escape, the close box, or a box that went away unanswered.
using DialogAnswer = std::function<void(bool)>;

// The strip across the top of the main window while an accepted update
// downloads, verifies and installs: the game stays playable beneath it.
struct ProgressView {
    std::string text;
    std::optional<double> fraction; // 0 to 1; none: the bar pulses
    std::string cancel;             // the Cancel button's label; empty: no button
};

// The app as the shell offers it to the core.
struct App {
    std::function<Result<std::filesystem::path>()> config_dir;
    std::function<Result<std::vector<Monitor>>()> monitors;
    // False where the desktop neither tells nor takes window positions
    // (Wayland): a position is then never made up, only kept. Empty: true.
    std::function<bool()> sees_positions;
    std::function<Result<Window>(const WindowSpec&)> build_window;
    std::function<std::optional<Window>(const std::string& label)> find_window;
    std::function<void(int status)> request_exit;
    std::function<Status(const std::string& url)> open_url; // default browser
    std::function<void(std::function<void(const std::string& id)>)> on_menu_event;
    // Shows a message box owned by (transient for, modal to) the main window
    // when it exists. Callable from any thread and never waits: the box is
    // made on the event-loop thread and the answer is given there, once.
    // Enter chooses the affirmative button, which is the default.
    std::function<void(const DialogSpec&, DialogAnswer)> show_dialog;
    // Shows the progress strip, or changes it, in the order of the calls,
    // and the same progress on the app's icon where the desktop shows one.
    // Callable from any thread; never waits. When the player presses Cancel
    // the strip goes away at once and `cancelled` runs on the event-loop
    // thread; later calls show nothing until hide_progress.
    std::function<void(const ProgressView&, std::function<void()> cancelled)> show_progress;
    // Takes the strip and the icon's progress away; from any thread.
    std::function<void()> hide_progress;
    // Runs `work` on the event-loop thread and waits for it; on that thread
    // it just runs.
    std::function<void(std::function<void()> work)> run_on_loop;
};

} // namespace vh
