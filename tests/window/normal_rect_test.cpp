/*
 * Checks how the window's normal rectangle, the one kept while it is maximized or in full screen,
 * is measured, held back and saved. The fake shell supplies scale, position and sizes in physical
 * pixels, which end up as a logical Rect in the Desk; moves and resizes record it, and a close
 * request writes it to the state file. That Rect outlives a single event, so tests that loop over
 * cases must reset it or record a known one at the start of a round. The order of events matters
 * too, since a resize can arrive before the state that explains it.
 */
#include "window/normal_rect.hpp"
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

// ---- the normal rectangle ----

TEST_F(WindowFixture, RememberRecordsLogicalRectangle) {
    // The fixture's scale is 2, so the physical 300,100 and 2560x1600 become 150,50 and 1280x800.
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{150, 50, 1280, 800}));
    // The three mode questions come first, so the geometry need not be read when one of them rules
    // the window out.
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{
                               "is_full_screen", "is_maximized", "is_minimized", "scale_factor",
                               "outer_position", "inner_size", "outer_size", "work_area"}));
    for (auto& call : shell.log())
        EXPECT_FALSE(call.held.any()) << call.op;
}

TEST_F(WindowFixture, RememberSkipsFullMaximizedMinimized) {
    // One mode is on at a time. The count covers the whole log, so 0 in the third round speaks for
    // the earlier rounds too.
    for (bool* mode : {&shell.full, &shell.maximized, &shell.minimized}) {
        *mode = true;
        vh::remember_normal_rect(desk, shell.window);
        EXPECT_EQ(normal_rect(), std::nullopt);
        EXPECT_EQ(shell.count("outer_position"), 0);
        *mode = false;
    }
}

TEST_F(WindowFixture, RememberFailedQueries) {
    // A failed mode question counts as no.
    for (const char* op : {"is_full_screen", "is_maximized", "is_minimized"})
        shell.fail(op);
    // The modes stay on and their questions keep failing to the end of this test, so everything
    // recorded below depends on a failed answer counting as no.
    shell.full = shell.maximized = shell.minimized = true;
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{150, 50, 1280, 800}));

    // A failed scale factor counts as 1.
    shell.fail("scale_factor");
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{300, 100, 2560, 1600}));

    // Without a size the old rectangle stays.
    shell.fail("scale_factor", false);
    // The position changes while the size is refused, so a rectangle updated by halves would show
    // up as 0,0.
    shell.position = {0, 0};
    shell.fail("inner_size");
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{300, 100, 2560, 1600}));
    shell.fail("inner_size", false);

    // Without a position (Wayland) the size alone: no position is made up.
    shell.fail("outer_position");
    // At scale 2 this gives 1000x600, unlike the old size. The old position 300,100 must go as
    // well, as it belonged to another rectangle.
    shell.inner = {2000, 1200};
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{std::nullopt, std::nullopt, 1000, 600}));

    // Without the frame or the work area, the rectangle counts as normal.
    shell.fail("outer_position", false);
    for (const char* op : {"outer_size", "work_area"}) {
        shell.fail(op);
        shell.outer = {3840, 2160};
        vh::remember_normal_rect(desk, shell.window);
        // The position, set to 0,0 earlier, can be read again, so x and y come back beside the
        // same 1000x600.
        EXPECT_EQ(normal_rect(), (Rect{0, 0, 1000, 600})) << op;
        shell.fail(op, false);
    }
}

