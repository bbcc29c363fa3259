// Downloads: the folder, the names a page suggests, free names, which
// downloads are taken, and the strip's texts.
#include "content/downloads.hpp"

#include <gtest/gtest.h>
#include <set>
#include <vector>

namespace vh {
namespace {

TEST(Downloads, FolderIsTheConfiguredOneElseDownloadsInHome) {
    struct Case {
        std::optional<std::filesystem::path> configured;
        const char* folder;
    };
    // An absolute path other than the root or the home folder is accepted; the remaining rows fall
    // back to Downloads under home. Spelling does not matter in the comparison with home, so
    // /home/ann/./ still counts as home.
    const std::vector<Case> cases = {
        {"/home/ann/Téléchargements", "/home/ann/Téléchargements"},
        {"/home/ann/Downloads/", "/home/ann/Downloads"},
        // GLib's answer when no folder is configured: the home folder.
        {"/home/ann", "/home/ann/Downloads"},
        {"/home/ann/", "/home/ann/Downloads"},
        {"/home/ann/./", "/home/ann/Downloads"},
        {std::nullopt, "/home/ann/Downloads"},
        {"", "/home/ann/Downloads"},
        {"relative/folder", "/home/ann/Downloads"},
        {"/", "/home/ann/Downloads"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.configured ? c.configured->string() : "(none)");
        // Path equality compares components, and a trailing slash adds an empty last one, so this
        // also checks that /home/ann/Downloads/ loses its slash.
        EXPECT_EQ(downloads_folder(c.configured, "/home/ann"), std::filesystem::path(c.folder));
    }
}

TEST(Downloads, SuggestedNamesLoseWhatCouldEscapeOrDeceive) {
    struct Case {
        // A std::string rather than a C string, because a suggestion may hold a NUL.
        std::string suggested;
        const char* name;
    };
    // The rules combine: ../../.bashrc is reduced to its last component .bashrc and also loses the
    // leading dot, and a name with nothing left becomes download. Invalid UTF-8 costs one
    // underscore per byte, so the three-byte surrogate gives three. The explicit length 15 counts
    // the literal's closing NUL after 14 characters, and the NEL row is split in two because the
    // hex escape would otherwise swallow the b.
    const std::vector<Case> cases = {
        {"replay.json", "replay.json"},
        {"Varnholt screenshot 2026-12-18.png", "Varnholt screenshot 2026-12-18.png"},
        {"ภาพหน้าจอ.png", "ภาพหน้าจอ.png"},
        // Paths: only the last component.
        {"../../.bashrc", "bashrc"},
        {"/etc/passwd", "passwd"},
        {"..\\..\\autorun.inf", "autorun.inf"},
        {"saves/slot1.sav", "slot1.sav"},
        {"folder/", "download"},
        // Hidden files and the special names.
        {".profile", "profile"},
        {"...", "download"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"   ", "download"},
        {" . hidden", "hidden"},
        // Trailing dots and spaces.
        {"replay.json. . ", "replay.json"},
        // Controls, a new line and a NUL.
        {std::string("re\nplay\t.json\x7f", 15), "replay.json"},
        {std::string("a\0b.txt", 7), "ab.txt"},
        {"a\xC2\x85"
         "b.txt",
         "ab.txt"}, // C1 control (NEL)
        // Invisible characters: a right-to-left override, zero-width ones.
        {"invoice\u202Egpj.exe", "invoicegpj.exe"},
        {"\u200Breplay\u2066.json\uFEFF", "replay.json"},
        {"soft\u00ADhyphen.txt", "softhyphen.txt"},
        // Invalid UTF-8 and surrogates are replaced, not passed on.
        {"bad\xFF\xFEname.txt", "bad__name.txt"},
        {"\xED\xA0\x80x.txt", "___x.txt"},
        {"\xC0\xAF.txt", "__.txt"}, // an overlong "/"
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.suggested);
        EXPECT_EQ(safe_download_name(c.suggested), c.name);
    }
}

TEST(Downloads, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
    const std::string thai = "ก"; // three bytes
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += thai;
    // The input is 300 bytes of stem plus 5 of extension, and the limit counts bytes, so the cut
    // has to come out of the stem.
    const std::string name = safe_download_name(longName + ".json");
    // Not an exact match: backing up to a character boundary can leave the name up to two bytes
    // under the limit.
    EXPECT_LE(name.size(), kMaxDownloadName);
    EXPECT_TRUE(name.ends_with(".json")) << name;
    // Whole characters only: the stem is a run of complete "ก".
    EXPECT_EQ((name.size() - 5) % 3, 0u);

    // An "extension" too long to keep is cut with the rest.
    const std::string odd = safe_download_name("a." + std::string(300, 'x'));
    EXPECT_EQ(odd.size(), kMaxDownloadName);
    EXPECT_TRUE(odd.starts_with("a.x"));
}

// free_download_name asks the predicate about candidates and returns the first one not taken, or
// no value when everything is taken, so a caller must handle an empty result instead of
// overwriting a file.
TEST(Downloads, FreeNamesNeverReuseATakenOne) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        std::optional<std::string> free;
    };
    // The number goes before the extension, and .tar.gz counts as one extension while the .2 in
    // v1.2.zip stays in the stem. Counting starts at 1 and takes the lowest free number, so a
    // taken (2) does not stop (1) from being chosen.
    const std::vector<Case> cases = {
        {"replay.json", {}, "replay.json"},
        {"replay.json", {"replay.json"}, "replay (1).json"},
        {"replay.json", {"replay.json", "replay (1).json"}, "replay (2).json"},
        // A gap is used.
        {"replay.json", {"replay.json", "replay (2).json"}, "replay (1).json"},
        {"notes", {"notes"}, "notes (1)"},
        {"archive.tar.gz", {"archive.tar.gz"}, "archive (1).tar.gz"},
        {"v1.2.zip", {"v1.2.zip"}, "v1.2 (1).zip"},
        {"download", {"download"}, "download (1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(free_download_name(
                      c.name, [&](std::string_view n) { return c.taken.contains(std::string(n)); }),
                  c.free);
    }
    // Every name taken: none, and never the taken one.
    EXPECT_EQ(free_download_name("a.txt", [](std::string_view) { return true; }), std::nullopt);
}

