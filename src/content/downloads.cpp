#include "content/downloads.hpp"

#include "base/url.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace vh {
namespace {

// Characters a name must not hold: controls, line breaks, and the ones
// shown as nothing (Unicode's default-ignorable code points) that make a
// name look other than it is: direction marks and overrides turn "gpj.exe"
// around, joiners, fillers, variation selectors and tags hide text.
bool unwanted(char32_t c) {
    constexpr std::pair<char32_t, char32_t> ranges[] = {
        {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x034F, 0x034F},
        {0x061C, 0x061C},   {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},
        {0x200B, 0x200F},   {0x2028, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},
        {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},
        {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF},
    };
    return std::ranges::any_of(ranges,
                               [c](const auto& r) { return c >= r.first && c <= r.second; });
}

bool separator(char32_t c) {
    return c == '/' || c == '\\';
}

// The extension kept through cuts and numbering: from the last dot (not a
// leading one), and ".tar.xx" whole.
std::size_t extension_at(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return name.size();
    const auto tar = name.substr(0, dot).rfind(".tar");
    if (tar != std::string_view::npos && tar > 0 && tar + 4 == dot)
        return tar;
    return dot;
}

// At most `limit` bytes of `text`, never cutting a character.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit)
        return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.substr(0, end);
}

// The pattern with each {mark} replaced, in one pass: a name that holds
// "{folder}" stays as it is.
std::string compose(std::string_view pattern,
                    std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
    std::string text;
    for (std::size_t at = 0; at < pattern.size();) {
        bool replaced = false;
        for (const auto& [mark, value] : values) {
            if (pattern.substr(at).starts_with(mark)) {
                text += value;
                at += mark.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            text += pattern[at++];
    }
    return text;
}

// The path's text without trailing separators ("/" stays).
std::string bare(const std::filesystem::path& path) {
    std::string text = path.lexically_normal().string();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool game_host(const AppCfg& cfg, const Url& url) {
    return url.scheme == "https" && url.host && !url.port &&
           std::ranges::find(cfg.hosts, *url.host) != cfg.hosts.end();
}

bool game_address(const AppCfg& cfg, std::string_view address) {
    auto url = parse_url(address);
    return url && game_host(cfg, *url);
}

// A blob's address carries the origin of the document that made it.
bool game_blob(const AppCfg& cfg, std::string_view address) {
    auto url = parse_url(address);
    return url && url->scheme == "blob" && game_address(cfg, url->path);
}

} // namespace

std::filesystem::path downloads_folder(const std::optional<std::filesystem::path>& configured,
                                       const std::filesystem::path& home) {
    if (configured && configured->is_absolute()) {
        const std::string folder = bare(*configured);
        if (folder != bare(home) && folder != "/")
            return folder;
    }
    return home / "Downloads";
}

std::string safe_download_name(std::string_view suggested) {
    // The last path component, with what it must not hold left out.
    std::string name;
    for (std::size_t at = 0; at < suggested.size();) {
        std::size_t length = 1;
        const auto c = decode_utf8(suggested, at, length);
        if (!c) {
            name += '_';
        } else if (separator(*c)) {
            name.clear();
        } else if (!unwanted(*c)) {
            name.append(suggested.substr(at, length));
        }
        at += length;
    }
    const auto first = name.find_first_not_of(". \t");
    if (first == std::string::npos)
        return "download";
    name.erase(0, first);
    name.erase(name.find_last_not_of(". ") + 1);
    if (name.size() > kMaxDownloadName) {
        std::string_view view(name);
        std::string_view extension = view.substr(extension_at(view));
        if (extension.size() > kMaxDownloadName / 2)
            extension = {};
        std::string shorter(cut(view.substr(0, view.size() - extension.size()),
                                kMaxDownloadName - extension.size()));
        name = shorter + std::string(extension);
    }
    return name;
}

std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(std::string_view)>& taken) {
    if (!taken(name))
        return std::string(name);
    const auto at = extension_at(name);
    const std::string_view stem = name.substr(0, at);
    const std::string_view extension = name.substr(at);
    for (int number = 1; number <= 999; ++number) {
        std::string candidate =
            std::string(stem) + " (" + std::to_string(number) + ")" + std::string(extension);
        if (!taken(candidate))
            return candidate;
    }
    return std::nullopt;
}

DownloadVerdict download_verdict(const AppCfg& cfg, const DownloadAsk& ask) {
    if (!game_address(cfg, ask.page))
        return DownloadVerdict::Refuse;
    if (ask.clicked)
        return DownloadVerdict::Save;
    if (ask.asker && game_address(cfg, *ask.asker))
        return DownloadVerdict::Save;
    if (game_blob(cfg, ask.address))
        return DownloadVerdict::Save;
    return DownloadVerdict::Refuse;
}

BurstStep download_burst_step(const AppCfg& cfg, const DownloadAsk& ask, DownloadBurst& burst) {
    DownloadAsk unclicked = ask;
    unclicked.clicked = false;
    if (download_verdict(cfg, unclicked) == DownloadVerdict::Save)
        return BurstStep::Admit; // the game's own: no click needed, none counted
    if (burst.admitted < kDownloadsPerGesture) {
        ++burst.admitted;
        return BurstStep::Admit;
    }
    return ++burst.refused == 1 ? BurstStep::RefuseFirst : BurstStep::Refuse;
}

void download_burst_input(DownloadBurst& burst) {
    burst = {};
}

std::uint64_t download_max_bytes(const char* value) {
    constexpr std::uint64_t fallback = kDefaultDownloadMaxMb << 20;
    if (value == nullptr)
        return fallback;
    const std::string_view text(value);
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return fallback;
    std::uint64_t mb = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), mb);
    if (error != std::errc() || end != text.data() + text.size() || mb < 1 || mb > (1ull << 40))
        return fallback;
    return mb << 20;
}

