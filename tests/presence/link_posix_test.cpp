/*
 * Exercises the socket link against real Unix sockets, with the test playing the chat client. The
 * names to try come from the environment; a socket is checked for its owner, connected and written
 * to, and above that the presence loop takes updates from a channel and reconnects after a failed
 * write. The fixture points XDG_RUNTIME_DIR at a folder of its own, so the endpoint finds the
 * test's listeners. Calls that could hang run on other threads or behind a poll with a limit,
 * which turns a hang into a failed check.
 */
#include "presence/frames.hpp"
#include "presence/link.hpp"
#include "presence/loop.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

namespace fs = std::filesystem;

TEST(PresenceLink, WhereTheClientListens) {
    using Env = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Env env;
        std::string folder;
    };
    // The first variable with a non-empty value decides, and a slash is added where it is missing:
    // "/a" becomes "/a/", while "/t/" stays. Taking the empty XDG_RUNTIME_DIR at its word would
    // make the names start at the root folder.
    const std::vector<Case> cases = {
        {"runtime folder first",
         {{"XDG_RUNTIME_DIR", "/run/user/7"}, {"TMPDIR", "/t"}},
         "/run/user/7/"},
        {"an empty value counts as unset", {{"XDG_RUNTIME_DIR", ""}, {"TMPDIR", "/t/"}}, "/t/"},
        {"TMP before TEMP", {{"TMP", "/a"}, {"TEMP", "/b"}}, "/a/"},
        {"TEMP last", {{"TEMP", "/b"}}, "/b/"},
        {"else /tmp", {}, "/tmp/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Tells an absent variable (nullopt) from one set to an empty string, so treating the two
        // alike is left to the code under test. The real environment is not consulted.
        auto env = [&](const char* name) -> std::optional<std::string> {
            auto found = c.env.find(name);
            return found == c.env.end() ? std::nullopt : std::optional(found->second);
        };
        // The order is part of the result: the names are tried from first to last, plain folder
        // before the packagings' folders.
        EXPECT_EQ(presence_endpoint_names(7, env),
                  (std::vector<std::string>{c.folder + "discord-ipc-7",
                                            c.folder + "app/com.discordapp.Discord/discord-ipc-7",
                                            c.folder + "snap.discord/discord-ipc-7"}));
    }
}

// A listening socket standing in for the chat client.
struct Listener {
    int fd = -1;
    std::string path;
    // Once this returns, clients can connect even though nobody has called accept: the kernel
    // queues up the connections. The path must not exist yet, because bind fails on an existing
    // name.
    explicit Listener(const fs::path& at, int backlog = 4) : path(at) {
        fs::create_directories(at.parent_path());
        fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path has to fit into sun_path; a longer one would be cut and the socket bound under
        // another name.
        std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        EXPECT_EQ(::listen(fd, backlog), 0);
    }
    // Closing does not remove the socket's name from the folder; TearDown does that with the whole
    // folder.
    ~Listener() { ::close(fd); }
    // A listening socket polls readable while a connection waits in its queue. The timeout of 0
    // makes this an instant look that accepts nothing, and a connection the client has already
    // closed still counts.
    bool waiting() const {
        pollfd p{fd, POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }
    int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

class PresenceSockets : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        // The process id keeps runs at the same time apart. The folder is emptied first because
        // socket names left by an earlier process with the same id would make bind fail.
        dir = fs::temp_directory_path() / ("vh-presence-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_RUNTIME_DIR");
        fs::remove_all(dir);
    }
};

TEST_F(PresenceSockets, LowestIndexFirstAndEachPackagingsFolder) {
    // Index 3 exists in one packaging's folder alone, index 5 in both the plain folder and another
    // packaging's folder. That shows that a single index is looked for in several folders, and
    // which folder wins.
    Listener snap3(dir / "snap.discord" / "discord-ipc-3");
    Listener flat5(dir / "discord-ipc-5");
    Listener app5(dir / "app/com.discordapp.Discord/discord-ipc-5");
    PresenceEndpoint endpoint = system_presence_endpoint();
    std::vector<int> opened;
    for (int index = 0; index < 10; ++index) {
        if (endpoint.open(index)) {
            opened.push_back(index);
            endpoint.close();
        }
    }
    EXPECT_EQ(opened, (std::vector<int>{3, 5}));
    EXPECT_TRUE(snap3.waiting());
    EXPECT_TRUE(flat5.waiting());
    EXPECT_FALSE(app5.waiting()) << "the plain folder comes before the packagings' folders";
}

