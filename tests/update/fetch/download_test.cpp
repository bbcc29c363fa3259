// download_release against real HTTPS stand-ins (inside the namespace made by
// tests/e2e/run.sh --exec).
#include "release_standin.hpp"
#include "update/fetch/download.hpp"
#include "update/fetch/http_request.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <vector>

namespace vh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class Download : public ReleaseStandInTest {
  protected:
    // Keeps the last match, so a repeated path gives its newest request. Without a match the
    // result is a null JSON value.
    json last_request(const std::string& path) const {
        json found;
        for (const json& entry : received())
            if (entry["path"] == path)
                found = entry;
        return found;
    }

    static ReleaseOffer offer_for(const std::string& address) {
        ReleaseOffer offer;
        offer.currentVersion = "1.1.2";
        offer.version = "1.2.0";
        // The parsed address is dereferenced directly, so callers must pass one that parses.
        offer.downloadUrl = *parse_url(address);
        return offer;
    }
};

TEST_F(Download, GivesTheWholeBodyOfALargePayload) {
    // 300 kB: many chunks of the transfer.
    const std::string block = "0123456789abcdef";
    serve({{"/big", {{"status", 200}, {"body", block}, {"repeat", 20000}}}});
    auto got = download_release(offer_for("https://dl.varnholt.example/big"));
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), block.size() * 20000);
    // Comparing 16 bytes at a time stops at the first wrong block and names its offset, where one
    // comparison of the whole would print 320000 bytes.
    for (std::size_t at = 0; at < got->size(); at += block.size())
        ASSERT_EQ(got->compare(at, block.size(), block), 0) << "at " << at;
    json request = last_request("/big");
    std::map<std::string, std::string> headers;
    // Header names are case-insensitive in HTTP, so they are lowered before the lookup.
    for (const auto& h : request["headers"]) {
        std::string name = h[0];
        std::ranges::transform(name, name.begin(), ::tolower);
        headers[name] = h[1];
    }
    EXPECT_EQ(headers["accept"], "application/octet-stream");
    EXPECT_EQ(headers["user-agent"], updater_user_agent());
}

TEST_F(Download, FailsOnAnErrorStatusWithItsReasonPhrase) {
    serve({{"/gone", {{"status", 404}, {"body", "no such file"}}},
           {"/odd", {{"status", 460}, {"body", "?"}}},
           {"/busy", {{"status", 503}, {"body", ""}}}});
    // The phrase comes from the status code and not from the body: 503 has an empty body and still
    // gets its phrase, while 460 has no known phrase and gets the placeholder. The backquotes are
    // part of the message.
    const std::pair<const char*, const char*> cases[] = {
        {"/gone", "`Download request failed with status: 404 Not Found`"},
        {"/odd", "`Download request failed with status: 460 <unknown status code>`"},
        {"/busy", "`Download request failed with status: 503 Service Unavailable`"},
    };
    for (const auto& [path, text] : cases) {
        auto got = download_release(offer_for(std::string("https://dl.varnholt.example") + path));
        ASSERT_FALSE(got) << path;
        EXPECT_EQ(got.error(), text);
    }
}

TEST_F(Download, AConnectionCutMidBodyFailsWithTheClientsDescription) {
    serve({{"/cut", {{"status", 200}, {"body", std::string(100000, 'x')}, {"cut", true}}}});
    auto got = download_release(offer_for("https://dl.varnholt.example/cut"));
    ASSERT_FALSE(got);
    // Only the start is compared, since the rest is the HTTP client's own description of the
    // broken connection.
    EXPECT_TRUE(got.error().starts_with(
        "error sending request for url (https://dl.varnholt.example/cut): "))
        << got.error();
}

TEST_F(Download, RefusesAnUntrustedCertificateUnlessAllowed) {
    serve({{"/p", {{"status", 200}, {"body", "payload"}}}});
    // The certificate on this port is not trusted. The same offer is used twice with only the
    // setting changed, so the setting alone explains the different result.
    auto offer = offer_for("https://dl.varnholt.example:8443/p");
    EXPECT_FALSE(download_release(offer));
    offer.settings.dangerousAcceptInvalidCerts = true;
    auto got = download_release(offer);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "payload");
}

