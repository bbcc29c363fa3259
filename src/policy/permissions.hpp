#pragma once
// What a page may use beyond what the web view gives every page: the
// microphone, the camera, notifications and the location. Only the game's
// own pages may ask, the player answers once per site and kind, and the
// answers live in "permissions.json" in the configuration folder:
//   {"https://varnholt.example": {"microphone": true, "notifications": false}}
#include "base/result.hpp"
#include "config.hpp"
#include "window.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

inline constexpr const char* kPermissionsFileName = "permissions.json";

enum class PermissionKind { Microphone, Camera, Notifications, Location };

// The kind's name in the answers file: "microphone", "camera",
// "notifications", "location".
std::string_view permission_name(PermissionKind kind);

// Site (an origin such as "https://varnholt.example") -> kind name -> the
// player's answer. Kinds this version does not know are kept as they are and
// allow nothing.
struct PermissionAnswers {
    std::map<std::string, std::map<std::string, bool>> sites;
    bool operator==(const PermissionAnswers&) const = default;
};

// Reads the file's text: one object of objects of true or false, nothing
// else. The error says what is wrong.
Result<PermissionAnswers> parse_permission_answers(std::string_view text);
std::string serialize_permission_answers(const PermissionAnswers& answers);

// The answers in `file`; none when it is missing or damaged, so that a bad
// file means asking again, never a yes.
PermissionAnswers load_permission_answers(const std::filesystem::path& file);
// Records the answer for each of `kinds` of `site` in the file, replacing it
// whole (never torn); a damaged file is replaced by the answers read so far.
Status save_permission_answer(const std::filesystem::path& file, const std::string& site,
                              const std::vector<PermissionKind>& kinds, bool allowed);

// The site a page may ask for, by the address of the page the web view
// shows: an https page of one of the game's hosts. None for anything else
// (the launcher, a sign-in page, an address that does not parse).
std::optional<std::string> permission_site(const AppCfg& cfg, std::string_view pageAddress);

enum class PermissionVerdict { Allow, Deny, Ask };

// A request of the page at `pageAddress` for all of `kinds` at once (the
// microphone and the camera come together): refused for a page that may not
// ask and for a kind once refused; allowed when every kind was allowed;
// otherwise the player is asked.
PermissionVerdict permission_verdict(const AppCfg& cfg, const PermissionAnswers& answers,
                                     std::string_view pageAddress,
                                     const std::vector<PermissionKind>& kinds);

// The game's sites whose answer for `kind` is `allowed` (the web view is
// told these when it starts, so that a page sees its remembered answer).
std::vector<std::string> answered_sites(const AppCfg& cfg, const PermissionAnswers& answers,
                                        PermissionKind kind, bool allowed);

// The question for `site` wanting `kinds`, in the game's language (English
// for exactly "en", Thai for every other value): "Allow" is the default.
DialogSpec permission_question(std::string_view lang, std::string_view site,
                               const std::vector<PermissionKind>& kinds);

} // namespace vh
