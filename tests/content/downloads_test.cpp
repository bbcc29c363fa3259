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
        EXPECT_EQ(downloads_folder(c.configured, "/home/ann"), std::filesystem::path(c.folder));
    }
}

TEST(Downloads, SuggestedNamesLoseWhatCouldEscapeOrDeceive) {
    struct Case {
        std::string suggested;
        const char* name;
    };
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

// UTF-8 of one scalar value.
std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

TEST(Downloads, EveryInvisibleOrDirectionChangingClassGoesAtBothEnds) {
    // Each class by its first and last code point, and the visible
    // neighbours just outside it, which stay.
    struct Case {
        const char* what;
        char32_t first, last;
    };
    const std::vector<Case> classes = {
        {"C0 controls", 0x0001, 0x001F},
        {"delete and C1 controls", 0x007F, 0x009F},
        {"soft hyphen", 0x00AD, 0x00AD},
        {"combining grapheme joiner", 0x034F, 0x034F},
        {"Arabic letter mark", 0x061C, 0x061C},
        {"Hangul choseong and jungseong fillers", 0x115F, 0x1160},
        {"Khmer inherent vowels", 0x17B4, 0x17B5},
        {"Mongolian variation selectors and vowel separator", 0x180B, 0x180F},
        {"zero-width spaces, joiners, LRM and RLM", 0x200B, 0x200F},
        {"line and paragraph separators, embeddings and overrides", 0x2028, 0x202E},
        {"word joiner, invisible operators and isolates", 0x2060, 0x206F},
        {"Hangul filler", 0x3164, 0x3164},
        {"variation selectors", 0xFE00, 0xFE0F},
        {"byte order mark", 0xFEFF, 0xFEFF},
        {"halfwidth Hangul filler", 0xFFA0, 0xFFA0},
        {"specials and interlinear annotation", 0xFFF0, 0xFFFB},
        {"shorthand format controls", 0x1BCA0, 0x1BCA3},
        {"musical symbol format controls", 0x1D173, 0x1D17A},
        {"tags and supplementary variation selectors", 0xE0000, 0xE0FFF},
    };
    for (const auto& c : classes) {
        SCOPED_TRACE(c.what);
        for (char32_t inside : {c.first, c.last}) {
            SCOPED_TRACE(static_cast<unsigned>(inside));
            EXPECT_EQ(safe_download_name("in" + utf8(inside) + "voice.txt"), "invoice.txt");
            EXPECT_EQ(safe_download_name(utf8(inside) + "invoice.txt" + utf8(inside)),
                      "invoice.txt");
        }
    }
    // Just outside: visible characters (and a space), kept.
    for (char32_t outside :
         {0x0020u, 0x007Eu, 0x00A0u, 0x00ACu,  0x00AEu,  0x034Eu,  0x0350u,  0x061Bu,  0x061Du,
          0x115Eu, 0x1161u, 0x17B3u, 0x17B6u,  0x180Au,  0x1810u,  0x200Au,  0x2010u,  0x2027u,
          0x202Fu, 0x205Fu, 0x2070u, 0x3163u,  0x3165u,  0xFDFFu,  0xFE10u,  0xFEFEu,  0xFF9Fu,
          0xFFA1u, 0xFFEFu, 0xFFFCu, 0x1BC9Fu, 0x1BCA4u, 0x1D172u, 0x1D17Bu, 0xDFFFFu, 0xE1000u}) {
        SCOPED_TRACE(static_cast<unsigned>(outside));
        const std::string name = "a" + utf8(outside) + "b.txt";
        EXPECT_EQ(safe_download_name(name), name);
    }
}

TEST(Downloads, LongNamesAreCutKeepingTheExtensionAndWholeCharacters) {
    const std::string thai = "ก"; // three bytes
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += thai;
    const std::string name = safe_download_name(longName + ".json");
    EXPECT_LE(name.size(), kMaxDownloadName);
    EXPECT_TRUE(name.ends_with(".json")) << name;
    // Whole characters only: the stem is a run of complete "ก".
    EXPECT_EQ((name.size() - 5) % 3, 0u);

    // An "extension" too long to keep is cut with the rest.
    const std::string odd = safe_download_name("a." + std::string(300, 'x'));
    EXPECT_EQ(odd.size(), kMaxDownloadName);
    EXPECT_TRUE(odd.starts_with("a.x"));
}

TEST(Downloads, FreeNamesNeverReuseATakenOne) {
    struct Case {
        const char* name;
        std::set<std::string> taken;
        std::optional<std::string> free;
    };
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
        DownloadAsk ask;
        DownloadVerdict verdict;
    };
    using enum DownloadVerdict;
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
        // Neither a blob nor on a game host, though its text names a game
        // address; no click, no asker.
        {"a game address in the query",
         {game, "https://ads.example/get?from=https://varnholt.example/replay.json", false, {}},
         Refuse},
        {"a game address as the path",
         {game, "https://ads.example/https://varnholt.example/a", false, {}},
         Refuse},
        {"a game address in the fragment",
         {game, "https://ads.example/a#blob:https://varnholt.example/6c1e", false, {}},
         Refuse},
        {"a game host as the user name",
         {game, "https://varnholt.example@ads.example/a", false, {}},
         Refuse},
        {"a game host as a subdomain's label",
         {game, "https://varnholt.example.ads.example/a", false, {}},
         Refuse},
        {"a data address whose whole path is a game address",
         {game, "data:https://varnholt.example/replay.json", false, {}},
         Refuse},
        {"a filesystem address of a game host",
         {game, "filesystem:https://varnholt.example/temporary/replay.json", false, {}},
         Refuse},
        {"a data address holding a game address",
         {game, "data:text/plain,https://varnholt.example/a", false, {}},
         Refuse},
        {"a blob of another site naming a game address",
         {game, "blob:https://ads.example/https://varnholt.example/6c1e", false, {}},
         Refuse},
        {"a blob whose origin has a game host as its user name",
         {game, "blob:https://varnholt.example@ads.example/6c1e", false, {}},
         Refuse},
        {"a game address as a plain-text referrer of another site",
         {game, "https://ads.example/a", false, "https://ads.example/?https://varnholt.example/"},
         Refuse},
        {"no page", {"", "https://varnholt.example/a", true, {}}, Refuse},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(download_verdict(cfg, c.ask), c.verdict);
    }
}

