#pragma once

#include <cstdint>
#include <string>

#include "kit/SBException.h"
#include "kit/xml/TElXMLDOMDocument.h"
#include "support/TempDir.h"

// ` a0="" a1="" ...`: `count` distinct attributes.
inline std::string Attributes(size_t count, const std::string& value = "") {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += " a" + std::to_string(i) + "=\"" + value + "\"";
    return text;
}

// `text`, `times` over.
inline std::string Repeat(const std::string& text, size_t times) {
    std::string repeated;
    for (size_t i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// `<p class='c' id='iN'/>`, `count` times.
inline std::string SmallTags(size_t count) {
    std::string tags;
    for (size_t i = 0; i < count; ++i) tags += "<p class='c' id='i" + std::to_string(i) + "'/>";
    return tags;
}

// `utf8` (characters of the Basic Multilingual Plane) in UTF-16LE after a
// byte-order mark.
inline std::string Utf16Le(const std::string& utf8) {
    std::string units = "\xFF\xFE";
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        const size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : 3;
        uint32_t code = length == 1 ? c : length == 2 ? c & 0x1F : c & 0x0F;
        for (size_t k = 1; k < length; ++k) code = (code << 6) | (utf8[i + k] & 0x3F);
        units += static_cast<char>(code & 0xFF);
        units += static_cast<char>(code >> 8);
        i += length;
    }
    return units;
}

// The XML signer's load of `xml` from a file in `dir`: its failure
// message, empty when it loaded.
inline std::string LoadFailure(const TempDir& dir, const std::string& xml) {
    WriteFile(dir / "doc.xml", xml);
    try {
        TElXMLDOMDocument document;
        document.LoadFromFile((dir / "doc.xml").string());
        return "";
    } catch (const SBException& error) {
        return error.what();
    }
}
