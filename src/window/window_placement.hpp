#pragma once
// Where the window opens: the monitors, the saved rectangle made to fit one,
// and the saved mode (maximized, full screen) put right once the window
// first comes back to normal.
#include "desk.hpp"
#include "window.hpp"

#include <optional>
#include <vector>

namespace vh {

// Whether the desktop tells and takes window positions (not on Wayland).
bool sees_positions(App& app);

// A monitor or a shell that gives no usable scale (not finite, not positive)
// has given none: 1.
double usable_scale(double scale);

// The monitors the shell lists; none when it cannot tell.
std::vector<Monitor> list_monitors(App& app);

// Whether a saved top-left corner (logical) lies on one of `monitors` closely
// enough that the title bar can be reached.
bool position_on_a_monitor(double x, double y, const std::vector<Monitor>& monitors);

// Where and how big the window opens from the loaded state: the saved
// rectangle, or the configured size centred, made to fit the monitor it
// opens on, so that a file from another desktop (a monitor that is gone, a
// larger screen) never opens a window partly off screen.
struct Placement {
    Extent inner;                  // logical
    std::optional<Point> position; // logical, outer top-left; none = centred
};
Placement place_window(const WinState& loaded, const AppCfg& cfg, App& app);

// Called once the window is built in its saved mode: when that mode is
// maximized or full screen, the first return to a normal window is checked
// by settle_start_mode (from the window-event handler).
void note_start_mode(Desk& desk, const WinState& loaded, const Placement& placement);
void settle_start_mode(Desk& desk, Window& window);

} // namespace vh
