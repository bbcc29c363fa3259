/*
 * Turns an update into the bytes sent to the chat client: activity_command builds the JSON,
 * encode_frame puts the eight-byte header before it, and the handshake takes the same last step.
 */
#include "presence/frames.hpp"

namespace vh {
namespace {

// Shifts out the lowest byte first, whatever the host's byte order: 258 gives 02 01 00 00.
void put_u32le(std::string& out, std::uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

} // namespace

std::string encode_frame(std::uint32_t opcode, const nlohmann::json& payload) {
    std::string text;
    try {
        // nlohmann::json keeps object members in a std::map, whose string
        // order is byte order: every object comes out sorted.
        text = payload.dump();
    } catch (const nlohmann::json::exception&) {
        text.clear();
    }
    std::string frame;
    frame.reserve(8 + text.size());
    put_u32le(frame, opcode);
    // Counts the bytes of the JSON without the header: a handshake for the id "7" has 23 of them,
    // so 17 00 00 00 in hex goes here and the frame is 31 bytes long.
    put_u32le(frame, static_cast<std::uint32_t>(text.size()));
    frame += text;
    return frame;
}

std::string handshake_frame(std::string_view clientId) {
    return encode_frame(kOpHandshake, {{"client_id", std::string(clientId)}, {"v", 1}});
}

nlohmann::json activity_command(const PresenceUpdate* update, std::uint64_t nonceMs,
                                std::uint64_t pid) {
    // Without an update this stays null, and the command still carries the activity member.
    nlohmann::json activity = nullptr;
    if (update) {
        activity = {{"details", update->details},
                    {"state", update->state},
                    {"assets", {{"large_image", update->image}, {"large_text", update->details}}}};
        if (update->start != 0)
            activity["timestamps"] = {{"start", update->start}};
    }
    return {{"cmd", "SET_ACTIVITY"},
            {"args", {{"activity", std::move(activity)}, {"pid", pid}}},
            {"nonce", std::to_string(nonceMs)}};
}

std::string activity_frame(const PresenceUpdate* update, std::uint64_t nonceMs, std::uint64_t pid) {
    return encode_frame(kOpCommand, activity_command(update, nonceMs, pid));
}

} // namespace vh
