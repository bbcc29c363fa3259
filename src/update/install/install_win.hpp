#pragma once
// The installer hand-off on Windows (install_win.cpp).
#include "base/result.hpp"
#include "update/install/handoff.hpp"

#include <cstdint>
#include <span>

namespace vh {

// Puts the verified payload in a new updater folder in the temporary folder,
// runs the exit clean-up and starts the installer; on success the process
// ends with status 0 and this never returns. Otherwise the failure's
// description.
Status install_windows_release(const HandOff& hand_off, std::span<const std::uint8_t> payload);

} // namespace vh
