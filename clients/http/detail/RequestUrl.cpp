#include "clients/http/detail/RequestUrl.h"

#include <algorithm>
#include <optional>

#include "clients/http/HttpErrors.h"
#include "clients/http/detail/Curl.h"
#include "common/TextUtils.h"

namespace http_detail {
namespace {

std::optional<std::string> UrlPart(CURLU* url, CURLUPart part) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
    return std::string(CurlText(text).get());
}

// Spaces, control characters and bytes beyond ASCII go on the wire
// percent-encoded, so no URL can put a line break into the request.
std::string EscapeUnsafeBytes(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string escaped;
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            escaped += '%';
            escaped += kHex[byte >> 4];
            escaped += kHex[byte & 0x0F];
        } else {
            escaped += c;
        }
    }
    return escaped;
}

// The host and the path with its query as the URL writes them, to be
// measured against their rooms before anything is escaped. False for a URL
// without "://" after its scheme or without a host.
bool SplitAsWritten(std::u16string_view url, TRequestTarget& target) {
    const size_t schemeEnd = url.find(u"://");
    if (schemeEnd == std::u16string_view::npos) return false;
    url.remove_prefix(schemeEnd + 3);
    const size_t authorityEnd = std::min(url.find_first_of(u"/?#"), url.size());
    std::u16string_view authority = url.substr(0, authorityEnd);
    if (const size_t at = authority.rfind(u'@'); at != std::u16string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    const size_t bracket = authority.rfind(u']');
    const size_t colon = authority.rfind(u':');
    const bool hasPort = colon != std::u16string_view::npos &&
                         (bracket == std::u16string_view::npos || colon > bracket);
    target.host = authority.substr(0, hasPort ? colon : authority.size());
    const std::u16string_view rest = url.substr(authorityEnd);
    target.path = rest.substr(0, rest.find(u'#'));
    if (target.path.empty() || target.path.front() == u'?') target.path.insert(0, u"/");
    return !target.host.empty();
}

}  // namespace

uint32_t SplitRequestUrl(std::u16string_view url, TRequestTarget& target) {
    CurlUrl parsed(curl_url());
    if (!parsed) return kErrorNotEnoughMemory;
    const std::string escaped = EscapeUnsafeBytes(WideToUtf8(url));
    if (curl_url_set(parsed.get(), CURLUPART_URL, escaped.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
        CURLUE_OK) {
        return kErrorWinHttpInvalidUrl;
    }
    const std::optional<std::string> scheme = UrlPart(parsed.get(), CURLUPART_SCHEME);
    if (scheme != "http" && scheme != "https") return kErrorWinHttpUnrecognizedScheme;
    const std::optional<std::string> host = UrlPart(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty()) return kErrorWinHttpInvalidUrl;

    if (!SplitAsWritten(url, target)) return kErrorWinHttpInvalidUrl;
    if (target.host.size() >= kHostRoom || target.path.size() >= kPathRoom) {
        return kErrorInsufficientBuffer;
    }

    // Credentials in the URL are not used for the request.
    curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
    curl_url_set(parsed.get(), CURLUPART_FRAGMENT, nullptr, 0);
    const std::optional<std::string> clean = UrlPart(parsed.get(), CURLUPART_URL);
    if (!clean) return kErrorWinHttpInvalidUrl;
    target.url = *clean;
    return 0;
}

}  // namespace http_detail
