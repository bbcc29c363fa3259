// check_for_release against real HTTPS stand-ins. Runs inside the namespace
// made by tests/e2e/run.sh --exec, where dl.varnholt.example, feed.varnholt.test
// and wrongname.varnholt.test resolve to loopback and a test CA is trusted.
#include "release_standin.hpp"
#include "update/fetch/release_check.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace vh {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The build most checks are made for. Feeds are compared with its version, 1.1.2, and its bundle
// type makes `linux-x86_64-deb` the first platform key looked up, with `linux-x86_64` as the
// fallback.
const BuildInfo deb{"1.1.2", "linux", "x86_64", "deb"};

// Each test sets up answers with route(), runs check_for_release against them, and then reads from
// requests() what really went over the wire. gtest builds a fresh fixture for every test, so
// `routes` starts empty each time and no test sees another's answers through it.
class ReleaseCheck : public ReleaseStandInTest {
  protected:
    // Path to answer. It grows over a test, and a path routed again replaces its earlier answer.
    json routes = json::object();

    // What the stand-in answers for `path` (query ignored).
    void route(const std::string& path, int status, const std::string& body,
               json extra = json::object()) {
        extra["status"] = status;
        extra["body"] = body;
        routes[path] = extra;
        // The whole table is handed over on every call, not just the new entry, so paths routed
        // earlier in the test keep their answers.
        serve(routes);
    }

    // Requests the stand-ins received whose path starts with `prefix`.
    std::vector<json> requests(const std::string& prefix) {
        std::vector<json> out;
        for (json& entry : received())
            if (entry["path"].get<std::string>().starts_with(prefix))
                out.push_back(std::move(entry));
        // Entries stay in the order of received(), which the tests rely on when they compare the
        // addresses asked or index the result. A path here still has its query, and a proxy tunnel
        // shows up as `CONNECT host:port`.
        return out;
    }

    // Keys are lowercased before the comparison, so `name` must be given in lower case. A header
    // that was not sent gives an empty string. A second one of the same name fails the test, which
    // is how a default sent beside the settings' own header would be noticed.
    static std::string header(const json& request, const std::string& name) {
        std::string found;
        for (const auto& h : request["headers"]) {
            std::string key = h[0];
            std::ranges::transform(key, key.begin(), ::tolower);
            if (key == name) {
                EXPECT_TRUE(found.empty()) << "header " << name << " sent twice";
                found = h[1];
            }
        }
        return found;
    }

    // Addresses may hold placeholders like `{{target}}`: they are parsed here as they stand and
    // filled in only during the check. This function returns a value, so it can't use ASSERT, and
    // a bad address is reported and then left out of the endpoints.
    static UpdaterCfg cfg_for(std::initializer_list<const char*> addresses) {
        UpdaterCfg cfg;
        // A check only reads the feed and passes the key on within the offer's settings, so no
        // real key is needed here.
        cfg.pubkey = "unused";
        cfg.timeout = std::chrono::seconds(10);
        for (const char* address : addresses) {
            auto url = parse_url(address);
            EXPECT_TRUE(url) << address;
            if (url)
                cfg.endpoints.push_back(*url);
        }
        return cfg;
    }
};

// The flat form of a feed, with one download for whoever asks. `version` goes in as given, so
// callers can pass a leading `v` or a version that is too low.
std::string dynamic_feed(const std::string& version,
                         const std::string& url = "https://dl.varnholt.example/app.deb") {
    return json{{"version", version},
                {"notes", "Faster start"},
                {"pub_date", "2026-05-01T12:00:00Z"},
                {"url", url},
                {"signature", "c2lnbmF0dXJl"}}
        .dump();
}

