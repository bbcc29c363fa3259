#include "../printable.hpp"
#include "policy/navigation.hpp"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using vh::UrlClass;

using vh::testing::printable;

vh::AppCfg test_config() {
    vh::AppCfg cfg;
    cfg.name = "Varnholt";
    cfg.start = "https://varnholt.example/play";
    cfg.hosts = {"varnholt.example", "www.varnholt.example", "proto.varnholt.example",
                 "xn--vrnholt-5wa.example"}; // värnholt.example
    cfg.authInWindow = {"discord.com"};
    return cfg;
}

struct ClassCase {
    const char* address;
    UrlClass expected;
};

void PrintTo(const ClassCase& c, std::ostream* out) {
    *out << printable(c.address);
}

class Classify : public testing::TestWithParam<ClassCase> {};

TEST_P(Classify, FirstMatchingRuleDecides) {
    EXPECT_EQ(classify_url(test_config(), GetParam().address), GetParam().expected)
        << GetParam().address;
}

constexpr auto In = UrlClass::InWindow;
constexpr auto Local = UrlClass::Local;
constexpr auto Ext = UrlClass::External;
constexpr auto Blocked = UrlClass::Blocked;

const ClassCase kClassCases[] = {
    // Game hosts, matched exactly, with any path, query, port or user information.
    {"https://varnholt.example/play", In},
    {"https://varnholt.example", In},
    {"https://www.varnholt.example/news?id=3#top", In},
    {"https://proto.varnholt.example:8443/x", In},
    {"https://varnholt.example:443/", In},
    {"https://player:secret@varnholt.example/", In},
    {"https://VARNHOLT.Example/Play", In},
    {"https://%76arnholt.example/", In},
    // A subdomain of a game host that is not listed itself goes to the browser.
    {"https://shop.varnholt.example/", Ext},
    {"https://a.www.varnholt.example/", Ext},
    {"https://varnholt.example.evil.example/", Ext},
    {"https://varnholt.example./", Ext},
    {"https://evil.example/varnholt.example", Ext},
    {"https://varnholt.example@evil.example/", Ext},
    {"https://evil.example\\@varnholt.example/", Ext},
    // Sign-in host and its subdomains at any depth stay; look-alikes do not.
    {"https://discord.com/oauth2/authorize?client_id=1", In},
    {"https://DISCORD.com/", In},
    {"https://cdn.discord.com/x", In},
    {"https://a.b.c.discord.com:444/", In},
    {"https://evildiscord.com/", Ext},
    {"https://discord.com.evil.example/", Ext},
    {"https://xdiscord.com/", Ext},
    // Plain http is never in the window, even on listed hosts.
    {"http://varnholt.example/play", Ext},
    {"http://www.varnholt.example/", Ext},
    {"http://discord.com/login", Ext},
    {"http://sub.discord.com/", Ext},
    {"https://www.example.org/page", Ext},
    {"http://127.0.0.1:8080/", Ext},
    // International host names, compared in their ASCII form.
    {"https://värnholt.example/", In},
    {"https://VÄRNHOLT.example/", In},
    {"https://xn--vrnholt-5wa.example/", In},
    {"https://varnh\xD0\xBElt.example/", Ext}, // Cyrillic o
    {"https://bücher.example/", Ext},
    // The app origin in its three forms, whatever the path; the default
    // port only (another port is whatever local program listens there).
    {"app://localhost/index.html", Local},
    {"app://localhost", Local},
    {"http://app.localhost/index.html", Local},
    {"HTTP://APP.LOCALHOST/", Local},
    {"http://app.localhost:80/", Local},
    {"https://app.localhost/x", Local},
    {"https://app.localhost:443/x", Local},
    {"http://app.localhost:8080/", Ext},
    {"https://app.localhost:8443/", Ext},
    {"http://app.localhost:443/", Ext},
    {"app://localhost:8080/index.html", Blocked},
    {"app://other/index.html", Blocked},
    {"http://app.localhost.evil.example/", Ext},
    {"http://x.app.localhost/", Ext},
    // Other schemes and host-less or unreadable addresses: refused.
    {"mailto:support@varnholt.example", Blocked},
    {"file:///etc/passwd", Blocked},
    {"file://varnholt.example/x", Blocked},
    {"data:text/html,<h1>hi</h1>", Blocked},
    {"ftp://varnholt.example/", Blocked},
    {"about:blank", Blocked},
    {"javascript:alert(1)", Blocked},
    {"ws://varnholt.example/", Blocked},
    {"blob:https://varnholt.example/0b1c", Blocked},
    {"https://", Blocked},
    {"https://:443/", Blocked},
    {"/play", Blocked},
    {"", Blocked},
};

