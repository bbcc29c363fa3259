/*
 * Follows the window state through its whole course: loaded from JSON, fitted to the monitors,
 * applied to a new window at start-up, updated by window events and written back on close. A
 * FakeShell plays the desktop: tests set its position, size, modes and failures, then call the
 * functions under test and compare desk, file and call log. Recording and saving are separate
 * steps joined by desk.normalRect: move and resize events fill it, and a save copies it into
 * desk.win and the file. Other tests break single steps of replace_file or kill a saving process
 * to show that the file stays whole.
 */
#include "fake_window.hpp"
#include "startup.hpp"
#include "window_state.hpp"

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

using vh::Extent;
using vh::Monitor;
using vh::Point;
using vh::Rect;
using vh::WinState;
using vh::testing::FakeShell;
using vh::testing::read_text;
using vh::testing::ScratchDir;
using vh::testing::write_text;

// NaN is unequal even to itself, so the serializer row that uses it compares the written bytes,
// not states.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Shared by the load, placement and start-up tests: 1280 x 800 is the size of a first run, and 800
// x 500 is the least that a loaded or placed window gets.
vh::AppCfg test_cfg() {
    vh::AppCfg cfg;
    cfg.window.width = 1280;
    cfg.window.height = 800;
    cfg.window.minWidth = 800;
    cfg.window.minHeight = 500;
    return cfg;
}

// Fills a WinState by position, in member order. {} for a coordinate or a side means absent, which
// is not the same as 0.
WinState state(std::optional<double> x, std::optional<double> y, std::optional<double> width,
               std::optional<double> height, bool maximized, bool fullscreen, bool startFull,
               std::string lang) {
    return WinState{x, y, width, height, maximized, fullscreen, startFull, std::move(lang)};
}

// What a load gives when no usable file exists. The empty lang sets it apart from an accepted
// file, whose lang is read as "en" or "th".
const WinState kFallback = state({}, {}, {}, {}, false, false, true, "");

TEST(NormalizeLang, OnlyExactlyEnStaysEnglish) {
    EXPECT_EQ(vh::normalize_lang("en"), "en");
    for (const char* other : {"th", "", "EN", "En", "en-US", "en ", " en", "e", "fr", "eng"})
        EXPECT_EQ(vh::normalize_lang(other), "th") << '"' << other << '"';
}

// ---- the bytes written ----

TEST(SerializeWindowState, ExactBytes) {
    struct Case {
        WinState state;
        const char* bytes;
    };
    // The rows fix the exact text, so a change of member order, spacing or number format shows up
    // here. Whole values keep a trailing .0 and -0.0 keeps its sign. 123456789012345680.0 has 18
    // integer digits and so becomes 1.2345678901234568e17, while 0.0001 is still written as a
    // decimal.
    const Case cases[] = {
        {kFallback, R"({"x":null,"y":null,"width":null,"height":null,"maximized":false,)"
                    R"("fullscreen":false,"startFull":true,"lang":""})"},
        {state(100, 50, 1280, 800, true, true, false, "en"),
         R"({"x":100.0,"y":50.0,"width":1280.0,"height":800.0,"maximized":true,)"
         R"("fullscreen":true,"startFull":false,"lang":"en"})"},
        {state(-32000, -0.0, 853.3333333333334, 0.1, false, false, true, "th"),
         R"({"x":-32000.0,"y":-0.0,"width":853.3333333333334,"height":0.1,"maximized":false,)"
         R"("fullscreen":false,"startFull":true,"lang":"th"})"},
        // Large and tiny magnitudes: decimal up to 16 integer digits, then exponents.
        {state(100000, 1e15, 1e16, 1.5e-7, false, false, false, ""),
         R"({"x":100000.0,"y":1000000000000000.0,"width":1e16,"height":1.5e-7,)"
         R"("maximized":false,"fullscreen":false,"startFull":false,"lang":""})"},
        {state(0.0001, 123456789012345680.0, 5e-324, 1.7976931348623157e308, false, false, false,
               ""),
         R"({"x":0.0001,"y":1.2345678901234568e17,"width":5e-324,"height":1.7976931348623157e308,)"
         R"("maximized":false,"fullscreen":false,"startFull":false,"lang":""})"},
        // No JSON form for these: written as absent.
        {state(kNaN, kInf, -kInf, 0, false, false, true, ""),
         R"({"x":null,"y":null,"width":null,"height":0.0,"maximized":false,)"
         R"("fullscreen":false,"startFull":true,"lang":""})"},
        {state({}, {}, {}, {}, false, false, true, "a\"b\\c\n\x01ไทย"),
         R"({"x":null,"y":null,"width":null,"height":null,"maximized":false,)"
         R"("fullscreen":false,"startFull":true,"lang":"a\"b\\c\n\u0001ไทย"})"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::serialize_window_state(c.state), c.bytes);
}

TEST(SerializeWindowState, NumbersReadBackExactly) {
    std::mt19937_64 random(7);
    std::uniform_int_distribution<std::uint64_t> bits;
    std::uniform_real_distribution<double> pixels(-5000, 5000);
    for (int i = 0; i < 4000; ++i) {
        double value = i % 2 ? pixels(random) : std::bit_cast<double>(bits(random));
        // Random bits can also form an infinity or NaN. Those are written as null, and the
        // is_number check below would fail on them.
        if (!std::isfinite(value))
            continue;
        WinState written = state(value, {}, {}, {}, false, false, true, "");
        std::string bytes = vh::serialize_window_state(written);
        auto parsed = nlohmann::json::parse(bytes);
        ASSERT_TRUE(parsed["x"].is_number()) << bytes;
        ASSERT_EQ(parsed["x"].get<double>(), value) << bytes;
        std::string text = bytes.substr(5, bytes.find(',') - 5); // after {"x":
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << bytes;
    }
}

