/*
 * Turns the first argument into a request and builds the version and help texts; nothing here
 * prints or exits.
 */
#include "start/command_line.hpp"

namespace vh {

CommandLineRequest read_command_line(const std::vector<std::string>& args) {
    // A default request means Run, with both operands empty.
    if (args.empty())
        return {};
    if (args[0] == "--version")
        return {CommandLineAsk::Version, {}, {}};
    if (args[0] == "--help")
        return {CommandLineAsk::Help, {}, {}};
    // The size counts the option itself, so 2 means exactly one operand. With an operand missing
    // or extra, the check options fall through to Run, whereas --version and --help ignore
    // whatever follows them.
    if (args[0] == "--check-version" && args.size() == 2)
        return {CommandLineAsk::CheckVersion, args[1], {}};
    if (args[0] == "--check-payload" && args.size() == 3)
        return {CommandLineAsk::CheckPayload, args[1], args[2]};
    if (args[0] == "--check-zip-entry" && args.size() == 2)
        return {CommandLineAsk::CheckEntry, args[1], {}};
    // Unknown arguments are not reported or copied into the request; a caller that passes them on
    // must take them from args.
    return {};
}

std::string version_text(std::string_view name, std::string_view version) {
    return std::string(name) + " " + std::string(version) + "\n";
}

std::string help_text(std::string_view program) {
    std::string text = "Usage: " + std::string(program) + " [--help | --version]\n";
    // The raw string starts with a line break, which leaves a blank line after the usage line.
    text += R"(
Opens the game in a window of its own.

Options:
  --help       print this help and exit
  --version    print the program's name and version and exit

Environment:
  VARNHOLT_UPDATE=0          skip the check for a new release at start
  VARNHOLT_UPDATE_FEED=URL   ask this https address for new releases instead
  VARNHOLT_PROBE=1           probe mode: print one line per game page loaded
  VARNHOLT_PROBE_MS=N        in probe mode, report N ms after the page's load
  VARNHOLT_PROBE_QUIT=1      in probe mode, end after the first report
  VARNHOLT_PAGE_MEMORY_MB=N  end and bring back the game page when it uses
                             N MB (at least 64)
  VARNHOLT_SANDBOX=0         run the game's web content without the sandbox
)";
    return text;
}

} // namespace vh
