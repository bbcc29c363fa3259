#pragma once
// RFC 3339 date-times ("2026-05-01T12:00:00Z", "2026-05-01T14:00:00.5+02:00").
#include "base/result.hpp"

#include <cstdint>
#include <string_view>

namespace vh {

struct DateTime {
    int year = 0, month = 0, day = 0;
    int hour = 0, minute = 0, second = 0; // second may be 60 (leap second)
    std::uint32_t nanosecond = 0;
    int offsetMinutes = 0; // east of UTC

    bool operator==(const DateTime&) const = default;
};

// Errors name the component that is wrong, e.g. "invalid day of month".
Result<DateTime> parse_rfc3339(std::string_view text);

// Seconds since 1970-01-01T00:00:00Z (a leap second counts as the second before).
std::int64_t unix_seconds(const DateTime& time);

} // namespace vh
