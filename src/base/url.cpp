// Absolute addresses parsed the way the web view parses them (the WHATWG URL
// parser without a base). The policy must see the same host as the web view
// that loads the page, so the split into parts follows that parser closely:
// backslashes after special schemes, tabs and newlines dropped, hosts
// percent-decoded, numeric IPv4 forms. libcurl's own parser follows RFC 3986
// and differs on each of these, so it serves only for international names
// (UTS #46 through its IDN support); glibc reads IPv6 literals. Where the
// parser knowingly differs from the standard is listed, with why, in
// tests/base/url_whatwg_test.cpp, which compares it with node's URL.
#include "base/url.hpp"

#include <arpa/inet.h>
#include <array>
#include <clocale>
#include <cstdint>
#include <curl/curl.h>
#include <locale.h>
#include <vector>

namespace vh {
namespace {

// These texts reach the caller of parse_url unchanged as its error. kNoBase also covers empty
// input and text that does not begin with a valid scheme.
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kBadPort = "invalid port number";
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadIdn = "invalid international domain name";
constexpr const char* kBadDomainChar = "invalid domain character";

// The character tests are plain ASCII comparisons: unlike the <cctype> calls they do not depend on
// the locale and are defined for negative char values, which bytes of UTF-8 text can be.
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

// Special schemes treat a backslash as a slash, must have a host (except file) and have that host
// decoded and checked as a domain or IP address. Other schemes keep their host as opaque text.
bool is_special(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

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

// '%' is in none of the sets, so escapes already in the input pass through unchanged and are not
// encoded twice. The '`' is encoded in fragments, paths and user information but kept in queries.
bool in_set(unsigned char c, Set set) {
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

void encode_into(std::string& out, char c, Set set) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // The cast comes first because char may be signed: a byte such as 0xE9 would otherwise be
    // negative and give a wrong index into kHex.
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

// The caller must have checked the character with is_hex; anything else gives a meaningless
// number.
int hex_value(char c) {
    if (is_digit(c))
        return c - '0';
    return lower(c) - 'a' + 10;
}

// Decodes once and does not look at its own output again: "%2541" becomes "%41", not "A". A '%'
// without two hex digits after it is copied as it stands.
std::string percent_decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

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

// Applied after percent-decoding, so a '%' found here was either a broken escape or itself
// encoded; both are refused. So is "a%2Fb", whose decoded slash would otherwise move the end of
// the host when the href is read again.
bool forbidden_domain_char(char c) {
    auto byte = static_cast<unsigned char>(c);
    return forbidden_host_char(c) || byte < 0x20 || c == '%' || byte == 0x7F;
}

// UTS #46 ToASCII through libcurl. Its IDN layer reads the name in the
// encoding of the current locale, so a UTF-8 locale is set for this thread
// only while it runs.
Result<std::string> idn_to_ascii(const std::string& domain) {
    // Made on the first call and kept for the life of the process; the language makes this
    // initialisation safe between threads. If the locale does not exist, this and later calls
    // fail.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t{});
    if (utf8 == locale_t{})
        return fail(kBadIdn);
    CURLU* handle = curl_url();
    if (handle == nullptr)
        return fail(kBadIdn);
    std::string result;
    bool ok = false;
    if (curl_url_set(handle, CURLUPART_HOST, domain.c_str(), 0) == CURLUE_OK) {
        locale_t previous = uselocale(utf8);
        char* ascii = nullptr;
        ok = curl_url_get(handle, CURLUPART_HOST, &ascii, CURLU_PUNYCODE) == CURLUE_OK;
        // The thread gets its own locale back on success and failure alike, before anything else
        // runs.
        uselocale(previous);
        if (ok)
            result = ascii;
        curl_free(ascii);
    }
    curl_url_cleanup(handle);
    if (!ok)
        return fail(kBadIdn);
    // The conversion may return capitals, while the rest of the parser expects hosts in lower
    // case, as the ASCII branch of parse_host delivers them.
    return lowered(result);
}

// The last label is a number: the host is read as IPv4.
bool ends_in_number(std::string_view host) {
    // One trailing dot is ignored, so "1.2.3.4." still counts as IPv4; parse_ipv4 drops the
    // matching empty part.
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
    // A bare "0x" counts as a number too, and ipv4_number reads it as zero. A host such as
    // "a.0x1f" is thereby sent to parse_ipv4 and refused there, rather than accepted as a name.
    if (last.size() >= 2 && last[0] == '0' && lower(last[1]) == 'x') {
        for (char c : last.substr(2))
            if (!is_hex(c))
                return false;
        return true;
    }
    return false;
}

// Reads one part as hexadecimal after "0x", octal after a leading "0", and decimal otherwise:
// "0x7f", "0177" and "127" all give 127. "08" fails, because 8 is not an octal digit.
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
        // The value is held at 2^32 once it passes 32 bits. This keeps the 64-bit arithmetic from
        // wrapping on long input, and 2^32 is still above each limit that parse_ipv4 sets.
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
    // Only one trailing empty part is allowed. An empty part elsewhere, as in "1..2", stays in the
    // list and makes ipv4_number fail.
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
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return fail(kBadIpv4);
    // With n parts the last one has 5 - n bytes: the limit is 2^32 for one part, 2^24 for two and
    // 256 for four. The list is never empty here, as splitting yields at least one part.
    std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return fail(kBadIpv4);
    std::uint64_t address = numbers.back();
    // Earlier parts take the top bytes in order: the first is shifted by 24 bits, the second by
    // 16, the third by 8.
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

// Takes the text between the brackets and returns the address with its brackets, in the shortest
// lower-case form, so that different spellings of one address compare equal.
// "2001:DB8:0:0:0:0:0:1" becomes "[2001:db8::1]". A zone suffix ("%eth0") is refused.
Result<std::string> parse_ipv6(const std::string& inner) {
    unsigned char bytes[16];
    if (inner.find('%') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), bytes) != 1)
        return fail(kBadIpv6);
    std::array<unsigned, 8> pieces{};
    for (int i = 0; i < 8; ++i)
        pieces[i] = bytes[2 * i] * 256u + bytes[2 * i + 1];
    // The first longest run of two or more zero pieces becomes "::".
    int compress = -1;
    // Starting at 1 means that a lone zero piece is written as "0", and the strict comparison
    // below keeps the first of two equally long runs.
    int best = 1;
    for (int i = 0; i < 8;) {
        int run = 0;
        while (i + run < 8 && pieces[i + run] == 0)
            ++run;
        if (run > best) {
            best = run;
            compress = i;
        }
        i += run > 0 ? run : 1;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == compress) {
            // After an earlier piece the output already ends in ':', so one more completes the
            // "::"; at the start both are needed. The index then moves to the last zero of the run
            // and the loop steps past it.
            out += i == 0 ? "::" : ":";
            i += best - 1;
            continue;
        }
        std::string piece;
        // The test for an empty piece makes zero come out as "0"; other values have no leading
        // zeros.
        for (unsigned value = pieces[i]; value != 0 || piece.empty(); value >>= 4)
            piece.insert(piece.begin(), kHex[value & 0xF]);
        out += piece;
        if (i != 7)
            out += ':';
    }
    return out + "]";
}

// Chooses between the three kinds of host. Brackets mean IPv6 for any scheme. With `opaque`
// (schemes that are not special) the text is only checked and encoded, keeps its case and may be
// empty. Otherwise it is a domain or an IPv4 address.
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
    // Decoding comes before the ASCII test, the lowering and the IPv4 test, so escapes cannot hide
    // what the host is: "%3127.0.0.1" is read as 127.0.0.1.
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
    // Checked again after conversion, since the states only look at the raw text.
    if (host.empty())
        return fail(kEmptyHost);
    for (char c : host)
        if (forbidden_domain_char(c))
            return fail(kBadDomainChar);
    if (ends_in_number(host))
        return parse_ipv4(host);
    return host;
}

