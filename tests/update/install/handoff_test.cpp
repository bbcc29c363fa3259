// The hand-off's shared part: payload kinds, names, files and command lines.
// Zip fixtures are made with libzip at test time, in a fresh folder per test.
#include "update/fetch/payload.hpp"
#include "update/install/handoff.hpp"
#include "update/install/handoff_files.hpp"
#include "zip_fixture.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sstream>

namespace vh {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Binary mode keeps the bytes exactly as stored. A file that can't be opened comes back as an
// empty string, so a comparison with non-empty contents still fails.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A view, not a copy: the string must outlive the span. Passing a temporary, as in
// bytes(zip_of(entries)), works because it lives until the full call expression ends; keeping such
// a span in a variable would leave it dangling.
std::span<const std::uint8_t> bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Folders are listed as well as files, each by its path relative to the given folder, such as
// "unpack" and "unpack/here". Directory iteration has no fixed order, so the names are sorted
// before tests compare them with a literal list.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// Eight bytes that must all match: the refused payloads below include the first seven alone.
const std::string msi_magic = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s;

// Gives each test its own root folder with an empty parent folder inside it. Code under test is
// pointed at parent, while root lets a test see whatever lands beside it.
class HandOffFiles : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp overwrites the six X's in place, so it needs a writable buffer; afterwards the
        // same string holds the name of the created folder.
        std::string pattern = (fs::temp_directory_path() / "vh-handoff-XXXXXX").string();
        // A fatal failure in SetUp skips the test body, so no test goes on with an empty root.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        parent = root / "tmp";
        fs::create_directory(parent);
    }
    void TearDown() override { fs::remove_all(root); }

    // A zip archive holding the entries in order, stored; names ending in "/"
    // are folders.
    static std::string zip_of(const std::vector<std::pair<std::string, std::string>>& entries) {
        // Only name and contents are given; the other fields of Entry keep their defaults. The
        // entries have to be stored uncompressed because the damaged-zip test looks for its data
        // verbatim in the archive.
        std::vector<zip_fixture::Entry> all;
        for (const auto& [name, contents] : entries)
            all.push_back({name, contents});
        return zip_fixture::archive(all);
    }

    // The first two values become the start of generated names, as in
    // "Varnholt-1.2.0-installer.exe". A test that needs arguments for the restarted app fills in
    // runArgs itself.
    HandOff hand_off{"Varnholt", "1.2.0", {}, {}};
    fs::path root;
    fs::path parent; // stands in for the system's temporary folder
};

TEST(PayloadKind, IsToldByTheFirstBytes) {
    // The s suffix keeps zero bytes that a plain C string would end at. "\x7F" stands apart from
    // "ELF" because E is a hex digit and would otherwise be read as part of the escape. The second
    // payload is 4 + 18 = 22 bytes, the size of a zip with no entries, and the fourth has its zip
    // signature after a leading "PK00".
    const std::vector<std::pair<std::string, PayloadKind>> accepted = {
        {"PK\x03\x04rest"s, PayloadKind::Zip},
        {"PK\x05\x06"s + std::string(18, '\0'), PayloadKind::Zip},
        {"PK\x07\x08"s, PayloadKind::Zip},
        {"PK00PK\x03\x04"s, PayloadKind::Zip},
        {"MZ"s, PayloadKind::Nsis},
        {"MZ\x90\x00\x03"s, PayloadKind::Nsis},
        {msi_magic, PayloadKind::Msi},
        {msi_magic + "more", PayloadKind::Msi},
        {"\x7F"
         "ELF\x02\x01\x01"s,
         PayloadKind::Elf},
    };
    for (const auto& [payload, kind] : accepted) {
        const auto got = payload_kind(payload);
        ASSERT_TRUE(got) << testing::PrintToString(payload);
        EXPECT_EQ(*got, kind) << testing::PrintToString(payload);
    }
    // Mostly near misses: signatures one byte short, a zip record that can't begin an archive,
    // "PK00" without a complete signature after it, and the right letters in the wrong case or
    // order. Scripts and web pages are refused with the same text.
    const std::vector<std::string> refused = {
        ""s,
        "M"s,
        "P"s,
        "PK"s,
        "PK\x03"s,
        "PK\x01\x02"s,
        "PK00PK\x03"s,
        "PK00"s,
        msi_magic.substr(0, 7),
        "\x7F"
        "EL"s,
        "mz"s,
        "ZM"s,
        "#!/bin/sh\n"s,
        "<html>"s,
    };
    for (const auto& payload : refused) {
        const auto got = payload_kind(payload);
        // Fatal, because error() may be read only once the result is known to hold no value.
        ASSERT_FALSE(got) << testing::PrintToString(payload);
        EXPECT_EQ(got.error(), "invalid updater binary format");
    }
}