TEST_F(Download, ALengthAboveTheCapIsRefusedBeforeTheBody) {
    // Announced lengths only: the bodies are a few bytes, and the connection
    // closes after them.
    serve({{"/over", {{"status", 200}, {"body", "MZ junk"}, {"length", kMaxPayloadBytes + 1}}},
           {"/at", {{"status", 200}, {"body", "MZ junk"}, {"length", kMaxPayloadBytes}}}});
    const std::string base = "https://dl.varnholt.example";
    // One byte over the cap gives the size message. Exactly at the cap that message must not
    // appear, and the later failure is the server hanging up, so the limit itself is still
    // allowed.
    auto over_cap = download_release(offer_for(base + "/over"));
    ASSERT_FALSE(over_cap);
    EXPECT_EQ(over_cap.error(), "the update payload at " + base + "/over is larger than 256 MiB");
    // At the cap the transfer goes on, and ends when the server hangs up.
    auto at_cap = download_release(offer_for(base + "/at"));
    ASSERT_FALSE(at_cap);
    EXPECT_TRUE(at_cap.error().starts_with("error sending request for url (" + base + "/at): "))
        << at_cap.error();
}

TEST_F(Download, TheBufferIsSizedFromTheAnnouncedLength) {
    // Many chunks: a buffer grown as they come would end at another capacity
    // (and would have cost a copy of the body on each growth).
    serve({{"/p", {{"status", 200}, {"body", "0123456789"}, {"repeat", 32000}}}});
    auto got = download_release(offer_for("https://dl.varnholt.example/p"));
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->size(), 320000u);
    // 10 bytes times 32000 is 320000. Equality holds when the space is reserved once from the
    // announced length and the standard library reserves just what it is asked for.
    EXPECT_EQ(got->capacity(), 320000u);
}

TEST_F(Download, TheSizeLimitAndTheErrorBodyRuleEndTheTransfer) {
    serve({{"/hundred", {{"status", 200}, {"body", std::string(100, 'p')}}},
           {"/gone", {{"status", 404}, {"body", "no such file"}}}});
    struct Case {
        const char* path;
        std::size_t maxBody;
        // When true, an announced length above maxBody ends the transfer before the body, so
        // nothing is stored. When false, bytes are taken until the limit is reached.
        bool refuseAnnounced;
        // When true, the body of an error status is dropped, and the status still comes back.
        bool skipErrorBody;
        long status;
        bool tooLarge;
        std::size_t bodyAtMost;
        std::string body; // checked when not too large
    };
    // The limit is inclusive: 100 bytes pass a limit of 100 and are too large for 99. The limit
    // holds for error bodies too, so the 12 bytes of "no such file" are too large for a limit of
    // 5.
    const Case cases[] = {
        {"/hundred", 100, true, true, 200, false, 100, std::string(100, 'p')},
        {"/hundred", 99, false, false, 200, true, 99, ""},
        {"/hundred", 99, true, false, 200, true, 0, ""},
        {"/gone", 100, true, true, 404, false, 0, ""},
        {"/gone", 100, true, false, 404, false, 12, "no such file"},
        {"/gone", 5, false, false, 404, true, 5, ""},
    };
    for (const auto& c : cases) {
        HttpGet get;
        get.url = std::string("https://dl.varnholt.example") + c.path;
        get.accept = "*/*";
        get.maxBody = c.maxBody;
        get.refuseAnnouncedOversize = c.refuseAnnounced;
        get.skipErrorBody = c.skipErrorBody;
        auto got = http_get(get);
        const std::string trace = std::string(c.path) + " limit " + std::to_string(c.maxBody);
        // Neither an error status nor a body over the limit makes http_get fail. Both come back as
        // a result, with status or tooLarge telling the caller.
        ASSERT_TRUE(got) << trace << ": " << got.error();
        EXPECT_EQ(got->status, c.status) << trace;
        EXPECT_EQ(got->tooLarge, c.tooLarge) << trace;
        // How much of an oversized body is kept is only bounded, so its exact text is compared
        // just for the others.
        EXPECT_LE(got->body.size(), c.bodyAtMost) << trace;
        if (!c.tooLarge) {
            EXPECT_EQ(got->body, c.body) << trace;
        }
    }
}

