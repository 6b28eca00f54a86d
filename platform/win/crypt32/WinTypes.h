#pragma once

#include <cstdint>

// The Windows base types under their Windows names, so that code written
// against CryptoAPI reads the same here. BOOL is an int as on Windows: zero is
// false, anything else true. The platform layers declare every Windows name
// in namespace win; TRUE and FALSE are macros, as on Windows.

namespace win {

using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using LONG = int32_t;
using WCHAR = char16_t;
using LPWSTR = WCHAR*;
using LPCWSTR = const WCHAR*;
using LPSTR = char*;
using LPCSTR = const char*;

}  // namespace win

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
