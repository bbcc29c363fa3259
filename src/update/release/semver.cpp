/*
 * Turns version text into a SemVer and back, and decides whether an offered version outranks the
 * running one. parse_semver drives a Reader, whose position moves left to right through numbers,
 * dots and identifier lists; the first failure ends the parse with a text naming the part.
 * to_string writes the stored parts back, and check_release_version uses that round trip to accept
 * a single spelling. compare_versions works through the parts from major to build, handing
 * identifier lists to compare_identifiers, and is_newer_release builds on it.
 */
#include "update/release/semver.hpp"

#include <algorithm>
#include <limits>

namespace vh {
namespace {

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_ident_char(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// True for an empty string as well; Reader::identifiers refuses empty identifiers before it asks.
bool all_digits(std::string_view s) {
    return std::ranges::all_of(s, is_digit);
}

// Printable ASCII is quoted and other bytes are shown in hex, so the first byte of a UTF-8 "é"
// reads as byte 0xC3. The unsigned cast keeps the shift and the table index from going negative.
std::string describe(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f)
        return std::string("'") + c + "'";
    static constexpr char hex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + hex[byte >> 4] + hex[byte & 15];
}

struct Reader {
    std::string_view text;
    std::size_t at = 0;

    bool done() const { return at >= text.size(); }
    // Needs done() to be false, since a string_view does not check its index.
    char peek() const { return text[at]; }

    Result<std::uint64_t> number(const char* what) {
        if (done())
            return fail(std::string("unexpected end of input while parsing ") + what);
        if (!is_digit(peek()))
            return fail("unexpected character " + describe(peek()) + " while parsing " + what);
        // A lone zero passes, as in "0.1.0", but "01" does not.
        if (peek() == '0' && at + 1 < text.size() && is_digit(text[at + 1]))
            return fail(std::string("invalid leading zero in ") + what);
        std::uint64_t value = 0;
        while (!done() && is_digit(peek())) {
            const auto digit = static_cast<std::uint64_t>(peek() - '0');
            // Tests before multiplying, because unsigned arithmetic would wrap silently. With
            // value 1844674407370955161 a next digit of 5 gives exactly the maximum and passes;
            // with 6 the bound drops to 1844674407370955160 and the number is refused.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
                return fail(std::string("value of ") + what + " exceeds u64::MAX");
            value = value * 10 + digit;
            ++at;
        }
        return value;
    }

    // The caller passes the name of the part after the dot, so "1.2" is reported as ending while
    // parsing the patch version number.
    Status dot(const char* what) {
        if (done())
            return fail(std::string("unexpected end of input while parsing ") + what);
        if (peek() != '.')
            return fail("unexpected character " + describe(peek()) + " while parsing " + what);
        ++at;
        return {};
    }

    // Dot-separated identifiers up to `stop` (or the end).
    Result<std::vector<std::string>> identifiers(const char* what, char stop, bool numeric_rules) {
        std::vector<std::string> out;
        while (true) {
            const auto start = at;
            while (!done() && is_ident_char(peek()))
                ++at;
            std::string_view ident = text.substr(start, at - start);
            if (ident.empty()) {
                // Separates a missing identifier ("1.0.0-", "1.0.0-a..b", "1.0.0-+5") from a
                // character that may not occur in one.
                if (done() || peek() == '.' || peek() == stop)
                    return fail(std::string("empty identifier segment in ") + what);
                return fail("unexpected character " + describe(peek()) + " while parsing " + what);
            }
            // Pre-release numbers may not start with zero: "01" fails, while "0" and "0a1" pass.
            // Build metadata skips this rule through numeric_rules.
            if (numeric_rules && ident.size() > 1 && ident[0] == '0' && all_digits(ident))
                return fail(std::string("invalid leading zero in ") + what);
            out.emplace_back(ident);
            // Leaves `stop` unread, so the caller still sees the '+' that opens the build
            // metadata.
            if (done() || peek() == stop)
                return out;
            if (peek() != '.')
                return fail("unexpected character " + describe(peek()) + " while parsing " + what);
            ++at;
        }
    }
};

std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
    // Arbitrary length: without leading zeros the longer number is the larger.
    const auto a0 = std::min(a.find_first_not_of('0'), a.size());
    // For a string of zeros the search gives npos, which substr would answer with an exception;
    // the minimum turns it into the size and so an empty remainder, shorter than that of any
    // positive number.
    const auto b0 = std::min(b.find_first_not_of('0'), b.size());
    const auto as = a.substr(a0), bs = b.substr(b0);
    if (auto c = as.size() <=> bs.size(); c != 0)
        return c;
    // With equal lengths, text order of digits is also numeric order. "10" against "9" was already
    // settled by length.
    if (auto c = as <=> bs; c != 0)
        return c;
    // Same value written differently (build metadata may have leading zeros):
    // still order them so that only equal texts compare equal.
    return a <=> b;
}

// The first differing pair decides: alpha.2 is below alpha.11 because both second parts are
// numbers, and alpha.1 is below alpha.beta because a number ranks under text.
std::strong_ordering compare_identifiers(const std::vector<std::string>& a,
                                         const std::vector<std::string>& b) {
    const auto n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const bool an = all_digits(a[i]), bn = all_digits(b[i]);
        std::strong_ordering c = std::strong_ordering::equal;
        if (an && bn)
            c = compare_numeric(a[i], b[i]);
        else if (an)
            c = std::strong_ordering::less;
        else if (bn)
            c = std::strong_ordering::greater;
        else
            c = a[i] <=> b[i];
        if (c != 0)
            return c;
    }
    return a.size() <=> b.size();
}

