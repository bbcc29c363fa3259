/*
 * Sends page commands through handle_page_call and checks the reply together with the side
 * effects: operations logged by the fake shell, the saved state file, presence updates, and
 * printed probe text. The fixture gives every test a new folder, the embedded config and "th" as
 * the stored language. The error texts also pin an order of checks: an unknown name is reported
 * whatever the caller's origin, and a missing window is reported before bad arguments. The
 * presence slot and the probe variables belong to the whole process, so tests that set them also
 * clear them.
 */
#include "../fake_window.hpp"
#include "config.hpp"
#include "desk.hpp"
#include "page/commands.hpp"
#include "presence/presence.hpp"
#include "window/menu.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace vh {
namespace {

namespace fs = std::filesystem;
using testing::FakeShell;

// The access tests loop over this list, so a command missing here is not covered by them.
const std::vector<std::string> kAll = {"desk_boot",   "desk_lang", "desk_full",  "desk_full_off",
                                       "desk_reload", "desk_menu", "desk_probe", "desk_presence"};

// Valid arguments for each command.
nlohmann::json good_args(const std::string& command) {
    if (command == "desk_lang")
        return {{"lang", "th"}};
    if (command == "desk_probe")
        return {
            {"url", "https://varnholt.example/play"}, {"title", "T"}, {"ua", "U"}, {"desk", true}};
    if (command == "desk_presence")
        return {{"details", "In town"}};
    // The remaining commands have no required key. A new command that has one needs a branch
    // above, or the access test would fail on its arguments instead of testing its grant.
    return nlohmann::json::object();
}

// Catches what reaches the presence channel while a test runs.
struct PresenceCatcher {
    // Updates in the order they arrived; tests clear it or count it to see what one call sent.
    std::vector<PresenceUpdate> got;
    // The stored function captures this, so the catcher has to stay where it was built and must
    // outlive every call that may send.
    PresenceCatcher() {
        std::lock_guard hold(presence_slot().lock);
        presence_slot().send = [this](PresenceUpdate update) { got.push_back(update); };
    }
    // Takes the function out of the slot before got is destroyed, and brings back the state
    // without a receiver that other tests start from.
    ~PresenceCatcher() {
        std::lock_guard hold(presence_slot().lock);
        presence_slot().send = nullptr;
    }
};

class Commands : public ::testing::Test {
  protected:
    fs::path dir;
    Desk desk;
    // Declared after desk because members are built in order of declaration and the shell is given
    // the address of desk.
    FakeShell shell{&desk};

