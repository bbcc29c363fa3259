/*
 * Checks where the window opens and what becomes of it up to its first return to a normal window.
 * The first part loads a state file against a list of monitors and compares the size and position
 * chosen. The rest writes window.json, runs setup_app on a fake shell and reads the window spec,
 * the order of calls and the returned Desk. The file must be written before setup_app, which loads
 * it, and events are emitted afterwards, once the handlers are registered.
 */
#include "start/startup.hpp"
#include "window/window_placement.hpp"
#include "window_fixture.hpp"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// ---- where the window opens ----

// A file from another desktop opens a window that is fully on a monitor.
TEST_F(LoadFixture, PlacementFitsTheMonitorItOpensOn) {
    struct Case {
        std::string what;
        std::vector<Monitor> monitors;
        std::string file;
        Extent inner;
        std::optional<Point> position;
    };
    // The second monitor starts at x 1920, so a saved x of 2200 lies on it but on nothing in the
    // first list. In that case the position is dropped and the window centred, not pulled to the
    // nearest edge.
    const std::vector<Monitor> one{{0, 0, 1920, 1080, 1}};
    const std::vector<Monitor> two{{0, 0, 1920, 1080, 1}, {1920, 0, 2560, 1440, 1}};
    const std::vector<Monitor> hidpi{{0, 0, 3840, 2160, 2}};
    // Fitting leaves 10 across and 40 down free, so 1920x1080 holds at most 1910x1040. A window
    // past the right edge is pushed back: x 1839 becomes 1920 - 1000 - 10 = 910, and y 100 stays.
    // At scale 2 the 3840x2160 monitor counts as 1920x1080, so 1500,900 with 1600x1000 moves to
    // 310,40. The configured minimum beats the monitor: on 640x480 the size is still 800x500.
    const std::vector<Case> cases = {
        {"fits as saved",
         one,
         R"({"x":200,"y":150,"width":1000,"height":700})",
         {1000, 700},
         Point{200, 150}},
        {"first run, centred", one, "", {1280, 800}, std::nullopt},
        {"two-monitor file on one: centred",
         one,
         R"({"x":2200,"y":100,"width":2400,"height":1300})",
         {1910, 1040},
         std::nullopt},
        {"two-monitor file on two",
         two,
         R"({"x":2200,"y":100,"width":2000,"height":1200})",
         {2000, 1200},
         Point{2200, 100}},
        {"hanging off the right edge",
         one,
         R"({"x":1839,"y":100,"width":1000,"height":700})",
         {1000, 700},
         Point{910, 100}},
        {"hanging off the top-left corner",
         one,
         R"({"x":-79,"y":-10,"width":1000,"height":700})",
         {1000, 700},
         Point{0, 0}},
        {"larger than the monitor",
         one,
         R"({"x":10,"y":10,"width":2500,"height":1500})",
         {1910, 1040},
         Point{0, 0}},
        {"scale-1 file at scale 2",
         hidpi,
         R"({"x":1500,"y":900,"width":1600,"height":1000})",
         {1600, 1000},
         Point{310, 40}},
        {"a monitor below the minimum",
         {{0, 0, 640, 480, 1}},
         R"({"width":1000,"height":700})",
         {800, 500},
         std::nullopt},
    };
    for (const Case& c : cases) {
        shell.monitorList = c.monitors;
        // The rounds share one path, so a first run has to remove the file the round before it
        // left.
        if (c.file.empty())
            std::filesystem::remove(file);
        else
            write_text(file, c.file);
        WinState loaded = vh::load_window_state(file, test_cfg(), shell.app);
        vh::Placement placed = vh::place_window(loaded, test_cfg(), shell.app);
        EXPECT_EQ(placed.inner.width, c.inner.width) << c.what;
        EXPECT_EQ(placed.inner.height, c.inner.height) << c.what;
        // Stops here on a mismatch, because the lines below read through the optional.
        ASSERT_EQ(placed.position.has_value(), c.position.has_value()) << c.what;
        if (c.position) {
            EXPECT_EQ(placed.position->x, c.position->x) << c.what;
            EXPECT_EQ(placed.position->y, c.position->y) << c.what;
        }
    }
}

} // namespace