// Dot segments also count when their dots are escaped: the path state leaves "%2e" as written, so
// it must be recognised here.
bool single_dot(std::string_view segment) {
    return segment == "." || lowered(segment) == "%2e";
}

bool double_dot(std::string_view segment) {
    auto s = lowered(segment);
    return s == ".." || s == ".%2e" || s == "%2e." || s == "%2e%2e";
}

// Both "C:" and the older "C|" match; the path state rewrites the second as the first.
bool drive_letter(std::string_view s) {
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

// The parser's states, in the order a reader meets the parts of an address.
enum class State {
    SchemeStart,
    Scheme,
    SpecialAuthoritySlashes,
    SpecialAuthorityIgnoreSlashes,
    PathOrAuthority,
    Authority,
    Host,
    File,
    FileSlash,
    FileHost,
    Port,
    PathStart,
    Path,
    OpaquePath,
    Query,
    Fragment,
};

// Outside the range of byte values (0 to 255), so neither a NUL nor a 0xFF byte in the input is
// taken for the end.
constexpr int kEof = -1;

// What the parser carries from one character to the next. `p` is the index
// of the character being read; a state that hands a character on to the next
// state steps it back.
struct Parse {
    std::string input;
    std::ptrdiff_t p = 0;
    State state = State::SchemeStart;
    Url url;
    std::vector<std::string> segments;
    // Text collected for the part being read. A state clears it before handing over, except that
    // file_host leaves a drive letter in it for the path state.
    std::string buffer;
    bool special = false;
    // Set when no slash follows a scheme that is not special (mailto:, data:). The path is then
    // written straight into url.path and `segments` stays empty.
    bool opaque = false;
    // The next two flags hold for the whole authority, so a second '@' continues the same user
    // information and a later ':' does not start a new password.
    bool atSeen = false;
    bool passwordSeen = false;
    // Inside brackets a ':' belongs to the IPv6 address and does not start the port.
    bool inBrackets = false;
};

// For looking ahead: past the end it gives NUL, which matches none of the characters the callers
// test for.
char char_at(const Parse& s, std::ptrdiff_t i) {
    return i < static_cast<std::ptrdiff_t>(s.input.size()) ? s.input[i] : '\0';
}

bool is_slash(const Parse& s, int c) {
    return c == '/' || (s.special && c == '\\');
}

// The end of the authority, the host or the port.
bool ends_authority(const Parse& s, int c) {
    return c == kEof || is_slash(s, c) || c == '?' || c == '#';
}

void begin_query(Parse& s) {
    s.url.query = "";
    s.state = State::Query;
}

void begin_fragment(Parse& s) {
    s.url.fragment = "";
    s.state = State::Fragment;
}

// Scheme

Status scheme_start(Parse& s, int c) {
    if (c != kEof && is_alpha(static_cast<char>(c))) {
        s.buffer += lower(static_cast<char>(c));
        s.state = State::Scheme;
        return {};
    }
    return fail(kNoBase);
}

Status scheme(Parse& s, int c) {
    if (c != kEof && (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) ||
                      c == '+' || c == '-' || c == '.')) {
        s.buffer += lower(static_cast<char>(c));
        return {};
    }
    if (c != ':')
        return fail(kNoBase);
    s.url.scheme = s.buffer;
    s.buffer.clear();
    s.special = is_special(s.url.scheme);
    if (s.url.scheme == "file") {
        s.url.host = "";
        s.state = State::File;
    } else if (s.special) {
        s.state = State::SpecialAuthoritySlashes;
    } else if (char_at(s, s.p + 1) == '/') {
        s.state = State::PathOrAuthority;
        ++s.p;
    } else {
        s.opaque = true;
        s.state = State::OpaquePath;
    }
    return {};
}

