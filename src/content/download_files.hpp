#pragma once
// Where a download is written while it arrives and how it comes into the
// Downloads folder: only into files and folders the app made itself, never
// through a link another program (an unpacked archive, another user of a
// shared folder) planted there.
#include "base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// A file or folder the app made, known by its device and inode as well as
// its path, so that only that very one is ever removed.
struct OwnedEntry {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool folder = false;
    bool operator==(const OwnedEntry&) const = default;
};

// The web view writes a download as its destination plus this, then renames
// it to the destination.
inline constexpr std::string_view kPartSuffix = ".wkdownload";

// A fresh private (0700) folder inside `parent` (made, 0700, when missing)
// for one download: the web view writes its part file and then the whole
// file there, where no other user can plant anything.
Result<OwnedEntry> make_work_folder(const std::filesystem::path& parent);

// Removes `entry` when what is at its path is still that very one (same
// device and inode, not a link): a folder with what is in it (unlinked,
// never followed), or a regular file. Anything else stays.
void remove_owned(const OwnedEntry& entry);

// Moves `file`, a name inside `work`, into `downloads` under the first free
// name made from `name` (free: neither the name nor its part file's name is
// there, as a file or a link). The move never replaces or follows anything:
// a rename that refuses an existing name, else a hard link, else (another
// disk) a copy into a file created here; `copying` hears of that file before
// any byte goes in. Gives the name taken.
Result<std::string> move_into_downloads(const OwnedEntry& work, const std::string& file,
                                        const std::filesystem::path& downloads,
                                        const std::string& name,
                                        const std::function<void(const OwnedEntry&)>& copying);

// What a download leaves until it is done, in the app's data folder: a run
// that ended without its cleanup (killed) is cleaned up by the next.
std::string journal_text(const std::vector<OwnedEntry>& entries);
// A damaged journal names nothing.
std::vector<OwnedEntry> parse_journal(std::string_view text);
std::vector<OwnedEntry> read_journal(const std::filesystem::path& file);
// Written whole under a temporary name and renamed over the journal.
Status write_journal(const std::filesystem::path& file, const std::vector<OwnedEntry>& entries);
// Removes what the journal names (remove_owned), then the journal itself.
void sweep_journal(const std::filesystem::path& file);

// The bytes of the disk holding `path` that an ordinary user may fill.
std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path);

} // namespace vh
