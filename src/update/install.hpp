#pragma once
// Installing a verified release on Linux and starting the app again.
#include "result.hpp"
#include "update/release_check.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// The running executable, the current run's arguments (without the
// program) and the environment the user started it with, taken once at
// start: after an update the old file is gone, and the app changes its own
// environment (the renderer choice) for the web processes.
struct ThisRun {
    std::filesystem::path executable;
    std::string argv0;
    std::vector<std::string> args;
    std::vector<std::string> env; // NAME=value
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

// Whether a child process running `executable` belongs to the web view:
// WebKit's own processes and the sandbox it may start them in. Other
// children (a browser the app opened a link in) are the user's.
bool is_web_process(const std::filesystem::path& executable);

// The web view's child processes, ended: asked with SIGTERM, killed when
// still there after `limit`, and reaped either way, so that none is left
// over to the image that replaces this one.
void end_web_processes(std::chrono::milliseconds limit);

// Marks every descriptor above standard error close-on-exec, including those
// that libraries opened without it.
void close_descriptors_on_exec();

// The shell's exit clean-up, the children ended, then the running executable
// again with this run's arguments and the environment it was started with,
// in place of this process, carrying no descriptor but the standard three.
[[noreturn]] void restart_app();

} // namespace vh
