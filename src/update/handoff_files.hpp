#pragma once
// The hand-off's file work: the updater folder in the temporary folder, the
// installer written or unpacked into it, and reading one file of a zip.
#include "result.hpp"
#include "update/handoff.hpp"
#include "update/payload.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace vh {

inline constexpr std::string_view installer_not_in_archive_message =
    "binary for the current target not found in the archive";

// 6 random letters and digits.
std::string random_folder_suffix();

// Creates "<app>-<version>-updater-XXXXXX" in `parent` (a new name when one
// exists); the error is the system's description.
Result<std::filesystem::path>
make_updater_folder(std::string_view app, std::string_view version,
                    const std::filesystem::path& parent = std::filesystem::temp_directory_path());

// Unpacks the whole archive into `folder`. Entries whose path is absolute or
// climbs out of the folder fail it before anything is written; other errors
// are the zip reader's descriptions.
Status unpack_zip(std::span<const std::uint8_t> zip, const std::filesystem::path& folder);

struct PlacedInstaller {
    PayloadKind kind; // Nsis or Msi
    std::filesystem::path path;
};

// The first file at the top level of `folder`, as the file system lists
// them, whose extension is exactly "exe" or "msi".
Result<PlacedInstaller> find_installer(const std::filesystem::path& folder);

// Puts a verified Windows payload on disk in a new updater folder: an
// installer program or package written as "<app>-<version>-installer.exe" or
// ".msi", a zip unpacked. Other kinds: "invalid updater binary format".
Result<PlacedInstaller>
place_installer(const HandOff& hand_off, std::span<const std::uint8_t> payload,
                const std::filesystem::path& parent = std::filesystem::temp_directory_path());

// The contents of the file `name` at the top level of the archive; when there
// is none, "binary for the current target not found in the archive".
Result<std::string> read_zip_entry(std::span<const std::uint8_t> zip, std::string_view name);
inline Result<std::string> read_zip_entry(std::string_view zip, std::string_view name) {
    return read_zip_entry(std::span(reinterpret_cast<const std::uint8_t*>(zip.data()), zip.size()),
                          name);
}

// A path as UTF-8 text.
std::string path_text(const std::filesystem::path& path);

} // namespace vh
