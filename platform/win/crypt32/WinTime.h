#pragma once

#include "win/crypt32/WinTypes.h"

namespace win {

// Windows time values. A FILETIME counts 100-nanosecond intervals since
// 1 January 1601 UTC; a SYSTEMTIME holds the calendar fields of one moment.

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
using PFILETIME = FILETIME*;
using LPFILETIME = FILETIME*;

struct SYSTEMTIME {
    WORD wYear;
    WORD wMonth;      // 1 = January
    WORD wDayOfWeek;  // 0 = Sunday
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
using PSYSTEMTIME = SYSTEMTIME*;
using LPSYSTEMTIME = SYSTEMTIME*;

// Zone descriptions are not offered: the only zone is the one in force (TZ and
// the system's zone data), which callers ask for with a null pointer.
struct TIME_ZONE_INFORMATION;

// Calendar fields of a FILETIME, wDayOfWeek included. Fails for values of
// 2^63 and above.
BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime);

// The FILETIME of calendar fields; wDayOfWeek is ignored. Fails for fields
// out of range (year 1601 to 30827, month 1 to 12, a day that the month has,
// hour 0 to 23, minute and second 0 to 59, milliseconds 0 to 999).
BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime);

// UTC to local time of the zone in force, with the offset that applies at the
// converted moment (Windows takes today's offset, which is an hour off for
// moments on the other side of a daylight saving change).
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime);

// UTC calendar fields to the local time of the zone in force, with the
// offset that applies at that moment (daylight saving time included).
// lpTimeZone must be null.
BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone,
                                     const SYSTEMTIME* lpUniversalTime, SYSTEMTIME* lpLocalTime);

// The current moment in UTC.
void GetSystemTime(SYSTEMTIME* lpSystemTime);
void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime);

}  // namespace win
