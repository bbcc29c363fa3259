/*
 * Drives the window actions against a FakeShell, which logs each window operation with its
 * arguments and the Desk locks held at that moment. An action typically asks the window for its
 * mode, changes it, saves window.json and rebuilds the menu; the tests compare the window, the
 * file, the installed menu and the log afterwards. Failures are injected by operation name and
 * stay on until switched off. The last test leaves the single-threaded fixture and runs the
 * actions from several threads at once.
 */
#include "../fake_window.hpp"
#include "window/actions.hpp"
#include "window/normal_rect.hpp"
#include "window/window_store.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

namespace {

using vh::testing::FakeShell;
using vh::testing::HeldLocks;
using vh::testing::read_text;
using vh::testing::ScratchDir;

// Gives each test its own scratch directory, desk and fake shell. The shell is handed the desk's
// address, so desk has to be declared before it and is destroyed after it.
struct ActionsFixture : ::testing::Test {
    ScratchDir dir;
    vh::Desk desk;
    FakeShell shell{&desk};

    // Full screen at start is switched off explicitly, so that the toggle tests begin from a known
    // value.
    ActionsFixture() {
        desk.cfg.start = "https://varnholt.example/play";
        desk.stateFile = dir.path / "window.json";
        desk.win.startFull = false;
    }
    // Gives nullopt while no file has been written, which is how tests prove that an action saved
    // nothing.
    std::optional<std::string> file() { return read_text(desk.stateFile); }
    // Keeps "not saved" apart from "saved": a missing file gives nullopt, while a file with broken
    // JSON throws and fails the test.
    std::optional<nlohmann::json> saved() {
        auto bytes = file();
        if (!bytes)
            return std::nullopt;
        return nlohmann::json::parse(*bytes);
    }
    // Valid only once a menu bar has been installed. The item at (0, 0) shows full screen and the
    // one at (0, 1) shows full screen at start; a wrong index throws from at().
    const vh::MenuNode& installed(std::size_t menu, std::size_t item) {
        return shell.installed->menus.at(menu).children.at(item);
    }
    bool menu_shown() {
        // Takes the flag's own lock, so it must not be called where that lock is already held.
        std::lock_guard guard(desk.menuShownLock);
        return desk.menuShown;
    }
    // No window operation runs under two Desk locks, under the normal
    // rectangle's lock, or under a lock the caller should have released.
    void expect_lock_rules() {
        // Looks at all calls since the last clear_log. The tables clear the log for each row, so a
        // failure belongs to the row just run.
        for (auto& call : shell.log()) {
            EXPECT_FALSE(call.held.normalRect) << call.op;
            EXPECT_FALSE(call.held.win && call.held.menuShown) << call.op;
        }
    }
};

// The window entered or left full screen without the app's actions (the
// page's own full screen, the window manager): the file and the menu follow,
// and nothing is done twice when the app's own change is reported back.
TEST_F(ActionsFixture, FollowFullScreenTable) {
    struct Case {
        const char* name;
        bool recorded; // window.json's full screen before
        bool full;     // the window's
        bool queryFails;
        bool saves;
    };
    // The menu and file follow only when the window's answer differs from the recorded value. In
    // the first row false is recorded and the window says true, so both are updated. In the last
    // row the values differ too, but the failed question leaves nothing to follow.
    const Case cases[] = {
        {"the page entered full screen", false, true, false, true},
        {"the page left full screen", true, false, false, true},
        {"the app's own change, reported back", true, true, false, false},
        {"nothing changed", false, false, false, false},
        {"the window cannot say", false, true, true, false},
    };
    for (const Case& c : cases) {
        // Without this, the file of an earlier row would pass for a save made by this one.
        std::filesystem::remove(desk.stateFile);
        {
            // The inner scope releases the lock before the event is handled, because saving takes
            // it again.
            std::lock_guard guard(desk.winLock);
            desk.win.fullscreen = c.recorded;
        }
        shell.full = c.full;
        shell.fail("is_full_screen", c.queryFails);
        shell.clear_log();
        // The event only says that something changed, not what, so the handler has to ask the
        // window for its mode.
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::FullScreenChanged);
        // Following must never set the mode itself, or the window would be driven by its own
        // report.
        EXPECT_EQ(shell.count("set_full_screen"), 0) << c.name;
        auto json = saved();
        EXPECT_EQ(json.has_value(), c.saves) << c.name;
        EXPECT_EQ(shell.count("install_menu"), c.saves ? 1 : 0) << c.name;
        if (c.saves) {
            EXPECT_EQ((*json)["fullscreen"], c.full) << c.name;
            EXPECT_EQ(installed(0, 0).checked, c.full) << c.name;
        }
        expect_lock_rules();
    }
}

