#pragma once
// The connection to the chat client's local endpoint. The operations are
// the same on every platform; each platform has its own file (link_posix.cpp,
// link_win.cpp).
#include "base/result.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// An open connection: a socket descriptor or a pipe handle; -1 when closed.
struct PresenceLink {
    std::intptr_t handle = -1;
};

using PresenceEnv = std::function<std::optional<std::string>(const char* name)>;

// Where the client listens under one index (0 to 9), in the order tried.
std::vector<std::string> presence_endpoint_names(int index, const PresenceEnv& env);

// Opens an existing endpoint for reading and writing.
Result<PresenceLink> open_presence_link(const std::string& name);

// How long one frame may take to go out. A client that accepts and then
// stops reading would otherwise hold the presence thread for good.
inline constexpr std::chrono::milliseconds kPresenceWriteLimit{5000};

// Writes the whole buffer within `limit`. A write that does not finish in
// time fails and closes the connection, so that nothing more goes out on it
// (the rest of a frame cut short would garble the stream); writes on a
// closed connection fail.
Status write_presence_link(PresenceLink& link, std::string_view bytes,
                           std::chrono::milliseconds limit = kPresenceWriteLimit);

// Reads and drops whatever the peer has sent so far, without waiting, so
// that its replies never fill the connection.
void discard_presence_input(const PresenceLink& link);

void close_presence_link(PresenceLink& link);

std::uint64_t presence_process_id();

#if !defined(_WIN32)
// How long a connection attempt may wait for a listener whose queue is full.
inline constexpr std::chrono::milliseconds kPresenceConnectLimit{1000};

// Connects to the stream socket at path, only when the socket file belongs
// to the given user and its listener runs as that user, waiting at most
// `limit` for the listener.
Result<PresenceLink> open_presence_socket(const std::string& path, unsigned expectedUid,
                                          std::chrono::milliseconds limit = kPresenceConnectLimit);
#endif

} // namespace vh
