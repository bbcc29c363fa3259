/*
 * Replaces the running Linux executable with a downloaded one and then starts it in the same
 * process. The path, arguments and environment are stored once by remember_this_run in a single
 * function-local record, which install_release and restart_app read later, so it has to run before
 * either of them. An install turns the payload into executable bytes, writes those to a temporary
 * file beside the target and renames it into place. A restart runs the exit cleanup, ends the web
 * processes, marks open descriptors to close and calls execve.
 */
#include "update/handoff.hpp"
#include "update/handoff_files.hpp"
#include "update/install.hpp"
#include "update/payload.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
    // Read before any install: once a rename has replaced the file, this link names the old one
    // with " (deleted)" appended. A failed read leaves the path empty, which install_release
    // refuses.
    run.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // With argc 0 there is no argv[0] to read, so argv0 stays empty and the argument range below
    // is empty too.
    run.argv0 = argc > 0 ? argv[0] : "";
    run.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    run.env.clear();
    for (char** variable = environ; variable && *variable; ++variable)
        run.env.emplace_back(*variable);
}

const ThisRun& this_run() {
    return run_record();
}

// Accepts either a bare ELF file or a zip with an entry called file_name. An ELF that
// elf_runs_here rejects falls through to the zip test and gets the same invalid-payload message as
// any other kind.
Result<std::string> executable_from_payload(std::string_view payload, std::string_view file_name) {
    auto kind = payload_kind(payload);
    if (!kind)
        return fail(kind.error());
    if (*kind == PayloadKind::Elf && elf_runs_here(payload))
        return std::string(payload);
    if (*kind != PayloadKind::Zip)
        return fail(std::string(invalid_payload_message));
    auto entry = read_zip_entry(payload, file_name);
    if (!entry)
        return entry;
    // The unpacked entry has to pass the same test as a bare ELF, and does so before anything is
    // written to disk.
    if (!elf_runs_here(*entry))
        return fail(std::string(invalid_payload_message));
    return entry;
}

// Writes a complete new file and renames it over the target, so whoever opens the path finds the
// old file or the whole new one. The running process keeps using the old file's inode; writing
// into it directly would fail with ETXTBSY.
Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
    struct stat current;
    if (::stat(target.c_str(), &current) != 0)
        return fail("cannot read " + target.string() + ": " + errno_text(errno));
    const std::filesystem::path folder = target.parent_path();
    // The temporary file shares the target's folder because rename cannot cross file systems. For
    // /opt/app/tool the template is /opt/app/.tool.update-XXXXXX, and mkostemp overwrites the six
    // X characters in this string with the name it chose.
    std::string temp = (folder / ("." + target.filename().string() + ".update-XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            return fail("cannot replace " + target.string() +
                        ": this user may not write to its folder (an installation for the whole "
                        "system is updated by its package manager or administrator)");
        return fail("cannot write beside " + target.string() + ": " + errno_text(error));
    }
    // Keeps errno before close and unlink can change it. It closes fd, so it may be used only
    // until the close below; later failures do their own unlinking.
    const auto give_up = [&](std::string what) -> Status {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(what + ": " + errno_text(error));
    };
    // mkostemp creates the file with mode 0600, so without this step other users could no longer
    // run the program. The mask drops the file type bits: 0100755 becomes 0755.
    if (::fchmod(fd, current.st_mode & 07777) != 0)
        return give_up("cannot set the mode of " + temp);
    // write may take fewer bytes than asked, so done moves on by what was accepted; an interrupted
    // call is repeated from the same place.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return give_up("cannot write " + temp);
        }
        done += std::size_t(wrote);
    }
    // The contents must be on disk before the rename, or a crash could leave the target's name on
    // an empty or partial file.
    if (::fsync(fd) != 0)
        return give_up("cannot write " + temp);
    // close can still report a delayed write error. Linux releases the descriptor even then, so it
    // is not closed a second time.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        return fail("cannot write " + temp + ": " + errno_text(error));
    }
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        if (error == EACCES || error == EPERM)
            return fail("cannot replace " + target.string() +
                        ": this user may not replace it (an installation for the whole system is "
                        "updated by its package manager or administrator)");
        return fail("cannot replace " + target.string() + ": " + errno_text(error));
    }
    // The rename itself reaches the disk with the folder.
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
    return {};
}

