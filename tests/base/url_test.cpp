#include "../printable.hpp"
#include "base/url.hpp"

#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <string_view>

namespace {

using vh::parse_url;

using vh::testing::printable;

struct HrefCase {
    const char* input;
    const char* href; // the normalised text
    const char* scheme;
    std::optional<std::string> host;
};

void PrintTo(const HrefCase& c, std::ostream* out) {
    *out << printable(c.input);
}

class UrlHref : public testing::TestWithParam<HrefCase> {};

TEST_P(UrlHref, NormalisesLikeTheWebView) {
    const auto& c = GetParam();
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href, c.href) << c.input;
    EXPECT_EQ(url->scheme, c.scheme) << c.input;
    EXPECT_EQ(url->host, c.host) << c.input;
}

const HrefCase kHrefCases[] = {
    // A bare host gains a trailing slash; scheme and host go to lower case.
    {"https://varnholt.example", "https://varnholt.example/", "https", "varnholt.example"},
    {"HTTPS://VarnHolt.EXAMPLE/Play?A=B#C", "https://varnholt.example/Play?A=B#C", "https",
     "varnholt.example"},
    // The scheme's own port disappears, others stay apart from the host.
    {"https://varnholt.example:443/", "https://varnholt.example/", "https", "varnholt.example"},
    {"http://varnholt.example:80/", "http://varnholt.example/", "http", "varnholt.example"},
    {"https://varnholt.example:8443/x", "https://varnholt.example:8443/x", "https",
     "varnholt.example"},
    {"https://varnholt.example:00443/", "https://varnholt.example/", "https", "varnholt.example"},
    // User information is not part of the host.
    {"https://user:pw@varnholt.example/", "https://user:pw@varnholt.example/", "https",
     "varnholt.example"},
    {"https://evil.example@varnholt.example/", "https://evil.example@varnholt.example/", "https",
     "varnholt.example"},
    {"https://a@b@varnholt.example/", "https://a%40b@varnholt.example/", "https",
     "varnholt.example"},
    // A backslash ends the authority of a special scheme, as in the browser.
    {"https://evil.example\\@varnholt.example/", "https://evil.example/@varnholt.example/", "https",
     "evil.example"},
    {"https:\\\\varnholt.example\\a\\b", "https://varnholt.example/a/b", "https",
     "varnholt.example"},
    // Special schemes tolerate missing or extra slashes.
    {"https:varnholt.example/x", "https://varnholt.example/x", "https", "varnholt.example"},
    {"https:////varnholt.example/x", "https://varnholt.example/x", "https", "varnholt.example"},
    {"https:///varnholt.example", "https://varnholt.example/", "https", "varnholt.example"},
    // Tabs and newlines vanish anywhere; outer spaces and controls are trimmed.
    {"  https://varn\tholt.exa\nmple/p\r ", "https://varnholt.example/p", "https",
     "varnholt.example"},
    // The host is percent-decoded before matching.
    {"https://%76arnholt.example/", "https://varnholt.example/", "https", "varnholt.example"},
    // International names in their ASCII form, mapped as UTS #46 maps them.
    {"https://bücher.example/", "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example"},
    {"https://BÜCHER.example/", "https://xn--bcher-kva.example/", "https", "xn--bcher-kva.example"},
    {"https://\xEF\xBD\x96"
     "arnholt.example/",
     "https://varnholt.example/", "https", "varnholt.example"}, // fullwidth v
    {"https://%C3%BC.example/", "https://xn--tda.example/", "https", "xn--tda.example"},
    // Numeric hosts.
    {"http://0x7f.1/", "http://127.0.0.1/", "http", "127.0.0.1"},
    {"http://2130706433/", "http://127.0.0.1/", "http", "127.0.0.1"},
    {"http://0177.0.0.1./", "http://127.0.0.1/", "http", "127.0.0.1"},
    {"http://[0:0:0:0:0:0:0:1]:8080/", "http://[::1]:8080/", "http", "[::1]"},
    {"http://[2001:DB8:0:0:1:0:0:1]/", "http://[2001:db8::1:0:0:1]/", "http",
     "[2001:db8::1:0:0:1]"},
    {"http://[::ffff:1.2.3.4]/", "http://[::ffff:102:304]/", "http", "[::ffff:102:304]"},
    // Dot segments.
    {"https://h.example/a/./b/../c", "https://h.example/a/c", "https", "h.example"},
    {"https://h.example/a/%2e%2E/b/..", "https://h.example/", "https", "h.example"},
    {"https://h.example/a/b/.", "https://h.example/a/b/", "https", "h.example"},
    {"https://h.example/..", "https://h.example/", "https", "h.example"},
    // Braces are encoded in the path but not in the query; other sets as the browser has them.
    {"https://dl.example/{{target}}/{{arch}}?v={{current_version}}",
     "https://dl.example/%7B%7Btarget%7D%7D/%7B%7Barch%7D%7D?v={{current_version}}", "https",
     "dl.example"},
    {"https://h.example/a b\"<>`?q='x y'#f g`",
     "https://h.example/a%20b%22%3C%3E%60?q=%27x%20y%27#f%20g%60", "https", "h.example"},
    {"https://h.example/%zz%41/ü", "https://h.example/%zz%41/%C3%BC", "https", "h.example"},
    // Addresses without a host.
    {"mailto:Someone@Example.com", "mailto:Someone@Example.com", "mailto", std::nullopt},
    {"data:text/html,<b>hi</b>", "data:text/html,<b>hi</b>", "data", std::nullopt},
    {"about:blank", "about:blank", "about", std::nullopt},
    {"JavaScript:alert(1)", "javascript:alert(1)", "javascript", std::nullopt},
    {"foo:/a/../b", "foo:/b", "foo", std::nullopt},
    {"foo:/.//x", "foo:/.//x", "foo", std::nullopt},
    // Other hierarchical schemes keep their host as written.
    {"app://localhost/index.html", "app://localhost/index.html", "app", "localhost"},
    {"app://localhost", "app://localhost", "app", "localhost"},
    {"app://LocalHost/x", "app://LocalHost/x", "app", "LocalHost"},
    {"app:///x", "app:///x", "app", ""},
    {"ftp://files.example:21/a", "ftp://files.example/a", "ftp", "files.example"},
    // Files: an empty host, localhost included.
    {"file:///etc/passwd", "file:///etc/passwd", "file", ""},
    {"file://localhost/etc/passwd", "file:///etc/passwd", "file", ""},
    {"file://server/share", "file://server/share", "file", "server"},
    {"file:c|/x/../..", "file:///c:/", "file", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlHref, testing::ValuesIn(kHrefCases));

TEST(Url, KeepsPartsApart) {
    auto url = parse_url("https://User:Pa%20ss@Varnholt.Example:8443/a/b?x=1&y#frag");
    ASSERT_TRUE(url.has_value()) << url.error();
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "User");
    EXPECT_EQ(url->password, "Pa%20ss");
    EXPECT_EQ(url->host, "varnholt.example");
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path, "/a/b");
    EXPECT_EQ(url->query, "x=1&y");
    EXPECT_EQ(url->fragment, "frag");

    auto bare = parse_url("https://varnholt.example");
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->port, std::nullopt);
    EXPECT_EQ(bare->path, "/");
    EXPECT_EQ(bare->query, std::nullopt);
    EXPECT_EQ(bare->fragment, std::nullopt);

    // An empty query or fragment is kept as present.
    auto empty = parse_url("https://varnholt.example/?#");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->query, "");
    EXPECT_EQ(empty->fragment, "");
    EXPECT_EQ(empty->href, "https://varnholt.example/?#");

    auto mail = parse_url("mailto:a@b.example?subject=x");
    ASSERT_TRUE(mail.has_value());
    EXPECT_EQ(mail->path, "a@b.example");
    EXPECT_EQ(mail->query, "subject=x");
}