TEST_F(ActionsFixture, ToggleFullScreenTable) {
    struct Case {
        const char* name;
        bool full;
        bool queryFails;
        bool setFails;
        const char* target;
        bool fullAfter;
    };
    // A failed question counts as windowed, so the toggle then asks for full screen. In the third
    // row the window is full already and is still sent "true". The last row shows that a refused
    // change does not stop the save and the rebuild.
    const Case cases[] = {
        {"windowed", false, false, false, "true", true},
        {"full screen", true, false, false, "false", false},
        {"unknown mode enters full screen", true, true, false, "true", true},
        {"unknown mode, windowed", false, true, false, "true", true},
        {"set refused: still saved and rebuilt", false, false, true, "true", false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(desk.stateFile);
        shell.full = c.full;
        shell.fail("is_full_screen", c.queryFails);
        shell.fail("set_full_screen", c.setFails);
        shell.clear_log();
        vh::toggle_full_screen(desk, shell.window);
        // Comparing the whole list also proves that the window was asked to change exactly once.
        EXPECT_EQ(shell.args("set_full_screen"), std::vector<std::string>{c.target}) << c.name;
        EXPECT_EQ(shell.full, c.fullAfter) << c.name;
        auto json = saved();
        ASSERT_TRUE(json) << c.name;
        // What the save asked of the window, a failed question giving false.
        EXPECT_EQ((*json)["fullscreen"], c.fullAfter && !c.queryFails) << c.name;
        EXPECT_EQ(shell.count("install_menu"), 1) << c.name;
        // The rebuild asks the window again, so the check mark follows its answer and not the mode
        // that was requested. With the question still failing, the item is unchecked even though
        // the window is full.
        EXPECT_EQ(installed(0, 0).checked, c.fullAfter && !c.queryFails) << c.name;
        expect_lock_rules();
    }
}

TEST_F(ActionsFixture, ToggleFullScreenOrderAndLocks) {
    vh::toggle_full_screen(desk, shell.window);
    auto log = shell.log();
    std::vector<std::string> ops;
    for (auto& call : log)
        ops.push_back(call.op);
    // ask, set, save (asks with Desk.win held), rebuild (asks, builds, installs, hides)
    EXPECT_EQ(ops, (std::vector<std::string>{"is_full_screen", "set_full_screen", "is_full_screen",
                                             "is_maximized", "is_full_screen", "build_menu",
                                             "install_menu", "attach_menu"}));
    // The flags stand for Desk.win, the normal rectangle and the menu flag, in that order.
    const HeldLocks none{}, winOnly{true, false, false};
    EXPECT_EQ(log[0].held, none);
    EXPECT_EQ(log[1].held, none);
    // Entries 2 and 3 are the questions asked by the save, the only part of this action that runs
    // with Desk.win held. The rebuild starts at entry 4, after the lock is released.
    EXPECT_EQ(log[2].held, winOnly);
    EXPECT_EQ(log[3].held, winOnly);
    for (std::size_t i = 4; i < log.size(); ++i)
        EXPECT_EQ(log[i].held, none) << log[i].op;
}

TEST_F(ActionsFixture, TwoTogglesReturnAndEachSavesAndRebuilds) {
    std::vector<std::string> files;
    vh::toggle_full_screen(desk, shell.window);
    // Read between the two toggles, because the second save replaces the content.
    files.push_back(*file());
    vh::toggle_full_screen(desk, shell.window);
    files.push_back(*file());
    EXPECT_FALSE(shell.full);
    EXPECT_EQ(shell.args("set_full_screen"), (std::vector<std::string>{"true", "false"}));
    EXPECT_EQ(shell.count("install_menu"), 2);
    // The search is on the raw text, so it relies on the file being written without a space after
    // the colon.
    EXPECT_NE(files[0].find("\"fullscreen\":true"), std::string::npos);
    EXPECT_NE(files[1].find("\"fullscreen\":false"), std::string::npos);
}

TEST_F(ActionsFixture, FailedSaveChangesNothingElse) {
    // A regular file stands where the directory should be, so window.json cannot be created below
    // it.
    vh::testing::write_text(dir.path / "blocker", "a file");
    desk.stateFile = dir.path / "blocker" / "window.json";
    vh::toggle_full_screen(desk, shell.window);
    EXPECT_TRUE(shell.full);
    // The state in memory is updated although writing failed, and the menu is still rebuilt. It
    // stays detached because the flag for showing it was never set.
    EXPECT_TRUE(desk.win.fullscreen);
    EXPECT_EQ(shell.count("install_menu"), 1);
    EXPECT_TRUE(installed(0, 0).checked);
    EXPECT_FALSE(shell.menuAttached);
}

TEST_F(ActionsFixture, LeaveFullScreen) {
    // Windowed, or the question fails: nothing is done, saved or rebuilt.
    for (bool queryFails : {false, true}) {
        // The first round has a windowed window that answers, the second a full one that does not.
        // A failed question means "do nothing" here, whereas the toggle reads it as windowed and
        // enters full screen.
        shell.full = queryFails;
        shell.fail("is_full_screen", queryFails);
        shell.clear_log();
        vh::leave_full_screen(desk, shell.window);
        EXPECT_EQ(shell.ops(), std::vector<std::string>{"is_full_screen"});
        EXPECT_EQ(file(), std::nullopt);
    }
    shell.fail("is_full_screen", false);
    shell.full = true;
    vh::leave_full_screen(desk, shell.window);
    EXPECT_FALSE(shell.full);
    EXPECT_EQ((*saved())["fullscreen"], false);
    EXPECT_EQ(shell.count("install_menu"), 1);
}

TEST_F(ActionsFixture, ReloadGoesThroughTheLauncher) {
    shell.full = true;
    vh::reload_to_launcher(shell.window);
    // The target is the launcher page and not the configured start address.
    EXPECT_EQ(shell.args("navigate"), std::vector<std::string>{"http://app.localhost/index.html"});
    EXPECT_EQ(shell.ops(), std::vector<std::string>{"navigate"}); // full screen untouched
    EXPECT_EQ(file(), std::nullopt);
    shell.fail("navigate");
    vh::reload_to_launcher(shell.window); // dropped
    // The failed call is logged as well, so 2 proves that the second attempt was made and its
    // error dropped.
    EXPECT_EQ(shell.count("navigate"), 2);
}

TEST_F(ActionsFixture, ToggleMenuBarShowsThenHides) {
    // Installed hidden, as at start.
    auto handle = shell.window.build_menu(vh::MenuBar{});
    ASSERT_TRUE(shell.window.install_menu(*handle));
    ASSERT_TRUE(shell.window.attach_menu(false));
    shell.clear_log();

    vh::toggle_menu_bar(desk, shell.window);
    EXPECT_TRUE(menu_shown());
    EXPECT_TRUE(shell.menuAttached);
    vh::toggle_menu_bar(desk, shell.window);
    EXPECT_FALSE(menu_shown());
    EXPECT_FALSE(shell.menuAttached);
    EXPECT_EQ(shell.args("attach_menu"), (std::vector<std::string>{"true", "false"}));
    // The flag's lock is held while the show or hide is requested.
    const HeldLocks menuOnly{false, false, true};
    for (auto& call : shell.log())
        EXPECT_EQ(call.held, menuOnly) << call.op;
    // Whether the menu bar is shown is not saved, so no file may appear.
    EXPECT_EQ(file(), std::nullopt);
}

TEST_F(ActionsFixture, ToggleMenuBarFailureStillFlips) {
    // The failure stays on for both toggles. The flag flips each time whatever the window answers,
    // so it records what was asked for.
    shell.fail("attach_menu");
    vh::toggle_menu_bar(desk, shell.window);
    EXPECT_TRUE(menu_shown());
    vh::toggle_menu_bar(desk, shell.window);
    EXPECT_FALSE(menu_shown());
}

TEST_F(ActionsFixture, ShowAndHideOnlyAttachOrDetachTheInstalledBar) {
    // They never build or install a bar of their own: a window without one
    // ignores the request.
    vh::show_menu_bar(shell.window);
    vh::hide_menu_bar(shell.window);
    vh::show_menu_bar(shell.window);
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"attach_menu", "attach_menu", "attach_menu"}));
    EXPECT_EQ(shell.args("attach_menu"), (std::vector<std::string>{"true", "false", "true"}));
}

