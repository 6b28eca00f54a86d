#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Text helpers shared by the handlers, signers and service clients. Wide
// text is UTF-16 (char16_t), narrow text UTF-8.

// UTF-8 to UTF-16. A code point above U+FFFF becomes a surrogate pair.
// Throws std::range_error("bad conversion") for malformed UTF-8 (a stray
// continuation byte, a missing or wrong continuation byte, a sequence cut
// off at the end, an overlong form, a value above U+10FFFF).
std::u16string Utf8ToWide(std::string_view text);

// UTF-16 to UTF-8. A surrogate pair becomes one four-byte sequence, any
// other unit (a lone surrogate too) one to three bytes. Never fails.
std::string WideToUtf8(std::u16string_view text);

// One 32-bit value as UTF-8 of 1 to 6 bytes, by its magnitude alone
// (surrogates and values above U+10FFFF included). A value with the top bit
// set gives the empty string and a warning line on standard error.
std::string uint_to_utf8(uint32_t value);

// Replaces `out` by the concatenation of uint_to_utf8 of each value.
void CodePointsToUtf8(const std::vector<uint32_t>& codePoints, std::string& out);

// Base64 (RFC 4648 alphabet, "=" padding) into Base64Buffer of the agent
// state. Not re-entrant: the caller copies the result before the next call.

// Encodes `count` bytes as wide text in Base64Buffer and returns it. A count
// of 0 or less, or one whose text would not fit (more than 7677 bytes),
// gives the empty text.
const char16_t* Base64Encode(const uint8_t* bytes, int32_t count);

// Decodes `length` characters of `text` into Base64Buffer and returns the
// number of bytes: 3 * length / 4 less one per "=" (wherever it stands). The
// text is used as scratch and no longer holds base64 afterwards. Returns 0
// for an empty text, a length that is not a multiple of 4, a length whose
// bytes would not fit (more than 27304), a character outside the alphabet
// and "=", or more "=" than bytes.
int32_t Base64Decode(char* text, uint32_t length);

// Two lower-case hexadecimal digits of `value` in a buffer of the calling
// thread, overwritten by its next call.
const char16_t* ByteToHexW(uint8_t value);

// Two upper-case hexadecimal digits per byte.
std::string BytesToHexUpper(const uint8_t* bytes, size_t count);

// Replaces, in place, each precomposed Vietnamese letter with a diacritic
// (and Đ, đ) by its plain Latin letter; everything else stays. Returns `text`.
char16_t* StripDiacritics(char16_t* text);

// Splits at every separator, keeping empty pieces: k separators give k + 1
// pieces, the empty text one empty piece.
std::vector<std::string> SplitString(std::string_view text, char separator);
std::vector<std::u16string> SplitWideString(std::u16string_view text, char16_t separator);

// The folder of the running executable without a trailing separator (the
// text before the last "/" or "\" of its path, at most 259 units long).
std::u16string GetModuleDirectory();

// The X.500 text of a DER-encoded name with its relative distinguished
// names in reverse order ("CN=..., O=..., C=VN"), as CertNameToStrW writes
// it; empty for a null pointer, a count of 0 or a name that cannot be read.
std::u16string CertNameToText(const uint8_t* bytes, uint32_t count);