TEST(Downloads, OneClickLetsAFewDownloadsOfAnotherSiteThrough) {
    AppCfg cfg;
    cfg.hosts = {"varnholt.example"};
    const std::string game = "https://varnholt.example/play";
    const DownloadAsk frame{game, "https://ads.example/x.zip", true, "https://ads.example/frame"};
    const DownloadAsk own{game, "https://varnholt.example/replay.json", true, game};
    DownloadBurst burst;
    std::vector<BurstStep> steps;
    for (unsigned i = 0; i < kDownloadsPerGesture + 3; ++i)
        steps.push_back(download_burst_step(cfg, frame, burst));
    using enum BurstStep;
    EXPECT_EQ(steps, (std::vector{Admit, Admit, Admit, RefuseFirst, Refuse, Refuse}));
    // The game's own documents need no click, so none counts against them.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(download_burst_step(cfg, own, burst), Admit);
    // The player's next click or key: a few more.
    download_burst_input(burst);
    EXPECT_EQ(download_burst_step(cfg, frame, burst), Admit);
    EXPECT_EQ(burst.refused, 0u);
}

TEST(Downloads, LimitsOfSizeAndDisk) {
    struct MaxCase {
        const char* value;
        std::uint64_t bytes;
    };
    constexpr std::uint64_t MiB = 1ull << 20;
    const std::vector<MaxCase> maxima = {
        {nullptr, 4096 * MiB},
        {"", 4096 * MiB},
        {"2", 2 * MiB},
        {"+2", 4096 * MiB},
        {"0", 4096 * MiB},
        {"-1", 4096 * MiB},
        {"2 ", 4096 * MiB},
        {"2MB", 4096 * MiB},
        {"1", MiB},
        {"1099511627776", (1ull << 40) * MiB},
        {"1099511627777", 4096 * MiB}, // past what fits in 64 bits as bytes
        {"99999999999999999999999", 4096 * MiB},
    };
    for (const auto& c : maxima) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        EXPECT_EQ(download_max_bytes(c.value), c.bytes);
    }

    struct StopCase {
        const char* what;
        std::uint64_t received;
        std::optional<std::uint64_t> expected;
        std::uint64_t freeBytes;
        DownloadStop stop;
    };
    const std::uint64_t max = 100 * MiB;
    const std::uint64_t reserve = kDownloadDiskReserve;
    using enum DownloadStop;
    const std::vector<StopCase> stops = {
        {"a small one on a roomy disk", 0, 10 * MiB, 10000 * MiB, None},
        {"exactly the largest", max, max, 10000 * MiB, None},
        {"announced one byte past the largest", 0, max + 1, 10000 * MiB, TooLarge},
        {"arrived one byte past the largest, none announced", max + 1, {}, 10000 * MiB, TooLarge},
        {"arrived past what was announced, within the largest", 50 * MiB, 10 * MiB, 10000 * MiB,
         None},
        {"the rest fits above the reserve exactly", 4 * MiB, 10 * MiB, reserve + 6 * MiB, None},
        {"the rest takes one byte of the reserve", 4 * MiB, 10 * MiB, reserve + 6 * MiB - 1,
         NoRoom},
        {"unknown length: the reserve left", 1 * MiB, {}, reserve, None},
        {"unknown length: into the reserve", 1 * MiB, {}, reserve - 1, NoRoom},
        {"a nearly full disk", 0, 1, 1000, NoRoom},
        {"too large wins over no room", max + 1, {}, 0, TooLarge},
    };
    for (const auto& c : stops) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(download_stop(c.received, c.expected, c.freeBytes, max), c.stop);
    }
}