// The flat form names one download, while the static form has a `platforms` map from which the
// build's entry has to be picked. Both must lead to the same kind of offer.
TEST_F(ReleaseCheck, FindsANewerReleaseInEitherForm) {
    route("/forms/dynamic.json", 200, dynamic_feed("v1.2.0"));
    // Every platform has its own url and signature, so the offer shows which entry was picked and
    // that both values came from the same one.
    route("/forms/static.json", 200,
          json{{"version", "1.2.0"},
               {"platforms",
                {{"linux-x86_64",
                  {{"url", "https://dl.varnholt.example/plain.tar"}, {"signature", "cA=="}}},
                 {"linux-x86_64-deb",
                  {{"url", "https://dl.varnholt.example/app.deb"}, {"signature", "ZA=="}}},
                 {"windows-x86_64",
                  {{"url", "https://dl.varnholt.example/app.msi"}, {"signature", "dw=="}}}}}}
              .dump());

    auto cfg = cfg_for({"https://dl.varnholt.example/forms/dynamic.json"});
    cfg.headers = {{"x-channel", "beta"}};
    // Set, like the header above, to see that the offer carries the settings of the check that
    // found it.
    cfg.requireSignedVersion = true;
    auto offer = check_for_release(cfg, deb);
    ASSERT_TRUE(offer) << offer.error();
    // There are two layers: the outer result fails when the check fails, and the inner optional is
    // empty when there is no newer release. Both must be tested before `**offer` may be read.
    ASSERT_TRUE(offer->has_value());
    const ReleaseOffer& o = **offer;
    EXPECT_EQ(o.currentVersion, "1.1.2");
    EXPECT_EQ(o.version, "1.2.0");
    EXPECT_EQ(o.notes, "Faster start");
    ASSERT_TRUE(o.pubDate);
    // 2026-05-01T12:00:00Z in seconds since 1970: midnight of that day is 1777593600, and twelve
    // hours add 43200.
    EXPECT_EQ(unix_seconds(*o.pubDate), 1777636800);
    EXPECT_EQ(o.downloadUrl.href, "https://dl.varnholt.example/app.deb");
    EXPECT_EQ(o.signature, "c2lnbmF0dXJl");
    EXPECT_TRUE(o.settings.requireSignedVersion);
    EXPECT_EQ(o.settings.pubkey, "unused");
    EXPECT_EQ(o.settings.headers, cfg.headers);

    offer = check_for_release(cfg_for({"https://dl.varnholt.example/forms/static.json"}), deb);
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    EXPECT_EQ((*offer)->downloadUrl.href, "https://dl.varnholt.example/app.deb");
    EXPECT_EQ((*offer)->signature, "ZA==");

    // No entry is named for an unknown bundle type, so the plain `linux-x86_64` one is taken.
    offer = check_for_release(cfg_for({"https://dl.varnholt.example/forms/static.json"}),
                              BuildInfo{"1.1.2", "linux", "x86_64", "unknown"});
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    EXPECT_EQ((*offer)->downloadUrl.href, "https://dl.varnholt.example/plain.tar");
}

TEST_F(ReleaseCheck, EqualOrLowerVersionsAreNoRelease) {
    // Against 1.1.2 these are equal, lower by a patch, a pre-release (which semantic versioning
    // ranks below its release) and lower by a minor version behind a `v`. The last one must stay
    // last, because the downgrade check below reads the feed it leaves behind.
    for (const char* version : {"1.1.2", "1.1.1", "1.1.2-rc.1", "v0.9.0"}) {
        route("/same/latest.json", 200, dynamic_feed(version));
        auto offer =
            check_for_release(cfg_for({"https://dl.varnholt.example/same/latest.json"}), deb);
        ASSERT_TRUE(offer) << version << ": " << offer.error();
        EXPECT_FALSE(offer->has_value()) << version;
    }
    auto cfg = cfg_for({"https://dl.varnholt.example/same/latest.json"});
    // The route still answers v0.9.0 from the loop's last round. The same feed that was no release
    // a moment ago is now an offer.
    cfg.allowDowngrades = true;
    auto offer = check_for_release(cfg, deb);
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    EXPECT_EQ((*offer)->version, "0.9.0");
}

