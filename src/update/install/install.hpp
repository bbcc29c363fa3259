#pragma once
// Installing a verified release on Linux and starting the app again.
#include "base/result.hpp"
#include "ending.hpp"
#include "update/fetch/release_check.hpp"
#include "update/install/handoff_files.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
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

// Streams the new executable out of a verified payload into `sink`: the
// payload itself when it is an ELF executable for this machine, else the
// top-level entry called `file_name` of a zip payload (zip limits and
// refusals as read_zip_entry's). Nothing reaches `sink` before the first
// bytes have shown an executable for this machine; anything else fails with
// "invalid updater binary format".
Status stream_executable(std::string_view payload, std::string_view file_name,
                         const PieceSink& sink);

// The release tool's check of a Linux payload file before it is signed:
// fails as every app would fail it once downloaded, larger than
// kMaxPayloadBytes (told by the file's size, nothing read), or refused by
// stream_executable with `file_name` as the zip's entry.
Status check_release_payload(const std::filesystem::path& file, std::string_view file_name);

// The same for an executable before it is zipped, as the zip's entry: told
// by its size (the zip's unpacked cap) and first bytes, without packing it.
Status check_release_entry(const std::filesystem::path& file);

// The installation writes of a process: the temporary file being written,
// and whether the app has ended meanwhile.
struct InstallWrites {
    std::mutex lock;
    std::string temp;       // being written; empty when none is
    bool abandoned = false; // no write starts or finishes any more
};
InstallWrites& install_writes(); // this process's

// Replaces `target` with the bytes `source` gives to its sink, atomically: a
// temporary file ".<name>.update-XXXXXX" beside it (made at the first byte)
// with the same mode bits, flushed, renamed over it. On failure, and when
// the writes are abandoned meanwhile, the temporary file is gone and
// `target` is unchanged.
using PieceSource = std::function<Status(const PieceSink& sink)>;
Status replace_executable(const std::filesystem::path& target, const PieceSource& source,
                          InstallWrites& writes = install_writes());
Status replace_executable(const std::filesystem::path& target, std::string_view bytes,
                          InstallWrites& writes = install_writes());

// Ends the installation writes for good, as the app ends: a temporary file
// being written is removed at once, and no write starts or is renamed into
// place afterwards. A close during an installation leaves nothing behind.
void abandon_installation(InstallWrites& writes = install_writes());

// Removes what an installation cut short (a crash, a kill) left beside
// `executable`: files ".<name>.update-XXXXXX" of this user that are plain
// files and that no installation is writing. Gives how many went.
std::size_t remove_stale_update_files(const std::filesystem::path& executable);

// The pause after each MiB of a new executable written: none (test builds
// link a longer one, to be caught in the middle).
std::chrono::milliseconds install_write_pause();

// Puts the verified payload in place of the running executable.
Status install_release(const ReleaseOffer& offer, const std::string& payload);

// The shell's exit clean-up, then the running executable again with this
// run's arguments and the environment it was started with, in place of this
// process, carrying no descriptor but the standard three. The web view's
// processes go on to the new image, which waits for them before it opens
// the storage (finish_earlier_image).
[[noreturn]] void restart_app();

} // namespace vh
