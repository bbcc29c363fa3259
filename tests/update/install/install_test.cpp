// The Linux installation: which payloads are taken, and the atomic
// replacement of the running executable.
#include "update/fetch/download.hpp"
#include "update/install/install.hpp"
#include "zip_fixture.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/file.h>
#include <sys/stat.h>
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

// A zip archive holding the entries in order, deflated.
std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<zip_fixture::Entry> all;
    for (const auto& [name, contents] : entries)
        all.push_back({name, contents, zip_fixture::kExecutable, false});
    return zip_fixture::archive(all);
}

// What stream_executable gives, or its error.
Result<std::string> executable_of(std::string_view payload) {
    std::string out;
    auto streamed = stream_executable(payload, "varnholt", [&](std::string_view piece) -> Status {
        out += piece;
        return {};
    });
    if (!streamed)
        return fail(streamed.error());
    return out;
}

TEST(LinuxInstall, TakesAnExecutableForThisMachineOrTheOneInAZip) {
    std::string otherMachine = own_elf();
    otherMachine[18] = char(0xB7); // e_machine: AArch64 (x86-64 here), or the other way
    otherMachine[19] = 0;
    if (otherMachine == own_elf())
        otherMachine[18] = char(0x3E);
    const std::string shortElf = own_elf().substr(0, 40);
    const std::string invalid = "invalid updater binary format";
    const std::string notFound = "binary for the current target not found in the archive";
    struct Case {
        const char* name;
        std::string payload;
        std::string error; // empty: `out` comes out
        std::string out = own_elf();
    };
    const std::vector<Case> cases = {
        {"the executable", own_elf(), ""},
        {"a zip holding it", zip_of({{"readme.txt", "hi"}, {"varnholt", own_elf()}}), ""},
        {"a zip holding a short one", zip_of({{"varnholt", shortElf}}), "", shortElf},
        {"a zip holding it in a folder only", zip_of({{"bin/varnholt", own_elf()}}), notFound},
        {"a zip holding it under another name", zip_of({{"Varnholt", own_elf()}}), notFound},
        {"a zip holding a script under the name", zip_of({{"varnholt", "#!/bin/sh\n"}}), invalid},
        {"a zip holding another machine's", zip_of({{"varnholt", otherMachine}}), invalid},
        {"a zip holding it twice",
         zip_fixture::renamed(zip_of({{"varnholt", own_elf()}, {"varnholX", otherMachine}}),
                              "varnholX", "varnholt"),
         "the archive entry \"varnholt\" appears more than once"},
        {"a zip holding a link under the name",
         zip_fixture::archive({{"varnholt", "/bin/sh", zip_fixture::kSymlink}}),
         "the archive entry \"varnholt\" is a symbolic link"},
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
        auto got = executable_of(c.payload);
        if (c.error.empty()) {
            ASSERT_TRUE(got) << got.error();
            EXPECT_TRUE(*got == c.out);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), c.error);
        }
    }
}

// The release tool's check: a payload file as the app would take it once
// downloaded, its size told before anything is read.
TEST(LinuxInstall, TheReleaseToolsCheckRefusesWhatTheAppWouldRefuse) {
    const fs::path dir = fs::temp_directory_path() / ("vh-check-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const auto file = [&](const char* name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    // Nobody ever writes to it: opening it to read would wait for a writer.
    const fs::path fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Sparse files: past the cap by one byte, and just at it.
    const fs::path big = file("big", own_elf());
    fs::resize_file(big, kMaxPayloadBytes + 1);
    struct Case {
        const char* name;
        fs::path path;
        std::string error; // a part of it; empty: taken
    };
    for (const Case& c : std::vector<Case>{
             {"the executable", file("elf", own_elf()), ""},
             {"a zip holding it", file("zip", zip_of({{"varnholt", own_elf()}})), ""},
             {"just at the cap",
              [&] {
                  const fs::path at = file("at", own_elf());
                  fs::resize_file(at, kMaxPayloadBytes);
                  return at;
              }(),
              ""},
             {"past the cap", big, "larger than 256 MiB"},
             {"a zip that unpacks past its cap",
              file("bomb", zip_fixture::with_claimed_size(zip_of({{"varnholt", own_elf()}}),
                                                          (std::uint32_t(1) << 30) + 1)),
              "the archive unpacks to more than 1 GiB"},
             {"a zip holding a link",
              file("link", zip_fixture::archive({{"varnholt", "/bin/sh", zip_fixture::kSymlink}})),
              "is a symbolic link"},
             {"a zip without it", file("other", zip_of({{"readme", own_elf()}})), "not found"},
             {"a folder", dir, "not a plain file"},
             {"a FIFO", fifo, "not a plain file"},
             {"nothing there", dir / "missing", "No such file"},
         }) {
        SCOPED_TRACE(c.name);
        const Status checked = check_release_payload(c.path, "varnholt");
        if (c.error.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
        }
    }

    // An executable before it is zipped, as the zip's entry.
    const fs::path huge = file("huge", own_elf());
    fs::resize_file(huge, (std::uintmax_t(1) << 30) + 1);
    for (const Case& c : std::vector<Case>{
             {"the executable, past the download cap", big, ""},
             {"past the zip's cap", huge, "the archive unpacks to more than 1 GiB"},
             {"a script", file("script", "#!/bin/sh\n"), "invalid updater binary format"},
             {"a folder", dir, "not a plain file"},
             {"a FIFO", fifo, "not a plain file"},
         }) {
        SCOPED_TRACE(c.name);
        const Status checked = check_release_entry(c.path);
        if (c.error.empty()) {
            EXPECT_TRUE(checked.has_value()) << checked.error();
        } else {
            ASSERT_FALSE(checked.has_value());
            EXPECT_NE(checked.error().find(c.error), std::string::npos) << checked.error();
        }
    }
    fs::remove_all(dir);
}

TEST(LinuxInstall, NothingIsGivenBeforeTheFirstBytesShowAnExecutable) {
    // A script of many pieces: refused on its first bytes, none of it given.
    const std::string script = "#!/bin/sh\n" + std::string(500000, '#');
    std::size_t given = 0;
    auto streamed = stream_executable(zip_of({{"varnholt", script}}), "varnholt",
                                      [&](std::string_view piece) -> Status {
                                          given += piece.size();
                                          return {};
                                      });
    ASSERT_FALSE(streamed);
    EXPECT_EQ(streamed.error(), "invalid updater binary format");
    EXPECT_EQ(given, 0u);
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

TEST_F(Replace, AStreamIsWrittenAsItComesAndAFailureInItLeavesNothing) {
    const fs::path target = folder / "varnholt";
    std::ofstream(target) << "old";
    // More than one slice of the writer, in pieces of odd sizes.
    std::string expected;
    auto replaced = replace_executable(target, [&](const PieceSink& sink) -> Status {
        for (std::size_t i = 0; i < 40; ++i) {
            const std::string piece(70001, char('a' + i % 26));
            expected += piece;
            if (auto given = sink(piece); !given)
                return given;
        }
        return {};
    });
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_TRUE(read_file(target) == expected);

    // The source fails half way: the half-written file goes.
    auto cut = replace_executable(target, [&](const PieceSink& sink) -> Status {
        EXPECT_TRUE(sink(std::string(3 << 20, 'x')));
        EXPECT_EQ(names().size(), 2u) << "the temporary file is being written";
        return fail("CRC error");
    });
    ASSERT_FALSE(cut);
    EXPECT_EQ(cut.error(), "CRC error");
    EXPECT_TRUE(read_file(target) == expected);
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});

    // Refused before its first byte: no temporary file was ever made.
    auto refused = replace_executable(target, [&](const PieceSink&) -> Status {
        EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});
        return fail("invalid updater binary format");
    });
    ASSERT_FALSE(refused);
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});
}