TEST_F(ReleaseCheck, ReadingErrorsReachTheCaller) {
    // The bodies are strings rather than pointers because dump() returns a temporary. The
    // duplicate `version` is written as raw text, since a json object can't hold a key twice. The
    // platform error lists the keys in the order they were tried: with the bundle type first, then
    // without.
    const std::pair<std::string, std::string> cases[] = {
        {json{{"url", "https://a.example/"}, {"signature", "s"}}.dump(), "missing field `version`"},
        {json{{"version", "1.2"}, {"url", "https://a.example/"}, {"signature", "s"}}.dump(),
         "unexpected end of input while parsing patch version number"},
        {json{{"version", "1.2.0"}, {"signature", "s"}}.dump(),
         "the `url` field was not set on the updater response"},
        {json{{"version", "1.2.0"}, {"url", "https://a.example/"}}.dump(),
         "the `signature` field was not set on the updater response"},
        {json{{"version", "1.2.0"},
              {"pub_date", "2026-02-30T00:00:00Z"},
              {"url", "https://a.example/"},
              {"signature", "s"}}
             .dump(),
         "invalid value for `pub_date`: invalid day of month"},
        {json{{"version", "1.2.0"},
              {"platforms",
               {{"windows-x86_64", {{"url", "https://a.example/"}, {"signature", "s"}}}}}}
             .dump(),
         "None of the fallback platforms `[\"linux-x86_64-deb\", \"linux-x86_64\"]` were found in "
         "the response `platforms` object"},
        {R"({"version": "1.2.0", "version": "1.3.0", "url": "https://a.example/", "signature": "s"})",
         "duplicate field `version`"},
    };
    for (const auto& [body, message] : cases) {
        route("/errors/latest.json", 200, body);
        auto offer =
            check_for_release(cfg_for({"https://dl.varnholt.example/errors/latest.json"}), deb);
        ASSERT_FALSE(offer) << body;
        // With a single endpoint there is no later address to fall back on, so the reading error
        // itself comes back, without a prefix.
        EXPECT_EQ(offer.error(), message) << body;
    }
}

// A 204 or a valid feed ends the check. An error status or JSON lacking a field moves on to the
// next address, and the field's error is kept in case no later address has a valid feed. A body
// that is not JSON ends the check at once with the parser's message.
TEST_F(ReleaseCheck, StatusRulesDecideWhetherTheNextAddressIsAsked) {
    route("/status/204", 204, "");
    route("/status/404", 404, "gone");
    route("/status/500", 500, "{}");
    route("/status/valid", 200, dynamic_feed("1.2.0"));
    route("/status/invalid", 200, R"({"version": "1.2.0"})");
    route("/status/not-json", 200, "<html>hello</html>");
    const std::string invalid = "the `url` field was not set on the updater response";
    // Not to be confused with the literal "none" in the table: this is the error when every
    // address failed by its status, while "none" stands for a successful check without a newer
    // release.
    const std::string none = "Could not fetch a valid release JSON from the remote";

    struct Case {
        std::vector<const char*> paths;
        std::string outcome; // "offer", "none" (no newer release) or the error
        // The paths that must have been requested, in order. A path missing here proves that the
        // check stopped before it.
        std::vector<const char*> asked;
    };
    const Case cases[] = {
        {{"/status/204", "/status/valid"}, "none", {"/status/204"}},
        {{"/status/404", "/status/valid"}, "offer", {"/status/404", "/status/valid"}},
        {{"/status/500", "/status/valid"}, "offer", {"/status/500", "/status/valid"}},
        {{"/status/404", "/status/500"}, none, {"/status/404", "/status/500"}},
        {{"/status/invalid", "/status/valid"}, "offer", {"/status/invalid", "/status/valid"}},
        {{"/status/invalid", "/status/404"}, invalid, {"/status/invalid", "/status/404"}},
        {{"/status/valid", "/status/404"}, "offer", {"/status/valid"}},
        {{"/status/not-json", "/status/valid"},
         "[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while "
         "parsing value - invalid literal; last read: '<'",
         {"/status/not-json"}},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A fresh query per round tells this round's requests apart.
        const std::string tag = "?round=" + std::to_string(++round);
        UpdaterCfg cfg = cfg_for({});
        for (const char* path : c.paths)
            cfg.endpoints.push_back(
                *parse_url("https://dl.varnholt.example" + std::string(path) + tag));
        auto offer = check_for_release(cfg, deb);
        // Folds the three possible results into one string that can be compared with the table.
        const std::string outcome =
            !offer ? offer.error() : (offer->has_value() ? "offer" : "none");
        EXPECT_EQ(outcome, c.outcome) << c.paths[0] << " then " << c.paths[1];

        std::vector<std::string> asked;
        // Requests of earlier rounds are still in the list. The tag includes its `?`, so
        // `?round=1` can't match the end of `?round=11`. Cutting its 8 characters from
        // `/status/204?round=1` leaves `/status/204`.
        for (const auto& r : requests("/status/"))
            if (r["path"].get<std::string>().ends_with(tag))
                asked.push_back(r["path"].get<std::string>().substr(
                    0, r["path"].get<std::string>().size() - tag.size()));
        EXPECT_EQ(asked, std::vector<std::string>(c.asked.begin(), c.asked.end())) << c.paths[0];
    }
}