    // Probe variables inherited from the developer's environment could make desk_probe print or
    // end the app, so they are cleared before anything else.
    void SetUp() override {
        ::unsetenv("VARNHOLT_PROBE");
        ::unsetenv("VARNHOLT_PROBE_QUIT");
        // The process id and the test's name together keep parallel runs and neighbouring tests
        // apart.
        dir = fs::temp_directory_path() /
              ("vh-commands-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Several tests take a missing state file as proof that nothing was saved, so a leftover
        // from an earlier run with the same id must go first.
        fs::remove_all(dir);
        fs::create_directories(dir);
        auto cfg = parse_app_config(embedded_app_config());
        ASSERT_TRUE(cfg.has_value());
        desk.cfg = *cfg;
        desk.stateFile = dir / "window.json";
        // The language tests count on this start: sending "th" is no change, while sending "en" is
        // one.
        desk.win.lang = "th";
        shell.configDir = dir;
    }
    void TearDown() override { fs::remove_all(dir); }

    // The defaults are a caller that may use every command: the local page in the view labelled
    // main. Arguments go in as ready JSON, so the size limit of parse_call_args plays no part
    // here.
    Result<PageReply> call(const std::string& name, nlohmann::json args = nlohmann::json::object(),
                           const std::string& origin = "app://localhost",
                           const std::string& label = "main") {
        return handle_page_call(desk, shell.app, PageCall{label, origin, name, std::move(args)});
    }
    // Arguments as the page's JSON text, so numbers keep the kind the reader
    // gives them (1e3 is a float, -5 a signed integer).
    Result<PageReply> call_text(const std::string& name, const std::string& args) {
        return call(name, nlohmann::json::parse(args));
    }

    // A missing file gives an empty string, so tests that need the file check that it exists
    // first.
    std::string state_file_text() const {
        std::ifstream in(desk.stateFile);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(Commands, EveryCommandFromLocalPagesAndGameHosts) {
    PresenceCatcher presence;
    const std::vector<std::string> origins = {"app://localhost", "https://varnholt.example",
                                              "https://www.varnholt.example",
                                              "https://proto.varnholt.example"};
    for (const std::string& origin : origins) {
        // Among these four origins the letters "app" occur in the local one alone.
        const bool local = origin.find("app") != std::string::npos;
        for (const std::string& command : kAll) {
            SCOPED_TRACE(origin + " " + command);
            auto reply = call(command, good_args(command), origin);
            // The game hosts may call everything but desk_boot, which stays with the local page.
            // The refusal is an error reply like any other.
            if (command == "desk_boot" && !local) {
                ASSERT_FALSE(reply.has_value());
                EXPECT_EQ(reply.error(), "Command desk_boot not allowed by ACL");
                continue;
            }
            ASSERT_TRUE(reply.has_value()) << reply.error();
            if (command == "desk_boot")
                EXPECT_TRUE(reply->is_object());
            else
                EXPECT_TRUE(reply->is_null());
        }
    }
    // desk_presence is granted to all four origins and sends one update per call, so four are
    // expected.
    EXPECT_EQ(presence.got.size(), origins.size());
}

TEST_F(Commands, RefusedOriginsReachNothing) {
    PresenceCatcher presence;
    // Most callers differ from a permitted one in a single point: the scheme, the subdomain, the
    // port or the view's label. "null" is the text that browsers give for an opaque origin.
    const std::vector<std::pair<std::string, std::string>> callers = {
        {"main", "http://varnholt.example"},
        {"main", "https://eu.varnholt.example"},
        {"main", "https://discord.com"},
        {"main", "https://varnholt.example:8443"},
        {"main", "null"},
        {"other", "app://localhost"}};
    for (const auto& [label, origin] : callers) {
        for (const std::string& command : kAll) {
            auto reply = call(command, good_args(command), origin, label);
            ASSERT_FALSE(reply.has_value()) << origin << " " << command;
            // The arguments are valid for each command, so the refusal can come from the caller
            // alone.
            EXPECT_EQ(reply.error(), "Command " + command + " not allowed by ACL");
        }
    }
    // Nothing of any command ran: no window operation, no state, no presence.
    EXPECT_TRUE(shell.ops().empty()) << shell.ops().front();
    EXPECT_FALSE(fs::exists(desk.stateFile));
    EXPECT_TRUE(presence.got.empty());
}

TEST_F(Commands, UnknownNamesAreNotFound) {
    // Names are matched exactly: letter case, an empty name and a trailing space all count as
    // unknown.
    for (const std::string name : {"desk_Boot", "DESK_FULL", "desk_quit", "", "desk_full_off "}) {
        for (const std::string origin : {"app://localhost", "https://discord.com"}) {
            auto reply = call(name, {}, origin);
            ASSERT_FALSE(reply.has_value());
            // Both origins get the same text, so the name is looked up before the caller's rights.
            // Checking rights first would give the foreign origin the ACL text instead.
            EXPECT_EQ(reply.error(), "Command " + name + " not found");
        }
    }
}

// The shell hands a granted call's arguments here: at most 64 KiB.
TEST(CallArgs, BodiesUpToTheLimitAreRead) {
    const std::size_t limit = vh::kMaxArgsBytes;
    // The expected error below spells the number out, so a new limit means a new text there as
    // well.
    ASSERT_EQ(limit, 65536u);
    // Two quotes and 65,534 letters make 65,536 bytes. With one space added it would still be
    // valid JSON, so the case after it can fail on size alone.
    const std::string big = "\"" + std::string(limit - 2, 'a') + "\""; // exactly the limit
    struct Case {
        std::string name;
        std::string body;
        std::optional<nlohmann::json> args; // nothing: rejected with `error`
        std::string error;
    };
    const std::vector<Case> cases = {
        {"empty", "", nlohmann::json::object(), ""},
        {"object", R"({"lang":"en"})", nlohmann::json{{"lang", "en"}}, ""},
        {"at the limit", big, nlohmann::json(std::string(limit - 2, 'a')), ""},
        {"one byte over", big + " ", std::nullopt,
         "invalid args for command `desk_lang`: larger than 65536 bytes"},
        {"not JSON", "{lang", std::nullopt, "invalid args for command desk_lang: not JSON"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = vh::parse_call_args("desk_lang", c.body);
        // A case with a value must be accepted and give that value; one without must fail with its
        // error text.
        if (c.args) {
            ASSERT_TRUE(args) << args.error();
            EXPECT_EQ(*args, *c.args);
        } else {
            ASSERT_FALSE(args);
            EXPECT_EQ(args.error(), c.error);
        }
    }
}

TEST_F(Commands, BootInfoKeepsItsMemberOrder) {
    desk.cfg.start = "HTTPS://Varnholt.example:443/play?x=1"; // verbatim, never normalised
    desk.win.lang = "";
    // An argument that the command does not know is ignored, not refused.
    auto reply = call("desk_boot", {{"ignored", true}});
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // Compared as text because the order of members counts: an object that sorts its keys would
    // write lang before start. The version is spelled out here, so this line changes with every
    // new version of the app.
    EXPECT_EQ(reply->dump(),
              R"({"start":"HTTPS://Varnholt.example:443/play?x=1","lang":"","ver":"1.1.2"})");

    desk.win.lang = "en";
    reply = call("desk_boot");
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ((*reply)["lang"], "en");
    EXPECT_EQ((*reply)["ver"], kAppVersion);
}

// One bad call: the command, its arguments as JSON text, and the whole error expected.
struct ArgCase {
    std::string command;
    std::string args; // JSON text
    std::string error;
};

TEST_F(Commands, ArgumentErrorsNameTheFirstBadKey) {
    auto p = [&](const std::string& key, const std::string& reason) {
        return "invalid args `" + key + "` for command `desk_probe`: " + reason;
    };
    auto l = [](const std::string& reason) {
        return "invalid args `lang` for command `desk_lang`: " + reason;
    };
    auto pr = [](const std::string& key, const std::string& reason) {
        return "invalid args `" + key + "` for command `desk_presence`: " + reason;
    };
    // Keys are checked in a fixed order whatever their order in the text: url, title, ua, desk for
    // the probe. With url, desk and ua present, the error names title. Keys are case-sensitive,
    // and an array counts as an object without the key. 18446744073709551616 is one more than a
    // u64 can hold, so the parser reads it as a float and the error calls it one.
    const std::vector<ArgCase> cases = {
        {"desk_lang", "{}", l("command desk_lang missing required key lang")},
        {"desk_lang", R"({"Lang":"en"})", l("command desk_lang missing required key lang")},
        {"desk_lang", "[]", l("command desk_lang missing required key lang")},
        {"desk_lang", R"({"lang":5})", l("invalid type: integer `5`, expected a string")},
        {"desk_lang", R"({"lang":null})", l("invalid type: null, expected a string")},
        {"desk_lang", R"({"lang":true})", l("invalid type: boolean `true`, expected a string")},
        {"desk_lang", R"({"lang":["en"]})", l("invalid type: a sequence, expected a string")},
        {"desk_probe", "{}", p("url", "command desk_probe missing required key url")},
        {"desk_probe", R"({"url":1,"title":"t"})",
         p("url", "invalid type: integer `1`, expected a string")},
        {"desk_probe", R"({"url":"u","desk":true,"ua":"a"})",
         p("title", "command desk_probe missing required key title")},
        {"desk_probe", R"({"url":"u","title":"t","desk":true})",
         p("ua", "command desk_probe missing required key ua")},
        {"desk_probe", R"({"url":"u","title":"t","ua":"a"})",
         p("desk", "command desk_probe missing required key desk")},
        {"desk_probe", R"({"url":"u","title":"t","ua":"a","desk":null})",
         p("desk", "invalid type: null, expected a boolean")},
        {"desk_probe", R"({"url":"u","title":"t","ua":"a","desk":"true"})",
         p("desk", "invalid type: string \"true\", expected a boolean")},
        {"desk_probe", R"({"url":"u","title":"t","ua":"a","desk":1})",
         p("desk", "invalid type: integer `1`, expected a boolean")},
        {"desk_presence", R"({"on":"yes","start":-1})",
         pr("on", "invalid type: string \"yes\", expected a boolean")},
        {"desk_presence", R"({"details":7})",
         pr("details", "invalid type: integer `7`, expected a string")},
        {"desk_presence", R"({"state":{}})", pr("state", "invalid type: a map, expected a string")},
        {"desk_presence", R"({"start":-5})",
         pr("start", "invalid value: integer `-5`, expected u64")},
        {"desk_presence", R"({"start":1.5})",
         pr("start", "invalid type: floating point `1.5`, expected u64")},
        {"desk_presence", R"({"start":1e3})",
         pr("start", "invalid type: floating point `1000.0`, expected u64")},
        {"desk_presence", R"({"start":18446744073709551616})",
         pr("start", "invalid type: floating point `1.8446744073709552e+19`, expected u64")},
        {"desk_presence", R"({"start":"5"})",
         pr("start", "invalid type: string \"5\", expected u64")},
        {"desk_presence", R"({"start":5,"largeImage":false})",
         pr("largeImage", "invalid type: boolean `false`, expected a string")},
    };
    PresenceCatcher presence;
    // The texts are compared whole, so a change of wording in the command code shows up here.
    for (const ArgCase& c : cases) {
        auto reply = call_text(c.command, c.args);
        ASSERT_FALSE(reply.has_value()) << c.command << " " << c.args;
        EXPECT_EQ(reply.error(), c.error) << c.args;
    }
    // A rejected call does nothing of its command.
    EXPECT_TRUE(presence.got.empty());
    EXPECT_FALSE(fs::exists(desk.stateFile));
    // A language call with bad arguments must stop before the menu is rebuilt.
    EXPECT_EQ(shell.count("build_menu"), 0);
}

TEST_F(Commands, PresenceReadsItsFiveOptionalArguments) {
    PresenceCatcher presence;
    // Expected values are in the order details, state, large image, start, on. Null and a missing
    // key both give the default, and so does an empty string: an empty largeImage becomes "logo".
    // The largest u64, 18446744073709551615, has to pass without loss, and unknown keys such as
    // extra are ignored.
    const std::vector<std::pair<std::string, PresenceUpdate>> cases = {
        {"{}", {"Varnholt", "", "logo", 0, true}},
        {R"({"on":null,"details":null,"state":null,"start":null,"largeImage":null})",
         {"Varnholt", "", "logo", 0, true}},
        {R"({"on":false})", {"Varnholt", "", "logo", 0, false}},
        {R"({"details":"","state":"","largeImage":""})", {"Varnholt", "", "logo", 0, true}},
        {R"({"details":"ในเมือง","state":"Lv 3","start":1700000000000,"largeImage":"map",
             "extra":[1,2]})",
         {"ในเมือง", "Lv 3", "map", 1700000000000, true}},
        {R"({"start":0})", {"Varnholt", "", "logo", 0, true}},
        {R"({"start":18446744073709551615})",
         {"Varnholt", "", "logo", 18446744073709551615ull, true}},
    };
    for (const auto& [args, expected] : cases) {
        // Emptied for each case so that the count of one below belongs to this call.
        presence.got.clear();
        auto reply = call_text("desk_presence", args);
        ASSERT_TRUE(reply.has_value()) << args << ": " << reply.error();
        EXPECT_TRUE(reply->is_null());
        ASSERT_EQ(presence.got.size(), 1u) << args;
        EXPECT_EQ(presence.got[0], expected) << args;
    }
}

TEST_F(Commands, PresenceWithoutThreadIsDroppedAndResolves) {
    // No catcher exists in this test, so the slot has no function to call. The update is lost, and
    // the page still gets null instead of an error.
    auto reply = call_text("desk_presence", R"({"details":"x"})");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_null());
}

TEST_F(Commands, LangSavesAndRebuildsOnlyOnARealChange) {
    // Not one of the two codes, or the one already stored: nothing happens.
    for (const std::string lang : {"EN", "en-US", "", "fr", "th", " th"}) {
        // Even a refused value resolves with null, so the page cannot tell from the reply whether
        // the language changed. "EN" and " th" show that the text is neither folded nor trimmed.
        auto reply = call("desk_lang", {{"lang", lang}, {"other", 1}}, "https://varnholt.example");
        ASSERT_TRUE(reply.has_value()) << reply.error();
        EXPECT_TRUE(reply->is_null());
    }
    EXPECT_EQ(desk.win.lang, "th");
    EXPECT_FALSE(fs::exists(desk.stateFile));
    EXPECT_EQ(shell.count("build_menu"), 0);

    // th -> en: one save, one rebuild in English.
    shell.clear_log();
    ASSERT_TRUE(call("desk_lang", {{"lang", "en"}}, "https://varnholt.example").has_value());
    EXPECT_EQ(desk.win.lang, "en");
    ASSERT_TRUE(fs::exists(desk.stateFile));
    auto saved = nlohmann::json::parse(state_file_text(), nullptr, false);
    // Read from the file itself, since the value in memory alone would not show that the change
    // was saved.
    EXPECT_EQ(saved.value("lang", ""), "en") << state_file_text();
    // (Holding Desk.win across the save would deadlock it: it takes the lock.)
    EXPECT_EQ(shell.count("build_menu"), 1);
    ASSERT_TRUE(shell.built.has_value());
    // The expected menu is built with the same function the app uses, so a new wording needs no
    // change here.
    MenuBar english = build_menu_model("en", true, false, kAppVersion);
    ASSERT_FALSE(shell.built->menus.empty());
    EXPECT_EQ(shell.built->menus[0].text, english.menus.at(0).text);
    // Makes sure that the first title differs between the two languages; otherwise the check above
    // would also pass for a menu left in Thai.
    EXPECT_NE(shell.built->menus[0].text,
              build_menu_model("th", true, false, kAppVersion).menus.at(0).text);

    // Again "en": no second save, no second rebuild.
    fs::remove(desk.stateFile);
    // The file was just removed, so finding it again would mean a second save. The rebuild count
    // still includes the first change and must stay at 1.
    ASSERT_TRUE(call("desk_lang", {{"lang", "en"}}).has_value());
    EXPECT_FALSE(fs::exists(desk.stateFile));
    EXPECT_EQ(shell.count("build_menu"), 1);
}

TEST_F(Commands, LangReplacesAStoredValueOfAnotherLength) {
    // The empty language of a first run is replaced like any other: "" to "th" is a real change,
    // with one save and one rebuild.
    desk.win.lang = "";
    ASSERT_TRUE(call("desk_lang", {{"lang", "th"}}).has_value());
    EXPECT_EQ(desk.win.lang, "th");
    EXPECT_TRUE(fs::exists(desk.stateFile));
    EXPECT_EQ(shell.count("build_menu"), 1);
}

TEST_F(Commands, FullScreenCommandsActOnTheCallingWindow) {
    ASSERT_TRUE(call("desk_full_off").has_value());
    // The window's state is asked first, so leaving full screen while windowed sends no request to
    // the shell.
    EXPECT_EQ(shell.count("set_full_screen"), 0); // windowed: nothing to leave
    EXPECT_FALSE(fs::exists(desk.stateFile));

    ASSERT_TRUE(call("desk_full", {}, "https://www.varnholt.example").has_value());
    EXPECT_TRUE(shell.full);
    ASSERT_TRUE(call("desk_full_off", {}, "https://www.varnholt.example").has_value());
    EXPECT_FALSE(shell.full);
    // The log holds two requests: the earlier desk_full_off in a window added none, or a "false"
    // would stand in front.
    EXPECT_EQ(shell.args("set_full_screen"), (std::vector<std::string>{"true", "false"}));

    // A failing query makes desk_full_off do nothing, and still resolve.
    shell.full = true;
    shell.fail("is_full_screen");
    auto reply = call("desk_full_off");
    ASSERT_TRUE(reply.has_value());
    // When the state cannot be read, the window is left as it is rather than forced out of full
    // screen.
    EXPECT_TRUE(shell.full);
}

TEST_F(Commands, ReloadAndMenu) {
    ASSERT_TRUE(call("desk_reload", {}, "https://varnholt.example").has_value());
    // The call came from a game host, yet the window goes to the launcher page in its http host
    // form and not to the caller's own address.
    EXPECT_EQ(shell.args("navigate"), std::vector<std::string>{"http://app.localhost/index.html"});
    // Each desk_menu flips the flag and asks for the matching show or hide.
    auto shown = [&] {
        // menuShown is guarded by its own lock, so the test takes it for the read too.
        std::lock_guard hold(desk.menuShownLock);
        return desk.menuShown;
    };
    ASSERT_TRUE(call("desk_menu").has_value());
    EXPECT_TRUE(shown());
    ASSERT_TRUE(call("desk_menu").has_value());
    EXPECT_FALSE(shown());
    // The first call shows the menu and the second hides it, so the requests must match the flag
    // both times.
    EXPECT_EQ(shell.args("attach_menu"), (std::vector<std::string>{"true", "false"}));
    shell.fail("navigate");
    auto reply = call("desk_reload");
    ASSERT_TRUE(reply.has_value()); // the window's failure is not the page's
}

TEST_F(Commands, WindowCommandsNeedTheCallingWindowFirst) {
    // From here on the shell cannot find the window that the call came from.
    shell.fail("find_window");
    for (const std::string command :
         {"desk_lang", "desk_full", "desk_full_off", "desk_reload", "desk_menu"}) {
        // Even with bad arguments the missing window is what is reported.
        auto reply = call(command, {{"lang", 5}});
        // lang is a number here, which desk_lang would refuse; the window error has to come first,
        // before the arguments are read.
        ASSERT_FALSE(reply.has_value()) << command;
        EXPECT_EQ(reply.error(), "Command " + command +
                                     " called from web view `main`, which belongs to no window");
    }
    // The others need no window.
    EXPECT_TRUE(call("desk_boot").has_value());
    EXPECT_TRUE(call("desk_presence").has_value());
    EXPECT_TRUE(call("desk_probe", good_args("desk_probe")).has_value());
}

TEST_F(Commands, ProbeReportsOnlyInProbeModeAndMayQuit) {
    ::testing::internal::CaptureStdout();
    // The probe variables are unset, so the call is accepted and answered but prints nothing and
    // does not end the app.
    ASSERT_TRUE(call("desk_probe", good_args("desk_probe")).has_value());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(shell.exitStatus.has_value());

    ::setenv("VARNHOLT_PROBE", "1", 1);
    ::setenv("VARNHOLT_PROBE_QUIT", "1", 1);
    ::testing::internal::CaptureStdout();
    auto reply = call("desk_probe",
                      {{"url", "https://varnholt.example/play"},
                       {"title", "A = B"},
                       {"ua", "Mozilla/5.0 VarnholtDesktop/1.1.2"},
                       {"desk", true}},
                      "https://proto.varnholt.example");
    // The capture is ended and the variables are cleared before the first ASSERT: a failed one
    // returns at once and would otherwise leave both in place for whatever runs next in the
    // process.
    std::string out = ::testing::internal::GetCapturedStdout();
    ::unsetenv("VARNHOLT_PROBE");
    ::unsetenv("VARNHOLT_PROBE_QUIT");
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->is_null());
    // The title is printed as it came, so "A = B" adds an equals sign that a reader splitting the
    // line must expect. The desk argument appears as desktopUa, and ua stands last because it may
    // contain spaces.
    EXPECT_EQ(out, "probe url=https://varnholt.example/play title=A = B desktopUa=true "
                   "ua=Mozilla/5.0 VarnholtDesktop/1.1.2\n");
    // The quit is recorded by the fake shell with status 0, and the page still received its null
    // reply.
    EXPECT_EQ(shell.exitStatus, 0);
}

} // namespace
} // namespace vh