// Expects non-empty parts, as the parser delivers them: the dot is written once something is
// already in the output.
std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty())
            out += '.';
        out += part;
    }
    return out;
}

} // namespace

Result<SemVer> parse_semver(std::string_view text) {
    if (text.empty())
        return fail("empty string, expected a semver version");
    Reader r{text};
    SemVer v;
    auto major = r.number("major version number");
    if (!major)
        return fail(major.error());
    // An if with an initialiser keeps each status local; reading stops at the first part that
    // fails.
    if (auto ok = r.dot("minor version number"); !ok)
        return fail(ok.error());
    auto minor = r.number("minor version number");
    if (!minor)
        return fail(minor.error());
    if (auto ok = r.dot("patch version number"); !ok)
        return fail(ok.error());
    auto patch = r.number("patch version number");
    if (!patch)
        return fail(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    // Pre-release must be tried before build metadata: a '-' after the '+' belongs to the build
    // identifiers, so "1.0.0+a-b" has no pre-release.
    if (!r.done() && r.peek() == '-') {
        ++r.at;
        auto pre = r.identifiers("pre-release identifier", '+', true);
        if (!pre)
            return fail(pre.error());
        v.pre = std::move(*pre);
    }
    if (!r.done() && r.peek() == '+') {
        ++r.at;
        // Build metadata runs to the end of the text. A second '+' is refused as an unexpected
        // character, and a NUL byte stops the list but is then caught by the check for leftover
        // text.
        auto build = r.identifiers("build metadata", '\0', false);
        if (!build)
            return fail(build.error());
        v.build = std::move(*build);
    }
    if (!r.done())
        return fail("unexpected character " + describe(r.peek()) + " after " +
                    (v.build.empty()
                         ? (v.pre.empty() ? "patch version number" : "pre-release identifier")
                         : "build metadata"));
    return v;
}

Status check_release_version(std::string_view text) {
    auto version = parse_semver(text);
    if (!version)
        return fail(version.error());
    // Compares byte for byte with the written form. A leading "v" does not get this far, since
    // number() already refuses it.
    if (to_string(*version) != text)
        return fail("not written as the app writes it: " + to_string(*version));
    return {};
}

std::string to_string(const SemVer& v) {
    std::string out =
        std::to_string(v.major) + '.' + std::to_string(v.minor) + '.' + std::to_string(v.patch);
    if (!v.pre.empty())
        out += '-' + join(v.pre);
    if (!v.build.empty())
        out += '+' + join(v.build);
    return out;
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // Exactly one side has a pre-release here, and that side is the lower: 1.0.0-rc.1 is below
    // 1.0.0.
    if (a.pre.empty() != b.pre.empty())
        return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_identifiers(a.pre, b.pre); c != 0)
        return c;
    // The reverse of the pre-release rule: 1.1.2 is below 1.1.2+1.
    if (a.build.empty() != b.build.empty())
        return a.build.empty() ? std::strong_ordering::less : std::strong_ordering::greater;
    // Since compare_numeric falls back to the text, +01 and +1 differ here too, in agreement with
    // SemVer's operator==.
    return compare_identifiers(a.build, b.build);
}

// The result points into the caller's text and must not outlive it. Text made up of "v" alone
// gives an empty view.
std::string_view strip_v_prefix(std::string_view text) {
    const auto first = text.find_first_not_of('v');
    return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

bool is_newer_release(const SemVer& running, const SemVer& offered, bool allowDowngrades) {
    // Inequality covers build metadata too, so a rebuild of the same version counts, while an
    // identical version is still not offered.
    if (allowDowngrades)
        return offered != running;
    return compare_versions(offered, running) > 0;
}

} // namespace vh
