#if !defined(_WIN32)
#include "presence/link.hpp"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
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

Result<PresenceLink> open_presence_socket(const std::string& path, unsigned expectedUid) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof(address.sun_path))
        return fail("socket path too long: " + path);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail(std::string("socket: ") + std::strerror(errno));
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
        std::string reason = std::strerror(errno);
        ::close(fd);
        return fail(path + ": " + reason);
    }
    // Only the player's own chat client hears what the player does: a
    // socket placed in a shared folder by another user is not it.
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != expectedUid) {
        ::close(fd);
        return fail(path + ": the listener runs as another user");
    }
    return PresenceLink{fd};
}

Result<PresenceLink> open_presence_link(const std::string& name) {
    return open_presence_socket(name, ::geteuid());
}

Status write_presence_link(const PresenceLink& link, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t sent = ::send(fd_of(link), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return fail(std::string("write: ") + std::strerror(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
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
