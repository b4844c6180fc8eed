// Calendar arithmetic shared by the outside libraries (the HTTPS client's wire
// dates, the SAML verifier's xs:dateTime), on <chrono>'s proleptic Gregorian
// calendar. Header-only and internal: no library installs it.
#pragma once

#include <chrono>
#include <cstdint>

namespace occap_calendar {

// Whether the date exists: month 1 to 12, the day within its month (29
// February in leap years only).
[[nodiscard]] inline bool IsDate(int nYear, int nMonth, int nDay) {
    if (nMonth < 1 || nMonth > 12 || nDay < 1 || nDay > 31) return false;
    return std::chrono::year_month_day{std::chrono::year{nYear},
                                       std::chrono::month{static_cast<unsigned>(nMonth)},
                                       std::chrono::day{static_cast<unsigned>(nDay)}}
        .ok();
}

// Seconds since 1970-01-01 UTC of a UTC calendar time; the date must be one
// that IsDate accepts.
inline int64_t UtcToEpoch(int nYear, int nMonth, int nDay, int nHour, int nMinute, int nSecond) {
    const std::chrono::sys_days days{std::chrono::year_month_day{
        std::chrono::year{nYear}, std::chrono::month{static_cast<unsigned>(nMonth)},
        std::chrono::day{static_cast<unsigned>(nDay)}}};
    return int64_t{days.time_since_epoch().count()} * 86400 + int64_t{nHour} * 3600 +
           int64_t{nMinute} * 60 + nSecond;
}

}  // namespace occap_calendar
