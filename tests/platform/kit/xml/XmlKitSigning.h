#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "XmlTestPki.h"
#include "kit/xml/TElXMLSigner.h"

// One signing through the kit objects, as a signer would make it.
struct XmlKitSigning {
    std::string elementName;  // empty: the whole document, else "#name" of that element
    std::string key = "rsa";
    bool xades = false;
    int64_t signingTime = 1767225600;  // 2026-01-01T00:00:00Z
    std::string inclusivePrefixes;
    TSBXMLFormatElementEvent onFormatElement = nullptr;
    TSBXMLFormatTextEvent onFormatText = nullptr;
    void* userData = nullptr;
    // When set, the work that the signing may do once the document is loaded.
    std::optional<uint64_t> workAfterLoad;
};

// Loads `input`, signs it as `signing` says and saves it to `output`.
// Kit exceptions pass through.
void SignWithKit(const XmlTestPki& pki, const std::filesystem::path& input,
                 const std::filesystem::path& output, const XmlKitSigning& signing);
