#pragma once

// The English texts of the NSS and NSPR error codes that tlsprobe reports.
// The table source is written at build time by tools/make_error_table.cpp,
// which asks the installed libraries for each text.

#include <cstdint>

namespace tlsprobe {

struct ErrorTextRow {
    std::int32_t code;
    const char* text;
};

inline constexpr int kErrorTextRowCount = 302;

// Sorted by code, ascending.
extern const ErrorTextRow error_text_table[kErrorTextRowCount];

}  // namespace tlsprobe