// Authority: the slashes before it, then the user information up to the last '@'

Status special_authority_slashes(Parse& s, int c) {
    // Either both slashes are consumed here, or the character is read again by the next state,
    // which skips any number of slashes and backslashes.
    if (c == '/' && char_at(s, s.p + 1) == '/')
        ++s.p;
    else
        --s.p;
    s.state = State::SpecialAuthorityIgnoreSlashes;
    return {};
}

Status special_authority_ignore_slashes(Parse& s, int c) {
    if (c != '/' && c != '\\') {
        s.state = State::Authority;
        --s.p;
    }
    return {};
}

Status path_or_authority(Parse& s, int c) {
    if (c == '/') {
        s.state = State::Authority;
    } else {
        s.state = State::Path;
        --s.p;
    }
    return {};
}

// Reads up to the end of the authority, taking the user information at each
// '@'; then the host is read again from its start.
Status authority(Parse& s, int c) {
    if (c == '@') {
        // An earlier '@' was then part of the user information, not its end, and is put back in
        // escaped form. With "a@b@h" the user name is first "a", then "a%40b", and the host is
        // "h".
        if (s.atSeen)
            s.buffer = "%40" + s.buffer;
        s.atSeen = true;
        for (char b : s.buffer) {
            // Only the first ':' separates name and password. Later ones are encoded: "u:p:q@h"
            // gives user "u" and password "p%3Aq".
            if (b == ':' && !s.passwordSeen) {
                s.passwordSeen = true;
                continue;
            }
            encode_into(s.passwordSeen ? s.url.password : s.url.username, b, Set::Userinfo);
        }
        s.buffer.clear();
    } else if (ends_authority(s, c)) {
        if (s.atSeen && s.buffer.empty())
            return fail(kEmptyHost);
        s.p -= static_cast<std::ptrdiff_t>(s.buffer.size()) + 1;
        s.buffer.clear();
        s.state = State::Host;
    } else {
        s.buffer += static_cast<char>(c);
    }
    return {};
}

