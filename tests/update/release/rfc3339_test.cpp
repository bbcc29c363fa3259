/*
 * Runs parse_rfc3339 over tables of accepted and refused texts. Accepted ones go through
 * unix_seconds, so that spellings with different offsets, letter case and fractions can be
 * compared as one number. Refused ones are checked by their exact message, which makes the wording
 * part of the contract.
 */
#include "update/release/rfc3339.hpp"

#include <gtest/gtest.h>

namespace vh {
namespace {

TEST(Rfc3339, ReadsDateTimesWithOffsetsAndFractions) {
    // The offset is subtracted to reach UTC: 21:25:57+02:00 and 14:25:57-05:00 both give
    // 19:25:57Z. A fraction never changes the whole seconds, even with 13 digits. The leap second
    // 23:59:60 counts as the second before midnight, so 1483228799 and not 1483228800.
    const std::pair<const char*, std::int64_t> cases[] = {
        {"1970-01-01T00:00:00Z", 0},
        {"2020-06-22T19:25:57Z", 1592853957},
        {"2020-06-22t19:25:57z", 1592853957},
        {"2020-06-22T21:25:57+02:00", 1592853957},
        {"2020-06-22T14:25:57-05:00", 1592853957},
        {"2020-06-22T19:25:57.123456789Z", 1592853957},
        {"2020-06-22T19:25:57.1234567891234Z", 1592853957},
        {"2024-02-29T00:00:00Z", 1709164800}, // leap day
        {"2000-02-29T00:00:00Z", 951782400},  // divisible by 400: a leap year
        {"2016-12-31T23:59:60Z", 1483228799}, // leap second
        {"1969-12-31T23:59:59-00:00", -1},
    };
    for (const auto& [text, seconds] : cases) {
        auto t = parse_rfc3339(text);
        ASSERT_TRUE(t) << text << ": " << t.error();
        EXPECT_EQ(unix_seconds(*t), seconds) << text;
    }
    // Half a second is scaled to 500000000 nanoseconds, and +05:30 becomes 5 * 60 + 30 = 330
    // minutes.
    auto t = parse_rfc3339("2020-06-22T19:25:57.5+05:30");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->nanosecond, 500000000u);
    EXPECT_EQ(t->offsetMinutes, 330);
}

TEST(Rfc3339, RefusesInvalidDateTimes) {
    // Second 60 is refused at 23:58 although the table above accepts it at 23:59.
    const std::pair<const char*, const char*> cases[] = {
        {"2020-06-22", "unexpected end of input, expected 'T' between date and time"},
        {"2020-06-22 19:25:57Z", "expected 'T' between date and time"},
        {"2020-13-01T00:00:00Z", "invalid month"},
        {"2023-02-29T00:00:00Z", "invalid day of month"},
        {"1900-02-29T00:00:00Z", "invalid day of month"}, // centuries are not leap years
        {"2100-02-29T00:00:00Z", "invalid day of month"},
        {"2020-04-31T00:00:00Z", "invalid day of month"},
        {"2020-06-22T24:00:00Z", "invalid hour"},
        {"2020-06-22T23:60:00Z", "invalid minute"},
        {"2020-06-22T23:58:60Z", "invalid second"},
        {"2020-06-22T19:25:57", "unexpected end of input, expected a UTC offset"},
        {"2020-06-22T19:25:57.Z", "invalid fraction of a second"},
        {"2020-06-22T19:25:57+0200", "expected ':' in the UTC offset"},
        {"2020-06-22T19:25:57+24:00", "invalid offset hour"},
        {"2020-06-22T19:25:57Zjunk", "unexpected trailing characters"},
        {"20-06-22T19:25:57Z", "invalid year"},
        {"", "unexpected end of input while parsing the year"},
        {"June 22, 2020", "invalid year"},
    };
    for (const auto& [text, message] : cases) {
        auto t = parse_rfc3339(text);
        ASSERT_FALSE(t) << text;
        EXPECT_EQ(t.error(), message) << text;
    }
}

} // namespace
} // namespace vh
