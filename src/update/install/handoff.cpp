/*
 * Builds the texts that a hand-over to an installer needs: folder and file names, and the program
 * with its arguments. The arguments travel as a list that command_parameters joins with bare
 * spaces, so any quoting has to be done while the list is filled, which is where
 * escape_windows_arg comes in. installer_command chooses between the msiexec and the NSIS form.
 * Apart from that, one clean-up hook is kept behind a mutex, to be set beforehand and used up by
 * its first run.
 */
#include "update/install/handoff.hpp"

#include <mutex>
#include <utility>

namespace vh {

std::string updater_folder_name(std::string_view app, std::string_view version,
                                std::string_view suffix) {
    std::string name(app);
    name += '-';
    name += version;
    name += "-updater-";
    name += suffix;
    return name;
}

std::string installer_file_name(std::string_view app, std::string_view version, PayloadKind kind) {
    std::string name(app);
    name += '-';
    name += version;
    name += "-installer";
    // For Elf or Zip the name would end at "-installer"; place_installer deals with both kinds
    // before it asks for a name.
    if (kind == PayloadKind::Nsis)
        name += ".exe";
    else if (kind == PayloadKind::Msi)
        name += ".msi";
    return name;
}

std::string command_parameters(const InstallerCommand& command) {
    std::string joined;
    for (const auto& arg : command.args) {
        if (!joined.empty())
            joined += ' ';
        joined += arg;
    }
    return joined;
}

std::string escape_windows_arg(std::string_view arg) {
    // A slash alone is enough for quotes, so /S among the run's arguments goes out as "/S" with
    // the quotes around it.
    const bool quote = arg.empty() || arg.find_first_of(" \t/") != std::string_view::npos;
    if (!quote && arg.find('"') == std::string_view::npos)
        return std::string(arg);
    std::string out;
    if (quote)
        out += '"';
    // Backslashes are literal unless a quote follows them: then each is
    // doubled, and the quote itself escaped.
    std::size_t backslashes = 0;
    for (const char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            // Two for each pending backslash and one for the quote itself: a\"b has one pending,
            // which gives 2 * 1 + 1 = 3, so the result is a\\\"b.
            out.append(2 * backslashes + 1, '\\');
        } else {
            out.append(backslashes, '\\');
        }
        backslashes = 0;
        out += c;
    }
    // The closing quote must not be escaped by trailing backslashes.
    out.append(quote ? 2 * backslashes : backslashes, '\\');
    if (quote)
        out += '"';
    return out;
}

namespace {

std::string escaped_joined(const std::vector<std::string>& run_args) {
    std::string joined;
    for (const auto& arg : run_args) {
        if (!joined.empty())
            joined += ' ';
        // An empty argument turns into a pair of quotes and so keeps its place in the joined text.
        joined += escape_windows_arg(arg);
    }
    return joined;
}

} // namespace

InstallerCommand nsis_command(std::string_view installer, const WindowsInstallCfg& cfg,
                              const std::vector<std::string>& run_args) {
    InstallerCommand command{std::string(installer), {}};
    if (cfg.installMode == InstallMode::Quiet)
        command.args.emplace_back("/S");
    else if (cfg.installMode == InstallMode::Passive)
        command.args.emplace_back("/P");
    command.args.emplace_back("/UPDATE");
    if (cfg.installMode != InstallMode::BasicUi)
        command.args.emplace_back("/R");
    command.args.emplace_back("/ARGS");
    for (const auto& arg : run_args)
        command.args.push_back(escape_windows_arg(arg));
    // Added as they stand, unlike the run's arguments: one that holds a space has to bring its own
    // quotes.
    for (const auto& arg : cfg.installerArgs)
        command.args.push_back(arg);
    return command;
}

InstallerCommand msi_command(std::string_view package, const WindowsInstallCfg& cfg,
                             const std::vector<std::string>& run_args,
                             const std::optional<std::string>& system_root) {
    InstallerCommand command{
        system_root ? *system_root + "\\System32\\msiexec.exe" : std::string("msiexec.exe"), {}};
    command.args.emplace_back("/i");
    // Quoted here because the join adds no quotes and the path may hold spaces.
    command.args.push_back('"' + std::string(package) + '"');
    switch (cfg.installMode) {
    case InstallMode::BasicUi:
        command.args.emplace_back("/qb+");
        break;
    case InstallMode::Quiet:
        command.args.emplace_back("/quiet");
        break;
    case InstallMode::Passive:
        command.args.emplace_back("/passive");
        break;
    }
    command.args.emplace_back("/promptrestart");
    for (const auto& arg : cfg.installerArgs)
        command.args.push_back(arg);
    command.args.emplace_back("AUTOLAUNCHAPP=True");
    command.args.push_back("LAUNCHAPPARGS=\"" + escaped_joined(run_args) + '"');
    return command;
}

InstallerCommand installer_command(PayloadKind kind, std::string_view path, const HandOff& hand_off,
                                   const std::optional<std::string>& system_root) {
    if (kind == PayloadKind::Msi)
        return msi_command(path, hand_off.windows, hand_off.runArgs, system_root);
    return nsis_command(path, hand_off.windows, hand_off.runArgs);
}

namespace {

std::mutex cleanup_lock;
std::function<void()> cleanup_hook;

} // namespace

void set_exit_cleanup(std::function<void()> cleanup) {
    std::lock_guard lock(cleanup_lock);
    cleanup_hook = std::move(cleanup);
}

void run_exit_cleanup() {
    std::function<void()> hook;
    {
        std::lock_guard lock(cleanup_lock);
        // Taking the hook out under the lock lets only one of several threads run it. The call
        // comes after the lock is released, so a hook that itself calls set_exit_cleanup does not
        // deadlock.
        hook = std::exchange(cleanup_hook, nullptr);
    }
    if (hook)
        hook();
}

} // namespace vh