TEST_F(ReleaseCheck, TheTimeLimitCoversTheWholeExchange) {
    route("/slow/latest.json", 200, dynamic_feed("1.2.0"), json{{"stall_ms", 8000}});
    for (const char* address :
         {"https://dl.varnholt.example:8444/latest.json",    // never answers
          "https://dl.varnholt.example/slow/latest.json"}) { // stalls mid-body
        auto cfg = cfg_for({address});
        cfg.timeout = std::chrono::milliseconds(700);
        // A steady clock, so that a change of the system time can't distort the measurement.
        const auto start = std::chrono::steady_clock::now();
        auto offer = check_for_release(cfg, deb);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_FALSE(offer) << address;
        EXPECT_TRUE(offer.error().starts_with(std::string("error sending request for url (") +
                                              address + "): "))
            << offer.error();
        // Ended by the limit, whatever curl calls it: not before 700 ms, and
        // far below the server's stall.
        EXPECT_GE(took, std::chrono::milliseconds(700)) << address << ": " << offer.error();
        EXPECT_LT(took, std::chrono::seconds(6)) << address;
    }

    // A transport failure is remembered but a later valid feed wins: the
    // limit is per request (long enough for a busy machine's handshake).
    route("/after-timeout/latest.json", 200, dynamic_feed("1.2.0"));
    // The first address uses up its full 3 seconds. If both requests shared one limit, nothing
    // would be left for the second.
    auto cfg = cfg_for({"https://dl.varnholt.example:8444/latest.json",
                        "https://dl.varnholt.example/after-timeout/latest.json"});
    cfg.timeout = std::chrono::seconds(3);
    auto offer = check_for_release(cfg, deb);
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
}

// The two switches are independent: accepting invalid certificates does not excuse a wrong host
// name, and accepting wrong names does not excuse an untrusted certificate. Port 8443 stands for
// the second fault, the `wrongname` host for the first.
TEST_F(ReleaseCheck, CertificatesAndHostNamesAreChecked) {
    route("/tls/latest.json", 200, dynamic_feed("1.2.0"));
    struct Case {
        const char* address;
        bool acceptInvalidCerts, acceptInvalidHostnames;
        const char* error_part; // nullptr: an offer
    };
    // The closing quote in `wrongname.varnholt.test'` matters. The error text also contains the
    // requested address, where the host is followed by a slash, so only the reason given for the
    // failure can match.
    const Case cases[] = {
        {"https://dl.varnholt.example/tls/latest.json", false, false, nullptr},
        {"https://feed.varnholt.test/tls/latest.json", false, false, nullptr},
        {"https://dl.varnholt.example:8443/tls/latest.json", false, false,
         "SSL certificate problem"},
        {"https://dl.varnholt.example:8443/tls/latest.json", false, true,
         "SSL certificate problem"},
        {"https://dl.varnholt.example:8443/tls/latest.json", true, false, nullptr},
        {"https://wrongname.varnholt.test/tls/latest.json", false, false,
         "wrongname.varnholt.test'"},
        {"https://wrongname.varnholt.test/tls/latest.json", true, false,
         "wrongname.varnholt.test'"},
        {"https://wrongname.varnholt.test/tls/latest.json", false, true, nullptr},
    };
    for (const auto& c : cases) {
        auto cfg = cfg_for({c.address});
        cfg.dangerousAcceptInvalidCerts = c.acceptInvalidCerts;
        cfg.dangerousAcceptInvalidHostnames = c.acceptInvalidHostnames;
        auto offer = check_for_release(cfg, deb);
        const std::string trace = std::string(c.address) +
                                  " certs=" + std::to_string(c.acceptInvalidCerts) +
                                  " hosts=" + std::to_string(c.acceptInvalidHostnames);
        if (!c.error_part) {
            EXPECT_TRUE(offer && *offer) << trace << ": " << (offer ? "no release" : offer.error());
        } else {
            ASSERT_FALSE(offer) << trace;
            EXPECT_NE(offer.error().find(c.error_part), std::string::npos)
                << trace << ": " << offer.error();
        }
    }
}

