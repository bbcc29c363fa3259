/*
 * Checks the updater's settings on two paths: the built-in ones returned by updater_cfg, and JSON
 * texts given to parse_updater_cfg. The second path also takes the text of a key file, which is
 * base64-encoded and replaces the pubkey of the document. The resulting pubkey is then decoded by
 * parse_minisign_public_key, a step of its own, so most documents here can use a pubkey as short
 * as "k".
 */
#include "update/release/minisign.hpp"
#include "update/release/updater_cfg.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <iterator>

namespace vh {
namespace {

TEST(UpdaterSettings, TheBuiltInSettingsAskTheMakersFeedWithTheMakersKey) {
    // Bound by reference, because the last check compares addresses and a copy would have one of
    // its own.
    const auto& cfg = updater_cfg();
    ASSERT_TRUE(cfg) << cfg.error();
    ASSERT_EQ(cfg->endpoints.size(), 1u);
    EXPECT_EQ(cfg->endpoints[0].href, "https://dl.varnholt.example/desktop/latest.json");
    // A key file of 113 bytes gives 38 groups of four base64 characters, so 152.
    EXPECT_EQ(cfg->pubkey.size(), 152u);
    // The maker's key, or the key file given with -DVH_UPDATER_PUBKEY_FILE.
    const std::string key_file = VH_TEST_UPDATER_PUBKEY_FILE;
    if (key_file.empty()) {
        EXPECT_TRUE(cfg->pubkey.starts_with(
            "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQzgzMTI5RTg1RThBRUYwQw"));
    } else {
        // Binary mode keeps line ends as they are. The encoding covers every byte of the file, so
        // a translated line end would give a different pubkey.
        std::ifstream in(key_file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // An empty document is enough here, although pubkey is otherwise required, because the key
        // text supplies it.
        EXPECT_EQ(cfg->pubkey, parse_updater_cfg("{}", text)->pubkey);
    }
    auto key = parse_minisign_public_key(cfg->pubkey);
    EXPECT_TRUE(key) << key.error();
    EXPECT_FALSE(cfg->dangerousInsecureTransportProtocol);
    EXPECT_FALSE(cfg->dangerousAcceptInvalidCerts);
    EXPECT_FALSE(cfg->dangerousAcceptInvalidHostnames);
    // Our release tooling always signs the version: an older signed release
    // cannot be offered as a newer one.
    EXPECT_TRUE(cfg->requireSignedVersion);
    EXPECT_FALSE(cfg->allowDowngrades);
    EXPECT_EQ(cfg->windows.installMode, InstallMode::Passive);
    EXPECT_TRUE(cfg->windows.installerArgs.empty());
    EXPECT_FALSE(cfg->timeout);
    EXPECT_FALSE(cfg->proxy);
    EXPECT_TRUE(cfg->headers.empty());
    EXPECT_FALSE(cfg->platformTarget);
    // Read once: the same object every time.
    EXPECT_EQ(&updater_cfg(), &cfg);
}

TEST(UpdaterSettings, AcceptsBothSpellingsOfEverySwitch) {
    // The second document also carries an unknown key, which must be skipped and not refused.
    // Neither one has endpoints, and that gives an empty list, not an error.
    for (const char* doc : {
             R"({"pubkey": "k", "dangerousInsecureTransportProtocol": true,
                 "dangerousAcceptInvalidCerts": true, "dangerousAcceptInvalidHostnames": true,
                 "requireSignedVersion": true, "allowDowngrades": true})",
             R"({"pubkey": "k", "dangerous-insecure-transport-protocol": true,
                 "dangerous-accept-invalid-certs": true, "dangerous-accept-invalid-hostnames": true,
                 "require-signed-version": true, "allow-downgrades": true, "unknownKey": [1, 2]})",
         }) {
        auto cfg = parse_updater_cfg(doc);
        ASSERT_TRUE(cfg) << cfg.error();
        EXPECT_TRUE(cfg->dangerousInsecureTransportProtocol);
        EXPECT_TRUE(cfg->dangerousAcceptInvalidCerts);
        EXPECT_TRUE(cfg->dangerousAcceptInvalidHostnames);
        EXPECT_TRUE(cfg->requireSignedVersion);
        EXPECT_TRUE(cfg->allowDowngrades);
        EXPECT_TRUE(cfg->endpoints.empty());
    }
}

