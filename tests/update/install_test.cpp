// The Linux installation: which payloads are taken, and the atomic
// replacement of the running executable.
#include "update/install.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

namespace vh {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// An ELF executable for this machine: the start of the test program itself
// (the header is what decides; the whole sanitized program would only make
// the archives slow to pack).
const std::string& own_elf() {
    static const std::string bytes = read_file("/proc/self/exe").substr(0, 64 * 1024);
    return bytes;
}

// A zip archive holding the given entries.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = fs::temp_directory_path() / "vh-install-test.zip";
    fs::remove(path);
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    EXPECT_TRUE(archive);
    for (const auto& [name, bytes] : entries) {
        zip_source_t* source = zip_source_buffer(archive, bytes.data(), bytes.size(), 0);
        EXPECT_GE(zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8), 0);
    }
    EXPECT_EQ(zip_close(archive), 0);
    std::string bytes = read_file(path);
    fs::remove(path);
    return bytes;
}

TEST(LinuxInstall, TakesAnExecutableForThisMachineOrTheOneInAZip) {
    std::string otherMachine = own_elf();
    otherMachine[18] = char(0xB7); // e_machine: AArch64 (x86-64 here), or the other way
    otherMachine[19] = 0;
    if (otherMachine == own_elf())
        otherMachine[18] = char(0x3E);
    const std::string invalid = "invalid updater binary format";
    const std::string notFound = "binary for the current target not found in the archive";
    struct Case {
        const char* name;
        std::string payload;
        std::string error; // empty: the own executable comes out
    };
    const std::vector<Case> cases = {
        {"the executable", own_elf(), ""},
        {"a zip holding it", zip_of({{"readme.txt", "hi"}, {"varnholt", own_elf()}}), ""},
        {"a zip holding it in a folder only", zip_of({{"bin/varnholt", own_elf()}}), notFound},
        {"a zip holding it under another name", zip_of({{"Varnholt", own_elf()}}), notFound},
        {"a zip holding a script under the name", zip_of({{"varnholt", "#!/bin/sh\n"}}), invalid},
        {"an executable for another machine", otherMachine, invalid},
        {"a Windows installer", "MZ" + std::string(100, '\0'), invalid},
        {"an MSI package", std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8), invalid},
        {"too few bytes",
         std::string("\x7f"
                     "ELF",
                     4),
         invalid},
        {"nothing", "", invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = executable_from_payload(c.payload, "varnholt");
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_TRUE(*got == own_elf());
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

class Replace : public ::testing::Test {
  protected:
    fs::path folder;
    void SetUp() override {
        folder = fs::temp_directory_path() /
                 ("vh-replace-" + std::to_string(::getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder))
            out.push_back(entry.path().filename().string());
        std::ranges::sort(out);
        return out;
    }
};

TEST_F(Replace, WritesTheNewBytesWithTheOldModeAndLeavesNothingElse) {
    const fs::path target = folder / "varnholt";
    std::ofstream(target) << "old";
    ::chmod(target.c_str(), 0751);
    // A process running the old file keeps it: the new one is a new file.
    std::ifstream open(target);
    ASSERT_TRUE(replace_executable(target, "new bytes"));
    EXPECT_EQ(read_file(target), "new bytes");
    struct stat info;
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});
    std::string old((std::istreambuf_iterator<char>(open)), {});
    EXPECT_EQ(old, "old");
}

TEST_F(Replace, AFailureLeavesTheTargetAndNoTemporaryFile) {
    // A folder in the target's place: the final rename fails.
    const fs::path target = folder / "varnholt";
    fs::create_directories(target / "inside");
    auto replaced = replace_executable(target, "new bytes");
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(replaced.error().starts_with("cannot replace " + target.string() + ": "))
        << replaced.error();
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});

    // No such file at all.
    auto missing = replace_executable(folder / "absent", "x");
    ASSERT_FALSE(missing);
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});
}

// Before the restart's exec: the web view's processes are ended and reaped
// (left running they would end after it, as zombies of the new image); other
// children, such as a browser the app opened a link in, are the user's.
TEST(Restart, EndsAndReapsOnlyTheWebViewsChildren) {
    EXPECT_TRUE(is_web_process("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebProcess"));
    EXPECT_TRUE(is_web_process("/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitNetworkProcess"));
    EXPECT_TRUE(is_web_process("/usr/bin/bwrap"));
    EXPECT_FALSE(is_web_process("/usr/lib/firefox-esr/firefox-esr"));
    EXPECT_FALSE(is_web_process("/usr/bin/sleep"));

    const fs::path dir = fs::temp_directory_path() / ("vh-children-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char* name : {"WebKitWebProcess", "WebKitNetworkProcess"})
        fs::copy_file("/bin/sleep", dir / name);
    const auto spawn = [](const fs::path& program, bool ignoreTerm) {
        const pid_t child = ::fork();
        if (child == 0) {
            if (ignoreTerm)
                ::signal(SIGTERM, SIG_IGN);
            ::execl(program.c_str(), program.c_str(), "60", nullptr);
            ::_exit(127);
        }
        // Running the program, not yet the copy of this one.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::error_code error;
        while (fs::read_symlink("/proc/" + std::to_string(child) + "/exe", error) != program &&
               std::chrono::steady_clock::now() < deadline)
            ::usleep(5000);
        return child;
    };
    const pid_t web = spawn(dir / "WebKitWebProcess", false);
    const pid_t stubborn = spawn(dir / "WebKitNetworkProcess", true); // needs SIGKILL
    const pid_t browser = spawn("/bin/sleep", false);

    end_web_processes(std::chrono::milliseconds(300));

    for (pid_t ended : {web, stubborn}) {
        errno = 0;
        EXPECT_EQ(::waitpid(ended, nullptr, WNOHANG), -1) << "not reaped: " << ended;
        EXPECT_EQ(errno, ECHILD);
    }
    EXPECT_EQ(::waitpid(browser, nullptr, WNOHANG), 0) << "the user's process was ended";
    ::kill(browser, SIGKILL);
    ::waitpid(browser, nullptr, 0);
    fs::remove_all(dir);
}

} // namespace
} // namespace vh
