#pragma once

#include <string>
#include <string_view>

#include "win/crypt32/WinTypes.h"

// UTF-16 helpers of this layer.

namespace win::crypt32_detail {

// UTF-16 of UTF-8 bytes. Sets wellFormed to false and puts U+FFFD in place of
// each byte that does not begin a well-formed sequence (overlong forms,
// surrogates and values above U+10FFFF included).
std::u16string Utf8ToUtf16(std::string_view utf8, bool& wellFormed);

// Appends one code point, as a surrogate pair above U+FFFF; U+FFFD for a value
// that is not a Unicode scalar value.
void AppendCodePoint(std::u16string& text, char32_t codePoint);

// The two-call protocol of the name functions: without a buffer (out null or
// capacity 0) the length of text plus the terminator; otherwise as much of
// text as fits before a terminator, and the units written with it.
DWORD CopyToCaller(std::u16string_view text, LPWSTR out, DWORD capacity);

}  // namespace win::crypt32_detail
