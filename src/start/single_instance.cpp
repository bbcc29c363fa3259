#include "start/single_instance.hpp"

#include "start/activation.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <string_view>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vh {
namespace {

constexpr const char* kFolderName = "com.varnholt.desktop";
constexpr const char* kLockName = "instance.lock";
// "show\n", or "show <token>\n" with an activation token.
constexpr std::string_view kRequest = "show";
constexpr std::size_t kMaxRequest = kRequest.size() + 1 + kMaxActivationToken + 1;
constexpr const char* kAnswer = "ok\n";

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder that exists, is a real folder (not a link), belongs to this user
// and nobody else may write to.
bool private_folder(const std::filesystem::path& path) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 022) == 0;
}

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return fail(errno_text("cannot create " + path.string()));
    if (!private_folder(path))
        return fail(path.string() + " is not a private folder of this user");
    return path;
}

bool sockaddr_for(const std::filesystem::path& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    std::string text = path.string();
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == getuid();
}

// The socket path the running instance wrote into its lock file: one
// absolute path and a line break.
std::optional<std::string> socket_path_of(const std::filesystem::path& lockPath) {
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    char text[sizeof(sockaddr_un::sun_path) + 1] = {};
    ssize_t got = read(fd, text, sizeof text);
    close(fd);
    if (got <= 1 || text[0] != '/')
        return std::nullopt;
    std::string_view content(text, static_cast<std::size_t>(got));
    auto end = content.find('\n');
    if (end == std::string_view::npos)
        return std::nullopt; // still being written
    return std::string(content.substr(0, end));
}

bool wait_readable(int fd, int timeoutMs) {
    pollfd entry{fd, POLLIN, 0};
    return poll(&entry, 1, timeoutMs) == 1;
}

bool write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// A connection whose request line is still coming.
struct PendingHandOver {
    int fd = -1;
    std::string line;
};

std::optional<HandOverRequest> parse_request(std::string_view line);

