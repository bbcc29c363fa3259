// The installer hand-off on Windows: the verified payload put on disk, the
// exit clean-up, then the installer started; the process ends there.
#include "update/install/install_win.hpp"

#include "update/install/handoff_files.hpp"
#include "update/install/installer_start.hpp"

namespace vh {

Status install_windows_release(const HandOff& hand_off, std::span<const std::uint8_t> payload) {
    const auto placed = place_installer(hand_off, payload);
    if (!placed)
        return fail(placed.error());
    run_exit_cleanup();
    return start_installer(
        installer_command(placed->kind, path_text(placed->path), hand_off, system_root()));
}

} // namespace vh