// ---- reading ----

struct LoadFixture : ::testing::Test {
    ScratchDir dir;
    FakeShell shell;
    vh::AppCfg cfg = test_cfg();
    std::filesystem::path file = dir.path / "window.json";

    // Puts the text at file and loads it. nullopt means no file at all, while an empty string
    // makes an empty file. Without the removal, a call with nullopt would read the text of an
    // earlier call.
    WinState load(std::optional<std::string> text) {
        std::filesystem::remove(file);
        if (text)
            write_text(file, *text);
        return vh::load_window_state(file, cfg, shell.app);
    }
};

TEST_F(LoadFixture, FileTable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        WinState expected;
    };
    const std::string good =
        R"({"x":100.0,"y":50.0,"width":1280.0,"height":800.0,)"
        R"("maximized":true,"fullscreen":false,"startFull":false,"lang":"en"})";
    // The rows fall into three groups. Text that is not exactly one JSON object, or has a wrong
    // type, a repeated member or a number beyond the range of double, gives kFallback. Harmless
    // differences pass: outer white space, whole numbers, null geometry and unknown members, with
    // names compared by exact case. The rest is repaired: a lone width drops the geometry and both
    // modes, 300 x 200 is raised to 800 x 500, and an absent startFull counts as true. A lone x is
    // kept even at 99999, since only a full pair is checked against monitors.
    const Case cases[] = {
        {"missing", std::nullopt, kFallback},
        {"empty", "", kFallback},
        {"not JSON", "window", kFallback},
        {"cut short", good.substr(0, good.size() - 1), kFallback},
        {"an array", "[1,2]", kFallback},
        {"a string", "\"{}\"", kFallback},
        {"byte-order mark", "\xEF\xBB\xBF" + good, kFallback},
        {"bad UTF-8", R"({"lang":"en","other":"\xC3\x28"})", kFallback},
        {"maximized a string", R"({"width":1000,"height":700,"maximized":"true"})", kFallback},
        {"maximized null", R"({"maximized":null})", kFallback},
        {"startFull a number", R"({"startFull":0})", kFallback},
        {"lang a number", R"({"lang":1})", kFallback},
        {"lang null", R"({"lang":null})", kFallback},
        {"x a string", R"({"x":"100","width":1000,"height":700})", kFallback},
        {"width a boolean", R"({"width":true,"height":700})", kFallback},
        {"number too large", R"({"width":1e400,"height":700})", kFallback},
        {"member twice", R"({"width":1000,"height":700,"width":1000})", kFallback},
        {"lang twice", R"({"lang":"en","lang":"en"})", kFallback},
        {"trailing text", good + "x", kFallback},
        {"second object", good + "{}", kFallback},
        {"trailing white space", " \n" + good + " \r\n\t",
         state(100, 50, 1280, 800, true, false, false, "en")},
        {"the app's own file", good, state(100, 50, 1280, 800, true, false, false, "en")},
        {"empty object", "{}", state({}, {}, {}, {}, false, false, true, "th")},
        {"fr read as th", R"({"lang":"fr"})", state({}, {}, {}, {}, false, false, true, "th")},
        {"EN read as th", R"({"lang":"EN"})", state({}, {}, {}, {}, false, false, true, "th")},
        {"whole numbers", R"({"x":10,"y":20,"width":1000,"height":700})",
         state(10, 20, 1000, 700, false, false, true, "th")},
        {"nulls are absent", R"({"x":null,"y":null,"width":null,"height":null,"lang":"en"})",
         state({}, {}, {}, {}, false, false, true, "en")},
        {"unknown and differently cased members skipped",
         R"({"Width":5,"extra":{"a":[1,{}]},"width":1000,"height":700,"LANG":"en"})",
         state({}, {}, 1000, 700, false, false, true, "th")},
        {"width without height",
         R"({"x":10,"y":20,"width":1000,"maximized":true,"fullscreen":true,"startFull":false,"lang":"en"})",
         state({}, {}, {}, {}, false, false, false, "en")},
        {"height null", R"({"x":10,"y":20,"width":1000,"height":null,"fullscreen":true})",
         state({}, {}, {}, {}, false, false, true, "th")},
        {"below the minimum", R"({"width":300,"height":200})",
         state({}, {}, 800, 500, false, false, true, "th")},
        {"one side below the minimum", R"({"width":1000.5,"height":499.9})",
         state({}, {}, 1000.5, 500, false, false, true, "th")},
        {"x without y kept as read", R"({"x":99999,"width":1000,"height":700})",
         state(99999, {}, 1000, 700, false, false, true, "th")},
        {"full screen kept", R"({"width":1000,"height":700,"fullscreen":true,"startFull":false})",
         state({}, {}, 1000, 700, false, true, false, "th")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(load(c.text), c.expected) << c.name;
}

TEST_F(LoadFixture, UnreadableFileFallsBack) {
    std::filesystem::create_directory(file); // a folder where the file should be
    EXPECT_EQ(vh::load_window_state(file, cfg, shell.app), kFallback);
}

// Only a regular file of at most 1 MiB is read; anything else starts like a
// first run, and nothing waits on a FIFO.
TEST_F(LoadFixture, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    const std::string good = R"({"width":1000,"height":700,"startFull":false,"lang":"en"})";
    const WinState goodState = state({}, {}, 1000, 700, false, false, false, "en");
    // The limit itself is still accepted: good is padded to 1048576 bytes and loads, and one more
    // space makes the loader refuse the whole file.
    const std::size_t limit = 1024 * 1024;
    // The same document padded with white space to the limit and past it.
    std::string atLimit = good + std::string(limit - good.size(), ' ');
    EXPECT_EQ(load(atLimit), goodState);
    EXPECT_EQ(load(atLimit + " "), kFallback);

    // A link to a good file is still followed.
    std::filesystem::path target = dir.path / "elsewhere.json";
    write_text(target, good);
    std::filesystem::remove(file);
    std::filesystem::create_symlink(target, file);
    EXPECT_EQ(vh::load_window_state(file, cfg, shell.app), goodState);

    // A FIFO with no writer, and a device behind a link.
    for (const char* kind : {"fifo", "device"}) {
        SCOPED_TRACE(kind);
        std::filesystem::remove(file);
        if (std::string(kind) == "fifo")
            ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
        else
            std::filesystem::create_symlink("/dev/zero", file);
        // A FIFO without a writer would normally block the open, and /dev/zero would deliver bytes
        // without end. Both must be refused by their kind, the second one after its link has been
        // followed.
        auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(vh::load_window_state(file, cfg, shell.app), kFallback);
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    }
}

// The saved top-left corner must lie on some monitor, in logical pixels.
TEST_F(LoadFixture, PositionAgainstMonitors) {
    shell.monitorList = {
        {0, 0, 1920, 1080, 1},       // logical (0, 0) 1920 x 1080
        {4000, 2000, 2560, 1440, 2}, // logical (2000, 1000) 1280 x 720
        {-3000, 0, 1500, 900, 1.5},  // logical (-2000, 0) 1000 x 600
    };
    struct Case {
        double x, y;
        bool kept;
    };
    // Both sides of each limit are tested, with half pixels to show which limits are inclusive: y
    // = -10 is kept, -10.5 is not. For the third monitor, -3000 / 1.5 = -2000 and 1500 / 1.5 =
    // 1000, so x must lie between -2000 - 80 = -2080 and -1000 - 80 = -1080.
    const Case cases[] = {
        // first monitor: -80 < x < 1840, -10 <= y < 1040
        {100, 100, true},
        {-80, 100, false},
        {-79.5, 100, true},
        {1840, 100, false},
        {1839, 100, true},
        {100, -10, true},
        {100, -11, false},
        {100, -10.5, false},
        {100, 1040, false},
        {100, 1039.5, true},
        // second monitor (scale 2): 1920 < x < 3200, 990 <= y < 1680
        {2000, 1000, true},
        {1920, 1100, false},
        {1920.5, 1100, true},
        {3200, 1100, false},
        {3199, 1100, true},
        {2500, 990, true},
        {2500, 989.5, false},
        {2500, 1680, false},
        {2500, 1679.5, true},
        // in physical pixels the second monitor would start at 4000
        {4100, 2100, false},
        // third monitor (scale 1.5): -2080 < x < -1080, -10 <= y < 560
        {-2080, 100, false},
        {-2079, 100, true},
        {-1080, 100, false},
        {-1081, 100, true},
        {-1500, -10, true},
        {-1500, -11, false},
        {-1500, 560, false},
        {-1500, 559, true},
        // between monitors
        {1880, 100, false},
        {5000, 5000, false},
    };
    for (const Case& c : cases) {
        std::string text = "{\"x\":" + std::to_string(c.x) + ",\"y\":" + std::to_string(c.y) +
                           R"(,"width":1000,"height":700,"maximized":true,"lang":"en"})";
        WinState expected = state(c.x, c.y, 1000, 700, true, false, true, "en");
        if (!c.kept)
            expected.x = expected.y = std::nullopt;
        EXPECT_EQ(load(text), expected) << c.x << ", " << c.y;
    }
}

// A file from another desktop opens a window that is fully on a monitor.
TEST_F(LoadFixture, PlacementFitsTheMonitorItOpensOn) {
    struct Case {
        std::string what;
        std::vector<Monitor> monitors;
        std::string file;
        Extent inner;
        // nullopt leaves the window centred, which happens without a saved position and also when
        // the saved one lies on no monitor.
        std::optional<Point> position;
    };
    const std::vector<Monitor> one{{0, 0, 1920, 1080, 1}};
    const std::vector<Monitor> two{{0, 0, 1920, 1080, 1}, {1920, 0, 2560, 1440, 1}};
    const std::vector<Monitor> hidpi{{0, 0, 3840, 2160, 2}};
    // A window may take the logical monitor less 10 in width and 40 in height, so 1920 x 1080
    // allows 1910 x 1040. The 800 x 500 minimum wins over that on the 640 x 480 monitor. Then the
    // corner is pulled in until the window fits: x = 1839 becomes 1920 - 10 - 1000 = 910. At scale
    // 2, 3840 x 2160 is again 1920 x 1080 logical, so a 1600 x 1000 window moves to 1920 - 10 -
    // 1600 = 310 and 1080 - 40 - 1000 = 40.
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
        // An empty text means a first run, so the file of the previous case must go or it would be
        // loaded again.
        if (c.file.empty())
            std::filesystem::remove(file);
        else
            write_text(file, c.file);
        WinState loaded = vh::load_window_state(file, test_cfg(), shell.app);
        vh::Placement placed = vh::place_window(loaded, test_cfg(), shell.app);
        EXPECT_EQ(placed.inner.width, c.inner.width) << c.what;
        EXPECT_EQ(placed.inner.height, c.inner.height) << c.what;
        // Fatal on a mismatch, because the position is dereferenced below.
        ASSERT_EQ(placed.position.has_value(), c.position.has_value()) << c.what;
        if (c.position) {
            EXPECT_EQ(placed.position->x, c.position->x) << c.what;
            EXPECT_EQ(placed.position->y, c.position->y) << c.what;
        }
    }
}

