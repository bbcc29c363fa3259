#include "content/downloads.hpp"

#include "base/url.hpp"
#include "base/utf8.hpp"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <utility>

namespace vh {
namespace {

// Characters a name must not hold: controls, and the invisible ones that
// make a name look other than it is (bidi overrides turn "gpj.exe" around).
bool unwanted(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0xAD || (c >= 0x200B && c <= 0x200F) ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF ||
           (c >= 0xFFF9 && c <= 0xFFFB);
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

} // namespace vh
