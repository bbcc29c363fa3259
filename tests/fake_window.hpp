#pragma once
// A fake window shell for core tests: a Window and an App whose every query
// and operation records itself and can be made to fail.
//
// How to use it:
//
//     vh::Desk desk;
//     vh::testing::FakeShell shell(&desk);   // &desk: record held Desk locks
//     shell.full = true;                     // the window's state
//     shell.fail("is_full_screen");          // that query now fails
//     vh::toggle_full_screen(desk, shell.window);
//     EXPECT_EQ(shell.count("set_full_screen"), 1);
//     EXPECT_EQ(shell.ops(), (std::vector<std::string>{"is_full_screen", ...}));
//     for (auto& call : shell.log()) EXPECT_FALSE(call.held.menuShown);
//
// Operation names are the member names of vh::Window and vh::App
// ("set_full_screen", "eval_script", "open_url", ...). A failing operation
// changes nothing and returns the error "<name> failed". Each call is
// recorded with its argument as text ("true", the script, the address) and,
// when the shell was given a Desk, with the Desk locks held at that moment.
// The shell may be driven from several threads; read its fields directly
// only while no other thread uses it. It must outlive every copy of
// `window` and `app`, and it cannot be moved.
#include "desk.hpp"
#include "window.hpp"

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vh::testing {

// Which of the Desk's locks some thread holds.
struct HeldLocks {
    bool win = false;
    bool normalRect = false;
    bool menuShown = false;
    bool any() const { return win || normalRect || menuShown; }
    bool operator==(const HeldLocks&) const = default;
};

// Probed from another thread: try_lock on a mutex the caller itself owns
// is undefined.
inline HeldLocks held_locks(Desk& desk) {
    return std::async(std::launch::async,
                      [&desk] {
                          auto held = [](std::mutex& lock) {
                              if (!lock.try_lock())
                                  return true;
                              lock.unlock();
                              return false;
                          };
                          return HeldLocks{held(desk.winLock), held(desk.normalRectLock),
                                           held(desk.menuShownLock)};
                      })
        .get();
}

struct FakeCall {
    std::string op;
    std::string arg;
    HeldLocks held;
};

struct FakeShell {
    // The window's state, changed by the operations.
    bool full = false;
    bool maximized = false;
    bool minimized = false;
    bool visible = false;
    bool focused = false;
    double scale = 1;
    Point position{100, 50};        // physical
    Extent inner{1280, 800};        // physical
    Extent outer{1290, 830};        // physical, frame included
    Box workArea{0, 0, 1920, 1080}; // physical
    std::string title;
    std::string url;
    std::vector<std::string> scripts; // evaluated, in order
    // Menu bar: the last built model, the installed one and whether it is
    // attached (visible).
    std::optional<MenuBar> built;
    std::optional<MenuBar> installed;
    bool menuAttached = false;
    std::function<void(WindowEvent)> eventHandler;

    // The app's state.
    std::filesystem::path configDir = "/nonexistent/config";
    std::vector<Monitor> monitorList{{0, 0, 1920, 1080, 1}};
    bool positionsSeen = true;       // false: a desktop like Wayland
    std::vector<std::string> opened; // addresses handed to the browser
    std::optional<int> exitStatus;
    std::vector<WindowSpec> specs; // windows built
    std::function<void(const std::string&)> menuHandler;

    // Runs at the start of every operation (after recording, outside the
    // shell's own lock), e.g. to pause a thread at a chosen point.
    std::function<void(const FakeCall&)> onCall;

    Window window;
    App app;

    explicit FakeShell(Desk* desk = nullptr) : desk_(desk) {
        window.label = kMainLabel;
        window.is_full_screen = [this] {
            return query<bool>("is_full_screen", "", [this] { return full; });
        };
        window.is_maximized = [this] {
            return query<bool>("is_maximized", "", [this] { return maximized; });
        };
        window.is_minimized = [this] {
            return query<bool>("is_minimized", "", [this] { return minimized; });
        };
        window.set_full_screen = [this](bool on) {
            return act("set_full_screen", on ? "true" : "false", [this, on] { full = on; });
        };
        window.maximize = [this] { return act("maximize", "", [this] { maximized = true; }); };
        window.show = [this] { return act("show", "", [this] { visible = true; }); };
        window.unminimize = [this] { return act("unminimize", "", [this] { minimized = false; }); };
        window.focus = [this] { return act("focus", "", [this] { focused = true; }); };
        window.set_title = [this](const std::string& text) {
            return act("set_title", text, [this, text] { title = text; });
        };
        window.scale_factor = [this] {
            return query<double>("scale_factor", "", [this] { return scale; });
        };
        window.outer_position = [this] {
            return query<Point>("outer_position", "", [this] { return position; });
        };
        window.inner_size = [this] {
            return query<Extent>("inner_size", "", [this] { return inner; });
        };
        window.outer_size = [this] {
            return query<Extent>("outer_size", "", [this] { return outer; });
        };
        window.work_area = [this] {
            return query<Box>("work_area", "", [this] { return workArea; });
        };
        window.move = [this](Point to) {
            return act("move",
                       std::to_string(static_cast<long>(to.x)) + "," +
                           std::to_string(static_cast<long>(to.y)),
                       [this, to] { position = to; });
        };
        window.eval_script = [this](const std::string& script) {
            return act("eval_script", script, [this, script] { scripts.push_back(script); });
        };
        window.navigate = [this](const std::string& address) {
            return act("navigate", address, [this, address] { url = address; });
        };
        window.build_menu = [this](const MenuBar& bar) {
            return query<std::shared_ptr<void>>("build_menu", "", [this, &bar] {
                built = bar;
                return std::shared_ptr<void>(std::make_shared<MenuBar>(bar));
            });
        };
        window.install_menu = [this](std::shared_ptr<void> handle) {
            return act("install_menu", "", [this, handle] {
                installed = *static_cast<MenuBar*>(handle.get());
                menuAttached = true;
            });
        };
        window.attach_menu = [this](bool shown) {
            return act("attach_menu", shown ? "true" : "false", [this, shown] {
                if (installed)
                    menuAttached = shown;
            });
        };
        window.on_event = [this](std::function<void(WindowEvent)> handler) {
            record("on_event", "");
            std::lock_guard guard(mutex);
            eventHandler = std::move(handler);
        };

        app.config_dir = [this] {
            return query<std::filesystem::path>("config_dir", "", [this] { return configDir; });
        };
        app.monitors = [this] {
            return query<std::vector<Monitor>>("monitors", "", [this] { return monitorList; });
        };
        app.sees_positions = [this] {
            record("sees_positions", "");
            std::lock_guard guard(mutex);
            return positionsSeen;
        };
        app.build_window = [this](const WindowSpec& spec) {
            return query<Window>("build_window", spec.label, [this, &spec] {
                specs.push_back(spec);
                return window;
            });
        };
        app.find_window = [this](const std::string& label) -> std::optional<Window> {
            record("find_window", label);
            if (failing(std::string("find_window")) || label != window.label)
                return std::nullopt;
            return window;
        };
        app.request_exit = [this](int status) {
            record("request_exit", std::to_string(status));
            std::lock_guard guard(mutex);
            exitStatus = status;
        };
        app.open_url = [this](const std::string& address) {
            return act("open_url", address, [this, address] { opened.push_back(address); });
        };
        app.on_menu_event = [this](std::function<void(const std::string&)> handler) {
            record("on_menu_event", "");
            std::lock_guard guard(mutex);
            menuHandler = std::move(handler);
        };
    }
    FakeShell(const FakeShell&) = delete;
    FakeShell& operator=(const FakeShell&) = delete;

    // Makes an operation fail (or succeed again).
    void fail(const std::string& op, bool on = true) {
        std::lock_guard guard(mutex);
        if (on)
            failing_.insert(op);
        else
            failing_.erase(op);
    }

    // Delivers a window event / menu event to the registered handler.
    void emit(WindowEvent event) {
        std::function<void(WindowEvent)> handler;
        {
            std::lock_guard guard(mutex);
            handler = eventHandler;
        }
        if (handler)
            handler(event);
    }
    void click(const std::string& id) {
        std::function<void(const std::string&)> handler;
        {
            std::lock_guard guard(mutex);
            handler = menuHandler;
        }
        if (handler)
            handler(id);
    }

    std::vector<FakeCall> log() const {
        std::lock_guard guard(mutex);
        return calls_;
    }
    // The names of the calls, in order; with `op` only the calls of that name.
    std::vector<std::string> ops() const {
        std::vector<std::string> names;
        for (auto& call : log())
            names.push_back(call.op);
        return names;
    }
    std::vector<std::string> args(const std::string& op) const {
        std::vector<std::string> found;
        for (auto& call : log())
            if (call.op == op)
                found.push_back(call.arg);
        return found;
    }
    int count(const std::string& op) const { return static_cast<int>(args(op).size()); }
    void clear_log() {
        std::lock_guard guard(mutex);
        calls_.clear();
    }

    mutable std::mutex mutex; // guards every field while operations run

  private:
    Desk* desk_;
    std::set<std::string> failing_;
    std::vector<FakeCall> calls_;

    bool failing(const std::string& op) const {
        std::lock_guard guard(mutex);
        return failing_.contains(op);
    }

    FakeCall record(const std::string& op, const std::string& arg) {
        FakeCall call{op, arg, {}};
        if (desk_)
            call.held = held_locks(*desk_);
        {
            std::lock_guard guard(mutex);
            calls_.push_back(call);
        }
        if (onCall)
            onCall(call);
        return call;
    }

    template <class T, class Get>
    Result<T> query(const std::string& op, const std::string& arg, Get get) {
        record(op, arg);
        if (failing(op))
            return vh::fail(op + " failed");
        std::lock_guard guard(mutex);
        return get();
    }

    template <class Change>
    Status act(const std::string& op, const std::string& arg, Change change) {
        record(op, arg);
        if (failing(op))
            return vh::fail(op + " failed");
        std::lock_guard guard(mutex);
        change();
        return {};
    }
};

// A fresh folder under the system's temporary folder, removed afterwards.
struct ScratchDir {
    std::filesystem::path path;
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vh-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr)
            std::abort();
        path = pattern;
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The file's bytes; std::nullopt when it cannot be read.
inline std::optional<std::string> read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace vh::testing
