#pragma once
// What a page asks the presence thread to show, and the process-wide slot
// through which pages reach that thread. The thread stores its sending end in
// the slot when it starts; until then updates are dropped.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace vh {

struct PresenceUpdate {
    std::string details;
    std::string state;
    std::string image;
    std::uint64_t start = 0; // 0 = no start time
    bool on = true;
    bool operator==(const PresenceUpdate&) const = default;
};

// The arguments of desk_presence as the page gave them; absent and null are
// both "no value".
struct PresenceArgs {
    std::optional<bool> on;
    std::optional<std::string> details;
    std::optional<std::string> state;
    std::optional<std::uint64_t> start;
    std::optional<std::string> largeImage;
};

inline constexpr const char* kPresenceProductName = "Varnholt";

// The longest details and state the chat client accepts, in Unicode scalar
// values; longer texts are cut there.
inline constexpr std::size_t kPresenceTextLimit = 128;

// Applies the defaults: no or empty details -> the product name, no state ->
// "", no start -> 0, no or empty image -> the presence configuration's
// "largeImage" (read only then), no on -> true. Details and state are cut to
// kPresenceTextLimit.
PresenceUpdate make_presence_update(const PresenceArgs& args);

// The sending end of the presence channel. `send` is empty until the
// presence thread has started; it must not block. Filled once, kept for the
// whole run.
struct PresenceSlot {
    std::mutex lock;
    std::function<void(PresenceUpdate)> send;
};

PresenceSlot& presence_slot();

// Hands the update to the presence thread, holding the slot's lock only for
// the send. Returns false when it was dropped (no thread yet).
bool send_presence_update(PresenceUpdate update);

} // namespace vh
