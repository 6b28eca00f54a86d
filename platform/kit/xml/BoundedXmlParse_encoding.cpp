#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/xml/detail/ScanText.h"
#include "win/system/WorkBudget.h"

// The encoding of a document as libxml2 (2.9, built with iconv) decides
// it: the first four bytes choose UTF-8, UTF-16 or UCS-4 (or EBCDIC), then
// the XML declaration may name another encoding. libxml2 reads the rest in
// the named encoding only when the first bytes chose no decoder (UTF-8);
// after UTF-16 or UCS-4 it swaps decoders in the middle of the text, which
// the scan does not follow: such a document is refused unless the name
// leaves the decoding as it is.

namespace xml_limits::detail {
namespace {

constexpr uint32_t kOther = 0x80;  // stands for any character outside ASCII
// Bytes read between two checks for the stop and the budget.
constexpr size_t kCheckEvery = 64 << 10;

bool IsBlank(uint32_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

bool IsXmlChar(uint32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

std::string Upper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

bool EqualsNoCase(std::string_view a, std::string_view b) { return Upper(a) == Upper(b); }

// Names whose every byte below 0x80 is that ASCII character and never part
// of another character, as glibc's iconv and libxml2 read them.
constexpr std::string_view kAsciiSupersets[] = {
    "US-ASCII", "ASCII",     "LATIN1",      "KOI8-R",       "KOI8-U",  "KOI8-RU", "KOI8-T",
    "EUC-JP",   "EUC-JP-MS", "EUCJP",       "EUC-JISX0213", "EUC-KR",  "EUCKR",   "EUC-CN",
    "EUCCN",    "GB2312",    "EUC-TW",      "EUCTW",        "TIS-620", "TIS620",  "WINDOWS-874",
    "CP874",    "MACINTOSH", "MACCYRILLIC", "IBM437",       "CP437",   "IBM850",  "CP850",
    "IBM852",   "CP852",     "IBM855",      "CP855",        "IBM857",  "CP857",   "IBM862",
    "CP862",    "IBM866",    "CP866",
};
constexpr std::string_view kIsoPrefixes[] = {"ISO-8859-", "ISO8859-"};
// glibc knows no ISO_8859-11 and ISO_8859-13.
constexpr std::string_view kIsoUnderscorePrefix[] = {"ISO_8859-"};
constexpr std::string_view kIsoUnderscoreParts[] = {"1", "2", "3",  "4",  "5",  "6", "7",
                                                    "8", "9", "10", "14", "15", "16"};
constexpr std::string_view kIsoParts[] = {"1", "2",  "3",  "4",  "5",  "6",  "7", "8",
                                          "9", "10", "11", "13", "14", "15", "16"};
constexpr std::string_view kWindowsPrefixes[] = {"WINDOWS-", "CP"};
constexpr std::string_view kWindowsPages[] = {"1250", "1251", "1252", "1253", "1254",
                                              "1255", "1256", "1257", "1258"};
// Double-byte encodings whose second bytes include ASCII letters and
// brackets: read character by character.
constexpr std::string_view kShiftJis[] = {"SHIFT_JIS",  "SHIFT-JIS",   "SJIS",           "MS_KANJI",
                                          "CSSHIFTJIS", "WINDOWS-31J", "SHIFT_JISX0213", "CP932"};
constexpr std::string_view kBig5Like[] = {"BIG5",        "BIG-5",     "CN-BIG5", "CP950",
                                          "BIG5-HKSCS",  "BIG5HKSCS", "GBK",     "CP936",
                                          "WINDOWS-936", "CP949",     "UHC"};

template <size_t N>
bool Among(const std::string& name, const std::string_view (&names)[N]) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

template <size_t N, size_t M>
bool PrefixedAmong(const std::string& name, const std::string_view (&prefixes)[N],
                   const std::string_view (&parts)[M]) {
    for (std::string_view prefix : prefixes) {
        if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
            std::find(std::begin(parts), std::end(parts), name.substr(prefix.size())) !=
                std::end(parts))
            return true;
    }
    return false;
}

bool IsShiftJisLead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// Decodes the character at `at`: its length in bytes (0 when it is cut off
// at the end), and in `c` its code point, or kOther for a character of a
// double-byte encoding. `valid` is false for bytes that are no character.
size_t DecodeOne(TextForm form, std::string_view bytes, size_t at, uint32_t& c, bool& valid) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(bytes[at + i]); };
    const size_t left = bytes.size() - at;
    valid = true;
    c = byte(0);
    switch (form) {
        case TextForm::Bytes:
            return 1;
        case TextForm::Utf8: {
            // As libxml2 checks it: no overlong forms, nothing past 4 bytes.
            if (c < 0x80) return 1;
            size_t length = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
            if ((c & 0x40) == 0 || ((c & 0xF8) != 0xF0 && length == 4) || left < length) {
                valid = false;
                return 1;
            }
            c &= length == 2 ? 0x1F : length == 3 ? 0x0F : 0x07;
            for (size_t i = 1; i < length; ++i) {
                if ((byte(i) & 0xC0) != 0x80) {
                    valid = false;
                    return 1;
                }
                c = (c << 6) | (byte(i) & 0x3F);
            }
            constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = c >= kLeast[length];
            return length;
        }
        case TextForm::Utf16Le:
        case TextForm::Utf16Be: {
            const bool le = form == TextForm::Utf16Le;
            const auto unit = [&](size_t i) {
                return le ? byte(i) | (byte(i + 1) << 8) : (byte(i) << 8) | byte(i + 1);
            };
            if (left < 2) return 0;
            c = unit(0);
            if (c < 0xD800 || c > 0xDBFF) return 2;
            if (left < 4) return 0;
            const uint32_t low = unit(2);
            if (low < 0xDC00 || low > 0xDFFF) {
                valid = false;
                return 2;
            }
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            return 4;
        }
        case TextForm::Ucs4Be:
        case TextForm::Ucs4Le:
            if (left < 4) return 0;
            c = form == TextForm::Ucs4Be
                    ? (uint32_t{byte(0)} << 24) | (byte(1) << 16) | (byte(2) << 8) | byte(3)
                    : (uint32_t{byte(3)} << 24) | (byte(2) << 16) | (byte(1) << 8) | byte(0);
            return 4;
        case TextForm::ShiftJis:
            if (!IsShiftJisLead(byte(0))) return 1;
            c = kOther;
            return left < 2 ? 0 : 2;
        case TextForm::Big5:
        case TextForm::Gb18030:
            if (c < 0x81 || c > 0xFE) return 1;
            c = kOther;
            if (left < 2) return 0;
            if (form == TextForm::Gb18030 && byte(1) >= 0x30 && byte(1) <= 0x39)
                return left < 4 ? 0 : 4;
            return 2;
    }
    return 1;
}

// The encoding chosen from the first bytes, as xmlDetectCharEncoding does.
struct Detected {
    TextForm form = TextForm::Utf8;
    size_t skip = 0;       // a byte-order mark
    bool decoder = false;  // libxml2 has a decoder before the declaration
    const char* refusal = nullptr;
};

Detected Detect(std::string_view bytes) {
    Detected d;
    if (bytes.size() < 4) return d;
    const auto b = [&](size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const std::array<unsigned char, 4> first = {b(0), b(1), b(2), b(3)};
    using Four = std::array<unsigned char, 4>;
    if (first == Four{0, 0, 0, '<'}) return {TextForm::Ucs4Be, 0, true, nullptr};
    if (first == Four{'<', 0, 0, 0}) return {TextForm::Ucs4Le, 0, true, nullptr};
    if (first == Four{0, 0, '<', 0} || first == Four{0, '<', 0, 0})
        d.refusal = "UCS-4 in an unusual byte order";
    else if (first == Four{0x4C, 0x6F, 0xA7, 0x94})
        d.refusal = "EBCDIC";
    else if (first == Four{'<', 0, '?', 0})
        return {TextForm::Utf16Le, 0, true, nullptr};
    else if (first == Four{0, '<', 0, '?'})
        return {TextForm::Utf16Be, 0, true, nullptr};
    else if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF)
        d.skip = 3;
    else if (b(0) == 0xFE && b(1) == 0xFF)
        return {TextForm::Utf16Be, 2, true, nullptr};
    else if (b(0) == 0xFF && b(1) == 0xFE)
        return {TextForm::Utf16Le, 2, true, nullptr};
    return d;
}

// The XML declaration at the start of `bytes` read in `form`, strictly:
// wherever libxml2 would report an error in it, libxml2 may go on from a
// place the scan cannot know, so a declaration that is not exactly right is
// refused. `encoding` is empty when it names none.
bool ReadDeclaration(TextForm form, std::string_view bytes, std::string& encoding) {
    size_t at = 0;  // byte offset of the next character
    const auto peek = [&](size_t ahead) -> uint32_t {
        size_t offset = at;
        uint32_t c = 0;
        bool valid = true;
        for (size_t i = 0; i <= ahead; ++i) {
            if (offset >= bytes.size()) return 0;
            const size_t length = DecodeOne(form, bytes, offset, c, valid);
            if (length == 0) return 0;
            offset += length;
        }
        return valid ? c : 0;
    };
    const auto next = [&]() {
        uint32_t c = 0;
        bool valid = true;
        const size_t length = at < bytes.size() ? DecodeOne(form, bytes, at, c, valid) : 0;
        at += length == 0 ? bytes.size() : length;
    };
    const auto word = [&](std::string_view w) {
        for (size_t i = 0; i < w.size(); ++i) {
            if (peek(i) != static_cast<unsigned char>(w[i])) return false;
        }
        for (size_t i = 0; i < w.size(); ++i) next();
        return true;
    };
    const auto blanks = [&]() {
        size_t count = 0;
        for (; at < bytes.size() && IsBlank(peek(0)); ++count) next();
        return count;
    };
    // `name` S? '=' S? quote, then the value's characters while `accept`
    // takes them, then the same quote.
    const auto pair = [&](std::string_view name,
                          const std::function<bool(uint32_t, size_t)>& accept, std::string& value) {
        if (!word(name)) return false;
        blanks();
        if (!word("=")) return false;
        blanks();
        const uint32_t quote = peek(0);
        if (quote != '"' && quote != '\'') return false;
        next();
        for (uint32_t c = peek(0); c != quote && accept(c, value.size()); c = peek(0)) {
            value += static_cast<char>(c);
            next();
        }
        return word(quote == '"' ? "\"" : "'");
    };
    const auto isDigit = [](uint32_t c) { return c >= '0' && c <= '9'; };
    const auto isLetter = [](uint32_t c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    };

    if (!word("<?xml") || !IsBlank(peek(0))) return true;
    blanks();
    std::string version;
    const bool versionRead = pair(
        "version", [&](uint32_t c, size_t n) { return n == 1 ? c == '.' : isDigit(c); }, version);
    if (!versionRead || version.size() < 2) return false;
    size_t spaced = blanks();
    if (peek(0) == 'e') {
        if (spaced == 0 ||
            !pair(
                "encoding",
                [&](uint32_t c, size_t n) {
                    return isLetter(c) ||
                           (n > 0 && (isDigit(c) || c == '.' || c == '_' || c == '-'));
                },
                encoding) ||
            encoding.empty())
            return false;
        spaced = blanks();
    }
    if (peek(0) == 's') {
        std::string standalone;
        if (spaced == 0 ||
            !pair(
                "standalone", [&](uint32_t c, size_t) { return isLetter(c); }, standalone) ||
            (standalone != "yes" && standalone != "no"))
            return false;
        blanks();
    }
    return word("?>");
}

}  // namespace

