/*
 * Lets one process per lock folder run and gives later ones a way to reach it. The flock decides
 * who is first, and the lock file's content tells where the winner's socket is, since the two may
 * lie in different folders. The winner goes through acquire_instance, then accept_hand_over for
 * each request, then release_instance. A later process gets an empty result from acquire_instance
 * and calls hand_over, which sends one line and waits for one answer. Both sides check the other's
 * user before they exchange anything.
 */
#include "start/single_instance.hpp"

#include "start/activation.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string_view>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

constexpr const char* kFolderName = "com.varnholt.desktop";
constexpr const char* kLockName = "instance.lock";
// "show\n", or "show <token>\n" with an activation token.
constexpr std::string_view kRequest = "show";
// The longest valid line: the word, a space, the longest token and the line break.
constexpr std::size_t kMaxRequest = kRequest.size() + 1 + kMaxActivationToken + 1;
constexpr const char* kAnswer = "ok\n";

std::string errno_text(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// A folder that exists, is a real folder (not a link), belongs to this user
// and nobody else may write to.
bool private_folder(const std::filesystem::path& path) {
    // lstat looks at the link itself, so a link to a good folder still fails S_ISDIR. The mask 022
    // covers writing by group and others: 0755 passes, 0775 does not.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 022) == 0;
}

Result<std::filesystem::path> make_private_folder(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    // An existing entry is accepted here because private_folder then checks what it is. An error
    // from create_directories can be ignored, as mkdir fails too when the parent is missing.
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
    // A path as long as sun_path is refused too, since the closing zero needs the last byte.
    if (text.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return true;
}

bool peer_is_this_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // The kernel supplies these credentials, so they do not depend on anything the peer writes.
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
           credentials.uid == getuid();
}

// The socket path the running instance wrote into its lock file: one
// absolute path and a line break.
std::optional<std::string> socket_path_of(const std::filesystem::path& lockPath) {
    // O_NONBLOCK keeps the open from hanging if the path is a named pipe, and O_NOFOLLOW refuses a
    // link.
    int fd = open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    // Room for the longest path sockaddr_for accepts, plus its line break.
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
    // poll also returns 1 on a hang-up or error, so true does not promise data; the read that
    // follows tells. A timeout gives false.
    return poll(&entry, 1, timeoutMs) == 1;
}

bool write_all(int fd, std::string_view text) {
    // write may take only part of the text, so the rest is offered again.
    while (!text.empty()) {
        ssize_t wrote = write(fd, text.data(), text.size());
        if (wrote <= 0)
            return false;
        text.remove_prefix(static_cast<std::size_t>(wrote));
    }
    return true;
}

// One request line, read within timeoutMs; nothing when it is longer than
// any valid request or does not end.
std::optional<std::string> read_request(int fd, int timeoutMs) {
    // One deadline covers the whole line, so a peer that sends it byte by byte gets no extra time
    // for each piece.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string line;
    char chunk[kMaxRequest];
    while (line.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !wait_readable(fd, static_cast<int>(left.count())))
            return std::nullopt;
        ssize_t got = read(fd, chunk, sizeof chunk);
        if (got <= 0)
            return std::nullopt;
        line.append(chunk, static_cast<std::size_t>(got));
        if (line.size() > kMaxRequest)
            return std::nullopt;
    }
    // The line break must be the last byte: "show\nshow\n" is refused, not read as two requests.
    if (line.back() != '\n' || line.find('\n') != line.size() - 1)
        return std::nullopt;
    line.pop_back();
    return line;
}

