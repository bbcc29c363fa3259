#pragma once
// Installing a verified release on Linux and starting the app again.
#include "result.hpp"
#include "update/release_check.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// The running executable and the current run's arguments (without the
// program), taken once at start: after an update the old file is gone.
struct ThisRun {
    std::filesystem::path executable;
    std::string argv0;
    std::vector<std::string> args;
};
void remember_this_run(int argc, char** argv);
const ThisRun& this_run();

// The new executable from the payload: the payload itself when it is an ELF
// executable for this machine, else the top-level entry called `file_name` of
// a zip payload. Anything else: "invalid updater binary format".
Result<std::string> executable_from_payload(std::string_view payload, std::string_view file_name);

// Replaces `target` with `bytes` atomically: a temporary file beside it with
// the same mode bits, flushed, renamed over it. On failure the temporary file
// is gone and `target` is unchanged.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes);

// Puts the verified payload in place of the running executable.
Status install_release(const ReleaseOffer& offer, const std::string& payload);

// The shell's exit clean-up, then the running executable again with this
// run's arguments, in place of this process.
[[noreturn]] void restart_app();

} // namespace vh
