#pragma once
// Files the game's pages download: which downloads are taken, where they go,
// under which name, and what the strip tells the player about them.
#include "config.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// The folder downloads go to: the desktop's Downloads folder when one is
// configured, else ~/Downloads. `configured` is what the desktop's user
// folders say (GLib answers with the home folder itself when none is set,
// which never counts).
std::filesystem::path downloads_folder(const std::optional<std::filesystem::path>& configured,
                                       const std::filesystem::path& home);

// A file name made from the name a page suggests, which is untrusted: only
// its last path component, without control or invisible characters (bidi
// overrides included), without leading dots (no hidden files, no "..") and
// trailing dots or spaces, invalid UTF-8 replaced, at most kMaxDownloadName
// bytes with its extension kept. "download" when nothing is left.
inline constexpr std::size_t kMaxDownloadName = 200;
std::string safe_download_name(std::string_view suggested);

// The first of "name.ext", "name (1).ext" ... "name (999).ext" for which
// `taken` is false ("a.tar.gz" gives "a (1).tar.gz"); none when all are taken.
std::optional<std::string> free_download_name(std::string_view name,
                                              const std::function<bool(std::string_view)>& taken);

// What the shell knows of a download when it starts.
struct DownloadAsk {
    std::string page;                 // the address the main view shows
    std::string address;              // the download's own address
    bool clicked = false;             // the navigation that started it came from a click or key
    std::optional<std::string> asker; // the address of the document that asked (its referrer)
};

enum class DownloadVerdict { Save, Refuse };

// Only while a game page is shown. A click of the player starts a download
// from any frame, as in a browser; without one only the game's own
// documents may: the asking document (its referrer) or the blob the download
// reads from must be of a game host. A download whose asker is unknown and
// that no click started is refused, so a frame of another site cannot drop
// files by itself.
DownloadVerdict download_verdict(const AppCfg& cfg, const DownloadAsk& ask);

// The strip's texts, English for exactly "en" and Thai for every other
// language.
std::string download_saved_text(std::string_view name, std::string_view folder,
                                std::string_view lang);
// `name` may be empty: the download failed before it had one.
std::string download_failed_text(std::string_view name, std::string_view lang);
std::string download_open_folder_label(std::string_view lang);

} // namespace vh