TEST_F(LoadFixture, NoMonitorsDropsThePosition) {
    const std::string text = R"({"x":100,"y":100,"width":1000,"height":700})";
    // No monitors and a failed monitor question are treated alike: the position is dropped and the
    // size kept. Once the question works again, the same text gives 100, 100.
    shell.monitorList.clear();
    EXPECT_EQ(load(text), state({}, {}, 1000, 700, false, false, true, "th"));
    shell.monitorList = {{0, 0, 1920, 1080, 1}};
    shell.fail("monitors");
    EXPECT_EQ(load(text), state({}, {}, 1000, 700, false, false, true, "th"));
    shell.fail("monitors", false);
    EXPECT_EQ(load(text), state(100, 100, 1000, 700, false, false, true, "th"));
}

TEST_F(LoadFixture, MonitorsAskedOnlyForAPosition) {
    // These two texts lack a full x and y pair, so the load can finish without asking the desktop.
    // The third has both and costs exactly one question.
    load(R"({"width":1000,"height":700})");
    load(R"({"x":1,"width":1000,"height":700})");
    EXPECT_EQ(shell.count("monitors"), 0);
    load(R"({"x":1,"y":1,"width":1000,"height":700})");
    EXPECT_EQ(shell.count("monitors"), 1);
}

// ---- the normal rectangle ----

