#include "start/command_line.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace vh {
namespace {

TEST(CommandLine, OnlyTheFirstArgumentDecides) {
    struct Case {
        std::vector<std::string> args;
        CommandLineAsk ask;
        std::string operand;
        std::string entry = {};
    };
    const std::vector<Case> cases = {
        {{}, CommandLineAsk::Run, ""},
        {{"--version"}, CommandLineAsk::Version, ""},
        {{"--help"}, CommandLineAsk::Help, ""},
        {{"--version", "--help"}, CommandLineAsk::Version, ""},
        {{"--check-version", "1.2.0-"}, CommandLineAsk::CheckVersion, "1.2.0-"},
        {{"--check-payload", "out/p.zip", "varnholt"},
         CommandLineAsk::CheckPayload,
         "out/p.zip",
         "varnholt"},
        // The run's own arguments, passed on to the app after an update.
        {{"--check-version"}, CommandLineAsk::Run, ""},
        {{"--check-zip-entry", "build/varnholt"}, CommandLineAsk::CheckEntry, "build/varnholt"},
        {{"--check-payload", "out/p.zip"}, CommandLineAsk::Run, ""},
        {{"-v"}, CommandLineAsk::Run, ""},
        {{"--display=:1", "--version"}, CommandLineAsk::Run, ""},
        {{"--VERSION"}, CommandLineAsk::Run, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        CommandLineRequest request = read_command_line(c.args);
        EXPECT_EQ(request.ask, c.ask);
        EXPECT_EQ(request.operand, c.operand);
        EXPECT_EQ(request.entry, c.entry);
    }
    EXPECT_EQ(version_text("Varnholt", "1.1.2"), "Varnholt 1.1.2\n");
}

// --help and the man page list the same options and environment switches.
TEST(CommandLine, HelpListsWhatTheManPageLists) {
    std::ifstream file(VH_SOURCE_DIR "/man/varnholt.6.in");
    ASSERT_TRUE(file) << "man page missing";
    std::stringstream man;
    man << file.rdbuf();
    auto names = [](const std::string& text, const std::regex& pattern) {
        std::set<std::string> found;
        for (std::sregex_iterator at(text.begin(), text.end(), pattern), end; at != end; ++at)
            found.insert((*at)[1]);
        return found;
    };
    const std::string help = help_text("varnholt");
    const std::regex variable("(VARNHOLT_[A-Z_]+)");
    const std::set<std::string> inMan = names(man.str(), std::regex(R"(\.B (VARNHOLT_[A-Z_]+))"));
    EXPECT_EQ(names(help, variable), inMan);
    EXPECT_GE(inMan.size(), 6u);
    const std::set<std::string> optionsInMan =
        names(man.str(), std::regex(R"(\.B \\-\\-([a-z-]+))"));
    EXPECT_EQ(optionsInMan, (std::set<std::string>{"help", "version"}));
    for (const std::string& option : optionsInMan)
        EXPECT_NE(help.find("--" + option + " "), std::string::npos) << option;
    EXPECT_EQ(help.find("check-version"), std::string::npos)
        << "the release tool's option is not listed";
}

} // namespace
} // namespace vh