Status install_release(const ReleaseOffer&, const std::string& payload) {
    const ThisRun& run = this_run();
    if (run.executable.empty())
        return fail("cannot tell where the running executable is");
    // A zip entry is looked up under the name the running executable has on disk, so a renamed
    // installation looks for its new name.
    auto executable = executable_from_payload(payload, run.executable.filename().string());
    if (!executable)
        return fail(executable.error());
    return replace_executable(run.executable, *executable);
}

namespace {

// Lists direct children of this process by scanning /proc. Processes can end during the scan, so
// an entry that cannot be opened or read is skipped.
std::vector<pid_t> web_processes() {
    std::vector<pid_t> children;
    const pid_t self = ::getpid();
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "pid (comm) state ppid ...": the name may hold anything but ends
        // at the last ')'.
        const int fd = ::open((entry.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        char buffer[512];
        const ssize_t got = ::read(fd, buffer, sizeof(buffer) - 1);
        ::close(fd);
        if (got <= 0)
            continue;
        const std::string_view line(buffer, std::size_t(got));
        const auto nameEnd = line.rfind(')');
        // In "42 (a) S 7" the ')' is at index 5 and the parent id starts at index 9, hence the
        // step of four. A line too short to hold a parent id is skipped.
        if (nameEnd == std::string_view::npos || nameEnd + 4 >= line.size())
            continue;
        const std::string rest(line.substr(nameEnd + 4)); // past ") S "
        if (std::atol(rest.c_str()) != self)
            continue;
        // A process that has ended already has no executable: reap it too.
        const auto executable = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (error || is_web_process(executable))
            children.push_back(static_cast<pid_t>(std::atol(name.c_str())));
    }
    return children;
}

// True once the child is reaped, by us or by whoever else waits for it.
bool reaped(pid_t child, int options) {
    // With WNOHANG a result of 0 means the child still runs and gives false; with options 0 the
    // call blocks until the child ends.
    for (;;) {
        const pid_t got = ::waitpid(child, nullptr, options);
        if (got < 0 && errno == EINTR)
            continue;
        return got == child || (got < 0 && errno == ECHILD);
    }
}

} // namespace

bool is_web_process(const std::filesystem::path& executable) {
    const std::string name = executable.filename().string();
    return name.starts_with("WebKit") || name == "bwrap" || name == "xdg-dbus-proxy";
}

// Asks every listed child to end, polls about every 10 ms until the limit, then kills those that
// remain.
void end_web_processes(std::chrono::milliseconds limit) {
    std::vector<pid_t> children = web_processes();
    for (pid_t child : children)
        ::kill(child, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!children.empty() && std::chrono::steady_clock::now() < deadline) {
        std::erase_if(children, [](pid_t child) { return reaped(child, WNOHANG); });
        if (!children.empty())
            ::usleep(10000);
    }
    // The wait after SIGKILL blocks and is not bounded by limit; it collects the exit status so
    // that no zombie is left.
    for (pid_t child : children) {
        ::kill(child, SIGKILL);
        (void)reaped(child, 0);
    }
}

// Marks descriptors from 3 up instead of closing them, so they stay usable until execve succeeds.
// Standard input, output and error pass to the new image.
void close_descriptors_on_exec() {
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0)
        return;
    // Kernels before 5.11: one by one.
    std::vector<int> open;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        const int fd = std::atoi(entry.path().filename().c_str());
        if (fd > 2)
            open.push_back(fd);
    }
    // The list may include the descriptor that the directory scan itself used. It is closed by
    // now, so F_GETFD fails and it is passed over.
    for (int fd : open) {
        const int flags = ::fcntl(fd, F_GETFD);
        if (flags >= 0)
            (void)::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
    }
}

// Does not return: either execve replaces the process image or the process exits with status 1.
void restart_app() {
    run_exit_cleanup();
    // The web processes would otherwise end after the exec as children
    // nobody knows of, and stay as zombies for the whole next run.
    end_web_processes(std::chrono::seconds(3));
    const ThisRun& run = this_run();
    std::vector<char*> argv;
    std::string argv0 = run.argv0.empty() ? run.executable.string() : run.argv0;
    argv.push_back(argv0.data());
    // execve wants pointers to writable characters, so the strings are copied. These copies must
    // stay alive and unchanged until the call, because argv only points into them.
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
    // Done last before execve so that descriptors opened by the earlier steps are covered as well.
    close_descriptors_on_exec();
    ::execve(run.executable.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. _Exit skips atexit handlers and static destructors;
    // run_exit_cleanup has already run.
    const std::string line =
        "update check: cannot start " + run.executable.string() + ": " + errno_text(errno) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::_Exit(1);
}

} // namespace vh