TEST(PayloadKind, ElfRunsHereOnlyForThisMachine) {
    // The running test program must be an executable for this machine, so its first 64 bytes, the
    // length of a 64-bit ELF header, serve as the accepted sample. If the read failed, the zeros
    // would remain and the first check would fail.
    std::string self(64, '\0');
    std::ifstream("/proc/self/exe", std::ios::binary).read(self.data(), 64);
    EXPECT_TRUE(elf_runs_here(self));

    std::string other_machine = self;
    // Byte 18 belongs to the header's machine field. XOR with a non-zero mask is certain to change
    // it whatever the machine: 0x3E becomes 0x41, for example.
    other_machine[18] = static_cast<char>(other_machine[18] ^ 0x7F);
    std::string other_class = self;
    // Byte 4 tells 32-bit (1) from 64-bit (2), and byte 5 below tells little-endian (1) from
    // big-endian (2). Each is swapped for the other valid value, so the header stays well formed
    // but belongs to a different kind of machine.
    other_class[4] = other_class[4] == 2 ? 1 : 2;
    std::string other_order = self;
    other_order[5] = other_order[5] == 1 ? 2 : 1;
    // The last two cases cover the header itself: 19 bytes end in the middle of the two-byte
    // machine field at 18 and 19, and "MZ" replaces the start of the signature while the machine
    // fields stay right.
    for (const auto& payload :
         {other_machine, other_class, other_order, self.substr(0, 19), "MZ"s + self.substr(2)})
        EXPECT_FALSE(elf_runs_here(payload));
}

TEST(HandOffNames, FolderAndInstallerFiles) {
    EXPECT_EQ(updater_folder_name("Varnholt", "1.2.0", "a1B2c3"), "Varnholt-1.2.0-updater-a1B2c3");
    EXPECT_EQ(installer_file_name("Varnholt", "1.2.0", PayloadKind::Nsis),
              "Varnholt-1.2.0-installer.exe");
    // The version goes into the name unchanged, including the hyphen and dots of a pre-release.
    EXPECT_EQ(installer_file_name("Varnholt", "1.2.0-rc.1", PayloadKind::Msi),
              "Varnholt-1.2.0-rc.1-installer.msi");

    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string suffix = random_folder_suffix();
        EXPECT_TRUE(std::regex_match(suffix, std::regex("[A-Za-z0-9]{6}"))) << suffix;
        seen.insert(suffix);
    }
    // At least 16 of the 20 suffixes must differ. A few repeats are tolerated so that chance can't
    // fail the test, while a constant or barely varying suffix still does.
    EXPECT_GT(seen.size(), 15u);
}

TEST_F(HandOffFiles, UpdaterFolderIsNewEachTime) {
    // Both calls get identical arguments, so only the random suffix can tell the two folders
    // apart.
    const auto first = make_updater_folder("Varnholt", "1.2.0", parent);
    const auto second = make_updater_folder("Varnholt", "1.2.0", parent);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    for (const auto& folder : {*first, *second}) {
        EXPECT_EQ(folder.parent_path(), parent);
        EXPECT_TRUE(fs::is_directory(folder));
        EXPECT_TRUE(std::regex_match(folder.filename().string(),
                                     std::regex("Varnholt-1\\.2\\.0-updater-[A-Za-z0-9]{6}")));
    }

    // The parent must already exist: it is not created on the way, and the system's own message
    // for a missing path comes back as the error.
    const auto failed = make_updater_folder("Varnholt", "1.2.0", root / "absent" / "tmp");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), std::make_error_code(std::errc::no_such_file_or_directory).message());
}

