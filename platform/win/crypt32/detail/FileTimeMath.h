#pragma once

#include <cstdint>
#include <optional>

#include "win/crypt32/WinTime.h"

// Arithmetic on FILETIME values: 100-nanosecond ticks since 1601-01-01 UTC.

namespace win::crypt32_detail {

inline constexpr int64_t kTicksPerSecond = 10'000'000;
inline constexpr int64_t kTicksPerMillisecond = 10'000;
// Seconds from 1601-01-01 to 1970-01-01, both at midnight UTC.
inline constexpr int64_t kSecondsFrom1601To1970 = 11'644'473'600;

inline uint64_t TicksOf(const FILETIME& time) {
    return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

inline FILETIME FileTimeOf(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// The calendar fields of UTC moment, without range checks of their own.
struct CivilTime {
    int year;
    unsigned month;  // 1 to 12
    unsigned day;    // 1 to 31
    unsigned hour;
    unsigned minute;
    unsigned second;
    unsigned millisecond;
};

// Ticks of a valid calendar moment, or nothing before 1601 or at and after
// 2^63 ticks (the range of a FILETIME that Windows accepts).
std::optional<uint64_t> TicksOfCivil(const CivilTime& civil);

// Seconds since 1970 (negative before) of a tick count, rounded down.
int64_t UnixSecondsOf(uint64_t ticks);

}  // namespace win::crypt32_detail
