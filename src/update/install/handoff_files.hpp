#pragma once
// The hand-off's file work: the updater folder in the temporary folder, the
// installer written or unpacked into it, and reading one file of a zip.
#include "base/result.hpp"
#include "update/fetch/payload.hpp"
#include "update/install/handoff.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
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

// What an archive may hold: even a signed one must not fill the disk, nor
// the memory (the zip reader keeps a record of every entry). A release holds
// an installer or the executable, a few tens of MiB.
struct ZipLimits {
    std::size_t entries = 1000;
    std::uint64_t bytes = std::uint64_t(1) << 30; // everything that is unpacked, together
};

// Refusals of an archive before any of it is written or read ("the archive
// holds more than 1000 entries", "the archive entry "a" is a symbolic link",
// "the archive entry "a" appears more than once", ...).
std::string zip_too_many_entries_message(const ZipLimits& limits);
std::string zip_too_large_message(const ZipLimits& limits); // also when the sizes lied

// Unpacks the whole archive into `folder`, as Windows would see it. Before
// anything is written: the number of entries and the sizes the archive gives
// are checked against `limits`; entries whose path is absolute or climbs out
// of the folder, symbolic links and other special files, and two entries for
// one path (letter case aside) fail it. While unpacking, the bytes are
// counted again, since the sizes may lie; a file cut short is removed. Other
// errors are the zip reader's descriptions.
Status unpack_zip(std::span<const std::uint8_t> zip, const std::filesystem::path& folder,
                  const ZipLimits& limits = {});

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

// Takes bytes piece by piece; a failure stops the reading.
using PieceSink = std::function<Status(std::string_view piece)>;

// Reads the file `name` at the top level of the archive into `sink`, piece by
// piece; when there is none, "binary for the current target not found in the
// archive". The archive is refused first as unpack_zip refuses it (entries,
// links, one path twice, with letter case counting), and the entry when it
// unpacks to more than `limits` allow.
Status read_zip_entry(std::span<const std::uint8_t> zip, std::string_view name,
                      const PieceSink& sink, const ZipLimits& limits = {});

// A path as UTF-8 text.
std::string path_text(const std::filesystem::path& path);

} // namespace vh
