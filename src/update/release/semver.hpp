#pragma once
// SemVer 2.0.0 versions: strict parsing, text form and precedence, with build
// metadata compared last so that 1.1.2+1 counts as newer than 1.1.2.
#include "base/result.hpp"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vh {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre;   // pre-release identifiers
    std::vector<std::string> build; // build metadata identifiers

    bool operator==(const SemVer&) const = default;
};

// Error texts name the part that failed, e.g.
// "unexpected end of input while parsing patch version number".
Result<SemVer> parse_semver(std::string_view text);
std::string to_string(const SemVer& version);

// Precedence: major, minor, patch as numbers; a pre-release is lower than the
// release; identifiers one by one (numeric as numbers and below alphanumeric,
// others as ASCII, a shorter list lower when the shared ones are equal); then
// build metadata the same way, absent below present.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

// Whether `text` can name a release as it is written: every app must read
// from the feed and from the signature's trusted comment the same version,
// so it must be SemVer in the form to_string gives (no "v", nothing empty).
Status check_release_version(std::string_view text);

// Leading lowercase "v" characters removed ("vv1.2.0" -> "1.2.0").
std::string_view strip_v_prefix(std::string_view text);

// Whether a release of version `offered` is offered to an app of version
// `running`: greater, or with allowDowngrades any difference at all.
bool is_newer_release(const SemVer& running, const SemVer& offered, bool allowDowngrades);

} // namespace vh