// Some window managers (xfwm4) send a maximized or full-screen window's new
// size before its new state: a rectangle that fills the work area is held
// back until the state says what it was.
TEST_F(WindowFixture, AFillingRectangleWaitsForTheWindowState) {
    shell.scale = 1;
    shell.workArea = {0, 0, 1920, 1056}; // a panel below
    // position, inner and outer are what the resize reports, the two After flags are the state
    // that follows it, and saved is the rectangle the file must hold in the end.
    struct Case {
        std::string what;
        Point position;
        Extent inner, outer;
        bool maximizedAfter, fullAfter;
        Rect saved;
    };
    const Rect normal{300, 150, 1000, 650};
    // Filling is judged with the frame: at -5,-5 an outer 1930x1066 reaches 1925,1061 and covers
    // the 1920x1056 work area, while at 1,0 an outer 1910x1056 ends at 1911 and leaves a gap, so
    // it is recorded at once.
    const std::vector<Case> cases = {
        {"maximized by the window manager",
         {0, 0},
         {1920, 1032},
         {1920, 1056},
         true,
         false,
         normal},
        {"its own full screen", {0, 0}, {1920, 1080}, {1920, 1080}, false, true, normal},
        {"frame extents not yet updated",
         {-5, -5},
         {1920, 1032},
         {1930, 1066},
         true,
         false,
         normal},
        // Still normal when saved: the player made it that big.
        {"resized to fill the screen",
         {0, 0},
         {1910, 1022},
         {1920, 1056},
         false,
         false,
         {0, 0, 1910, 1022}},
        {"nearly filling", {1, 0}, {1900, 1022}, {1910, 1056}, false, false, {1, 0, 1900, 1022}},
    };
    for (const Case& c : cases) {
        // The rounds share one Desk and one shell, so each starts by recording the same normal
        // rectangle anew. If that fails, the later checks would prove nothing, hence the ASSERT.
        shell.full = shell.maximized = false;
        shell.position = {300, 150};
        shell.inner = {1000, 650};
        shell.outer = {1010, 680};
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
        ASSERT_EQ(normal_rect(), normal);

        // The resize arrives while the window still says it is normal...
        shell.position = c.position;
        shell.inner = c.inner;
        shell.outer = c.outer;
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        // The row is recognised by its text, so renaming "nearly filling" in the table means
        // renaming it here.
        bool filling = c.what != "nearly filling";
        EXPECT_EQ(normal_rect(), filling ? normal : c.saved) << c.what;
        // ...and then its state.
        shell.maximized = c.maximizedAfter;
        shell.full = c.fullAfter;
        // The two cases that stay normal get no second resize. For the window resized to fill the
        // screen, the close request itself must settle the matter and save the 1910x1022 held back
        // until then.
        if (c.maximizedAfter || c.fullAfter)
            vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::CloseRequested);
        auto saved = vh::load_window_state(desk.stateFile, desk.cfg, shell.app);
        EXPECT_EQ(saved.x, c.saved.x) << c.what;
        EXPECT_EQ(saved.y, c.saved.y) << c.what;
        EXPECT_EQ(saved.width, c.saved.width) << c.what;
        EXPECT_EQ(saved.height, c.saved.height) << c.what;
        EXPECT_EQ(saved.maximized, c.maximizedAfter) << c.what;
        EXPECT_EQ(saved.fullscreen, c.fullAfter) << c.what;
    }
}

// Where the desktop never tells positions (Wayland), the ones in the file
// are kept as they were, and none is made up on a first run.
TEST_F(WindowFixture, APositionNeverSeenIsNeverSaved) {
    shell.positionsSeen = false;
    shell.fail("outer_position");
    shell.scale = 1;
    shell.inner = {1100, 700};
    // An empty file text stands for no file at all, not for an empty file.
    struct Case {
        std::string file;
        std::string written;
    };
    // The second file keeps its 2500,90 but takes the new size 1100x700. The languages differ
    // because a file without one loads as "th", while a missing file leaves it empty.
    const std::vector<Case> cases = {
        {"", R"({"x":null,"y":null,"width":1100.0,"height":700.0,"maximized":false,)"
             R"("fullscreen":false,"startFull":true,"lang":""})"},
        // Saved on X11 with a monitor this desktop does not show: kept.
        {R"({"x":2500,"y":90,"width":1000,"height":650,"startFull":false})",
         R"({"x":2500.0,"y":90.0,"width":1100.0,"height":700.0,"maximized":false,)"
         R"("fullscreen":false,"startFull":false,"lang":"th"})"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(desk.stateFile);
        if (!c.file.empty()) {
            std::filesystem::create_directories(desk.stateFile.parent_path());
            write_text(desk.stateFile, c.file);
        }
        desk.win = vh::load_window_state(desk.stateFile, desk.cfg, shell.app);
        {
            // Without the reset, the rectangle of the previous round could end up in this round's
            // file.
            std::lock_guard guard(desk.normalRectLock);
            desk.normalRect.reset();
        }
        // A saved position is not used to place the window here, although it is written back to
        // the file below.
        EXPECT_FALSE(vh::place_window(desk.win, desk.cfg, shell.app).position) << c.file;
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::CloseRequested);
        EXPECT_EQ(file(), c.written) << c.file;
    }
    EXPECT_EQ(shell.count("monitors"), 0);
}

