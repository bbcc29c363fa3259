// parse_url beside a reference WHATWG parser (node's URL) on generated
// addresses of every shape the navigation policy meets. Where the two differ
// on purpose or by a known limit, the table below says why; any other
// difference fails.
#include "../printable.hpp"
#include "base/url.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using vh::testing::printable;

// Reads a JSON array of addresses, writes one result per address: the parts
// as `URL` gives them, or the error.
constexpr const char* kReference = R"js(
const fs = require("fs");
const inputs = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const out = inputs.map((text) => {
  try {
    const u = new URL(text);
    return { ok: true, href: u.href, protocol: u.protocol, username: u.username,
             password: u.password, hostname: u.hostname, port: u.port,
             pathname: u.pathname, search: u.search, hash: u.hash };
  } catch (e) {
    return { ok: false, error: String(e.code || e.name) };
  }
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
)js";

// The parts of an address, each a list of forms the policy meets: the game's
// and the app's own addresses, what pages and redirects send, and the tricks
// that try to put one host in front of another.
const std::vector<std::string> kSchemes = {
    "https", "http", "HTTPS", "HtTp",   "ws",         "wss", "ftp",     "file", "app", "App",
    "data",  "blob", "about", "mailto", "javascript", "foo", "a+b-c.d", "",     "1x",  "ht tp",
};
const std::vector<std::string> kSeparators = {
    "://", ":", ":/", ":///", ":////", ":\\\\", ":/\\", ":\\", "//",
};
const std::vector<std::string> kUserinfo = {
    "",
    "",
    "",
    "",
    "user@",
    "user:pw@",
    ":pw@",
    "user:@",
    "a@b@",
    "us%20er:p@ss@",
    "\xC3\xBC:\xC3\x9F@",
    "@",
    "evil.example@",
    "a b:c<d@",
};
const std::vector<std::string> kHosts = {
    "varnholt.example",
    "VarnHolt.EXAMPLE",
    "game.varnholt.example",
    "app.localhost",
    "localhost",
    "LocalHost",
    "%76arnholt.example",
    "ex%2Eample",
    "b\xC3\xBC"
    "cher.example",
    "B\xC3\x9C"
    "CHER.example",
    "\xEF\xBD\x96"
    "arnholt.example", // fullwidth v
    "%C3%BC.example",
    "fa\xC3\x9F.example",
    "\xCE\xB5\xCE\xBB.example",
    "\xE2\x98\x83.example", // snowman
    "xn--bcher-kva.example",
    "XN--BCHER-KVA.example",
    "xn--a.example",
    "xn--.example",
    "xn--zz-zz.example",
    "xn--ls8h.example",
    "127.0.0.1",
    "0x7f.1",
    "2130706433",
    "0177.0.0.1.",
    "1.2.3.4.5",
    "256.1.1.1",
    "1.2.3.256",
    "0x100000000",
    "4294967296",
    "09.1",
    "1.2.3.test",
    "test.0x",
    "a.0x1",
    "0x.0X",
    "[::1]",
    "[0:0:0:0:0:0:0:1]",
    "[2001:DB8:0:0:1:0:0:1]",
    "[::ffff:1.2.3.4]",
    "[1::2::3]",
    "[::1",
    "[fe80::1%25eth0]",
    "",
    "a b",
    "a<b",
    "a%00b",
    "a%25b",
    "a..b",
    "a.b.",
    "...",
    "x_y.example",
    "ex^ample",
    "h|st",
    "h%7Cst",
    "a*b.example",
    "\xC2\xAD" // soft hyphen, mapped away
    "x.example",
};
const std::vector<std::string> kPorts = {
    "",     "",      "",       "",       ":",      ":443",      ":80",
    ":21",  ":8443", ":00443", ":65535", ":65536", ":99999999", ":000000000080",
    ":12a", ":-1",   ":0",     ": 1",
};
const std::vector<std::string> kPaths = {
    "",
    "",
    "/",
    "/",
    "/play",
    "/a/b",
    "/a/./b/../c",
    "/a/%2e%2E/b/..",
    "/..",
    "/../../x",
    "/a/b/.",
    "/.//x",
    "//x",
    "/{{target}}/{{arch}}",
    "/a b\"<>`",
    "/\xC3\xBC",
    "/%zz%41",
    "\\a\\b",
    "/c|/x/../..",
    "/C:/x/../..",
    "/%2e./x",
    "/a/.%2E",
    "/index.html",
    "/x;y=z",
    "/'q'^|",
};
const std::vector<std::string> kQueries = {
    "",
    "",
    "",
    "?",
    "?a=b",
    "?q='x y'",
    "?v={{current_version}}",
    "?\xC3\xBC=\xC3\x9F",
    "?a\"<>`",
    "?a?b",
    "?%zz",
};
const std::vector<std::string> kFragments = {
    "", "", "", "#", "#c", "#f g`", "#\xC3\xBC", "#a#b", "#\"<>", "#%41",
};
// Whole addresses of shapes the parts above do not make.
const std::vector<std::string> kWhole = {
    "about:blank",
    "about:srcdoc",
    "ABOUT:BLANK",
    "data:text/html,<b>x</b>",
    "data:,Hello%2C%20World",
    "blob:https://varnholt.example/6c4f1d3a-0000-4000-8000-000000000000",
    "blob:null/abc",
    "mailto:player@varnholt.example",
    "mailto:a b@c?subject=x y",
    "javascript:alert(1)",
    "javascript://%0aalert(1)",
    "foo:/.//x",
    "foo://",
    "foo:///",
    "foo://h/./../x",
    "foo:/..//x",
    "sc:\\../",
    "sc://\xC3\xBC/",
    "sc://%/",
    "sc://a:b@",
    "app://localhost",
    "app://localhost/index.html",
    "app:///x",
    "file:///etc/passwd",
    "file://localhost/etc/passwd",
    "file://LOCALHOST/x",
    "file://server/share",
    "file:c|/x/../..",
    "file:///C:/../..",
    "file:\\\\server\\share",
    "file://%76/",
    "file:",
    "file:?q",
    "file:#f",
    "http://",
    "https://@/",
    "https://user@:80/",
    "https:",
    "/relative/path",
    "//varnholt.example/x",
    "?q",
    "#f",
    "",
    " ",
    "\t\n",
    "https://varnholt.example/\x01\x7F",
    "\x01 https://varnholt.example/ \x02",
    "https://varnholt.example\\@evil.example/",
    "https://evil.example\\@varnholt.example/",
    "https://varnholt.example%2F@evil.example/",
    "https://varnholt.example%40evil.example/",
    "https://varnholt.example#@evil.example/",
    "https://varnholt.example?@evil.example/",
    "https://varnholt.example:443@evil.example/",
    "https://varnholt.example.:443/",
    "https://varnholt.example../",
    "ws://varnholt.example:80/socket",
    "wss://varnholt.example:443/socket?x",
    "ftp://files.example:21/a",
};

// Bytes that a mutation puts in: what the parser drops or trims, and the
// characters that end one part of an address and begin the next.
constexpr std::string_view kNoise[] = {"\t", "\n", "\r", " ", "\\", "/", "@",  ":",
                                       "#",  "?",  "%",  ".", "[",  "]", "%2e"};

// One generated address: parts chosen at random, then sometimes a mutation.
// The generator's own arithmetic (not a distribution) keeps the list the same
// on every standard library.
struct Generator {
    std::mt19937 rng{29};

    std::size_t below(std::size_t n) { return rng() % n; }
    const std::string& pick(const std::vector<std::string>& from) {
        return from[below(from.size())];
    }

    std::string address() {
        std::string out = pick(kSchemes) + pick(kSeparators) + pick(kUserinfo) + pick(kHosts) +
                          pick(kPorts) + pick(kPaths) + pick(kQueries) + pick(kFragments);
        switch (below(6)) {
        case 0: { // a byte of noise anywhere
            auto at = below(out.size() + 1);
            while (at < out.size() && (static_cast<unsigned char>(out[at]) & 0xC0) == 0x80)
                --at; // not inside a character
            out.insert(at, kNoise[below(std::size(kNoise))]);
            break;
        }
        case 1: // letters in another case
            for (char& c : out)
                if (below(3) == 0 && c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            break;
        case 2: // outer spaces and controls
            out = std::string(1, static_cast<char>(below(0x21))) + out + " \x1F";
            break;
        default:
            break;
        }
        return out;
    }
};

std::vector<std::string> corpus() {
    std::vector<std::string> all = kWhole;
    Generator gen;
    for (int i = 0; i < 4000; ++i)
        all.push_back(gen.address());
    return all;
}

// What each side says of one address, in the reference's terms.
struct Seen {
    bool ok = false;
    std::string href, protocol, username, password, hostname, port, pathname, search, hash;
    bool operator==(const Seen&) const = default;
};

Seen ours(std::string_view text) {
    auto url = vh::parse_url(text);
    if (!url)
        return {};
    Seen seen{true,
              url->href,
              url->scheme + ":",
              url->username,
              url->password,
              url->host.value_or(""),
              url->port ? std::to_string(*url->port) : "",
              url->path,
              "",
              ""};
    if (url->query && !url->query->empty())
        seen.search = "?" + *url->query;
    if (url->fragment && !url->fragment->empty())
        seen.hash = "#" + *url->fragment;
    return seen;
}

Seen theirs(const json& r) {
    if (!r.at("ok").get<bool>())
        return {};
    auto get = [&](const char* key) { return r.at(key).get<std::string>(); };
    return {true,
            get("href"),
            get("protocol"),
            get("username"),
            get("password"),
            get("hostname"),
            get("port"),
            get("pathname"),
            get("search"),
            get("hash")};
}

bool is_special(const Seen& seen) {
    for (const char* scheme : {"http:", "https:", "ws:", "wss:", "ftp:", "file:"})
        if (seen.protocol == scheme)
            return true;
    return false;
}

// The differences known and kept, each with why.
struct Known {
    const char* name;
    const char* why;
    bool (*applies)(const Seen& ours, const Seen& reference);
};

const Known kKnown[] = {
    {"unvalidated xn-- label",
     "An ASCII host is only lowered, never put through UTS #46, so a label beginning \"xn--\" "
     "is taken as written; the reference decodes it and rejects what is no valid Punycode "
     "(xn--a, xn--, xn--zz-zz). The policy compares hosts as text: such a host equals no "
     "configured one unless the configuration names it, and an external one goes to the "
     "browser, whose own parser refuses it.",
     [](const Seen& a, const Seen& b) {
         if (!a.ok || b.ok)
             return false;
         std::string_view host = a.hostname;
         for (std::size_t start = 0; start <= host.size();) {
             const auto dot = std::min(host.find('.', start), host.size());
             if (host.substr(start, dot - start).starts_with("xn--"))
                 return true;
             start = dot + 1;
         }
         return false;
     }},
    {"lone .. after a non-special host",
     "The reference's fault (ada 2.9 in node 20): after a first path segment \"..\" of a "
     "non-special address with a host (foo://h/..) it leaves the path empty, where the "
     "standard's path state appends an empty segment, as the same reference does for "
     "foo://h/a/..; parse_url follows the standard (\"/\"). No policy decision reads the "
     "path of such an address.",
     [](const Seen& a, const Seen& b) {
         Seen same = b;
         same.pathname = "/";
         const auto at = b.href.find_first_of("?#", b.protocol.size() + 2);
         same.href.insert(at == std::string::npos ? b.href.size() : at, "/");
         return a.ok && b.ok && !is_special(a) && a.pathname == "/" && b.pathname.empty() &&
                a == same;
     }},
};

std::vector<json> run_reference(const std::vector<std::string>& inputs) {
    const fs::path dir =
        fs::temp_directory_path() / ("vh-url-whatwg-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "reference.js") << kReference;
    std::ofstream(dir / "in.json") << json(inputs).dump();
    // scripts/install-deps.sh test installs node: without it the run fails.
    const std::string command = "node " + (dir / "reference.js").string() + " " +
                                (dir / "in.json").string() + " " + (dir / "out.json").string() +
                                " 2> " + (dir / "err.txt").string();
    const int status = std::system(command.c_str());
    std::stringstream out, err;
    out << std::ifstream(dir / "out.json").rdbuf();
    err << std::ifstream(dir / "err.txt").rdbuf();
    fs::remove_all(dir);
    EXPECT_EQ(status, 0) << "node: " << err.str();
    const json parsed = json::parse(out.str(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return {};
    return parsed.get<std::vector<json>>();
}

// FNV-1a over every result of parse_url, errors included: the same number
// before and after a change to the parser says it reads the corpus as before.
std::uint64_t fingerprint(const std::vector<std::string>& inputs) {
    std::uint64_t hash = 0xcbf29ce484222325ull;
    auto add = [&](std::string_view text) {
        for (char c : text)
            hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ull;
        hash = (hash ^ 0xFF) * 0x100000001b3ull;
    };
    for (const auto& input : inputs) {
        auto url = vh::parse_url(input);
        if (!url) {
            add("error");
            add(url.error());
            continue;
        }
        for (const std::string* part :
             {&url->scheme, &url->username, &url->password, &url->path, &url->href})
            add(*part);
        add(url->host ? "h" + *url->host : "-");
        add(url->port ? std::to_string(*url->port) : "-");
        add(url->query ? "q" + *url->query : "-");
        add(url->fragment ? "f" + *url->fragment : "-");
    }
    return hash;
}

TEST(UrlWhatwg, AgreesWithTheReferenceParserButForTheKnownDifferences) {
    const auto inputs = corpus();
    const auto reference = run_reference(inputs);
    ASSERT_EQ(reference.size(), inputs.size());

    std::size_t accepted = 0;
    std::map<std::string, std::size_t> tally;
    std::vector<std::string> unexplained;
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const Seen a = ours(inputs[i]);
        const Seen b = theirs(reference[i]);
        accepted += a.ok ? 1 : 0;
        if (a == b)
            continue;
        const Known* known = nullptr;
        for (const auto& k : kKnown)
            if (k.applies(a, b))
                known = &k;
        if (known) {
            ++tally[known->name];
            continue;
        }
        unexplained.push_back(
            printable(inputs[i]) + "\n    ours:      " + (a.ok ? a.href : "error") +
            "\n    reference: " + (b.ok ? b.href : "error " + reference[i].value("error", "")));
    }
    // Enough of the corpus parses for the comparison to mean something.
    EXPECT_GT(accepted, inputs.size() / 3);
    std::string list;
    for (const auto& line : unexplained)
        list += "  " + line + "\n";
    EXPECT_TRUE(unexplained.empty())
        << unexplained.size() << " of " << inputs.size() << " addresses differ:\n"
        << list;
    // The corpus still shows each known difference, so the record stays true.
    std::ostringstream summary;
    summary << inputs.size() << " addresses, " << accepted << " accepted";
    for (const auto& k : kKnown) {
        EXPECT_GT(tally[k.name], 0u) << "no longer seen: " << k.name;
        summary << "; " << k.name << ": " << tally[k.name];
    }
    summary << "; fingerprint " << std::hex << fingerprint(inputs);
    std::cout << summary.str() << "\n";
}

} // namespace
