#pragma once
// Frames spoken to the chat client: a little-endian header (opcode, payload
// length) followed by a compact JSON payload with members in ascending byte
// order of their keys and non-ASCII text as plain UTF-8.
#include "presence/presence.hpp"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace vh {

inline constexpr std::uint32_t kOpHandshake = 0;
inline constexpr std::uint32_t kOpCommand = 1;

// Header and payload as one buffer. A payload that cannot be written as JSON
// (text that is not UTF-8) goes out empty.
std::string encode_frame(std::uint32_t opcode, const nlohmann::json& payload);

// {"client_id":"<id>","v":1}
std::string handshake_frame(std::string_view clientId);

// The SET_ACTIVITY command for the update, or with a null activity (clearing)
// when there is none. nonceMs is the system clock in milliseconds.
nlohmann::json activity_command(const PresenceUpdate* update, std::uint64_t nonceMs,
                                std::uint64_t pid);
std::string activity_frame(const PresenceUpdate* update, std::uint64_t nonceMs, std::uint64_t pid);

} // namespace vh
