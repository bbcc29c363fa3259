#pragma once
// What the strips over the top of the game follow, whatever they carry (the
// update's progress, downloads, permission questions, notices): how long
// their buttons wait before they take a click, how long a notice stays, and
// the notices' texts.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

// A strip's buttons take no click for this long after they appear, so that
// a click or double-click meant for the game that lands where a button
// appears answers nothing. Message boxes take no key or click for as long.
inline constexpr std::chrono::milliseconds kAnswerGuard{1000};

// A notice stays this long, then goes by itself.
inline constexpr std::chrono::seconds kNoticeTime{6};

// The close button's tooltip, in the game's language (English for exactly
// "en", Thai for every other value).
std::string_view strip_close_label(std::string_view lang);

// The notice after an update restart: the app now runs `version`.
std::string updated_notice(std::string_view version, std::string_view lang);

// Whether a start told it replaced `from` announces that it now runs
// `running`: only after a real change of version.
bool announces_update(const std::optional<std::string>& from, std::string_view running);

// The notice on entering full screen without the menu bar: how to leave it.
std::string_view full_screen_notice(std::string_view lang);

} // namespace vh
