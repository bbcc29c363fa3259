#include "single_instance.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        // A short name on purpose of length: the socket's full path has to fit into sun_path,
        // which holds 108 bytes on Linux. mkdtemp writes into the array, so it must be writable.
        char pattern[] = "/tmp/vh-instance-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// The running side accepts once its socket is readable, as the event loop does.
std::thread accept_once(const InstanceLock& lock) {
    // The lock is captured by reference, so the caller has to join the thread before the lock goes
    // out of scope.
    return std::thread([&lock] {
        pollfd ready{lock.listenFd, POLLIN, 0};
        // The time limit turns a hand-over that never comes into a failure instead of a hang. A
        // failed ASSERT leaves only this lambda, so the caller still gets to its join.
        ASSERT_EQ(poll(&ready, 1, 3000), 1);
        EXPECT_TRUE(accept_hand_over(lock));
    });
}

TEST(SingleInstance, TheSecondProcessFindsTheFirstAndHandsOver) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    auto lockFolder = instance_lock_folder(config);
    ASSERT_TRUE(lockFolder) << lockFolder.error();
    std::filesystem::create_directories(dir.path / "runtime-a");
    std::filesystem::create_directories(dir.path / "runtime-b");
    // Set explicitly, so that the umask does not decide whether the folder is private enough to be
    // used.
    chmod((dir.path / "runtime-a").c_str(), 0700);
    chmod((dir.path / "runtime-b").c_str(), 0700);

    // The first process listens in its own runtime folder.
    auto folder = instance_folder((dir.path / "runtime-a").string(), config);
    ASSERT_TRUE(folder) << folder.error();
    auto first = acquire_instance(*lockFolder, *folder);
    ASSERT_TRUE(first) << first.error();
    // There are two levels: the outer result holds an error, and the optional inside it is empty
    // when the lock is already taken.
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
        // This attempt comes from the process that already holds the lock and must still be
        // refused. A lock owned per process, such as a POSIX record lock, would be granted a
        // second time.
        auto second = acquire_instance(*lockFolder, *theirs);
        ASSERT_TRUE(second) << second.error();
        EXPECT_FALSE(second->has_value());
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
        // _exit skips the destructors, so the child neither removes the temporary folder it shares
        // with the parent nor tidies up its socket.
        _exit(taken && taken->has_value() ? 0 : 1);
    }
    int status = 0;
    // Waiting for the child's end makes sure that the kernel has let go of its lock before the
    // next start tries to take it.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    ASSERT_TRUE(std::filesystem::exists(*lockFolder / "instance.sock"));
    EXPECT_FALSE(hand_over(*lockFolder, 200)); // nobody answers there

    // The next start takes over, in the same folder or in another one.
    for (const std::filesystem::path& socketFolder : {*lockFolder, dir.path}) {
        // The first round meets the dead child's socket file in the same folder, where bind would
        // fail if the file stayed. The second listens in another folder, and hand_over still has
        // to find it by way of the lock's folder.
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

TEST(SingleInstance, HandOverWithoutARunningInstanceFailsInTime) {
    TempDir dir;
    auto folder = instance_lock_folder(dir.path / "config");
    ASSERT_TRUE(folder);
    // No instance was acquired, so nobody can answer, and the call has to come back with a
    // failure.
    EXPECT_FALSE(hand_over(*folder, 200));
}

TEST(SingleInstance, AForeignOrOpenRuntimeFolderIsNotUsed) {
    TempDir dir;
    std::filesystem::path open = dir.path / "open";
    std::filesystem::create_directories(open);
    chmod(open.c_str(), 0777);
    auto folder = instance_folder(open.string(), dir.path / "config");
    ASSERT_TRUE(folder) << folder.error();
    EXPECT_EQ(*folder, dir.path / "config" / "run");
    struct stat info {};
    ASSERT_EQ(stat(folder->c_str(), &info), 0);
    // The fallback folder has to be created for its owner alone, not with whatever the umask
    // leaves.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A relative or missing runtime folder falls back the same way.
    for (std::optional<std::string> runtime :
         {std::optional<std::string>("relative/dir"), std::optional<std::string>(),
          std::optional<std::string>("")}) {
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
    // There is no further folder to fall back to, so one that is open to others gives an error and
    // is not used.
    EXPECT_FALSE(instance_folder(std::nullopt, config));
}

TEST(SingleInstance, ASymlinkInPlaceOfTheFolderIsRefused) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(dir.path / "elsewhere");
    // The target is an ordinary folder of the same user. It is the link itself that is refused, so
    // the check must not follow it.
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", config / "run");
    EXPECT_FALSE(instance_folder(std::nullopt, config));
}

} // namespace
} // namespace vh
