#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "OfficeScope.h"
#include "kit/x509/TElX509Certificate.h"

// The XML-DSig work that the four signature kinds share: parsing and
// canonicalising package streams, digests, the signer's identity, XAdES
// signed properties and the completion of a signature whose same-document
// references and signature value are still empty.

namespace office_detail {

inline constexpr char kDsigNamespace[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char kC14n[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr char kSha256[] = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr char kObjectType[] = "http://www.w3.org/2000/09/xmldsig#Object";
inline constexpr char kSignedPropertiesType[] = "http://uri.etsi.org/01903#SignedProperties";

// SBException naming `what` when `bytes` is not well-formed XML. Nothing is
// loaded from outside (no network, no external entities).
office_scope::XmlDocPtr ParseXml(const std::string& bytes, const std::string& what);
// Canonical XML 1.0 without comments of the whole document.
std::string CanonicalDocument(xmlDoc* document);
// The same of one element and its descendants, in the context of its
// document (namespaces and xml: attributes in scope are rendered).
std::string CanonicalSubtree(xmlDoc* document, xmlNode* apex);
std::string SerializeDocument(xmlDoc* document);
// `xml` with `fragment` inserted just before the end tag of its root
// element, every other byte kept. SBException when the root has none.
std::string InsertBeforeRootEnd(const std::string& xml, const std::string& fragment);
// The first element at or below `root` whose Id attribute is `id`.
xmlNode* FindElementById(xmlNode* root, const std::string& id);

std::string Sha256(const std::string& bytes);
// A SHA-256 digest of bytes that arrive in pieces.
class Sha256Stream {
public:
    Sha256Stream();
    void Update(std::string_view piece);
    std::string Final();

private:
    office_scope::EvpMdCtxPtr context_;
};
std::string Base64(const std::string& bytes);
std::string XmlEscape(const std::string& text);
// "YYYY-MM-DDThh:mm:ssZ".
std::string UtcTimeText(int64_t seconds);
// 32 random hexadecimal digits, for element ids.
std::string RandomHex();

// What a signature says about its signer.
struct SignerIdentity {
    std::string certificateBase64;  // DER
    std::string certificateDigestBase64;
    std::string issuerName;    // RFC 4514 text
    std::string serialNumber;  // decimal
    std::string signatureMethod;
};
// SBException when the certificate has no private key or a key type
// without an XML signature method.
SignerIdentity IdentityOf(const TElX509Certificate& certificate);

// <KeyInfo> with the certificate.
std::string KeyInfoXml(const SignerIdentity& signer);
// <Object> with XAdES qualifying properties: signing time and signing
// certificate, its SignedProperties carrying `signedPropertiesId`.
std::string XadesObjectXml(const SignerIdentity& signer, const std::string& signatureId,
                           const std::string& signedPropertiesId, const std::string& signingTime);
// A <Reference> with the given digest (empty: filled by CompleteSignature).
std::string ReferenceXml(const std::string& uri, const std::string& type,
                         const std::string& transforms, const std::string& digestBase64);

// Fills the DigestValue of every "#id" reference of the SignedInfo of the
// <Signature> element with Id `signatureId`, then its SignatureValue,
// signing with the certificate's private key.
void CompleteSignature(xmlDoc* document, const std::string& signatureId,
                       const TElX509Certificate& certificate);

}  // namespace office_detail
