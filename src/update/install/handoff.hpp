#pragma once
// Handing over to a downloaded installer: the names of the files it is put in,
// the command lines that start it, and the exit clean-up that runs before.
// Everything here is the same on every platform; starting the program is in
// installer_start.hpp (Windows) and the file work in handoff_files.hpp.
#include "update/fetch/payload.hpp"
#include "update/release/updater_cfg.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// What the installer is started for.
struct HandOff {
    std::string appName; // product name, e.g. "Varnholt"
    std::string version; // the offered version, e.g. "1.2.0"
    WindowsInstallCfg windows;
    std::vector<std::string> runArgs; // the current run's arguments, without the program
};

// "<app>-<version>-updater-" followed by `suffix` (6 random letters and digits).
std::string updater_folder_name(std::string_view app, std::string_view version,
                                std::string_view suffix);

// "<app>-<version>-installer.exe" or ".msi"; other kinds have no installer file.
std::string installer_file_name(std::string_view app, std::string_view version, PayloadKind kind);

// A program and its arguments; the system gets the arguments joined by
// single spaces, with no further quoting.
struct InstallerCommand {
    std::string program;
    std::vector<std::string> args;
};

std::string command_parameters(const InstallerCommand& command);

// One argument of the current run as the Windows command-line rules read it:
// in double quotes when empty or holding a space, a tab or "/"; quotes and the
// backslashes before them escaped with backslashes.
std::string escape_windows_arg(std::string_view arg);

// The NSIS installer at `installer` (a full path): the install mode's switch,
// "/UPDATE", "/R" (not in basicUi mode), "/ARGS", the run's arguments, the
// settings' installer arguments.
InstallerCommand nsis_command(std::string_view installer, const WindowsInstallCfg& cfg,
                              const std::vector<std::string>& run_args);

// msiexec for the package at `package` (a full path). The program is
// `system_root` + "\System32\msiexec.exe", or "msiexec.exe" when there is none.
InstallerCommand msi_command(std::string_view package, const WindowsInstallCfg& cfg,
                             const std::vector<std::string>& run_args,
                             const std::optional<std::string>& system_root);

// The command for a placed installer: msiexec for a package, else the
// installer program itself.
InstallerCommand installer_command(PayloadKind kind, std::string_view path, const HandOff& hand_off,
                                   const std::optional<std::string>& system_root);

// The shell registers what must happen before the process is replaced or ends
// without closing its window (release the single-instance lock, let the web
// view's storage reach disk). run_exit_cleanup runs it once, on the calling
// thread, and waits for it; later calls do nothing.
void set_exit_cleanup(std::function<void()> cleanup);
void run_exit_cleanup();

} // namespace vh