INSTANTIATE_TEST_SUITE_P(Table, Classify, testing::ValuesIn(kClassCases));

TEST(ClassifyConfig, EntriesAreComparedAsConfigured) {
    auto cfg = test_config();
    cfg.hosts = {"Varnholt.example"};
    cfg.authInWindow = {"Discord.com"};
    // Entries are not lowered: an entry written with capitals matches no parsed host.
    EXPECT_EQ(classify_url(cfg, "https://varnholt.example/"), Ext);
    EXPECT_EQ(classify_url(cfg, "https://discord.com/"), Ext);
    EXPECT_EQ(classify_url(cfg, "https://a.discord.com/"), Ext);
}

// What becomes of a navigation: before the request, when the web view does
// not say which frame navigates, and at the page's own response.
struct VerdictCase {
    const char* address;
    vh::NavVerdict anyFrame;
    vh::NavVerdict mainFrame;
};

void PrintTo(const VerdictCase& c, std::ostream* out) {
    *out << printable(c.address);
}

class Verdict : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdict, FramesLoadAndThePageIsGoverned) {
    const auto& c = GetParam();
    auto url = vh::parse_url(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(navigation_verdict(test_config(), *url, vh::NavStage::AnyFrame), c.anyFrame);
    EXPECT_EQ(navigation_verdict(test_config(), *url, vh::NavStage::MainFrame), c.mainFrame);
}

constexpr auto Allow = vh::NavVerdict::Allow;
constexpr auto Cancel = vh::NavVerdict::Cancel;
constexpr auto Open = vh::NavVerdict::OpenInBrowser;

const VerdictCase kVerdictCases[] = {
    // In the window and local: allowed in any frame and as the page.
    {"https://varnholt.example/play", Allow, Allow},
    {"https://auth.discord.com/login", Allow, Allow},
    {"http://app.localhost/index.html", Allow, Allow},
    {"app://localhost/index.html", Allow, Allow},
    // app.localhost on another port is another site.
    {"http://app.localhost:8080/", Allow, Open},
    // Another site: a frame loads it, the page itself goes to the browser.
    {"https://frame.example/inner", Allow, Open},
    {"http://varnholt.example/play", Allow, Open},
    {"https://shop.varnholt.example/", Allow, Open},
    // Documents a page makes for its frames: they have a response, where
    // the page's own navigation to them is cancelled.
    {"data:text/html,<p>x</p>", Allow, Cancel},
    {"blob:https://varnholt.example/0b8f0c5e-7a53-4f4c-9b8e-1d2f3a4b5c6d", Allow, Cancel},
    // srcdoc has no response; only a frame has a srcdoc to show.
    {"about:srcdoc", Allow, Cancel},
    {"about:srcdoc?x", Cancel, Cancel},
    // A frame's about:blank is cancelled too: the frame keeps its (empty)
    // document, and the page itself could not be told apart.
    {"about:blank", Cancel, Cancel},
    {"about:blank#top", Cancel, Cancel},
    {"about:settings", Cancel, Cancel},
    // Schemes that would only show an error page, in a frame or as the page.
    {"mailto:support@varnholt.example", Cancel, Cancel},
    {"ftp://varnholt.example/file", Cancel, Cancel},
    {"file:///etc/hostname", Cancel, Cancel},
    {"javascript:alert(1)", Cancel, Cancel},
};

INSTANTIATE_TEST_SUITE_P(Table, Verdict, testing::ValuesIn(kVerdictCases));

// What the web process sees of a request just before it goes out.
TEST(PageRequest, ToldFromAFramesByWhatTheWebProcessSees) {
    const std::string_view page = "https://varnholt.example/play";
    struct Case {
        const char* what;
        std::optional<std::string_view> dest;
        std::string_view address;
        std::string_view pageAddress;
        std::optional<std::string_view> from;
        bool page;
    };
    const Case cases[] = {
        {"the page's new document", "document", "https://other.example/", page, std::nullopt, true},
        {"redirected, still the page's", "document", "https://other.example/b",
         "https://varnholt.example/away", "https://varnholt.example/away", true},
        {"a frame's document", "iframe", "https://other.example/", page, std::nullopt, false},
        {"a frame's, at the page's own address", "iframe", page, page, std::nullopt, false},
        {"an image", "image", "https://other.example/a.png", page, std::nullopt, false},
        // Plain http carries no fetch metadata: the page's own new address.
        {"http, the page's", std::nullopt, "http://other.example/", "http://other.example/",
         std::nullopt, true},
        {"http, the page's, redirected", std::nullopt, "http://other.example/b",
         "http://varnholt.example/away", "http://varnholt.example/away", true},
        {"http, a frame's", std::nullopt, "http://other.example/", page, std::nullopt, false},
        {"http, a frame's, redirected", std::nullopt, "http://other.example/b", page,
         "http://frame.example/a", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::is_page_request(c.dest, c.address, c.pageAddress, c.from), c.page) << c.what;
}

TEST(PageRequest, OnlyPagesTheWindowKeepsGoOut) {
    struct Case {
        const char* address;
        bool goes;
    };
    const Case cases[] = {
        {"https://varnholt.example/play", true},
        {"https://VARNHOLT.example:8443/x", true},
        {"https://auth.discord.com/login", true},
        {"app://localhost/index.html", true},
        // The launcher's host form goes to its scheme form instead.
        {"http://app.localhost/index.html", false},
        {"https://app.localhost/index.html", false},
        {"http://app.localhost:8080/", false},
        {"https://other.example/", false},
        {"http://varnholt.example/play", false},
        {"https://shop.varnholt.example/", false},
        {"data:text/html,x", false},
        {"about:blank", false},
        {"not an address", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::page_request_may_go(test_config(), c.address), c.goes) << c.address;
}

TEST(StoppedRequest, CarriesTheAddressThroughAndNothingElse) {
    for (std::string_view address :
         {"https://other.example/page?q=1#top", "http://app.localhost:8080/index.html",
          "https://xn--bcher-kva.example/a%20b?x=%&y=~", "https://o.example/\xE0\xB8\x81 \"<>",
          "varnholt-stopped:https%3A%2F%2Fo.example"}) {
        const std::string stopped = vh::stopped_request_address(address);
        EXPECT_TRUE(stopped.starts_with("varnholt-stopped:")) << stopped;
        // Nothing in it that an address parser could read as a part.
        EXPECT_EQ(stopped.find_first_of("/?#@ ", std::string("varnholt-stopped:").size()),
                  std::string::npos)
            << stopped;
        EXPECT_EQ(vh::stopped_request_original(stopped), std::string(address)) << stopped;
    }
    EXPECT_EQ(vh::stopped_request_original("varnholt-stopped:https%3a%2f%2fo.example"),
              "https://o.example");
    for (std::string_view other :
         {"varnholt-stopped:", "varnholt-stopped", "varnholt-stoppedx:a", "https://other.example/",
          "varnholt-stopped:%4", "varnholt-stopped:%zz", "varnholt-stopped:a b",
          "varnholt-stopped:https://other.example/", "VARNHOLT-STOPPED:a"})
        EXPECT_EQ(vh::stopped_request_original(other), std::nullopt) << other;
}

// The page's own clicks and submissions, announced by the shell's script.
TEST(MainFrameHint, ReadsTheScriptsMessages) {
    auto link = vh::parse_main_frame_hint("link https://other.example/a b?q=1");
    ASSERT_TRUE(link);
    EXPECT_EQ(link->cause, vh::NavCause::Link);
    EXPECT_EQ(link->address, "https://other.example/a b?q=1");
    auto form = vh::parse_main_frame_hint("form https://pay.example/go");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->cause, vh::NavCause::Form);
    EXPECT_EQ(form->address, "https://pay.example/go");
    for (const char* bad : {"", "link", "link ", "other https://a.example/", "LINK https://a/",
                            "linkhttps://a.example/"})
        EXPECT_FALSE(vh::parse_main_frame_hint(bad)) << printable(bad);
}

struct HintCase {
    vh::NavCause hinted;
    const char* hint;
    vh::NavCause cause; // of the request the web view asks about
    const char* request;
    bool matches;
};

void PrintTo(const HintCase& c, std::ostream* out) {
    *out << printable(c.hint) << " / " << printable(c.request);
}

class HintMatch : public testing::TestWithParam<HintCase> {};

TEST_P(HintMatch, OnlyTheAnnouncedRequest) {
    const auto& c = GetParam();
    EXPECT_EQ(vh::hint_matches({c.hinted, c.hint}, c.request, c.cause), c.matches);
}

constexpr auto Link = vh::NavCause::Link;
constexpr auto Form = vh::NavCause::Form;
constexpr auto Other = vh::NavCause::Other;

const HintCase kHintCases[] = {
    // A link: exactly its address, started by a link.
    {Link, "https://other.example/a?q=1#f", Link, "https://other.example/a?q=1#f", true},
    {Link, "https://other.example/a?q=1#f", Link, "https://other.example/a?q=1", false},
    {Link, "https://other.example/a", Link, "https://other.example/b", false},
    {Link, "https://other.example/a", Other, "https://other.example/a", false},
    {Link, "https://other.example/a", Form, "https://other.example/a", false},
    // A form: its action, whatever query its fields make.
    {Form, "https://pay.example/go?x=1", Form, "https://pay.example/go?x=1", true},
    {Form, "https://pay.example/go?x=1", Form, "https://pay.example/go?amount=5", true},
    {Form, "https://pay.example/go#top", Form, "https://pay.example/go?amount=5#top", true},
    {Form, "https://pay.example/go", Form, "https://pay.example/gone", false},
    {Form, "https://pay.example/go", Form, "https://pay.example.evil/go", false},
    {Form, "https://pay.example/go", Link, "https://pay.example/go", false},
    {Form, "https://pay.example/go", Other, "https://pay.example/go", false},
};

INSTANTIATE_TEST_SUITE_P(Table, HintMatch, testing::ValuesIn(kHintCases));

// The gate, driven by a fake clock: each step is (milliseconds, address, opens?).
struct GateStep {
    int ms;
    const char* address;
    bool opens;
};

struct GateCase {
    const char* name;
    std::vector<GateStep> steps;
};

void PrintTo(const GateCase& c, std::ostream* out) {
    *out << c.name;
}

class Gate : public testing::TestWithParam<GateCase> {};

TEST_P(Gate, OpensOncePerWindow) {
    auto gate = vh::make_open_gate();
    const auto origin = vh::OpenGate::Clock::time_point{} + std::chrono::hours(1);
    int now = 0;
    gate->clock = [&] { return origin + std::chrono::milliseconds(now); };
    for (const auto& step : GetParam().steps) {
        now = step.ms;
        EXPECT_EQ(open_gate_allows(*gate, step.address), step.opens)
            << step.address << " at " << step.ms << " ms";
    }
}

constexpr const char* A = "https://www.example.org/";
constexpr const char* B = "https://www.example.org/other";

const GateCase kGateCases[] = {
    {"SameWithinWindow", {{0, A, true}, {799, A, false}}},
    {"SameAtWindow", {{0, A, true}, {800, A, true}}},
    {"SameAtOnce", {{0, A, true}, {0, A, false}}},
    {"DifferentAddresses", {{0, A, true}, {1, B, true}}},
    // Refusals do not move the start of the window.
    {"FromLastRealOpening",
     {{0, A, true},
      {500, A, false},
      {799, A, false},
      {900, A, true},
      {1500, A, false},
      {1700, A, true}}},
    // Only the last opening is remembered.
    {"OtherAddressBetween", {{0, A, true}, {100, B, true}, {200, A, true}, {300, B, true}}},
    // Byte for byte: no normalisation inside the gate.
    {"ByteForByte",
     {{0, "https://x.example/a", true},
      {1, "https://x.example/A", true},
      {2, "https://X.example/A", true},
      {3, "https://X.example/A", false}}},
    // A reading earlier than the last opening (two calls racing for the
    // lock) counts as inside the window.
    {"EarlierReading", {{1000, A, true}, {999, A, false}, {1799, A, false}, {1800, A, true}}},
};

INSTANTIATE_TEST_SUITE_P(Table, Gate, testing::ValuesIn(kGateCases),
                         [](const auto& param) { return std::string(param.param.name); });

thread_local int readingMs = 0;

TEST(GateThreads, RacingCallsOpenOnce) {
    // Eight threads whose clock readings lie within the window but reach the
    // lock in any order, later readings possibly first.
    auto gate = vh::make_open_gate();
    const auto origin = vh::OpenGate::Clock::time_point{} + std::chrono::hours(1);
    gate->clock = [origin] { return origin + std::chrono::milliseconds(readingMs); };
    std::atomic<int> opened{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            readingMs = 100 * i;
            while (!go)
                std::this_thread::yield();
            for (int n = 0; n < 50; ++n)
                if (open_gate_allows(*gate, A))
                    ++opened;
        });
    go = true;
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(opened.load(), 1);
}

} // namespace
