#pragma once
// The hand-over channel between the page commands and the presence thread.
// It holds one update at most: a send replaces whatever the thread has not
// taken yet, so a page calling in a loop costs no memory and the newest
// activity is the next one written. The channel is closed once every copy of
// the sending end is gone; a send after the receiving end is gone is dropped.
#include "presence/presence.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace vh {

struct PresenceQueue {
    std::mutex lock;
    std::optional<PresenceUpdate> pending;
    bool sendersGone = false;
    bool receiverGone = false;
};

// Marks its end of the queue as gone when the last copy of that end goes.
struct PresenceEndLife {
    std::shared_ptr<PresenceQueue> queue;
    bool receiving = false;
    PresenceEndLife(std::shared_ptr<PresenceQueue> q, bool isReceiver)
        : queue(std::move(q)), receiving(isReceiver) {}
    PresenceEndLife(const PresenceEndLife&) = delete;
    PresenceEndLife& operator=(const PresenceEndLife&) = delete;
    ~PresenceEndLife();
};

struct PresenceSender {
    std::shared_ptr<PresenceQueue> queue;
    std::shared_ptr<PresenceEndLife> life;
};

struct PresenceReceiver {
    std::shared_ptr<PresenceQueue> queue;
    std::shared_ptr<PresenceEndLife> life;
};

struct PresenceChannel {
    PresenceSender sender;
    PresenceReceiver receiver;
};

PresenceChannel make_presence_channel();

// Never waits; replaces an update not yet taken. False when the update was
// dropped (the receiver is gone).
bool send_update(const PresenceSender& sender, PresenceUpdate update);

enum class Received { update, empty, closed };

struct Receipt {
    Received kind = Received::empty;
    PresenceUpdate update; // set when kind is update
};

// Takes the pending update without waiting. Closed only when every sender is
// gone and nothing is pending.
Receipt try_receive(const PresenceReceiver& receiver);

} // namespace vh
