#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/http/detail/Curl.h"

namespace http_detail {

// The extra header lines of one request. A text is split at its line ends
// (CR LF, CR or LF), so no line carries a line break onto the wire; a name
// that comes again is merged into its first line, the values joined by
// "; " (as cookies are).
class TRequestHeaders {
public:
    // Adds the header lines of `text`; empty lines are skipped. False when
    // a line is no header (no colon, or no valid name before it): that line
    // is left out, the others are still added.
    bool Add(std::u16string_view text);

    // The value of header `name` (any case), or nothing.
    std::optional<std::string> Value(std::string_view name) const;

    // Leaves out header `name` (any case).
    void Remove(std::string_view name);

    // The lines for libcurl, followed by removals of the headers that
    // libcurl would add on its own (Accept, Expect, Content-Type) and the
    // request does not carry.
    CurlHeaderList ToCurlList() const;

private:
    struct THeader {
        std::string name;
        std::string value;
        std::string line;  // as it goes on the wire, without its line end
    };
    const THeader* Find(std::string_view name) const;
    bool AddLine(std::string_view line);

    std::vector<THeader> headers_;
};

}  // namespace http_detail