TEST_F(HandOffFiles, InstallerProgramAndPackageAreWrittenUnderTheirNames) {
    // The first payload has a zero byte in its middle, so comparing the file with it also shows
    // that the whole length is written, not just the part before the zero.
    const std::vector<std::tuple<std::string, PayloadKind, std::string>> cases = {
        {"MZ\x90\0installer"s, PayloadKind::Nsis, "Varnholt-1.2.0-installer.exe"},
        {msi_magic + "package"s, PayloadKind::Msi, "Varnholt-1.2.0-installer.msi"},
    };
    for (const auto& [payload, kind, name] : cases) {
        const auto placed = place_installer(hand_off, bytes(payload), parent);
        ASSERT_TRUE(placed) << placed.error();
        EXPECT_EQ(placed->kind, kind);
        EXPECT_EQ(placed->path.filename(), name);
        // Two levels up is parent: the installer sits in an updater folder of its own, not
        // directly in the temporary folder.
        EXPECT_EQ(placed->path.parent_path().parent_path(), parent);
        EXPECT_EQ(read_file(placed->path), payload);
    }
}

TEST_F(HandOffFiles, PayloadOfNoWindowsKindWritesNothing) {
    // "MZ" cut to one character is a bare "M". The ELF payload is a kind that payload_kind
    // accepts, yet place_installer refuses it with the same text as unknown bytes, since it is no
    // Windows installer.
    for (const std::string& payload : {""s, "MZ"s.substr(0, 1),
                                       "\x7F"
                                       "ELF\x02\x01\x01"s,
                                       "<html>"s}) {
        const auto placed = place_installer(hand_off, bytes(payload), parent);
        ASSERT_FALSE(placed);
        EXPECT_EQ(placed.error(), "invalid updater binary format");
    }
    // Not even an empty updater folder may be left behind by a refused payload.
    EXPECT_TRUE(fs::is_empty(parent));
}

TEST_F(HandOffFiles, ZipIsUnpackedAndItsTopLevelInstallerTaken) {
    hand_off.runArgs = {"--fresh"};
    // docs/guide.exe comes before setup.msi, so a search that looked into folders would pick it
    // first. The installer also keeps its name from the archive instead of getting the generated
    // "Varnholt-1.2.0-installer" one.
    const std::string zip = zip_of({{"readme.txt", "read me"},
                                    {"docs/", ""},
                                    {"docs/guide.exe", "not top level"},
                                    {"setup.msi", msi_magic + "package"}});

    const auto placed = place_installer(hand_off, bytes(zip), parent);

    ASSERT_TRUE(placed) << placed.error();
    EXPECT_EQ(placed->kind, PayloadKind::Msi);
    EXPECT_EQ(placed->path.filename(), "setup.msi");
    const fs::path folder = placed->path.parent_path();
    // Everything in the archive is unpacked, not just the installer, so files it needs beside it
    // are there.
    EXPECT_EQ(listing(folder),
              (std::vector<std::string>{"docs", "docs/guide.exe", "readme.txt", "setup.msi"}));
    EXPECT_EQ(read_file(folder / "readme.txt"), "read me");
    EXPECT_EQ(read_file(placed->path), msi_magic + "package");

    // Carries the placed file on to the command line, showing that the kind found in the archive
    // selects msiexec and that runArgs ends up inside LAUNCHAPPARGS.
    const auto command =
        installer_command(placed->kind, path_text(placed->path), hand_off, "C:\\Windows");
    EXPECT_EQ(command.program, "C:\\Windows\\System32\\msiexec.exe");
    EXPECT_EQ(command_parameters(command),
              "/i \"" + path_text(placed->path) +
                  "\" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"--fresh\"");
}

