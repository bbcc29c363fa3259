#pragma once
// Absolute addresses, read as a browser reads them: scheme and the host of
// http(s) addresses in lower case, international host names in their ASCII
// form, port and user information apart from the host. Every place that
// parses an address goes through here.
#include "base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vh {

struct Url {
    std::string scheme; // lower case, without ':'
    std::string username;
    std::string password;
    std::optional<std::string> host;   // absent for host-less addresses (mailto:, data:, ...)
    std::optional<std::uint16_t> port; // absent when none or the scheme's default
    std::string path;
    std::optional<std::string> query;    // without '?'
    std::optional<std::string> fragment; // without '#'
    std::string href;                    // the whole normalised text
};

// Parses an absolute address; the error is the parser's description
// (for example "relative URL without a base").
Result<Url> parse_url(std::string_view text);

} // namespace vh
