/*
 * Checks the files the app serves to its own page, the content policy that goes with the HTML, and
 * the mapping of the http host form of a URL to the app scheme. The tests call serve_app_file and
 * local_content_policy directly with a config that sets nothing but hosts. Script digest, nonce
 * and page body have to agree: the digest is computed again from the served bytes, and the nonce
 * found in the HTML is looked up in the policy.
 */
#include "embedded.hpp"
#include "page/app_origin.hpp"

#include <fstream>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <sodium.h>
#include <sstream>

namespace vh {
namespace {

// The first host is the one that the policy test expects in connect-src; the other two must not
// appear there.
AppCfg config() {
    AppCfg cfg;
    cfg.hosts = {"varnholt.example", "www.varnholt.example", "proto.varnholt.example"};
    return cfg;
}

// The digest already has the policy's quoted form, so callers compare it or paste it into the
// expected text as it is.
std::string launcher_digest() {
    auto digests = embedded::script_digests();
    EXPECT_EQ(digests.size(), 1u);
    return std::string(digests.front());
}

// The policy's form of a script's SHA-256: 'sha256-' and standard base64.
std::string sha256_source(std::string_view bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The 32 hash bytes become 43 characters and one '='; the size also counts the closing NUL
    // that the string conversion below relies on.
    char text[sodium_base64_ENCODED_LEN(sizeof hash, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(text, sizeof text, hash, sizeof hash, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(text) + "'";
}

TEST(LocalContentPolicy, AllowsExactlyTheServedLauncherScript) {
    const std::string served = serve_app_file(config(), "/launcher.js").body;
    std::ifstream in(std::string(VH_SOURCE_DIR) + "/web/launcher.js", std::ios::binary);
    std::stringstream source;
    source << in.rdbuf();
    // A file that could not be opened reads as empty, so stop before comparing against nothing.
    ASSERT_FALSE(source.str().empty());
    EXPECT_EQ(served, source.str());
    EXPECT_EQ(launcher_digest(), sha256_source(served));
}

TEST(LocalContentPolicy, HasTheFiveDirectivesInOrder) {
    std::string digest = launcher_digest();
    EXPECT_EQ(local_content_policy(config(), "N0nce"),
              "default-src 'self'; "
              "style-src 'self' 'unsafe-inline' 'nonce-N0nce'; "
              "script-src 'self' " +
                  digest +
                  "; "
                  "img-src 'self'; "
                  "connect-src https://varnholt.example");
    EXPECT_TRUE(std::regex_match(digest, std::regex("'sha256-[A-Za-z0-9+/]{43}='")));
}

TEST(AppFiles, TheLauncherIsServedWithAFreshNonceEveryTime) {
    std::set<std::string> nonces;
    for (int i = 0; i < 20; ++i) {
        ServedFile page = serve_app_file(config(), "/index.html");
        ASSERT_EQ(page.status, 200);
        EXPECT_EQ(page.mime, "text/html; charset=utf-8");
        std::smatch found;
        // The nonce is taken from the page as served, then searched for in the policy of the same
        // answer: a style tag with a different nonce would be blocked.
        ASSERT_TRUE(std::regex_search(page.body, found, std::regex("<style nonce=\"([^\"]+)\">")));
        std::string nonce = found[1];
        EXPECT_EQ(page.body.find(kStyleNoncePlaceholder), std::string::npos);
        EXPECT_NE(page.contentPolicy.find("'nonce-" + nonce + "'"), std::string::npos);
        EXPECT_GE(nonce.size(), 22u); // at least 128 random bits
        nonces.insert(nonce);
    }
    // The set drops duplicates, so 20 entries mean that no nonce came twice.
    EXPECT_EQ(nonces.size(), 20u);
}

TEST(AppFiles, OnlyBuiltInFilesExist) {
    struct Case {
        const char* path;
        int status;
        const char* mime;
    } cases[] = {
        {"/", 200, "text/html; charset=utf-8"}, {"/launcher.js", 200, "text/javascript"},
        {"/icon.png", 200, "image/png"},        {"/missing.html", 404, nullptr},
        {"/../desktop/app.json", 404, nullptr}, {"/etc/passwd", 404, nullptr},
        {"/index.html/", 404, nullptr},         {"/INDEX.HTML", 404, nullptr},
    };
    // A null mime means that the type is not checked. Paths must match exactly: a trailing slash,
    // other letter case or ".." gives 404.
    for (const Case& c : cases) {
        ServedFile file = serve_app_file(config(), c.path);
        EXPECT_EQ(file.status, c.status) << c.path;
        if (c.mime) {
            EXPECT_EQ(file.mime, c.mime) << c.path;
        }
        if (c.status == 404) {
            EXPECT_TRUE(file.contentPolicy.empty()) << c.path;
        }
    }
    EXPECT_TRUE(serve_app_file(config(), "/launcher.js").contentPolicy.empty());
}

TEST(AppFiles, TheLogoIsA256SquareRgbaPng) {
    std::string png = serve_app_file(config(), "/icon.png").body;
    // The 8-byte signature and the 25-byte IHDR chunk make 33 bytes, so the reads below stay
    // inside the string.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    // PNG numbers are big-endian: bytes 0, 0, 1, 0 give 256. Without the casts a signed char of
    // 0x80 or more would spread its sign over the higher bytes.
    auto be32 = [&](std::size_t at) {
        return (static_cast<unsigned char>(png[at]) << 24) |
               (static_cast<unsigned char>(png[at + 1]) << 16) |
               (static_cast<unsigned char>(png[at + 2]) << 8) |
               static_cast<unsigned char>(png[at + 3]);
    };
    // IHDR holds the width at offset 16 and the height at 20.
    EXPECT_EQ(be32(16), 256u);
    EXPECT_EQ(be32(20), 256u);
    EXPECT_EQ(png[24], 8); // bit depth
    EXPECT_EQ(png[25], 6); // colour type RGBA
}

TEST(AppOrigin, TheHostFormMapsToTheSchemeForm) {
    struct Case {
        const char* url;
        std::optional<std::string> mapped;
    } cases[] = {
        {"http://app.localhost/index.html", "app://localhost/index.html"},
        {"http://app.localhost", "app://localhost/"},
        {"http://APP.localhost/x?y#z", "app://localhost/x?y#z"},
        {"https://app.localhost/index.html", "app://localhost/index.html"},
        {"http://app.localhost:80/a", "app://localhost/a"},
        {"http://app.localhost:8080/a", std::nullopt},
        {"http://app.localhost.evil.example/", std::nullopt},
        {"http://app.localhostx/", std::nullopt},
        {"app://localhost/index.html", std::nullopt},
        {"https://varnholt.example/", std::nullopt},
    };
    // Comparing optionals keeps "not mapped" apart from an empty result. Port 80 is dropped, 8080
    // is refused, and a missing path becomes "/".
    for (const Case& c : cases)
        EXPECT_EQ(app_scheme_form(c.url), c.mapped) << c.url;
}

} // namespace
} // namespace vh