struct WindowFixture : ::testing::Test {
    ScratchDir dir;
    // Declared before shell, which is given its address, so desk is built first and destroyed
    // last.
    vh::Desk desk;
    FakeShell shell{&desk};
    // The numbers are physical: at scale 2, position 300, 100 is logical 150, 50 and inner size
    // 2560 x 1600 is 1280 x 800. The config folder is only named here, so the first save has to
    // create it.
    WindowFixture() {
        desk.cfg = test_cfg();
        desk.stateFile = dir.path / "config" / "window.json";
        shell.scale = 2;
        shell.position = {300, 100};
        shell.inner = {2560, 1600};
    }
    // Reads the rectangle under its lock and returns a copy, so a test must not already hold
    // normalRectLock when it calls this.
    std::optional<Rect> normal_rect() {
        std::lock_guard guard(desk.normalRectLock);
        return desk.normalRect;
    }
    std::optional<std::string> file() { return read_text(desk.stateFile); }
};

TEST_F(WindowFixture, RememberRecordsLogicalRectangle) {
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{150, 50, 1280, 800}));
    // The order matters: the three modes come first, so that the geometry is asked only for a
    // normal window. The last two answers serve to detect a rectangle that fills the work area.
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{
                               "is_full_screen", "is_maximized", "is_minimized", "scale_factor",
                               "outer_position", "inner_size", "outer_size", "work_area"}));
    // No lock of the desk is held while the shell is asked, so a slow answer does not hold up
    // other users of the state.
    for (auto& call : shell.log())
        EXPECT_FALSE(call.held.any()) << call.op;
}

TEST_F(WindowFixture, RememberSkipsFullMaximizedMinimized) {
    // One mode at a time is switched on through its pointer and off again, so each is shown to be
    // enough on its own. The zero count shows that recording stops before any geometry is asked.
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
    // The three failures stay on until the end of the test, so each later step also runs with
    // these modes true and answered as no.
    shell.full = shell.maximized = shell.minimized = true;
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{150, 50, 1280, 800}));

    // A failed scale factor counts as 1.
    shell.fail("scale_factor");
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{300, 100, 2560, 1600}));

    // Without a size the old rectangle stays.
    shell.fail("scale_factor", false);
    // Differs from the recorded 300, 100, so an update of the position without the size would
    // show.
    shell.position = {0, 0};
    shell.fail("inner_size");
    vh::remember_normal_rect(desk, shell.window);
    EXPECT_EQ(normal_rect(), (Rect{300, 100, 2560, 1600}));
    shell.fail("inner_size", false);

    // Without a position (Wayland) the size alone: no position is made up.
    shell.fail("outer_position");
    shell.inner = {2000, 1200};
    vh::remember_normal_rect(desk, shell.window);
    // 2000 / 2 by 1200 / 2. The position recorded before is cleared, not carried over into the new
    // rectangle.
    EXPECT_EQ(normal_rect(), (Rect{std::nullopt, std::nullopt, 1000, 600}));

    // Without the frame or the work area, the rectangle counts as normal.
    shell.fail("outer_position", false);
    for (const char* op : {"outer_size", "work_area"}) {
        shell.fail(op);
        // An outer size of 3840 x 2160 around a much smaller inner size could look like a filled
        // screen. With either answer absent that comparison cannot be made, so the inner 1000 x
        // 600 is recorded as normal.
        shell.outer = {3840, 2160};
        vh::remember_normal_rect(desk, shell.window);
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
    struct Case {
        std::string what;
        Point position;
        Extent inner, outer;
        bool maximizedAfter, fullAfter;
        Rect saved;
    };
    const Rect normal{300, 150, 1000, 650};
    // Filling is judged by the outer rectangle against the work area on all sides. In the third
    // row it spans -5 to 1925 and -5 to 1061, which covers 0 to 1920 and 0 to 1056. In the last
    // row it spans 1 to 1911, which leaves gaps left and right, so that rectangle is recorded at
    // once.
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
        shell.full = shell.maximized = false;
        shell.position = {300, 150};
        shell.inner = {1000, 650};
        shell.outer = {1010, 680};
        // Records 300, 150, 1000 x 650 as the rectangle to fall back on, replacing what the
        // previous case left.
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
        ASSERT_EQ(normal_rect(), normal);

        // The resize arrives while the window still says it is normal...
        shell.position = c.position;
        shell.inner = c.inner;
        shell.outer = c.outer;
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        bool filling = c.what != "nearly filling";
        EXPECT_EQ(normal_rect(), filling ? normal : c.saved) << c.what;
        // ...and then its state.
        shell.maximized = c.maximizedAfter;
        shell.full = c.fullAfter;
        // When neither mode follows, no further event comes, so the close itself has to settle the
        // rectangle held back: 1910 x 1022 is then saved as the normal size.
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
    // Both are needed to play such a desktop: the shell says that positions are not seen, and
    // asking for one fails.
    shell.positionsSeen = false;
    shell.fail("outer_position");
    shell.scale = 1;
    shell.inner = {1100, 700};
    struct Case {
        std::string file;
        std::string written;
    };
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
            // Drops the size recorded in the previous case, so the result rests on this case's
            // file and events alone.
            std::lock_guard guard(desk.normalRectLock);
            desk.normalRect.reset();
        }
        EXPECT_FALSE(vh::place_window(desk.win, desk.cfg, shell.app).position) << c.file;
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::CloseRequested);
        // The recorded rectangle has a size but no position. The save therefore takes 1100 x 700
        // from it and leaves x and y in desk.win as loaded: null in the first case, 2500 and 90 in
        // the second.
        EXPECT_EQ(file(), c.written) << c.file;
    }
    // The corner was loaded without a check against the monitors, which is how 2500 survives when
    // no monitor shows it.
    EXPECT_EQ(shell.count("monitors"), 0);
}