TEST_F(HandOffFiles, ZipWithoutAnExactInstallerExtensionIsRefused) {
    // In order: extensions in another letter case, an extension that isn't the last one, a program
    // below the top level, and a folder whose name ends in ".exe". None counts as an installer.
    const std::vector<std::vector<std::pair<std::string, std::string>>> archives = {
        {{"Setup.EXE", "MZ"}},
        {{"setup.Msi", msi_magic}, {"setup.exe.txt", "MZ"}},
        {{"bin/", ""}, {"bin/setup.exe", "MZ"}},
        {{"setup.exe/", ""}, {"setup.exe/readme.txt", "a folder, not a program"}},
    };
    for (const auto& entries : archives) {
        const auto placed = place_installer(hand_off, bytes(zip_of(entries)), parent);
        ASSERT_FALSE(placed) << entries.size();
        EXPECT_EQ(placed.error(), "binary for the current target not found in the archive");
    }
}

TEST_F(HandOffFiles, ZipEntryOutsideTheFolderIsNeverWritten) {
    // Relative climbs, absolute paths, a drive letter and a bare "..", with both kinds of slash.
    // "a/../../escaped.exe" goes down one level and up two, ending one above the folder.
    // Backslashes have to count as separators on Linux too, as the archive is meant for Windows.
    for (const std::string& name :
         std::vector<std::string>{"../escaped.exe", "a/../../escaped.exe", "a\\..\\..\\escaped.exe",
                                  "/tmp/escaped.exe", "\\escaped.exe", "C:/escaped.exe", ".."}) {
        // A good entry first: nothing at all is written when one entry is bad.
        const std::string zip = zip_of({{"setup.exe", "MZ"}, {name, "MZ escaped"}});
        // Two levels below root, so an entry that climbs one level would land in root/unpack,
        // where the listing of root shows it.
        const fs::path folder = root / "unpack" / "here";
        fs::create_directories(folder);

        const auto unpacked = unpack_zip(bytes(zip), folder);

        ASSERT_FALSE(unpacked) << name;
        EXPECT_EQ(unpacked.error(),
                  "the archive entry \"" + name + "\" would be written outside the updater folder");
        // The absence of setup.exe matters as much as that of the escaped file: names must be
        // checked for the whole archive before the first write.
        EXPECT_EQ(listing(root), (std::vector<std::string>{"tmp", "unpack", "unpack/here"}))
            << name;
        // Each round has to start from the same tree, or leftovers would spoil the next listing.
        fs::remove_all(root / "unpack");
    }
    // Inner ".." that stays inside and "./" are harmless.
    const std::string zip = zip_of({{"a/../setup.exe", "MZ"}, {"./b.txt", "b"}});
    // "a/../setup.exe" is reduced to "setup.exe" before writing, which is why the listing below
    // has no folder "a".
    ASSERT_TRUE(unpack_zip(bytes(zip), parent));
    EXPECT_EQ(listing(parent), (std::vector<std::string>{"b.txt", "setup.exe"}));
}

TEST_F(HandOffFiles, DamagedZipFailsWithTheReadersDescription) {
    std::string zip = zip_of({{"setup.exe", std::string(4096, 'M')}});
    // A zip's directory is at its end, so half the file has lost it and the archive can't be
    // opened. The exact text is the reader's own; the test asks only that there is one and that it
    // isn't the message for an archive without an installer.
    const auto truncated = place_installer(hand_off, bytes(zip.substr(0, zip.size() / 2)), parent);
    ASSERT_FALSE(truncated);
    EXPECT_FALSE(truncated.error().empty());
    EXPECT_NE(truncated.error(), "binary for the current target not found in the archive");

    // A flipped byte in the stored data fails the CRC check while unpacking.
    zip = zip_of({{"setup.exe", std::string(4096, 'M')}});
    // A run of 64 M's occurs in the stored contents but not in the headers or the name, so this
    // finds the start of the data. Ten bytes further on is still well inside the 4096, and
    // changing a byte there leaves every size and header intact.
    const auto at = zip.find(std::string(64, 'M'));
    ASSERT_NE(at, std::string::npos);
    zip[at + 10] = 'X';
    const auto corrupt = unpack_zip(bytes(zip), parent);
    ASSERT_FALSE(corrupt);
    EXPECT_EQ(corrupt.error(), "CRC error");
}

