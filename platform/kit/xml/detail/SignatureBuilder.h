#pragma once

// Writes an XML-DSig signature into a libxml2 document and signs it with
// xmlsec. The signer's public objects are gathered into a SignaturePlan;
// the formatting events reach this code as FormatHooks.

#include <libxml/tree.h>
#include <openssl/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/xml/detail/XadesProperties.h"

namespace xml_detail {

std::string Base64(const unsigned char* data, size_t size);
std::string Base64(const std::string& bytes);
// The DER encoding of a certificate; SBException when it has none.
std::string CertificateDer(X509* certificate);

struct ReferencePlan {
    std::string uri;
    xmlNode* target = nullptr;
    std::vector<std::string> transforms;  // algorithm URIs, in order
};

struct SignaturePlan {
    xmlDoc* doc = nullptr;
    xmlNode* parent = nullptr;  // the signature becomes its last child
    std::vector<ReferencePlan> references;
    EVP_PKEY* key = nullptr;
    X509* certificate = nullptr;
    std::string inclusivePrefixes;           // of SignedInfo's canonicalization
    const XadesProperties* xades = nullptr;  // null: no XAdES properties
};

struct FormatHooks {
    std::function<void(xmlNode* element, int level, const std::u16string& path,
                       std::u16string& beforeStartTag, std::u16string& beforeEndTag)>
        element;
    std::function<void(std::u16string& text, uint8_t kind, int level, const std::u16string& path)>
        text;
};

// The signature method for the key's type; SBException for other types.
std::string SignatureMethodFor(EVP_PKEY* key);

// Builds, formats and signs. On failure the document is left as it was.
void WriteSignature(const SignaturePlan& plan, const FormatHooks& hooks);

}  // namespace xml_detail