TEST_F(Download, ReportsProgressWithTheLengthOrWithout) {
    const std::string body(300000, 'p');
    // 300000 bytes in pieces of 50000 are six pieces, spaced out so that the callback gets to see
    // values in between.
    serve({{"/sized", {{"status", 200}, {"body", body}, {"chunk", 50000}, {"every_ms", 50}}},
           {"/unsized",
            {{"status", 200},
             {"body", body},
             {"chunk", 50000},
             {"every_ms", 50},
             {"no_length", true}}},
           {"/gone", {{"status", 404}, {"body", "no such file"}}}});
    for (bool sized : {true, false}) {
        SCOPED_TRACE(sized ? "with a length" : "without a length");
        std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
        DownloadWatch watch;
        // Returning true lets the transfer go on; returning false cancels it.
        watch.progress = [&](std::uint64_t received, std::optional<std::uint64_t> total) {
            seen.emplace_back(received, total);
            return true;
        };
        auto got = download_release(
            offer_for(std::string("https://dl.varnholt.example/") + (sized ? "sized" : "unsized")),
            watch);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, body);
        ASSERT_FALSE(seen.empty());
        // Rising, through several steps, to the whole body.
        std::set<std::uint64_t> steps;
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (i > 0) {
                // Equal neighbours are fine, since a report may come without new data, but the
                // count must not go back.
                EXPECT_GE(seen[i].first, seen[i - 1].first);
            }
            // Without a length the total stays empty to the end, so a display must not expect it
            // to turn up later.
            EXPECT_EQ(seen[i].second, sized ? std::optional<std::uint64_t>(300000) : std::nullopt);
            steps.insert(seen[i].first);
        }
        // Fewer than the six pieces sent, which leaves room for some to arrive together.
        EXPECT_GE(steps.size(), 4u);
        EXPECT_EQ(seen.back().first, 300000u);
    }
    // The body of an error status is no progress of the payload.
    std::size_t reports = 0;
    DownloadWatch watch;
    // The comma operator counts the call and then returns true, so the transfer is not cancelled
    // by the counting.
    watch.progress = [&](std::uint64_t, std::optional<std::uint64_t>) { return ++reports, true; };
    EXPECT_FALSE(download_release(offer_for("https://dl.varnholt.example/gone"), watch));
    EXPECT_EQ(reports, 0u);
}

TEST_F(Download, ACancelEndsTheTransferAtOnce) {
    // 20 pieces a second apart: the whole would take 19 s.
    serve({{"/slow",
            {{"status", 200},
             {"body", std::string(200000, 'p')},
             {"chunk", 10000},
             {"every_ms", 1000}}}});
    DownloadWatch watch;
    // Reports with no bytes yet have to be let through, or the transfer could be cancelled before
    // any data came.
    watch.progress = [](std::uint64_t received, std::optional<std::uint64_t>) {
        return received == 0; // the first data cancels
    };
    const auto began = std::chrono::steady_clock::now();
    auto got = download_release(offer_for("https://dl.varnholt.example/slow"), watch);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(),
              "error sending request for url (https://dl.varnholt.example/slow): cancelled");
    // Wide enough for a busy machine, yet well below the 19 s that the whole body would take.
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(10));
}

TEST_F(Download, AStalledTransferFailsAndASlowOneThatKeepsMovingDoesNot) {
    const std::string body(50000, 'p');
    // Nothing for 6 s after the first half; or a piece every second for 4 s.
    serve({{"/stalled", {{"status", 200}, {"body", body}, {"stall_ms", 6000}}},
           {"/stalled-unsized",
            {{"status", 200}, {"body", body}, {"stall_ms", 6000}, {"no_length", true}}},
           {"/slow", {{"status", 200}, {"body", body}, {"chunk", 10000}, {"every_ms", 1000}}}});
    struct Case {
        const char* path;
        std::optional<std::string> error; // none: the whole body arrives
    };
    const Case cases[] = {
        {"/stalled", "no data received for 3 seconds"},
        {"/stalled-unsized", "no data received for 3 seconds"},
        {"/slow", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        DownloadWatch watch;
        // The limit is on the time without data and not on the whole transfer. The slow body takes
        // 4 s in total, more than this limit, but its gaps are 1 s; the stalled ones pause for 6
        // s.
        watch.stallLimit = std::chrono::seconds(3);
        const std::string url = std::string("https://dl.varnholt.example") + c.path;
        auto got = download_release(offer_for(url), watch);
        if (c.error) {
            ASSERT_FALSE(got);
            // The text is the same with and without an announced length, so the stall is found
            // from the silence and not from missing bytes.
            EXPECT_EQ(got.error(), "error sending request for url (" + url + "): " + *c.error);
        } else {
            ASSERT_TRUE(got) << got.error();
            EXPECT_EQ(*got, body);
        }
    }
}

} // namespace
} // namespace vh
