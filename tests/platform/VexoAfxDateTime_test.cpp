// COleDateTime: calendar conversions to the second, the layout of dates before
// 1899-12-30, rounding when reading, and the invalid status.
#include "VexoAfxDateTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <limits>
#include <string>

namespace {

// Values count days, so one second is 1/86400 of a unit, about 0.0000116.
constexpr double kSecond = 1.0 / 86400.0;

// The value of a day number and a time of day as the OLE layout writes it.
double OleValue(double dDay, int nSecondsOfDay) {
    // The second of the day becomes a share of the day: 86399 gives about 0.99999, one second
    // short of the next whole number.
    const double dFraction = nSecondsOfDay * kSecond;
    // The whole part is the day and the size of the fraction is the time of day, also below zero,
    // so the fraction has to move the value away from zero. Day -1 at 18:00 is -1.75, not -0.25,
    // which would read as 18:00 turned into 06:00 on day 0.
    return dDay >= 0 ? dDay + dFraction : dDay - dFraction;
}

// One moment in three forms: parts, value and text. dValue serves both as the expected result of
// building from parts and as the input for reading, so a row tests each direction on its own.
struct CalendarCase {
    int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    double dValue;
    int nDayOfWeek;  // 1 = Sunday
    const char* lpszText;
};

// Below zero a later time has a smaller value: 06:00 on 1899-12-29 is -1.25 and 18:00 is -1.75.
// The rows for 1900-02-28 and 1900-03-01 are 60 and 61, neighbours, because 1900 has no leap day,
// while 1600 and 2000, divisible by 400, have one. The first and last rows of the range, years 100
// and 9999, also appear at 23:59:59, where a slip in the fraction would spill over the edge.
const CalendarCase kCalendarCases[] = {
    {1899, 12, 30, 0, 0, 0, 0.0, 7, "1899-12-30 00:00:00"},
    {1899, 12, 30, 6, 0, 0, 0.25, 7, "1899-12-30 06:00:00"},
    {1899, 12, 30, 23, 59, 59, OleValue(0, 86399), 7, "1899-12-30 23:59:59"},
    {1899, 12, 29, 0, 0, 0, -1.0, 6, "1899-12-29 00:00:00"},
    {1899, 12, 29, 6, 0, 0, -1.25, 6, "1899-12-29 06:00:00"},
    {1899, 12, 29, 18, 0, 0, -1.75, 6, "1899-12-29 18:00:00"},
    {1899, 12, 29, 23, 59, 59, OleValue(-1, 86399), 6, "1899-12-29 23:59:59"},
    {1899, 12, 28, 12, 0, 0, -2.5, 5, "1899-12-28 12:00:00"},
    {1899, 12, 31, 12, 0, 0, 1.5, 1, "1899-12-31 12:00:00"},
    {1900, 1, 1, 0, 0, 0, 2.0, 2, "1900-01-01 00:00:00"},
    {1900, 2, 28, 0, 0, 0, 60.0, 4, "1900-02-28 00:00:00"},
    {1900, 3, 1, 0, 0, 0, 61.0, 5, "1900-03-01 00:00:00"},
    {1800, 3, 1, 18, 0, 0, -36463.75, 7, "1800-03-01 18:00:00"},
    {1600, 1, 1, 0, 0, 0, -109571.0, 7, "1600-01-01 00:00:00"},
    {1600, 2, 29, 12, 0, 0, -109512.5, 3, "1600-02-29 12:00:00"},
    {100, 1, 1, 0, 0, 0, -657434.0, 6, "0100-01-01 00:00:00"},
    {100, 1, 1, 23, 59, 59, OleValue(-657434, 86399), 6, "0100-01-01 23:59:59"},
    {1970, 1, 1, 0, 0, 0, 25569.0, 5, "1970-01-01 00:00:00"},
    {2000, 1, 1, 0, 0, 0, 36526.0, 7, "2000-01-01 00:00:00"},
    {2000, 2, 29, 0, 0, 0, 36585.0, 3, "2000-02-29 00:00:00"},
    {2024, 5, 6, 7, 8, 9, OleValue(45418, 7 * 3600 + 8 * 60 + 9), 2, "2024-05-06 07:08:09"},
    {9999, 12, 31, 0, 0, 0, 2958465.0, 6, "9999-12-31 00:00:00"},
    {9999, 12, 31, 23, 59, 59, OleValue(2958465, 86399), 6, "9999-12-31 23:59:59"},
};

// The checks are non-fatal, so a wrong conversion reports all the parts that differ, and the
// caller's SCOPED_TRACE tells which case it was.
void ExpectParts(const COleDateTime& dt, int nYear, int nMonth, int nDay, int nHour, int nMinute,
                 int nSecond) {
    EXPECT_EQ(dt.GetYear(), nYear);
    EXPECT_EQ(dt.GetMonth(), nMonth);
    EXPECT_EQ(dt.GetDay(), nDay);
    EXPECT_EQ(dt.GetHour(), nHour);
    EXPECT_EQ(dt.GetMinute(), nMinute);
    EXPECT_EQ(dt.GetSecond(), nSecond);
}

// The one picture of "no date" shared by the invalid, null and out-of-range tests. -1 can't be
// mistaken for a real part, whereas 0 is a legal hour, minute and second.
void ExpectNoParts(const COleDateTime& dt) {
    EXPECT_EQ(dt.GetYear(), -1);
    EXPECT_EQ(dt.GetMonth(), -1);
    EXPECT_EQ(dt.GetDay(), -1);
    EXPECT_EQ(dt.GetHour(), -1);
    EXPECT_EQ(dt.GetMinute(), -1);
    EXPECT_EQ(dt.GetSecond(), -1);
    EXPECT_EQ(dt.GetDayOfWeek(), -1);
    EXPECT_EQ(dt.Format().str(), "");
    // Left unset on purpose of the check below: only the return value counts, and the fields are
    // not read after a refusal.
    struct tm tmOut;
    EXPECT_FALSE(dt.GetAsTm(tmOut));
}

TEST(COleDateTimeTest, CalendarTimeRoundTrips) {
    for (const CalendarCase& c : kCalendarCases) {
        SCOPED_TRACE(c.lpszText);
        COleDateTime dtFromParts;
        EXPECT_EQ(dtFromParts.SetDateTime(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond),
                  0);
        EXPECT_EQ(dtFromParts.GetStatus(), COleDateTime::valid);
        // The fraction may be summed in another order than in OleValue, so a difference in the
        // last bits is accepted; EXPECT_DOUBLE_EQ allows four units in the last place.
        EXPECT_DOUBLE_EQ(dtFromParts.m_dt, c.dValue);

        // Reading starts from the table's value and not from dtFromParts; otherwise an error made
        // the same way in both directions would cancel out and pass.
        const COleDateTime dtFromValue(c.dValue);
        EXPECT_EQ(dtFromValue.GetStatus(), COleDateTime::valid);
        ExpectParts(dtFromValue, c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond);
        EXPECT_EQ(dtFromValue.GetDayOfWeek(), c.nDayOfWeek);
        EXPECT_EQ(dtFromValue.Format().str(), c.lpszText);

        const COleDateTime dtConstructed(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond);
        EXPECT_EQ(dtConstructed, dtFromParts);
    }
}

// Every day of the range, in order: each value reads as the day after the
// previous one, with the weekday moving on by one, and converts back to itself.
TEST(COleDateTimeTest, EveryDayOfTheRangeIsContiguous) {
    // The day before the first one in range, so that day -657434 goes through the same successor
    // check as the others: Thursday is 5, and 5 % 7 + 1 gives 6, the Friday that the table has for
    // 0100-01-01.
    int nPrevYear = 99, nPrevMonth = 12, nPrevDay = 31;
    int nPrevDayOfWeek = 5;  // 0099-12-31 was a Thursday
    // Both ends are included, 3,615,900 days in all. The first failure ends the test, as one break
    // could otherwise repeat for each day after it.
    for (long nDay = -657434; nDay <= 2958465; ++nDay) {
        struct tm tmDay;
        if (!COleDateTime(static_cast<double>(nDay)).GetAsTm(tmDay)) {
            ADD_FAILURE() << "day " << nDay << " has no calendar date";
            return;
        }
        // A tm counts years from 1900 and months from 0, so year 100 arrives as tm_year -1800.
        const int nYear = tmDay.tm_year + 1900, nMonth = tmDay.tm_mon + 1;
        const int nDayOfMonth = tmDay.tm_mday;
        // A successor is the next day of the same month, the first of the next month, or January 1
        // after December 31. Month lengths are not compared here; the fixed number of steps and
        // the end date checked after the loop hold their total.
        const bool bNextDay =
            (nYear == nPrevYear && nMonth == nPrevMonth && nDayOfMonth == nPrevDay + 1) ||
            (nYear == nPrevYear && nMonth == nPrevMonth + 1 && nDayOfMonth == 1) ||
            (nYear == nPrevYear + 1 && nMonth == 1 && nDayOfMonth == 1 && nPrevMonth == 12 &&
             nPrevDay == 31);
        const int nDayOfWeek = tmDay.tm_wday + 1;
        COleDateTime dtBack;
        dtBack.SetDate(nYear, nMonth, nDayOfMonth);
        // The modulo wraps Saturday to Sunday: 7 % 7 + 1 is 1. Whole day numbers of this size are
        // exact in a double, so the value converted back is compared without tolerance.
        if (!bNextDay || nDayOfWeek != nPrevDayOfWeek % 7 + 1 || dtBack.m_dt != nDay ||
            tmDay.tm_hour != 0) {
            ADD_FAILURE() << "day " << nDay << " reads " << nYear << "-" << nMonth << "-"
                          << nDayOfMonth << " weekday " << nDayOfWeek << " after " << nPrevYear
                          << "-" << nPrevMonth << "-" << nPrevDay << ", back " << dtBack.m_dt;
            return;
        }
        nPrevYear = nYear;
        nPrevMonth = nMonth;
        nPrevDay = nDayOfMonth;
        nPrevDayOfWeek = nDayOfWeek;
    }
    // The loop takes one step per day number from a known start, so arriving exactly at 9999-12-31
    // shows that the days skipped and added, if any, would have to balance out.
    EXPECT_EQ(nPrevYear, 9999);
    EXPECT_EQ(nPrevMonth, 12);
    EXPECT_EQ(nPrevDay, 31);
}

TEST(COleDateTimeTest, NegativeZeroDayIsTheEpochDay) {
    // -0.25 and 0.25 are the same instant: the fraction is the time of day.
    const COleDateTime dtNegative(-0.25);
    const COleDateTime dtPositive(0.25);
    ASSERT_EQ(dtNegative.GetStatus(), COleDateTime::valid);
    // Cutting off the fraction of -0.25 leaves day 0, not day -1, and 0.25 of a day is six hours.
    // Rounding down instead would land on 1899-12-29.
    ExpectParts(dtNegative, 1899, 12, 30, 6, 0, 0);
    EXPECT_EQ(dtNegative.Format().str(), dtPositive.Format().str());
}

TEST(COleDateTimeTest, ReadingRoundsToTheNearestSecond) {
    struct RoundingCase {
        const char* lpszName;
        double dValue;
        const char* lpszText;
    };
    // Near 45418 neighbouring doubles lie less than a microsecond apart, so offsets of 0.4 ms
    // survive in the value.
    const double kMillisecond = kSecond / 1000.0;
    // Rounding applies to the moment, day and time together, so it can carry into the day, month
    // or year. The value just above -1 has day 0 and a time 0.4 ms short of 24:00, so it reads
    // 1899-12-31; rounding the bare number to -1.0 would give 1899-12-29, two days off. The last
    // row is almost -657435, which is out of range as a whole number, yet it still belongs to the
    // first day and rounds into the second.
    const RoundingCase rcCases[] = {
        {"0.4 ms short of midnight", 45418.0 - 0.4 * kMillisecond, "2024-05-06 00:00:00"},
        {"0.4 ms past midnight", 45418.0 + 0.4 * kMillisecond, "2024-05-06 00:00:00"},
        {"noon and 400 ms", 45418.5 + 400 * kMillisecond, "2024-05-06 12:00:00"},
        {"noon and 600 ms", 45418.5 + 600 * kMillisecond, "2024-05-06 12:00:01"},
        {"23:59:59.6 rolls into the next month", OleValue(45443, 86399) + 600 * kMillisecond,
         "2024-06-01 00:00:00"},
        {"before the epoch, 0.4 ms short of midnight", -1.0 - (1.0 - 0.4 * kMillisecond),
         "1899-12-30 00:00:00"},
        {"before the epoch, 06:00:00.4", -1.25 - 400 * kMillisecond, "1899-12-29 06:00:00"},
        {"before the epoch, 06:00:00.6", -1.25 - 600 * kMillisecond, "1899-12-29 06:00:01"},
        {"just above -1", -1.0 + 0.4 * kMillisecond, "1899-12-31 00:00:00"},
        {"first day, 0.4 ms short of its end", -657434.0 - (1.0 - 0.4 * kMillisecond),
         "0100-01-02 00:00:00"},
    };
    for (const RoundingCase& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        const COleDateTime dt(c.dValue);
        ASSERT_EQ(dt.GetStatus(), COleDateTime::valid);
        EXPECT_EQ(dt.Format().str(), c.lpszText);
    }
}

// A service date carries milliseconds; the conversion builds the date from its
// parts to the second, so they are dropped, not rounded.
TEST(COleDateTimeTest, MillisecondsAreDroppedWhenBuildingFromParts) {
    using namespace std::chrono;
    const sys_time<milliseconds> tpService =
        sys_days{year{2024} / 5 / 6} + hours{7} + minutes{8} + seconds{9} + milliseconds{999};
    // floor goes down to midnight UTC of the day, so the remainder taken from it below is never
    // negative and splits into hours, minutes, seconds and milliseconds.
    const auto dpDay = floor<days>(tpService);
    const year_month_day ymd{dpDay};
    const hh_mm_ss<milliseconds> hms{tpService - dpDay};
    // Guards the test itself: without the 999 ms in the input there would be nothing to drop.
    ASSERT_EQ(hms.subseconds().count(), 999);

    COleDateTime dt;
    ASSERT_EQ(dt.SetDateTime(
                  static_cast<int>(ymd.year()), static_cast<int>(unsigned(ymd.month())),
                  static_cast<int>(unsigned(ymd.day())), static_cast<int>(hms.hours().count()),
                  static_cast<int>(hms.minutes().count()), static_cast<int>(hms.seconds().count())),
              0);
    // Rounding 9.999 seconds would have given 10 here and in the text. SetDateTime takes whole
    // seconds, so the milliseconds are left behind in hms.
    EXPECT_EQ(dt.m_dt, OleValue(45418, 7 * 3600 + 8 * 60 + 9));
    EXPECT_EQ(dt.GetSecond(), 9);
    EXPECT_EQ(dt.Format().str(), "2024-05-06 07:08:09");
}

TEST(COleDateTimeTest, InvalidCalendarTimes) {
    struct InvalidCase {
        const char* lpszName;
        int nYear, nMonth, nDay, nHour, nMinute, nSecond;
    };
    // The February rows cover the century rule: 100, 1700 and 1900 are divisible by 100 but not by
    // 400 and are common years. Second 60 is refused too, so leap seconds have no value.
    const InvalidCase rcCases[] = {
        {"year 99", 99, 12, 31, 0, 0, 0},
        {"year 10000", 10000, 1, 1, 0, 0, 0},
        {"negative year", -2024, 1, 1, 0, 0, 0},
        {"month 0", 2024, 0, 1, 0, 0, 0},
        {"month 13", 2024, 13, 1, 0, 0, 0},
        {"day 0", 2024, 1, 0, 0, 0, 0},
        {"day 32", 2024, 1, 32, 0, 0, 0},
        {"April 31", 2024, 4, 31, 0, 0, 0},
        {"February 29 of a common year", 2023, 2, 29, 0, 0, 0},
        {"February 29, 1900", 1900, 2, 29, 0, 0, 0},
        {"February 29, 1700", 1700, 2, 29, 0, 0, 0},
        {"February 29, 100", 100, 2, 29, 0, 0, 0},
        {"February 30 of a leap year", 2024, 2, 30, 0, 0, 0},
        {"hour 24", 2024, 1, 1, 24, 0, 0},
        {"negative hour", 2024, 1, 1, -1, 0, 0},
        {"minute 60", 2024, 1, 1, 0, 60, 0},
        {"negative minute", 2024, 1, 1, 0, -1, 0},
        {"second 60", 2024, 1, 1, 0, 0, 60},
        {"negative second", 2024, 1, 1, 0, 0, -1},
    };
    for (const InvalidCase& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        // Starts as a valid, non-zero date, so the invalid status and the zero below can only come
        // from the failed call.
        COleDateTime dt(45418.5);
        EXPECT_NE(dt.SetDateTime(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond), 0);
        EXPECT_EQ(dt.GetStatus(), COleDateTime::invalid);
        // Zero is also midnight of 1899-12-30, so the status and not the value tells a failed date
        // from a real one.
        EXPECT_EQ(dt.m_dt, 0.0);
        ExpectNoParts(dt);

        const COleDateTime dtConstructed(c.nYear, c.nMonth, c.nDay, c.nHour, c.nMinute, c.nSecond);
        EXPECT_EQ(dtConstructed.GetStatus(), COleDateTime::invalid);
        EXPECT_EQ(dtConstructed.m_dt, 0.0);
    }
}

TEST(COleDateTimeTest, ValuesOutsideTheRangeAreInvalid) {
    const double kOneSecondShort = OleValue(2958465, 86399);
    struct RangeCase {
        const char* lpszName;
        double dValue;
        bool bValid;
    };
    // The upper limit applies after rounding: 0.6 s past the last second is still below 2958466
    // but rounds into year 10000. The lower limit applies to the day part: -657434.9999 is below
    // -657434 yet lies on the first day, while -657435.0 is the day before. NaN fails every
    // ordered comparison, and turning it, an infinity or 1e300 into an integer is undefined in
    // C++, so these have to be refused while still doubles.
    const RangeCase rcCases[] = {
        {"NaN", std::numeric_limits<double>::quiet_NaN(), false},
        {"+infinity", std::numeric_limits<double>::infinity(), false},
        {"-infinity", -std::numeric_limits<double>::infinity(), false},
        {"huge", 1e300, false},
        {"huge negative", -1e300, false},
        {"year 10000", 2958466.0, false},
        {"rounds into year 10000", kOneSecondShort + 0.6 * kSecond, false},
        {"last second", kOneSecondShort, true},
        {"year 99", -657435.0, false},
        {"noon of 0099-12-31", -657435.5, false},
        {"noon of 0100-01-01", -657434.5, true},
        {"end of 0100-01-01", -657434.9999, true},
    };
    for (const RangeCase& c : rcCases) {
        SCOPED_TRACE(c.lpszName);
        const COleDateTime dt(c.dValue);
        EXPECT_EQ(dt.GetStatus(), c.bValid ? COleDateTime::valid : COleDateTime::invalid);
        // Assignment has to judge a value exactly as the constructor does.
        COleDateTime dtAssigned;
        dtAssigned = c.dValue;
        EXPECT_EQ(dtAssigned.GetStatus(), dt.GetStatus());
        if (!c.bValid) ExpectNoParts(dt);
    }
}

TEST(COleDateTimeTest, AssigningAValidValueMakesTheStatusValid) {
    COleDateTime dt(std::numeric_limits<double>::quiet_NaN());
    ASSERT_EQ(dt.GetStatus(), COleDateTime::invalid);
    // The assignment must set the status afresh; storing the value alone would leave the object
    // invalid.
    dt = 1.5;
    EXPECT_EQ(dt.GetStatus(), COleDateTime::valid);
    EXPECT_EQ(dt.Format().str(), "1899-12-31 12:00:00");
}

TEST(COleDateTimeTest, NullStatusHasNoParts) {
    // The value is a readable date, noon of 2024-05-06, so the missing parts come from the status.
    COleDateTime dt(45418.5);
    dt.SetStatus(COleDateTime::null);
    ExpectNoParts(dt);
}

// m_dt is public: a valid status with an impossible value must not read as a date.
TEST(COleDateTimeTest, OutOfRangeValueWrittenDirectlyHasNoParts) {
    COleDateTime dt;
    // A direct write goes past the constructor and the assignment, so the status stays valid and
    // the getters have to check the value themselves.
    dt.m_dt = std::numeric_limits<double>::infinity();
    ASSERT_EQ(dt.GetStatus(), COleDateTime::valid);
    ExpectNoParts(dt);
}

TEST(COleDateTimeTest, GetAsTmFillsEveryField) {
    struct TmCase {
        double dValue;
        int nYear, nMon, nMday, nHour, nMin, nSec, nWday, nYday;
    };
    // Expected numbers are in tm units: 124 is 2024, month 4 is May, weekday 1 is Monday. Day of
    // the year counts from 0, so May 6 of a leap year is 31 + 29 + 31 + 30 + 5 = 126. Years before
    // 1900 are negative: -1 for 1899 and -300 for 1600.
    const TmCase rcCases[] = {
        {OleValue(45418, 7 * 3600 + 8 * 60 + 9), 124, 4, 6, 7, 8, 9, 1, 126},
        {-1.25, -1, 11, 29, 6, 0, 0, 5, 362},
        {2.0, 0, 0, 1, 0, 0, 0, 1, 0},
        {OleValue(2958465, 86399), 8099, 11, 31, 23, 59, 59, 5, 364},
        {-109512.5, -300, 1, 29, 12, 0, 0, 2, 59},
    };
    for (const TmCase& c : rcCases) {
        SCOPED_TRACE(c.dValue);
        struct tm tmOut;
        ASSERT_TRUE(COleDateTime(c.dValue).GetAsTm(tmOut));
        EXPECT_EQ(tmOut.tm_year, c.nYear);
        EXPECT_EQ(tmOut.tm_mon, c.nMon);
        EXPECT_EQ(tmOut.tm_mday, c.nMday);
        EXPECT_EQ(tmOut.tm_hour, c.nHour);
        EXPECT_EQ(tmOut.tm_min, c.nMin);
        EXPECT_EQ(tmOut.tm_sec, c.nSec);
        EXPECT_EQ(tmOut.tm_wday, c.nWday);
        EXPECT_EQ(tmOut.tm_yday, c.nYday);
        // A negative value means "not known" in C: the date carries no time zone, so it can't tell
        // whether summer time applies.
        EXPECT_EQ(tmOut.tm_isdst, -1);
    }
}

// The current local time lies between the local times read just before and after.
TEST(COleDateTimeTest, GetCurrentTimeIsLocalTime) {
    auto localNow = []() {
        const std::time_t t = std::time(nullptr);
        struct tm tmLocal;
#ifdef _WIN32
        // The two functions take their arguments in opposite order; both fill the caller's struct
        // instead of a shared static one.
        localtime_s(&tmLocal, &t);
#else
        localtime_r(&t, &tmLocal);
#endif
        // tm_sec may be 60 in a leap second, which the constructor refuses, so it is held at 59.
        return COleDateTime(tmLocal.tm_year + 1900, tmLocal.tm_mon + 1, tmLocal.tm_mday,
                            tmLocal.tm_hour, tmLocal.tm_min, std::min(tmLocal.tm_sec, 59));
    };
    const COleDateTime dtBefore = localNow();
    const COleDateTime dtNow = COleDateTime::GetCurrentTime();
    const COleDateTime dtAfter = localNow();
    ASSERT_EQ(dtNow.GetStatus(), COleDateTime::valid);
    // Raw values can be compared as times because today's are positive; before the epoch a later
    // hour has the smaller value. Equality is allowed, since the three readings usually fall in
    // the same second.
    EXPECT_LE(dtBefore.m_dt, dtNow.m_dt);
    EXPECT_LE(dtNow.m_dt, dtAfter.m_dt);
    // Whole seconds: the value converts back to exactly itself.
    COleDateTime dtBack(dtNow.GetYear(), dtNow.GetMonth(), dtNow.GetDay(), dtNow.GetHour(),
                        dtNow.GetMinute(), dtNow.GetSecond());
    EXPECT_EQ(dtBack, dtNow);
}

}  // namespace