// The entry's bytes as read_zip_entry gives them, or its error.
Result<std::string> read_whole_entry(const std::string& zip, std::string_view name,
                                     const ZipLimits& limits = {}) {
    std::string contents;
    // Returning an empty Status asks for the next piece; an error would end the reading. The
    // string grows by appending because an entry may come in many pieces.
    auto read = read_zip_entry(
        bytes(zip), name,
        [&](std::string_view piece) -> Status {
            contents += piece;
            return {};
        },
        limits);
    // Pieces gathered before a failure are dropped, so a caller gets either the complete entry or
    // the error.
    if (!read)
        return fail(read.error());
    return contents;
}

TEST_F(HandOffFiles, ReadsOneTopLevelEntryPieceByPiece) {
    const std::string program = "\x7F"
                                "ELF program bytes"s;
    // The nested file of the same name comes first, so a match on the last part of the path alone
    // would return "nested".
    const std::string zip =
        zip_of({{"README", "r"}, {"lib/varnholt", "nested"}, {"varnholt", program}});
    const auto read = read_whole_entry(zip, "varnholt");
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, program);

    // Large enough for many pieces.
    std::string large(300000, '\0');
    // The pattern repeats every 251 bytes, which doesn't line up with buffer sizes that are powers
    // of two. A lost, repeated or swapped piece would therefore change the result.
    for (std::size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<char>(i * 7 % 251);
    const auto whole = read_whole_entry(zip_of({{"varnholt", large}}), "varnholt");
    ASSERT_TRUE(whole) << whole.error();
    // A plain truth check, so that a failure doesn't print both 300000-byte strings.
    EXPECT_TRUE(*whole == large);

    // Names must match exactly: not in another letter case, not with an extension added, and not
    // inside a folder.
    const std::string nested = zip_of({{"lib/varnholt", "nested"}});
    for (const auto& [archive, name] :
         {std::pair{zip, "Varnholt"}, {zip, "varnholt.exe"}, {nested, "varnholt"}}) {
        const auto missing = read_whole_entry(archive, name);
        ASSERT_FALSE(missing) << name;
        EXPECT_EQ(missing.error(), "binary for the current target not found in the archive");
    }
    EXPECT_FALSE(read_whole_entry("PK\x03\x04 not a zip"s, "varnholt"));

    // A failing reader stops it.
    int pieces = 0;
    // The entry is large enough for many pieces, so a count of one shows that the first error ends
    // the reading, and its text reaches the caller unchanged.
    const auto stopped = read_zip_entry(bytes(zip_of({{"varnholt", large}})), "varnholt",
                                        [&](std::string_view) -> Status {
                                            ++pieces;
                                            return fail("disk full");
                                        });
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), "disk full");
    EXPECT_EQ(pieces, 1);
}