// ---- start-up: the saved state applied to the new main window ----

struct StartupFixture : ::testing::Test {
    ScratchDir dir;
    // Made without a Desk, unlike in WindowFixture, because setup_app creates the Desk itself.
    FakeShell shell;
    vh::AppCfg cfg = test_cfg();
    vh::SetupServices services;
    StartupFixture() {
        cfg.name = "Varnholt";
        cfg.start = "https://varnholt.example/play";
        cfg.uaToken = "VarnholtDesktop";
        cfg.window.background = "#1b1712";
        shell.configDir = dir.path / "config";
        // Each variable reads as unset, so the environment of the machine running the tests has no
        // influence.
        services.env = [](const char*) { return std::optional<std::string>(); };
    }
    void saved(std::string_view text) {
        // setup_app reads from this folder but does not create it, so the test must do so before
        // writing.
        std::filesystem::create_directories(shell.configDir);
        write_text(shell.configDir / "window.json", text);
    }
    std::shared_ptr<vh::Desk> setup() {
        auto desk = vh::setup_app(shell.app, cfg, services);
        EXPECT_TRUE(desk) << (desk ? "" : desk.error());
        // Null after a failure, so callers assert on the pointer before they use it.
        return desk ? *desk : nullptr;
    }
    // The calls from the first window operation on, without the queries.
    std::vector<std::string> actions() {
        std::vector<std::string> found;
        // outer_position is a query but is kept, because it shows whether a rectangle was being
        // measured. Calls that are not listed, such as move, do not appear, and an argument
        // follows its call in brackets.
        for (auto& call : shell.log())
            if (call.op == "maximize" || call.op == "set_full_screen" || call.op == "show" ||
                call.op == "install_menu" || call.op == "attach_menu" ||
                call.op == "outer_position" || call.op == "on_event" || call.op == "on_menu_event")
                found.push_back(call.op + (call.arg.empty() ? "" : "(" + call.arg + ")"));
        return found;
    }
};

TEST_F(StartupFixture, FirstRunOpensFullScreenWithTheMenuHiddenAndCloseWritesTheFile) {
    auto desk = setup();
    ASSERT_TRUE(desk);
    ASSERT_EQ(shell.specs.size(), 1u);
    EXPECT_EQ(shell.specs[0].inner.width, 1280);
    EXPECT_EQ(shell.specs[0].inner.height, 800);
    EXPECT_EQ(shell.specs[0].minimum.width, 800);
    EXPECT_EQ(shell.specs[0].minimum.height, 500);
    // The configured #1b1712 is split into its three bytes, and a full alpha of 255 is added.
    const std::vector<int> rgba(shell.specs[0].background, shell.specs[0].background + 4);
    EXPECT_EQ(rgba, (std::vector<int>{0x1b, 0x17, 0x12, 255}));
    EXPECT_FALSE(shell.specs[0].position); // centred
    // Built hidden and shown after the switch to full screen, so the window does not appear in its
    // normal size first.
    EXPECT_FALSE(shell.specs[0].visible);
    EXPECT_EQ(desk->stateFile, shell.configDir / "window.json");
    EXPECT_EQ(desk->win, kFallback);
    // Full screen, shown, menu installed hidden, no rectangle of a full-screen
    // window, then the two handlers.
    EXPECT_EQ(actions(),
              (std::vector<std::string>{"set_full_screen(true)", "show", "install_menu",
                                        "attach_menu(false)", "on_event", "on_menu_event"}));
    EXPECT_FALSE(shell.menuAttached);
    EXPECT_FALSE(desk->normalRect);
    EXPECT_FALSE(std::filesystem::exists(shell.configDir)); // not created before a save

    // Goes through the handler that setup_app registered. The shell is in full screen by now, so
    // the file says so, and the rectangle stays null.
    shell.emit(vh::WindowEvent::CloseRequested);
    EXPECT_EQ(read_text(desk->stateFile),
              R"({"x":null,"y":null,"width":null,"height":null,"maximized":false,)"
              R"("fullscreen":true,"startFull":true,"lang":""})");
}

