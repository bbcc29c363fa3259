/*
 * Pins down how release versions are read, ordered and written. Texts go through parse_semver, and
 * the parsed values then feed is_newer_release and compare_versions, which rank build metadata too
 * instead of ignoring it. Parsing is strict and reports exact messages; strip_v_prefix is a
 * separate step, since the parser itself refuses a leading v.
 */
#include "update/release/semver.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

// One row of the version rule: the version in use, the one on offer, whether downgrades are
// allowed, and the expected answer. With downgrades allowed the rule changes from "higher" to
// "different", so the same pair can give another result.
struct NewerCase {
    const char* running;
    const char* offered;
    bool allowDowngrades;
    bool newer;
};

// The version rule decides whether the player is asked at all.
TEST(VersionRule, DecidesWhetherAReleaseIsNewer) {
    // The two 20-digit majors are the highest values that fit in 64 unsigned bits. They differ by
    // one, so a comparison through a signed or floating-point number would get that row wrong.
    const NewerCase cases[] = {
        {"1.1.2", "1.2.0", false, true},
        {"1.1.2", "1.1.2", false, false},
        {"1.1.2", "1.1.1", false, false},
        {"1.1.2", "1.1.2+1", false, true},    // build metadata present beats absent
        {"1.1.2+1", "1.1.2", false, false},   //
        {"1.1.2+1", "1.1.2+2", false, true},  // build metadata compared like pre-release
        {"1.1.2+2", "1.1.2+10", false, true}, // numerically
        {"1.1.2+a", "1.1.2+1", false, false}, // numeric below alphanumeric
        {"1.1.2", "1.2.0-beta.1", false, true},
        {"1.2.0", "1.2.0-rc.1", false, false}, // a pre-release is below its release
        {"1.2.0-rc.1", "1.2.0", false, true},
        {"1.2.0-alpha", "1.2.0-alpha.1", false, true}, // shorter list is lower
        {"1.2.0-alpha.1", "1.2.0-alpha", false, false},
        {"1.2.0-alpha.1", "1.2.0-alpha.beta", false, true}, // numeric below alphanumeric
        {"1.2.0-beta.2", "1.2.0-beta.11", false, true},     // numbers, not text
        {"1.2.0-beta.11", "1.2.0-beta.2", false, false},
        {"1.2.0-Beta", "1.2.0-alpha", false, true}, // ASCII: upper case sorts first
        {"1.2.0-rc.1", "1.2.0-rc.1+b", false, true},
        {"1.9.0", "1.10.0", false, true},
        {"18446744073709551614.0.0", "18446744073709551615.0.0", false, true},
        // Downgrades allowed: any difference counts.
        {"1.2.0", "1.1.0", true, true},
        {"1.2.0", "1.2.0", true, false},
        {"1.2.0+1", "1.2.0", true, true},
        {"1.2.0", "1.2.0-rc.1", true, true},
    };
    for (const auto& c : cases) {
        // Names the pair in every failure of this round, including a failed parse, because the
        // rows carry no names.
        SCOPED_TRACE(std::string(c.running) + " -> " + c.offered);
        auto running = parse_semver(c.running);
        auto offered = parse_semver(c.offered);
        ASSERT_TRUE(running) << running.error();
        ASSERT_TRUE(offered) << offered.error();
        EXPECT_EQ(is_newer_release(*running, *offered, c.allowDowngrades), c.newer);
    }
}

TEST(VersionRule, OrderIsConsistentBothWays) {
    // The list must stay strictly ascending, without two versions that compare equal, because the
    // positions serve as the expected answers. A new entry has to go in at its exact rank. Note
    // that +01 stands below +1: equal numbers with different leading zeros are still ordered.
    const char* sorted[] = {"1.0.0-1",    "1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta",
                            "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",
                            "1.0.0",      "1.0.0+01",     "1.0.0+1",       "1.0.0+2",
                            "1.0.0+a",    "1.0.0+a.1",    "1.0.1",         "1.1.0",
                            "2.0.0"};
    for (std::size_t i = 0; i < std::size(sorted); ++i)
        for (std::size_t j = 0; j < std::size(sorted); ++j) {
            auto a = parse_semver(sorted[i]);
            auto b = parse_semver(sorted[j]);
            ASSERT_TRUE(a && b) << sorted[i] << " " << sorted[j];
            // All 17 * 17 pairs are compared, so each order is checked in both directions and each
            // version against itself. For example 1.0.0-beta.2 at 5 and 1.0.0-beta.11 at 6 must
            // give less, and the swapped pair greater.
            EXPECT_EQ(compare_versions(*a, *b), i <=> j) << sorted[i] << " vs " << sorted[j];
        }
}

