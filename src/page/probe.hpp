#pragma once
// Probe mode: with VARNHOLT_PROBE=1 every game page reports itself (address,
// title, user agent) on standard output after a delay, so that an automated
// check can see the game running inside the app; VARNHOLT_PROBE_QUIT=1 ends
// the app after the first report.
#include "window.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace vh {

inline constexpr std::uint64_t kDefaultProbeMs = 12000;

struct ProbeSettings {
    bool on = false;
    std::uint64_t delayMs = kDefaultProbeMs;
};

// Exactly "1" is on; unset and every other text is off.
bool probe_flag(const char* value);

// An optional "+" then only decimal digits that fit 64 bits; anything else
// (unset, empty, "+" alone, signs, spaces, units, overflow) gives 12000.
std::uint64_t parse_probe_ms(const char* value);

// VARNHOLT_PROBE and VARNHOLT_PROBE_MS as they are now.
ProbeSettings read_probe_settings();

// "probe url=<url> title=<title> desktopUa=<true|false> ua=<ua>\n", the
// texts unquoted.
std::string probe_line(std::string_view url, std::string_view title, std::string_view ua,
                       bool desk);

// Writes the whole line to the descriptor while holding standard output's
// lock; a closed or broken output loses the line and nothing else.
void write_probe_line(int fd, std::string_view line);

// The report behind desk_probe: nothing unless VARNHOLT_PROBE is "1" now;
// then the line on standard output, then app.request_exit(0) when
// VARNHOLT_PROBE_QUIT is "1".
void probe_report(App& app, const std::string& url, const std::string& title, const std::string& ua,
                  bool desk);

} // namespace vh
