/*
 * Exercises the life of a saved window state: as JSON text, on disk, read back, and when a write
 * is broken off. The load tests put a text in a file and compare the resulting WinState; the save
 * tests set desk and shell, call save_window_state and compare both the bytes and desk.win. The
 * fake shell answers and logs each question, so tests can also check what was asked and under
 * which locks. Lower down, replace_file runs with FileIo hooks that break one step, and a forked
 * child is killed while it saves.
 */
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

// The comparison is exact, so case, spaces and region suffixes all matter. An unknown or empty
// text is not an error but gives "th".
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
    // Each row pins the member order, the lack of spaces and the form of numbers. 1e15 has 16
    // integer digits and is written out with a trailing .0, while 1e16 has 17 and gets an
    // exponent. Quotes, backslashes and control characters are escaped, but letters beyond ASCII
    // stay as raw UTF-8.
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
        // Odd rounds draw plausible coordinates; even rounds reinterpret 64 random bits as a
        // double, which reaches tiny and huge magnitudes that a uniform range would hardly hit.
        double value = i % 2 ? pixels(random) : std::bit_cast<double>(bits(random));
        if (!std::isfinite(value))
            continue;
        WinState written = state(value, {}, {}, {}, false, false, true, "");
        std::string bytes = vh::serialize_window_state(written);
        auto parsed = nlohmann::json::parse(bytes);
        ASSERT_TRUE(parsed["x"].is_number()) << bytes;
        ASSERT_EQ(parsed["x"].get<double>(), value) << bytes;
        // The prefix is 5 characters long, so in {"x":100.0,"y":null the first comma is at index
        // 10 and the slice is 100.0. It must contain a dot or an e, so that a whole number is not
        // written as a bare integer.
        std::string text = bytes.substr(5, bytes.find(',') - 5); // after {"x":
        ASSERT_NE(text.find_first_of(".e"), std::string::npos) << bytes;
    }
}

// ---- reading ----

TEST_F(LoadFixture, FileTable) {
    struct Case {
        const char* name;
        std::optional<std::string> text;
        WinState expected;
    };
    const std::string good =
        R"({"x":100.0,"y":50.0,"width":1280.0,"height":800.0,)"
        R"("maximized":true,"fullscreen":false,"startFull":false,"lang":"en"})";
    // A file refused as a whole gives kFallback with its empty lang, while an accepted object
    // without members gives lang "th". One wrong type or repeated member refuses the whole file.
    // Width and height count only as a pair: if one is absent, x, y, maximized and fullscreen are
    // dropped too, but startFull and lang are kept. Each side is then raised to its own minimum,
    // so 1000.5 x 499.9 becomes 1000.5 x 500.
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
    // Counted in bytes: 1048576 are accepted and 1048577 are not. The padding is valid JSON white
    // space, so only the size can cause the refusal.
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
        // Opening a FIFO for reading normally blocks until a writer comes, and /dev/zero has no
        // end, so the loader must look at the kind of file and not simply read. The clock bounds
        // how long that may take.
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
    // The limits follow from each logical rectangle: x lies strictly between left - 80 and right -
    // 80, y runs from top - 10 inclusive to bottom - 40 exclusive. For the second monitor that is
    // 2000 - 80 = 1920, 3280 - 80 = 3200, 1000 - 10 = 990 and 1720 - 40 = 1680.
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
        // A refused position loses both coordinates together; size, maximized and lang stay as
        // read.
        if (!c.kept)
            expected.x = expected.y = std::nullopt;
        EXPECT_EQ(load(text), expected) << c.x << ", " << c.y;
    }
}

TEST_F(LoadFixture, NoMonitorsDropsThePosition) {
    const std::string text = R"({"x":100,"y":100,"width":1000,"height":700})";
    // An empty list and a failed question both leave nothing to check the corner against, so the
    // position goes and the size stays. The last step lifts the failure and gets 100, 100 back,
    // which shows that the text was acceptable all along.
    shell.monitorList.clear();
    EXPECT_EQ(load(text), state({}, {}, 1000, 700, false, false, true, "th"));
    shell.monitorList = {{0, 0, 1920, 1080, 1}};
    shell.fail("monitors");
    EXPECT_EQ(load(text), state({}, {}, 1000, 700, false, false, true, "th"));
    shell.fail("monitors", false);
    EXPECT_EQ(load(text), state(100, 100, 1000, 700, false, false, true, "th"));
}

TEST_F(LoadFixture, MonitorsAskedOnlyForAPosition) {
    // Neither text has both x and y, so there is no corner to compare and no question goes out.
    // The log adds up over the loads, hence the counts 0 and then 1.
    load(R"({"width":1000,"height":700})");
    load(R"({"x":1,"width":1000,"height":700})");
    EXPECT_EQ(shell.count("monitors"), 0);
    load(R"({"x":1,"y":1,"width":1000,"height":700})");
    EXPECT_EQ(shell.count("monitors"), 1);
}

