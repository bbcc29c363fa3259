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

// Just before the restart after an installation: the memo also names the
// version that was replaced ({"installed":"1.2.0","replaced":"1.1.2"}), so
// that the new process can say once that it is there.
Status write_replaced_version(const std::filesystem::path& folder, const std::string& installed,
                              const std::string& replaced);

// The version a restart after an installation replaced, once: the memo
// keeps only what it installed afterwards. Nothing on an ordinary start.
std::optional<std::string> take_replaced_version(const std::filesystem::path& folder);

// The line for an offer of `offered` when the memo says it was installed and
// `running` is still older: nothing when the offer may be shown.
std::optional<std::string> refused_offer(const std::optional<std::string>& installed,
                                         const std::string& running, const std::string& offered);

} // namespace vh
