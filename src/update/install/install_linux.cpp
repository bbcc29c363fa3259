#include "update/fetch/download.hpp"
#include "update/fetch/payload.hpp"
#include "update/install/handoff.hpp"
#include "update/install/handoff_files.hpp"
#include "update/install/install.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace vh {
namespace {

ThisRun& run_record() {
    static ThisRun run;
    return run;
}

std::string errno_text(int error) {
    return std::strerror(error);
}

} // namespace

void remember_this_run(int argc, char** argv) {
    ThisRun& run = run_record();
    std::error_code error;
    // The kernel's link names the file whatever argv[0] or the working directory say. On failure
    // the path stays empty, which install_release reports as an error.
    run.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    run.argv0 = argc > 0 ? argv[0] : "";
    // With argc 0 both ends are argv itself, so the list is empty and argv[0] is not skipped past
    // the end.
    run.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    run.env.clear();
    for (char** variable = environ; variable && *variable; ++variable)
        run.env.emplace_back(*variable);
}

const ThisRun& this_run() {
    return run_record();
}

namespace {

// Enough of an ELF header to tell the machine it is for.
constexpr std::size_t kElfHead = 64;
constexpr std::size_t kMiB = std::size_t(1) << 20;

constexpr std::string_view abandoned_message =
    "the app was closed while the update was being written";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

} // namespace

Status stream_executable(std::string_view payload, std::string_view file_name,
                         const PieceSink& sink) {
    auto kind = payload_kind(payload);
    if (!kind)
        return fail(kind.error());
    // An ELF payload for another machine does not return here: it falls through to the next test,
    // is no zip either, and is refused there.
    if (*kind == PayloadKind::Elf && elf_runs_here(payload))
        return sink(payload);
    if (*kind != PayloadKind::Zip)
        return fail(std::string(invalid_payload_message));
    // The entry's first bytes are held back until they show an executable.
    std::string head;
    bool shown = false;
    auto read = read_zip_entry(bytes_of(payload), file_name, [&](std::string_view piece) -> Status {
        if (shown)
            return sink(piece);
        // Takes only what the head still lacks. With pieces of 40 and 100 bytes, the first gives
        // 40 and the second 24, which fills the 64; the other 76 go to the sink right after the
        // head.
        const std::size_t taken = std::min(piece.size(), kElfHead - head.size());
        head.append(piece.substr(0, taken));
        piece.remove_prefix(taken);
        // Success without output: the reader goes on to the next piece while the sink has seen
        // nothing.
        if (head.size() < kElfHead)
            return {};
        if (!elf_runs_here(head))
            return fail(std::string(invalid_payload_message));
        shown = true;
        if (auto given = sink(head); !given)
            return given;
        return piece.empty() ? Status{} : sink(piece);
    });
    // Covers the sink's own failures too. The sink may have taken bytes by then, so a caller has
    // to throw away what it wrote, as replace_executable does.
    if (!read)
        return read;
    if (!shown) {
        // An entry shorter than the held-back part.
        if (!elf_runs_here(head))
            return fail(std::string(invalid_payload_message));
        return sink(head);
    }
    return {};
}

