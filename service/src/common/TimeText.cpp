/*
 * Converts between Unix seconds and ISO 8601 text in UTC, and does calendar arithmetic on them.
 * Each function first splits a time into its day, rounded down, and the time since midnight. It
 * works on one or both and, where needed, joins them again. Nothing is shared between calls.
 */
#include "TimeText.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace vexoauthd {

namespace chr = std::chrono;

namespace {

// Reads exactly n digits at pos. Signs, spaces and a text that ends too early fail, and out is
// then left alone.
bool Digits(const std::string& s, size_t pos, size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

chr::sys_seconds At(int64_t nSeconds) {
    return chr::sys_seconds{chr::seconds{nSeconds}};
}

}  // namespace

int64_t NowSeconds() {
    return chr::duration_cast<chr::seconds>(chr::system_clock::now().time_since_epoch()).count();
}

std::string FormatUtc(int64_t nSeconds) {
    const chr::sys_seconds at = At(nSeconds);
    // Floor rather than truncation keeps times before 1970 right: -1 gives 1969-12-31 and
    // 23:59:59, not a negative time on 1970-01-01.
    const chr::sys_days day = chr::floor<chr::days>(at);
    const chr::year_month_day date{day};
    const chr::hh_mm_ss time{at - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return buf;
}

bool ParseUtc(const std::string& s, int64_t& nSeconds) {
    int y, mo, d, h, mi, se;
    // 19 characters up to the seconds plus at least one for the zone; this also makes the fixed
    // indexes below valid.
    if (s.size() < 20) return false;
    if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
        s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
        return false;
    size_t pos = 19;
    if (pos < s.size() && s[pos] == '.') {
        // The fraction needs at least one digit and is dropped, not rounded: 10:00:00.999Z reads
        // as 10:00:00.
        ++pos;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return false;
    }
    std::string zone = s.substr(pos);
    if (zone != "Z" && zone != "z" && zone != "+00:00") return false;
    // Two digits each: month and day cannot wrap the calendar's small fields.
    const chr::year_month_day date = chr::year{y} / mo / d;
    // Must come before the conversion to days, which would turn 30 February into a day in March. A
    // leap second (60) is refused.
    if (y < 1970 || y > 9999 || !date.ok() || h > 23 || mi > 59 || se > 59) return false;
    const chr::sys_seconds at =
        chr::sys_days{date} + chr::hours{h} + chr::minutes{mi} + chr::seconds{se};
    nSeconds = at.time_since_epoch().count();
    return true;
}

int64_t AddMonths(int64_t nSeconds, int nMonths) {
    const chr::sys_seconds at = At(nSeconds);
    const chr::sys_days day = chr::floor<chr::days>(at);
    const chr::year_month_day date{day};
    const chr::year_month month = date.year() / date.month() + chr::months{nMonths};
    const chr::day last = (month / chr::last).day();
    // Without the clamp, 31 January 2024 plus one month would be 31 February and land on 2 March;
    // with it the result is 29 February. The time of day is kept.
    const chr::sys_days moved{month / std::min(date.day(), last)};
    return (moved + (at - day)).time_since_epoch().count();
}

int MinuteOfDayUtc(int64_t nSeconds) {
    const chr::sys_seconds at = At(nSeconds);
    return static_cast<int>(chr::floor<chr::minutes>(at - chr::floor<chr::days>(at)).count());
}

}  // namespace vexoauthd
