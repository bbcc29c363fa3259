#include "../fake_window.hpp"
#include "config.hpp"
#include "desk.hpp"
#include "page/commands.hpp"
#include "presence/frames.hpp"
#include "presence/loop.hpp"

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <pthread.h>
#include <set>
#include <thread>

namespace vh {
namespace {

using std::chrono::milliseconds;
constexpr std::uint64_t kEpoch = 1700000000000; // what the fake clock reads at 0
constexpr std::uint64_t kPid = 4242;

// What a written frame meant: "hello", "clear" or the activity's details.
std::string meaning(std::string_view frame) {
    // The first byte alone stands for the opcode; the JSON starts after an eight-byte header.
    std::uint32_t opcode = static_cast<unsigned char>(frame[0]);
    auto payload = nlohmann::json::parse(frame.substr(8));
    if (opcode == kOpHandshake)
        return "hello";
    auto activity = payload["args"]["activity"];
    // A null activity is the clearing write. It has to be told apart first, since reading details
    // from it as a string would throw.
    return activity.is_null() ? "clear" : activity["details"].get<std::string>();
}

// A chat client that listens on some indices, a clock that moves only when
// the loop sleeps, and a script of things that happen at given times.
struct FakeWorld {
    std::int64_t now = 0;
    std::int64_t horizon = 0; // the sending end goes away at this time
    std::set<int> listening;
    bool peerGone = false;  // writes on the open connection fail
    bool connected = false; // for checking the loop's own bookkeeping
    // Keyed by due time; steps with the same time run in the order they were added.
    std::multimap<std::int64_t, std::function<void(FakeWorld&)>> script;
    std::vector<std::string> trace;
    std::vector<std::string> errors;
    PresenceChannel channel = make_presence_channel();

    void log(const std::string& what) { trace.push_back("@" + std::to_string(now) + " " + what); }

    // Moves the clock to target and runs the steps due by then, each at its own time. The sender
    // is dropped last, so the loop learns of the horizon at the end of a sleep: with a horizon of
    // 1700 and sleeps of 800 it closes at 2400.
    void advance(std::int64_t target) {
        while (!script.empty() && script.begin()->first <= target) {
            auto step = script.extract(script.begin());
            now = std::max(now, step.key());
            step.mapped()(*this);
        }
        now = target;
        if (now >= horizon)
            channel.sender = {};
    }

    // The functions hold a pointer to this world, so it has to outlive them and stay where it is.
    // Calls made in the wrong state go to errors, not to the trace.
    PresenceEndpoint endpoint() {
        PresenceEndpoint e;
        e.open = [this](int index) {
            if (connected)
                errors.push_back("opened while connected");
            connected = listening.count(index) > 0;
            log("open " + std::to_string(index) + (connected ? "" : " no"));
            return connected;
        };
        e.write = [this](std::string_view frame) -> Status {
            if (!connected)
                errors.push_back("write while not connected");
            std::string what = meaning(frame);
            // The nonce is the clock at the moment of the write, as text: a frame written at 800
            // must carry "1700000000800". A frame kept from an earlier write and sent again would
            // be caught here.
            if (what != "hello") {
                auto payload = nlohmann::json::parse(frame.substr(8));
                if (payload["nonce"] != std::to_string(kEpoch + std::uint64_t(now)) ||
                    payload["args"]["pid"] != kPid)
                    errors.push_back("nonce or pid wrong in " + payload.dump());
            }
            log(what + (peerGone ? " failed" : ""));
            if (peerGone)
                return fail("broken pipe");
            return {};
        };
        e.discard_incoming = [this] {
            if (!connected)
                errors.push_back("read while not connected");
        };
        e.close = [this] {
            connected = false;
            log("close");
        };
        return e;
    }

