/*
 * Turns the written grants into a flat table and answers each call from it. resolve_grants pairs
 * the grants with the command list and yields one entry per granted pair; check_grant scans those
 * entries and passes a call at the first that fits its command, window and origin. A table keeps
 * the hosts of the configuration it was resolved from, so changed hosts need a new table.
 */
#include "page/grants.hpp"

#include "desk.hpp"

#include <algorithm>
#include <array>

namespace vh {
namespace {

constexpr std::array<std::string_view, 8> kCommands = {
    "desk_boot",   "desk_lang", "desk_full",  "desk_full_off",
    "desk_reload", "desk_menu", "desk_probe", "desk_presence",
};

// Built on the first call and kept until the program ends, so the spans handed out by grants()
// stay valid.
const std::array<Grant, 2>& grant_list() {
    static const std::array<Grant, 2> list = {
        Grant{
            .id = "local",
            .windows = {kMainLabel},
            .localPages = true,
            .gameHosts = false,
            .permissions = {"allow-desk-boot", "allow-desk-full", "allow-desk-full-off",
                            "allow-desk-menu", "allow-desk-reload"},
        },
        Grant{
            .id = "game",
            .windows = {kMainLabel},
            .localPages = true,
            .gameHosts = true,
            .permissions = {"allow-desk-full", "allow-desk-full-off", "allow-desk-lang",
                            "allow-desk-menu", "allow-desk-presence", "allow-desk-probe",
                            "allow-desk-reload"},
        },
    };
    return list;
}

template <class Range, class Value> bool contains(const Range& range, const Value& value) {
    return std::find(std::begin(range), std::end(range), value) != std::end(range);
}

} // namespace

std::span<const std::string_view> command_names() {
    return kCommands;
}

bool is_command(std::string_view name) {
    return contains(kCommands, name);
}

std::string allow_permission(std::string_view command) {
    std::string permission = "allow-" + std::string(command);
    std::replace(permission.begin() + 6, permission.end(), '_', '-');
    return permission;
}

std::span<const Grant> grants() {
    return grant_list();
}

GrantTable resolve_grants(const AppCfg& cfg) {
    GrantTable table;
    for (const Grant& grant : grants()) {
        for (std::string_view command : kCommands) {
            // The loop runs over commands, not permissions: a misspelled permission matches no
            // command and grants nothing, without an error.
            if (!contains(grant.permissions, allow_permission(command)))
                continue;
            GrantEntry entry;
            entry.command = command;
            entry.windows.assign(grant.windows.begin(), grant.windows.end());
            entry.localPages = grant.localPages;
            if (grant.gameHosts)
                for (const std::string& host : cfg.hosts)
                    entry.origins.push_back("https://" + host);
            // A command in both grants, such as desk_full, gets two entries; they are alternatives
            // and are not merged.
            table.push_back(std::move(entry));
        }
    }
    return table;
}

bool is_local_origin(std::string_view origin) {
    // The host form is never served (it is taken to the scheme form), so a
    // frame with that origin is whatever answered there, not the launcher.
    return origin == "app://localhost";
}

Status check_grant(const GrantTable& table, std::string_view label, std::string_view origin,
                   std::string_view name) {
    if (!is_command(name))
        return fail("Command " + std::string(name) + " not found");
    const bool local = is_local_origin(origin);
    for (const GrantEntry& entry : table) {
        if (entry.command != name || !contains(entry.windows, label))
            continue;
        if (local ? entry.localPages : contains(entry.origins, origin))
            return {};
    }
    return fail("Command " + std::string(name) + " not allowed by ACL");
}

} // namespace vh