TEST_F(ReleaseCheck, FillsTheAddressAndSendsTheHeaders) {
    // Routes are keyed without the query, so one entry serves every `kind`. The 204 makes each
    // check succeed without a release, which is enough here as only the requests are examined.
    route("/update/linux/x86_64/1.1.2", 204, "");
    route("/update/linux/x86_64/1.2.0-rc.1%2Bb.7", 204, "");
    auto cfg = cfg_for({"https://dl.varnholt.example/update/{{target}}/{{arch}}/"
                        "{{current_version}}?kind={{bundle_type}}"});
    ASSERT_TRUE(check_for_release(cfg, deb));
    ASSERT_TRUE(check_for_release(cfg)); // this build: bundle type unknown
    ASSERT_TRUE(check_for_release(cfg, BuildInfo{"1.2.0-rc.1+b.7", "linux", "x86_64", "appimage"}));
    cfg.headers = {{"Accept", "application/vnd.varnholt+json"}, {"X-Channel", "beta"}};
    ASSERT_TRUE(check_for_release(cfg, deb));

    const auto seen = requests("/update/");
    // Must stop the test on a mismatch, because the indexes below assume one request per check, in
    // the order of the calls.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0]["path"], "/update/linux/x86_64/1.1.2?kind=deb");
    EXPECT_EQ(seen[1]["path"], "/update/linux/x86_64/1.1.2?kind=unknown");
    // The `+` of the version's build part arrives percent-encoded, while the dots and the hyphen
    // stay as they are.
    EXPECT_EQ(seen[2]["path"], "/update/linux/x86_64/1.2.0-rc.1%2Bb.7?kind=appimage");
    EXPECT_EQ(header(seen[0], "accept"), "application/json");
    EXPECT_EQ(header(seen[0], "user-agent"), "varnholt-updater/1.1.2");
    EXPECT_EQ(header(seen[0], "host"), "dl.varnholt.example");
    // The configured `Accept` replaces the default. header() would report it if both had been
    // sent.
    EXPECT_EQ(header(seen[3], "accept"), "application/vnd.varnholt+json");
    EXPECT_EQ(header(seen[3], "x-channel"), "beta");
    EXPECT_EQ(header(seen[3], "user-agent"), "varnholt-updater/1.1.2");
}

TEST_F(ReleaseCheck, InsecureAddressesNeedTheirSwitch) {
    route("/plain/latest.json", 200, dynamic_feed("1.2.0"));
    auto cfg = cfg_for({"http://dl.varnholt.example/plain/latest.json"});
    auto offer = check_for_release(cfg, deb);
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(),
              "The configured updater endpoint must use a secure protocol like `https`.");
    // The refusal comes before any connection: the route exists and would have answered.
    EXPECT_TRUE(requests("/plain/").empty());

    cfg.dangerousInsecureTransportProtocol = true;
    offer = check_for_release(cfg, deb);
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    EXPECT_EQ(requests("/plain/").size(), 1u);

    // A filled-in value that breaks the address ends the check with the parser's text.
    cfg = cfg_for({"https://{{target}}.varnholt.example/latest.json"});
    offer = check_for_release(cfg, BuildInfo{"1.1.2", "bad host", "x86_64", "deb"});
    ASSERT_FALSE(offer);
    EXPECT_EQ(offer.error(), parse_url("https://bad host.varnholt.example/latest.json").error());
}

TEST_F(ReleaseCheck, RedirectsAreFollowedOnlyToHttps) {
    route("/moved/latest.json", 302, "",
          json{{"headers", {{"Location", "https://feed.varnholt.test/moved/real.json"}}}});
    // A valid feed that both redirects point to, so the second check can fail only because its
    // Location uses http.
    route("/moved/real.json", 200, dynamic_feed("1.2.0"));
    route("/moved/insecure.json", 302, "",
          json{{"headers", {{"Location", "http://dl.varnholt.example/moved/real.json"}}}});
    auto offer = check_for_release(cfg_for({"https://dl.varnholt.example/moved/latest.json"}), deb);
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    offer = check_for_release(cfg_for({"https://dl.varnholt.example/moved/insecure.json"}), deb);
    ASSERT_FALSE(offer);
    EXPECT_NE(offer.error().find("error sending request for url"), std::string::npos)
        << offer.error();
    // Shows that the insecure redirect was refused before a plain request went out, not after its
    // answer arrived.
    for (const auto& r : requests("/moved/"))
        EXPECT_EQ(r["scheme"], "https");
}

