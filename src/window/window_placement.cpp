/*
 * Fits the saved rectangle to a monitor before the window opens, and corrects the window's mode
 * and position once it leaves its starting mode. place_window works in logical units, and
 * note_start_mode stores the position it chose, with two flags, in desk under normalRectLock.
 * settle_start_mode runs on resize and move events, and returns at once when startPending is
 * clear.
 */
#include "window/window_placement.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>

namespace vh {

namespace {

// Each monitor is divided by its own scale: a width of 3840 at scale 2 becomes 1920.
Box logical(const Monitor& monitor) {
    double scale = usable_scale(monitor.scale);
    return Box{monitor.x / scale, monitor.y / scale, monitor.width / scale, monitor.height / scale};
}

// The monitor whose area holds the saved top-left corner closely enough
// that the title bar can be reached.
std::optional<Box> monitor_of_position(double x, double y, const std::vector<Monitor>& monitors) {
    for (const Monitor& monitor : monitors) {
        Box m = logical(monitor);
        // For a 1920 by 1080 monitor at 0,0 this accepts x between -80 and 1840 and y from -10 to
        // just under 1040. The first match in the list wins.
        if (m.x - 80 < x && x < m.x + m.width - 80 && m.y - 10 <= y && y < m.y + m.height - 40)
            return m;
    }
    return std::nullopt;
}

} // namespace

double usable_scale(double scale) {
    // Callers divide by the result, so zero must not get through.
    return std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

bool position_on_a_monitor(double x, double y, const std::vector<Monitor>& monitors) {
    return monitor_of_position(x, y, monitors).has_value();
}

std::vector<Monitor> list_monitors(App& app) {
    if (!app.monitors)
        return {};
    auto listed = app.monitors();
    return listed ? std::move(*listed) : std::vector<Monitor>{};
}

bool sees_positions(App& app) {
    // An app that does not supply the callback counts as one that sees positions.
    return !app.sees_positions || app.sees_positions();
}

Placement place_window(const WinState& loaded, const AppCfg& cfg, App& app) {
    Placement placement;
    // Tests that both values are present, not that they are nonzero; one without the other is
    // ignored.
    bool sized = loaded.width && loaded.height;
    placement.inner =
        sized ? Extent{*loaded.width, *loaded.height} : Extent{cfg.window.width, cfg.window.height};
    if (!sees_positions(app))
        return placement; // nothing to fit against: the compositor places it
    if (loaded.x && loaded.y)
        placement.position = Point{*loaded.x, *loaded.y};

    std::vector<Monitor> monitors = list_monitors(app);
    std::optional<Box> target;
    if (placement.position) {
        target = monitor_of_position(placement.position->x, placement.position->y, monitors);
    } else {
        // Centred on a monitor the window system picks: fit the smallest.
        for (const Monitor& monitor : monitors) {
            Box m = logical(monitor);
            if (!target || m.width * m.height < target->width * target->height)
                target = m;
        }
    }
    // With no monitor to fit, the chosen size and position go back unchanged.
    if (!target || target->width <= 0 || target->height <= 0)
        return placement;
    // The frame is not known before the window is shown: leave room for a
    // usual one (borders, a title bar).
    constexpr double frameWidth = 10, frameHeight = 40;
    Extent& inner = placement.inner;
    // The minimum is applied last and wins over the monitor: a width of 1600 on a 1000 wide
    // monitor becomes 990, or 1024 if that is the minimum.
    inner.width = std::max(std::min(inner.width, target->width - frameWidth), cfg.window.minWidth);
    inner.height =
        std::max(std::min(inner.height, target->height - frameHeight), cfg.window.minHeight);
    if (placement.position) {
        Point& at = placement.position.value();
        // Uses the width fitted above. On a 1920 wide monitor at 0, a 1280 wide window saved at x
        // 1000 moves to 630. The left edge is applied last, so a window too wide for the monitor
        // starts there.
        at.x = std::max(std::min(at.x, target->x + target->width - frameWidth - inner.width),
                        target->x);
        at.y = std::max(std::min(at.y, target->y + target->height - frameHeight - inner.height),
                        target->y);
    }
    return placement;
}

void note_start_mode(Desk& desk, const WinState& loaded, const Placement& placement) {
    bool full = loaded.fullscreen || loaded.startFull;
    std::lock_guard guard(desk.normalRectLock);
    desk.startPending = full || loaded.maximized;
    // Set only when both modes were saved, since leaving full screen must then lead to a maximized
    // window first.
    desk.startMaximized = full && loaded.maximized;
    desk.startPosition = placement.position;
}

void settle_start_mode(Desk& desk, Window& window) {
    std::optional<Point> position;
    bool maximizeAgain = false;
    {
        std::lock_guard guard(desk.normalRectLock);
        if (!desk.startPending)
            return;
        position = desk.startPosition;
        maximizeAgain = desk.startMaximized;
    }
    // startPending stays set, so a later event tries again.
    if (window.is_full_screen().value_or(false) || window.is_minimized().value_or(false))
        return;
    bool maximized = window.is_maximized().value_or(false);
    if (maximizeAgain) {
        // Out of full screen: back to the maximized window it was saved as.
        {
            std::lock_guard guard(desk.normalRectLock);
            // Cleared before maximize is called, so events that follow do not ask again.
            // startPending stays set, and the position is checked when the window later leaves the
            // maximized mode.
            desk.startMaximized = false;
        }
        if (!maximized) {
            (void)window.maximize();
            return;
        }
    }
    if (maximized)
        return;
    {
        std::lock_guard guard(desk.normalRectLock);
        // Cleared before the move below, so the Moved event it causes ends at the first check.
        desk.startPending = false;
    }
    if (!position || !window.move)
        return;
    double scale = usable_scale(window.scale_factor().value_or(1.0));
    auto now = window.outer_position();
    if (!now)
        return;
    constexpr double slack = 1;
    // Compared in logical units, with one unit of slack for rounding; move takes the position
    // scaled back up.
    if (std::abs(now->x / scale - position->x) > slack ||
        std::abs(now->y / scale - position->y) > slack)
        (void)window.move(Point{position->x * scale, position->y * scale});
}

} // namespace vh