TEST_F(StartupFixture, SavedMaximizedWindowUsesItsRectangleThenMaximizes) {
    saved(R"({"x":200.0,"y":150.0,"width":1000.0,"height":700.0,"maximized":true,)"
          R"("fullscreen":false,"startFull":false,"lang":"en"})");
    auto desk = setup();
    ASSERT_TRUE(desk);
    // The window is built with its normal rectangle and maximized afterwards, so it has a size to
    // return to.
    EXPECT_EQ(shell.specs[0].inner.width, 1000);
    EXPECT_EQ(shell.specs[0].inner.height, 700);
    ASSERT_TRUE(shell.specs[0].position);
    EXPECT_EQ(shell.specs[0].position->x, 200);
    EXPECT_EQ(shell.specs[0].position->y, 150);
    EXPECT_EQ(actions(),
              (std::vector<std::string>{"maximize", "show", "install_menu", "attach_menu(false)",
                                        "on_event", "on_menu_event"}));
    EXPECT_EQ(shell.installed->menus[0].text, "View");
    EXPECT_FALSE(desk->normalRect); // maximized: not recorded

    // Closed while maximized: the saved rectangle is written back unchanged.
    shell.emit(vh::WindowEvent::CloseRequested);
    EXPECT_EQ(read_text(desk->stateFile),
              R"({"x":200.0,"y":150.0,"width":1000.0,"height":700.0,"maximized":true,)"
              R"("fullscreen":false,"startFull":false,"lang":"en"})");
}

TEST_F(StartupFixture, WindowedStateRecordsTheNormalRectangle) {
    saved(R"({"x":10,"y":20,"width":900,"height":600,"startFull":false})");
    // The shell is given the place and size of the saved file, which are what gets measured after
    // start-up.
    shell.position = {10, 20};
    shell.inner = {900, 600};
    auto desk = setup();
    ASSERT_TRUE(desk);
    EXPECT_EQ(shell.count("set_full_screen"), 0);
    EXPECT_EQ(desk->normalRect, (Rect{10, 20, 900, 600}));
    // The registered handlers reach the same window and Desk.
    shell.click("startFull");
    // Turning startFull on takes the window into full screen at once, besides saving the choice
    // for the next start.
    EXPECT_TRUE(shell.full);
    EXPECT_TRUE(desk->win.startFull);
    EXPECT_NE(read_text(desk->stateFile)->find(R"("startFull":true)"), std::string::npos);
}

TEST_F(StartupFixture, FullScreenWhenSavedOrStartFull) {
    // Either flag is enough on its own. A fresh shell for each round keeps its log to a single
    // set_full_screen call.
    for (const char* text : {R"({"width":900,"height":600,"fullscreen":true,"startFull":false})",
                             R"({"width":900,"height":600,"fullscreen":false,"startFull":true})"}) {
        FakeShell fresh;
        fresh.configDir = shell.configDir;
        saved(text);
        auto desk = vh::setup_app(fresh.app, cfg, services);
        ASSERT_TRUE(desk);
        EXPECT_EQ(fresh.args("set_full_screen"), std::vector<std::string>{"true"}) << text;
    }
}

TEST_F(StartupFixture, WindowFailuresAreIgnoredButMissingFolderOrWindowFail) {
    // With all of these refused, start-up must still yield a Desk: a window in the wrong mode or
    // without a menu is better than none.
    for (const char* op : {"maximize", "set_full_screen", "show", "build_menu", "install_menu",
                           "attach_menu", "outer_position", "is_full_screen"})
        shell.fail(op);
    saved(R"({"width":900,"height":600,"maximized":true})");
    EXPECT_TRUE(vh::setup_app(shell.app, cfg, services));

    // Without a config folder there is no place for the state file, and without a window nothing
    // to run, so these two failures end start-up.
    FakeShell noFolder;
    noFolder.fail("config_dir");
    EXPECT_FALSE(vh::setup_app(noFolder.app, cfg, services));
    FakeShell noWindow;
    noWindow.configDir = shell.configDir;
    noWindow.fail("build_window");
    EXPECT_FALSE(vh::setup_app(noWindow.app, cfg, services));
}