TEST(UpdaterSettings, ReadsWindowsInstallerSettings) {
    auto cfg = parse_updater_cfg(
        R"({"pubkey": "k", "windows": {"installMode": "quiet", "installerArgs": ["/S", "/D=x"]}})");
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->windows.installMode, InstallMode::Quiet);
    EXPECT_EQ(cfg->windows.installerArgs, (std::vector<std::string>{"/S", "/D=x"}));
    cfg = parse_updater_cfg(R"({"pubkey": "k", "windows": {"installMode": "basicUi"}})");
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->windows.installMode, InstallMode::BasicUi);
    // A windows object without installMode falls back to Passive, just as the built-in settings
    // have it.
    cfg = parse_updater_cfg(R"({"pubkey": "k", "windows": {}})");
    ASSERT_TRUE(cfg) << cfg.error();
    EXPECT_EQ(cfg->windows.installMode, InstallMode::Passive);
}

TEST(UpdaterSettings, RefusesBrokenSettings) {
    // A wrong type is reported under the spelling used in the document, but a duplicate under the
    // camelCase name. The two spellings are one field, so giving both is refused even though
    // neither key is repeated as text.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"endpoints": ["https://a.example/"]})", "missing field `pubkey`"},
        {R"({"pubkey": "k", "endpoints": ["http://a.example/"]})",
         "The configured updater endpoint must use a secure protocol like `https`."},
        {R"({"pubkey": "k", "endpoints": ["not an address"]})", "relative URL without a base"},
        {R"({"pubkey": "k", "endpoints": "https://a.example/"})",
         "invalid type: string \"https://a.example/\", expected a sequence for key `endpoints`"},
        {R"({"pubkey": "k", "allowDowngrades": "yes"})",
         "invalid type: string \"yes\", expected a boolean for key `allowDowngrades`"},
        {R"({"pubkey": "k", "allow-downgrades": 1})",
         "invalid type: integer `1`, expected a boolean for key `allow-downgrades`"},
        {R"({"pubkey": "k", "allowDowngrades": true, "allow-downgrades": false})",
         "duplicate field `allowDowngrades`"},
        {R"({"pubkey": "k", "windows": {"installMode": "silent"}})",
         "unknown variant `silent`, expected one of `basicUi`, `quiet`, `passive` for key "
         "`installMode`"},
        {R"({"pubkey": "k", "pubkey": "j"})", "duplicate field `pubkey`"},
        {R"([])", "invalid type: a sequence, expected struct UpdaterCfg"},
    };
    for (const auto& [doc, message] : cases) {
        auto cfg = parse_updater_cfg(doc);
        ASSERT_FALSE(cfg) << doc;
        EXPECT_EQ(cfg.error(), message) << doc;
    }
    // The switch comes after the endpoints it permits. The scheme can therefore be judged only
    // once the whole document has been read, not while the endpoints are being parsed.
    auto insecure = parse_updater_cfg(
        R"({"pubkey": "k", "endpoints": ["http://a.example/"], "dangerousInsecureTransportProtocol": true})");
    ASSERT_TRUE(insecure) << insecure.error();
    EXPECT_EQ(insecure->endpoints[0].scheme, "http");
}

TEST(UpdaterSettings, AKeyFileGivenAtBuildTimeReplacesThePubkey) {
    const std::string file = "untrusted comment: minisign public key 0123456789ABCDEF\n"
                             "RWTvzauJZ0UjAe/Nq4lnRSMB782riWdFIwHvzauJZ0UjAe/Nq4lnRSMB\n";
    auto cfg = parse_updater_cfg(R"({"pubkey": "old"})", file);
    ASSERT_TRUE(cfg) << cfg.error();
    // base64 of the whole file text, as the settings carry it
    EXPECT_EQ(cfg->pubkey,
              "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMDEyMzQ1Njc4OUFCQ0RFRgpSV1R2emF1"
              "SlowVWpBZS9OcTRsblJTTUI3ODJyaVdkRkl3SHZ6YXVKWjBVakFlL05xNGxuUlNNQgo=");
    EXPECT_EQ(cfg->pubkey.size(), 152u);
    auto key = parse_minisign_public_key(cfg->pubkey);
    ASSERT_TRUE(key) << key.error();
    // The id is stored lowest byte first: the comment line prints it as 0123456789ABCDEF, and its
    // last pair comes out at index 0.
    EXPECT_EQ(key->keyId[0], 0xef);
}

} // namespace
} // namespace vh
