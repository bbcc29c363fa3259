/*
 * Checks how a web page's request for the microphone, camera, notifications or location is
 * decided, remembered and put to the user. A page address is first reduced to a site, which is the
 * key under which answers are stored as JSON. The verdict combines that key with the loaded
 * answers and comes out as allow, deny or ask. Answers that cannot be read count as no answers at
 * all, so the result falls back to asking instead of granting. The file tests work in a scratch
 * directory, and their steps build on what earlier steps wrote.
 */
#include "../fake_window.hpp"
#include "policy/permissions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using vh::PermissionKind;
using vh::PermissionVerdict;
using vh::testing::read_text;
using vh::testing::ScratchDir;
using vh::testing::write_text;

constexpr PermissionKind kMic = PermissionKind::Microphone;
constexpr PermissionKind kCamera = PermissionKind::Camera;
constexpr PermissionKind kNotify = PermissionKind::Notifications;
constexpr PermissionKind kLocation = PermissionKind::Location;

// Two game hosts and one sign-in host, so the cases can tell a listed host from one that is merely
// opened in the window. Returned by value, so no test can change the configuration of another.
vh::AppCfg game_cfg() {
    vh::AppCfg cfg;
    cfg.start = "https://varnholt.example/play";
    cfg.hosts = {"varnholt.example", "www.varnholt.example"};
    cfg.authInWindow = {"discord.com"};
    return cfg;
}

