#include "start/recovery.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using vh::AfterPageEnd;
using vh::HangStep;

const vh::SteadyTime t0 = vh::SteadyTime{} + 1000h;

TEST(PageEnds, TheThirdEndWithinFiveMinutesStopsTrying) {
    struct Case {
        const char* name;
        std::vector<std::chrono::seconds> at; // ends, from t0
        std::vector<AfterPageEnd> verdicts;
    };
    constexpr auto R = AfterPageEnd::Relaunch;
    constexpr auto G = AfterPageEnd::GiveUp;
    const Case cases[] = {
        {"one", {0s}, {R}},
        {"three at once", {0s, 0s, 0s}, {R, R, G}},
        {"three just inside five minutes", {0s, 100s, 299s}, {R, R, G}},
        {"the first one five minutes old no longer counts", {0s, 100s, 300s}, {R, R, R}},
        {"a fourth soon after the player's retry gives up again",
         {0s, 10s, 20s, 60s},
         {R, R, G, G}},
        {"spread out, never three in a window", {0s, 200s, 400s, 600s, 800s}, {R, R, R, R, R}},
        {"two old, then three new", {0s, 1s, 400s, 401s, 402s}, {R, R, R, R, G}},
        {"the window slides: ends 4 min apart pair up only", {0s, 240s, 480s, 490s}, {R, R, R, G}},
    };
    for (const Case& c : cases) {
        vh::PageEndLog log;
        std::vector<AfterPageEnd> got;
        for (auto offset : c.at)
            got.push_back(vh::note_page_end(log, t0 + offset));
        EXPECT_EQ(got, c.verdicts) << c.name;
        EXPECT_LE(log.ends.size(), vh::kPageEndLimit) << c.name;
    }
}

TEST(PageEnds, WhereTheWindowGoesAndWhatIsLogged) {
    EXPECT_EQ(vh::launcher_after(AfterPageEnd::Relaunch), "http://app.localhost/index.html");
    EXPECT_EQ(vh::launcher_after(AfterPageEnd::GiveUp), "http://app.localhost/index.html#stopped");
    std::string again = vh::page_end_line(vh::PageEndCause::Crashed, AfterPageEnd::Relaunch);
    std::string memory = vh::page_end_line(vh::PageEndCause::MemoryLimit, AfterPageEnd::GiveUp);
    for (const std::string& line : {again, memory}) {
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_TRUE(line.starts_with("page process ended (")) << line;
    }
    EXPECT_NE(memory.find("memory limit"), std::string::npos);
    EXPECT_NE(memory.find("waits for the player"), std::string::npos);
    EXPECT_NE(again.find("back through the launcher"), std::string::npos);
}

// A script of reports and answers, each at a time from t0, with the step it
// must give and the deadline the shell must wait for afterwards.
struct Event {
    enum Kind { Stuck, Answers, Tick, Wait, Reload } kind;
    std::chrono::milliseconds at;
    HangStep step;
    std::optional<std::chrono::milliseconds> deadline;
};

