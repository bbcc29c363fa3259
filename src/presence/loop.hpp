#pragma once
// The presence thread "desk-presence": keeps the page's activity shown in
// the chat client, reconnecting on fixed timers and never reporting.
#include "base/result.hpp"
#include "presence/channel.hpp"
#include "presence/presence_cfg.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

namespace vh {

inline constexpr int kPresenceIndices = 10;
inline constexpr std::chrono::milliseconds kPresenceIdlePoll{400};
inline constexpr std::chrono::milliseconds kPresenceResend{800};
inline constexpr std::chrono::milliseconds kPresenceBackOff{15000};

// The connection as the loop sees it; the loop opens, writes and closes it
// only from its own thread.
struct PresenceEndpoint {
    std::function<bool(int index)> open; // true: connected through that index
    std::function<Status(std::string_view frame)> write;
    std::function<void()> discard_incoming;
    std::function<void()> close;
};

// What the loop takes from the system; tests replace the clock and sleeper.
struct PresenceSystem {
    std::function<std::uint64_t()> now_ms; // system clock, for nonces
    std::function<void(std::chrono::milliseconds)> sleep;
    std::uint64_t pid = 0;
    std::function<PresenceCfg()> cfg = read_presence_cfg;
};

// The chat client's endpoints on this platform (link_*.cpp), each write
// given at most `writeLimit` (kPresenceWriteLimit without one).
PresenceEndpoint system_presence_endpoint();
PresenceEndpoint system_presence_endpoint(std::chrono::milliseconds writeLimit);
PresenceSystem system_presence_system();

// Runs until the channel is closed.
void run_presence_loop(const PresenceReceiver& receiver, PresenceEndpoint& endpoint,
                       const PresenceSystem& system);

// Creates the channel, stores its sending end in the process-wide slot
// (only if the slot is still empty) and starts the thread. False when the
// thread could not start; updates are then dropped.
bool start_presence_thread(PresenceEndpoint endpoint, PresenceSystem system);

// The above with the system's endpoint, clock and sleeper.
bool start_presence();

} // namespace vh
