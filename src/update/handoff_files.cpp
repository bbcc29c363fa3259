/*
 * Puts an update payload on disk as an installer file and reports its kind and path.
 * place_installer tells the kind from the bytes, makes a new randomly named folder, and either
 * writes the one file there or unpacks an archive and searches the result for an installer.
 * read_zip_entry uses the same archive reading but keeps one entry in memory and writes nothing to
 * disk.
 */
#include "update/handoff_files.hpp"

#include <cerrno>
#include <fstream>
#include <memory>
#include <optional>
#include <sodium.h>
#include <system_error>
#include <vector>
#include <zip.h>

namespace vh {

namespace fs = std::filesystem;

namespace {

// From char8_t text fs::path reads the bytes as UTF-8 on every platform; plain char would mean the
// active code page on Windows.
fs::path utf8_path(std::string_view text) {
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
    // sodium_init may be called again: it returns 1 once the library is set up, so only a negative
    // value is a failure.
    if (sodium_init() < 0)
        std::terminate(); // no source of randomness: nothing sound can follow
    std::string suffix;
    // randombytes_uniform gives each character the same chance; the remainder of a random byte
    // would favour the first ones, as 256 is not a multiple of 62.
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
        // create_directory returns true only when it made the folder, so the caller gets a new
        // one. False without an error means the folder was already there and the loop draws
        // another suffix; a real error, such as a missing parent, ends the loop at once.
        std::error_code error;
        if (fs::create_directory(candidate, error))
            return candidate;
        if (error)
            return fail(error.message());
    }
    return fail(std::make_error_code(std::errc::file_exists).message());
}

namespace {

struct ZipDiscard {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipDiscard>;

// The message belongs to the error object, so it is copied before zip_error_fini releases it. The
// caller must not use the error afterwards.
std::string zip_error_text(zip_error_t* error) {
    std::string text = zip_error_strerror(error);
    zip_error_fini(error);
    return text;
}

Result<Zip> open_zip(std::span<const std::uint8_t> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller, and libzip reads from it without a copy, so the
    // bytes must outlive the returned Zip.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source)
        return fail(zip_error_text(&error));
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        // Only a successful open takes over the source; after a failure it still has to be freed
        // here.
        zip_source_free(source);
        return fail(zip_error_text(&error));
    }
    zip_error_fini(&error);
    return Zip(archive);
}

// Reads entry `index` whole, passing each piece to `sink`.
template <class Sink> Status read_entry(zip_t* archive, zip_uint64_t index, Sink&& sink) {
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
        if (auto written = sink(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
            !written) {
            zip_fclose(file);
            return written;
        }
    }
    // zip_fclose returns the error code itself, so the text is built from that code and not from
    // the archive.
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
    if (name.size() >= 2 && name[1] == ':')
        return std::nullopt; // a drive ("C:...")
    // Parts are collected before they are joined so that ".." can drop the one before it:
    // "a/../b.exe" becomes "b.exe", while "a/../../b.exe" meets an empty list at its second ".."
    // and is refused.
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    // A name ending in a separator gets one more round with an empty part, which is skipped. An
    // empty name gives an empty path, not a refusal.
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

Status write_file(const fs::path& path, std::span<const std::uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out)
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    // Buffered bytes may be written only on closing, so a full disk can first show here; the
    // destructor would drop that error.
    if (out)
        out.close();
    if (!out)
        return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    return {};
}

} // namespace

Status unpack_zip(std::span<const std::uint8_t> zip, const fs::path& folder) {
    auto archive = open_zip(zip);
    if (!archive)
        return fail(archive.error());
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);

    // Every name is checked before anything is written.
    std::vector<std::pair<fs::path, bool>> targets; // path inside the folder, is a folder
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), 0);
        if (!raw)
            return fail(zip_strerror(archive->get()));
        const std::string_view name(raw);
        const auto path = entry_path(name);
        if (!path)
            return fail("the archive entry \"" + std::string(name) +
                        "\" would be written outside the updater folder");
        // One element is added per entry, so targets[i] belongs to entry i in the second loop. The
        // folder mark is taken from the raw name because entry_path drops the trailing separator.
        targets.emplace_back(*path, name.ends_with('/') || name.ends_with('\\'));
    }

    for (zip_int64_t i = 0; i < count; ++i) {
        const auto& [relative, is_folder] = targets[static_cast<std::size_t>(i)];
        const fs::path target = folder / relative;
        std::error_code error;
        // An archive need not list a folder before the files in it, so the parent is made for each
        // file. An existing folder is no error, which is why the error is tested and not the
        // return value.
        fs::create_directories(is_folder ? target : target.parent_path(), error);
        if (error)
            return fail(error.message());
        // An entry such as "a/.." comes down to the updater folder itself and leaves no file to
        // write.
        if (is_folder || relative.empty())
            continue;
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out)
            return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
        auto read = read_entry(
            archive->get(), static_cast<zip_uint64_t>(i), [&](std::string_view piece) -> Status {
                if (!out.write(piece.data(), static_cast<std::streamsize>(piece.size())))
                    return fail(
                        std::error_code(errno ? errno : EIO, std::generic_category()).message());
                return {};
            });
        if (!read)
            return read;
        out.close();
        if (!out)
            return fail(std::error_code(errno ? errno : EIO, std::generic_category()).message());
    }
    return {};
}

Result<PlacedInstaller> find_installer(const fs::path& folder) {
    std::error_code error;
    // Only the top level is searched, the extension must be in lower case, and the first match in
    // the unspecified directory order wins. A failed open or step also makes the iterator equal to
    // the end, so the error is looked at after the loop.
    for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
         entry.increment(error)) {
        if (!entry->is_regular_file(error))
            continue;
        const fs::path extension = entry->path().extension();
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
    // Unrecognised bytes and ELF files are refused before a folder is made.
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

Result<std::string> read_zip_entry(std::span<const std::uint8_t> zip, std::string_view name) {
    auto archive = open_zip(zip);
    if (!archive)
        return fail(archive.error());
    const zip_int64_t count = zip_get_num_entries(archive->get(), 0);
    for (zip_int64_t i = 0; i < count; ++i) {
        const char* raw = zip_get_name(archive->get(), static_cast<zip_uint64_t>(i), 0);
        // Names are compared byte for byte and the first match is read. An entry whose name cannot
        // be had is passed over here, while unpack_zip fails on it.
        if (!raw || std::string_view(raw) != name)
            continue;
        std::string contents;
        auto read = read_entry(archive->get(), static_cast<zip_uint64_t>(i),
                               [&](std::string_view piece) -> Status {
                                   contents += piece;
                                   return {};
                               });
        if (!read)
            return fail(read.error());
        return contents;
    }
    return fail(std::string(installer_not_in_archive_message));
}

} // namespace vh