DownloadStop download_stop(std::uint64_t received, std::optional<std::uint64_t> expected,
                           std::uint64_t freeBytes, std::uint64_t maxBytes) {
    if (received > maxBytes || (expected && *expected > maxBytes))
        return DownloadStop::TooLarge;
    const std::uint64_t rest = expected && *expected > received ? *expected - received : 0;
    if (freeBytes < kDownloadDiskReserve || freeBytes - kDownloadDiskReserve < rest)
        return DownloadStop::NoRoom;
    return DownloadStop::None;
}

std::string download_size_text(std::uint64_t bytes) {
    if (bytes < 1024)
        return std::to_string(bytes) + " B";
    if (bytes < (1u << 20))
        return std::to_string(bytes >> 10) + " KB";
    const bool giga = bytes >= (1ull << 30);
    // Tenths, rounded down, so that a size never shows more than arrived.
    const std::uint64_t tenths = bytes * 10 / (giga ? 1ull << 30 : 1ull << 20);
    return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + (giga ? " GB" : " MB");
}

std::string download_saved_text(std::string_view name, std::string_view folder,
                                std::string_view lang) {
    const std::string_view pattern =
        lang == "en" ? "Saved {name} in {folder}" : "บันทึก {name} ไว้ใน {folder} แล้ว";
    return compose(pattern, {{"{name}", name}, {"{folder}", folder}});
}

std::string download_failed_text(std::string_view name, std::string_view lang) {
    if (name.empty())
        return lang == "en" ? "A download failed" : "การดาวน์โหลดไม่สำเร็จ";
    return compose(lang == "en" ? "The download of {name} failed" : "ดาวน์โหลด {name} ไม่สำเร็จ",
                   {{"{name}", name}});
}

std::string download_open_folder_label(std::string_view lang) {
    return lang == "en" ? "Open folder" : "เปิดโฟลเดอร์";
}

std::string download_progress_text(std::string_view name, std::uint64_t received,
                                   std::optional<std::uint64_t> expected, std::string_view lang) {
    const std::string got = download_size_text(received);
    if (!expected || *expected == 0 || received > *expected)
        return compose(lang == "en" ? "Downloading {name}: {got}" : "กำลังดาวน์โหลด {name}: {got}",
                       {{"{name}", name}, {"{got}", got}});
    const std::string of = download_size_text(*expected);
    const std::string percent = std::to_string(received * 100 / *expected);
    return compose(lang == "en" ? "Downloading {name}: {got} of {of} ({percent} %)"
                                : "กำลังดาวน์โหลด {name}: {got} จาก {of} ({percent} %)",
                   {{"{name}", name}, {"{got}", got}, {"{of}", of}, {"{percent}", percent}});
}

std::string download_cancel_label(std::string_view lang) {
    return lang == "en" ? "Cancel" : "ยกเลิก";
}

std::string download_cancelled_text(std::string_view name, std::string_view lang) {
    return compose(lang == "en" ? "The download of {name} was cancelled"
                                : "ยกเลิกการดาวน์โหลด {name} แล้ว",
                   {{"{name}", name}});
}

std::string download_stopped_text(std::string_view name, DownloadStop stop, std::uint64_t maxBytes,
                                  std::string_view lang) {
    const bool en = lang == "en";
    if (stop == DownloadStop::NoRoom)
        return compose(en ? "Stopped the download of {name}: not enough free disk space"
                          : "หยุดดาวน์โหลด {name} แล้ว: พื้นที่ว่างในดิสก์ไม่พอ",
                       {{"{name}", name}});
    return compose(en ? "Stopped the download of {name}: larger than the limit of {max}"
                      : "หยุดดาวน์โหลด {name} แล้ว: ไฟล์ใหญ่เกินขีดจำกัด {max}",
                   {{"{name}", name}, {"{max}", download_size_text(maxBytes)}});
}

std::string download_burst_text(std::string_view lang) {
    return lang == "en" ? "Blocked more downloads started by one click"
                        : "บล็อกการดาวน์โหลดที่เกินมาจากการคลิกครั้งเดียวแล้ว";
}

} // namespace vh
