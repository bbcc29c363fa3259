#include "single_instance.hpp"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

struct TempDir {
    std::filesystem::path path;
    TempDir() {
        char pattern[] = "/tmp/vh-instance-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

TEST(SingleInstance, TheSecondProcessFindsTheFirstAndHandsOver) {
    TempDir dir;
    auto folder = instance_folder(dir.path.string(), dir.path / "config");
    ASSERT_TRUE(folder) << folder.error();

    auto first = acquire_instance(*folder);
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(first->has_value());
    InstanceLock lock = **first;

    // A second lock attempt (as a second process would make) finds it taken.
    auto second = acquire_instance(*folder);
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(second->has_value());

    // The running side accepts once its socket is readable, as the event loop does.
    std::thread running([&] {
        pollfd ready{lock.listenFd, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 3000), 1);
        EXPECT_TRUE(accept_hand_over(lock));
    });
    Status handed = hand_over(*folder, 3000);
    running.join();
    EXPECT_TRUE(handed) << handed.error();
    release_instance(lock);

    // Once released, the next process becomes the running one.
    auto again = acquire_instance(*folder);
    ASSERT_TRUE(again && again->has_value());
    release_instance(**again);
}

TEST(SingleInstance, HandOverWithoutARunningInstanceFailsInTime) {
    TempDir dir;
    auto folder = instance_folder(dir.path.string(), dir.path / "config");
    ASSERT_TRUE(folder);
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
    EXPECT_FALSE(instance_folder(std::nullopt, config));
}

TEST(SingleInstance, ASymlinkInPlaceOfTheFolderIsRefused) {
    TempDir dir;
    std::filesystem::path config = dir.path / "config";
    std::filesystem::create_directories(config);
    std::filesystem::create_directories(dir.path / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", config / "run");
    EXPECT_FALSE(instance_folder(std::nullopt, config));
}

} // namespace
} // namespace vh
