#include "start/activation.hpp"

#include <gtest/gtest.h>
#include <map>

namespace vh {
namespace {

TEST(Activation, ATokenIsCheckedBeforeUse) {
    const std::string longest(kMaxActivationToken, 'a');
    struct Case {
        std::string text;
        bool valid;
    };
    const Case cases[] = {
        {"d3b07384-d9a0-4c9b-8f8e-5a7a1f3e2c11", true},         // mutter
        {"{0f5c8a46-6e5b-4a48-9d6e-3b1c2e7f9a10}", true},       // kwin
        {"xfce4-panel/varnholt/1234-0-host_TIME5501234", true}, // an X11 id
        {"a", true},
        {longest, true},
        {longest + "a", false},
        {"", false},
        {"two words", false},
        {"line\nbreak", false},
        {"tab\there", false},
        {"quote\"d", false},
        {"back\\slash", false},
        {std::string("nul\0byte", 8), false},
        {"\x7f", false},
        {"caf\xc3\xa9", false}, // not ASCII
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto token = valid_activation_token(c.text);
        EXPECT_EQ(token.has_value(), c.valid);
        if (token) {
            EXPECT_EQ(*token, c.text);
        }
    }
}

TEST(Activation, BothVariablesAreTakenOutOfTheEnvironment) {
    struct Case {
        std::map<std::string, std::string> env;
        std::optional<std::string> wayland, x11;
    };
    const Case cases[] = {
        {{}, std::nullopt, std::nullopt},
        {{{"XDG_ACTIVATION_TOKEN", "tok-1"}}, "tok-1", std::nullopt},
        {{{"DESKTOP_STARTUP_ID", "id_TIME7"}}, std::nullopt, "id_TIME7"},
        {{{"XDG_ACTIVATION_TOKEN", "tok"}, {"DESKTOP_STARTUP_ID", "id"}}, "tok", "id"},
        // Not valid: dropped, and cleared all the same.
        {{{"XDG_ACTIVATION_TOKEN", "bad token"}, {"DESKTOP_STARTUP_ID", ""}},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        std::map<std::string, std::string> env = c.env;
        env["OTHER"] = "kept";
        ActivationTokens tokens = take_activation_tokens(
            [&env](const char* name) -> std::optional<std::string> {
                auto found = env.find(name);
                if (found == env.end())
                    return std::nullopt;
                return found->second;
            },
            [&env](const char* name) { env.erase(name); });
        EXPECT_EQ(tokens.wayland, c.wayland);
        EXPECT_EQ(tokens.x11, c.x11);
        EXPECT_EQ(env, (std::map<std::string, std::string>{{"OTHER", "kept"}}));
    }
}

TEST(Activation, TheUserTimeOfAStartupId) {
    struct Case {
        std::string id;
        std::optional<std::uint32_t> time;
    };
    const Case cases[] = {
        {"xfce4-panel/varnholt/1234-0-host_TIME5501234", 5501234u},
        {"a_TIME1_TIME42", 42u},
        {"_TIME4294967295", 4294967295u},
        {"_TIME4294967296", std::nullopt}, // past 32 bits
        {"no-time", std::nullopt},
        {"x_TIME", std::nullopt},
        {"x_TIME0", std::nullopt},
        {"x_TIME12ab", std::nullopt},
        {"x_TIME-5", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(startup_id_time(c.id), c.time);
    }
}

} // namespace
} // namespace vh
