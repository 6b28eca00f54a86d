#include "win/crypt32/detail/WideText.h"

#include <algorithm>

namespace win::crypt32_detail {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Length of the sequence that lead byte starts, or 0 for a byte that cannot
// start one.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The code point of a sequence of the given length at text[0], or kInvalid
// when a continuation byte is missing or the value is overlong,
// a surrogate or above U+10FFFF.
char32_t DecodeSequence(std::string_view text, size_t length) {
    if (length == 0 || text.size() < length) return kInvalid;
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length == 1) return byte(0);
    char32_t value = byte(0) & (0x7F >> length);
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return kInvalid;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return kInvalid;
    }
    return value;
}

}  // namespace

void AppendCodePoint(std::u16string& text, char32_t codePoint) {
    if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        codePoint = kReplacement;
    }
    if (codePoint < 0x10000) {
        text.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    text.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    text.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

std::u16string Utf8ToUtf16(std::string_view utf8, bool& wellFormed) {
    wellFormed = true;
    std::u16string text;
    text.reserve(utf8.size());
    size_t position = 0;
    while (position < utf8.size()) {
        size_t length = SequenceLength(static_cast<unsigned char>(utf8[position]));
        char32_t codePoint = DecodeSequence(utf8.substr(position), length);
        if (codePoint == kInvalid) {
            wellFormed = false;
            codePoint = kReplacement;
            length = 1;  // resume at the next byte
        }
        AppendCodePoint(text, codePoint);
        position += length;
    }
    return text;
}

DWORD CopyToCaller(std::u16string_view text, LPWSTR out, DWORD capacity) {
    if (out == nullptr || capacity == 0) return static_cast<DWORD>(text.size() + 1);
    size_t count = std::min<size_t>(text.size(), capacity - 1);
    std::copy_n(text.data(), count, out);
    out[count] = u'\0';
    return static_cast<DWORD>(count + 1);
}

}  // namespace win::crypt32_detail