TEST_F(WindowFixture, RememberTreatsUnusableScaleAsOne) {
    // Dividing by 0 or NaN would give values with no JSON form, and a negative scale would give a
    // negative size. Such a scale counts as 1, so the physical pixels are recorded as they are.
    for (double scale : {0.0, -2.0, kNaN, kInf}) {
        shell.scale = scale;
        vh::remember_normal_rect(desk, shell.window);
        EXPECT_EQ(normal_rect(), (Rect{300, 100, 2560, 1600})) << scale;
    }
}

// ---- saving ----

TEST_F(WindowFixture, SaveWritesExactBytesAndKeepsThemInMemory) {
    // None of these four numbers may reach the file, because a recorded normalRect replaces them
    // all. The modes come from the shell, while startFull and lang pass through from here.
    desk.win = state(1, 2, 1000, 700, false, false, true, "en");
    {
        std::lock_guard guard(desk.normalRectLock);
        desk.normalRect = Rect{150, 50.5, 1280, 800};
    }
    shell.full = true;
    vh::save_window_state(desk, shell.window);
    const char* bytes = R"({"x":150.0,"y":50.5,"width":1280.0,"height":800.0,"maximized":false,)"
                        R"("fullscreen":true,"startFull":true,"lang":"en"})";
    EXPECT_EQ(file(), bytes); // parent folders created, no line break at the end
    EXPECT_EQ(desk.win, state(150, 50.5, 1280, 800, false, true, true, "en"));
    EXPECT_EQ(vh::serialize_window_state(desk.win), bytes);
}

TEST_F(WindowFixture, SaveWithoutNormalRectKeepsLoadedGeometry) {
    // With no rectangle recorded, a save must not invent one: nulls stay null, and in the second
    // half 5, 6, 900 x 600 are written back as loaded.
    desk.win = state({}, {}, {}, {}, false, false, true, "");
    shell.full = true;
    vh::save_window_state(desk, shell.window);
    EXPECT_EQ(file(), R"({"x":null,"y":null,"width":null,"height":null,"maximized":false,)"
                      R"("fullscreen":true,"startFull":true,"lang":""})");

    desk.win = state(5, 6, 900, 600, false, false, false, "th");
    shell.full = false;
    shell.maximized = true;
    vh::save_window_state(desk, shell.window);
    EXPECT_EQ(file(), R"({"x":5.0,"y":6.0,"width":900.0,"height":600.0,"maximized":true,)"
                      R"("fullscreen":false,"startFull":false,"lang":"th"})");
}

TEST_F(WindowFixture, SaveFailedQuestionsGiveFalse) {
    desk.win = state({}, {}, {}, {}, true, true, true, "");
    shell.full = shell.maximized = true;
    shell.fail("is_full_screen");
    shell.fail("is_maximized");
    vh::save_window_state(desk, shell.window);
    EXPECT_FALSE(desk.win.fullscreen);
    EXPECT_FALSE(desk.win.maximized);
    EXPECT_EQ(file(), vh::serialize_window_state(desk.win));
}

TEST_F(WindowFixture, SaveHoldsWinAcrossQuestionsAndWriteNormalRectOnlyInside) {
    std::vector<vh::testing::HeldLocks> atWrite;
    vh::FileIo io;
    io.write = [&](int fd, const char* data, std::size_t size) {
        atWrite.push_back(vh::testing::held_locks(desk));
        return static_cast<long>(::write(fd, data, size));
    };
    {
        std::lock_guard guard(desk.normalRectLock);
        desk.normalRect = Rect{1, 2, 900, 600};
    }
    vh::save_window_state(desk, shell.window, io);
    // Only the win lock may be held during the questions and the write. It keeps the state steady
    // from the first question to the last byte, while normalRectLock is held just long enough to
    // copy the rectangle.
    const vh::testing::HeldLocks winOnly{true, false, false};
    for (auto& call : shell.log())
        EXPECT_EQ(call.held, winOnly) << call.op;
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"is_full_screen", "is_maximized"}));
    // Without this check the loop would also pass if the hook had never run.
    ASSERT_FALSE(atWrite.empty());
    for (auto& held : atWrite)
        EXPECT_EQ(held, winOnly);
    EXPECT_EQ(desk.win.width, 900);
}

TEST_F(WindowFixture, SaveIgnoresAnUncreatableFolder) {
    write_text(dir.path / "blocker", "a file");
    desk.stateFile = dir.path / "blocker" / "sub" / "window.json";
    shell.full = true;
    vh::save_window_state(desk, shell.window); // no crash, nothing reported
    EXPECT_TRUE(desk.win.fullscreen);
    EXPECT_EQ(read_text(desk.stateFile), std::nullopt);
}

