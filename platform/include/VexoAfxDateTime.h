// COleDateTime: an OLE automation date. The value counts days from
// 1899-12-30 00:00 as a double; the fraction is the time of day. For dates
// before 1899-12-30 the integer part is negative and the fraction still counts
// forward from midnight of that day (-1.25 is 1899-12-29 06:00).
// Calendar conversions are to the whole second; years 100 to 9999.
#pragma once

#include <ctime>

#include "VexoAfxString.h"

class VEXOAFX_API COleDateTime {
public:
    enum DateTimeStatus { valid = 0, invalid = 1, null = 2 };

    COleDateTime() : m_dt(0.0), m_status(valid) {}
    // A value that is not finite, or that reads (rounded to the second) as a
    // date outside the years 100 to 9999, is kept but marked invalid.
    COleDateTime(double dtSrc) : m_dt(dtSrc), m_status(valid) { CheckRange(); }
    COleDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec) {
        SetDateTime(nYear, nMonth, nDay, nHour, nMin, nSec);
    }

    // Returns 0 and a valid date on success; otherwise the status becomes
    // invalid, the value 0.0, and the result non-zero.
    int SetDateTime(int nYear, int nMonth, int nDay, int nHour, int nMin, int nSec);
    int SetDate(int nYear, int nMonth, int nDay) {
        return SetDateTime(nYear, nMonth, nDay, 0, 0, 0);
    }

    DateTimeStatus GetStatus() const { return m_status; }
    void SetStatus(DateTimeStatus status) { m_status = status; }
    operator double() const { return m_dt; }
    COleDateTime& operator=(double dtSrc) {
        m_dt = dtSrc;
        m_status = valid;
        CheckRange();
        return *this;
    }

    // Calendar parts of a valid date, rounded to the nearest second (0.4 ms
    // before midnight reads as 00:00:00 of the next day); -1 when the status is
    // not valid or the value is out of range.
    int GetYear() const;
    int GetMonth() const;
    int GetDay() const;
    int GetHour() const;
    int GetMinute() const;
    int GetSecond() const;
    int GetDayOfWeek() const;  // 1 = Sunday .. 7 = Saturday

    // All parts at once; FALSE when the status is not valid.
    BOOL GetAsTm(struct tm& tmOut) const;
    // The current local time of the calling process.
    static COleDateTime GetCurrentTime();
    // "YYYY-MM-DD hh:mm:ss", or the empty text when the status is not valid.
    CString Format() const;

    bool operator==(const COleDateTime& other) const {
        return m_status == other.m_status && m_dt == other.m_dt;
    }
    bool operator!=(const COleDateTime& other) const { return !(*this == other); }

    double m_dt;
    DateTimeStatus m_status;

private:
    void CheckRange();
};