// Window managers that map a window straight into full screen (xfwm4) may put
// it back off by its frame, and forget that it was maximized: the first
// return to a normal window puts both right, once.
TEST_F(StartupFixture, LeavingTheStartModeRestoresTheSavedWindow) {
    struct Case {
        std::string what;
        std::string file;
        Point backAt;                   // where the window manager puts it back
        std::vector<std::string> moves; // what the app then asks
        bool maximizedAgain;
    };
    const std::string rect = R"("x":300,"y":150,"width":1000,"height":650)";
    // 295,121 is 5 left of and 29 above the saved 300,150. A window that started windowed is left
    // where it is, as it had no start mode to leave, and without a saved position there is nothing
    // to put back. A file that does not mention startFull starts in full screen.
    const std::vector<Case> cases = {
        {"full screen, put back off by the frame",
         "{" + rect + R"(,"startFull":true})",
         {295, 121},
         {"300,150"},
         false},
        {"full screen, put back right",
         "{" + rect + R"(,"startFull":true})",
         {300, 150},
         {},
         false},
        {"saved maximized under start-in-full-screen",
         "{" + rect + R"(,"maximized":true,"startFull":true})",
         {295, 121},
         {"300,150"},
         true},
        {"saved maximized",
         "{" + rect + R"(,"maximized":true,"startFull":false})",
         {295, 121},
         {"300,150"},
         false},
        {"windowed", "{" + rect + R"(,"startFull":false})", {295, 121}, {}, false},
        {"full screen with no saved position",
         R"({"width":1000,"height":650})",
         {460, 215},
         {},
         false},
    };
    for (const Case& c : cases) {
        FakeShell fresh;
        fresh.configDir = shell.configDir;
        fresh.position = {300, 150};
        fresh.inner = {1000, 650};
        saved(c.file);
        auto made = vh::setup_app(fresh.app, cfg, services);
        ASSERT_TRUE(made) << c.what;
        // made holds the Desk's shared pointer, so this reference stays valid to the end of the
        // round.
        vh::Desk& desk = **made;
        fresh.emit(vh::WindowEvent::Resized); // still in its start mode
        EXPECT_EQ(fresh.count("move"), 0) << c.what;

        // Back to normal (maximized forgotten, or un-maximized by the player).
        fresh.full = fresh.maximized = false;
        fresh.position = c.backAt;
        fresh.emit(vh::WindowEvent::Resized);
        // Saved as maximized but started in full screen: the first return maximizes again and
        // leaves the position alone. The move waits for the next return, when the player
        // un-maximizes.
        if (c.maximizedAgain) {
            EXPECT_TRUE(fresh.maximized) << c.what;
            EXPECT_EQ(fresh.count("move"), 0) << c.what;
            // The resize that the new maximizing brings must not use up the pending move.
            fresh.emit(vh::WindowEvent::Resized);
            fresh.maximized = false; // the player un-maximizes
            fresh.position = c.backAt;
            fresh.emit(vh::WindowEvent::Resized);
        }
        EXPECT_EQ(fresh.args("move"), c.moves) << c.what;
        fresh.emit(vh::WindowEvent::Moved);
        fresh.position = {10, 10}; // the player moves it: never put back again
        fresh.emit(vh::WindowEvent::Moved);
        // The list is the same as before the player's move, so the correction happens once and
        // does not fight the player. The new place 10,10 is then recorded as the normal rectangle.
        EXPECT_EQ(fresh.args("move"), c.moves) << c.what;
        EXPECT_EQ(desk.normalRect, (Rect{10, 10, 1000, 650})) << c.what;
    }
}
