// Absolute addresses parsed the way the web view parses them (the WHATWG URL
// parser without a base). The policy must see the same host as the web view
// that loads the page, so the split into parts follows that parser closely:
// backslashes after special schemes, tabs and newlines dropped, hosts
// percent-decoded, numeric IPv4 forms. libcurl's own parser follows RFC 3986
// and differs on each of these, so it serves only for international names
// (UTS #46 through its IDN support); glibc reads IPv6 literals.
#include "url.hpp"

#include <arpa/inet.h>
#include <array>
#include <clocale>
#include <cstdint>
#include <curl/curl.h>
#include <locale.h>
#include <vector>

namespace vh {
namespace {

constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadIdn = "invalid international domain name";
constexpr const char* kBadDomainChar = "invalid domain character";

// These helpers treat ASCII alone and do not depend on the locale, unlike the <cctype> functions;
// idn_to_ascii switches the thread's locale for a while.
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lower(c);
    return out;
}

// Special schemes need a host (except file), treat '\' as '/', and have their host read as a
// domain name or IPv4 address.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

// file is special but has no default port, so it falls through to nullopt.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

// Percent-encode sets, each a superset of the one before. Bytes of non-ASCII
// characters are always encoded.
enum class Set { C0, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, Set set) {
    // Covers control characters, DEL and the bytes of UTF-8 sequences, whatever the set.
    if (c < 0x20 || c > 0x7E)
        return true;
    switch (set) {
    case Set::C0:
        return false;
    case Set::Fragment:
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    case Set::Query:
        return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    case Set::SpecialQuery:
        return in_set(c, Set::Query) || c == '\'';
    case Set::Path:
        return in_set(c, Set::Query) || c == '?' || c == '`' || c == '{' || c == '}';
    case Set::Userinfo:
        return in_set(c, Set::Path) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
               (c >= '[' && c <= '^') || c == '|';
    }
    return true;
}

// '%' is in none of the sets, so escapes already present pass unchanged: "%2F" stays "%2F" and
// does not become "%252F".
void encode_into(std::string& out, char c, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto byte = static_cast<unsigned char>(c);
    if (!in_set(byte, set)) {
        out += c;
        return;
    }
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
}

std::string encoded(std::string_view text, Set set) {
    std::string out;
    for (char c : text)
        encode_into(out, c, set);
    return out;
}

// Needs a character that is_hex accepts; others give meaningless values.
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return lower(c) - 'a' + 10;
}

