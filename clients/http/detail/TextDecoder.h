#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace http_detail {

// Decodes `bytes` up to their first zero byte from `charset` (an iconv
// name) into UTF-16; a byte sequence the charset does not define becomes
// U+FFFD. Nothing when iconv does not know the charset.
std::optional<std::u16string> DecodeText(std::string_view bytes, const char* charset);

// The narrow charset of the process's current C locale ("UTF-8",
// "ANSI_X3.4-1968" in the "C" locale, ...).
const char* LocaleCharset();

}  // namespace http_detail
