/*
 * Passes the latest update from the sending to the receiving end through a queue both share under
 * its lock, and turns the end of each side into a flag the other side reads.
 */
#include "presence/channel.hpp"

#include <utility>

namespace vh {

PresenceEndLife::~PresenceEndLife() {
    std::lock_guard hold(queue->lock);
    if (receiving) {
        queue->receiverGone = true;
        // An update nobody can take any more is freed at once, not kept until the last sender
        // goes.
        queue->pending.reset();
    } else {
        queue->sendersGone = true;
    }
}

PresenceChannel make_presence_channel() {
    auto queue = std::make_shared<PresenceQueue>();
    PresenceChannel channel;
    channel.sender = {queue, std::make_shared<PresenceEndLife>(queue, false)};
    channel.receiver = {queue, std::make_shared<PresenceEndLife>(queue, true)};
    return channel;
}

bool send_update(const PresenceSender& sender, PresenceUpdate update) {
    std::lock_guard hold(sender.queue->lock);
    if (sender.queue->receiverGone)
        return false;
    sender.queue->pending = std::move(update);
    return true;
}

Receipt try_receive(const PresenceReceiver& receiver) {
    std::lock_guard hold(receiver.queue->lock);
    Receipt receipt;
    if (receiver.queue->pending) {
        receipt.kind = Received::update;
        receipt.update = std::move(*receiver.queue->pending);
        // Moving out leaves the optional engaged, so without the reset the next call would deliver
        // a hollow update.
        receiver.queue->pending.reset();
    } else if (receiver.queue->sendersGone) {
        receipt.kind = Received::closed;
    }
    return receipt;
}

} // namespace vh