// ---- the file is never torn ----

struct ReplaceFixture : ::testing::Test {
    ScratchDir dir;
    std::filesystem::path file = dir.path / "window.json";
    const std::string oldBytes = std::string(300, 'o');
    const std::string newBytes = std::string(5000, 'n');

    std::vector<std::string> names() {
        std::vector<std::string> found;
        for (auto& entry : std::filesystem::directory_iterator(dir.path))
            found.push_back(entry.path().filename().string());
        return found;
    }
};

TEST_F(ReplaceFixture, FailureAtAnyStepKeepsTheOldFile) {
    struct Case {
        const char* name;
        vh::FileIo io;
    };
    // Builds a hook that writes for real until its total allowance is used up, then reports a full
    // disk. An allowance of 0 fails at the first call; 1000 leaves a part-written temporary file
    // that has to be cleaned away.
    auto failing_write_after = [](std::size_t allowed) {
        auto written = std::make_shared<std::size_t>(0);
        return [written, allowed](int fd, const char* data, std::size_t size) -> long {
            if (*written >= allowed) {
                errno = ENOSPC;
                return -1;
            }
            std::size_t part = std::min(size, allowed - *written);
            long wrote = ::write(fd, data, part);
            *written += static_cast<std::size_t>(wrote);
            return wrote;
        };
    };
    std::vector<Case> cases;
    cases.push_back({"first write", {failing_write_after(0), {}, {}}});
    cases.push_back({"part-way", {failing_write_after(1000), {}, {}}});
    // Zero bytes written is no error code, yet it must end the attempt, because a loop that
    // retried it would never finish.
    cases.push_back(
        {"write of nothing", {[](int, const char*, std::size_t) { return 0L; }, {}, {}}});
    cases.push_back({"flush",
                     {{},
                      [](int) {
                          errno = EIO;
                          return -1;
                      },
                      {}}});
    cases.push_back({"rename", {{}, {}, [](const char*, const char*) {
                                    errno = EXDEV;
                                    return -1;
                                }}});
    for (const Case& c : cases) {
        write_text(file, oldBytes);
        EXPECT_FALSE(vh::replace_file(file, newBytes, c.io)) << c.name;
        EXPECT_EQ(read_text(file), oldBytes) << c.name;
        EXPECT_EQ(names(), std::vector<std::string>{"window.json"}) << c.name;
    }
}

TEST_F(ReplaceFixture, ShortWritesStillWriteEverything) {
    vh::FileIo io;
    io.write = [](int fd, const char* data, std::size_t size) {
        // Short counts are legal for a write, so the rest has to be offered again from where the
        // last call stopped. Here 5000 bytes need 715 calls, the last one carrying 2.
        return static_cast<long>(::write(fd, data, std::min<std::size_t>(size, 7)));
    };
    write_text(file, oldBytes);
    ASSERT_TRUE(vh::replace_file(file, newBytes, io));
    EXPECT_EQ(read_text(file), newBytes);
    EXPECT_EQ(names(), std::vector<std::string>{"window.json"});
}

TEST_F(ReplaceFixture, LeftoverTemporaryFileIsOverwritten) {
    // With 9000 bytes it is longer than the new text, so its tail would survive if the file were
    // reused without being emptied.
    write_text(dir.path / "window.json.tmp", std::string(9000, 'x'));
    ASSERT_TRUE(vh::replace_file(file, newBytes));
    EXPECT_EQ(read_text(file), newBytes);
    EXPECT_EQ(names(), std::vector<std::string>{"window.json"});
}

// Whatever has the temporary file's name is removed first: a planted link
// never has its target written.
TEST_F(ReplaceFixture, ALinkInPlaceOfTheTemporaryFileIsNotFollowed) {
    std::filesystem::path target = dir.path / "target";
    for (bool targetExists : {true, false}) {
        SCOPED_TRACE(targetExists ? "existing target" : "dangling link");
        std::filesystem::remove(target);
        std::filesystem::remove(dir.path / "window.json.tmp");
        if (targetExists)
            write_text(target, "precious");
        std::filesystem::create_symlink(target, dir.path / "window.json.tmp");
        ASSERT_TRUE(vh::replace_file(file, newBytes));
        EXPECT_EQ(read_text(file), newBytes);
        // Renaming moves a link itself, not its target, so a link found here would mean that the
        // new bytes had gone elsewhere.
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        EXPECT_EQ(std::filesystem::exists(target), targetExists);
        if (targetExists) {
            EXPECT_EQ(read_text(target), "precious");
        }
        // The status is taken from the link itself, because exists on the path would follow a
        // dangling link and call it absent.
        EXPECT_FALSE(
            std::filesystem::exists(std::filesystem::symlink_status(dir.path / "window.json.tmp")));
    }
}

TEST_F(ReplaceFixture, CreatesAMissingFile) {
    ASSERT_TRUE(vh::replace_file(file, newBytes));
    EXPECT_EQ(read_text(file), newBytes);
}

TEST_F(ReplaceFixture, MissingFolderFails) {
    EXPECT_FALSE(vh::replace_file(dir.path / "absent" / "window.json", newBytes));
}

