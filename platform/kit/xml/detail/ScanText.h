#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The document's characters as the scan of start tags reads them, decoded
// as libxml2 decodes the document.

namespace xml_limits::detail {

// How the bytes of a document stand for its characters. Utf8 and Bytes
// (an encoding in which every byte below 0x80 is that ASCII character and
// every other byte belongs to a character outside ASCII) are read in
// place; the others are decoded.
enum class TextForm {
    Utf8,
    Bytes,
    Utf16Le,
    Utf16Be,
    Ucs4Be,
    Ucs4Le,
    ShiftJis,  // lead bytes 0x81-0x9F and 0xE0-0xFC, then one byte
    Big5,      // lead bytes 0x81-0xFE, then one byte (also GBK and UHC)
    Gb18030,   // as Big5, or four bytes when the second is a digit
};

// The form of the encoding an XML declaration names, compared without
// case as libxml2 compares it; nullopt for an encoding the scan does not
// read (UTF-7, EBCDIC, ISO-2022-*, any name it does not know).
std::optional<TextForm> FormOfName(std::string_view name);

// Every name FormOfName accepts besides UTF-8, in capitals.
std::vector<std::string> ReadEncodingNames();

// Reads `bytes` in `form`: one char a character, an ASCII character as
// itself and any other as a byte of 0x80 or more (for Utf8 and Bytes, the
// bytes themselves). Returns false with `refusal` set when it holds a
// character that XML does not allow (libxml2 fails such a document
// anyway); a character cut off at the end is left out, as libxml2 does.
bool ReadAs(TextForm form, std::string_view bytes, std::string& text, std::string& refusal);

// The document's encoding decided as libxml2 decides it (its first bytes,
// then its XML declaration) and its text read in it.
class ScanText {
public:
    explicit ScanText(std::string_view document);

    // Why the scan cannot read the document; empty when it can.
    const std::string& Refusal() const { return refusal_; }
    std::string_view Text() const { return decoded_ ? std::string_view(text_) : view_; }

private:
    std::string_view view_;
    std::string text_;
    bool decoded_ = false;
    std::string refusal_;
};

}  // namespace xml_limits::detail
