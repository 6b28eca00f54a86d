/*
 * Parses request header text into a list of name, value and wire-line records, merging repeated
 * names, and turns that list into a libcurl header list. Add splits the UTF-16 text into lines and
 * passes each to AddLine, which checks the line and merges it. Find, Value and Remove match names
 * in any case. ToCurlList reads the finished list and appends removals for the headers libcurl
 * would otherwise add itself.
 */
#include "clients/http/detail/RequestHeaders.h"

#include <algorithm>
#include <new>

#include "common/TextUtils.h"

namespace http_detail {
namespace {

constexpr std::string_view kBlanks = " \t";

// A name byte must be visible ASCII (above 0x20, below 0x7F) and must not be one of the listed
// separators.
bool IsTokenChar(char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte <= 0x20 || byte >= 0x7F) return false;
    return std::string_view("()<>@,;:\\\"/[]?={}").find(c) == std::string_view::npos;
}

bool SameName(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// All-blank text gives an empty view; otherwise the first and last non-blank bytes bound the
// result, e.g. " a b\t" gives "a b".
std::string_view Trim(std::string_view text) {
    const size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

}  // namespace

bool TRequestHeaders::Add(std::u16string_view text) {
    const std::string narrow = WideToUtf8(text);
    bool allHeaders = true;
    size_t start = 0;
    // `<=` lets the text after the last break be read; for "A: 1\r\n" (size 6) start reaches 6,
    // which gives one empty line that is skipped.
    while (start <= narrow.size()) {
        size_t end = narrow.find_first_of("\r\n", start);
        if (end == std::string::npos) end = narrow.size();
        const std::string_view line = std::string_view(narrow).substr(start, end - start);
        if (!line.empty() && !AddLine(line)) allHeaders = false;
        start = end + 1;
        // A CR directly followed by LF counts as a single break, so CR LF yields no empty line,
        // while a lone CR or LF each end a line.
        if (end + 1 < narrow.size() && narrow[end] == '\r' && narrow[end + 1] == '\n') ++start;
    }
    return allHeaders;
}

bool TRequestHeaders::AddLine(std::string_view line) {
    const size_t colon = line.find(':');
    // A colon at position 0 would leave an empty name.
    if (colon == 0 || colon == std::string_view::npos) return false;
    const std::string_view name = line.substr(0, colon);
    if (!std::all_of(name.begin(), name.end(), IsTokenChar)) return false;
    const std::string_view value = Trim(line.substr(colon + 1));

    auto existing = std::find_if(headers_.begin(), headers_.end(), [&](const THeader& header) {
        return SameName(header.name, name);
    });
    if (existing == headers_.end()) {
        headers_.push_back({std::string(name), std::string(value), std::string(line)});
    } else if (!value.empty()) {
        const std::string_view joint = existing->value.empty() ? "" : "; ";
        existing->value.append(joint).append(value);
        // A first line written as "X:" gains a space, so merging "v" gives "X: v" rather than
        // "X:v".
        if (existing->line.back() == ':') existing->line += ' ';
        existing->line.append(joint).append(value);
    }
    return true;
}

const TRequestHeaders::THeader* TRequestHeaders::Find(std::string_view name) const {
    for (const THeader& header : headers_) {
        if (SameName(header.name, name)) return &header;
    }
    return nullptr;
}

std::optional<std::string> TRequestHeaders::Value(std::string_view name) const {
    const THeader* header = Find(name);
    if (header == nullptr) return std::nullopt;
    return header->value;
}

void TRequestHeaders::Remove(std::string_view name) {
    std::erase_if(headers_, [&](const THeader& header) { return SameName(header.name, name); });
}

CurlHeaderList TRequestHeaders::ToCurlList() const {
    std::vector<std::string> lines;
    for (const THeader& header : headers_) {
        // libcurl reads "Name:" as "remove Name"; "Name;" sends it empty.
        lines.push_back(header.value.empty() ? header.name + ";" : header.line);
    }
    // A request header in any case suppresses the matching removal; the removals come after the
    // request's own lines.
    for (std::string_view added : {"Accept", "Expect", "Content-Type"}) {
        if (Find(added) == nullptr) lines.push_back(std::string(added) + ":");
    }

    CurlHeaderList list;
    for (const std::string& line : lines) {
        // The returned head owns every node, so the old pointer is released before the reset to
        // avoid freeing the nodes twice; on failure `list` still owns the old nodes and frees them
        // when the exception leaves.
        curl_slist* longer = curl_slist_append(list.get(), line.c_str());
        if (longer == nullptr) throw std::bad_alloc();
        list.release();
        list.reset(longer);
    }
    return list;
}

}  // namespace http_detail