// A process killed while it saves leaves one complete state behind, old or
// new, and the next start reads it.
TEST(SaveInterrupted, KilledWhileSavingLeavesACompleteFile) {
    ScratchDir dir;
    const std::filesystem::path file = dir.path / "window.json";
    // Long language texts make each write take a while, so kills land inside.
    const WinState first = state(1, 2, 1000, 700, false, true, true, std::string(200000, 'a'));
    // No field has the same value as in the first state and the lengths differ, so bytes from both
    // saves cannot pass for either one.
    const WinState second = state(3, 4, 1100, 800, true, false, false, std::string(150000, 'b'));
    const std::string firstBytes = vh::serialize_window_state(first);
    const std::string secondBytes = vh::serialize_window_state(second);

    std::mt19937 random(42);
    std::uniform_int_distribution<int> delay(0, 8000);
    int torn = 0;
    for (int round = 0; round < 60; ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(ready[0]);
            vh::Desk desk;
            desk.stateFile = file;
            FakeShell shell;
            for (std::uint64_t i = 0;; ++i) {
                desk.win = i % 2 ? second : first;
                // A save overwrites both modes with the shell's answers, so the shell has to agree
                // with the chosen state. Otherwise even a complete file would match neither
                // expected text.
                shell.full = desk.win.fullscreen;
                shell.maximized = desk.win.maximized;
                vh::save_window_state(desk, shell.window);
                // Only the first save is reported. From then on a complete file must exist
                // whenever the kill comes, so the parent may count an absent file as torn.
                if (i == 0) {
                    char byte = 1;
                    if (::write(ready[1], &byte, 1) != 1)
                        ::_exit(1);
                }
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1); // the first save is complete
        ::close(ready[0]);
        // A delay from 0 to 8000 microseconds lets the kills fall at different points of the save
        // loop.
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        auto bytes = read_text(file);
        if (!bytes || (*bytes != firstBytes && *bytes != secondBytes))
            ++torn;
    }
    EXPECT_EQ(torn, 0);
    auto bytes = read_text(file);
    ASSERT_TRUE(bytes);
    FakeShell shell;
    // A leftover of the last kill must not matter here. Neither long text is "en", so lang becomes
    // "th", whereas a refused file would have left it empty.
    WinState loaded = vh::load_window_state(file, test_cfg(), shell.app);
    EXPECT_TRUE(loaded.lang == "th") << "a complete file was read back";
    EXPECT_TRUE(loaded.width == 1000 || loaded.width == 1100);
}

// ---- window events ----

TEST_F(WindowFixture, ResizedRecordsAndTellsThePageAboutMinimizing) {
    struct Case {
        bool minimized;
        bool queryFails;
        const char* script;
        bool recorded;
    };
    // In the third row the window is minimized but the question fails. That counts as no, so the
    // page is told false and the rectangle is recorded as for a normal window.
    const Case cases[] = {
        {false, false, "window.__vhMin=false", true},
        {true, false, "window.__vhMin=true", false},
        {true, true, "window.__vhMin=false", true},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard guard(desk.normalRectLock);
            desk.normalRect.reset();
        }
        shell.minimized = c.minimized;
        shell.fail("is_minimized", c.queryFails);
        // Emptied before each event, so the script list and the last entry belong to this event
        // alone.
        shell.clear_log();
        vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized);
        EXPECT_EQ(shell.args("eval_script"), std::vector<std::string>{c.script});
        EXPECT_EQ(normal_rect().has_value(), c.recorded);
        // The page is told last, after the questions needed for the rectangle.
        EXPECT_EQ(shell.ops().back(), "eval_script");
    }
    // A failed script call is ignored. The state file still does not exist after all these events:
    // a resize changes memory only, and writing waits for the close.
    shell.fail("eval_script");
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Resized); // dropped
    EXPECT_EQ(file(), std::nullopt);
}

TEST_F(WindowFixture, MovedRecordsOnly) {
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
    EXPECT_EQ(normal_rect(), (Rect{150, 50, 1280, 800}));
    EXPECT_EQ(shell.count("eval_script"), 0);
    EXPECT_EQ(file(), std::nullopt);
}

TEST_F(WindowFixture, CloseRequestedSaves) {
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::Moved);
    // Switched on after the rectangle was recorded, so the file pairs maximized true with the
    // normal 1280 x 800 that the window can return to.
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
    desk.win = vh::load_window_state(desk.stateFile, desk.cfg, shell.app);
    EXPECT_EQ(desk.win, kFallback);
    shell.full = true;
    vh::remember_normal_rect(desk, shell.window); // full screen: nothing recorded
    vh::handle_window_event(desk, shell.window, vh::WindowEvent::CloseRequested);
    // The lang is written empty because nothing has chosen one yet. Reading it back gives "th",
    // since the lang of an accepted file is normalized.
    EXPECT_EQ(file(), R"({"x":null,"y":null,"width":null,"height":null,"maximized":false,)"
                      R"("fullscreen":true,"startFull":true,"lang":""})");
    // ...and it reads back as a first run that has seen the file.
    EXPECT_EQ(vh::load_window_state(desk.stateFile, desk.cfg, shell.app),
              state({}, {}, {}, {}, false, false, true, "th"));
}

} // namespace

// ---- start-up: the saved state applied to the new main window ----