// Host, and the host of a file address

Status host(Parse& s, int c) {
    // The same end characters as in the authority state apply, so the host found here lies within
    // the text read there. A ':' needs a non-empty host before it for any scheme.
    if (c == ':' && !s.inBrackets) {
        if (s.buffer.empty())
            return fail(kEmptyHost);
        auto parsed = parse_host(s.buffer, !s.special);
        if (!parsed)
            return fail(parsed.error());
        s.url.host = std::move(*parsed);
        s.buffer.clear();
        s.state = State::Port;
    } else if (ends_authority(s, c)) {
        --s.p;
        if (s.special && s.buffer.empty())
            return fail(kEmptyHost);
        auto parsed = parse_host(s.buffer, !s.special);
        if (!parsed && !(s.buffer.empty() && !s.special))
            return fail(parsed.error());
        s.url.host = parsed ? std::move(*parsed) : std::string();
        s.buffer.clear();
        s.state = State::PathStart;
    } else {
        if (c == '[')
            s.inBrackets = true;
        if (c == ']')
            s.inBrackets = false;
        s.buffer += static_cast<char>(c);
    }
    return {};
}

Status file(Parse& s, int c) {
    if (c == '/' || c == '\\') {
        s.state = State::FileSlash;
    } else {
        s.state = State::Path;
        --s.p;
    }
    return {};
}

Status file_slash(Parse& s, int c) {
    if (c == '/' || c == '\\') {
        s.state = State::FileHost;
    } else {
        s.state = State::Path;
        --s.p;
    }
    return {};
}

Status file_host(Parse& s, int c) {
    if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
        --s.p;
        if (drive_letter(s.buffer)) {
            s.state = State::Path; // the buffer is the first path segment
        } else if (s.buffer.empty()) {
            s.url.host = "";
            s.state = State::PathStart;
        } else {
            auto parsed = parse_host(s.buffer, false);
            if (!parsed)
                return fail(parsed.error());
            s.url.host = *parsed == "localhost" ? std::string() : std::move(*parsed);
            s.buffer.clear();
            s.state = State::PathStart;
        }
    } else {
        s.buffer += static_cast<char>(c);
    }
    return {};
}

// Port

Status port(Parse& s, int c) {
    if (c != kEof && is_digit(static_cast<char>(c))) {
        s.buffer += static_cast<char>(c);
        // More than five digits after the leading zeros cannot be a port. Failing here also keeps
        // std::stoul below within range, while "000080" still reads as 80.
        if (s.buffer.size() > 5 && s.buffer.find_first_not_of('0') < s.buffer.size() - 5)
            return fail(kBadPort);
    } else if (ends_authority(s, c)) {
        if (!s.buffer.empty()) {
            unsigned long number = std::stoul(s.buffer);
            if (number > 65535)
                return fail(kBadPort);
            auto fixed = default_port(s.url.scheme);
            if (fixed && *fixed == number)
                s.url.port.reset();
            else
                s.url.port = static_cast<std::uint16_t>(number);
            s.buffer.clear();
        }
        s.state = State::PathStart;
        --s.p;
    } else {
        return fail(kBadPort);
    }
    return {};
}

// Path: segments with their dot segments resolved, or an opaque path

// Drops the last segment, but never a file address's drive letter.
void shorten(Parse& s) {
    if (s.url.scheme == "file" && s.segments.size() == 1 && s.segments[0].size() == 2 &&
        is_alpha(s.segments[0][0]) && s.segments[0][1] == ':')
        return;
    if (!s.segments.empty())
        s.segments.pop_back();
}

Status path_start(Parse& s, int c) {
    if (s.special) {
        s.state = State::Path;
        if (!is_slash(s, c))
            --s.p;
    } else if (c == '?') {
        begin_query(s);
    } else if (c == '#') {
        begin_fragment(s);
    } else if (c != kEof) {
        s.state = State::Path;
        if (c != '/')
            --s.p;
    }
    return {};
}

