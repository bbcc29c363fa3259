#include "presence/presence.hpp"

#include "base/utf8.hpp"
#include "presence/presence_cfg.hpp"

#include <utility>

namespace vh {

PresenceUpdate make_presence_update(const PresenceArgs& args) {
    PresenceUpdate update;
    update.image = args.largeImage && !args.largeImage->empty() ? *args.largeImage
                                                                : read_presence_cfg().largeImage;
    update.details =
        first_scalars(args.details && !args.details->empty() ? *args.details : kPresenceProductName,
                      kPresenceTextLimit);
    update.state = args.state ? first_scalars(*args.state, kPresenceTextLimit) : "";
    update.start = args.start.value_or(0);
    update.on = args.on.value_or(true);
    return update;
}

PresenceSlot& presence_slot() {
    static PresenceSlot slot;
    return slot;
}

bool send_presence_update(PresenceUpdate update) {
    PresenceSlot& slot = presence_slot();
    // Also keeps start_presence_thread from filling the slot during the check and the call.
    std::lock_guard hold(slot.lock);
    if (!slot.send)
        return false;
    slot.send(std::move(update));
    // Means that a sender took the call; send_update's own answer, false once the receiver is
    // gone, is discarded by the slot's function.
    return true;
}

} // namespace vh
