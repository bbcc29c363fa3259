#pragma once
// One running app per user. The first process holds a lock file and listens
// on a socket in a folder only this user can enter; a later process finds
// the lock taken, asks the running one to come forward and ends.
#include "result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vh {

struct InstanceLock {
    int lockFd = -1;   // held (flock) for the whole run
    int listenFd = -1; // hand-over requests arrive here
    std::filesystem::path socketPath;
};

// Where the lock and socket live: $XDG_RUNTIME_DIR/<id> when that folder is
// the user's own and private, else <configDir>/run. Created 0700 and checked.
Result<std::filesystem::path> instance_folder(const std::optional<std::string>& runtimeDir,
                                              const std::filesystem::path& configDir);

// Takes the lock: a lock when this is the first instance, nothing when
// another instance of this user runs, or an error.
Result<std::optional<InstanceLock>> acquire_instance(const std::filesystem::path& folder);

// From a later process: asks the running instance to come forward. Waits up
// to timeoutMs for it to answer.
Status hand_over(const std::filesystem::path& folder, int timeoutMs);

// In the running instance, when listenFd is readable: accepts one request and
// answers it. True when it came from a process of this same user.
bool accept_hand_over(const InstanceLock& lock);

void release_instance(InstanceLock& lock);

} // namespace vh