// Cases from the URL standard's shared test data (no base); nullptr = refused.
struct VectorCase {
    const char* input;
    const char* href;
};

void PrintTo(const VectorCase& c, std::ostream* out) {
    *out << printable(c.input);
}

class UrlVector : public testing::TestWithParam<VectorCase> {};

TEST_P(UrlVector, MatchesTheStandard) {
    auto url = parse_url(GetParam().input);
    if (GetParam().href == nullptr) {
        EXPECT_FALSE(url.has_value()) << url->href;
    } else {
        ASSERT_TRUE(url.has_value()) << url.error();
        EXPECT_EQ(url->href, GetParam().href);
    }
}

const VectorCase kVectors[] = {
    {"http://[1:0::]", "http://[1::]/"},
    {"http://example.com/foo\t\xC2\x91%91", "http://example.com/foo%C2%91%91"},
    {"http://www.google.com/foo?bar=baz# \xC2\xBB", "http://www.google.com/foo?bar=baz#%20%C2%BB"},
    {"http://f:00000000000000/c", "http://f:0/c"},
    {"http://f:00000000000000000000080/c", "http://f/c"},
    {"http://f:\n/c", "http://f/c"},
    {"http://f: /c", nullptr},
    {"non-special://f:999999/c", nullptr},
    {"http://user:pass@/", nullptr},
    {"http:@www.example.com", "http://www.example.com/"},
    {"http::@c:29", "http://c:29/"},
    {"http://&a:foo(b]c@d:2/", "http://&a:foo(b%5Dc@d:2/"},
    {"http://::@c@d:2", "http://:%3A%40c@d:2/"},
    {"http://example.com////../..", "http://example.com//"},
    {"http://example.com/foo/bar//..", "http://example.com/foo/bar/"},
    {"http://[www.google.com]/", nullptr},
    {"http://%30%78%63%30%2e%30%32%35%30.01%2e", "http://192.168.0.1/"},
    {"http://192.168.0.1 hello", nullptr},
    {"http://[::127.0.0.1]", "http://[::7f00:1]/"},
    {"http://4294967295", "http://255.255.255.255/"},
    {"http://4294967296", nullptr},
    {"http://999999999", "http://59.154.201.255/"},
    {"http://foo.0x4", nullptr},
    {"http://0..0x300/", nullptr},
    {"http://[::1.2.3.]", nullptr},
    {"sc://\xC3\xB1", "sc://%C3%B1"},
    {"sc://%/", "sc://%/"},
    {"sc://:/", nullptr},
    {"sc::a@example.net", "sc::a@example.net"},
    {"non-spec:/a/..//", "non-spec:/.//"},
    {"javascript:/../", "javascript:/"},
    {"https://fa\xC3\x9F.ExAmPlE/", "https://xn--fa-hia.example/"},
    {"http://GOO\xE2\x80\x8B\xE2\x81\xA0\xEF\xBB\xBFgoo.com", "http://googoo.com/"},
    {"http://www.foo\xE3\x80\x82"
     "bar.com",
     "http://www.foo.bar.com/"},
    {"http://\xEF\xBC\xA7\xEF\xBD\x8F.com", "http://go.com/"},
    {"http://\xEF\xBC\x85\xEF\xBC\x94\xEF\xBC\x91.com", nullptr},
    {"http://%ef%bc%85%ef%bc%94%ef%bc%91.com", nullptr},
    {"http://\xE4\xBD\xA0\xE5\xA5\xBD\xE4\xBD\xA0\xE5\xA5\xBD", "http://xn--6qqa088eba/"},
    {"file:///C:/x/../..", "file:///C:/"},
    {"file:..", "file:///"},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlVector, testing::ValuesIn(kVectors));

