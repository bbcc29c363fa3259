#pragma once
// One running app per configuration folder. The first process holds a lock
// file there and listens on a socket in a folder only this user can enter; a
// later process finds the lock taken, asks the running one to come forward
// and ends.
#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vh {

struct InstanceLock {
    int lockFd = -1;   // held (flock) for the whole run
    int listenFd = -1; // hand-over requests arrive here
    std::filesystem::path socketPath;
};

// Where the lock lives: <configDir>/run, beside the data it protects, so
// that every process using that configuration folder finds the same lock
// whatever its environment. Created 0700 and checked.
Result<std::filesystem::path> instance_lock_folder(const std::filesystem::path& configDir);

// Where the hand-over socket lives: $XDG_RUNTIME_DIR/<id> when that folder
// is the user's own and private, else <configDir>/run. Created 0700 and
// checked. The running instance writes the socket's path into its lock
// file, so a later process finds it from any environment.
Result<std::filesystem::path> instance_folder(const std::optional<std::string>& runtimeDir,
                                              const std::filesystem::path& configDir);

// Takes the lock in lockFolder and listens in socketFolder: a lock when this
// is the first instance, nothing when another instance of this user runs
// with the same configuration folder, or an error. A lock or socket left by
// an ended run is taken over.
Result<std::optional<InstanceLock>> acquire_instance(const std::filesystem::path& lockFolder,
                                                     const std::filesystem::path& socketFolder);

// From a later process: asks the running instance, found through its lock
// file in lockFolder, to come forward, passing on the activation token this
// process was started with (a token that is not valid goes as none). Waits
// up to timeoutMs for it to answer.
Status hand_over(const std::filesystem::path& lockFolder, int timeoutMs,
                 const std::optional<std::string>& token = std::nullopt);

struct HandOverRequest {
    std::optional<std::string> token; // checked: valid_activation_token
};

// In the running instance, when listenFd is readable: accepts one request and
// answers it. A request when it came from a process of this same user and
// was well formed.
std::optional<HandOverRequest> accept_hand_over(const InstanceLock& lock);

void release_instance(InstanceLock& lock);

} // namespace vh