TEST_F(WindowFixture, RememberTreatsUnusableScaleAsOne) {
    // Dividing by zero, NaN or infinity gives no usable numbers, and a negative scale would flip
    // the signs, so the physical values go through as if the scale were 1.
    for (double scale : {0.0, -2.0, kNaN, kInf}) {
        shell.scale = scale;
        vh::remember_normal_rect(desk, shell.window);
        EXPECT_EQ(normal_rect(), (Rect{300, 100, 2560, 1600})) << scale;
    }
}

// ---- window events ----

TEST_F(WindowFixture, ResizedRecordsAndTellsThePageAboutMinimizing) {
    struct Case {
        bool minimized;
        bool queryFails;
        const char* script;
        bool recorded;
    };
    // In the last row the window is minimized but the question fails, which counts as no: the page
    // is told false and the rectangle is recorded.
    const Case cases[] = {
        {false, false, "window.__vhMin=false", true},
        {true, false, "window.__vhMin=true", false},
        {true, true, "window.__vhMin=false", true},
    };
    for (const Case& c : cases) {
        {
            // Cleared so that has_value() below speaks of this round alone.
            std::lock_guard guard(desk.normalRectLock);
            desk.normalRect.reset();
        }
        shell.minimized = c.minimized;
        shell.fail("is_minimized", c.queryFails);
        shell.clear_log();
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        EXPECT_EQ(shell.args("eval_script"), std::vector<std::string>{c.script});
        EXPECT_EQ(normal_rect().has_value(), c.recorded);
        // The script runs after the rectangle has been dealt with, so a page that refuses it
        // cannot prevent the recording.
        EXPECT_EQ(shell.ops().back(), "eval_script");
    }
    shell.fail("eval_script");
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized); // dropped
    // Resizing alone does not write the file.
    EXPECT_EQ(file(), std::nullopt);
}

TEST_F(WindowFixture, MovedRecordsOnly) {
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
    EXPECT_EQ(normal_rect(), (Rect{150, 50, 1280, 800}));
    // A move cannot change whether the window is minimized, so the page hears nothing.
    EXPECT_EQ(shell.count("eval_script"), 0);
    EXPECT_EQ(file(), std::nullopt);
}

TEST_F(WindowFixture, CloseRequestedSaves) {
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
    // Maximized after the move was recorded, so the file pairs the earlier normal rectangle with
    // maximized true.
    shell.maximized = true;
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::CloseRequested);
    EXPECT_EQ(file(), R"({"x":150.0,"y":50.0,"width":1280.0,"height":800.0,"maximized":true,)"
                      R"("fullscreen":false,"startFull":true,"lang":""})");
}

TEST_F(WindowFixture, OtherEventsDoNothing) {
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Other);
    EXPECT_TRUE(shell.log().empty());
    EXPECT_EQ(file(), std::nullopt);
}

// The first-run road: no file, full screen, closed at once.
TEST_F(WindowFixture, FirstRunThenCloseWritesTheFirstRunFile) {
    // A missing file loads with an empty language, and closing writes it out empty. When that file
    // is read back the empty language becomes "th", the one field that differs from kFallback
    // apart from nothing else.
    desk.win = vh::load_window_state(desk.stateFile, desk.cfg, shell.app);
    EXPECT_EQ(desk.win, kFallback);
    shell.full = true;
    vh::remember_normal_rect(desk, shell.window); // full screen: nothing recorded
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::CloseRequested);
    // No rectangle was loaded or recorded, so the four numbers are null instead of the size of the
    // full screen.
    EXPECT_EQ(file(), R"({"x":null,"y":null,"width":null,"height":null,"maximized":false,)"
                      R"("fullscreen":true,"startFull":true,"lang":""})");
    // ...and it reads back as a first run that has seen the file.
    EXPECT_EQ(vh::load_window_state(desk.stateFile, desk.cfg, shell.app),
              state({}, {}, {}, {}, false, false, true, "th"));
}

} // namespace