TEST(SemVerParse, RefusesWhatIsNotStrictSemVer) {
    // The major number 18446744073709551616 is one above the highest 64-bit value and must be
    // reported instead of wrapping to 0. A character outside ASCII is reported by its first byte,
    // in hexadecimal, so the message never contains half of a UTF-8 sequence.
    const std::pair<const char*, const char*> cases[] = {
        {"1.2", "unexpected end of input while parsing patch version number"},
        {"", "empty string, expected a semver version"},
        {"01.2.3", "invalid leading zero in major version number"},
        {"1.02.3", "invalid leading zero in minor version number"},
        {"1.2.03", "invalid leading zero in patch version number"},
        {"1.2.3-01", "invalid leading zero in pre-release identifier"},
        {"1.2.3-", "empty identifier segment in pre-release identifier"},
        {"1.2.3-a..b", "empty identifier segment in pre-release identifier"},
        {"1.2.3+", "empty identifier segment in build metadata"},
        {"1.2.3.4", "unexpected character '.' after patch version number"},
        {"1.2.3-a_b", "unexpected character '_' while parsing pre-release identifier"},
        {"v1.2.3", "unexpected character 'v' while parsing major version number"},
        {" 1.2.3", "unexpected character ' ' while parsing major version number"},
        {"1.2.3 ", "unexpected character ' ' after patch version number"},
        {"1.x.3", "unexpected character 'x' while parsing minor version number"},
        {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
        {"1.2.3-\xc3\xa9", "unexpected character byte 0xC3 while parsing pre-release identifier"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = parse_semver(text);
        // Stops here if the text was accepted, since there is then no error to read below.
        ASSERT_FALSE(parsed) << text;
        EXPECT_EQ(parsed.error(), message) << text;
    }
}

TEST(SemVerParse, ReadsEveryPartAndWritesItBack) {
    // Only the first hyphen opens the pre-release part; the one in x-y belongs to its identifier.
    // Identifiers are kept as text, which is what lets 007 be written back with its zeros.
    auto v = parse_semver("10.20.30-rc.1.x-y+build.007.z");
    ASSERT_TRUE(v) << v.error();
    EXPECT_EQ(v->major, 10u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 30u);
    EXPECT_EQ(v->pre, (std::vector<std::string>{"rc", "1", "x-y"}));
    EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007", "z"})); // leading zeros allowed
    EXPECT_EQ(to_string(*v), "10.20.30-rc.1.x-y+build.007.z");
    // With both lists empty, no hyphen or plus sign may be written.
    EXPECT_EQ(to_string(*parse_semver("0.0.0")), "0.0.0");
}

TEST(SemVerParse, StripsOnlyLeadingLowercaseV) {
    EXPECT_EQ(strip_v_prefix("v1.2.0"), "1.2.0");
    // Every leading v goes, not just one, and a text made of nothing else becomes empty instead of
    // being an error.
    EXPECT_EQ(strip_v_prefix("vv1.2.0"), "1.2.0");
    EXPECT_EQ(strip_v_prefix("V1.2.0"), "V1.2.0");
    EXPECT_EQ(strip_v_prefix("1.2.0-v"), "1.2.0-v");
    EXPECT_EQ(strip_v_prefix("vvv"), "");
}

// The release tool's check: what every app reads from the feed and the
// signature alike, written as it is.
TEST(SemVerParse, ReleaseVersionsAsTheToolAcceptsThem) {
    // The last entry passes because a leading zero is allowed in build metadata, while 1.2.0-01
    // below fails for the same zero in a pre-release identifier.
    for (const char* good : {"1.2.0", "0.0.1", "1.2.0-rc.1", "1.2.0+build.5", "1.2.0-rc.1+01"}) {
        SCOPED_TRACE(good);
        EXPECT_TRUE(check_release_version(good).has_value());
    }
    for (const char* bad :
         {"1.2.0-", "1.2.0+", "1.2.0-01", "01.2.0", "v1.2.0", "", " 1.2.0", "1.2", "1.2.0.1"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(check_release_version(bad).has_value());
    }
}

} // namespace
} // namespace vh