struct ErrorCase {
    const char* input;
    const char* error;
};

void PrintTo(const ErrorCase& c, std::ostream* out) {
    *out << printable(c.input);
}

class UrlError : public testing::TestWithParam<ErrorCase> {};

TEST_P(UrlError, Refuses) {
    auto url = parse_url(GetParam().input);
    ASSERT_FALSE(url.has_value()) << GetParam().input << " gave " << url->href;
    EXPECT_EQ(url.error(), GetParam().error) << GetParam().input;
}

const ErrorCase kErrorCases[] = {
    {"", "relative URL without a base"},
    {"   ", "relative URL without a base"},
    {"/play", "relative URL without a base"},
    {"varnholt.example/play", "relative URL without a base"},
    {"1http://x.example/", "relative URL without a base"},
    {"://x.example/", "relative URL without a base"},
    {"https://", "empty host"},
    {"https://user@/", "empty host"},
    {"https://:443/", "empty host"},
    {"https://x.example:99999/", "invalid port number"},
    {"https://x.example:1a/", "invalid port number"},
    {"https://x.example:0000065536/", "invalid port number"},
    {"http://[::1/", "invalid IPv6 address"},
    {"http://[1::2::3]/", "invalid IPv6 address"},
    {"http://[::1%25eth0]/", "invalid IPv6 address"},
    {"http://1.2.3.256/", "invalid IPv4 address"},
    {"http://1.2.3.4.5/", "invalid IPv4 address"},
    {"http://0x100000000/", "invalid IPv4 address"},
    {"http://09.1/", "invalid IPv4 address"},
    {"https://a<b.example/", "invalid domain character"},
    {"https://a%20b.example/", "invalid domain character"},
    {"https://a%2fb.example/", "invalid domain character"},
    {"https://a|b/", "invalid domain character"},
    {"app://a b/", "invalid domain character"},
    {"https://\xFF.example/", "invalid international domain name"},
};