// Archives that tools unpack differently, or into something other than files.
TEST_F(HandOffFiles, ZipOdditiesAreRefusedBeforeAnythingIsWritten) {
    using zip_fixture::archive;
    using zip_fixture::renamed;
    const std::string msi = msi_magic + "package";
    struct Case {
        const char* what;
        std::string zip;
        std::string windows; // unpack_zip's error
        std::string linux;   // read_zip_entry's error for "setup.msi"; empty: read
    };
    const std::string link = "the archive entry \"setup.msi\" is a symbolic link";
    const std::string twice = "the archive entry \"setup.msi\" appears more than once";
    // libzip refuses to add one name twice, so duplicates are packed under a different name of
    // equal length and renamed afterwards. Where two entries collide, the error names the later
    // one as it is spelled in the archive: "./setup.msi", not "setup.msi". An odd entry also
    // spoils the reading of a good setup.msi beside it.
    const std::vector<Case> cases = {
        {"one name twice",
         renamed(zip_of({{"setup.msi", msi}, {"setup.msX", "MZ"}}), "setup.msX", "setup.msi"),
         twice, twice},
        {"one name twice in a folder",
         renamed(zip_of({{"bin/a.exe", "MZ"}, {"setup.msi", msi}, {"bin/a.exX", "MZ"}}),
                 "bin/a.exX", "bin/a.exe"),
         "the archive entry \"bin/a.exe\" appears more than once",
         "the archive entry \"bin/a.exe\" appears more than once"},
        {"one path, two spellings", zip_of({{"setup.msi", msi}, {"./setup.msi", "MZ"}}),
         "the archive entry \"./setup.msi\" appears more than once",
         "the archive entry \"./setup.msi\" appears more than once"},
        {"one path, two separators",
         zip_of({{"docs/a.txt", "a"}, {"docs\\a.txt", "b"}, {"setup.msi", msi}}),
         "the archive entry \"docs\\a.txt\" appears more than once",
         "the archive entry \"docs\\a.txt\" appears more than once"},
        // One file on Windows, two on Linux.
        {"one name in two letter cases", zip_of({{"Setup.msi", "MZ"}, {"setup.msi", msi}}), twice,
         ""},
        {"a symbolic link", archive({{"setup.msi", "/etc/passwd", zip_fixture::kSymlink}}), link,
         link},
        {"a symbolic link beside",
         archive({{"setup.msi", msi}, {"lib", "/", zip_fixture::kSymlink}}),
         "the archive entry \"lib\" is a symbolic link",
         "the archive entry \"lib\" is a symbolic link"},
        {"a named pipe", archive({{"setup.msi", msi}, {"pipe", "", zip_fixture::kFifo}}),
         "the archive entry \"pipe\" is not a plain file or folder",
         "the archive entry \"pipe\" is not a plain file or folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto unpacked = unpack_zip(bytes(c.zip), parent);
        ASSERT_FALSE(unpacked);
        EXPECT_EQ(unpacked.error(), c.windows);
        // All cases share this folder, so each must leave it empty for the next one's check to
        // mean anything.
        EXPECT_TRUE(fs::is_empty(parent));
        const auto read = read_whole_entry(c.zip, "setup.msi");
        // Only the pair differing in letter case is readable here. The contents must be those of
        // "setup.msi", not the "MZ" of "Setup.msi" that precedes it.
        if (c.linux.empty()) {
            ASSERT_TRUE(read) << read.error();
            EXPECT_EQ(*read, msi);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.linux);
        }
    }
    // Plain files and folders with their Unix modes are what releases hold.
    const std::string plain = archive({{"bin/", "", 0040755},
                                       {"bin/setup.msi", msi, zip_fixture::kExecutable},
                                       {"readme.txt", "r", zip_fixture::kRegularFile}});
    // The refused archives left parent empty, so the listing holds just what this archive brings.
    // It shows that stored Unix modes alone are no reason to refuse an entry.
    ASSERT_TRUE(unpack_zip(bytes(plain), parent));
    EXPECT_EQ(listing(parent), (std::vector<std::string>{"bin", "bin/setup.msi", "readme.txt"}));
}

TEST(ZipLimits, DefaultsAndTheirTexts) {
    const ZipLimits limits;
    EXPECT_EQ(limits.entries, 1000u);
    EXPECT_EQ(limits.bytes, 1024u * 1024 * 1024);
    EXPECT_EQ(zip_too_many_entries_message(limits), "the archive holds more than 1000 entries");
    EXPECT_EQ(zip_too_large_message(limits), "the archive unpacks to more than 1 GiB");
    // 256u << 20 is exactly 256 MiB and is told in that unit, as 1024 MiB above is told as 1 GiB.
    // A limit of 1000 fills no whole larger unit and stays in bytes.
    EXPECT_EQ(zip_too_large_message({3, 256u << 20}), "the archive unpacks to more than 256 MiB");
    EXPECT_EQ(zip_too_large_message({3, 1000}), "the archive unpacks to more than 1000 bytes");
}

