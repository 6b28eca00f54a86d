#pragma once

#include <string>
#include <string_view>

// The kit's text conversion of a form value: "%XX" becomes the byte XX and
// "+" a blank, everything else stays. A "%" that is not followed by two
// hexadecimal digits raises SBException.
std::string DecodeFormValue(std::string_view value);

// Prepares the text of a signing or a verification in RawSign: the
// parameter (which must be UTF-8) passes through the kit's conversion, whose
// result must be UTF-8 too; dataText holds it, and data and dataSize its
// UTF-16LE code units. False, with RawSign's size 0, when a step fails.
bool PrepareRawSignText(const std::string& inData);
