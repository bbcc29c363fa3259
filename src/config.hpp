#pragma once
// The embedded application configuration (desktop/app.json).
#include "base/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

struct WinCfg {
    double width = 0;
    double height = 0;
    double minWidth = 0;
    double minHeight = 0;
    std::string background;
    bool operator==(const WinCfg&) const = default;
};

struct AppCfg {
    std::string name;
    std::string start;
    std::string uaToken;
    std::vector<std::string> hosts;
    std::vector<std::string> authInWindow;
    WinCfg window;
    bool operator==(const AppCfg&) const = default;
};

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
    bool operator==(const Rgba&) const = default;
};

// Parses the document; the error names the offending key or token.
Result<AppCfg> parse_app_config(std::string_view text);

// "#1b1712" -> 27, 23, 18, 255. Never fails: unreadable pieces read as 0.
Rgba read_background(std::string_view background);

// The configuration compiled into this program.
std::string_view embedded_app_config();

} // namespace vh