TEST_F(PresenceSockets, APeerOfAnotherUserIsNotTheClient) {
    Listener listener(dir / "discord-ipc-0");
    // Every file here belongs to the current user, so asking for the next user id makes this
    // listener look foreign without a second account.
    EXPECT_FALSE(open_presence_socket(listener.path, ::geteuid() + 1).has_value());
    auto own = open_presence_socket(listener.path, ::geteuid());
    ASSERT_TRUE(own.has_value()) << own.error();
    close_presence_link(*own);
    // Closing also resets the handle, so a closed link no longer holds a descriptor number that
    // the system may hand out again.
    EXPECT_EQ(own->handle, -1);
}

TEST_F(PresenceSockets, WritesWholeFramesAndDropsTheRepliesWithoutWaiting) {
    Listener listener(dir / "discord-ipc-0");
    auto link = open_presence_link(listener.path);
    ASSERT_TRUE(link.has_value()) << link.error();
    // Opening and accepting can follow each other on one thread, since the connection was
    // completed by the queue before this call.
    int peer = listener.accept();
    ASSERT_GE(peer, 0);

    // Nothing sent yet: returns at once.
    discard_presence_input(*link);

    // A frame larger than the socket's buffer arrives whole.
    PresenceUpdate big;
    // Set directly and not through make_presence_update, which would cut the details to 128
    // characters. 1 << 20 bytes make the frame larger than the socket can take in one go.
    big.details = std::string(1 << 20, 'x');
    std::string frame = activity_frame(&big, 1, 1);
    std::string got;
    // Has to run beside the write: with nobody reading, the writer would fill the buffer and wait.
    // The main thread looks at got only after the join.
    std::thread reader([&] {
        char buffer[65536];
        while (got.size() < frame.size()) {
            ssize_t n = ::read(peer, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            got.append(buffer, std::size_t(n));
        }
    });
    EXPECT_TRUE(write_presence_link(*link, frame).has_value());
    reader.join();
    EXPECT_EQ(got, frame);

    // The peer's replies pile up until its side would block; one discard
    // empties the connection, so the peer can go on answering.
    std::string reply(4096, 'r');
    // MSG_DONTWAIT makes send fail instead of waiting when the connection is full, and that
    // failure ends the loop. On return there is no room for another send.
    auto fill = [&] {
        std::size_t sent = 0;
        while (::send(peer, reply.data(), reply.size(), MSG_DONTWAIT) > 0)
            sent += reply.size();
        return sent;
    };
    std::size_t first = fill();
    EXPECT_GT(first, 0u);
    discard_presence_input(*link);
    // The first fill stopped because the connection was full, so anything sent now fits only
    // because the discard freed space.
    EXPECT_GT(fill(), 0u);

    // The peer gone: the write fails (and does not kill the process).
    ::close(peer);
    // With the peer gone this must come back as well, and not go on reading at the end of the
    // stream.
    discard_presence_input(*link);
    Status status;
    // An untouched Status counts as success, which lets the loop start; it stops at the first
    // failure and allows three tries at most.
    for (int i = 0; i < 3 && status; ++i)
        status = write_presence_link(*link, frame);
    EXPECT_FALSE(status.has_value());
    close_presence_link(*link);
}

// What arrives on a connection within `limit`, until `until` shows up in it
// or the peer closes.
std::string read_until(int fd, std::string_view until, std::chrono::milliseconds limit) {
    std::string got;
    // The end is fixed once, before the loop, so data arriving in small pieces cannot stretch the
    // limit.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    char buffer[65536];
    // Searches all that was received and not just the last piece, because the text may be split
    // between two reads.
    while (got.find(until) == std::string::npos) {
        // Rounded up: rounding down would turn the last part of a millisecond into 0 and end the
        // wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1)
            break;
        ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        got.append(buffer, std::size_t(n));
    }
    return got;
}

TEST_F(PresenceSockets, AClientThatStopsReadingIsDroppedAndTheLoopReconnects) {
    Listener listener(dir / "discord-ipc-0");
    PresenceChannel channel = make_presence_channel();
    PresenceSystem system = system_presence_system();
    std::mutex lock;
    std::vector<std::chrono::milliseconds> pauses;
    // The loop's timers are kept, its waits shortened.
    system.sleep = [&](std::chrono::milliseconds pause) {
        {
            std::lock_guard hold(lock);
            // The full length is noted and at most 10 ms are slept, so a long back-off can be
            // counted without being waited for. This runs on the loop's thread while the test
            // reads the list, hence the lock.
            pauses.push_back(pause);
        }
        std::this_thread::sleep_for(std::min(pause, std::chrono::milliseconds(10)));
    };
    // The limit for this run's endpoint: the loop must be done with the stuck client well within
    // the 10 seconds it is given to reconnect.
    PresenceEndpoint endpoint = system_presence_endpoint(std::chrono::milliseconds(300));
    // The receiver is copied into the thread, but endpoint and system are used by reference and
    // must outlive it. They do, because ending is declared after them, is destroyed before them
    // and joins the thread.
    std::thread loop(
        [&, receiver = channel.receiver] { run_presence_loop(receiver, endpoint, system); });
    // Stays -1 until a connection is accepted; closing it then merely fails, so the clean-up also
    // works after an early return.
    int stuck = -1;
    // However the test ends: every connection gone (a stuck write
    // released), the channel closed, the loop ended.
    struct Ending {
        std::function<void()> run;
        ~Ending() { run(); }
    } ending{[&] {
        ::close(stuck);
        ::close(listener.fd);
        // Keeps the listener's own destructor from closing the same number again, which may belong
        // to another descriptor by then.
        listener.fd = -1;
        // Must come before the join: the loop ends when its channel has no sender left, and
        // joining earlier would wait forever.
        channel.sender = {};
        loop.join();
    }};
    // Counts the back-off alone among all recorded pauses, since the loop sleeps for other reasons
    // too.
    const auto backed_off = [&] {
        std::lock_guard hold(lock);
        return std::count(pauses.begin(), pauses.end(), kPresenceBackOff);
    };

    // An activity larger than the connection holds, to a client that
    // accepts and never reads: the write cannot finish.
    PresenceUpdate big;
    big.on = true;
    big.details = std::string(1 << 20, 'x');
    send_update(channel.sender, big);
    stuck = listener.accept();
    ASSERT_GE(stuck, 0);
    // Sent while that write is under way, so that it is not merged away
    // before it.
    int queued = 0;
    // Waits up to 30 seconds (3000 times 10 ms) for 64 KiB to lie unread. The handshake is far
    // smaller than that, so this much can only be the activity's frame.
    for (int i = 0; i < 3000 && queued < (64 << 10); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(::ioctl(stuck, FIONREAD, &queued), 0);
    }
    ASSERT_GE(queued, 64 << 10) << "the activity write did not begin";
    PresenceUpdate newest;
    newest.on = true;
    newest.details = "newest";
    send_update(channel.sender, newest);

    // The loop drops that connection, backs off and connects again; a
    // client that reads gets the newest activity.
    pollfd again{listener.fd, POLLIN, 0};
    // A bare accept would block forever if the loop never came back; the poll turns that into a
    // failed check after 10 seconds.
    const bool reconnected = ::poll(&again, 1, 10000) == 1;
    EXPECT_TRUE(reconnected) << "the presence thread is stuck in its write";
    if (reconnected) {
        int reading = listener.accept();
        ASSERT_GE(reading, 0);
        EXPECT_NE(read_until(reading, "\"details\":\"newest\"", std::chrono::seconds(10))
                      .find("\"details\":\"newest\""),
                  std::string::npos);
        // One stuck client costs exactly one back-off; a second would mean that the new connection
        // had failed too.
        EXPECT_EQ(backed_off(), 1);
        // The dropped connection ends after what it had taken in.
        EXPECT_TRUE(read_until(stuck, "\n\n", std::chrono::seconds(5)).size() < big.details.size());
        // Readable together with a read of 0 bytes means end of stream, so the loop has closed its
        // side. It works only after the bytes already taken in have been read; otherwise the read
        // would return one of them.
        pollfd ended{stuck, POLLIN, 0};
        char byte;
        EXPECT_TRUE(::poll(&ended, 1, 0) == 1 && ::read(stuck, &byte, 1) == 0)
            << "the stuck connection is still open";
        ::close(reading);
    }
}

// The outcome of an attempt made on a thread of its own, or nothing when it
// did not end within `limit` (an attempt stuck in connect).
std::optional<Result<PresenceLink>> attempt(std::function<Result<PresenceLink>()> open,
                                            std::chrono::seconds limit) {
    // Shared with the thread, because a stuck attempt may outlive this call and would otherwise
    // write to a promise that is gone. For the same reason, open should own what it uses, and the
    // callers capture copies.
    auto outcome = std::make_shared<std::promise<Result<PresenceLink>>>();
    auto ended = outcome->get_future();
    // Detached, since a join would wait for the very hang that is to be reported.
    std::thread([outcome, open] { outcome->set_value(open()); }).detach();
    if (ended.wait_for(limit) != std::future_status::ready)
        return std::nullopt;
    return ended.get();
}

// A listener that never accepts, with a queue of 0 already filled.
struct FullListener : Listener {
    // The connection that fills the queue: with a backlog of 0 one still gets in and the next is
    // turned away.
    int held = -1;
    explicit FullListener(const fs::path& at) : Listener(at, 0) {
        for (;;) {
            // Non-blocking, because a blocking connect to a full queue would wait for an accept
            // that never comes.
            int knock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
            if (::connect(knock, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
                // EAGAIN is how a full queue answers on a Unix socket. Another error would mean
                // that the listener is not in the state the tests rely on.
                EXPECT_EQ(errno, EAGAIN);
                ::close(knock);
                return;
            }
            EXPECT_EQ(held, -1) << "the queue took more than one";
            held = knock;
        }
    }
    ~FullListener() { ::close(held); }
};

TEST_F(PresenceSockets, ASocketOfAnotherUserIsPassedOverWithoutConnecting) {
    // The full queue gives away an attempt that connects before checking the owner: it would be
    // held up there and end with another error than the one about the owner.
    FullListener squatter(dir / "discord-ipc-0");
    ::close(::open((dir / "discord-ipc-1").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    struct Case {
        const char* name;
        std::string path;
        unsigned uid;
        const char* says;
    };
    // Two conditions are covered: a socket with the wrong owner and a file with the right owner
    // that is no socket get the same message. A missing path reports the system's error instead.
    for (const Case& c : std::vector<Case>{
             {"another user's socket, its listener full", squatter.path, ::geteuid() + 1,
              "not a socket of this user"},
             {"a plain file of this user", (dir / "discord-ipc-1").string(), ::geteuid(),
              "not a socket of this user"},
             {"nothing there", (dir / "discord-ipc-2").string(), ::geteuid(), "No such file"},
         }) {
        SCOPED_TRACE(c.name);
        auto outcome =
            attempt([c] { return open_presence_socket(c.path, c.uid); }, std::chrono::seconds(30));
        // The outer optional says whether the attempt ended in time, the inner result whether it
        // connected; the test wants an attempt that ended and failed.
        ASSERT_TRUE(outcome.has_value()) << "the attempt hangs";
        ASSERT_FALSE(outcome->has_value());
        EXPECT_NE(outcome->error().find(c.says), std::string::npos) << outcome->error();
    }
}

TEST_F(PresenceSockets, AListenerThatDoesNotAcceptHoldsTheAttemptOnlyBriefly) {
    FullListener full(dir / "discord-ipc-0");
    // The attempt itself is limited to 300 ms. The 30 seconds outside only catch a limit that does
    // not work.
    auto outcome = attempt(
        [path = full.path] {
            return open_presence_socket(path, ::geteuid(), std::chrono::milliseconds(300));
        },
        std::chrono::seconds(30));
    ASSERT_TRUE(outcome.has_value()) << "the attempt hangs";
    ASSERT_FALSE(outcome->has_value());
    EXPECT_NE(outcome->error().find("does not accept"), std::string::npos) << outcome->error();

    // Room in the queue again: the next attempt connects, and writes wait
    // for the client as before.
    int first = full.accept();
    ASSERT_GE(first, 0);
    auto link = open_presence_socket(full.path, ::geteuid());
    ASSERT_TRUE(link.has_value()) << link.error();
    // The handle must be in blocking mode: a non-blocking one could fail or stop partway through a
    // large frame as soon as the buffer is full.
    EXPECT_EQ(::fcntl(static_cast<int>(link->handle), F_GETFL) & O_NONBLOCK, 0);
    // With this flag set, programs started from this process do not inherit the connection and
    // cannot keep it open.
    EXPECT_NE(::fcntl(static_cast<int>(link->handle), F_GETFD) & FD_CLOEXEC, 0);
    close_presence_link(*link);
    ::close(first);
}

} // namespace
} // namespace vh