// Small limits stand in for the real ones: the rules are the same.
TEST_F(HandOffFiles, ZipLimitsHoldOnTheEntriesAndOnTheBytesUnpacked) {
    using zip_fixture::archive;
    using zip_fixture::with_claimed_size;
    // At most 3 entries and 1000 bytes; reaching a limit is allowed, passing it is not.
    const ZipLimits limits{3, 1000};
    const std::string many = "the archive holds more than 3 entries";
    const std::string large = "the archive unpacks to more than 1000 bytes";
    const std::string kb(1000, 'k');
    struct Case {
        const char* what;
        std::string zip;
        std::string windows; // unpack_zip's error; empty: unpacked
        std::string linux;   // read_zip_entry's error for "v"; empty: read
        bool written;        // the files of the unpacked archive stay
    };
    // The first case sits on both limits: 1 + 999 = 1000 bytes, and three entries because the
    // folder counts. kb + "k" is 1001 bytes. The two files of 600 bytes make 1200 when both are
    // unpacked, but read_zip_entry counts just the 600 it reads. In the last two cases the real
    // 5000 bytes decide, not the 10 claimed.
    const std::vector<Case> cases = {
        {"three entries, 1000 bytes", zip_of({{"a", "1"}, {"d/", ""}, {"v", kb.substr(1)}}), "", "",
         true},
        {"four entries", zip_of({{"a", ""}, {"b", ""}, {"c", ""}, {"v", ""}}), many, many, false},
        // The count is taken before the reader starts: junk with too many
        // records is refused, not read.
        {"records in junk",
         "PK\x03\x04"s + std::string(4, 'x') + "PK\x01\x02PK\x01\x02PK\x01\x02PK\x01\x02"s, many,
         many, false},
        {"an entry too large", zip_of({{"v", kb + "k"}}), large, large, false},
        // Windows unpacks both; Linux reads one.
        {"two entries too large together", zip_of({{"a", kb.substr(400)}, {"v", kb.substr(400)}}),
         large, "", false},
        // The archive claims 10 bytes; the bytes themselves end the reading.
        {"a size that lies, deflated",
         with_claimed_size(archive({{"v", std::string(5000, '\0'), 0, false}}), 10), large, large,
         false},
        {"a size that lies, stored",
         with_claimed_size(archive({{"v", std::string(5000, 's')}}), 10), large, large, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path folder = root / "unpack";
        fs::create_directories(folder);
        const auto unpacked = unpack_zip(bytes(c.zip), folder, limits);
        if (c.windows.empty()) {
            EXPECT_TRUE(unpacked) << unpacked.error();
        } else {
            ASSERT_FALSE(unpacked);
            EXPECT_EQ(unpacked.error(), c.windows);
        }
        // A file cut short is removed; nothing at all when refused before.
        if (!c.written) {
            EXPECT_TRUE(fs::is_empty(folder)) << testing::PrintToString(listing(folder));
        }
        fs::remove_all(folder);

        // Counted here rather than through read_whole_entry, which drops what it received when the
        // reading fails.
        std::size_t given = 0;
        const auto read = read_zip_entry(
            bytes(c.zip), "v",
            [&](std::string_view piece) -> Status {
                given += piece.size();
                return {};
            },
            limits);
        if (c.linux.empty()) {
            EXPECT_TRUE(read) << read.error();
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error(), c.linux);
        }
        // Holds for failed readings too: an entry of 5000 bytes that claims 10 may hand over at
        // most 1000 before it is stopped.
        EXPECT_LE(given, limits.bytes);
    }
}