TEST(Downloads, SizesAsTheStripShowsThem) {
    struct Case {
        std::uint64_t bytes;
        const char* text;
    };
    const std::vector<Case> cases = {
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1 KB"},
        {(1u << 20) - 1, "1023 KB"},
        {1u << 20, "1.0 MB"},
        {(1u << 20) * 34 / 10, "3.3 MB"}, // tenths rounded down
        {(1ull << 30) - 1, "1023.9 MB"},
        {1ull << 30, "1.0 GB"},
        {(1ull << 30) * 5 / 2, "2.5 GB"},
        {4096ull << 30, "4096.0 GB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(download_size_text(c.bytes), c.text);
    }
}

TEST(Downloads, RunningAndStoppedTextsInBothLanguages) {
    struct Case {
        const char* lang;
        std::string unknownLength, known, cancel, cancelled, tooLarge, noRoom, burst;
    };
    const std::vector<Case> cases = {
        {"en", "Downloading a.zip: 2.0 MB", "Downloading a.zip: 2.0 MB of 8.0 MB (25 %)", "Cancel",
         "The download of a.zip was cancelled",
         "Stopped the download of a.zip: larger than the limit of 4.0 GB",
         "Stopped the download of a.zip: not enough free disk space",
         "Blocked more downloads started by one click"},
        {"th", "กำลังดาวน์โหลด a.zip: 2.0 MB", "กำลังดาวน์โหลด a.zip: 2.0 MB จาก 8.0 MB (25 %)",
         "ยกเลิก", "ยกเลิกการดาวน์โหลด a.zip แล้ว", "หยุดดาวน์โหลด a.zip แล้ว: ไฟล์ใหญ่เกินขีดจำกัด 4.0 GB",
         "หยุดดาวน์โหลด a.zip แล้ว: พื้นที่ว่างในดิสก์ไม่พอ", "บล็อกการดาวน์โหลดที่เกินมาจากการคลิกครั้งเดียวแล้ว"},
    };
    const std::uint64_t MiB = 1ull << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lang);
        EXPECT_EQ(download_progress_text("a.zip", 2 * MiB, std::nullopt, c.lang), c.unknownLength);
        EXPECT_EQ(download_progress_text("a.zip", 2 * MiB, 8 * MiB, c.lang), c.known);
        // A length of nothing, or one the data outgrew, is no length.
        EXPECT_EQ(download_progress_text("a.zip", 2 * MiB, 0, c.lang), c.unknownLength);
        EXPECT_EQ(download_progress_text("a.zip", 2 * MiB, MiB, c.lang), c.unknownLength);
        EXPECT_EQ(download_cancel_label(c.lang), c.cancel);
        EXPECT_EQ(download_cancelled_text("a.zip", c.lang), c.cancelled);
        EXPECT_EQ(download_stopped_text("a.zip", DownloadStop::TooLarge, 4096 * MiB, c.lang),
                  c.tooLarge);
        EXPECT_EQ(download_stopped_text("a.zip", DownloadStop::NoRoom, 4096 * MiB, c.lang),
                  c.noRoom);
        EXPECT_EQ(download_burst_text(c.lang), c.burst);
    }
    EXPECT_EQ(download_progress_text("{got}.zip", 0, std::nullopt, "en"),
              "Downloading {got}.zip: 0 B");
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
        EXPECT_EQ(download_failed_text("", c.lang), c.failedNoName);
        EXPECT_EQ(download_open_folder_label(c.lang), c.button);
    }
    // A name that holds a mark is shown as it is.
    EXPECT_EQ(download_saved_text("{folder}.txt", "/d", "en"), "Saved {folder}.txt in /d");
}

} // namespace
} // namespace vh
