#pragma once
// How the process ends without losing what the game stored. The web view
// keeps local storage, IndexedDB, cookies and the Cache API in its network
// process, which holds recent local storage writes in memory for about a
// second; it writes everything back once this process's connection to it
// closes, and then ends by itself. A SIGTERM or an exit of this process
// kills it first. So the app ends by replacing its own image: the window and
// every connection go at once, and the new image ends once the web view's
// processes have ended (or after a time limit), holding the instance lock
// until then so that no next start opens the storage meanwhile.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace vh {

// How long an ending waits for the web view's processes.
inline constexpr std::chrono::seconds kStorageWriteLimit{5};

// Whether a child process running `executable` belongs to the web view:
// WebKit's own processes and the sandbox it may start them in. Other
// children (a browser the app opened a link in) are the user's.
bool is_web_process(const std::filesystem::path& executable);

// This process's children that belong to the web view, ended ones included.
std::vector<pid_t> web_processes();

// Waits until every pid has ended and reaps it, up to `limit`; kills and
// reaps those still there then. True when none had to be killed.
bool wait_for_web_processes(std::vector<pid_t> children, std::chrono::milliseconds limit);

// Marks every descriptor above standard error close-on-exec, including those
// that libraries opened without it.
void close_descriptors_on_exec();

// What an ending carries into the image that finishes it.
struct Ending {
    int status = 0;
    // The session manager's client to answer once the storage is written
    // (the session's end), or empty.
    std::string sessionClient;
};

// Ends the process as above with `ending`; `keep` are descriptors that stay
// open until the end (the instance lock, a shutdown delay). From the
// thread that started the web view's processes. Returns only when the new
// image cannot be started, with the reason.
std::string end_after_web_storage(const Ending& ending, const std::vector<int>& keep);

// First thing in every image: waits for the web view's processes that an
// earlier image of this process left (an ending above, or an update's
// restart), so that nothing opens the storage before they are done with it;
// a line on standard error when they had to be killed at the time limit.
// Returns the ending this image was started to finish, if any.
std::optional<Ending> finish_earlier_image();

} // namespace vh
