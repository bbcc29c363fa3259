#pragma once
// Starting the installer on Windows (installer_start_win.cpp).
#include "base/result.hpp"
#include "update/install/handoff.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vh {

// The description of a ShellExecuteW result of 32 or less.
std::string shell_execute_failure(std::intptr_t result);

// The SYSTEMROOT variable as UTF-8; nothing when unset or not valid Unicode.
std::optional<std::string> system_root();

// The arguments this process was started with, without the program, as UTF-8.
std::vector<std::string> current_run_args();

// Starts the command with ShellExecuteW ("open", SW_SHOW). When the installer
// is running, the process ends at once with status 0; otherwise the failure
// is given back.
Status start_installer(const InstallerCommand& command);

} // namespace vh
