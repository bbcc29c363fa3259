/*
 * Checks that reports given to an observer end up in a log file as one JSON object per line, added
 * after what the file already held. A test gets its Observer from file_observer with a path in its
 * own scratch folder, calls seen, and reads the file back through lines_of. The reading side uses
 * ordered JSON because the place of the "seen" key is part of what is checked.
 */
#include "fake_window.hpp"
#include "observer.hpp"

#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

namespace vh {
namespace {
using namespace testing;

// Gives no lines when the file cannot be read. A torn or merged line makes parse throw, which
// fails the calling test.
std::vector<nlohmann::ordered_json> lines_of(const std::filesystem::path& path) {
    std::vector<nlohmann::ordered_json> lines;
    std::istringstream text(read_text(path).value_or(""));
    for (std::string line; std::getline(text, line);)
        lines.push_back(nlohmann::ordered_json::parse(line));
    return lines;
}

TEST(Observer, NobodyWatchesWithoutAPathAndAnUnopenableFileIsNoFailure) {
    // An empty path leaves seen empty, so a caller has to test it before calling.
    EXPECT_FALSE(file_observer("").seen);
    ScratchDir dir;
    // The parent folder does not exist, so the open fails, yet seen must still be callable.
    const Observer lost = file_observer((dir.path / "missing" / "e2e.log").string());
    ASSERT_TRUE(lost.seen);
    EXPECT_NO_THROW(lost.seen(Seen::Start, {{"op", "start"}}));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "missing"));
}

// The names are what the end-to-end harness reads; a report's own fields
// follow its kind, and none of them takes the kind's place.
TEST(Observer, EachReportIsOneLineAfterThoseBeforeItsKindFirst) {
    ScratchDir dir;
    const auto path = dir.path / "e2e.log";
    write_text(path, "{\"seen\":\"start\",\"op\":\"start\"}\n"); // an earlier process's
    const Observer observer = file_observer(path.string());
    const std::vector<std::pair<Seen, const char*>> kinds = {
        {Seen::Dialog, "dialog"},         {Seen::Progress, "progress"}, {Seen::Menu, "menu"},
        {Seen::Permission, "permission"}, {Seen::Download, "download"}, {Seen::Window, "window"},
        {Seen::Start, "start"},           {Seen::Page, "page"},
    };
    // The line break in text has to be escaped in the file; written raw, it would split the report
    // in two.
    for (const auto& [kind, name] : kinds)
        observer.seen(kind, {{"op", name}, {"text", "two\nlines"}});
    observer.seen(Seen::Dialog, {{"seen", "forged"}, {"kind", "warning"}});

    const auto lines = lines_of(path);
    // Eight kinds, the earlier process's line and the forged report make ten lines.
    ASSERT_EQ(lines.size(), kinds.size() + 2);
    EXPECT_EQ(lines[0]["op"], "start");
    for (size_t i = 0; i < kinds.size(); ++i) {
        SCOPED_TRACE(kinds[i].second);
        const auto& line = lines[i + 1];
        EXPECT_EQ(line.begin().key(), "seen");
        EXPECT_EQ(line["seen"], kinds[i].second);
        EXPECT_EQ(line["op"], kinds[i].second);
        EXPECT_EQ(line["text"], "two\nlines");
    }
    EXPECT_EQ(lines.back(), nlohmann::ordered_json({{"seen", "dialog"}, {"kind", "warning"}}));
}

TEST(Observer, ReportsFromSeveralThreadsAreWholeLines) {
    ScratchDir dir;
    const auto path = dir.path / "e2e.log";
    const Observer observer = file_observer(path.string());
    constexpr int kThreads = 4, kReports = 200;
    const std::string filler(4096, 'x'); // more than one small write's worth
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kReports; ++i)
                observer.seen(Seen::Window, {{"thread", t}, {"i", i}, {"filler", filler}});
        });
    // All writers must have finished before the file is read.
    for (auto& thread : threads)
        thread.join();

    std::map<int, int> next; // each thread's reports arrive whole and in its order
    const auto lines = lines_of(path);
    ASSERT_EQ(lines.size(), size_t(kThreads * kReports));
    for (const auto& line : lines) {
        EXPECT_EQ(line["filler"], filler);
        const int thread = line["thread"];
        // A thread's counter starts at 0 in the map, so its reports must read 0, 1, 2 and so on,
        // while threads may interleave freely.
        EXPECT_EQ(line["i"], next[thread]++);
    }
}

} // namespace
} // namespace vh
