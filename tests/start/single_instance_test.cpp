/*
 * Checks that one process per configuration folder becomes the running one and that later ones
 * reach it. instance_lock_folder gives the folder of the lock, instance_folder the one for the
 * socket, and acquire_instance takes the lock and listens. A later process gets no lock and calls
 * hand_over, which finds the socket through the lock folder, while the running side answers with
 * accept_hand_over. The tests play both sides, mostly with a second thread, over real sockets in a
 * temporary folder. A lock is released before the same test acquires it again.
 */
#include "start/single_instance.hpp"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

// Owns a fresh folder and removes it with all it holds when the test leaves its scope, also when
// an ASSERT returns early.
struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/vh-instance-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The running side accepts once its socket is readable, as the event loop does.
std::thread accept_once(const InstanceLock& lock) {
    // The lock is captured by reference and has to outlive the thread, so callers join before they
    // release it.
    return std::thread([&lock] {
        pollfd ready{lock.listenFd, POLLIN, 0};
        // Waits at most three seconds, so a client that never connects fails the test instead of
        // hanging it. An ASSERT in a thread leaves just the lambda, not the test.
        ASSERT_EQ(poll(&ready, 1, 3000), 1);
        EXPECT_TRUE(accept_hand_over(lock));
    });
}

TEST(SingleInstance, TheSecondProcessFindsTheFirstAndHandsOver) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    // The folder depends on the configuration path alone, which is what lets processes with
    // different runtime folders meet at one lock.
    auto lockFolder = instance_lock_folder(config);
    ASSERT_TRUE(lockFolder) << lockFolder.error();
    std::filesystem::create_directories(dir.path / "runtime-a");
    std::filesystem::create_directories(dir.path / "runtime-b");
    // create_directories leaves the mode to the umask; a runtime folder open to others would be
    // passed over for the fallback.
    chmod((dir.path / "runtime-a").c_str(), 0700);
    chmod((dir.path / "runtime-b").c_str(), 0700);

    // The first process listens in its own runtime folder.
    auto folder = instance_folder((dir.path / "runtime-a").string(), config);
    ASSERT_TRUE(folder) << folder.error();
    auto first = acquire_instance(*lockFolder, *folder);
    ASSERT_TRUE(first) << first.error();
    // Two layers: the outer one tells whether the attempt worked, the inner one whether this
    // process got the lock. A lock held by another process is a success with no value.
    ASSERT_TRUE(first->has_value());
    InstanceLock lock = **first;

    // Later processes with the same configuration folder find the lock taken
    // whatever their runtime folder (another one, or none at all), and reach
    // the running one through it.
    for (std::optional<std::string> runtime :
         {std::optional<std::string>((dir.path / "runtime-a").string()),
          std::optional<std::string>((dir.path / "runtime-b").string()),
          std::optional<std::string>()}) {
        SCOPED_TRACE(runtime.value_or("(no runtime folder)"));
        auto theirs = instance_folder(runtime, config);
        ASSERT_TRUE(theirs) << theirs.error();
        auto second = acquire_instance(*lockFolder, *theirs);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->has_value());
        // hand_over blocks this thread until it is answered or its time is up, so the running side
        // needs a thread of its own.
        std::thread running = accept_once(lock);
        Status handed = hand_over(*lockFolder, 3000);
        running.join();
        EXPECT_TRUE(handed) << handed.error();
    }
    release_instance(lock);

    // Once released, the next process becomes the running one.
    auto again = acquire_instance(*lockFolder, *folder);
    ASSERT_TRUE(again && again->has_value());
    release_instance(**again);
}

TEST(SingleInstance, ARunThatEndedWithoutCleaningUpBlocksNothing) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    auto lockFolder = instance_lock_folder(config);
    ASSERT_TRUE(lockFolder);
    // A process that takes the instance and dies without releasing it
    // leaves its lock file, with its socket's path, and its socket behind.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto taken = acquire_instance(*lockFolder, *lockFolder);
        // _exit skips destructors and exit handlers. A normal return would run the child's copy of
        // TempDir and delete the folder that the parent goes on to use.
        _exit(taken && taken->has_value() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Status 0 says that the child did hold the instance; without this the rest could pass with
    // nothing left behind.
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(std::filesystem::exists(*lockFolder / "instance.sock"));
    EXPECT_FALSE(hand_over(*lockFolder, 200)); // nobody answers there

    // The next start takes over, in the same folder or in another one.
    for (const std::filesystem::path& socketFolder : {*lockFolder, dir.path}) {
        // The first round finds the dead socket at the very path it wants to bind. The second
        // listens elsewhere, so a client must follow the new path and not an old one.
        auto next = acquire_instance(*lockFolder, socketFolder);
        ASSERT_TRUE(next) << next.error();
        ASSERT_TRUE(next->has_value());
        InstanceLock lock = **next;
        std::thread running = accept_once(lock);
        Status handed = hand_over(*lockFolder, 3000);
        running.join();
        EXPECT_TRUE(handed) << handed.error();
        release_instance(lock);
    }
}

