#if !defined(_WIN32)
#include "presence/link.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vh {
namespace {

// The chat client's packagings each place the socket in their own folder
// below the runtime folder.
constexpr const char* kSubFolders[] = {"", "app/com.discordapp.Discord/", "snap.discord/"};

// Enough for any burst of replies between two writes, and a bound on the
// time spent should a peer never stop sending.
constexpr std::size_t kDiscardLimit = 1 << 20;

std::string runtime_folder(const PresenceEnv& env) {
    for (const char* name : {"XDG_RUNTIME_DIR", "TMPDIR", "TMP", "TEMP"}) {
        if (auto value = env(name); value && !value->empty())
            return *value;
    }
    return "/tmp";
}

int fd_of(const PresenceLink& link) {
    return static_cast<int>(link.handle);
}

} // namespace

std::vector<std::string> presence_endpoint_names(int index, const PresenceEnv& env) {
    std::string folder = runtime_folder(env);
    if (folder.back() != '/')
        folder += '/';
    std::vector<std::string> names;
    for (const char* sub : kSubFolders)
        names.push_back(folder + sub + "discord-ipc-" + std::to_string(index));
    return names;
}

Result<PresenceLink> open_presence_socket(const std::string& path, unsigned expectedUid,
                                          std::chrono::milliseconds limit) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // Only the player's own chat client hears what the player does: a
    // socket placed in a shared folder such as /tmp by another user is not
    // it, and is not even knocked at (its listener could hold us forever).
    struct stat file {};
    if (::stat(path.c_str(), &file) != 0)
        return fail(path + ": " + std::strerror(errno));
    if (!S_ISSOCK(file.st_mode) || file.st_uid != expectedUid)
        return fail(path + ": not a socket of this user");
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    const auto give_up = [&](std::string reason) -> Result<PresenceLink> {
        ::close(fd);
        return fail(path + ": " + reason);
    };
    // A listener whose queue is full makes a plain connect wait for as long
    // as it likes; this one waits at most `limit`, knocking again while the
    // queue stays full (a local socket answers EAGAIN then, not EINPROGRESS).
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EINPROGRESS)
            return give_up(std::strerror(error));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return give_up("the listener does not accept");
        if (error == EINPROGRESS) {
            pollfd wait{fd, POLLOUT, 0};
            if (::poll(&wait, 1, static_cast<int>(left.count())) != 1)
                return give_up("the listener does not accept");
            int result = 0;
            socklen_t size = sizeof(result);
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &result, &size) != 0 || result != 0)
                return give_up(std::strerror(result ? result : errno));
            break;
        }
        ::poll(nullptr, 0, static_cast<int>(std::min<std::int64_t>(left.count(), 20)));
    }
    // The file may have changed hands between the look and the connect: the
    // peer's own credentials decide.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != expectedUid)
        return give_up("the listener runs as another user");
    // Blocking again: each write sets its own limit.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return give_up(std::strerror(errno));
    return PresenceLink{fd};
}

Result<PresenceLink> open_presence_link(const std::string& name) {
    return open_presence_socket(name, ::geteuid());
}

Status write_presence_link(PresenceLink& link, std::string_view bytes,
                           std::chrono::milliseconds limit) {
    if (link.handle < 0)
        return fail("write: not connected");
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd_of(link), bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(sent));
            continue;
        }
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EAGAIN && error != EWOULDBLOCK)
            return fail(std::string("write: ") + std::strerror(error));
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd wait{fd_of(link), POLLOUT, 0};
        const int ready = left.count() > 0 ? ::poll(&wait, 1, static_cast<int>(left.count())) : 0;
        if (ready < 0 && errno != EINTR)
            return fail(std::string("write: ") + std::strerror(errno));
        if (ready == 0) {
            close_presence_link(link);
            return fail("write: the client stopped reading");
        }
    }
    return {};
}

void discard_presence_input(const PresenceLink& link) {
    char buffer[4096];
    std::size_t total = 0;
    while (total < kDiscardLimit) {
        ssize_t got = ::recv(fd_of(link), buffer, sizeof(buffer), MSG_DONTWAIT);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return;
        total += static_cast<std::size_t>(got);
    }
}

void close_presence_link(PresenceLink& link) {
    if (link.handle >= 0)
        ::close(fd_of(link));
    link.handle = -1;
}

std::uint64_t presence_process_id() {
    return static_cast<std::uint64_t>(::getpid());
}

} // namespace vh
#endif