// The app ends while the new executable is written (a close, a log-out,
// SIGTERM): what was written goes at once, and nothing is put in place.
TEST_F(Replace, AnEndOfTheAppMeanwhileRemovesTheFileAndStopsTheWrite) {
    const fs::path target = folder / "varnholt";
    std::ofstream(target) << "old";
    InstallWrites writes;
    bool stopped = false;
    auto replaced = replace_executable(
        target,
        [&](const PieceSink& sink) -> Status {
            EXPECT_TRUE(sink(std::string(1 << 20, 'x')));
            EXPECT_EQ(names().size(), 2u);
            abandon_installation(writes); // as the main thread does when the loop ends
            EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});
            auto more = sink(std::string(1 << 20, 'y'));
            stopped = !more;
            return more;
        },
        writes);
    ASSERT_FALSE(replaced);
    EXPECT_TRUE(stopped);
    EXPECT_EQ(replaced.error(), "the app was closed while the update was being written");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});

    // Afterwards no write starts.
    auto later = replace_executable(target, "new", writes);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error(), "the app was closed while the update was being written");
    EXPECT_EQ(read_file(target), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"varnholt"});
}

TEST_F(Replace, LeftoversOfAnInstallationCutShortAreRemovedAtTheNextStart) {
    const fs::path target = folder / "varnholt";
    std::ofstream(target) << "program";
    std::ofstream(folder / "elsewhere") << "a file a link points to";
    const std::vector<std::string> stale = {".varnholt.update-AbC123", ".varnholt.update-000000",
                                            ".varnholt.update-zzzzzz"};
    const std::vector<std::string> kept = {
        ".varnholt.update-AbC12",   // not a name mkostemp makes
        ".varnholt.update-AbC1234", //
        ".varnholt.update-AbC_23",  //
        ".varnholt.update-",        //
        "varnholt.update-AbC123",   // no leading dot
        ".other.update-AbC123",     // another program's
        ".varnholt.update-Link01",  // a link: neither it nor its target goes
        ".varnholt.update-Dir012",  // a folder
        ".varnholt.update-Held01",  // being written by a running installation
        "elsewhere",
        "varnholt",
    };
    for (const auto& name : stale)
        std::ofstream(folder / name) << "partial";
    for (const auto& name : kept)
        if (name != "varnholt" && name != "elsewhere")
            std::ofstream(folder / name) << "kept";
    fs::remove(folder / ".varnholt.update-Link01");
    fs::create_symlink(folder / "elsewhere", folder / ".varnholt.update-Link01");
    fs::remove(folder / ".varnholt.update-Dir012");
    fs::create_directory(folder / ".varnholt.update-Dir012");
    const int held = ::open((folder / ".varnholt.update-Held01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_EQ(remove_stale_update_files(target), stale.size());

    std::vector<std::string> expected = kept;
    std::ranges::sort(expected);
    EXPECT_EQ(names(), expected);
    EXPECT_EQ(read_file(folder / "elsewhere"), "a file a link points to");
    ::close(held);
    EXPECT_EQ(remove_stale_update_files(target), 1u);
    EXPECT_EQ(remove_stale_update_files(folder / "absent" / "varnholt"), 0u);
    EXPECT_EQ(remove_stale_update_files({}), 0u);
}

} // namespace
} // namespace vh