std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Both digits must lie within the text. A '%' without two hex digits is copied literally,
        // so "%4" stays "%4" while "%41" becomes "A".
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Applies to opaque hosts directly; forbidden_domain_char adds the further characters refused in
// domain names.
bool forbidden_host_char(char c) {
    switch (c) {
    case '\0':
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool forbidden_domain_char(char c) {
    auto byte = static_cast<unsigned char>(c);
    // A '%' left after decoding is refused, so "a%25b" fails as a domain.
    return forbidden_host_char(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// UTS #46 ToASCII through libcurl. Its IDN layer reads the name in the
// encoding of the current locale, so a UTF-8 locale is set for this thread
// only while it runs.
Result<std::string> idn_to_ascii(const std::string& domain) {
    // Created once and kept for the life of the process. If the system lacks this locale, names
    // with non-ASCII characters fail to parse while ASCII names are unaffected.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        return fail(kBadIdn);
    CURLU* handle = curl_url();
    if (handle == nullptr)
        return fail(kBadIdn);
    std::string result;
    bool ok = false;
    if (curl_url_set(handle, CURLUPART_HOST, domain.c_str(), 0) == CURLUE_OK) {
        // uselocale affects the calling thread alone. The previous locale is put back right after
        // the call, before any path that could return.
        locale_t previous = uselocale(utf8);
        char* ascii = nullptr;
        ok = curl_url_get(handle, CURLUPART_HOST, &ascii, CURLU_PUNYCODE) == CURLUE_OK;
        uselocale(previous);
        if (ok)
            result = ascii;
        // The string belongs to curl, so it is copied first and then released with curl's own
        // function.
        curl_free(ascii);
    }
    curl_url_cleanup(handle);
    if (!ok)
        return fail(kBadIdn);
    return lowered(result);
}

// The last label is a number: the host is read as IPv4.
bool ends_in_number(std::string_view host) {
    // One trailing dot marks a fully qualified name and is ignored: "1.2.3.4." still counts as
    // IPv4.
    if (host.ends_with('.'))
        host.remove_suffix(1);
    auto dot = host.rfind('.');
    std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
    if (last.empty())
        return false;
    bool digits = true;
    for (char c : last)
        digits = digits && is_digit(c);
    if (digits)
        return true;
    // "0x" with nothing after it also counts as a number; ipv4_number reads it as 0.
    if (last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x') {
        for (char c : last.substr(2))
            if (!is_hex(c))
                return false;
        return true;
    }
    return false;
}

// Accepts decimal, octal with a leading 0 and hex with 0x: "127", "0177" and "0x7f" all give 127.
// A digit outside the radix, as in "08", is an error.
Result<std::uint64_t> ipv4_number(std::string_view part) {
    if (part.empty())
        return fail(kBadIpv4);
    unsigned radix = 10;
    if (part.size() >= 2 && part[0] == '0' && lower(part[1]) == 'x') {
        radix = 16;
        part.remove_prefix(2);
    } else if (part.size() >= 2 && part[0] == '0') {
        radix = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit = 0;
        if (radix == 16 && is_hex(c))
            digit = static_cast<unsigned>(hex_value(c));
        else if (is_digit(c) && static_cast<unsigned>(c - '0') < radix)
            digit = static_cast<unsigned>(c - '0');
        else
            return fail(kBadIpv4);
        // Clamping just above 32 bits keeps the next multiplication far from overflowing 64 bits,
        // however many digits follow.
        value = value * radix + digit;
        if (value > 0xFFFFFFFFull)
            value = 0x100000000ull; // too large either way
    }
    return value;
}

Result<std::string> parse_ipv4(std::string_view host) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto dot = host.find('.', start);
        parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Drops the empty part behind a trailing dot. Empty parts elsewhere, as in "1..2", reach
    // ipv4_number and fail.
    if (parts.size() > 1 && parts.back().empty())
        parts.pop_back();
    if (parts.size() > 4)
        return fail(kBadIpv4);
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto number = ipv4_number(part);
        if (!number)
            return fail(number.error());
        numbers.push_back(*number);
    }
    // Parts before the last stand for one byte each.
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return fail(kBadIpv4);
    // Needs one to four numbers, which the checks above ensure. Four parts leave 8 bits for the
    // last and a single part leaves 32, hence the 64-bit constant.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return fail(kBadIpv4);
    std::uint64_t address = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        address += numbers[i] << (8 * (3 - i));
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        if (!out.empty())
            out += '.';
        out += std::to_string((address >> shift) & 0xFF);
    }
    return out;
}

Result<std::string> parse_ipv6(const std::string& inner) {
    unsigned char bytes[16];
    // A '%' would introduce a zone identifier, which is not accepted in an address here.
    if (inner.find('%') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), bytes) != 1)
        return fail(kBadIpv6);
    std::array<unsigned, 8> pieces{};
    for (int i = 0; i < 8; ++i)
        pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1;
    // Starting at 1 means a single zero piece is not compressed, and the strict comparison below
    // lets the first of equally long runs win.
    int best = 1;
    for (int i = 0; i < 8;) {
        int run = 0;
        while (i + run < 8 && pieces[i + run] == 0)
            ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        // Jumps over the run just measured, or over one non-zero piece, so the loop always
        // advances.
        i += run > 0 ? run : 1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // The piece before has already written one colon, so a run in the middle adds just the
            // second. For 2001:db8:0:0:1:0:0:1 the first run is chosen, giving
            // "2001:db8::1:0:0:1".
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        std::string piece;
        // Builds the piece from its lowest hex digit up without leading zeros; the test for an
        // empty piece makes 0 come out as "0".
        for (unsigned value = pieces[i]; value != 0 || piece.empty(); value >>= 4)
            piece.insert(piece.begin(), kHex[value & 0xF]);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// `opaque` is set for schemes that are not special: their hosts are merely checked and encoded,
// with no decoding, lowercasing or IPv4 reading. Brackets mean IPv6 under either kind.
Result<std::string> parse_host(std::string_view input, bool opaque) {
    if (input.starts_with('[')) {
        if (!input.ends_with(']') || input.size() < 2)
            return fail(kBadIpv6);
        return parse_ipv6(std::string(input.substr(1, input.size() - 2)));
    }
    if (opaque) {
        for (char c : input)
            if (forbidden_host_char(c))
                return fail(kBadDomainChar);
        return encoded(input, Set::C0);
    }
    // Decoding comes before the checks that follow, so these see the real characters: "a%2Fb"
    // becomes "a/b" and is refused for its slash, and "%31" is read as the number 1.
    std::string domain = percent_decoded(input);
    bool ascii = true;
    for (char c : domain)
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    std::string host;
    if (ascii) {
        host = lowered(domain);
    } else {
        auto converted = idn_to_ascii(domain);
        if (!converted)
            return fail(converted.error());
        host = std::move(*converted);
    }
    if (host.empty())
        return fail(kEmptyHost);
    for (char c : host)
        if (forbidden_domain_char(c))
            return fail(kBadDomainChar);
    // Tested on the final ASCII form. A host whose last label is a number must be valid IPv4, so
    // "example.1" is an error and not a name.
    if (ends_in_number(host))
        return parse_ipv4(host);
    return host;
}

// Also recognises the encoded spelling, since the path buffer keeps escapes as written.
bool single_dot(std::string_view segment) {
    return segment == "." || lowered(segment) == "%2e";
}

bool double_dot(std::string_view segment) {
    auto s = lowered(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Accepts the old "C|" spelling too; path() rewrites it to "C:" when it stores the segment.
bool drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    Port,
    File,
    FileSlash,
    FileHost,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Relies on url.path being complete and on the parts being encoded already; it adds separators
// only.
std::string serialise(const Url& url, const std::vector<std::string>& segments, bool opaque) {
    std::string out = url.scheme + ":";
    if (url.host) {
        out += "//";
        if (!url.username.empty() || !url.password.empty()) {
            out += url.username;
            if (!url.password.empty())
                out += ":" + url.password;
            out += "@";
        }
        out += *url.host;
        if (url.port)
            out += ":" + std::to_string(*url.port);
    } else if (!opaque && segments.size() > 1 && segments[0].empty()) {
        out += "/.";
    }
    out += url.path;
    if (url.query)
        out += "?" + *url.query;
    if (url.fragment)
        out += "#" + *url.fragment;
    return out;
}

} // namespace

Result<Url> parse_url(std::string_view text) {
    // Leading and trailing controls and spaces go; tabs and newlines go anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;

    Url url;
    std::vector<std::string> segments;
    bool opaque = false;
    bool special = false;
    std::string buffer;
    bool atSeen = false;
    bool passwordSeen = false;
    bool inBrackets = false;
    State state = State::SchemeStart;
    constexpr int kEof = -1;
    const auto size = static_cast<std::ptrdiff_t>(input.size());

    auto shorten = [&] {
        if (url.scheme == "file" && segments.size() == 1 && segments[0].size() == 2 &&
            is_alpha(segments[0][0]) && segments[0][1] == ':')
            return;
        if (!segments.empty())
            segments.pop_back();
    };

    for (std::ptrdiff_t p = 0;; ++p) {
        const int c = p < size ? static_cast<unsigned char>(input[p]) : kEof;
        const auto at = [&](std::ptrdiff_t i) { return i < size ? input[i] : '\0'; };
        const bool slash = c == '/' || (special && c == '\\');
        switch (state) {
        case State::SchemeStart:
            if (c != kEof && is_alpha(static_cast<char>(c))) {
                buffer += lower(static_cast<char>(c));
                state = State::Scheme;
                break;
            }
            return fail(kNoBase);
        case State::Scheme:
            if (c != kEof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                              c == '+' || c == '-' || c == '.')) {
                buffer += lower(static_cast<char>(c));
                break;
            }
            if (c != ':')
                return fail(kNoBase);
            url.scheme = buffer;
            buffer.clear();
            special = is_special(url.scheme);
            if (url.scheme == "file") {
                url.host = "";
                state = State::File;
            } else if (special) {
                state = State::SpecialAuthoritySlashes;
            } else if (at(p + 1) == '/') {
                state = State::PathOrAuthority;
                ++p;
            } else {
                opaque = true;
                state = State::OpaquePath;
            }
            break;
        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(p + 1) == '/')
                ++p;
            else
                --p;
            state = State::SpecialAuthorityIgnoreSlashes;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                if (atSeen)
                    buffer = "%40" + buffer;
                atSeen = true;
                for (char b : buffer) {
                    if (b == ':' && !passwordSeen) {
                        passwordSeen = true;
                        continue;
                    }
                    encode_into(passwordSeen ? url.password : url.username, b, Set::Userinfo);
                }
                buffer.clear();
            } else if (c == kEof || slash || c == '?' || c == '#') {
                if (atSeen && buffer.empty())
                    return fail(kEmptyHost);
                p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Host:
            if (c == ':' && !inBrackets) {
                if (buffer.empty())
                    return fail(kEmptyHost);
                auto host = parse_host(buffer, !special);
                if (!host)
                    return fail(host.error());
                url.host = std::move(*host);
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || slash || c == '?' || c == '#') {
                --p;
                if (special && buffer.empty())
                    return fail(kEmptyHost);
                auto host = parse_host(buffer, !special);
                if (!host && !(buffer.empty() && !special))
                    return fail(host.error());
                url.host = host ? std::move(*host) : std::string();
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inBrackets = true;
                if (c == ']')
                    inBrackets = false;
                buffer += static_cast<char>(c);
            }
            break;
        case State::Port:
            if (c != kEof && is_digit(static_cast<char>(c))) {
                buffer += static_cast<char>(c);
                if (buffer.size() > 5 && buffer.find_first_not_of('0') < buffer.size() - 5)
                    return fail(kBadPort);
            } else if (c == kEof || slash || c == '?' || c == '#') {
                if (!buffer.empty()) {
                    unsigned long port = std::stoul(buffer);
                    if (port > 65535)
                        return fail(kBadPort);
                    auto fixed = default_port(url.scheme);
                    if (fixed && *fixed == port)
                        url.port.reset();
                    else
                        url.port = static_cast<std::uint16_t>(port);
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail(kBadPort);
            }
            break;
        case State::File:
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (drive_letter(buffer)) {
                    state = State::Path; // the buffer is the first path segment
                } else if (buffer.empty()) {
                    url.host = "";
                    state = State::PathStart;
                } else {
                    auto host = parse_host(buffer, false);
                    if (!host)
                        return fail(host.error());
                    url.host = *host == "localhost" ? std::string() : std::move(*host);
                    buffer.clear();
                    state = State::PathStart;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::PathStart:
            if (special) {
                state = State::Path;
                if (!slash)
                    --p;
            } else if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/')
                    --p;
            }
            break;
        case State::Path:
            if (c == kEof || slash || c == '?' || c == '#') {
                if (double_dot(buffer)) {
                    shorten();
                    if (!slash)
                        segments.emplace_back();
                } else if (single_dot(buffer) && !slash) {
                    segments.emplace_back();
                } else if (!single_dot(buffer)) {
                    if (url.scheme == "file" && segments.empty() && drive_letter(buffer))
                        buffer[1] = ':';
                    segments.push_back(buffer);
                }
                buffer.clear();
                if (c == '?') {
                    url.query = "";
                    state = State::Query;
                } else if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                encode_into(buffer, static_cast<char>(c), Set::Path);
            }
            break;
        case State::OpaquePath:
            if (c == '?') {
                url.query = "";
                state = State::Query;
            } else if (c == '#') {
                url.fragment = "";
                state = State::Fragment;
            } else if (c != kEof) {
                encode_into(url.path, static_cast<char>(c), Set::C0);
            }
            break;
        case State::Query:
            if (c == '#' || c == kEof) {
                *url.query += encoded(buffer, special ? Set::SpecialQuery : Set::Query);
                buffer.clear();
                if (c == '#') {
                    url.fragment = "";
                    state = State::Fragment;
                }
            } else {
                buffer += static_cast<char>(c);
            }
            break;
        case State::Fragment:
            if (c != kEof)
                encode_into(*url.fragment, static_cast<char>(c), Set::Fragment);
            break;
        }
        if (c == kEof && p >= size)
            break;
    }

    if (!opaque) {
        url.path.clear();
        for (const auto& segment : segments)
            url.path += "/" + segment;
    }
    url.href = serialise(url, segments, opaque);
    return url;
}

} // namespace vh
