#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Pieces of PDF syntax that the writer puts together.
namespace pdf_detail {

// A literal string "(...)" with \, ( and ) escaped and bytes outside
// printable ASCII as octal escapes.
std::string LiteralString(std::string_view bytes);

// A text string: the literal form when the UTF-8 text is printable ASCII,
// otherwise UTF-16BE with a byte-order mark in hexadecimal form. Throws
// SBInvalidParameterException for malformed UTF-8.
std::string TextString(std::string_view utf8);

// The code points of a UTF-8 text; throws SBInvalidParameterException for
// malformed UTF-8.
std::vector<char32_t> CodePoints(std::string_view utf8);

// "D:YYYYMMDDHHmmSS+HH'mm'" in local time.
std::string DateString(int64_t seconds);

// A number without needless digits ("25", "7", "0.5").
std::string Number(double value);

// A name object "/..." with bytes outside the regular characters as #xx.
std::string Name(std::string_view name);

// Upper-case hexadecimal digits of the bytes.
std::string Hex(const uint8_t* bytes, size_t count);

}  // namespace pdf_detail
