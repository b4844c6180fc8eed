// COleDateTime over the proleptic Gregorian calendar, to the whole second.
#include "VexoAfxDateTime.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr int kMinYear = 100;
constexpr int kMaxYear = 9999;
constexpr long long kSecondsPerDay = 86400;

// Days from 1970-01-01 to the given civil date (any proleptic Gregorian date).
constexpr long long DaysFromCivil(int nYear, int nMonth, int nDay) {
    const auto date = std::chrono::year{nYear} / nMonth / nDay;
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

// The civil date of a day counted from 1970-01-01.
void CivilFromDays(long long nDays, int& nYear, int& nMonth, int& nDay) {
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{nDays}}};
    nYear = static_cast<int>(date.year());
    nMonth = static_cast<int>(static_cast<unsigned>(date.month()));
    nDay = static_cast<int>(static_cast<unsigned>(date.day()));
}

constexpr long long kOleEpoch = DaysFromCivil(1899, 12, 30);
// Day numbers (relative to 1899-12-30) of the first and last representable days.
constexpr long long kMinDay = DaysFromCivil(kMinYear, 1, 1) - kOleEpoch;
constexpr long long kMaxDay = DaysFromCivil(kMaxYear, 12, 31) - kOleEpoch;
static_assert(kMinDay == -657434 && kMaxDay == 2958465);

bool IsCivilDate(int nYear, int nMonth, int nDay) {
    return nMonth >= 1 && nMonth <= 12 && nDay >= 1 && nDay <= 31 &&
           (std::chrono::year{nYear} / nMonth / nDay).ok();
}

// The calendar parts of one OLE date, rounded to the nearest second.
struct DateParts {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    int nDayOfWeek;  // 0 = Sunday
    int nDayOfYear;  // 0 = 1 January
};

// Splits an OLE date into its parts; false when it is not a finite value inside
// the year range. The integer part names the day and the magnitude of the
// fraction the time of day, also for negative values.
bool DecodeOleDate(double dt, DateParts& parts) {
    if (!std::isfinite(dt)) return false;
    // Reject far-out values before they overflow the integer arithmetic.
    if (dt <= static_cast<double>(kMinDay - 1) || dt >= static_cast<double>(kMaxDay + 1)) {
        return false;
    }
    const double dDay = std::trunc(dt);
    const double dFraction = std::fabs(dt - dDay);
    long long nDay = static_cast<long long>(dDay);
    long long nSeconds = std::llround(dFraction * static_cast<double>(kSecondsPerDay));
    if (nSeconds >= kSecondsPerDay) {
        // Rounded up to midnight: the following calendar day, whatever the sign.
        nSeconds -= kSecondsPerDay;
        ++nDay;
    }
    if (nDay < kMinDay || nDay > kMaxDay) return false;

    const long long nUnixDay = nDay + kOleEpoch;
    CivilFromDays(nUnixDay, parts.nYear, parts.nMonth, parts.nDay);
    parts.nHour = static_cast<int>(nSeconds / 3600);
    parts.nMinute = static_cast<int>(nSeconds / 60 % 60);
    parts.nSecond = static_cast<int>(nSeconds % 60);
    parts.nDayOfWeek = static_cast<int>(
        std::chrono::weekday{std::chrono::sys_days{std::chrono::days{nUnixDay}}}.c_encoding());
    parts.nDayOfYear = static_cast<int>(nUnixDay - DaysFromCivil(parts.nYear, 1, 1));
    return true;
}

}  // namespace

int COleDateTime::SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
    const bool bValid = nYear >= kMinYear && nYear <= kMaxYear &&
                        IsCivilDate(nYear, nMonth, nDay) && nHour >= 0 && nHour < 24 && nMin >= 0 &&
                        nMin < 60 && nSec >= 0 && nSec < 60;
    if (!bValid) {
        m_dt = 0.0;
        m_status = invalid;
        return 1;
    }
    const long long nDays = DaysFromCivil(nYear, nMonth, nDay) - kOleEpoch;
    const double dFraction =
        static_cast<double>(nHour * 3600 + nMin * 60 + nSec) / static_cast<double>(kSecondsPerDay);
    // Before the epoch the time of day still counts forward from that day's
    // midnight, so it moves the value away from zero.
    m_dt = nDays >= 0 ? static_cast<double>(nDays) + dFraction
                      : static_cast<double>(nDays) - dFraction;
    m_status = valid;
    return 0;
}

void COleDateTime::CheckRange() {
    DateParts parts;
    if (!DecodeOleDate(m_dt, parts)) m_status = invalid;
}

int COleDateTime::GetYear() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nYear : -1;
}

int COleDateTime::GetMonth() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nMonth : -1;
}

int COleDateTime::GetDay() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nDay : -1;
}

int COleDateTime::GetHour() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nHour : -1;
}

int COleDateTime::GetMinute() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nMinute : -1;
}

int COleDateTime::GetSecond() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nSecond : -1;
}

int COleDateTime::GetDayOfWeek() const {
    DateParts parts;
    return m_status == valid && DecodeOleDate(m_dt, parts) ? parts.nDayOfWeek + 1 : -1;
}

BOOL COleDateTime::GetAsTm(struct tm& tmOut) const {
    DateParts parts;
    if (m_status != valid || !DecodeOleDate(m_dt, parts)) return FALSE;
    std::memset(&tmOut, 0, sizeof(tmOut));
    tmOut.tm_year = parts.nYear - 1900;
    tmOut.tm_mon = parts.nMonth - 1;
    tmOut.tm_mday = parts.nDay;
    tmOut.tm_hour = parts.nHour;
    tmOut.tm_min = parts.nMinute;
    tmOut.tm_sec = parts.nSecond;
    tmOut.tm_wday = parts.nDayOfWeek;
    tmOut.tm_yday = parts.nDayOfYear;
    // The date carries no time zone, so whether summer time applies is unknown.
    tmOut.tm_isdst = -1;
    return TRUE;
}

COleDateTime COleDateTime::GetCurrentTime() {
    COleDateTime dtNow;
#ifdef _WIN32
    // The system's own local time, in its calendar form.
    SYSTEMTIME st;
    ::GetLocalTime(&st);
    dtNow.SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
    return dtNow;
#else
    const std::time_t tNow = std::time(nullptr);
    struct tm tmLocal;
    if (tNow == static_cast<std::time_t>(-1) || localtime_r(&tNow, &tmLocal) == nullptr) {
        dtNow.m_dt = 0.0;
        dtNow.m_status = invalid;
        return dtNow;
    }
    // A leap second (tm_sec 60) is read as the last second of its minute.
    dtNow.SetDateTime(tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday, tmLocal.tm_hour,
                      tmLocal.tm_min, tmLocal.tm_sec > 59 ? 59 : tmLocal.tm_sec);
    return dtNow;
#endif
}

CString COleDateTime::Format() const {
    DateParts parts;
    if (m_status != valid || !DecodeOleDate(m_dt, parts)) return CString();
    // Room for six ints of any value, so the text is never cut.
    char szBuffer[80];
    std::snprintf(szBuffer, sizeof(szBuffer), "%04d-%02d-%02d %02d:%02d:%02d", parts.nYear,
                  parts.nMonth, parts.nDay, parts.nHour, parts.nMinute, parts.nSecond);
    return CString(szBuffer);
}