TEST_F(ReleaseCheck, AProxyCarriesEveryRequest) {
    route("/proxied/latest.json", 200, dynamic_feed("1.2.0"));
    auto cfg = cfg_for({"https://dl.varnholt.example/proxied/latest.json"});
    cfg.proxy = "http://127.0.0.1:3128";
    auto offer = check_for_release(cfg, deb);
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    // An https request goes through a proxy as a CONNECT tunnel, so each check that used the proxy
    // adds one such entry. The counts below rise from 1 to 3 over the test.
    EXPECT_EQ(requests("CONNECT dl.varnholt.example:443").size(), 1u);

    // ... even for hosts that the environment exempts from proxies.
    ASSERT_EQ(setenv("no_proxy", "dl.varnholt.example", 1), 0);
    offer = check_for_release(cfg, deb);
    // Unset before the assertion, because a failing ASSERT leaves the test at once and the
    // variable would then affect later tests in the process. The same holds for `https_proxy`
    // below.
    unsetenv("no_proxy");
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    EXPECT_EQ(requests("CONNECT dl.varnholt.example:443").size(), 2u);

    // Without a proxy setting, the usual environment variables apply.
    cfg.proxy.reset();
    ASSERT_EQ(setenv("https_proxy", "http://127.0.0.1:3128", 1), 0);
    offer = check_for_release(cfg, deb);
    unsetenv("https_proxy");
    ASSERT_TRUE(offer && *offer) << (offer ? "no release" : offer.error());
    EXPECT_EQ(requests("CONNECT dl.varnholt.example:443").size(), 3u);

    // A proxy that does not answer is a transport failure.
    cfg.proxy = "http://127.0.0.1:9";
    offer = check_for_release(cfg, deb);
    ASSERT_FALSE(offer);
    EXPECT_NE(offer.error().find("error sending request for url"), std::string::npos);
}

TEST_F(ReleaseCheck, ChecksOnSeveralThreadsAtOnceAreIndependent) {
    // The first check of a process sets up libcurl; racing threads must not trip on it.
    route("/threads/latest.json", 200, dynamic_feed("1.2.0"));
    const auto cfg = cfg_for({"https://dl.varnholt.example/threads/latest.json"});
    // Preset to a failure, so a slot that no thread filled can't pass for a result. The vector has
    // its final size before the threads start, and each one writes only its own element, so no
    // lock is needed.
    std::vector<Result<std::optional<ReleaseOffer>>> results(4, fail("not run"));
    std::vector<std::thread> threads;
    // `i` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and outlives the threads, which are joined below.
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { results[i] = check_for_release(cfg, deb); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results) {
        ASSERT_TRUE(r && *r) << (r ? "no release" : r.error());
        EXPECT_EQ((*r)->version, "1.2.0");
    }
}

TEST_F(ReleaseCheck, AFeedBodyAbove1MiBEndsTheRequest) {
    // A body past the limit fails; one of exactly 1 MiB is still read.
    route("/huge/latest.json", 200, std::string(1024, ' '), json{{"repeat", 1025}});
    // The feed is padded with spaces to exactly 1048576 bytes. JSON allows whitespace after the
    // value, so it still parses.
    route("/full/latest.json", 200,
          dynamic_feed("1.2.0") + std::string((1 << 20) - dynamic_feed("1.2.0").size(), ' '));
    // 1025 times 1024 bytes is 1049600, just 1024 more than the limit. The body is all spaces, so
    // the exact message also shows that the size, not the parser, ended the check.
    auto got = check_for_release(cfg_for({"https://dl.varnholt.example/huge/latest.json"}), deb);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "error sending request for url "
                           "(https://dl.varnholt.example/huge/latest.json): the response body is "
                           "larger than 1 MiB");
    auto full = check_for_release(cfg_for({"https://dl.varnholt.example/full/latest.json"}), deb);
    ASSERT_TRUE(full) << full.error();
    EXPECT_TRUE(full->has_value());
}

} // namespace
} // namespace vh
