#include "config.hpp"
#include "page/grants.hpp"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace vh {
namespace {

const std::vector<std::string> kAll = {"desk_boot",   "desk_lang", "desk_full",  "desk_full_off",
                                       "desk_reload", "desk_menu", "desk_probe", "desk_presence"};

AppCfg built_in() {
    auto cfg = parse_app_config(embedded_app_config());
    EXPECT_TRUE(cfg.has_value());
    return cfg.value_or(AppCfg{});
}

TEST(Grants, WrittenAsTwoGrantsLocalFirst) {
    auto list = grants();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "local");
    EXPECT_EQ(list[1].id, "game");
    for (const Grant& grant : list) {
        EXPECT_EQ(grant.windows, std::vector<std::string_view>{"main"});
        for (std::string_view permission : grant.permissions)
            EXPECT_TRUE(permission.starts_with("allow-")) << permission;
    }
    EXPECT_EQ(allow_permission("desk_full_off"), "allow-desk-full-off");
    EXPECT_EQ(allow_permission("desk_boot"), "allow-desk-boot");
}

TEST(Grants, ResolvedTableMatchesWhoMayCallWhat) {
    GrantTable table = resolve_grants(built_in());
    const std::vector<std::string> hostOrigins = {"https://varnholt.example",
                                                  "https://www.varnholt.example",
                                                  "https://proto.varnholt.example"};
    for (const std::string& command : kAll) {
        bool local = false;
        std::vector<std::string> origins;
        for (const GrantEntry& entry : table) {
            if (entry.command != command)
                continue;
            EXPECT_EQ(entry.windows, std::vector<std::string>{"main"});
            local = local || entry.localPages;
            origins.insert(origins.end(), entry.origins.begin(), entry.origins.end());
        }
        EXPECT_TRUE(local) << command;
        if (command == "desk_boot")
            EXPECT_TRUE(origins.empty());
        else
            EXPECT_EQ(origins, hostOrigins) << command;
    }
}

struct CheckCase {
    std::string label;
    std::string origin;
    bool local; // expected: every command
    bool game;  // expected: every command but desk_boot
};

TEST(Grants, CheckByWindowAndCallingOrigin) {
    const std::vector<CheckCase> cases = {
        {"main", "app://localhost", true, false},
        {"main", "https://varnholt.example", false, true},
        {"main", "https://www.varnholt.example", false, true},
        {"main", "https://proto.varnholt.example", false, true},
        // Refused: plain http, ports, subdomains, look-alikes, other sites,
        // opaque and missing origins, another window.
        {"main", "http://varnholt.example", false, false},
        {"main", "http://www.varnholt.example", false, false},
        {"main", "https://varnholt.example:8443", false, false},
        {"main", "https://varnholt.example:443", false, false},
        {"main", "https://eu.varnholt.example", false, false},
        {"main", "https://varnholt.example.attacker.test", false, false},
        {"main", "https://xvarnholt.example", false, false},
        {"main", "https://VARNHOLT.example", false, false},
        {"main", "https://varnholt.example/", false, false},
        {"main", "https://discord.com", false, false},
        {"main", "app://localhost.attacker.test", false, false},
        // The host form is never served (it is taken to the scheme form): a
        // frame with that origin came from whatever listens there.
        {"main", "http://app.localhost", false, false},
        {"main", "http://app.localhost:8080", false, false},
        {"main", "https://app.localhost", false, false},
        {"main", "null", false, false},
        {"main", "", false, false},
        {"other", "app://localhost", false, false},
        {"other", "https://varnholt.example", false, false},
        {"Main", "app://localhost", false, false},
    };
    GrantTable table = resolve_grants(built_in());
    for (const CheckCase& c : cases) {
        for (const std::string& command : kAll) {
            bool expected = c.local || (c.game && command != "desk_boot");
            Status status = check_grant(table, c.label, c.origin, command);
            SCOPED_TRACE(c.label + " " + c.origin + " " + command);
            if (expected) {
                EXPECT_TRUE(status.has_value()) << status.error();
            } else {
                ASSERT_FALSE(status.has_value());
                EXPECT_EQ(status.error(), "Command " + command + " not allowed by ACL");
            }
        }
    }
}

TEST(Grants, UnknownNameIsNotFoundWhoeverCalls) {
    GrantTable table = resolve_grants(built_in());
    const std::vector<std::string> names = {
        "desk_Boot",    "DESK_FULL",           "desk_full ", "desk",     "",
        "desk_unknown", "plugin:window|close", "desk-full",  "__proto__"};
    for (const std::string origin : {"app://localhost", "https://varnholt.example", "null"}) {
        for (const std::string& name : names) {
            Status status = check_grant(table, "main", origin, name);
            ASSERT_FALSE(status.has_value()) << name;
            EXPECT_EQ(status.error(), "Command " + name + " not found") << origin;
        }
    }
}

TEST(Grants, GameOriginsFollowTheConfiguredHosts) {
    AppCfg cfg = built_in();
    cfg.hosts = {"play.test"};
    GrantTable table = resolve_grants(cfg);
    EXPECT_TRUE(check_grant(table, "main", "https://play.test", "desk_lang").has_value());
    EXPECT_FALSE(check_grant(table, "main", "https://varnholt.example", "desk_lang").has_value());
    EXPECT_FALSE(check_grant(table, "main", "https://play.test", "desk_boot").has_value());
    EXPECT_TRUE(check_grant(table, "main", "app://localhost", "desk_boot").has_value());
}

} // namespace
} // namespace vh
