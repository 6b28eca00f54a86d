#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace win {

// Conversion between UTF-8 and UTF-16, the system's part of what
// MultiByteToWideChar and WideCharToMultiByte do for the UTF-8 code page.

// Decodes UTF-8 into UTF-16; a code point above U+FFFF becomes a surrogate
// pair. Returns nothing for malformed input: a stray continuation byte, a
// missing or wrong continuation byte, a sequence cut off at the end, an
// overlong form, or a value above U+10FFFF. Encoded surrogates (ED A0 80 ...)
// pass through as single units, so a UTF-16 text with a lone surrogate
// survives a round trip.
std::optional<std::u16string> DecodeUtf8(std::string_view text);

// Encodes UTF-16 as UTF-8; a surrogate pair becomes one four-byte sequence,
// a lone surrogate its own three-byte sequence. Never fails.
std::string EncodeUtf8(std::u16string_view text);

}  // namespace win