TEST(HangWatch, AsksAfterTenSecondsAndFollowsTheAnswer) {
    using E = Event;
    using enum HangStep;
    constexpr auto none = std::nullopt;
    struct Case {
        const char* name;
        std::vector<Event> events;
    };
    const Case cases[] = {
        {"a short stall never asks",
         {{E::Stuck, 0ms, None, 10s}, {E::Tick, 3s, None, 10s}, {E::Answers, 3s, None, none}}},
        {"stuck for ten seconds asks once",
         {{E::Stuck, 0ms, None, 10s},
          {E::Tick, 9999ms, None, 10s},
          {E::Tick, 10s, Ask, none},
          {E::Tick, 30s, None, none}}},
        {"more reports of the same stall keep its start",
         {{E::Stuck, 0ms, None, 10s}, {E::Stuck, 5s, None, 10s}, {E::Tick, 10s, Ask, none}}},
        {"reload ends the stall",
         {{E::Stuck, 0ms, None, 10s},
          {E::Tick, 10s, Ask, none},
          {E::Reload, 12s, Reload, none},
          {E::Tick, 40s, None, none}}},
        {"wait asks again ten seconds after the answer",
         {{E::Stuck, 0ms, None, 10s},
          {E::Tick, 10s, Ask, none},
          {E::Wait, 15s, None, 25s},
          {E::Tick, 24s, None, 25s},
          {E::Tick, 25s, Ask, none}}},
        {"recovering closes the question",
         {{E::Stuck, 0ms, None, 10s},
          {E::Tick, 10s, Ask, none},
          {E::Answers, 11s, CloseQuestion, none},
          {E::Tick, 30s, None, none}}},
        {"recovering while waiting closes nothing",
         {{E::Stuck, 0ms, None, 10s},
          {E::Tick, 10s, Ask, none},
          {E::Wait, 11s, None, 21s},
          {E::Answers, 12s, None, none},
          {E::Tick, 21s, None, none}}},
        {"an answer after the page recovered does nothing",
         {{E::Stuck, 0ms, None, 10s},
          {E::Tick, 10s, Ask, none},
          {E::Answers, 11s, CloseQuestion, none},
          {E::Reload, 12s, None, none}}},
        {"a new stall after recovering waits its own ten seconds",
         {{E::Stuck, 0ms, None, 10s},
          {E::Answers, 5s, None, none},
          {E::Stuck, 7s, None, 17s},
          {E::Tick, 10s, None, 17s},
          {E::Tick, 17s, Ask, none}}},
    };
    for (const Case& c : cases) {
        vh::HangWatch watch;
        for (std::size_t i = 0; i < c.events.size(); ++i) {
            const Event& e = c.events[i];
            vh::SteadyTime now = t0 + e.at;
            HangStep step = None;
            switch (e.kind) {
            case E::Stuck:
                step = vh::hang_responsive(watch, false, now);
                break;
            case E::Answers:
                step = vh::hang_responsive(watch, true, now);
                break;
            case E::Tick:
                step = vh::hang_tick(watch, now);
                break;
            case E::Wait:
            case E::Reload:
                step = vh::hang_answer(watch, e.kind == E::Reload, now);
                break;
            }
            EXPECT_EQ(step, e.step) << c.name << ", event " << i;
            auto deadline = vh::hang_deadline(watch);
            if (e.deadline)
                EXPECT_EQ(deadline, t0 + *e.deadline) << c.name << ", event " << i;
            else
                EXPECT_FALSE(deadline) << c.name << ", event " << i;
        }
    }
}

TEST(HangWatch, TheQuestionFollowsTheLanguageRule) {
    for (const char* lang : {"", "th", "fr", "EN", "en "}) {
        vh::HangQuestion q = vh::hang_question(lang);
        EXPECT_EQ(q.reload, "โหลดใหม่") << lang;
        EXPECT_EQ(q.wait, "รอ") << lang;
    }
    vh::HangQuestion en = vh::hang_question("en");
    EXPECT_EQ(en.wait, "Wait");
    EXPECT_EQ(en.reload, "Reload");
    EXPECT_FALSE(en.title.empty());
    EXPECT_FALSE(en.message.empty());
}

TEST(PageMemory, OnlyAWholeNumberFromTheMinimumUp) {
    struct Case {
        const char* value;
        std::optional<unsigned> mb;
    };
    const Case cases[] = {
        {nullptr, std::nullopt}, {"", std::nullopt},
        {"300", 300u},           {"64", 64u},
        {"63", std::nullopt},    {"0", std::nullopt},
        {"+300", std::nullopt},  {"-300", std::nullopt},
        {" 300", std::nullopt},  {"300MB", std::nullopt},
        {"300.5", std::nullopt}, {"99999999999999999999", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::page_memory_limit_mb(c.value), c.mb) << (c.value ? c.value : "(unset)");
}

} // namespace