// ---- saving ----

TEST_F(WindowFixture, SaveWritesExactBytesAndKeepsThemInMemory) {
    // This geometry differs from normalRect below, so the bytes show where each value comes from:
    // normalRect gives x, y, width and height, the shell gives the two modes, and startFull and
    // lang stay from desk.win.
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
    // No normalRect is set, so the geometry already in desk.win is written again and only the two
    // modes are refreshed from the window. An absent value stays null; no default size is filled
    // in.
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
    // Both flags start as true here and in the shell, so false can only come from the failed
    // questions. A failed answer counts as no; it does not keep the previous value.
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
    // The win lock spans the questions and the write, so another holder of that lock cannot change
    // desk.win between the two. normalRectLock must be free again by then, or recording a
    // rectangle would have to wait for the disk.
    const vh::testing::HeldLocks winOnly{true, false, false};
    for (auto& call : shell.log())
        EXPECT_EQ(call.held, winOnly) << call.op;
    EXPECT_EQ(shell.ops(), (std::vector<std::string>{"is_full_screen", "is_maximized"}));
    ASSERT_FALSE(atWrite.empty());
    for (auto& held : atWrite)
        EXPECT_EQ(held, winOnly);
    EXPECT_EQ(desk.win.width, 900);
}

TEST_F(WindowFixture, SaveIgnoresAnUncreatableFolder) {
    write_text(dir.path / "blocker", "a file");
    // A regular file stands where a folder is needed, so the state file cannot be created. The
    // save still returns normally and desk.win takes the new fullscreen value.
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
    // The two texts differ in length and in every byte, so a mixed or shortened file matches
    // neither.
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
    // Makes a write hook that takes a set number of bytes in total and then fails like a full
    // disk. With 1000 allowed and 5000 offered at once, it stores 1000, and the next call returns
    // -1.
    auto failing_write_after = [](std::size_t allowed) {
        // Copies of the hook share this count through the pointer, so copying a FileIo does not
        // start the allowance afresh.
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
    // A write that reports 0 bytes makes no progress. It has to count as a failure, because
    // retrying it would never end.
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
        // At most 7 bytes go out per call, so 5000 bytes take 715 calls: 714 of 7 and a last one
        // of 2. The caller has to advance by the returned count, not by the size it asked for.
        return static_cast<long>(::write(fd, data, std::min<std::size_t>(size, 7)));
    };
    write_text(file, oldBytes);
    ASSERT_TRUE(vh::replace_file(file, newBytes, io));
    EXPECT_EQ(read_text(file), newBytes);
    EXPECT_EQ(names(), std::vector<std::string>{"window.json"});
}

TEST_F(ReplaceFixture, LeftoverTemporaryFileIsOverwritten) {
    // Longer than the 5000 new bytes, so writing over it without emptying it would leave 4000 old
    // ones at the end.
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
        EXPECT_FALSE(std::filesystem::is_symlink(file));
        EXPECT_EQ(std::filesystem::exists(target), targetExists);
        if (targetExists) {
            EXPECT_EQ(read_text(target), "precious");
        }
        // symlink_status looks at the link itself; plain exists follows it and would report a
        // dangling link as absent.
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
    // Every field differs from the first state, so a mixture matches neither text. Both texts stay
    // below the loader's 1 MiB limit, which lets the last file be read back at the end.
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
        // The child leaves this loop only through _exit or the kill, so it never reaches the
        // checks below or the rest of the test program.
        if (child == 0) {
            ::close(ready[0]);
            vh::Desk desk;
            desk.stateFile = file;
            FakeShell shell;
            for (std::uint64_t i = 0;; ++i) {
                desk.win = i % 2 ? second : first;
                // save_window_state takes both modes from the shell, so they must match the chosen
                // state or the bytes would fit neither expected text. normalRect stays unset,
                // which leaves the geometry of desk.win in place.
                shell.full = desk.win.fullscreen;
                shell.maximized = desk.win.maximized;
                vh::save_window_state(desk, shell.window);
                // Tells the parent that one complete file exists. A kill before that could leave
                // no file at all, which would be counted as torn.
                if (i == 0) {
                    char byte = 1;
                    if (::write(ready[1], &byte, 1) != 1)
                        ::_exit(1);
                }
            }
        }
        ::close(ready[1]);
        // The parent has closed its own write end, so a child that dies early ends the read with 0
        // bytes instead of leaving it blocked.
        char byte = 0;
        ASSERT_EQ(::read(ready[0], &byte, 1), 1); // the first save is complete
        ::close(ready[0]);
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
    // The long language texts are not "en" and so load as "th". The fallback has an empty lang, so
    // "th" proves that the file was parsed.
    WinState loaded = vh::load_window_state(file, test_cfg(), shell.app);
    EXPECT_TRUE(loaded.lang == "th") << "a complete file was read back";
    EXPECT_TRUE(loaded.width == 1000 || loaded.width == 1100);
}

} // namespace