TEST(PermissionSite, OnlyTheGamesHttpsPages) {
    // An empty site means the page has no key to store answers under, and so cannot be granted
    // anything.
    struct Case {
        const char* page;
        std::optional<std::string> site;
    };
    const Case cases[] = {
        {"https://varnholt.example/play", "https://varnholt.example"},
        {"https://WWW.Varnholt.example/a?b#c", "https://www.varnholt.example"},
        {"https://varnholt.example:8443/", "https://varnholt.example:8443"},
        {"https://varnholt.example:443/", "https://varnholt.example"},
        {"https://user:pw@varnholt.example/", "https://varnholt.example"},
        {"http://varnholt.example/play", std::nullopt},  // not https
        {"https://sub.varnholt.example/", std::nullopt}, // not a listed host
        {"https://varnholt.example.evil.test/", std::nullopt},
        {"https://discord.com/login", std::nullopt},  // sign-in pages ask nothing
        {"app://localhost/index.html", std::nullopt}, // the launcher
        {"http://app.localhost/index.html", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
        {"varnholt.example", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::permission_site(game_cfg(), c.page), c.site) << c.page;
}

TEST(ParsePermissionAnswers, ReadsOnlyWellFormedFiles) {
    struct Case {
        const char* text;
        bool ok;
    };
    // The shape is strict: one object of sites, each an object of kinds with true or false.
    // Numbers, strings and null are refused, not converted. The text with "microphone" twice must
    // fail as a whole, so that a later true cannot override an earlier false.
    const Case cases[] = {
        {R"({})", true},
        {R"({"https://varnholt.example": {"microphone": true, "camera": false}})", true},
        {R"({"https://varnholt.example": {"telepathy": true}})", true}, // unknown kind: kept
        {R"({"https://varnholt.example": {}})", true},
        {"", false},
        {"{", false},
        {"[]", false},
        {"null", false},
        {R"({"https://varnholt.example": true})", false},
        {R"({"https://varnholt.example": {"microphone": 1}})", false},
        {R"({"https://varnholt.example": {"microphone": "yes"}})", false},
        {R"({"https://varnholt.example": {"microphone": null}})", false},
        {R"({"https://varnholt.example": {"microphone": false, "microphone": true}})", false},
        {R"({"a": {}, "a": {}})", false},
        {"\xEF\xBB\xBF{}", false},
        {R"({} {})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(vh::parse_permission_answers(c.text).has_value(), c.ok) << c.text;
}

TEST(ParsePermissionAnswers, RoundTripsWhatItWrites) {
    // Holds both true and false and a kind unknown to the program, since each of these must
    // survive being written and read back.
    vh::PermissionAnswers answers;
    answers.sites["https://varnholt.example"] = {{"microphone", true}, {"telepathy", false}};
    answers.sites["https://www.varnholt.example"] = {{"notifications", false}};
    auto back = vh::parse_permission_answers(vh::serialize_permission_answers(answers));
    // Stops the test here on a parse error, because the next line dereferences the result.
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, answers);
}

TEST(PermissionVerdict, FollowsTheRememberedAnswers) {
    // The answers for other.example are there on purpose: they show that a stored true does not
    // help a page outside the game's hosts. Notifications are left unanswered for varnholt.example
    // to give the cases that ask.
    auto answers = vh::parse_permission_answers(R"({
        "https://varnholt.example": {"microphone": true, "camera": false, "location": true,
                                     "telepathy": true},
        "https://other.example": {"microphone": true, "notifications": true}
    })");
    ASSERT_TRUE(answers);
    struct Case {
        const char* page;
        std::vector<PermissionKind> kinds;
        PermissionVerdict verdict;
    };
    // A refused kind decides first, then an unanswered one, and only a request with every kind
    // granted is allowed. For example microphone and location are both true, giving Allow;
    // microphone with notifications has one answer missing, giving Ask. An empty request is
    // denied.
    const Case cases[] = {
        {"https://varnholt.example/play", {kMic}, PermissionVerdict::Allow},
        {"https://varnholt.example/play", {kCamera}, PermissionVerdict::Deny},
        {"https://varnholt.example/play", {kMic, kCamera}, PermissionVerdict::Deny},
        {"https://varnholt.example/play", {kNotify}, PermissionVerdict::Ask},
        {"https://varnholt.example/play", {kMic, kLocation}, PermissionVerdict::Allow},
        {"https://varnholt.example/play", {kMic, kNotify}, PermissionVerdict::Ask},
        // A kind never answered does not reopen a refusal, in either order.
        {"https://varnholt.example/play", {kNotify, kCamera}, PermissionVerdict::Deny},
        {"https://varnholt.example/play", {kCamera, kNotify}, PermissionVerdict::Deny},
        {"https://varnholt.example/play", {}, PermissionVerdict::Deny},
        // Another game host has answers of its own.
        {"https://www.varnholt.example/", {kMic}, PermissionVerdict::Ask},
        // Foreign, local and insecure pages never ask, whatever the file says.
        {"https://other.example/", {kMic}, PermissionVerdict::Deny},
        {"https://other.example/", {kNotify}, PermissionVerdict::Deny},
        {"http://varnholt.example/play", {kMic}, PermissionVerdict::Deny},
        {"app://localhost/index.html", {kMic}, PermissionVerdict::Deny},
        {"https://discord.com/", {kNotify}, PermissionVerdict::Deny},
    };
    // Many cases share a page, so the number of kinds is printed as well to help find the failing
    // one.
    for (const Case& c : cases)
        EXPECT_EQ(vh::permission_verdict(game_cfg(), *answers, c.page, c.kinds), c.verdict)
            << c.page << " " << c.kinds.size();
}

TEST(AnsweredSites, OnlyGameSitesInTheirOwnForm) {
    // Only the first two keys are spelled the way a game page's site is. The others are a foreign
    // host, an upper-case host, a trailing slash and plain http; all carry true, so a missing
    // check would show up in the first list below.
    auto answers = vh::parse_permission_answers(R"({
        "https://varnholt.example": {"notifications": true},
        "https://www.varnholt.example": {"notifications": false},
        "https://other.example": {"notifications": true},
        "https://VARNHOLT.example": {"notifications": true},
        "https://varnholt.example/": {"notifications": true},
        "http://varnholt.example": {"notifications": true}
    })");
    ASSERT_TRUE(answers);
    EXPECT_EQ(vh::answered_sites(game_cfg(), *answers, kNotify, true),
              std::vector<std::string>{"https://varnholt.example"});
    // The last argument selects the answer to look for, so false lists the sites that refused.
    EXPECT_EQ(vh::answered_sites(game_cfg(), *answers, kNotify, false),
              std::vector<std::string>{"https://www.varnholt.example"});
    // No site has an answer for the microphone, and an unanswered kind is not listed.
    EXPECT_TRUE(vh::answered_sites(game_cfg(), *answers, kMic, true).empty());
}

TEST(PermissionAnswersFile, DamagedMeansAskingAgain) {
    ScratchDir dir;
    const auto file = dir.path / "permissions.json";
    const std::string page = "https://varnholt.example/play";
    // Missing.
    EXPECT_EQ(vh::permission_verdict(game_cfg(), vh::load_permission_answers(file), page, {kMic}),
              PermissionVerdict::Ask);
    // The third text is valid JSON with a usable microphone answer, but the number for the camera
    // spoils the whole file. The verdict is therefore Ask, not Allow.
    for (const char* damaged :
         {"{\"https://varnholt.example\": {\"microphone\": true", "{\"a\": {}}\x01",
          "{\"https://varnholt.example\": {\"microphone\": true, \"camera\": 1}}"}) {
        write_text(file, damaged);
        EXPECT_EQ(
            vh::permission_verdict(game_cfg(), vh::load_permission_answers(file), page, {kMic}),
            PermissionVerdict::Ask)
            << damaged;
    }
    // A folder or a FIFO in its place is no file either, and never blocks.
    std::filesystem::remove(file);
    // The path must be free first, as mkfifo fails on an existing name. Nobody writes to this
    // FIFO, so a plain blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_EQ(vh::load_permission_answers(file), vh::PermissionAnswers{});
}

TEST(PermissionAnswersFile, SavesEachKindAndKeepsTheRest) {
    ScratchDir dir;
    // The test does not create "sub" itself, so the first save has to succeed without the folder
    // being prepared.
    const auto file = dir.path / "sub" / "permissions.json";
    ASSERT_TRUE(
        vh::save_permission_answer(file, "https://varnholt.example", {kMic, kCamera}, true));
    // A second save for the same site must merge with the first, not replace it.
    ASSERT_TRUE(vh::save_permission_answer(file, "https://varnholt.example", {kNotify}, false));
    auto answers = vh::load_permission_answers(file);
    // Indexing adds an empty entry if the site is missing, so a lost site shows as a failed
    // comparison.
    EXPECT_EQ(answers.sites["https://varnholt.example"],
              (std::map<std::string, bool>{
                  {"camera", true}, {"microphone", true}, {"notifications", false}}));
    // A newer version's kinds survive an answer of this one.
    write_text(file, R"({"https://varnholt.example": {"telepathy": true}})");
    ASSERT_TRUE(vh::save_permission_answer(file, "https://varnholt.example", {kLocation}, true));
    // Compares the exact text: sorted keys, two-space indent and a final newline. An unreadable
    // file becomes an empty string and fails too.
    EXPECT_EQ(read_text(file).value_or(""),
              "{\n  \"https://varnholt.example\": {\n    \"location\": true,\n"
              "    \"telepathy\": true\n  }\n}\n");
    // A damaged file gives way to the new answer alone.
    write_text(file, "{\"https://varnholt.example\": {\"microphone\": tru");
    ASSERT_TRUE(vh::save_permission_answer(file, "https://varnholt.example", {kMic}, false));
    // Deny proves the new false was stored, since a file still damaged would give Ask. The page's
    // path differs from the earlier ones, but the answer belongs to the site.
    EXPECT_EQ(vh::permission_verdict(game_cfg(), vh::load_permission_answers(file),
                                     "https://varnholt.example/", {kMic}),
              PermissionVerdict::Deny);
}

TEST(PermissionQuestion, NamesTheSiteAndWhatItWants) {
    struct Case {
        const char* lang;
        std::vector<PermissionKind> kinds;
        const char* text;
        const char* yes;
    };
    // Only "en" gives English here; both the empty language and "EN" get the Thai text. Several
    // kinds are joined into one sentence in the order given.
    const Case cases[] = {
        {"en", {kMic}, "https://varnholt.example wants to use your microphone.", "Allow"},
        {"en",
         {kMic, kCamera},
         "https://varnholt.example wants to use your microphone and use your camera.",
         "Allow"},
        {"en", {kNotify}, "https://varnholt.example wants to show notifications.", "Allow"},
        {"en", {kLocation}, "https://varnholt.example wants to know your location.", "Allow"},
        {"th", {kMic}, "https://varnholt.example ต้องการใช้ไมโครโฟนของคุณ", "อนุญาต"},
        {"th",
         {kMic, kCamera},
         "https://varnholt.example ต้องการใช้ไมโครโฟนของคุณ และใช้กล้องของคุณ",
         "อนุญาต"},
        {"", {kNotify}, "https://varnholt.example ต้องการแสดงการแจ้งเตือน", "อนุญาต"},
        {"EN", {kLocation}, "https://varnholt.example ต้องการรู้ตำแหน่งของคุณ", "อนุญาต"},
    };
    for (const Case& c : cases) {
        vh::DialogSpec spec = vh::permission_question(c.lang, "https://varnholt.example", c.kinds);
        // Compares only the beginning, which leaves room for further text after the question.
        EXPECT_TRUE(spec.text.starts_with(c.text)) << spec.text;
        EXPECT_EQ(spec.yes, c.yes);
        EXPECT_FALSE(spec.no.empty());
        EXPECT_FALSE(spec.title.empty());
    }
}

} // namespace
