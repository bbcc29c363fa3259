#pragma once
// The window state store: "window.json" in the per-user folder, read and
// validated at start, written whole (never torn) at each save.
#include "desk.hpp"
#include "window.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace vh {

// "en" stays "en"; anything else becomes "th".
std::string normalize_lang(std::string_view text);

// A regular file of at most 1 MiB, read whole without waiting on a FIFO's
// writer; anything else is an error.
Result<std::string> read_small_file(const std::filesystem::path& path);

// Reads and validates the state file; never fails (falls back to defaults).
WinState load_window_state(const std::filesystem::path& stateFile, const AppCfg& cfg, App& app);

// The exact bytes written to the state file.
std::string serialize_window_state(const WinState& state);

// The system calls a replacing write makes. An empty member uses the
// system's own; tests put in ones that fail part-way.
struct FileIo {
    std::function<long(int fd, const char* data, std::size_t size)> write;
    std::function<int(int fd)> sync;
    std::function<int(const char* from, const char* to)> rename;
};

// Writes `bytes` as the whole new content of `path` so that the file is
// never torn: a sibling temporary file is written, flushed to disk and
// renamed over `path`. On failure `path` keeps its old content.
Status replace_file(const std::filesystem::path& path, std::string_view bytes,
                    const FileIo& io = {});

// Takes the window's modes and the normal rectangle kept for it into the
// remembered state and writes that to the state file; a failure leaves the
// old file.
void save_window_state(Desk& desk, Window& window, const FileIo& io = {});

} // namespace vh
