/*
 * Checks three small startup rules: the composed user agent, the configuration folder and the
 * switch for the update check. The last two take their variables from env_of, and none of the
 * tests creates a folder.
 */
#include "env_fixture.hpp"
#include "start/startup.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vh {
namespace {

using testing::env_of;

TEST(UserAgent, EndsWithTheTrimmedTokenAndVersion) {
    AppCfg cfg;
    // Blanks and tabs go from both ends of the token, and the version is trimmed too, so the two
    // join as VarnholtDesktop/1.1.2.
    cfg.uaToken = "  VarnholtDesktop\t";
    EXPECT_EQ(compose_user_agent(cfg, " 1.1.2 "),
              "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/120.0.0.0 Safari/537.36 VarnholtDesktop/1.1.2");
}

TEST(ConfigFolder, FollowsXdgConfigHome) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> folder;
    } cases[] = {
        {{{"XDG_CONFIG_HOME", "/x/conf"}, {"HOME", "/home/p"}}, "/x/conf/com.varnholt.desktop"},
        {{{"HOME", "/home/p"}}, "/home/p/.config/com.varnholt.desktop"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/p"}}, "/home/p/.config/com.varnholt.desktop"},
        // A relative XDG_CONFIG_HOME is invalid and ignored.
        {{{"XDG_CONFIG_HOME", "conf"}, {"HOME", "/home/p"}},
         "/home/p/.config/com.varnholt.desktop"},
        {{}, std::nullopt},
        {{{"HOME", "relative"}}, std::nullopt},
    };
    for (const Case& c : cases) {
        auto folder = user_config_dir(env_of(c.env));
        // "?" matches no expected folder, so a missing result shows up as a plain mismatch.
        if (c.folder)
            EXPECT_EQ(folder.value_or("?"), *c.folder);
        else
            EXPECT_FALSE(folder);
    }
}

TEST(UpdateSwitch, OnlyExactlyZeroSkipsTheCheck) {
    EXPECT_TRUE(update_check_enabled(env_of({})));
    // The value is compared untrimmed, so " 0" and "0 " leave the check on.
    for (const char* value : {"", "00", "false", "1", " 0", "0 "})
        EXPECT_TRUE(update_check_enabled(env_of({{"VARNHOLT_UPDATE", value}}))) << value;
    EXPECT_FALSE(update_check_enabled(env_of({{"VARNHOLT_UPDATE", "0"}})));
}

} // namespace
} // namespace vh