std::optional<HandOverRequest> parse_request(std::string_view line) {
    if (line == kRequest)
        return HandOverRequest{};
    // The length test comes before the index, which keeps line[4] in range. "show " without a
    // token is refused, and so is "shown x", which has no space after the word.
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
    // A relative, shared or missing runtime folder is no error: the socket then goes into the
    // folder that also holds the lock.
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
    // Checked before anything is opened, so this failure leaves nothing to release.
    if (!sockaddr_for(lock.socketPath, address))
        return fail("instance socket path too long: " + lock.socketPath.string());

    std::filesystem::path lockPath = lockFolder / kLockName;
    // Opened without O_TRUNC, because a process that then fails to get the lock would otherwise
    // erase the running instance's socket path.
    lock.lockFd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock.lockFd < 0)
        return fail(errno_text("cannot open " + lockPath.string()));
    // The kernel drops a flock when its last descriptor closes, even after a crash, so a lock file
    // left on disk blocks nobody.
    if (flock(lock.lockFd, LOCK_EX | LOCK_NB) != 0) {
        // close may change errno, so the value is kept for the test and the message.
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
        // The message is built before release_instance, whose system calls could overwrite errno.
        std::string message = errno_text("cannot listen on " + lock.socketPath.string());
        release_instance(lock);
        return fail(message);
    }
    // Tell later processes where to knock, replacing what an ended run wrote.
    std::string where = lock.socketPath.string() + "\n";
    // Written only once the socket listens, so a process that reads this path can connect. While
    // the file is empty, socket_path_of returns nothing and hand_over tries again.
    if (ftruncate(lock.lockFd, 0) != 0 ||
        pwrite(lock.lockFd, where.data(), where.size(), 0) != static_cast<ssize_t>(where.size())) {
        std::string message = errno_text("cannot write " + lockPath.string());
        release_instance(lock);
        return fail(message);
    }
    // The copy carries the descriptors out. InstanceLock has no destructor that closes them, so
    // the holder must call release_instance.
    return std::optional<InstanceLock>{lock};
}

Status hand_over(const std::filesystem::path& lockFolder, int timeoutMs,
                 const std::optional<std::string>& token) {
    std::string request(kRequest);
    if (auto valid = token ? valid_activation_token(*token) : std::nullopt)
        request += " " + *valid;
    request += "\n";
    // This deadline bounds the attempts to connect; once connected, the answer gets timeoutMs of
    // its own.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The running instance may hold the lock a moment before it listens and
    // writes where.
    while (true) {
        sockaddr_un address{};
        // Read again in each round, because the path may not be written yet or may still be that
        // of an ended run.
        std::optional<std::string> where = socket_path_of(lockFolder / kLockName);
        int fd = -1;
        if (where && sockaddr_for(*where, address)) {
            fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (fd < 0)
                return fail(errno_text("socket"));
        }
        if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // Checked before the request is written, so the token does not go to another user's
            // process.
            if (!peer_is_this_user(fd)) {
                close(fd);
                return fail("the running instance belongs to another user");
            }
            bool answered = write_all(fd, request) && wait_readable(fd, timeoutMs);
            // Zero-filled and read one byte short of its size, so strcmp finds an end.
            char reply[8] = {};
            answered = answered && read(fd, reply, sizeof reply - 1) > 0 &&
                       std::strcmp(reply, kAnswer) == 0;
            close(fd);
            return answered ? Status{} : fail("the running instance did not answer");
        }
        if (fd >= 0)
            close(fd);
        // Tested after an attempt, so even a timeout of 0 tries once.
        if (std::chrono::steady_clock::now() >= deadline)
            return fail(errno_text("cannot reach the running instance"));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<HandOverRequest> accept_hand_over(const InstanceLock& lock) {
    // On Linux the accepted socket does not inherit the listener's non-blocking mode; read_request
    // limits its waiting with poll, here to one second.
    int fd = accept4(lock.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::optional<HandOverRequest> accepted;
    if (peer_is_this_user(fd))
        if (auto line = read_request(fd, 1000))
            accepted = parse_request(*line);
    // The answer's result is ignored: a valid request is still returned if the reply cannot be
    // written. A refused peer gets no reply, which hand_over reports as a failure.
    if (accepted)
        (void)write_all(fd, kAnswer);
    close(fd);
    return accepted;
}

void release_instance(InstanceLock& lock) {
    if (lock.listenFd >= 0) {
        close(lock.listenFd);
        // The socket file goes while the lock is still held. After the lock is released, a new
        // instance could have bound the same path, and this would delete its socket.
        unlink(lock.socketPath.c_str());
    }
    if (lock.lockFd >= 0)
        close(lock.lockFd);
    // With both at -1, a second call does nothing.
    lock.listenFd = lock.lockFd = -1;
}

} // namespace vh