Status path(Parse& s, int c) {
    const bool slash = is_slash(s, c);
    if (c == kEof || slash || c == '?' || c == '#') {
        // A dot segment that ends the path leaves an empty segment, which becomes the closing
        // slash: "/a/b/.." gives "/a/" and "/a/." gives "/a/". Before a slash it adds nothing:
        // "/a/b/../c" gives "/a/c".
        if (double_dot(s.buffer)) {
            shorten(s);
            if (!slash)
                s.segments.emplace_back();
        } else if (single_dot(s.buffer) && !slash) {
            s.segments.emplace_back();
        } else if (!single_dot(s.buffer)) {
            if (s.url.scheme == "file" && s.segments.empty() && drive_letter(s.buffer))
                s.buffer[1] = ':';
            s.segments.push_back(s.buffer);
        }
        s.buffer.clear();
        if (c == '?')
            begin_query(s);
        else if (c == '#')
            begin_fragment(s);
    } else {
        encode_into(s.buffer, static_cast<char>(c), Set::Path);
    }
    return {};
}

Status opaque_path(Parse& s, int c) {
    if (c == '?')
        begin_query(s);
    else if (c == '#')
        begin_fragment(s);
    else if (c != kEof)
        encode_into(s.url.path, static_cast<char>(c), Set::C0);
    return {};
}

// Query

Status query(Parse& s, int c) {
    // The query is collected raw and encoded once at its end; special schemes also encode the
    // apostrophe. Only '#' ends it, so further '?' characters stay in the query.
    if (c == '#' || c == kEof) {
        *s.url.query += encoded(s.buffer, s.special ? Set::SpecialQuery : Set::Query);
        s.buffer.clear();
        if (c == '#')
            begin_fragment(s);
    } else {
        s.buffer += static_cast<char>(c);
    }
    return {};
}

// Fragment

Status fragment(Parse& s, int c) {
    if (c != kEof)
        encode_into(*s.url.fragment, static_cast<char>(c), Set::Fragment);
    return {};
}

// One character (or the end, kEof) in the current state.
Status step(Parse& s, int c) {
    switch (s.state) {
    case State::SchemeStart:
        return scheme_start(s, c);
    case State::Scheme:
        return scheme(s, c);
    case State::SpecialAuthoritySlashes:
        return special_authority_slashes(s, c);
    case State::SpecialAuthorityIgnoreSlashes:
        return special_authority_ignore_slashes(s, c);
    case State::PathOrAuthority:
        return path_or_authority(s, c);
    case State::Authority:
        return authority(s, c);
    case State::Host:
        return host(s, c);
    case State::File:
        return file(s, c);
    case State::FileSlash:
        return file_slash(s, c);
    case State::FileHost:
        return file_host(s, c);
    case State::Port:
        return port(s, c);
    case State::PathStart:
        return path_start(s, c);
    case State::Path:
        return path(s, c);
    case State::OpaquePath:
        return opaque_path(s, c);
    case State::Query:
        return query(s, c);
    case State::Fragment:
        return fragment(s, c);
    }
    return {};
}

// Leading and trailing controls and spaces go; tabs and newlines go anywhere.
std::string cleaned(std::string_view text) {
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20)
        text.remove_prefix(1);
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20)
        text.remove_suffix(1);
    std::string input;
    for (char c : text)
        if (c != '\t' && c != '\n' && c != '\r')
            input += c;
    return input;
}

// Puts the parts back together, leaving out empty ones: a user name without a password gets no
// ':', and the '@' appears only if either is present. A query or fragment that is present but
// empty keeps its '?' or '#'.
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
    Parse s;
    s.input = cleaned(text);
    const auto size = static_cast<std::ptrdiff_t>(s.input.size());
    // Each state may move s.p itself, and the loop adds one afterwards: stepping back by one makes
    // the next state read the same character.
    for (s.p = 0;; ++s.p) {
        const int c = s.p < size ? static_cast<unsigned char>(s.input[s.p]) : kEof;
        if (auto read = step(s, c); !read)
            return fail(read.error());
        // The index is tested as well because a state may have stepped back at the end; the next
        // state then reads kEof again and can finish its own part.
        if (c == kEof && s.p >= size)
            break;
    }

    // Only now are the segments final, as a later ".." could still remove one. An opaque path is
    // already complete in url.path and must not be cleared.
    if (!s.opaque) {
        s.url.path.clear();
        for (const auto& segment : s.segments)
            s.url.path += "/" + segment;
    }
    s.url.href = serialise(s.url, s.segments, s.opaque);
    return std::move(s.url);
}

} // namespace vh
