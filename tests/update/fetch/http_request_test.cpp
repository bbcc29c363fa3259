// The updater's request headers: composed and checked before anything is sent.
#include "update/fetch/download.hpp"
#include "update/fetch/http_request.hpp"
#include "update/fetch/release_check.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

using Lines = std::vector<std::string>;

TEST(RequestHeaderLines, DefaultsGiveWayToTheSettingsOwnHeaders) {
    const std::string agent = "user-agent: " + updater_user_agent();
    struct Case {
        std::vector<HttpHeader> headers;
        Lines lines;
    };
    const Case cases[] = {
        {{}, {"accept: application/json", agent}},
        {{{"ACCEPT", "text/plain"}}, {agent, "ACCEPT: text/plain"}},
        {{{"User-Agent", "mine/1"}, {"X-Channel", "beta"}},
         {"accept: application/json", "User-Agent: mine/1", "X-Channel: beta"}},
        // curl's form for a header sent with an empty value.
        {{{"X-Empty", ""}}, {"accept: application/json", agent, "X-Empty;"}},
        {{{"X-Same", "a"}, {"X-Same", "b"}},
         {"accept: application/json", agent, "X-Same: a", "X-Same: b"}},
    };
    for (const auto& c : cases) {
        auto got = request_header_lines("application/json", c.headers);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.lines);
    }
}

TEST(RequestHeaderLines, AHeaderThatCouldSplitTheRequestIsRefused) {
    const std::pair<HttpHeader, const char*> cases[] = {
        {{"", "x"}, "invalid request header ``"},
        {{"X-A:B", "x"}, "invalid request header `X-A:B`"},
        {{"X-A\r\nHost", "x"}, "invalid request header `X-A\r\nHost`"},
        {{std::string("X-A\0B", 5), "x"}, "invalid request header `X-A"},
        {{"X-Value", "a\r\nHost: elsewhere"}, "invalid request header `X-Value`"},
        {{"X-Value", std::string("a\0b", 3)}, "invalid request header `X-Value`"},
        {{"X-Value", "a\nb"}, "invalid request header `X-Value`"},
    };
    for (const auto& [header, text] : cases) {
        const std::vector<HttpHeader> headers = {{"X-Fine", "1"}, header};
        auto got = request_header_lines("*/*", headers);
        ASSERT_FALSE(got) << header.first;
        EXPECT_TRUE(got.error().starts_with(text)) << got.error();
    }
}

TEST(HttpGet, AnInvalidHeaderFailsBeforeAnythingIsSent) {
    // Nothing listens on port 9 of this address: a request sent would fail otherwise.
    const std::vector<HttpHeader> headers = {{"X-A:B", "x"}};
    HttpGet get;
    get.url = "https://127.0.0.1:9/";
    get.accept = "*/*";
    get.headers = headers;
    auto got = http_get(get);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "invalid request header `X-A:B`");
}

} // namespace
} // namespace vh

namespace vh {
namespace {

// A body of unknown length, as curl hands it over: the buffer grows in
// bounded steps and never holds more than the body's limit and one step.
TEST(HttpBody, ABodyWithoutALengthGrowsInBoundedStepsUpToItsLimit) {
    // Pieces of some size that is no power of two, as they come.
    constexpr std::size_t piece = 16000;
    struct Growth {
        std::size_t largestStep = 0, largest = 0, steps = 0;
    };
    // The rule alone, up to the payload cap.
    Growth rule;
    for (std::size_t capacity = 0, size = 0; size + piece <= kMaxPayloadBytes; size += piece) {
        const std::size_t grown = grown_body_capacity(capacity, size + piece, kMaxPayloadBytes);
        ASSERT_GE(grown, size + piece);
        if (grown != capacity) {
            ++rule.steps;
            rule.largestStep = std::max(rule.largestStep, grown - capacity);
        }
        rule.largest = std::max(rule.largest, grown);
        capacity = grown;
    }
    EXPECT_LE(rule.largestStep, kBodyGrowthStep);
    EXPECT_LE(rule.largest, kMaxPayloadBytes + kBodyGrowthStep);
    // Doubling while small: few copies of the whole on the way.
    EXPECT_LT(rule.steps, 40u);

    // A real buffer, up to a smaller limit (where doubling would overshoot
    // just as well), follows it.
    constexpr std::size_t limit = std::size_t(64) << 20;
    const std::string bytes(piece, 'p');
    std::string body;
    Growth real;
    while (body.size() + piece <= limit) {
        const std::size_t before = body.capacity();
        append_body(body, bytes, limit);
        if (body.capacity() != before)
            real.largestStep = std::max(real.largestStep, body.capacity() - before);
        real.largest = std::max(real.largest, body.capacity());
    }
    EXPECT_GT(body.size(), limit - piece);
    EXPECT_EQ(body.find_first_not_of('p'), std::string::npos);
    EXPECT_LE(real.largestStep, kBodyGrowthStep);
    EXPECT_LE(real.largest, limit + kBodyGrowthStep);

    struct Case {
        const char* name;
        std::size_t capacity, needed, limit, grown;
    };
    constexpr std::size_t MiB = std::size_t(1) << 20;
    for (const Case& c : std::vector<Case>{
             {"room enough", 100, 100, 1000, 100},
             {"small: doubles", 8 * MiB, 8 * MiB + 1, 256 * MiB, 16 * MiB},
             {"large: one step", 200 * MiB, 200 * MiB + 1, 256 * MiB, 216 * MiB},
             {"near the limit: up to it", 250 * MiB, 250 * MiB + 1, 256 * MiB, 256 * MiB},
             {"a piece larger than a step", 32 * MiB, 64 * MiB, 256 * MiB, 64 * MiB},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(grown_body_capacity(c.capacity, c.needed, c.limit), c.grown);
    }
}

} // namespace
} // namespace vh
