// A download's files: its private folder, the move into the Downloads folder
// past planted links, and the journal that lets the next run remove what a
// killed one left, and nothing else.
#include "content/download_files.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vh {
namespace {

namespace fs = std::filesystem;

// Gives a test its own directory, so fixed names such as Downloads or work cannot clash between
// tests. mkdtemp fills in the X's inside the buffer it is given, which is why the pattern is a
// mutable string.
struct Folder {
    fs::path root;
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "vh-download-files-XXXXXX").string();
        root = ::mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(root); }
};

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so comparing with the expected text
    // also catches a missing file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A work folder holding a whole download named `name`.
OwnedEntry finished_download(const fs::path& parent, const std::string& name) {
    auto work = make_work_folder(parent);
    EXPECT_TRUE(work) << work.error();
    write(work->path / name, "the download");
    return *work;
}

TEST(DownloadFiles, WorkFoldersArePrivateAndFresh) {
    Folder tmp;
    auto first = make_work_folder(tmp.root / "downloads");
    auto second = make_work_folder(tmp.root / "downloads");
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->path, second->path);
    struct stat st {};
    ASSERT_EQ(::lstat(first->path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The parent did not exist before the first call, so it too is created by make_work_folder and
    // must be closed to other users.
    ASSERT_EQ(::lstat((tmp.root / "downloads").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DownloadFiles, TheMoveTakesAnotherNameThanAnyPlantedLinkAndLeavesItAlone) {
    Folder tmp;
    const fs::path downloads = tmp.root / "Downloads";
    fs::create_directory(downloads);
    const fs::path victim = tmp.root / ".bashrc";
    write(victim, "the player's own");
    // autostart is never created, so a link to this path dangles, and its absence at the end shows
    // that nothing was made through such a link.
    const fs::path missing = tmp.root / "autostart" / "evil.desktop";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, bool>> planted; // a link's name, dangling
        const char* name;
        const char* taken;
    };
    // A candidate is free only when both it and its .wkdownload name are unused, dangling links
    // included. In the third case c.txt is taken twice over, c (1).txt is blocked by its part name
    // alone, and c (2).txt is the first with both free. The cases share one Downloads folder, so
    // each uses its own letter.
    const std::vector<Case> cases = {
        {"a link under the final name", {{"a.txt", false}}, "a.txt", "a (1).txt"},
        {"a link under the part file's name", {{"b.txt.wkdownload", false}}, "b.txt", "b (1).txt"},
        {"links under both names and the next",
         {{"c.txt", false}, {"c.txt.wkdownload", true}, {"c (1).txt.wkdownload", false}},
         "c.txt",
         "c (2).txt"},
        {"a dangling link under the final name", {{"d.txt", true}}, "d.txt", "d (1).txt"},
        {"a dangling link under the part file's name",
         {{"e.txt.wkdownload", true}},
         "e.txt",
         "e (1).txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [planted, dangling] : c.planted)
            fs::create_symlink(dangling ? missing : victim, downloads / planted);
        const OwnedEntry work = finished_download(tmp.root / "work", c.name);
        auto taken = move_into_downloads(work, c.name, downloads, c.name, nullptr);
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(*taken, c.taken);
        EXPECT_EQ(read(downloads / c.taken), "the download");
        EXPECT_FALSE(fs::is_symlink(downloads / c.taken));
        // read_symlink returns the stored target without opening it, so it works for dangling
        // links too, which fs::exists would report as absent.
        for (const auto& [planted, dangling] : c.planted)
            EXPECT_EQ(fs::read_symlink(downloads / planted), dangling ? missing : victim);
        EXPECT_FALSE(fs::exists(work.path / c.name));
        remove_owned(work);
        EXPECT_FALSE(fs::exists(work.path));
    }
    EXPECT_EQ(read(victim), "the player's own");
    EXPECT_FALSE(fs::exists(missing.parent_path()));
}

TEST(DownloadFiles, TheMoveRefusesAFolderThatIsNoLongerTheDownloadsOwn) {
    Folder tmp;
    const OwnedEntry work = finished_download(tmp.root / "work", "a.txt");
    // Swapped for a link to another folder holding a file of that name.
    fs::create_directory(tmp.root / "other");
    write(tmp.root / "other" / "a.txt", "someone else's");
    // The entry still carries the device and inode of the folder renamed away. Its path will lead
    // to a readable a.txt again, so the path and file name alone would not reveal the swap.
    fs::rename(work.path, tmp.root / "moved");
    fs::create_directory_symlink(tmp.root / "other", work.path);
    auto taken = move_into_downloads(work, "a.txt", tmp.root / "Downloads", "a.txt", nullptr);
    EXPECT_FALSE(taken);
    EXPECT_EQ(read(tmp.root / "other" / "a.txt"), "someone else's");
    EXPECT_FALSE(fs::exists(tmp.root / "Downloads" / "a.txt"));
}

TEST(DownloadFiles, OnlyWhatIsStillTheAppsOwnIsRemoved) {
    Folder tmp;
    auto work = make_work_folder(tmp.root / "work");
    ASSERT_TRUE(work);
    write(work->path / "a.bin.wkdownload", "part");
    fs::create_symlink(tmp.root / "outside", work->path / "link");
    write(tmp.root / "outside", "kept");
    const fs::path file = tmp.root / "copy.bin";
    write(file, "copy");
    struct stat st {};
    ASSERT_EQ(::lstat(file.c_str(), &st), 0);
    // An entry is a path plus the device and inode seen when it was recorded; the last value says
    // whether it is a folder.
    const OwnedEntry copy{file, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino), false};

    // The player's own under the same names: another file, another folder, a link.
    const fs::path players = tmp.root / "players";
    fs::create_directory(players);
    write(players / "x", "the player's");
    // These entries keep a genuine device and inode but pair them with a wrong path, or with the
    // wrong kind in fileAsFolder. Removal has to match all of them, so each call must leave the
    // disk as it was.
    OwnedEntry samePathOtherFolder = *work;
    samePathOtherFolder.path = players;
    OwnedEntry samePathOtherFile = copy;
    samePathOtherFile.path = players / "x";
    fs::create_symlink(players, tmp.root / "to-players");
    OwnedEntry linkToFolder = *work;
    linkToFolder.path = tmp.root / "to-players";
    OwnedEntry fileAsFolder = copy;
    fileAsFolder.folder = true;
    for (const auto& other : {samePathOtherFolder, samePathOtherFile, linkToFolder, fileAsFolder})
        remove_owned(other);
    EXPECT_EQ(read(players / "x"), "the player's");
    EXPECT_TRUE(fs::exists(file));

    // The unchanged entries come last: their success shows that the refusals above came from the
    // mismatch, not from removal failing in general.
    remove_owned(*work);
    remove_owned(copy);
    EXPECT_FALSE(fs::exists(work->path));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(read(tmp.root / "outside"), "kept"); // the link went, not what it named
}

TEST(DownloadFiles, TheJournalNamesWhatTheNextRunRemoves) {
    Folder tmp;
    const fs::path journal = tmp.root / "downloads.json";
    auto work = make_work_folder(tmp.root / "work");
    ASSERT_TRUE(work);
    write(work->path / "a.bin.wkdownload", "part");
    const fs::path players = tmp.root / "players";
    fs::create_directory(players);
    OwnedEntry forged = *work;
    forged.path = players; // a path that names the player's folder
    ASSERT_TRUE(write_journal(journal, {*work, forged}));
    // Reading back does not filter: the forged entry survives the round trip, and it is the sweep
    // that must leave the player's folder alone.
    EXPECT_EQ(read_journal(journal), (std::vector<OwnedEntry>{*work, forged}));
    sweep_journal(journal);
    EXPECT_FALSE(fs::exists(work->path));
    EXPECT_TRUE(fs::exists(players));
    EXPECT_FALSE(fs::exists(journal));
    // An empty list leaves no journal.
    ASSERT_TRUE(write_journal(journal, {}));
    EXPECT_FALSE(fs::exists(journal));
}

TEST(DownloadFiles, ADamagedJournalNamesNothing) {
    // The last row starts with a valid entry, yet the 7 after it voids the whole list: one bad
    // element means nothing is removed. The other rows cover text that is not a JSON array, a
    // missing folder flag, a relative path, a negative device and an inode given as a string.
    const std::vector<const char*> damaged = {
        "",
        "{",
        "{}",
        R"([{"path": "/a", "device": 1, "inode": 2}])",
        R"([{"path": "a", "device": 1, "inode": 2, "folder": true}])",
        R"([{"path": "/a", "device": -1, "inode": 2, "folder": true}])",
        R"([{"path": "/a", "device": 1, "inode": "2", "folder": true}])",
        R"([{"path": "/a", "device": 1, "inode": 2, "folder": true}, 7])",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        EXPECT_TRUE(parse_journal(text).empty());
    }
    const std::vector<OwnedEntry> entries = {{"/home/ann/.local/share/x/download-1", 2049, 7, true},
                                             {"/home/ann/Downloads/a (1).zip", 2050, 9, false}};
    EXPECT_EQ(parse_journal(journal_text(entries)), entries);
}

TEST(DownloadFiles, FreeBytesOfADisk) {
    Folder tmp;
    auto free = free_disk_bytes(tmp.root);
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0u);
    // A path that does not exist gives no value rather than zero bytes, so a failed lookup cannot
    // pass for a full disk.
    EXPECT_FALSE(free_disk_bytes(tmp.root / "missing"));
}

} // namespace
} // namespace vh