std::optional<TextForm> FormOfName(std::string_view name) {
    const std::string upper = Upper(name);
    if (upper == "UTF-8" || upper == "UTF8") return TextForm::Utf8;
    if (Among(upper, kAsciiSupersets) || PrefixedAmong(upper, kIsoPrefixes, kIsoParts) ||
        PrefixedAmong(upper, kIsoUnderscorePrefix, kIsoUnderscoreParts) ||
        PrefixedAmong(upper, kWindowsPrefixes, kWindowsPages))
        return TextForm::Bytes;
    if (Among(upper, kShiftJis)) return TextForm::ShiftJis;
    if (Among(upper, kBig5Like)) return TextForm::Big5;
    if (upper == "GB18030") return TextForm::Gb18030;
    return std::nullopt;
}

std::vector<std::string> ReadEncodingNames() {
    std::vector<std::string> names;
    const auto add = [&names](const auto& list) {
        names.insert(names.end(), std::begin(list), std::end(list));
    };
    add(kAsciiSupersets);
    add(kShiftJis);
    add(kBig5Like);
    names.emplace_back("GB18030");
    for (std::string_view prefix : kIsoPrefixes) {
        for (std::string_view part : kIsoParts)
            names.push_back(std::string(prefix) + std::string(part));
    }
    for (std::string_view part : kIsoUnderscoreParts)
        names.push_back(std::string(kIsoUnderscorePrefix[0]) + std::string(part));
    for (std::string_view prefix : kWindowsPrefixes) {
        for (std::string_view page : kWindowsPages)
            names.push_back(std::string(prefix) + std::string(page));
    }
    return names;
}

