#pragma once
// The few things the program answers from its command line without starting
// the window. Any other arguments are the run's own: they go on, untouched,
// to the started-again app after an update.
#include <string>
#include <string_view>
#include <vector>

namespace vh {

enum class CommandLineAsk {
    Run,          // start the app
    Version,      // --version: print name and version
    Help,         // --help: print the options and environment switches
    CheckVersion, // --check-version TEXT: for the release tool, not listed
    CheckPayload, // --check-payload FILE ENTRY: for the release tool, not listed
    CheckEntry,   // --check-zip-entry FILE: for the release tool, not listed
};

struct CommandLineRequest {
    CommandLineAsk ask = CommandLineAsk::Run;
    std::string operand; // the TEXT of --check-version, the FILE of the others
    std::string entry;   // the ENTRY of --check-payload: the executable's name in a zip
};

// Decided by the first argument (without the program).
CommandLineRequest read_command_line(const std::vector<std::string>& args);

// "Varnholt 1.1.2\n"
std::string version_text(std::string_view name, std::string_view version);

// The options and environment switches, as the man page lists them.
std::string help_text(std::string_view program);

} // namespace vh
