#pragma once
// The version the app last installed, remembered beside window.json. An app
// that comes back from an installation still older than that version was
// given an executable of another version (a release made wrongly): it would
// be offered the same release again, round after round. It is not.
#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>

namespace vh {

inline constexpr const char* kInstallMemoName = "update.json";

// Nothing when there is no memo or it cannot be read.
std::optional<std::string> read_installed_version(const std::filesystem::path& folder);

// Writes {"installed":"<version>"}, or {} for no version.
Status write_installed_version(const std::filesystem::path& folder,
                               const std::optional<std::string>& version);

// The line for an offer of `offered` when the memo says it was installed and
// `running` is still older: nothing when the offer may be shown.
std::optional<std::string> refused_offer(const std::optional<std::string>& installed,
                                         const std::string& running, const std::string& offered);

} // namespace vh
