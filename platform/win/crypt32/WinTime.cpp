/*
 * Converts between FILETIME tick counts and calendar fields, and from UTC to the local zone in
 * force. UTC conversions are plain arithmetic on std::chrono days counted from 1 January 1601,
 * with the FileTimeMath helpers for ticks. Local conversions go through Unix seconds, tzset and
 * localtime_r, so the offset and daylight saving time of the converted moment apply. The current
 * time comes from system_clock, shifted to the 1601 epoch.
 */
#include "win/crypt32/WinTime.h"

#include <chrono>
#include <ctime>
#include <limits>
#include <optional>

#include "win/crypt32/detail/FileTimeMath.h"

namespace win {

using namespace crypt32_detail;

namespace {

// With 10,000,000 ticks of 100 nanoseconds a second, this is 864,000,000,000 ticks a day.
constexpr uint64_t kTicksPerDay = uint64_t{86'400} * kTicksPerSecond;
// The largest FILETIME that converts to calendar fields is 2^63 - 1.
constexpr uint64_t kFirstInvalidTicks = uint64_t{1} << 63;
constexpr int kFirstYear = 1601;
// Bounds of the years that SystemTimeToFileTime accepts and that local conversions may produce.
constexpr int kLastYear = 30827;

bool IsValidSystemTime(const SYSTEMTIME& time) {
    using namespace std::chrono;
    if (time.wYear < kFirstYear || time.wYear > kLastYear) return false;
    if (time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1) return false;
    // year_month_day_last gives the month's real length with leap years: 29 for February 2000, 28
    // for February 1900.
    const auto lastDay = year_month_day_last{year{time.wYear} / month{time.wMonth} / last}.day();
    // Second 60 is refused, so a leap second cannot be given.
    return day{time.wDay} <= lastDay && time.wHour < 24 && time.wMinute < 60 && time.wSecond < 60 &&
           time.wMilliseconds < 1000;
}

// The broken-down local time of the zone in force; TZ is read again on every
// call so that a change of the zone takes effect at once.
std::optional<std::tm> LocalCalendar(int64_t unixSeconds) {
    // Where time_t is 32 bits, moments outside its range fail instead of being truncated.
    if (unixSeconds < std::numeric_limits<time_t>::min() ||
        unixSeconds > std::numeric_limits<time_t>::max()) {
        return std::nullopt;
    }
    // localtime_r is not required to read TZ itself, so tzset is called first.
    tzset();
    const time_t moment = static_cast<time_t>(unixSeconds);
    std::tm local{};
    if (localtime_r(&moment, &local) == nullptr) return std::nullopt;
    return local;
}

}  // namespace

BOOL FileTimeToSystemTime(const FILETIME* lpFileTime, SYSTEMTIME* lpSystemTime) {
    using namespace std::chrono;
    if (lpFileTime == nullptr || lpSystemTime == nullptr) return FALSE;
    const uint64_t ticks = TicksOf(*lpFileTime);
    if (ticks >= kFirstInvalidTicks) return FALSE;

    constexpr sys_days kFirstDay{year{kFirstYear} / January / 1};
    // For example, 900,000,000,000 ticks are 1 whole day plus 36,000,000,000 ticks, which gives 2
    // January 1601 at 01:00:00.000.
    const sys_days date = kFirstDay + days{static_cast<int64_t>(ticks / kTicksPerDay)};
    const year_month_day calendar{date};
    const uint64_t ticksOfDay = ticks % kTicksPerDay;
    const uint64_t secondsOfDay = ticksOfDay / kTicksPerSecond;

    lpSystemTime->wYear = static_cast<WORD>(int{calendar.year()});
    lpSystemTime->wMonth = static_cast<WORD>(unsigned{calendar.month()});
    // c_encoding counts Sunday as 0, as wDayOfWeek does.
    lpSystemTime->wDayOfWeek = static_cast<WORD>(weekday{date}.c_encoding());
    lpSystemTime->wDay = static_cast<WORD>(unsigned{calendar.day()});
    lpSystemTime->wHour = static_cast<WORD>(secondsOfDay / 3'600);
    lpSystemTime->wMinute = static_cast<WORD>(secondsOfDay / 60 % 60);
    lpSystemTime->wSecond = static_cast<WORD>(secondsOfDay % 60);
    lpSystemTime->wMilliseconds =
        static_cast<WORD>(ticksOfDay % kTicksPerSecond / kTicksPerMillisecond);
    return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* lpSystemTime, FILETIME* lpFileTime) {
    if (lpSystemTime == nullptr || lpFileTime == nullptr) return FALSE;
    if (!IsValidSystemTime(*lpSystemTime)) return FALSE;
    const SYSTEMTIME& time = *lpSystemTime;
    const auto ticks = TicksOfCivil({time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute,
                                     time.wSecond, time.wMilliseconds});
    if (!ticks) return FALSE;
    *lpFileTime = FileTimeOf(*ticks);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, FILETIME* lpLocalFileTime) {
    if (lpFileTime == nullptr || lpLocalFileTime == nullptr) return FALSE;
    const uint64_t ticks = TicksOf(*lpFileTime);
    if (ticks >= kFirstInvalidTicks) return FALSE;
    const auto local = LocalCalendar(UnixSecondsOf(ticks));
    if (!local) return FALSE;
    // tm_gmtoff is in seconds east of UTC, so an offset of 3,600 adds 36,000,000,000 ticks and a
    // western zone subtracts.
    const int64_t localTicks = static_cast<int64_t>(ticks) + local->tm_gmtoff * kTicksPerSecond;
    // A moment closer to the 1601 epoch than a western offset would go below zero, which a
    // FILETIME cannot hold.
    if (localTicks < 0) return FALSE;
    *lpLocalFileTime = FileTimeOf(static_cast<uint64_t>(localTicks));
    return TRUE;
}

BOOL SystemTimeToTzSpecificLocalTime(const TIME_ZONE_INFORMATION* lpTimeZone,
                                     const SYSTEMTIME* lpUniversalTime, SYSTEMTIME* lpLocalTime) {
    // Only the zone in force is offered, so any zone description is refused.
    if (lpTimeZone != nullptr || lpUniversalTime == nullptr || lpLocalTime == nullptr) {
        return FALSE;
    }
    FILETIME universal{};
    // Going through SystemTimeToFileTime checks the fields before they become Unix seconds.
    if (!SystemTimeToFileTime(lpUniversalTime, &universal)) return FALSE;
    const auto local = LocalCalendar(UnixSecondsOf(TicksOf(universal)));
    if (!local) return FALSE;
    // tm_year counts from 1900, and local years outside 1601 to 30827 fail because SYSTEMTIME here
    // covers only that range.
    const int localYear = local->tm_year + 1900;
    if (localYear < kFirstYear || localYear > kLastYear) return FALSE;

    lpLocalTime->wYear = static_cast<WORD>(localYear);
    lpLocalTime->wMonth = static_cast<WORD>(local->tm_mon + 1);
    lpLocalTime->wDayOfWeek = static_cast<WORD>(local->tm_wday);
    lpLocalTime->wDay = static_cast<WORD>(local->tm_mday);
    lpLocalTime->wHour = static_cast<WORD>(local->tm_hour);
    lpLocalTime->wMinute = static_cast<WORD>(local->tm_min);
    lpLocalTime->wSecond = static_cast<WORD>(local->tm_sec);
    // std::tm holds whole seconds only, so the milliseconds are carried over unchanged from the
    // input.
    lpLocalTime->wMilliseconds = lpUniversalTime->wMilliseconds;
    return TRUE;
}

void GetSystemTimeAsFileTime(FILETIME* lpSystemTimeAsFileTime) {
    using namespace std::chrono;
    if (lpSystemTimeAsFileTime == nullptr) return;
    // Counts 100-nanosecond ticks since 1970, then adds the ticks from 1601 to 1970 to move to the
    // FILETIME epoch.
    const auto sinceUnixEpoch = duration_cast<duration<int64_t, std::ratio<1, kTicksPerSecond>>>(
        system_clock::now().time_since_epoch());
    *lpSystemTimeAsFileTime = FileTimeOf(
        static_cast<uint64_t>(sinceUnixEpoch.count() + kSecondsFrom1601To1970 * kTicksPerSecond));
}

void GetSystemTime(SYSTEMTIME* lpSystemTime) {
    if (lpSystemTime == nullptr) return;
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    FileTimeToSystemTime(&now, lpSystemTime);
}

}  // namespace win
