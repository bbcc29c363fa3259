// The process's ending after the web view's storage: see ending.hpp.
#include "ending.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace vh {
namespace {

// Carried in the environment from the ending image's start to its end; never
// inherited further (it is taken out first thing).
constexpr const char* kEndingStatus = "VARNHOLT_ENDING";
constexpr const char* kEndingSession = "VARNHOLT_ENDING_SESSION";

// True once the child is reaped, by us or by whoever else waits for it.
bool reaped(pid_t child, int options) {
    // With WNOHANG a child that still runs gives 0, so the answer is false and the caller asks
    // again later; with 0 as options the call blocks until the child ends. ECHILD means there is
    // no such child left to reap, which counts as done.
    for (;;) {
        const pid_t got = ::waitpid(child, nullptr, options);
        if (got < 0 && errno == EINTR)
            continue;
        return got == child || (got < 0 && errno == ECHILD);
    }
}

} // namespace

// Compares the last path component alone: "/usr/bin/bwrap" matches, "/opt/WebKit/browser" does
// not.
bool is_web_process(const std::filesystem::path& executable) {
    const std::string name = executable.filename().string();
    return name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy";
}

// Finds the children by comparing the parent pid of each process in /proc with our own pid. This
// also works in an image started by execve, which keeps both the pid and the children;
// finish_earlier_image depends on that.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the name may hold anything but ends
        // at the last ')'.
        const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        const std::string_view line(buffer, std::size_t(got));
        const auto nameEnd = line.rfind(')');
        // The parent pid starts four characters after the last ')': in "42 (a) b) S 17 1" that
        // bracket is at index 8 and "17" at 12. A shorter line has no parent pid to read.
        if (nameEnd == std::string_view::npos || nameEnd + 4 >= line.size())
            continue;
        const std::string rest(line.substr(nameEnd + 4)); // past ") S "
        if (std::atol(rest.c_str()) != self)
            continue;
        // A process that has ended already has no executable: reap it too.
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (error || is_web_process(executable))
            children.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    return children;
}

bool wait_for_web_processes(std::vector<pid_t> children, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(children, [](pid_t child) { return reaped(child, WNOHANG); });
        if (!children.empty())
            ::usleep(5000);
    }
    // Only children that outlasted the deadline are left here. They stay in the list after the
    // kill, so the result below is false exactly when this loop had work to do.
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        (void)reaped(child, 0);
    }
    return children.empty();
}

void close_descriptors_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one by one.
    std::vector<int> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2)
            open.push_back(fd);
    }
    // The listing also held the descriptor that was reading it, closed by now; F_GETFD fails for
    // it and it is skipped.
    for (int fd : open) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

std::string end_after_web_storage(const Ending& ending, const std::vector<int>& keep) {
    // A successful execve discards this image's memory, and with it anything still waiting in
    // stdio buffers.
    std::fflush(nullptr);
    std::vector<std::string> env;
    for (char** variable = environ; *variable; ++variable) {
        const std::string_view text(*variable);
        // Old entries are dropped so that getenv in the new image cannot find a stale value first.
        // The "=" ends the name, so a variable whose longer name merely begins the same is kept.
        if (!text.starts_with(std::string(kEndingStatus) + "=") &&
            !text.starts_with(std::string(kEndingSession) + "="))
            env.emplace_back(text);
    }
    env.push_back(std::string(kEndingStatus) + "=" + std::to_string(ending.status));
    if (!ending.sessionClient.empty())
        env.push_back(std::string(kEndingSession) + "=" + ending.sessionClient);
    // Filled only once env is complete: a later push_back could move the strings and leave these
    // pointers dangling.
    std::vector<char*> envp;
    for (auto& variable : env)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string name = "varnholt";
    char* argv[] = {name.data(), nullptr};
    close_descriptors_on_exec();
    // Must follow the general marking, which would otherwise set the flag again on the descriptors
    // to keep. Negative or closed entries are skipped.
    for (int fd : keep) {
        const int flags = fd >= 0 ? ::fcntl(fd, F_GETFD) : -1;
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
    }
    // The running image's own file, even when an update replaced it on disk.
    ::execve("/proc/self/exe", argv, envp.data());
    return std::strerror(errno);
}

std::optional<Ending> finish_earlier_image() {
    std::optional<Ending> ending;
    if (const char* status = std::getenv(kEndingStatus)) {
        // Copied before the unsetenv calls below, which may invalidate what getenv returned. The
        // session client counts only together with a status.
        ending = Ending{std::atoi(status), ""};
        if (const char* client = std::getenv(kEndingSession))
            ending->sessionClient = client;
    }
    ::unsetenv(kEndingStatus);
    ::unsetenv(kEndingSession);
    const auto children = web_processes();
    // Runs whether or not an ending was handed over, since a restart leaves children too. Without
    // children there is no wait and no message.
    if (!children.empty() && !wait_for_web_processes(children, kStorageWriteLimit)) {
        const std::string line = "the web view's storage was not written back within " +
                                 std::to_string(kStorageWriteLimit.count()) +
                                 " s: its processes were ended\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    return ending;
}

} // namespace vh
