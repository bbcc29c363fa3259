#include "update/handoff.hpp"
#include "update/handoff_files.hpp"
#include "update/install.hpp"
#include "update/payload.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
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
    run.executable = std::filesystem::read_symlink("/proc/self/exe", error);
    run.argv0 = argc > 0 ? argv[0] : "";
    run.args.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
}

const ThisRun& this_run() {
    return run_record();
}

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
    if (!elf_runs_here(*entry))
        return fail(std::string(invalid_payload_message));
    return entry;
}

Status replace_executable(const std::filesystem::path& target, std::string_view bytes) {
    struct stat current;
    if (::stat(target.c_str(), &current) != 0)
        return fail("cannot read " + target.string() + ": " + errno_text(errno));
    const std::filesystem::path folder = target.parent_path();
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
    const auto give_up = [&](std::string what) -> Status {
        const int error = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return fail(what + ": " + errno_text(error));
    };
    if (::fchmod(fd, current.st_mode & 07777) != 0)
        return give_up("cannot set the mode of " + temp);
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0) {
            if (errno == EINTR)
                continue;
            return give_up("cannot write " + temp);
        }
        done += std::size_t(wrote);
    }
    if (::fsync(fd) != 0)
        return give_up("cannot write " + temp);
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
    auto executable = executable_from_payload(payload, run.executable.filename().string());
    if (!executable)
        return fail(executable.error());
    return replace_executable(run.executable, *executable);
}

void restart_app() {
    run_exit_cleanup();
    const ThisRun& run = this_run();
    std::vector<char*> argv;
    std::string argv0 = run.argv0.empty() ? run.executable.string() : run.argv0;
    argv.push_back(argv0.data());
    std::vector<std::string> args = run.args;
    for (auto& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(run.executable.c_str(), argv.data());
    const std::string line =
        "update check: cannot start " + run.executable.string() + ": " + errno_text(errno) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::_Exit(1);
}

} // namespace vh
