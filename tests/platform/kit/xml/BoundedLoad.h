#pragma once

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
