#pragma once
// A folder for one fuzzing run, on a memory file system when there is one:
// some targets write the state file on every input.
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vh::fuzzing {

inline const std::filesystem::path& scratch_dir() {
    static const std::filesystem::path dir = [] {
        std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = base + "/vh-fuzz.XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (!made)
            std::abort();
        std::filesystem::path path(made);
        std::atexit([] { std::filesystem::remove_all(scratch_dir()); });
        return path;
    }();
    return dir;
}

} // namespace vh::fuzzing