INSTANTIATE_TEST_SUITE_P(Table, UrlError, testing::ValuesIn(kErrorCases));

} // namespace

namespace {

// Addresses put together from awkward pieces: the parser never crashes, and
// what it gives reads back as itself.
TEST(UrlGenerated, NormalisedTextReadsBackUnchanged) {
    const char* pieces[] = {"http",
                            "https",
                            "app",
                            "file",
                            "mailto",
                            "data",
                            "ftp",
                            "ws",
                            "x",
                            ":",
                            "/",
                            "//",
                            "\\",
                            "?",
                            "#",
                            "@",
                            "[",
                            "]",
                            "::",
                            "1",
                            "0x",
                            "255",
                            ".",
                            "..",
                            "%2e",
                            "%",
                            "%41",
                            "%zz",
                            " ",
                            "\t",
                            "\n",
                            "\x01",
                            "\x7f",
                            "\xc3\xbc",
                            "\xe2\x80\x8d",
                            "\xef\xbc\x8e",
                            "\xff",
                            "localhost",
                            "varnholt.example",
                            "xn--",
                            "discord.com",
                            ":443",
                            ":99999",
                            "{",
                            "}",
                            "'",
                            "\"",
                            "<",
                            "^",
                            "|",
                            "C:",
                            "c|",
                            "a",
                            "::1",
                            "1.2.3.4",
                            "%00"};
    std::mt19937 random(7);
    int parsed = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text;
        if (random() % 3 != 0)
            text = std::string(pieces[random() % 8]) + (random() % 2 != 0 ? "://" : ":");
        for (auto count = random() % 12; count > 0; --count)
            text += pieces[random() % std::size(pieces)];
        auto url = parse_url(text);
        if (!url)
            continue;
        ++parsed;
        auto again = parse_url(url->href);
        ASSERT_TRUE(again.has_value()) << printable(text) << " -> " << url->href;
        EXPECT_EQ(again->href, url->href) << printable(text);
    }
    EXPECT_GT(parsed, 1000);
}

} // namespace
