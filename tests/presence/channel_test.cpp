#include "presence/channel.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vh {
namespace {

PresenceUpdate named(const std::string& details) {
    PresenceUpdate update;
    update.details = details;
    return update;
}

// What the presence thread takes, one try after another, until nothing
// more comes: details of each update, "empty" or "closed".
std::vector<std::string> drain(const PresenceReceiver& receiver) {
    std::vector<std::string> seen;
    for (;;) {
        Receipt receipt = try_receive(receiver);
        if (receipt.kind == Received::update) {
            seen.push_back(receipt.update.details);
            continue;
        }
        seen.push_back(receipt.kind == Received::empty ? "empty" : "closed");
        return seen;
    }
}

// The channel holds one update at most, the newest: a page calling in a
// loop costs no memory, and the thread's next write is the newest activity.
TEST(PresenceChannel, HoldsOnlyTheNewestUpdate) {
    struct Case {
        const char* name;
        std::vector<std::string> sent;
        bool sendersGone;
        std::vector<std::string> taken;
    };
    const std::vector<Case> cases = {
        {"nothing sent", {}, false, {"empty"}},
        {"one", {"A"}, false, {"A", "empty"}},
        {"three before a take: the last", {"A", "B", "C"}, false, {"C", "empty"}},
        {"pending after the senders went: taken, then closed", {"A", "B"}, true, {"B", "closed"}},
        {"senders gone, nothing pending", {}, true, {"closed"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PresenceChannel channel = make_presence_channel();
        for (const std::string& details : c.sent)
            EXPECT_TRUE(send_update(channel.sender, named(details)));
        if (c.sendersGone)
            channel.sender = {};
        EXPECT_EQ(drain(channel.receiver), c.taken);
    }
}

TEST(PresenceChannel, AFloodKeepsOneUpdate) {
    PresenceChannel channel = make_presence_channel();
    const std::string big(60 * 1024, 'x');
    for (int i = 0; i < 20000; ++i)
        send_update(channel.sender, named(big + std::to_string(i)));
    {
        std::lock_guard hold(channel.receiver.queue->lock);
        EXPECT_TRUE(channel.receiver.queue->pending.has_value());
    }
    EXPECT_EQ(drain(channel.receiver), (std::vector<std::string>{big + "19999", "empty"}));
    // Taking one makes room for the next, which again replaces the one before.
    send_update(channel.sender, named("D"));
    send_update(channel.sender, named("E"));
    EXPECT_EQ(drain(channel.receiver), (std::vector<std::string>{"E", "empty"}));
}

TEST(PresenceChannel, SendsAfterTheThreadEndedAreDropped) {
    PresenceChannel channel = make_presence_channel();
    send_update(channel.sender, named("A"));
    channel.receiver = {};
    EXPECT_FALSE(send_update(channel.sender, named("B")));
    std::lock_guard hold(channel.sender.queue->lock);
    EXPECT_FALSE(channel.sender.queue->pending.has_value()) << "an update kept for nobody";
}

} // namespace
} // namespace vh
