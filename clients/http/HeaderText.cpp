#include "clients/http/HeaderText.h"

#include <algorithm>
#include <cwctype>
#include <regex>
#include <stdexcept>

namespace {

// std::wregex has no char16_t form; each UTF-16 unit widens to one wchar_t
// and narrows back unchanged, so lone surrogates survive the round trip.
std::wstring Widen(std::u16string_view text) { return {text.begin(), text.end()}; }

std::u16string Narrow(const std::wstring& text) {
    std::u16string result;
    result.reserve(text.size());
    for (wchar_t unit : text) result.push_back(static_cast<char16_t>(unit));
    return result;
}

std::regex_constants::syntax_option_type RegexFlags(bool caseSensitive) {
    // The polynomial (breadth-first) matcher of libstdc++ keeps its stack
    // flat: the default depth-first one recurses once per matched character
    // and overflows a thread's stack on a header line of some 50 KB.
    auto flags = std::regex::ECMAScript | std::regex_constants::__polynomial;
    if (!caseSensitive) flags |= std::regex::icase;
    return flags;
}

bool Contains(const std::vector<std::u16string>& list, const std::u16string& item,
              bool caseSensitive) {
    return std::any_of(list.begin(), list.end(), [&](const std::u16string& entry) {
        return caseSensitive ? entry == item : EqualsIgnoringCase(entry, item);
    });
}

}  // namespace

bool RegexCaptureAll(std::u16string_view pattern, bool caseSensitive, int groupCount,
                     std::u16string_view text, std::vector<std::u16string>& out,
                     bool allowDuplicates) {
    out.clear();
    if (pattern.empty() || text.empty() || groupCount < 1) return false;

    std::wregex regex;
    try {
        regex.assign(Widen(pattern), RegexFlags(caseSensitive));
    } catch (const std::regex_error&) {
        return false;
    }
    if (regex.mark_count() < static_cast<unsigned>(groupCount)) {
        throw std::invalid_argument("pattern has fewer groups than asked for");
    }

    const std::wstring subject = Widen(text);
    for (std::wsregex_iterator it(subject.begin(), subject.end(), regex), end; it != end; ++it) {
        for (int group = 1; group <= groupCount; ++group) {
            const auto& capture = (*it)[group];
            if (!capture.matched) break;
            std::u16string value = Narrow(capture.str());
            if (!allowDuplicates && Contains(out, value, caseSensitive)) continue;
            out.push_back(std::move(value));
        }
    }
    return true;
}

std::u16string TrimChars(std::u16string_view text, std::u16string_view chars) {
    const size_t first = text.find_first_not_of(chars);
    if (first == std::u16string_view::npos) return {};
    const size_t last = text.find_last_not_of(chars);
    return std::u16string(text.substr(first, last - first + 1));
}

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char16_t x, char16_t y) {
        return std::towlower(static_cast<wint_t>(x)) == std::towlower(static_cast<wint_t>(y));
    });
}
