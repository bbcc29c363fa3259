#pragma once
// The remembered window: geometry in logical pixels, modes and language.
#include <optional>
#include <string>

namespace vh {

struct WinState {
    std::optional<double> x;
    std::optional<double> y;
    std::optional<double> width;
    std::optional<double> height;
    bool maximized = false;
    bool fullscreen = false;
    bool startFull = true;
    std::string lang;
    bool operator==(const WinState&) const = default;
};

// The last normal (not maximized, full-screen or minimized) rectangle. The
// position is absent where the desktop never tells it (Wayland).
struct Rect {
    std::optional<double> x;
    std::optional<double> y;
    double width = 0;
    double height = 0;
    bool operator==(const Rect&) const = default;
};

} // namespace vh
