#include "content/download_files.hpp"

#include "content/downloads.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vh {
namespace {

std::string error_text(int error) {
    return std::strerror(error);
}

struct Fd {
    int fd = -1;
    explicit Fd(int value) : fd(value) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool same(const struct stat& st, const OwnedEntry& entry) {
    return static_cast<std::uint64_t>(st.st_dev) == entry.device &&
           static_cast<std::uint64_t>(st.st_ino) == entry.inode;
}

bool exists_at(int dir, const std::string& name) {
    struct stat st {};
    return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
}

// Copies `from` into `to` whole; false on any error.
bool copy_all(int from, int to) {
    std::array<char, 1 << 16> buffer{};
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(to, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            done += put;
        }
    }
}

enum class Move { Done, Taken, Failed };

// One attempt at one name.
Move move_once(int work, const std::string& file, int downloads, const std::string& candidate,
               const std::filesystem::path& downloadsPath,
               const std::function<void(const OwnedEntry&)>& copying, std::string& error) {
    if (::renameat2(work, file.c_str(), downloads, candidate.c_str(), RENAME_NOREPLACE) == 0)
        return Move::Done;
    if (errno == EEXIST)
        return Move::Taken;
    if (errno != EXDEV) {
        // A file system without the refusing rename: a hard link refuses an
        // existing name too.
        if (::linkat(work, file.c_str(), downloads, candidate.c_str(), 0) == 0) {
            ::unlinkat(work, file.c_str(), 0);
            return Move::Done;
        }
        if (errno == EEXIST)
            return Move::Taken;
        if (errno != EXDEV) {
            error = error_text(errno);
            return Move::Failed;
        }
    }
    // Another disk: into a file made here, which no link can stand for.
    Fd out(::openat(downloads, candidate.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (out.fd < 0) {
        if (errno == EEXIST)
            return Move::Taken;
        error = error_text(errno);
        return Move::Failed;
    }
    struct stat st {};
    ::fstat(out.fd, &st);
    const OwnedEntry made{downloadsPath / candidate, static_cast<std::uint64_t>(st.st_dev),
                          static_cast<std::uint64_t>(st.st_ino), false};
    if (copying)
        copying(made);
    Fd in(::openat(work, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (in.fd < 0 || !copy_all(in.fd, out.fd) || ::fsync(out.fd) != 0) {
        error = error_text(errno);
        remove_owned(made);
        return Move::Failed;
    }
    ::unlinkat(work, file.c_str(), 0);
    return Move::Done;
}

} // namespace

Result<OwnedEntry> make_work_folder(const std::filesystem::path& parent) {
    if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST)
        return fail("cannot make " + parent.string() + ": " + error_text(errno));
    std::string pattern = (parent / "download-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return fail("cannot make a folder in " + parent.string() + ": " + error_text(errno));
    struct stat st {};
    if (::lstat(pattern.c_str(), &st) != 0)
        return fail("cannot read " + pattern + ": " + error_text(errno));
    return OwnedEntry{pattern, static_cast<std::uint64_t>(st.st_dev),
                      static_cast<std::uint64_t>(st.st_ino), true};
}

void remove_owned(const OwnedEntry& entry) {
    if (!entry.folder) {
        struct stat st {};
        if (::lstat(entry.path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && same(st, entry))
            ::unlink(entry.path.c_str());
        return;
    }
    const int fd = ::open(entry.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !same(st, entry)) {
        ::close(fd);
        return;
    }
    DIR* dir = ::fdopendir(fd); // owns fd from here
    if (!dir) {
        ::close(fd);
        return;
    }
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == "..")
            continue;
        // Whatever is in the folder went there through the app; a folder in
        // it is none of the web view's and stays.
        ::unlinkat(fd, item->d_name, 0);
    }
    ::closedir(dir);
    ::rmdir(entry.path.c_str());
}

Result<std::string> move_into_downloads(const OwnedEntry& work, const std::string& file,
                                        const std::filesystem::path& downloads,
                                        const std::string& name,
                                        const std::function<void(const OwnedEntry&)>& copying) {
    if (::mkdir(downloads.c_str(), 0755) != 0 && errno != EEXIST)
        return fail("cannot make " + downloads.string() + ": " + error_text(errno));
    Fd workFd(::open(work.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (workFd.fd < 0 || ::fstat(workFd.fd, &st) != 0 || !same(st, work))
        return fail(work.path.string() + " is not the download's own folder");
    // The Downloads folder itself may be a link: the player's own choice.
    Fd downloadsFd(::open(downloads.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (downloadsFd.fd < 0)
        return fail("cannot open " + downloads.string() + ": " + error_text(errno));
    std::string error;
    bool done = false;
    const auto taken = [&](std::string_view candidate) {
        const std::string text(candidate);
        if (exists_at(downloadsFd.fd, text) ||
            exists_at(downloadsFd.fd, text + std::string(kPartSuffix)))
            return true;
        switch (move_once(workFd.fd, file, downloadsFd.fd, text, downloads, copying, error)) {
        case Move::Done:
            done = true;
            return false;
        case Move::Taken:
            return true;
        case Move::Failed:
            return false; // ends the search; `done` tells
        }
        return true;
    };
    auto found = free_download_name(name, taken);
    if (!found)
        return fail("no free name for " + name + " in " + downloads.string());
    if (!done)
        return fail("cannot move " + name + " into " + downloads.string() + ": " + error);
    return *found;
}

std::string journal_text(const std::vector<OwnedEntry>& entries) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& entry : entries)
        list.push_back({{"path", entry.path.string()},
                        {"device", entry.device},
                        {"inode", entry.inode},
                        {"folder", entry.folder}});
    return list.dump() + "\n";
}

std::vector<OwnedEntry> parse_journal(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    std::vector<OwnedEntry> entries;
    if (!json.is_array())
        return entries;
    for (const auto& item : json) {
        if (!item.is_object() || !item.contains("path") || !item["path"].is_string() ||
            !item.contains("device") || !item["device"].is_number_unsigned() ||
            !item.contains("inode") || !item["inode"].is_number_unsigned() ||
            !item.contains("folder") || !item["folder"].is_boolean())
            return {};
        const std::filesystem::path path = item["path"].get<std::string>();
        if (!path.is_absolute())
            return {};
        entries.push_back({path, item["device"].get<std::uint64_t>(),
                           item["inode"].get<std::uint64_t>(), item["folder"].get<bool>()});
    }
    return entries;
}

std::vector<OwnedEntry> read_journal(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return parse_journal(text.str());
}

Status write_journal(const std::filesystem::path& file, const std::vector<OwnedEntry>& entries) {
    if (entries.empty()) {
        if (::unlink(file.c_str()) != 0 && errno != ENOENT)
            return fail("cannot remove " + file.string() + ": " + error_text(errno));
        return {};
    }
    const std::filesystem::path temporary = file.string() + ".new";
    const std::string text = journal_text(entries);
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (out.fd < 0)
        return fail("cannot write " + temporary.string() + ": " + error_text(errno));
    if (::write(out.fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::fsync(out.fd) != 0)
        return fail("cannot write " + temporary.string() + ": " + error_text(errno));
    if (::rename(temporary.c_str(), file.c_str()) != 0)
        return fail("cannot write " + file.string() + ": " + error_text(errno));
    return {};
}

void sweep_journal(const std::filesystem::path& file) {
    for (const auto& entry : read_journal(file))
        remove_owned(entry);
    ::unlink(file.c_str());
}

std::optional<std::uint64_t> free_disk_bytes(const std::filesystem::path& path) {
    struct statvfs fs {};
    if (::statvfs(path.c_str(), &fs) != 0)
        return std::nullopt;
    return static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
}

} // namespace vh
