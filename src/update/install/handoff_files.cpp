/*
 * Puts an installer payload on disk and reads zip archives held in memory. place_installer goes by
 * the payload's kind: a program or package is written into a fresh folder, a zip is unpacked there
 * and then searched for an installer. Both unpack_zip and read_zip_entry take the same three
 * steps: open_zip bounds the number of entries, checked_entries vets types and duplicates, and
 * read_entry streams the bytes against a budget. The position in the checked list doubles as the
 * archive's index, and the payload's bytes must stay alive while the archive is open.
 */
#include "update/install/handoff_files.hpp"

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <sodium.h>
#include <system_error>
#include <vector>
#include <zip.h>

namespace vh {

namespace fs = std::filesystem;

namespace {

fs::path utf8_path(std::string_view text) {
    // Going through char8_t makes the path take the text as UTF-8; plain char would be read in the
    // system's own narrow encoding on Windows.
    return fs::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

} // namespace

std::string path_text(const fs::path& path) {
    const auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string random_folder_suffix() {
    static constexpr std::string_view alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Calling this on each use is fine: sodium_init returns 1 when it is already set up, and only
    // a negative result is a failure.
    if (sodium_init() < 0)
        std::terminate(); // no source of randomness: nothing sound can follow
    std::string suffix;
    for (int i = 0; i < 6; ++i)
        suffix += alphabet[randombytes_uniform(static_cast<std::uint32_t>(alphabet.size()))];
    return suffix;
}

Result<fs::path> make_updater_folder(std::string_view app, std::string_view version,
                                     const fs::path& parent) {
    // A clash with an existing folder takes a new name; 62^6 names make a
    // run of clashes a sign of something else.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const fs::path candidate =
            parent / utf8_path(updater_folder_name(app, version, random_folder_suffix()));
        std::error_code error;
        // False without an error means that a folder of this name is already there, and the loop
        // draws another suffix. Only a real error ends the attempts early.
        if (fs::create_directory(candidate, error))
            return candidate;
        if (error)
            return fail(error.message());
    }
    return fail(std::make_error_code(std::errc::file_exists).message());
}

namespace {

// Closes the archive without writing anything back, and releases the source it was opened from.
struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

std::string zip_error_text(zip_error_t* error) {
    // The text belongs to the error object, so it is copied before zip_error_fini releases it.
    // Callers must not use the error afterwards.
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

// "1 GiB", "256 MiB", "100 bytes".
std::string size_text(std::uint64_t bytes) {
    // Zero is divisible by everything, hence the test that sends it on to "0 bytes". Only whole
    // multiples get a unit: one and a half MiB is shown as "1572864 bytes".
    if (bytes != 0 && bytes % (std::uint64_t(1) << 30) == 0)
        return std::to_string(bytes >> 30) + " GiB";
    if (bytes != 0 && bytes % (std::uint64_t(1) << 20) == 0)
        return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Every entry the reader can take needs a central directory record, which
// begins with these four bytes; counting them bounds the reader's work before
// it starts (it would keep some 300 bytes for each, however the archive
// counts them).
bool more_records_than(std::span<const std::uint8_t> bytes, std::size_t limit) {
    // The whole buffer is searched, so the same four bytes inside an entry's data count as well.
    // The count can be too high but not too low, and the search stops at the first one past the
    // limit.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t found = 0;
    for (std::size_t at = text.find("PK\x01\x02"); at != std::string_view::npos;
         at = text.find("PK\x01\x02", at + 4))
        if (++found > limit)
            return true;
    return false;
}

Result<Zip> open_zip(std::span<const std::uint8_t> bytes, const ZipLimits& limits) {
    if (more_records_than(bytes, limits.entries))
        return fail(zip_too_many_entries_message(limits));
    zip_error_t error;
    zip_error_init(&error);
    // The 0 tells the reader not to free the buffer. It is used in place, not copied, so `bytes`
    // has to outlive the returned archive.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source)
        return fail(zip_error_text(&error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // The archive takes over the source only when opening succeeds; after a failure it is
        // still ours to free.
        zip_source_free(source);
        return fail(zip_error_text(&error));
    }
    zip_error_fini(&error);
    Zip zip(archive);
    if (zip_get_num_entries(archive, 0) > static_cast<zip_int64_t>(limits.entries))
        return fail(zip_too_many_entries_message(limits));
    return zip;
}

// Reads entry `index` whole, passing each piece to `sink`, while `budget`
// lasts: the sizes in the archive are only what it claims.
template <class Sink>
Status read_entry(zip_t* archive, zip_uint64_t index, std::uint64_t& budget,
                  const ZipLimits& limits, Sink&& sink) {
    // `budget` is the caller's and goes down with each piece, so one budget can span several
    // entries. Each way out after this point has to close the file.
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return fail(zip_strerror(archive));
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const zip_int64_t got = zip_fread(file, buffer.data(), buffer.size());
        if (got < 0) {
            std::string text = zip_file_strerror(file);
            zip_fclose(file);
            return fail(std::move(text));
        }
        if (got == 0)
            break;
        // Checked before the sink sees the piece, so the sink is not handed a byte beyond the
        // budget. With 100000 left, a full piece of 65536 leaves 34464; another full piece is then
        // refused, while one of exactly 34464 would pass.
        if (static_cast<std::uint64_t>(got) > budget) {
            zip_fclose(file);
            return fail(zip_too_large_message(limits));
        }
        budget -= static_cast<std::uint64_t>(got);
        if (auto written = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            !written) {
            zip_fclose(file);
            return written;
        }
    }
    // Closing yields an error code, not a text, so an error object is built around it to get the
    // description.
    if (const int closed = zip_fclose(file); closed != 0) {
        zip_error_t error;
        zip_error_init_with_code(&error, closed);
        return fail(zip_error_text(&error));
    }
    return {};
}

// The entry's path inside the folder, or nothing when it is absolute or
// climbs out ("..") with either separator, as Windows reads them.
std::optional<fs::path> entry_path(std::string_view name) {
    if (name.starts_with('/') || name.starts_with('\\'))
        return std::nullopt;
    // Any colon in second place is refused, whatever character comes before it.
    if (name.size() >= 2 && name[1] == ':')
        return std::nullopt; // a drive ("C:...")
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // Runs once more than there are separators, and once for an empty name. "a/./b//../c" gives
    // a/c, while "a/../../x" fails at the second "..", when no part is left to take away. Names
    // such as "./" or "a/.." give an empty path, which stands for the folder itself and is not the
    // same as nothing.
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find_first_of("/\\", start), name.size());
        const std::string_view part = name.substr(start, end - start);
        if (part == "..") {
            if (parts.empty())
                return std::nullopt;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    fs::path path;
    for (const auto part : parts)
        path /= utf8_path(part);
    return path;
}

std::string entry_message(std::string_view name, std::string_view what) {
    return "the archive entry \"" + std::string(name) + "\" " + std::string(what);
}

struct EntryInfo {
    std::string name;
    std::optional<fs::path> path; // inside the folder; none when it would leave it
    bool folder = false;
    std::uint64_t size = 0; // as the archive gives it
};

// Windows files "Setup.exe" and "setup.exe" are one file; Linux ones are two.
enum class LetterCase { Counts, Ignored };

// Unix file types in the upper half of the external attributes.
constexpr std::uint32_t kTypeMask = 0170000, kRegular = 0100000, kFolder = 0040000,
                        kSymlink = 0120000;

// Every entry, refusing what no reviewed archive holds: links and other
// special files (written out as plain files otherwise) and two entries for
// one path (one silently replaces the other, and tools differ in which).
Result<std::vector<EntryInfo>> checked_entries(zip_t* archive, LetterCase letters) {
    // Each pass either adds one entry or fails the whole archive, so an entry's place in the
    // result is its index in the archive. Both callers rely on this when they call read_entry.
    const zip_int64_t count = zip_get_num_entries(archive, 0);
    std::vector<EntryInfo> entries;
    std::set<std::string> seen;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(archive, index, 0);
        if (!raw)
            return fail(zip_strerror(archive));
        EntryInfo entry{raw, entry_path(raw), false, 0};
        entry.folder = entry.name.ends_with('/') || entry.name.ends_with('\\');

        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) != 0)
            return fail(zip_strerror(archive));
        if (system == ZIP_OPSYS_UNIX) {
            // The Unix mode sits in the upper 16 bits, so a link with mode 0120777 leaves 0120000
            // under the mask. A type of 0 means that none was recorded, and the entry is accepted.
            const std::uint32_t type = (attributes >> 16) & kTypeMask;
            if (type == kSymlink)
                return fail(entry_message(entry.name, "is a symbolic link"));
            if (type != 0 && type != kRegular && type != kFolder)
                return fail(entry_message(entry.name, "is not a plain file or folder"));
        }

        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat_index(archive, index, 0, &stat) != 0)
            return fail(zip_strerror(archive));
        // Without this flag the size stays 0; the budget in read_entry still bounds what is really
        // unpacked.
        if (stat.valid & ZIP_STAT_SIZE)
            entry.size = stat.size;

