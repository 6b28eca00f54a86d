#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http_detail {

// The room for the URL's parts, in UTF-16 units with a terminator; longer
// parts are refused rather than cut.
inline constexpr size_t kHostRoom = 260;
inline constexpr size_t kPathRoom = 1300;

// A request URL split into what the request needs.
struct TRequestTarget {
    std::string url;      // for libcurl: UTF-8, without user info and fragment
    std::u16string host;  // as the URL writes it (brackets kept for IPv6)
    std::u16string path;  // path and query as the URL writes them
};

// Splits an absolute http or https URL. Returns 0, or the Windows error
// code of the failure: an unsplittable URL, another scheme, or a host or
// path (with its query) that does not fit its room.
uint32_t SplitRequestUrl(std::u16string_view url, TRequestTarget& target);

}  // namespace http_detail