struct StartupFixture : ::testing::Test {
    ScratchDir dir;
    FakeShell shell;
    vh::AppCfg cfg = test_cfg();
    vh::SetupServices services;
    StartupFixture() {
        cfg.name = "Varnholt";
        cfg.start = "https://varnholt.example/play";
        cfg.uaToken = "VarnholtDesktop";
        cfg.window.background = "#1b1712";
        // Only named, not created: a test below checks that start-up alone leaves the folder
        // absent.
        shell.configDir = dir.path / "config";
        // Each lookup finds nothing, so the environment of the machine that runs the tests cannot
        // change the start-up.
        services.env = [](const char*) { return std::optional<std::string>(); };
    }
    // Writes the state file that the next start-up will load. It must be called before setup,
    // which reads the file once.
    void saved(std::string_view text) {
        std::filesystem::create_directories(shell.configDir);
        write_text(shell.configDir / "window.json", text);
    }
    // Turns a failed start-up into a failed check and a null pointer, so callers assert on the
    // pointer before they use it.
    std::shared_ptr<vh::Desk> setup() {
        auto desk = vh::setup_app(shell.app, cfg, services);
        EXPECT_TRUE(desk) << (desk ? "" : desk.error());
        return desk ? *desk : nullptr;
    }
    // The calls from the first window operation on, without the queries.
    std::vector<std::string> actions() {
        // Gives each kept call as op or op(arg), in call order, such as show or
        // set_full_screen(true). outer_position is kept because it is asked when a rectangle gets
        // recorded, so its absence shows that none was.
        std::vector<std::string> found;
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
    const std::vector<int> rgba(shell.specs[0].background, shell.specs[0].background + 4);
    // #1b1712 split into its three hex pairs, with 255 added as full opacity.
    EXPECT_EQ(rgba, (std::vector<int>{0x1b, 0x17, 0x12, 255}));
    EXPECT_FALSE(shell.specs[0].position); // centred
    // The window is built hidden, put into its mode and only then shown, so it does not appear as
    // a plain window first.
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

    // Reaches the desk through the handler that setup_app registered, not by a direct call.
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
    EXPECT_EQ(shell.specs[0].inner.width, 1000);
    EXPECT_EQ(shell.specs[0].inner.height, 700);
    ASSERT_TRUE(shell.specs[0].position);
    EXPECT_EQ(shell.specs[0].position->x, 200);
    EXPECT_EQ(shell.specs[0].position->y, 150);
    // The window is built at its normal rectangle and maximized afterwards, which gives it that
    // rectangle to go back to.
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
    // Makes the fake report the rectangle from the file, which start-up then reads back from the
    // window into normalRect.
    shell.position = {10, 20};
    shell.inner = {900, 600};
    auto desk = setup();
    ASSERT_TRUE(desk);
    EXPECT_EQ(shell.count("set_full_screen"), 0);
    EXPECT_EQ(desk->normalRect, (Rect{10, 20, 900, 600}));
    // The registered handlers reach the same window and Desk.
    shell.click("startFull");
    EXPECT_TRUE(shell.full);
    EXPECT_TRUE(desk->win.startFull);
    // The click itself has written the file; no close event came in between.
    EXPECT_NE(read_text(desk->stateFile)->find(R"("startFull":true)"), std::string::npos);
}

TEST_F(StartupFixture, FullScreenWhenSavedOrStartFull) {
    for (const char* text : {R"({"width":900,"height":600,"fullscreen":true,"startFull":false})",
                             R"({"width":900,"height":600,"fullscreen":false,"startFull":true})"}) {
        // A new shell for each text, because the call log and the modes of one shell carry over.
        FakeShell fresh;
        fresh.configDir = shell.configDir;
        saved(text);
        auto desk = vh::setup_app(fresh.app, cfg, services);
        ASSERT_TRUE(desk);
        // Either flag is enough: the first text has only fullscreen set, the second only
        // startFull. The single entry shows that the mode is asked for once.
        EXPECT_EQ(fresh.args("set_full_screen"), std::vector<std::string>{"true"}) << text;
    }
}

TEST_F(StartupFixture, WindowFailuresAreIgnoredButMissingFolderOrWindowFail) {
    for (const char* op : {"maximize", "set_full_screen", "show", "build_menu", "install_menu",
                           "attach_menu", "outer_position", "is_full_screen"})
        shell.fail(op);
    // The failing steps concern a window that already exists, or its menu, so start-up goes on
    // without them.
    saved(R"({"width":900,"height":600,"maximized":true})");
    EXPECT_TRUE(vh::setup_app(shell.app, cfg, services));

    // Without a folder the state has no path, and without a window there is nothing to run, so
    // these two failures end the start-up.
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
    // With the frame's offset, a window saved at 300, 150 comes back at 295, 121 and is moved once
    // to 300, 150; if it is already there, no move is asked. If it was saved maximized but started
    // in full screen, it is maximized first and the move waits until it is normal again. If it
    // started maximized, only the move is due. A windowed start gets no correction, and without a
    // saved position the place chosen by the window manager stands.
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
        vh::Desk& desk = **made;
        // An event in the start mode must not use up the single correction, which is still due
        // when the window becomes normal.
        fresh.emit(vh::WindowEvent::Resized); // still in its start mode
        EXPECT_EQ(fresh.count("move"), 0) << c.what;

        // Back to normal (maximized forgotten, or un-maximized by the player).
        fresh.full = fresh.maximized = false;
        fresh.position = c.backAt;
        fresh.emit(vh::WindowEvent::Resized);
        // The first return to normal is answered with maximizing, not with a move. The event that
        // follows finds the window maximized, and only the next return to normal brings the move.
        if (c.maximizedAgain) {
            EXPECT_TRUE(fresh.maximized) << c.what;
            EXPECT_EQ(fresh.count("move"), 0) << c.what;
            fresh.emit(vh::WindowEvent::Resized);
            fresh.maximized = false; // the player un-maximizes
            fresh.position = c.backAt;
            fresh.emit(vh::WindowEvent::Resized);
        }
        EXPECT_EQ(fresh.args("move"), c.moves) << c.what;
        fresh.emit(vh::WindowEvent::Moved);
        fresh.position = {10, 10}; // the player moves it: never put back again
        fresh.emit(vh::WindowEvent::Moved);
        EXPECT_EQ(fresh.args("move"), c.moves) << c.what;
        // 10, 10 is recorded as the new normal position, so the correction no longer holds on to
        // the saved corner.
        EXPECT_EQ(desk.normalRect, (Rect{10, 10, 1000, 650})) << c.what;
    }
}