        if (entry.path && !entry.path->empty()) {
            // The key is the cleaned path, not the raw name, so "a/b", "a\b" and "a/./b" count as
            // the same entry, as do a file "a" and a folder "a/".
            const auto generic = entry.path->generic_u8string();
            std::string key(generic.begin(), generic.end());
            if (letters == LetterCase::Ignored)
                for (char& c : key)
                    if (c >= 'A' && c <= 'Z')
                        c = static_cast<char>(c - 'A' + 'a');
            if (!seen.insert(std::move(key)).second)
                return fail(entry_message(entry.name, "appears more than once"));
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::string errno_message() {
    // An errno of 0 would describe a failure as success, so EIO stands in for it. Call this right
    // after the failing operation, before anything else can change errno.
    return std::error_code(errno ? errno : EIO, std::generic_category()).message();
}

Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    if (out)
        out.close();
    if (!out)
        return fail(errno_message());
    return {};
}

} // namespace

std::string zip_too_many_entries_message(const ZipLimits& limits) {
    return "the archive holds more than " + std::to_string(limits.entries) + " entries";
}

std::string zip_too_large_message(const ZipLimits& limits) {
    return "the archive unpacks to more than " + size_text(limits.bytes);
}

Status unpack_zip(std::span<const std::uint8_t> zip, const fs::path& folder,
                  const ZipLimits& limits) {
    auto archive = open_zip(zip, limits);
    if (!archive)
        return fail(archive.error());

    // Every entry is checked before anything is written.
    auto entries = checked_entries(archive->get(), LetterCase::Ignored);
    if (!entries)
        return fail(entries.error());
    std::uint64_t announced = 0;
    for (const auto& entry : *entries) {
        if (!entry.path)
            return fail(entry_message(entry.name, "would be written outside the updater folder"));
        // `announced` stays at or below the limit, so the subtraction cannot wrap, whereas adding
        // a huge claimed size could. With a limit of 100 and 60 announced, an entry of 50 exceeds
        // the 40 left and is refused.
        if (entry.size > limits.bytes - announced)
            return fail(zip_too_large_message(limits));
        announced += entry.size;
    }

    // One budget for all entries together, not one for each.
    std::uint64_t budget = limits.bytes;
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const EntryInfo& entry = (*entries)[i];
        const fs::path target = folder / *entry.path;
        std::error_code error;
        // An archive need not list its folders, so the parents of each file are made here; folders
        // that exist already are no error.
        fs::create_directories(entry.folder ? target : target.parent_path(), error);
        if (error)
            return fail(error.message());
        if (entry.folder || entry.path->empty())
            continue;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail(errno_message());
        auto read =
            read_entry(archive->get(), static_cast<zip_uint64_t>(i), budget, limits,
                       [&](std::string_view piece) -> Status {
                           if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size())))
                               return fail(errno_message());
                           return {};
                       });
        // The last buffered bytes are written on closing, so the file counts as complete only once
        // that has succeeded.
        if (read) {
            out.close();
            if (!out)
                read = fail(errno_message());
        }
        if (!read) {
            // A file cut short is of no use to anyone.
            out.close();
            // The stream is closed first because Windows does not delete a file that is open. What
            // remove reports is ignored, so the caller gets the failure that cut the file short.
            fs::remove(target, error);
            return read;
        }
    }
    return {};
}