TEST_F(ActionsFixture, ToggleStartFullTable) {
    struct Case {
        const char* name;
        bool startFull;
        bool full;
        bool queryFails;
        std::vector<std::string> sets;
        bool fullAfter;
    };
    // Turning the setting on enters full screen unless the window says it is there already; a
    // failed question counts as windowed, so the third row sends "true" once more. Turning it off
    // never touches the window, whatever its mode.
    const Case cases[] = {
        {"on while windowed enters full screen", false, false, false, {"true"}, true},
        {"on while in full screen only marks", false, true, false, {}, true},
        {"on, unknown mode enters full screen", false, true, true, {"true"}, true},
        {"off leaves full screen", true, true, false, {}, true},
        {"off leaves windowed", true, false, false, {}, false},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(desk.stateFile);
        desk.win.startFull = c.startFull;
        shell.full = c.full;
        shell.fail("is_full_screen", c.queryFails);
        shell.clear_log();
        vh::toggle_start_full(desk, shell.window);
        EXPECT_EQ(desk.win.startFull, !c.startFull) << c.name;
        EXPECT_EQ(shell.args("set_full_screen"), c.sets) << c.name;
        EXPECT_EQ(shell.full, c.fullAfter) << c.name;
        // Saving and rebuilding happen in every row, even where the window is left alone, because
        // the setting itself has changed.
        ASSERT_TRUE(saved()) << c.name;
        EXPECT_EQ((*saved())["startFull"], !c.startFull) << c.name;
        EXPECT_EQ(shell.count("install_menu"), 1) << c.name;
        EXPECT_EQ(installed(0, 1).checked, !c.startFull) << c.name;
        expect_lock_rules();
    }
}

