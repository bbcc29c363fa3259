/*
 * Parses an RFC 3339 date-time strictly from left to right and converts the result to Unix
 * seconds. One Reader holds the position, and each step consumes its characters or ends the parse
 * with an error. Ranges are checked as soon as a component is read, since the day check needs a
 * valid year and month. The DateTime keeps local time and offset apart, and only unix_seconds
 * combines them.
 */
#include "update/release/rfc3339.hpp"

#include <string>

namespace vh {
namespace {

// Century years are leap years only when divisible by 400: 2000 is one, 1900 is not.
bool is_leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// month must be 1 to 12, as it indexes the table; the parser checks that before calling.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap(year) ? 29 : days[month - 1];
}

struct Reader {
    std::string_view text;
    std::size_t at = 0;

    // Takes exactly count digits, so "5" does not pass for a two-digit field and signs or spaces
    // are refused. The largest count used is four, which cannot overflow an int.
    Result<int> digits(int count, const char* what) {
        int value = 0;
        for (int i = 0; i < count; ++i, ++at) {
            if (at >= text.size())
                return fail(std::string("unexpected end of input while parsing the ") + what);
            const char c = text[at];
            if (c < '0' || c > '9')
                return fail(std::string("invalid ") + what);
            value = value * 10 + (c - '0');
        }
        return value;
    }

    // Consumes one character, which may be any of those in accepted; on failure the position stays
    // put.
    Status literal(std::string_view accepted, const char* what) {
        if (at >= text.size())
            return fail(std::string("unexpected end of input, expected ") + what);
        if (accepted.find(text[at]) == std::string_view::npos)
            return fail(std::string("expected ") + what);
        ++at;
        return {};
    }
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March so that a leap day falls at the end. January and February
    // therefore belong to the year before.
    y -= m <= 2;
    // Subtracting 399 makes the division round down for negative years: January of year 0 becomes
    // year -1 and lands in era -1, keeping yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day within the March-based year: 1 March gives 0 and 1 January gives 1532 / 5 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 400 years have 146097 days, and 719468 shifts day 0 from 0000-03-01 to 1970-01-01. For that
    // date era is 4 and doe 135080, so 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

} // namespace

Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader r{text};
    DateTime t;
// Both macros return from the parser on an error, and the do-while form lets each use stand as one
// statement.
#define VH_READ(field, count, what)                                                                \
    do {                                                                                           \
        auto value = r.digits(count, what);                                                        \
        if (!value)                                                                                \
            return fail(value.error());                                                            \
        field = *value;                                                                            \
    } while (false)
#define VH_EXPECT(chars, what)                                                                     \
    do {                                                                                           \
        if (auto ok = r.literal(chars, what); !ok)                                                 \
            return fail(ok.error());                                                               \
    } while (false)

    VH_READ(t.year, 4, "year");
    VH_EXPECT("-", "'-' after the year");
    VH_READ(t.month, 2, "month");
    if (t.month < 1 || t.month > 12)
        return fail("invalid month");
    VH_EXPECT("-", "'-' after the month");
    VH_READ(t.day, 2, "day of month");
    if (t.day < 1 || t.day > days_in_month(t.year, t.month))
        return fail("invalid day of month");
    VH_EXPECT("Tt", "'T' between date and time");
    VH_READ(t.hour, 2, "hour");
    if (t.hour > 23)
        return fail("invalid hour");
    VH_EXPECT(":", "':' after the hour");
    VH_READ(t.minute, 2, "minute");
    if (t.minute > 59)
        return fail("invalid minute");
    VH_EXPECT(":", "':' after the minute");
    VH_READ(t.second, 2, "second");
    // Second 60 is accepted only in minute 59. The hour is left open because the offset shifts it:
    // 01:59:60+02:00 is 23:59:60 in UTC.
    if (t.second > 60 || (t.second == 60 && t.minute != 59))
        return fail("invalid second");

    if (r.at < text.size() && text[r.at] == '.') {
        ++r.at;
        const auto start = r.at;
        std::uint32_t nanos = 0;
        int kept = 0;
        while (r.at < text.size() && text[r.at] >= '0' && text[r.at] <= '9') {
            // Digits after the ninth are consumed but dropped without rounding, which also keeps
            // nanos within 32 bits. For ".5" one digit is kept and the padding below makes it
            // 500000000.
            if (kept < 9) {
                nanos = nanos * 10 + static_cast<std::uint32_t>(text[r.at] - '0');
                ++kept;
            }
            ++r.at;
        }
        // A point without a digit after it is an error.
        if (r.at == start)
            return fail("invalid fraction of a second");
        for (; kept < 9; ++kept)
            nanos *= 10;
        t.nanosecond = nanos;
    }

    // The offset is mandatory; a time without one would not name a single instant.
    if (r.at >= text.size())
        return fail("unexpected end of input, expected a UTC offset");
    const char sign = text[r.at];
    if (sign == 'Z' || sign == 'z') {
        ++r.at;
    } else if (sign == '+' || sign == '-') {
        ++r.at;
        int hours = 0, minutes = 0;
        VH_READ(hours, 2, "offset hour");
        if (hours > 23)
            return fail("invalid offset hour");
        VH_EXPECT(":", "':' in the UTC offset");
        VH_READ(minutes, 2, "offset minute");
        if (minutes > 59)
            return fail("invalid offset minute");
        // The sign applies to hours and minutes together, so "-05:30" gives -330.
        t.offsetMinutes = (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
    } else {
        return fail("invalid UTC offset");
    }
#undef VH_READ
#undef VH_EXPECT
    if (r.at != text.size())
        return fail("unexpected trailing characters");
    return t;
}

std::int64_t unix_seconds(const DateTime& t) {
    const auto days =
        days_from_civil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day));
    // Unix time has no leap seconds, so second 60 gets the same value as 59.
    const int second = t.second == 60 ? 59 : t.second;
    // Local time is ahead of UTC when the offset is positive, so it is subtracted: 14:00 at +02:00
    // gives 50400 - 7200 = 43200, which is 12:00 UTC.
    return days * 86400 + t.hour * 3600 + t.minute * 60 + second - t.offsetMinutes * 60LL;
}

} // namespace vh
