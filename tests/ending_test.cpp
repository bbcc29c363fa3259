#include "ending.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vh;
namespace fs = std::filesystem;

namespace {

// Children running copies of sleep under the web view's names, and a
// browser of the user's.
class Children : public ::testing::Test {
  protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("vh-ending-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const char* name : {"WebKitWebProcess", "WebKitNetworkProcess"})
            fs::copy_file("/bin/sleep", dir / name);
    }
    void TearDown() override { fs::remove_all(dir); }

    static pid_t spawn(const fs::path& program, const char* seconds, bool ignoreTerm = false) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            ::execl(program.c_str(), program.c_str(), seconds, nullptr);
            ::_exit(127);
        }
        // Running the program, not yet the copy of this one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code error;
        const fs::path running = fs::canonical(program, error); // /bin/sleep is /usr/bin/sleep
        while (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) != running &&
               std::chrono::steady_clock::now() < deadline)
            ::usleep(5000);
        return child;
    }

    static bool reaped(pid_t child) {
        errno = 0;
        return ::waitpid(child, nullptr, WNOHANG) == -1 && errno == ECHILD;
    }

    fs::path dir;
};

// The start of an image: the web view's processes an earlier image left are
// waited for until they end by themselves (they are writing the storage
// back), and reaped; the user's own children are left alone. The ending
// this image was started for comes back once, and is not inherited.
TEST_F(Children, AnEarlierImagesWebProcessesAreWaitedForAndReaped) {
    const pid_t network = spawn(dir / "WebKitNetworkProcess", "0.3");
    const pid_t browser = spawn("/bin/sleep", "60");
    ::setenv("VARNHOLT_ENDING", "3", 1);
    ::setenv("VARNHOLT_ENDING_SESSION", "/org/gnome/SessionManager/Client7", 1);

    const auto ending = finish_earlier_image();

    EXPECT_TRUE(reaped(network));
    ASSERT_TRUE(ending);
    EXPECT_EQ(ending->status, 3);
    EXPECT_EQ(ending->sessionClient, "/org/gnome/SessionManager/Client7");
    EXPECT_EQ(std::getenv("VARNHOLT_ENDING"), nullptr);
    EXPECT_EQ(std::getenv("VARNHOLT_ENDING_SESSION"), nullptr);
    EXPECT_FALSE(finish_earlier_image());
    EXPECT_EQ(::waitpid(browser, nullptr, WNOHANG), 0) << "the user's process was ended";
    ::kill(browser, SIGKILL);
    ::waitpid(browser, nullptr, 0);
}

TEST(WebProcesses, AreWebKitsOwnAndTheSandboxsNotTheUsers) {
    EXPECT_TRUE(is_web_process("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"));
    EXPECT_TRUE(is_web_process("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess"));
    EXPECT_TRUE(is_web_process("/usr/bin/bwrap"));
    EXPECT_TRUE(is_web_process("/usr/bin/xdg-dbus-proxy"));
    EXPECT_FALSE(is_web_process("/usr/lib/firefox-esr/firefox-esr"));
    EXPECT_FALSE(is_web_process("/usr/bin/sleep"));
}

// At the time limit what is left is killed and reaped.
TEST_F(Children, ProcessesStillThereAtTheLimitAreKilled) {
    const pid_t quick = spawn(dir / "WebKitWebProcess", "0.1");
    const pid_t stuck = spawn(dir / "WebKitNetworkProcess", "60", true);

    EXPECT_EQ(web_processes().size(), 2u);
    EXPECT_FALSE(wait_for_web_processes({quick, stuck}, std::chrono::milliseconds(500)));
    EXPECT_TRUE(reaped(quick));
    EXPECT_TRUE(reaped(stuck));
    EXPECT_TRUE(wait_for_web_processes({}, std::chrono::milliseconds(0)));
}

} // namespace