TEST(InstallerCommands, EachInstallModeAndTheSettingsArguments) {
    struct Case {
        InstallMode mode;
        std::vector<std::string> installerArgs;
        std::string nsis;
        std::string msi;
    };
    const std::string msi_head = "/i \"C:\\Temp\\V-1.2.0-updater-x\\V.msi\" ";
    // The extra installer arguments go last for NSIS, after /ARGS, but for MSI they come before
    // the AUTOLAUNCHAPP and LAUNCHAPPARGS properties. BasicUi has no /R in its NSIS form, and
    // without run arguments LAUNCHAPPARGS is still given as an empty quoted value.
    const std::vector<Case> cases = {
        {InstallMode::Passive,
         {},
         "/P /UPDATE /R /ARGS",
         "/passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {InstallMode::Quiet,
         {},
         "/S /UPDATE /R /ARGS",
         "/quiet /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {InstallMode::BasicUi,
         {},
         "/UPDATE /ARGS",
         "/qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
        {InstallMode::Passive,
         {"/D=X", "LOG=1"},
         "/P /UPDATE /R /ARGS /D=X LOG=1",
         "/passive /promptrestart /D=X LOG=1 AUTOLAUNCHAPP=True LAUNCHAPPARGS=\"\""},
    };
    for (const auto& c : cases) {
        const WindowsInstallCfg cfg{c.mode, c.installerArgs};
        // The path contains a space but stays unquoted in program, which is kept apart from the
        // parameters. For MSI the package path is itself a parameter and is therefore quoted.
        const auto nsis = nsis_command("C:\\Temp\\V-1.2.0-updater-x\\V setup.exe", cfg, {});
        EXPECT_EQ(nsis.program, "C:\\Temp\\V-1.2.0-updater-x\\V setup.exe");
        EXPECT_EQ(command_parameters(nsis), c.nsis);
        const auto msi = msi_command("C:\\Temp\\V-1.2.0-updater-x\\V.msi", cfg, {}, "C:\\WINDOWS");
        EXPECT_EQ(msi.program, "C:\\WINDOWS\\System32\\msiexec.exe");
        EXPECT_EQ(command_parameters(msi), msi_head + c.msi);
    }
    // Without a known Windows folder the program is the bare name, with no path made up for it.
    EXPECT_EQ(msi_command("C:\\p.msi", {}, {}, std::nullopt).program, "msiexec.exe");
}

TEST(InstallerCommands, RunArgumentsAreEscapedAsWindowsReadsThem) {
    // Spaces, tabs, slashes and emptiness call for surrounding quotes; a quote mark alone is just
    // escaped. Backslashes are doubled only in front of a quote: two before a quote become 2 × 2 +
    // 1 = 5, and the one ending "C:\\my dir\\" is doubled because the closing quote follows it,
    // while "C:\\dir\\" gets no quotes and stays as it is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"--flag=1", "--flag=1"},
        {"", "\"\""},
        {"two words", "\"two words\""},
        {"tab\there", "\"tab\there\""},
        {"a/b", "\"a/b\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\"b", "a\\\"b"},
        {"C:\\dir\\", "C:\\dir\\"},
        {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        {"a\\\\\"b", "a\\\\\\\\\\\"b"},
        {"ไทย", "ไทย"},
    };
    for (const auto& [arg, escaped] : cases)
        EXPECT_EQ(escape_windows_arg(arg), escaped) << arg;

    const std::vector<std::string> run_args = {"--lang", "th", "two words"};
    EXPECT_EQ(command_parameters(nsis_command("C:\\i.exe", {}, run_args)),
              "/P /UPDATE /R /ARGS --lang th \"two words\"");
    // For MSI the run arguments are joined by spaces inside the quotes of one property, whereas
    // NSIS takes them as separate parameters after /ARGS.
    EXPECT_EQ(command_parameters(msi_command("C:\\p.msi", {}, {"--lang", "th"}, "C:\\W")),
              "/i \"C:\\p.msi\" /passive /promptrestart AUTOLAUNCHAPP=True "
              "LAUNCHAPPARGS=\"--lang th\"");
}

TEST(ExitCleanup, RunsTheRegisteredHookOnce) {
    int runs = 0;
    // The hook refers to a local variable while the registration outlives this scope, so each hook
    // set here must be used up by a run before the test returns.
    set_exit_cleanup([&] { ++runs; });
    run_exit_cleanup();
    // The first run also removed the hook, so this call must leave the count at 1.
    run_exit_cleanup();
    EXPECT_EQ(runs, 1);
    run_exit_cleanup(); // nothing registered: nothing happens
    set_exit_cleanup([&] { runs += 10; });
    run_exit_cleanup();
    // 1 + 10: a new hook can be registered after an earlier one has run, and a result of 12 would
    // mean the first one ran again.
    EXPECT_EQ(runs, 11);
}

} // namespace
} // namespace vh