TEST_F(ActionsFixture, ToggleStartFullHoldsWinWhileSettingFullScreen) {
    vh::toggle_start_full(desk, shell.window);
    auto log = shell.log();
    // Fatal on purpose: the lines below index the first two entries.
    ASSERT_GE(log.size(), 2u);
    const HeldLocks winOnly{true, false, false};
    EXPECT_EQ(log[0].op, "is_full_screen");
    EXPECT_EQ(log[0].held, winOnly);
    EXPECT_EQ(log[1].op, "set_full_screen");
    // Unlike toggle_full_screen, which sets the mode with no lock held, this action keeps Desk.win
    // from the question through to the change.
    EXPECT_EQ(log[1].held, winOnly);
    // Rebuild runs after the lock is released.
    EXPECT_EQ(log.back().op, "attach_menu");
    EXPECT_FALSE(log.back().held.any());
    shell.fail("set_full_screen");
    vh::toggle_start_full(desk, shell.window); // off
    vh::toggle_start_full(desk, shell.window); // on again, set refused: dropped
    EXPECT_TRUE(desk.win.startFull);
    EXPECT_EQ((*saved())["startFull"], true);
}

TEST_F(ActionsFixture, OpenGameInBrowser) {
    struct Case {
        const char* start;
        std::vector<std::string> opened;
    };
    // The address is opened in its normalised form: scheme and host in lower case, and "/" added
    // where the path is empty. A start value without a scheme, or an empty one, opens nothing.
    const Case cases[] = {
        {"https://varnholt.example/play", {"https://varnholt.example/play"}},
        {"https://varnholt.example", {"https://varnholt.example/"}},
        {"HTTPS://Varnholt.EXAMPLE/play", {"https://varnholt.example/play"}},
        {"/play", {}},
        {"varnholt.example/play", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        desk.cfg.start = c.start;
        // The list grows over calls, so it is emptied for each row.
        shell.opened.clear();
        vh::open_game_in_browser(desk, shell.app);
        EXPECT_EQ(shell.opened, c.opened) << c.start;
    }
    shell.fail("open_url");
    desk.cfg.start = "https://varnholt.example/play";
    vh::open_game_in_browser(desk, shell.app); // dropped
    EXPECT_TRUE(shell.opened.empty());
}

TEST_F(ActionsFixture, OpenInBrowserPassesTheAddressAsGiven) {
    vh::open_in_browser(shell.app, "https://other.example/a?b#c");
    // Query and fragment must arrive unchanged.
    EXPECT_EQ(shell.opened, std::vector<std::string>{"https://other.example/a?b#c"});
    shell.fail("open_url");
    vh::open_in_browser(shell.app, "https://other.example/");
    // Still only the first address: a refused call adds nothing to the list.
    EXPECT_EQ(shell.opened.size(), 1u);
}

// Actions and window events from several threads at once: no deadlock, and
// the file always holds the state last saved (ThreadSanitizer checks the
// locking of every field).
TEST(ActionsConcurrency, ManyThreadsKeepFileAndMemoryInStep) {
    ScratchDir dir;
    vh::Desk desk;
    desk.stateFile = dir.path / "window.json";
    desk.cfg.start = "https://varnholt.example/play";
    FakeShell shell;
    // Holds the threads back until all of them exist. Otherwise the first could finish its 40
    // rounds before the last is created, and the actions would hardly overlap.
    std::atomic<bool> go{false};
    auto run = [&](auto action) {
        // The action is copied into the thread, since the parameter is gone once run returns. What
        // the actions refer to lives in the test body, which joins every thread before it ends.
        return std::thread([&, action] {
            while (!go)
                std::this_thread::yield();
            for (int i = 0; i < 40; ++i)
                action();
        });
    };
    std::vector<std::thread> threads;
    threads.push_back(run([&] { vh::toggle_full_screen(desk, shell.window); }));
    threads.push_back(run([&] { vh::toggle_start_full(desk, shell.window); }));
    threads.push_back(run([&] { vh::toggle_menu_bar(desk, shell.window); }));
    threads.push_back(run([&] { vh::leave_full_screen(desk, shell.window); }));
    threads.push_back(run([&] {
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
    }));
    threads.push_back(run([&] {
        {
            // The change is made under the lock, which is then released because save_window_state
            // takes it itself. Without the save after it, the last language switch could stay in
            // memory only and the final comparison would fail.
            std::lock_guard guard(desk.winLock);
            desk.win.lang = desk.win.lang == "en" ? "th" : "en";
        }
        vh::save_window_state(desk, shell.window);
    }));
    // Six threads with 40 rounds each now compete for the same desk and window.
    go = true;
    for (auto& thread : threads)
        thread.join();
    std::lock_guard guard(desk.winLock);
    // Compares the full serialised text, so a single field saved too early, or changed without a
    // save, would show up.
    EXPECT_EQ(read_text(desk.stateFile), vh::serialize_window_state(desk.win));
}

} // namespace