bool ReadAs(TextForm form, std::string_view bytes, std::string& text, std::string& refusal) {
    const bool inPlace = form == TextForm::Utf8 || form == TextForm::Bytes;
    size_t checked = 0;
    for (size_t at = 0; at < bytes.size();) {
        if (at >= checked + kCheckEvery) {
            win::CheckForInterrupts(at - checked);
            checked = at;
        }
        const auto first = static_cast<unsigned char>(bytes[at]);
        if (inPlace && first >= 0x20 && first < 0x80) {
            ++at;
            continue;
        }
        uint32_t c = 0;
        bool valid = true;
        const size_t length = DecodeOne(form, bytes, at, c, valid);
        if (length == 0) break;
        if (!valid || (c != kOther && !IsXmlChar(c))) {
            const std::string_view read = inPlace ? bytes.substr(0, at) : std::string_view(text);
            refusal = "line " + std::to_string(1 + std::count(read.begin(), read.end(), '\n')) +
                      (valid ? ": a character that XML does not allow"
                             : ": bytes that are no character of its encoding");
            return false;
        }
        if (!inPlace) text += static_cast<char>(c < 0x80 ? c : kOther);
        at += length;
    }
    return true;
}

ScanText::ScanText(std::string_view document) {
    const Detected detected = Detect(document);
    if (detected.refusal != nullptr) {
        refusal_ = std::string("its encoding (") + detected.refusal + ") is not accepted";
        return;
    }
    const std::string_view bytes = document.substr(detected.skip);
    std::string declared;
    if (!ReadDeclaration(detected.form, bytes, declared)) {
        refusal_ = "its XML declaration is malformed";
        return;
    }
    TextForm form = detected.form;
    // UTF-8 and UTF-16 are libxml2's own: naming them never changes the
    // decoding (UTF-16 over UTF-8 bytes is an error it reads on as UTF-8).
    const bool ownName = declared.empty() || EqualsNoCase(declared, "UTF-8") ||
                         EqualsNoCase(declared, "UTF8") || EqualsNoCase(declared, "UTF-16") ||
                         EqualsNoCase(declared, "UTF16");
    if (!ownName && detected.decoder) {
        const bool same = (form == TextForm::Utf16Le && EqualsNoCase(declared, "UTF-16LE")) ||
                          (form == TextForm::Utf16Be && EqualsNoCase(declared, "UTF-16BE")) ||
                          (form == TextForm::Ucs4Be &&
                           (EqualsNoCase(declared, "UCS-4") || EqualsNoCase(declared, "UCS4") ||
                            EqualsNoCase(declared, "ISO-10646-UCS-4")));
        if (!same) {
            refusal_ = "its encoding (\"" + declared + "\" over another) is not accepted";
            return;
        }
    } else if (!ownName) {
        const std::optional<TextForm> named = FormOfName(declared);
        if (!named) {
            refusal_ = "its encoding (\"" + declared + "\") is not accepted";
            return;
        }
        form = *named;
    }
    if (!ReadAs(form, bytes, text_, refusal_)) return;
    decoded_ = form != TextForm::Utf8 && form != TextForm::Bytes;
    view_ = bytes;
}

}  // namespace xml_limits::detail