Result<PlacedInstaller> find_installer(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        // An entry whose type cannot be read is passed over: the increment that follows sets
        // `error` anew, so the search goes on.
        if (!entry->is_regular_file(error))
            continue;
        const fs::path extension = entry->path().extension();
        // The comparison is exact, so "Setup.EXE" is not found. The kind comes from the extension
        // here, not from the file's contents.
        if (extension == ".exe")
            return PlacedInstaller{PayloadKind::Nsis, entry->path()};
        if (extension == ".msi")
            return PlacedInstaller{PayloadKind::Msi, entry->path()};
    }
    if (error)
        return fail(error.message());
    return fail(std::string(installer_not_in_archive_message));
}

Result<PlacedInstaller> place_installer(const HandOff& hand_off,
                                        std::span<const std::uint8_t> payload,
                                        const fs::path& parent) {
    const auto kind = payload_kind(payload);
    // Refused before the folder is made, so an unsuitable payload leaves nothing on disk.
    if (!kind || *kind == PayloadKind::Elf)
        return fail(std::string(invalid_payload_message));
    const auto folder = make_updater_folder(hand_off.appName, hand_off.version, parent);
    if (!folder)
        return fail(folder.error());
    if (*kind == PayloadKind::Zip) {
        if (auto unpacked = unpack_zip(payload, *folder); !unpacked)
            return fail(unpacked.error());
        return find_installer(*folder);
    }
    const std::string name = installer_file_name(hand_off.appName, hand_off.version, *kind);
    const fs::path path = *folder / utf8_path(name);
    if (auto written = write_file(path, payload); !written)
        return fail(written.error());
    return PlacedInstaller{*kind, path};
}

Status read_zip_entry(std::span<const std::uint8_t> zip, std::string_view name,
                      const PieceSink& sink, const ZipLimits& limits) {
    auto archive = open_zip(zip, limits);
    if (!archive)
        return fail(archive.error());
    // Entries whose path would leave the folder do not fail the archive here, since nothing is
    // written under their names.
    auto entries = checked_entries(archive->get(), LetterCase::Counts);
    if (!entries)
        return fail(entries.error());
    for (std::size_t i = 0; i < entries->size(); ++i) {
        const EntryInfo& entry = (*entries)[i];
        // The raw name is compared, not the cleaned path: asking for "app" does not find "./app".
        if (entry.name != name)
            continue;
        if (entry.size > limits.bytes)
            return fail(zip_too_large_message(limits));
        std::uint64_t budget = limits.bytes;
        // The sink may already have taken some pieces when this fails, so its receiver must not
        // use them until success is returned.
        return read_entry(archive->get(), static_cast<zip_uint64_t>(i), budget, limits, sink);
    }
    return fail(std::string(installer_not_in_archive_message));
}

} // namespace vh
