#pragma once
// Who may call which page command. The grants are written down as data and
// resolved, per configuration, into a table of command -> (window, pages).
// A call is checked by the label of the calling window and the origin of the
// frame that made it (an iframe of another site arrives with its own origin,
// so it gets nothing from the page around it).
#include "base/result.hpp"
#include "config.hpp"

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

// The eight page commands; names match exactly, letter case included.
std::span<const std::string_view> command_names();
bool is_command(std::string_view name);

// "desk_full_off" -> "allow-desk-full-off".
std::string allow_permission(std::string_view command);

// A grant as written: the windows and pages it covers and its permissions.
struct Grant {
    std::string_view id;
    std::vector<std::string_view> windows;
    bool localPages = false; // pages of the app origin
    bool gameHosts = false;  // https pages of each configured game host, any path
    std::vector<std::string_view> permissions;
};

// `local` first, `game` second.
std::span<const Grant> grants();

// One resolved entry: this command may be called from these windows, by local
// pages when `localPages`, and by frames of exactly these origins.
struct GrantEntry {
    std::string command;
    std::vector<std::string> windows;
    bool localPages = false;
    std::vector<std::string> origins; // "https://<host>": no port, no path
};

using GrantTable = std::vector<GrantEntry>;

GrantTable resolve_grants(const AppCfg& cfg);

// The origin of the pages the app serves itself: the scheme form only.
bool is_local_origin(std::string_view origin);

// The check for one call. A name outside the eight is "Command <name> not
// found" whoever calls (the name is checked before the caller); a known name
// that no entry grants to this window and origin is "Command <name> not
// allowed by ACL".
Status check_grant(const GrantTable& table, std::string_view label, std::string_view origin,
                   std::string_view name);

} // namespace vh
