/*
 * Converts between seconds since 1970 in UTC and text such as 1970-01-02T00:00:00Z (86400), and
 * adds calendar months to such a time. ParseUtc checks each field itself through Digits and
 * DaysInMonth, because timegm would quietly carry an out-of-range field into the next. AddMonths
 * uses the same DaysInMonth to stay inside the target month.
 */
#include "TimeText.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vexoauthd {

int64_t NowSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

std::string FormatUtc(int64_t nSeconds) {
    std::time_t t = static_cast<std::time_t>(nSeconds);
    std::tm tmv{};
    gmtime_r(&t, &tmv);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", tmv.tm_year + 1900,
                  tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour, tmv.tm_min, tmv.tm_sec);
    return buf;
}

namespace {

// The length is tested first, so s is not read past its end; out is written only on success.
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

int DaysInMonth(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : d[m - 1];
}

}  // namespace

bool ParseUtc(const std::string& s, int64_t& nSeconds) {
    int y, mo, d, h, mi, se;
    if (s.size() < 20) return false;
    if (!Digits(s, 0, 4, y) || s[4] != '-' || !Digits(s, 5, 2, mo) || s[7] != '-' ||
        !Digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !Digits(s, 11, 2, h) ||
        s[13] != ':' || !Digits(s, 14, 2, mi) || s[16] != ':' || !Digits(s, 17, 2, se))
        return false;
    size_t pos = 19;
    // A fraction needs at least one digit and is dropped, not rounded: 00:00:01.9Z gives second 1.
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        size_t start = pos;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
        if (pos == start) return false;
    }
    std::string zone = s.substr(pos);
    if (zone != "Z" && zone != "z" && zone != "+00:00") return false;
    // The month's range is tested before DaysInMonth runs, which indexes its table with m - 1.
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > DaysInMonth(y, mo) || h > 23 ||
        mi > 59 || se > 59)
        return false;
    std::tm tmv{};
    tmv.tm_year = y - 1900;
    tmv.tm_mon = mo - 1;
    tmv.tm_mday = d;
    tmv.tm_hour = h;
    tmv.tm_min = mi;
    tmv.tm_sec = se;
    nSeconds = static_cast<int64_t>(timegm(&tmv));
    return true;
}

int64_t AddMonths(int64_t nSeconds, int nMonths) {
    std::time_t t = static_cast<std::time_t>(nSeconds);
    std::tm tmv{};
    gmtime_r(&t, &tmv);
    // tm_mon counts from 0: November (10) plus 3 makes 13, which carries one year and gives 13 %
    // 12 + 1 = 2, February.
    int total = tmv.tm_mon + nMonths;
    int y = tmv.tm_year + 1900 + total / 12;
    int m = total % 12 + 1;
    // 31 January plus one month becomes the last day of February; unclamped, timegm would roll on
    // into March.
    if (tmv.tm_mday > DaysInMonth(y, m)) tmv.tm_mday = DaysInMonth(y, m);
    tmv.tm_year = y - 1900;
    tmv.tm_mon = m - 1;
    return static_cast<int64_t>(timegm(&tmv));
}

}  // namespace vexoauthd
