// The presence client's named-pipe connection under Windows (run under
// wine): a stand-in of the chat client listens on index 3 only.
#include "presence/frames.hpp"
#include "presence/link.hpp"
#include "presence/loop.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <windows.h>

namespace vh {
namespace {

// One instance of the chat client's pipe, waiting for a client.
struct PipeServer {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    explicit PipeServer(int index) {
        std::wstring name = L"\\\\.\\pipe\\discord-ipc-" + std::to_wstring(index);
        pipe = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX,
                                PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 65536, 65536, 0,
                                nullptr);
    }
    ~PipeServer() { CloseHandle(pipe); }
    bool accept() const {
        return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
    }
    std::string read(std::size_t size) const {
        std::string got(size, '\0');
        std::size_t at = 0;
        while (at < size) {
            DWORD n = 0;
            if (!ReadFile(pipe, got.data() + at, DWORD(size - at), &n, nullptr) || n == 0)
                break;
            at += n;
        }
        got.resize(at);
        return got;
    }
    bool write(const std::string& bytes) const {
        DWORD n = 0;
        return WriteFile(pipe, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
    }
};

TEST(PresencePipe, ConnectsToIndexThreeAndWritesTheFramesByteForByte) {
    PipeServer server(3);
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);

    PresenceUpdate update;
    update.details = "ในเมือง";
    update.state = "กำลังเล่น";
    update.image = "logo";
    update.start = 1700000000000;
    const std::uint64_t nonce = 1765000000123;
    const std::string hello = handshake_frame(read_presence_cfg().applicationId);
    const std::string expected = hello + activity_frame(&update, nonce, GetCurrentProcessId());

    std::string received;
    std::atomic<bool> accepted{false}, served{false};
    std::thread chat([&] {
        accepted = server.accept();
        if (accepted) {
            received = server.read(hello.size());
            server.write(std::string(3000, 'r')); // the client answers the handshake
            received += server.read(expected.size() - hello.size());
        }
        served = true;
    });

    PresenceEndpoint endpoint = system_presence_endpoint();
    std::vector<std::string> tried;
    auto open = endpoint.open;
    endpoint.open = [&](int index) {
        bool opened = open(index);
        tried.push_back(std::to_string(index) + (opened ? "" : " no"));
        return opened;
    };
    PresenceChannel channel = make_presence_channel();
    send_update(channel.sender, update);
    PresenceSystem system = system_presence_system();
    system.now_ms = [&] { return nonce; };
    // After the first activity the channel closes, which ends the loop.
    // The client stays connected until the stand-in has read everything: a
    // client that closes before the server reaches ConnectNamedPipe leaves it
    // nothing to accept.
    system.sleep = [&](std::chrono::milliseconds) {
        for (int waited = 0; !served && waited < 10000; waited += 10)
            Sleep(10);
        channel.sender = {};
    };
    run_presence_loop(channel.receiver, endpoint, system);
    chat.join();

    EXPECT_TRUE(accepted);
    EXPECT_EQ(tried, (std::vector<std::string>{"0 no", "1 no", "2 no", "3"}));
    EXPECT_EQ(received, expected);
}

TEST(PresencePipe, DropsTheAnswersWithoutWaitingAndFailsOnceTheClientIsGone) {
    PipeServer server(5);
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
    std::thread chat([&] { server.accept(); });
    auto link = open_presence_link("\\\\.\\pipe\\discord-ipc-5");
    ASSERT_TRUE(link.has_value()) << link.error();
    chat.join();

    discard_presence_input(*link); // nothing there: returns at once
    ASSERT_TRUE(server.write(std::string(20000, 'r')));
    discard_presence_input(*link);
    DWORD waiting = 1;
    ASSERT_TRUE(PeekNamedPipe(reinterpret_cast<HANDLE>(link->handle), nullptr, 0, nullptr, &waiting,
                              nullptr));
    EXPECT_EQ(waiting, 0u);

    EXPECT_TRUE(write_presence_link(*link, "frame").has_value());
    EXPECT_EQ(server.read(5), "frame");
    DisconnectNamedPipe(server.pipe);
    EXPECT_FALSE(write_presence_link(*link, "frame").has_value());
    close_presence_link(*link);
    EXPECT_EQ(link->handle, -1);
}

TEST(PresencePipe, AClientThatStopsReadingCostsAWriteItsLimitAndTheConnection) {
    PipeServer server(6);
    ASSERT_NE(server.pipe, INVALID_HANDLE_VALUE);
    std::thread chat([&] { server.accept(); });
    auto link = open_presence_link("\\\\.\\pipe\\discord-ipc-6");
    ASSERT_TRUE(link.has_value()) << link.error();
    chat.join();

    // The stand-in never reads: a frame larger than the pipe's buffer
    // cannot go out whole. The write runs on a thread of its own, so that a
    // write without a limit fails here instead of holding the test.
    auto shared = std::make_shared<PresenceLink>(*link);
    auto outcome = std::make_shared<std::promise<Status>>();
    auto ended = outcome->get_future();
    std::thread([shared, outcome] {
        outcome->set_value(write_presence_link(*shared, std::string(1 << 20, 'x'),
                                               std::chrono::milliseconds(300)));
    }).detach();
    ASSERT_EQ(ended.wait_for(std::chrono::seconds(20)), std::future_status::ready)
        << "the write waits for the client";
    Status status = ended.get();
    ASSERT_FALSE(status.has_value());
    EXPECT_NE(status.error().find("stopped reading"), std::string::npos) << status.error();
    link = *shared;
    // Dropped: nothing more goes out on it.
    EXPECT_EQ(link->handle, -1);
    EXPECT_FALSE(write_presence_link(*link, "frame").has_value());
}

} // namespace
} // namespace vh
