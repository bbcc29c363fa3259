// The updater's request headers: composed and checked before anything is sent.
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