TEST(SingleInstance, TheActivationTokenGoesWithTheHandOver) {
    TempDir dir;
    auto lockFolder = instance_lock_folder(dir.path / "config");
    ASSERT_TRUE(lockFolder);
    auto first = acquire_instance(*lockFolder, *lockFolder);
    ASSERT_TRUE(first && first->has_value());
    InstanceLock lock = **first;
    // The longest token that still passes: 256 characters arrive whole, while the row with 257
    // arrives as no token.
    const std::string longest(256, 't');
    struct Case {
        std::optional<std::string> sent, received;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"d3b07384-d9a0-4c9b-8f8e-5a7a1f3e2c11", "d3b07384-d9a0-4c9b-8f8e-5a7a1f3e2c11"},
        {longest, longest},
        // Not a token: the window comes forward without one.
        {"two words", std::nullopt},
        {longest + "t", std::nullopt},
        {"line\nshow other", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sent.value_or("(none)"));
        std::optional<HandOverRequest> got;
        std::thread running([&] {
            pollfd ready{lock.listenFd, POLLIN, 0};
            ASSERT_EQ(poll(&ready, 1, 3000), 1);
            // Written by the other thread and read after the join, so the two never touch it at
            // once.
            got = accept_hand_over(lock);
        });
        Status handed = hand_over(*lockFolder, 3000, c.sent);
        running.join();
        // A bad token does not fail the hand-over: it succeeds and the token alone is dropped.
        EXPECT_TRUE(handed) << handed.error();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->token, c.received);
    }
    release_instance(lock);
}

// What a client of another build, or not of this app, may write.
TEST(SingleInstance, AMalformedRequestIsRefused) {
    TempDir dir;
    auto lockFolder = instance_lock_folder(dir.path / "config");
    ASSERT_TRUE(lockFolder);
    auto first = acquire_instance(*lockFolder, *lockFolder);
    ASSERT_TRUE(first && first->has_value());
    InstanceLock lock = **first;
    struct Case {
        std::string bytes;
        // Separate from the token, since `show bad"tok` is accepted without its token while `show
        // ` with nothing after the space is refused.
        bool accepted;
        std::optional<std::string> token;
    };
    const Case cases[] = {
        {"show\n", true, std::nullopt},
        {"show tok\n", true, "tok"},
        {"show bad\"tok\n", true, std::nullopt},
        {"show", false, std::nullopt}, // never ends
        {"shows\n", false, std::nullopt},
        {"show \n", false, std::nullopt},
        {"show a\nshow b\n", false, std::nullopt},
        {"show " + std::string(4096, 'x') + "\n", false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        // A raw client, because the rows hold bytes that are not all well-formed requests.
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path = lock.socketPath.string();
        // The extra byte copies the terminating null. sun_path is a small fixed array, which the
        // short folder name under /tmp leaves room in.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        // Connecting and writing succeed before anyone accepts: the kernel queues the connection
        // and buffers the bytes, at most 4102 here. That is why this test needs no second thread.
        ASSERT_EQ(write(fd, c.bytes.data(), c.bytes.size()), static_cast<ssize_t>(c.bytes.size()));
        // The client's end stays open meanwhile, so for "show" without a newline no end of file
        // arrives and the call has to give up by itself.
        std::optional<HandOverRequest> got = accept_hand_over(lock);
        EXPECT_EQ(got.has_value(), c.accepted);
        if (got) {
            EXPECT_EQ(got->token, c.token);
        }
        char reply[8] = {};
        ssize_t read_back = read(fd, reply, sizeof reply - 1);
        // A refused client sees a closed connection, as end of file or as an error; both count as
        // an empty reply.
        EXPECT_EQ(std::string(reply, read_back > 0 ? static_cast<std::size_t>(read_back) : 0),
                  c.accepted ? "ok\n" : "");
        close(fd);
    }
    release_instance(lock);
}

TEST(SingleInstance, HandOverWithoutARunningInstanceFailsInTime) {
    TempDir dir;
    auto folder = instance_lock_folder(dir.path / "config");
    ASSERT_TRUE(folder);
    // Nothing has ever taken the instance here, unlike the dead run above, which left its files
    // behind.
    EXPECT_FALSE(hand_over(*folder, 200));
}

TEST(SingleInstance, AForeignOrOpenRuntimeFolderIsNotUsed) {
    TempDir dir;
    std::filesystem::path open = dir.path / "open";
    std::filesystem::create_directories(open);
    // Set by chmod, since the umask would take write permission for others out of a mode given at
    // creation.
    chmod(open.c_str(), 0777);
    auto folder = instance_folder(open.string(), dir.path / "config");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, dir.path / "config" / "run");
    struct stat info {};
    ASSERT_EQ(stat(folder->c_str(), &info), 0);
    // Masks off the file type, so the nine permission bits must be exactly those of a folder
    // private to its owner.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A relative or missing runtime folder falls back the same way.
    for (std::optional<std::string> runtime :
         {std::optional<std::string>("relative/dir"), std::optional<std::string>(),
          std::optional<std::string>("")}) {
        // An empty string counts as missing. A relative path would mean a different folder for
        // each working directory.
        auto fallback = instance_folder(runtime, dir.path / "config");
        ASSERT_TRUE(fallback);
        EXPECT_EQ(*fallback, dir.path / "config" / "run");
    }
}

TEST(SingleInstance, AFolderThatOthersMayWriteIsRefused) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    std::filesystem::create_directories(config / "run");
    chmod((config / "run").c_str(), 0777);
    // The fallback has no further fallback: a folder already there with mode 0777 gives an error
    // instead of being used.
    EXPECT_FALSE(instance_folder(std::nullopt, config));
}

TEST(SingleInstance, ASymlinkInPlaceOfTheFolderIsRefused) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(dir.path / "elsewhere");
    // The target is an ordinary folder of the same user; run itself must be a real folder and not
    // lead elsewhere.
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", config / "run");
    EXPECT_FALSE(instance_folder(std::nullopt, config));
}

} // namespace
} // namespace vh