// Reads what has come on a pending connection, without waiting. True when
// the connection is done with: its line came (and was answered when well
// formed), it broke off, or it sent more than any valid request.
bool read_pending(PendingHandOver& pending, const std::function<void(HandOverRequest)>& onRequest) {
    char chunk[kMaxRequest];
    while (true) {
        ssize_t got = recv(pending.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return errno != EAGAIN && errno != EWOULDBLOCK;
        if (got == 0)
            return true; // ended before its line did
        pending.line.append(chunk, static_cast<std::size_t>(got));
        if (pending.line.size() > kMaxRequest)
            return true;
        auto end = pending.line.find('\n');
        if (end == std::string::npos)
            continue;
        if (end != pending.line.size() - 1)
            return true; // more than one line
        pending.line.pop_back();
        if (auto request = parse_request(pending.line)) {
            onRequest(std::move(*request));
            (void)send(pending.fd, kAnswer, std::strlen(kAnswer), MSG_DONTWAIT | MSG_NOSIGNAL);
        }
        return true;
    }
}

// Takes every connection that waits; a process of another user is turned
// away at once, and past the limit the longest waiting one goes.
void accept_waiting(int listenFd, std::deque<PendingHandOver>& pending) {
    while (true) {
        int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        if (!peer_is_this_user(fd)) {
            close(fd);
            continue;
        }
        pending.push_back(PendingHandOver{fd, {}});
        while (pending.size() > kMaxPendingHandOvers) {
            close(pending.front().fd);
            pending.pop_front();
        }
    }
}

void serve_hand_overs(int listenFd, int stopFd,
                      const std::function<void(HandOverRequest)>& onRequest) {
    std::deque<PendingHandOver> pending; // longest waiting first
    std::vector<pollfd> watched;
    while (true) {
        watched.assign({{stopFd, POLLIN, 0}, {listenFd, POLLIN, 0}});
        for (const PendingHandOver& each : pending)
            watched.push_back({each.fd, POLLIN, 0});
        if (poll(watched.data(), watched.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        // Asked to stop, or the socket is gone: nothing more will come.
        if (watched[0].revents != 0 || (watched[1].revents & (POLLERR | POLLNVAL)) != 0)
            break;
        for (std::size_t i = 2; i < watched.size(); ++i) {
            if (watched[i].revents == 0)
                continue;
            auto each = std::ranges::find(pending, watched[i].fd, &PendingHandOver::fd);
            if (each != pending.end() && read_pending(*each, onRequest)) {
                close(each->fd);
                pending.erase(each);
            }
        }
        if (watched[1].revents & POLLIN)
            accept_waiting(listenFd, pending);
    }
    for (const PendingHandOver& each : pending)
        close(each.fd);
}

std::optional<HandOverRequest> parse_request(std::string_view line) {
    if (line == kRequest)
        return HandOverRequest{};
    if (!line.starts_with(kRequest) || line.size() <= kRequest.size() + 1 ||
        line[kRequest.size()] != ' ')
        return std::nullopt;
    // A token that is not one is dropped: the window comes forward as it
    // does without one.
    return HandOverRequest{valid_activation_token(line.substr(kRequest.size() + 1))};
}

} // namespace

Result<std::filesystem::path> instance_lock_folder(const std::filesystem::path& configDir) {
    return make_private_folder(configDir / "run");
}

Result<std::filesystem::path> instance_folder(const std::optional<std::string>& runtimeDir,
                                              const std::filesystem::path& configDir) {
    if (runtimeDir && !runtimeDir->empty() && runtimeDir->front() == '/' &&
        private_folder(*runtimeDir)) {
        auto folder = make_private_folder(std::filesystem::path(*runtimeDir) / kFolderName);
        if (folder)
            return folder;
    }
    return instance_lock_folder(configDir);
}

Result<std::optional<InstanceLock>> acquire_instance(const std::filesystem::path& lockFolder,
                                                     const std::filesystem::path& socketFolder) {
    InstanceLock lock;
    lock.socketPath = socketFolder / "instance.sock";
    sockaddr_un address{};
    if (!sockaddr_for(lock.socketPath, address))
        return fail("instance socket path too long: " + lock.socketPath.string());

    std::filesystem::path lockPath = lockFolder / kLockName;
    lock.lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.lockFd < 0)
        return fail(errno_text("cannot open " + lockPath.string()));
    if (flock(lock.lockFd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(lock.lockFd);
        if (error == EWOULDBLOCK)
            return std::optional<InstanceLock>{};
        errno = error;
        return fail(errno_text("cannot lock " + lockPath.string()));
    }

    // The lock is ours, so a socket left in place belongs to an ended run.
    unlink(lock.socketPath.c_str());
    lock.listenFd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (lock.listenFd < 0 ||
        bind(lock.listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(lock.listenFd, 8) != 0) {
        std::string message = errno_text("cannot listen on " + lock.socketPath.string());
        release_instance(lock);
        return fail(message);
    }
    // Tell later processes where to knock, replacing what an ended run wrote.
    std::string where = lock.socketPath.string() + "\n";
    if (ftruncate(lock.lockFd, 0) != 0 ||
        pwrite(lock.lockFd, where.data(), where.size(), 0) != static_cast<ssize_t>(where.size())) {
        std::string message = errno_text("cannot write " + lockPath.string());
        release_instance(lock);
        return fail(message);
    }
    return std::optional<InstanceLock>{lock};
}

Status hand_over(const std::filesystem::path& lockFolder, int timeoutMs,
                 const std::optional<std::string>& token) {
    std::string request(kRequest);
    if (auto valid = token ? valid_activation_token(*token) : std::nullopt)
        request += " " + *valid;
    request += "\n";
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The running instance may hold the lock a moment before it listens and
    // writes where.
    while (true) {
        sockaddr_un address{};
        std::optional<std::string> where = socket_path_of(lockFolder / kLockName);
        int fd = -1;
        if (where && sockaddr_for(*where, address)) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return fail(errno_text("socket"));
        }
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            if (!peer_is_this_user(fd)) {
                close(fd);
                return fail("the running instance belongs to another user");
            }
            bool answered = write_all(fd, request) && wait_readable(fd, timeoutMs);
            char reply[8] = {};
            answered = answered && read(fd, reply, sizeof reply - 1) > 0 &&
                       std::strcmp(reply, kAnswer) == 0;
            close(fd);
            return answered ? Status{} : fail("the running instance did not answer");
        }
        if (fd >= 0)
            close(fd);
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(errno_text("cannot reach the running instance"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Status start_hand_over_service(HandOverService& service, const InstanceLock& lock,
                               std::function<void(HandOverRequest)> onRequest) {
    if (service.thread.joinable())
        return fail("the hand-over service runs already");
    service.stopFd = eventfd(0, EFD_CLOEXEC);
    if (service.stopFd < 0)
        return fail(errno_text("eventfd"));
    try {
        service.thread = std::thread(
            [listenFd = lock.listenFd, stopFd = service.stopFd, onRequest = std::move(onRequest)] {
                pthread_setname_np(pthread_self(), "desk-hand-over");
                serve_hand_overs(listenFd, stopFd, onRequest);
            });
    } catch (const std::system_error& error) {
        close(service.stopFd);
        service.stopFd = -1;
        return fail(std::string("cannot start the hand-over thread: ") + error.what());
    }
    return {};
}

void stop_hand_over_service(HandOverService& service) {
    if (!service.thread.joinable())
        return;
    if (eventfd_write(service.stopFd, 1) != 0) {
        // Only a broken descriptor: the thread is left to the process's end.
        service.thread.detach();
        return;
    }
    service.thread.join();
    close(service.stopFd);
    service.stopFd = -1;
}

void release_instance(InstanceLock& lock) {
    if (lock.listenFd >= 0) {
        close(lock.listenFd);
        unlink(lock.socketPath.c_str());
    }
    if (lock.lockFd >= 0)
        close(lock.lockFd);
    lock.listenFd = lock.lockFd = -1;
}

} // namespace vh
