// The progress strip's texts, numbers and throttle.
#include "update/flow/update_progress.hpp"

#include <gtest/gtest.h>
#include <vector>

namespace vh {
namespace {

using namespace std::chrono_literals;

// Both numbers are cut, not rounded, so the strip does not claim more than has arrived. 5,424,999
// of 10,849,999 bytes is a hair under half and gives 49; one byte more gives 50. A megabyte is
// 1,000,000 bytes here, so 99,999 bytes still read "0.0".
TEST(UpdateProgress, PercentAndMegabytesRoundDown) {
    struct Case {
        std::uint64_t received;
        std::optional<std::uint64_t> total;
        // Empty when no share can be given, which differs from 0: the strip then shows the
        // megabytes alone.
        std::optional<unsigned> percent;
        const char* megabytes; // of `received`
    };
    const std::vector<Case> cases = {
        {0, 10'849'999, 0, "0.0"},
        {99'999, 10'849'999, 0, "0.0"},
        {100'000, 10'849'999, 0, "0.1"},
        {5'424'999, 10'849'999, 49, "5.4"},
        {5'425'000, 10'849'999, 50, "5.4"},
        // One byte short of the whole is not yet 100 %.
        {10'849'998, 10'849'999, 99, "10.8"},
        {10'849'999, 10'849'999, 100, "10.8"},
        {1'000'000'000, 1'073'741'824, 93, "1000.0"},
        // More than announced never shows more than 100 %.
        {20, 10, 100, "0.0"},
        // No length, or a zero one, gives no percentage.
        {4'500'000, std::nullopt, std::nullopt, "4.5"},
        {0, 0, std::nullopt, "0.0"},
        // A huge announced length does not overflow.
        {1u << 30, std::uint64_t(1) << 63, 0, "1073.7"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.received) + " of " +
                     (c.total ? std::to_string(*c.total) : "?"));
        EXPECT_EQ(progress_percent(c.received, c.total), c.percent);
        EXPECT_EQ(megabytes(c.received), c.megabytes);
    }
}

// Checks the text, the bar and the button together. A missing or zero length leaves out both the
// percentage and the fraction; the stages after the download show a full bar.
TEST(UpdateProgress, TheStripInEachStageAndLanguage) {
    struct Case {
        UpdateProgress progress;
        const char* lang;
        const char* text;
        std::optional<double> fraction;
        const char* cancel;
    };
    const auto downloading = [](std::uint64_t got, std::optional<std::uint64_t> total) {
        return UpdateProgress{UpdateStage::Downloading, got, total};
    };
    // The text is cut but the bar is not: 4,882,499 of 10,849,999 bytes reads 44% while the
    // fraction stays near 0.45. With 30 of 10 bytes both stop at the whole, 100% and 1.0.
    const std::vector<Case> cases = {
        {downloading(4'882'499, 10'849'999), "en",
         "Downloading version 1.2.0 of the app: 44% (4.8 of 10.8 MB)", 4'882'499 / 10'849'999.0,
         "Cancel"},
        {downloading(4'882'499, 10'849'999), "th",
         "กำลังดาวน์โหลดแอปเวอร์ชัน 1.2.0: 44% (4.8 จาก 10.8 MB)", 4'882'499 / 10'849'999.0, "ยกเลิก"},
        {downloading(0, std::nullopt), "en", "Downloading version 1.2.0 of the app: 0.0 MB",
         std::nullopt, "Cancel"},
        {downloading(4'500'000, std::nullopt), "th", "กำลังดาวน์โหลดแอปเวอร์ชัน 1.2.0: 4.5 MB",
         std::nullopt, "ยกเลิก"},
        {downloading(0, 0), "en", "Downloading version 1.2.0 of the app: 0.0 MB", std::nullopt,
         "Cancel"},
        {downloading(30, 10), "en", "Downloading version 1.2.0 of the app: 100% (0.0 of 0.0 MB)",
         1.0, "Cancel"},
        {{UpdateStage::Verifying, 0, std::nullopt},
         "en",
         "Checking the signature of version 1.2.0",
         1.0,
         "Cancel"},
        {{UpdateStage::Verifying, 0, std::nullopt},
         "th",
         "กำลังตรวจสอบลายเซ็นของเวอร์ชัน 1.2.0",
         1.0,
         "ยกเลิก"},
        // Past the point of no return: no Cancel.
        {{UpdateStage::Installing, 0, std::nullopt},
         "en",
         "Installing version 1.2.0. The app will close and open again.",
         1.0,
         ""},
        {{UpdateStage::Installing, 0, std::nullopt},
         "th",
         "กำลังติดตั้งเวอร์ชัน 1.2.0 แอปจะปิดแล้วเปิดใหม่เอง",
         1.0,
         ""},
        // Thai for every language but exactly "en", as the prompt.
        {{UpdateStage::Installing, 0, std::nullopt},
         "EN",
         "กำลังติดตั้งเวอร์ชัน 1.2.0 แอปจะปิดแล้วเปิดใหม่เอง",
         1.0,
         ""},
        {{UpdateStage::Installing, 0, std::nullopt},
         "",
         "กำลังติดตั้งเวอร์ชัน 1.2.0 แอปจะปิดแล้วเปิดใหม่เอง",
         1.0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ProgressView view = progress_view(c.progress, "1.2.0", c.lang);
        EXPECT_EQ(view.text, c.text);
        // Compared on its own first, so that a fraction present on one side only fails here and is
        // not skipped by the condition below.
        EXPECT_EQ(view.fraction.has_value(), c.fraction.has_value());
        if (view.fraction && c.fraction) {
            EXPECT_DOUBLE_EQ(*view.fraction, *c.fraction);
        }
        EXPECT_EQ(view.cancel, c.cancel);
    }
}

// A view gets through when its stage is new, or when its numbers changed and at least 100 ms have
// passed since the last one shown.
TEST(UpdateProgress, TheThrottleLetsThroughAtMostTenChangesASecond) {
    const auto at = [](int ms) { return ProgressClock::time_point(std::chrono::milliseconds(ms)); };
    const auto got = [](std::uint64_t bytes) {
        return UpdateProgress{UpdateStage::Downloading, bytes, 1000};
    };
    struct Step {
        int ms;
        UpdateProgress progress;
        bool due;
    };
    // The steps share one throttle, so their order matters. The 40 bytes refused at 150 ms pass at
    // 250 ms, because a refused report counts neither as shown nor as the start of a new wait.
    // Once shown, the same 40 bytes are refused even at 1400 ms.
    const std::vector<Step> steps = {
        {0, got(0), true},                                        // the first shows at once
        {1, got(10), false},                                      // too soon
        {99, got(20), false},                                     // still too soon
        {100, got(30), true},                                     // 100 ms after the last shown
        {150, got(40), false},                                    //
        {250, got(40), true},                                     // a change not shown yet
        {400, got(40), false},                                    // nothing new
        {1400, got(40), false},                                   // nothing new, however long after
        {1401, got(41), true},                                    //
        {1402, {UpdateStage::Verifying, 0, std::nullopt}, true},  // a new stage at once
        {1403, {UpdateStage::Verifying, 0, std::nullopt}, false}, // the same again
        {1404, {UpdateStage::Installing, 0, std::nullopt}, true}, //
    };
    ProgressThrottle throttle;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.ms);
        // The call also records what it lets through, so it must be made exactly once per step.
        EXPECT_EQ(progress_due(throttle, step.progress, at(step.ms)), step.due);
    }
    // However fast the reports come, at most 10 a second get through.
    ProgressThrottle busy;
    int shown = 0;
    // A report every millisecond, each with new bytes. Those at 0, 100, 200 and so on up to 900 ms
    // pass, which makes 10. If refused reports restarted the wait, just the first would get
    // through.
    for (int ms = 0; ms < 1000; ++ms)
        shown += progress_due(busy, got(std::uint64_t(ms)), at(ms));
    EXPECT_EQ(shown, 10);
}

} // namespace
} // namespace vh