    PresenceSystem system() {
        PresenceSystem s;
        s.now_ms = [this] { return kEpoch + std::uint64_t(now); };
        // No real time passes: the loop's own sleep moves the clock and runs the script on the
        // same thread, so the world needs no lock.
        s.sleep = [this](milliseconds pause) { advance(now + pause.count()); };
        s.pid = kPid;
        return s;
    }
};

using Step = std::function<void(FakeWorld&)>;
Step page(std::string details, bool on = true) {
    return [details, on](FakeWorld& w) {
        PresenceUpdate update;
        update.details = details;
        update.on = on;
        send_update(w.channel.sender, update);
    };
}
Step listen(std::set<int> indices) {
    return [indices](FakeWorld& w) { w.listening = indices; };
}
// Both halves are needed: the failing write ends the open connection, and the empty set makes
// later attempts fail. The loop notices at its next write, so quitting at 1000 shows up at 1600.
Step peer_quits() {
    return [](FakeWorld& w) {
        w.listening.clear();
        w.peerGone = true;
    };
}
Step peer_returns() {
    return [](FakeWorld& w) {
        w.listening = {0};
        w.peerGone = false;
    };
}

// Failed opens of a whole connection attempt.
std::vector<std::string> nobody(std::int64_t at) {
    std::vector<std::string> lines;
    for (int i = 0; i < 10; ++i)
        lines.push_back("@" + std::to_string(at) + " open " + std::to_string(i) + " no");
    return lines;
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct LoopCase {
    const char* name;
    std::set<int> listening;
    std::vector<std::pair<std::int64_t, Step>> script;
    std::int64_t horizon;
    std::vector<std::string> trace;
};

TEST(PresenceLoop, StatesAndTimers) {
    // Two periods shape the expected times: a connected loop writes again after 800, and a closed
    // or failed connection is tried again after 15000. Updates sent in between wait and the last
    // one wins: with B, C and D sent at 100, 200 and 300, the write at 800 is D.
    const std::vector<LoopCase> cases = {
        {"only index 3 listens: 0, 1 and 2 are tried first",
         {3},
         {{0, page("A")}},
         1700,
         {"@0 open 0 no", "@0 open 1 no", "@0 open 2 no", "@0 open 3", "@0 hello", "@0 A", "@800 A",
          "@1600 A", "@2400 close"}},
        {"two indices listen: the lower wins",
         {4, 1},
         {{0, page("A")}},
         100,
         {"@0 open 0 no", "@0 open 1", "@0 hello", "@0 A", "@800 close"}},
        {"off from the start: never opened",
         {0},
         {{0, page("A", false)}, {1000, page("B", false)}},
         5000,
         {}},
        {"three updates within one back-off: one activity, the last",
         {},
         {{0, page("A")},
          {1000, page("B")},
          {2000, page("C")},
          {3000, page("D")},
          {9000, listen({0})}},
         15100,
         nobody(0) +
             std::vector<std::string>{"@15000 open 0", "@15000 hello", "@15000 D", "@15800 close"}},
        {"three updates within one resend period: the newest is written next",
         {0},
         {{0, page("A")}, {100, page("B")}, {200, page("C")}, {300, page("D")}},
         3300,
         {"@0 open 0", "@0 hello", "@0 A", "@800 D", "@1600 D", "@2400 D", "@3200 D",
          "@4000 close"}},
        {"a page flooding while connected: each write is the newest so far",
         {0},
         [] {
             std::vector<std::pair<std::int64_t, Step>> flood;
             // Sends F0 to F2490. A step due exactly at the waking time still runs, hence F800 at
             // 800. At 3200 the sender is already gone, yet F2490 was sent before that and is
             // still written; the loop ends at 4000.
             for (std::int64_t at = 0; at < 2500; at += 10)
                 flood.emplace_back(at, page("F" + std::to_string(at)));
             return flood;
         }(),
         2500,
         {"@0 open 0", "@0 hello", "@0 F0", "@800 F800", "@1600 F1600", "@2400 F2400",
          "@3200 F2490", "@4000 close"}},
        {"off while connected: one clearing write, closed, 15 s back-off",
         {0},
         {{0, page("A")}, {1000, page("off", false)}, {2000, page("E")}},
         16700,
         {"@0 open 0", "@0 hello", "@0 A", "@800 A", "@1600 clear", "@1600 close", "@16600 open 0",
          "@16600 hello", "@16600 E", "@17400 close"}},
        {"off while not connected: nothing written",
         {},
         {{0, page("A")}, {100, page("off", false)}, {14000, listen({0})}},
         20000,
         nobody(0)},
        {"peer goes away: reconnect after 15 s, then every 15 s",
         {0},
         {{0, page("A")}, {1000, peer_quits()}, {40000, peer_returns()}},
         46700,
         std::vector<std::string>{"@0 open 0", "@0 hello", "@0 A", "@800 A", "@1600 A failed",
                                  "@1600 close"} +
             nobody(16600) + nobody(31600) +
             std::vector<std::string>{"@46600 open 0", "@46600 hello", "@46600 A", "@47400 close"}},
        {"a failed handshake is ignored; the activity write decides",
         {0},
         {{0,
           [](FakeWorld& w) {
               page("A")(w);
               // Index 0 keeps listening, so the open succeeds and both writes fail.
               w.peerGone = true;
           }}},
         100,
         {"@0 open 0", "@0 hello failed", "@0 A failed", "@0 close"}},
    };
    for (const LoopCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWorld world;
        world.listening = c.listening;
        world.horizon = c.horizon;
        for (const auto& [at, step] : c.script)
            world.script.emplace(at, step);
        // Runs the steps due at 0 before the loop starts, so its first look at the channel finds
        // the update. The horizons are all above 0, so the sender survives this call.
        world.advance(0);
        PresenceEndpoint endpoint = world.endpoint();
        PresenceReceiver receiver = world.channel.receiver;
        run_presence_loop(receiver, endpoint, world.system());
        EXPECT_EQ(world.trace, c.trace);
        EXPECT_EQ(world.errors, std::vector<std::string>{});
        EXPECT_FALSE(world.connected);
    }
}

TEST(PresenceLoop, ReadsTheClientsRepliesBeforeEveryWrite) {
    FakeWorld world;
    world.listening = {0};
    world.horizon = 1000;
    world.script.emplace(0, page("A"));
    world.advance(0);
    PresenceEndpoint endpoint = world.endpoint();
    auto write = endpoint.write;
    endpoint.write = [&](std::string_view frame) {
        world.log("write");
        return write(frame);
    };
    endpoint.discard_incoming = [&] { world.log("read"); };
    run_presence_loop(world.channel.receiver, endpoint, world.system());
    // The handshake goes out without a read; from then on a read comes before each activity write.
    // At 1600 the loop still reads, then closes because the sender is gone.
    EXPECT_EQ(world.trace, (std::vector<std::string>{"@0 open 0", "@0 write", "@0 hello", "@0 read",
                                                     "@0 write", "@0 A", "@800 read", "@800 write",
                                                     "@800 A", "@1600 read", "@1600 close"}));
}

// Many page calls racing while the thread writes; run under ThreadSanitizer
// by the test command.
TEST(PresenceThread, ManyPagesCallingWhileTheLoopRuns) {
    // The thread outlives the test: what it touches lives as long as it.
    struct Seen {
        // Guards written and threadName. The done flag is atomic instead, since sleep reads it
        // without the lock.
        std::mutex lock;
        std::vector<std::string> written;
        std::string threadName;
        std::atomic<bool> done{false};
    };
    auto seen = std::make_shared<Seen>();
    PresenceEndpoint endpoint;
    endpoint.open = [seen](int index) {
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        std::lock_guard hold(seen->lock);
        seen->threadName = name;
        return index == 0;
    };
    endpoint.write = [seen](std::string_view frame) -> Status {
        std::lock_guard hold(seen->lock);
        seen->written.push_back(meaning(frame));
        return {};
    };
    endpoint.discard_incoming = [] {};
    endpoint.close = [] {};
    PresenceSystem system;
    system.now_ms = [] { return std::uint64_t{1}; };
    // Disregards the pause the loop asks for, so that many writes meet the callers. Once done is
    // set the thread idles at 100 ms a pass, as it keeps running after the test.
    system.sleep = [seen](milliseconds) {
        std::this_thread::sleep_for(seen->done ? milliseconds(100) : milliseconds(1) / 5);
    };
    ASSERT_TRUE(start_presence_thread(endpoint, system));
    // The slot is filled once: a second start does not take it over.
    PresenceEndpoint other = endpoint;
    other.open = [](int) {
        ADD_FAILURE() << "the second channel was used";
        return false;
    };
    start_presence_thread(other, system);

    Desk desk;
    desk.cfg = *parse_app_config(embedded_app_config());
    testing::FakeShell shell{&desk};
    constexpr int kThreads = 8;
    constexpr int kCalls = 40;
    auto call = [&](const std::string& details) {
        return handle_page_call(
            desk, shell.app,
            PageCall{"main", "https://varnholt.example", "desk_presence", {{"details", details}}});
    };
    // Works because the loop repeats the newest update: once details is the last thing sent, it
    // becomes and stays the last frame. The lock is held just for the look, so the writer can get
    // on between polls. After 30 seconds the wait gives up.
    auto wait_written = [&](const std::string& details) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        for (;;) {
            {
                std::lock_guard hold(seen->lock);
                if (!seen->written.empty() && seen->written.back() == details)
                    return true;
            }
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(milliseconds(5));
        }
    };
    // Connected first: from then on each write is the newest update so far.
    call("first");
    ASSERT_TRUE(wait_written("first"));
    std::vector<std::thread> pages;
    for (int t = 0; t < kThreads; ++t) {
        pages.emplace_back([&, t] {
            for (int i = 0; i < kCalls; ++i) {
                EXPECT_TRUE(call(std::to_string(t) + "-" + std::to_string(i)).has_value());
            }
        });
    }
    for (auto& page : pages)
        page.join();
    // Sent after the joins, so no other update can replace it.
    call("last");
    ASSERT_TRUE(wait_written("last")) << "the last update never came";
    seen->done = true;
    // Held to the end of the test: the thread is still running and could otherwise append to
    // written while it is read.
    std::lock_guard hold(seen->lock);
    const std::vector<std::string>& written = seen->written;
    EXPECT_EQ(seen->threadName, "desk-presence");
    EXPECT_EQ(written.front(), "hello");
    // Updates may be skipped for newer ones, never written out of order: each
    // page's calls appear in its order, and none comes back once replaced.
    std::map<int, int> nextOf;
    std::set<std::string> calls;
    std::string previous;
    for (const std::string& what : written) {
        auto dash = what.find('-');
        // Repeats in a row are normal resends; hello, first and last carry no dash.
        if (what == previous || dash == std::string::npos)
            continue;
        previous = what;
        // The insert reports false for an update seen before: "3-7", "5-2", "3-7" fails at the
        // third.
        EXPECT_TRUE(calls.insert(what).second) << what << " written again later";
        int t = std::stoi(what.substr(0, dash));
        int i = std::stoi(what.substr(dash + 1));
        EXPECT_GE(i, nextOf[t]) << what;
        nextOf[t] = i + 1;
    }
}

} // namespace
} // namespace vh