namespace {

// A plain file the release tool names, read only as far as asked.
struct ToolFile {
    // Below zero means nothing to close. The destructor closes the file on every return path of
    // the two checks, early failures included.
    int fd = -1;
    std::uint64_t size = 0;
    ~ToolFile() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Opened without waiting: a FIFO or a device would hold open() (or the
// first read) until some writer came, so anything but a plain file is
// refused by what the opened descriptor is.
Status open_tool_file(const std::filesystem::path& file, ToolFile& opened) {
    opened.fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    struct stat info;
    if (opened.fd < 0 || ::fstat(opened.fd, &info) != 0)
        return fail(file.string() + ": " + errno_text(errno));
    if (!S_ISREG(info.st_mode))
        return fail(file.string() + ": not a plain file");
    const int flags = ::fcntl(opened.fd, F_GETFL);
    if (flags < 0 || ::fcntl(opened.fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return fail(file.string() + ": " + errno_text(errno));
    opened.size = static_cast<std::uint64_t>(info.st_size);
    return {};
}

// Fills `bytes` up to the size it comes with and shrinks it to what the file really held, so the
// caller sets the most that is read through the string's length.
Status read_tool_file(const std::filesystem::path& file, const ToolFile& opened,
                      std::string& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t got = ::read(opened.fd, bytes.data() + at, bytes.size() - at);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return fail(file.string() + ": " + errno_text(errno));
        if (got == 0)
            break;
        at += static_cast<std::size_t>(got);
    }
    bytes.resize(at);
    return {};
}

} // namespace

Status check_release_payload(const std::filesystem::path& file, std::string_view file_name) {
    ToolFile opened;
    if (auto open = open_tool_file(file, opened); !open)
        return open;
    // Keeps the division in the message below exact: a limit that is no whole number of MiB would
    // be told too small.
    static_assert(kMaxPayloadBytes % kMiB == 0);
    if (opened.size > kMaxPayloadBytes)
        return fail("the payload is larger than " + std::to_string(kMaxPayloadBytes / kMiB) +
                    " MiB, the most an app downloads");
    std::string payload(static_cast<std::size_t>(opened.size), '\0');
    if (auto read = read_tool_file(file, opened, payload); !read)
        return read;
    // The sink drops the bytes. What counts is that the payload takes the same path through
    // stream_executable as it does in an installation.
    return stream_executable(payload, file_name, [](std::string_view) -> Status { return {}; });
}

Status check_release_entry(const std::filesystem::path& file) {
    ToolFile opened;
    if (auto open = open_tool_file(file, opened); !open)
        return open;
    const ZipLimits limits;
    if (opened.size > limits.bytes)
        return fail(zip_too_large_message(limits));
    // Only the first 64 bytes are needed to tell the machine. A shorter file leaves a shorter
    // head, which elf_runs_here then judges as it is.
    std::string head(kElfHead, '\0');
    if (auto read = read_tool_file(file, opened, head); !read)
        return read;
    if (!elf_runs_here(head))
        return fail(std::string(invalid_payload_message));
    return {};
}

InstallWrites& install_writes() {
    static InstallWrites writes;
    return writes;
}

// The lock is held for making the temporary file and for the rename, but not while bytes are
// written, so abandon_installation never waits for a long write. It may therefore remove the file
// between two slices; the writer notices at its next check, at the latest just before the rename.
Status replace_executable(const std::filesystem::path& target, const PieceSource& source,
                          InstallWrites& writes) {
    const std::filesystem::path folder = target.parent_path();
    std::string temp;
    int fd = -1;
    std::size_t written = 0;
    const std::chrono::milliseconds pause = install_write_pause();

    // The temporary file goes, unless the app's end took it already.
    const auto discard = [&] {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        std::lock_guard guard(writes.lock);
        // abandon_installation clears writes.temp once it has removed the file, so a name that no
        // longer matches means there is nothing left to unlink. This also makes a second discard
        // harmless.
        if (!temp.empty() && writes.temp == temp) {
            ::unlink(temp.c_str());
            writes.temp.clear();
        }
    };
    const auto give_up = [&](std::string what) -> Status {
        // Kept before discard, whose close and unlink may set errno to something else.
        const int error = errno;
        discard();
        return fail(what + ": " + errno_text(error));
    };
    const auto abandoned = [&] {
        std::lock_guard guard(writes.lock);
        return writes.abandoned;
    };

    // Made at the first byte, so that a payload refused on its first bytes
    // leaves nothing to clean up.
    const auto open_temp = [&]() -> Status {
        struct stat current;
        if (::stat(target.c_str(), &current) != 0)
            return fail("cannot read " + target.string() + ": " + errno_text(errno));
        // In the target's own folder, because a rename is atomic only within one file system.
        std::string name =
            (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
        {
            // Check, creation and record form one step under the lock. An abandonment comes either
            // before it, and no file is made, or after it, and finds the name to remove.
            std::lock_guard guard(writes.lock);
            if (writes.abandoned)
                return fail(std::string(abandoned_message));
            fd = ::mkostemp(name.data(), O_CLOEXEC);
            // mkostemp has put the real letters over the X's in `name`, so this is the path of the
            // file itself.
            if (fd >= 0)
                temp = writes.temp = name;
        }
        if (fd < 0) {
            const int error = errno;
            if (error == EACCES || error == EPERM || error == EROFS)
                return fail("cannot replace " + target.string() +
                            ": this user may not write to its folder (an installation for the "
                            "whole system is updated by its package manager or administrator)");
            return fail("cannot write beside " + target.string() + ": " + errno_text(error));
        }
        // Held until the file is in place: a start of the app meanwhile
        // leaves a file that is being written alone.
        (void)::flock(fd, LOCK_EX | LOCK_NB);
        // mkostemp makes the file readable and writable for its owner only; without the old mode
        // the new executable could not be started. The mask leaves out the file type bits that
        // st_mode also carries.
        if (::fchmod(fd, current.st_mode & 07777) != 0)
            return give_up("cannot set the mode of " + temp);
        return {};
    };

    // Written as it comes, a slice at a time, so that the app's end is seen
    // between slices.
    const PieceSink sink = [&](std::string_view piece) -> Status {
        if (fd < 0)
            if (auto opened = open_temp(); !opened)
                return opened;
        while (!piece.empty()) {
            if (abandoned())
                return fail(std::string(abandoned_message));
            // A slice ends at the next whole MiB of the file, however the pieces are cut. With 1.5
            // MiB written, at most 0.5 MiB goes out, so the count meets the exact multiple that
            // the pause below tests for.
            const std::string_view slice = piece.substr(0, kMiB - written % kMiB);
            const ssize_t wrote = ::write(fd, slice.data(), slice.size());
            if (wrote < 0) {
                if (errno == EINTR)
                    continue;
                return give_up("cannot write " + temp);
            }
            // write may take less than it was given; the rest goes out on the next turn.
            piece.remove_prefix(std::size_t(wrote));
            written += std::size_t(wrote);
            if (written % kMiB == 0 && pause.count() > 0)
                std::this_thread::sleep_for(pause);
        }
        return {};
    };

    Status given = source(sink);
    if (given && fd < 0)
        given = open_temp(); // an empty executable
    // Also reached after give_up has discarded already, which does no harm: the descriptor is -1
    // and writes.temp is empty by then.
    if (!given) {
        discard();
        return given;
    }
    // The contents have to be on disk before the rename. Otherwise a power cut could leave the
    // target's name on a file with missing data.
    if (::fsync(fd) != 0)
        return give_up("cannot write " + temp);
    {
        // Held over both the check and the rename, so that an abandonment cannot fall between
        // them: it either prevents the rename or finds it done.
        std::lock_guard guard(writes.lock);
        if (writes.abandoned) {
            // The file is gone with the app's end.
            ::close(fd);
            return fail(std::string(abandoned_message));
        }
        if (::rename(temp.c_str(), target.c_str()) != 0) {
            const int error = errno;
            ::unlink(temp.c_str());
            writes.temp.clear();
            ::close(fd);
            if (error == EACCES || error == EPERM)
                return fail("cannot replace " + target.string() +
                            ": this user may not replace it (an installation for the whole "
                            "system is updated by its package manager or administrator)");
            return fail("cannot replace " + target.string() + ": " + errno_text(error));
        }
        writes.temp.clear();
    }
    // Flushed above: closing can no longer lose what was written.
    ::close(fd);
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    // Success even when the folder could not be synced, as the new executable is in place already.
    return {};
}

Status replace_executable(const std::filesystem::path& target, std::string_view bytes,
                          InstallWrites& writes) {
    // The lambda holds only a view. That is enough, since the source is called before this
    // returns.
    return replace_executable(
        target, [bytes](const PieceSink& sink) { return sink(bytes); }, writes);
}

// Waits while a writer is making or renaming its file, then sets the flag and removes the file in
// one step. The descriptor stays with the writer, which closes it when it sees the flag.
void abandon_installation(InstallWrites& writes) {
    std::lock_guard guard(writes.lock);
    writes.abandoned = true;
    if (!writes.temp.empty()) {
        ::unlink(writes.temp.c_str());
        writes.temp.clear();
    }
}

namespace {

// ".<name>.update-" and the 6 letters and digits mkostemp puts in.
bool is_update_file_name(std::string_view file, std::string_view prefix) {
    // For an executable called "app" the prefix ".app.update-" has 12 characters, so only names of
    // exactly 18 pass.
    if (!file.starts_with(prefix) || file.size() != prefix.size() + 6)
        return false;
    return std::ranges::all_of(file.substr(prefix.size()), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
}

} // namespace

std::size_t remove_stale_update_files(const std::filesystem::path& executable) {
    // Nothing can go where this user may not write (a system-wide install).
    if (executable.empty() || ::access(executable.parent_path().c_str(), W_OK) != 0)
        return 0;
    const std::string prefix = "." + executable.filename().string() + ".update-";
    const int dir = ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0)
        return 0;
    // Names are gathered first, so that no file is removed from the folder while it is being
    // listed.
    std::vector<std::string> names;
    std::error_code error;
    for (std::filesystem::directory_iterator entry(executable.parent_path(), error), end;
         !error && entry != end; entry.increment(error)) {
        std::string name = entry->path().filename().string();
        if (is_update_file_name(name, prefix))
            names.push_back(std::move(name));
    }
    std::size_t removed = 0;
    for (const auto& name : names) {
        // Never through a link, never a file of another user, never one that
        // an installation is still writing (it holds a lock on it).
        const int fd =
            ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        // The order of the tests matters. Once the lock is held, the name is looked up again: an
        // installation may have renamed its file away since the open, and another file may have
        // the name. Only when device and inode still agree is it unlinked.
        struct stat opened, named;
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_uid == ::geteuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
            ::unlinkat(dir, name.c_str(), 0) == 0)
            ++removed;
        ::close(fd);
    }
    ::close(dir);
    return removed;
}

Status install_release(const ReleaseOffer&, const std::string& payload) {
    const ThisRun& run = this_run();
    if (run.executable.empty())
        return fail("cannot tell where the running executable is");
    // A zip payload has to hold an entry with the running file's present name, so a renamed
    // executable looks for its new name.
    const std::string name = run.executable.filename().string();
    return replace_executable(run.executable, [&](const PieceSink& sink) {
        return stream_executable(payload, name, sink);
    });
}

void restart_app() {
    run_exit_cleanup();
    // The web view's processes are left running: the exec closes their
    // connections, they write the storage back and end, and the new image
    // waits for them and reaps them before it opens the storage.
    const ThisRun& run = this_run();
    std::vector<char*> argv;
    std::string argv0 = run.argv0.empty() ? run.executable.string() : run.argv0;
    argv.push_back(argv0.data());
    std::vector<std::string> args = run.args;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    // The user's environment, not this run's changes to it: the new image
    // makes its own renderer choice.
    std::vector<std::string> env = run.env;
    std::vector<char*> envp;
    for (auto& variable : env)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    close_descriptors_on_exec();
    ::execve(run.executable.c_str(), argv.data(), envp.data());
    const std::string line =
        "update check: cannot start " + run.executable.string() + ": " + errno_text(errno) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::_Exit(1);
}

} // namespace vh