TEST(Downloads, VerdictTakesClicksAndTheGamesOwnDocumentsOnly) {
    AppCfg cfg;
    cfg.hosts = {"varnholt.example", "www.varnholt.example"};
    cfg.authInWindow = {"discord.com"};
    const std::string game = "https://varnholt.example/play";
    struct Case {
        const char* what;
        // In order: the page in the window, the address to download, whether a click started it,
        // and the document that asked, empty when unknown.
        DownloadAsk ask;
        DownloadVerdict verdict;
    };
    using enum DownloadVerdict;
    // The page has the first say: the launcher, the sign-in page and an empty page are refused
    // even with a click. On a game page a click is enough, whichever frame it came from. Without
    // one the asking document must be on a game host over https on the default port; where it is
    // unknown, a blob address is judged by the origin inside it. A known foreign asker is refused
    // even when the address is the game's own.
    const std::vector<Case> cases = {
        {"the player's click on the game page",
         {game, "https://varnholt.example/replay.json", true, game},
         Save},
        {"a click inside a frame of another site",
         {game, "https://ads.example/x.zip", true, "https://ads.example/frame"},
         Save},
        {"the game's own script, no click",
         {game, "https://varnholt.example/replay.json", false, game},
         Save},
        {"another game host's document",
         {game, "https://cdn.example/a.bin", false, "https://www.varnholt.example/editor"},
         Save},
        {"a blob the game made", {game, "blob:https://varnholt.example/6c1e", false, {}}, Save},
        {"a frame of another site, no click",
         {game, "https://ads.example/x.zip", false, "https://ads.example/frame"},
         Refuse},
        {"a frame of another site pointing at a game address",
         {game, "https://varnholt.example/replay.json", false, "https://ads.example/"},
         Refuse},
        {"a blob of another site", {game, "blob:https://ads.example/6c1e", false, {}}, Refuse},
        {"a data address without a click", {game, "data:text/plain,hi", false, {}}, Refuse},
        {"no asker known, no click", {game, "https://varnholt.example/a", false, {}}, Refuse},
        {"the game host over plain http",
         {game, "https://ads.example/a", false, "http://varnholt.example/"},
         Refuse},
        {"the game host on another port",
         {game, "https://ads.example/a", false, "https://varnholt.example:8443/"},
         Refuse},
        {"a look-alike host",
         {game, "https://ads.example/a", false, "https://varnholt.example.evil.example/"},
         Refuse},
        {"the sign-in site's page, even with a click",
         {"https://discord.com/login", "https://discord.com/a", true, "https://discord.com/"},
         Refuse},
        {"the launcher",
         {"app://localhost/index.html", "https://varnholt.example/a", true, {}},
         Refuse},
        {"no page", {"", "https://varnholt.example/a", true, {}}, Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(download_verdict(cfg, c.ask), c.verdict);
    }
}

TEST(Downloads, StripTextsInEnglishForExactlyEnElseThai) {
    struct Case {
        const char* lang;
        const char* saved;
        const char* failed;
        const char* failedNoName;
        const char* button;
    };
    const std::vector<Case> cases = {
        {"en", "Saved replay (1).json in /home/ann/Downloads", "The download of replay.json failed",
         "A download failed", "Open folder"},
        {"th", "บันทึก replay (1).json ไว้ใน /home/ann/Downloads แล้ว", "ดาวน์โหลด replay.json ไม่สำเร็จ",
         "การดาวน์โหลดไม่สำเร็จ", "เปิดโฟลเดอร์"},
        {"", "บันทึก replay (1).json ไว้ใน /home/ann/Downloads แล้ว", "ดาวน์โหลด replay.json ไม่สำเร็จ",
         "การดาวน์โหลดไม่สำเร็จ", "เปิดโฟลเดอร์"},
        {"EN", "บันทึก replay (1).json ไว้ใน /home/ann/Downloads แล้ว", "ดาวน์โหลด replay.json ไม่สำเร็จ",
         "การดาวน์โหลดไม่สำเร็จ", "เปิดโฟลเดอร์"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(download_saved_text("replay (1).json", "/home/ann/Downloads", c.lang), c.saved);
        EXPECT_EQ(download_failed_text("replay.json", c.lang), c.failed);
        // An empty name selects a sentence of its own, so the text has no gap where the name would
        // stand.
        EXPECT_EQ(download_failed_text("", c.lang), c.failedNoName);
        EXPECT_EQ(download_open_folder_label(c.lang), c.button);
    }
    // A name that holds a mark is shown as it is.
    EXPECT_EQ(download_saved_text("{folder}.txt", "/d", "en"), "Saved {folder}.txt in /d");
}

} // namespace
} // namespace vh
