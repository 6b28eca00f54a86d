#pragma once

// Names and algorithm URIs of the signatures that the XML layer writes, and
// small helpers on libxml2 elements.

#include <libxml/tree.h>

#include <string>

namespace xml_detail {

inline constexpr char kDsigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char kXadesNamespace[] = "http://uri.etsi.org/01903/v1.3.2#";
inline constexpr char kExcC14n[] = "http://www.w3.org/2001/10/xml-exc-c14n#";
inline constexpr char kSha256[] = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr char kRsaSha256[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr char kEcdsaSha256[] = "http://www.w3.org/2001/04/xmldsig-more#ecdsa-sha256";
inline constexpr char kSignedPropertiesType[] = "http://uri.etsi.org/01903#SignedProperties";

inline constexpr char kDsSignature[] = "Signature";
inline constexpr char kDsSignatureValue[] = "SignatureValue";
inline constexpr char kDsDigestValue[] = "DigestValue";
inline constexpr char kDsX509Certificate[] = "X509Certificate";
inline constexpr char kDsSignedInfo[] = "SignedInfo";

inline const std::string kSignatureIdPrefix = "Signature-";
inline const std::string kSignedPropertiesIdPrefix = "SignedProperties-";

// "prefix:local", or "local" without a prefix.
inline std::string ElementName(const xmlNode* element) {
    std::string name = reinterpret_cast<const char*>(element->name);
    if (element->ns != nullptr && element->ns->prefix != nullptr) {
        name = std::string(reinterpret_cast<const char*>(element->ns->prefix)) + ":" + name;
    }
    return name;
}

// The element after `node` in document order within the subtree of `root`.
inline xmlNode* NextElement(xmlNode* node, const xmlNode* root) {
    do {
        if (node->type == XML_ELEMENT_NODE && node->children != nullptr) {
            node = node->children;
        } else {
            while (node != root && node->next == nullptr) node = node->parent;
            if (node == root) return nullptr;
            node = node->next;
        }
    } while (node->type != XML_ELEMENT_NODE);
    return node;
}

// The nesting level of an element: 1 for the document element.
inline int ElementLevel(const xmlNode* element) {
    int level = 0;
    for (; element != nullptr && element->type == XML_ELEMENT_NODE; element = element->parent) {
        ++level;
    }
    return level;
}

}  // namespace xml_detail
