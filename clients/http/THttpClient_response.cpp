// What THttpClient reads from a response: header fields, status, text.
#include <algorithm>
#include <limits>
#include <vector>

#include "clients/http/HeaderText.h"
#include "clients/http/THttpClient.h"
#include "clients/http/detail/TextDecoder.h"
#include "common/TextUtils.h"

namespace {

// Each pattern finds every occurrence in the whole header text, letters
// compared without regard to case.
constexpr std::u16string_view kCharsetPattern = u"charset=([A-Za-z0-9\\-_]+)";
constexpr std::u16string_view kContentLengthPattern = u"Content-Length: ([0-9]+)";
// Only digits directly after "Location: " are captured.
constexpr std::u16string_view kLocationPattern = u"Location: ([0-9]+)";
constexpr std::u16string_view kSetCookiePattern =
    u"Set-Cookie:[ \\t]*([^\\r\\n]+?)(?:\\r\\n|\\r|\\n)";

std::vector<std::u16string> Captures(std::u16string_view pattern, std::u16string_view text) {
    std::vector<std::u16string> captures;
    RegexCaptureAll(pattern, false, 1, text, captures, false);
    return captures;
}

// A run of digits as a number; one too large for 32 bits counts as the largest.
uint32_t DecimalValue(std::u16string_view digits) {
    uint64_t value = 0;
    for (char16_t digit : digits) {
        value =
            std::min<uint64_t>(value * 10 + (digit - u'0'), std::numeric_limits<uint32_t>::max());
    }
    return static_cast<uint32_t>(value);
}

// The code of a status line "HTTP/1.1 404 Not Found".
std::u16string StatusCodeOf(std::u16string_view headers) {
    const std::u16string_view statusLine = headers.substr(0, headers.find(u'\r'));
    const size_t start = statusLine.find(u' ');
    if (start == std::u16string_view::npos) return {};
    const std::u16string_view rest = statusLine.substr(start + 1);
    return std::u16string(rest.substr(0, rest.find(u' ')));
}

std::u16string_view::size_type FindIgnoringCase(std::u16string_view text,
                                                std::u16string_view part) {
    if (part.size() > text.size()) return std::u16string_view::npos;
    for (size_t i = 0; i + part.size() <= text.size(); ++i) {
        if (EqualsIgnoringCase(text.substr(i, part.size()), part)) return i;
    }
    return std::u16string_view::npos;
}

// Letters, digits, "-" and "_" only, as the header pattern takes them: no
// iconv suffix ("//TRANSLIT") or path can come with a caller's charset.
bool IsCharsetName(std::u16string_view name) {
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char16_t c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') ||
               c == u'-' || c == u'_';
    });
}

}  // namespace

void THttpClient::ApplyResponseHeaders(std::u16string headers) {
    responseHeaders = std::move(headers);
    statusCode = StatusCodeOf(responseHeaders);

    if (!fixedCharset) {
        if (const auto charsets = Captures(kCharsetPattern, responseHeaders); !charsets.empty()) {
            responseCharset = charsets.front();
        }
    }
    if (const auto lengths = Captures(kContentLengthPattern, responseHeaders); !lengths.empty()) {
        contentLength = DecimalValue(lengths.front());
    }
    if (const auto locations = Captures(kLocationPattern, responseHeaders); !locations.empty()) {
        location = locations.front();
    }

    const std::vector<std::u16string> cookies = Captures(kSetCookiePattern, responseHeaders);
    if (cookies.empty()) return;
    for (size_t i = 0; i < cookies.size(); ++i) {
        if (i > 0) responseCookies += u"; ";
        responseCookies += cookies[i];
    }
    responseCookies = TrimChars(responseCookies, u" ");
    if (!responseCookies.ends_with(u';')) responseCookies += u';';
}

// A charset that begins with "utf-8" decodes as UTF-8, any other that
// iconv knows as itself, so a correctly labelled reply keeps its text; an
// unknown charset, or none, decodes as the narrow charset of the process's
// locale.
void THttpClient::ConvertResponseText() {
    const std::string_view body(reinterpret_cast<const char*>(responseBytes.data()),
                                responseByteCount);
    std::optional<std::u16string> text;
    if (responseCharset.size() >= 5 && EqualsIgnoringCase(responseCharset.substr(0, 5), u"utf-8")) {
        text = http_detail::DecodeText(body, "UTF-8");
    } else if (IsCharsetName(responseCharset)) {
        text = http_detail::DecodeText(body, WideToUtf8(responseCharset).c_str());
    }
    if (!text) text = http_detail::DecodeText(body, http_detail::LocaleCharset());
    if (text) responseText = std::move(*text);
}

// A page that opens <html> without closing it has come in cut short.
bool THttpClient::IsUnfinishedHtml() const {
    return FindIgnoringCase(responseText, u"<html>") != std::u16string_view::npos &&
           FindIgnoringCase(responseText, u"</html>") == std::u16string_view::npos;
}
