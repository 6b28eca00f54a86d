/*
 * Turns certificate names into UTF-16 text. CertNameToStrW decodes a name blob and writes its
 * X.500 form. CertGetNameStringW decodes the context's certificate again to reach the
 * alternative-name extension, picks the subject or issuer name (or a directory alternative name
 * standing in for an empty one), then reads one attribute or a display name. Both functions pass
 * the text to CopyToCaller, which applies the shared buffer rules.
 */
#include "win/crypt32/CertName.h"

#include <optional>
#include <string>

#include "win/crypt32/detail/CertContextImpl.h"
#include "win/crypt32/detail/NameText.h"
#include "win/crypt32/detail/OpenSslHandles.h"
#include "win/crypt32/detail/WideText.h"

namespace win {

using namespace crypt32_detail;

namespace {

// The attribute types of a simple display name, by preference.
constexpr const char* kSimpleDisplayTypes[] = {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME,
                                               szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr};

// The subject's (or issuer's) alternative names, or null.
GeneralNamesPtr AlternativeNamesOf(const X509* certificate, bool issuer) {
    // A certificate that failed to decode has no extensions, so no alternative names are read.
    if (certificate == nullptr) return nullptr;
    const int nid = issuer ? NID_issuer_alt_name : NID_subject_alt_name;
    // X509_get_ext_d2i gives null when the extension is absent or cannot be decoded.
    return GeneralNamesPtr(
        static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(certificate, nid, nullptr, nullptr)));
}

// The first alternative name of the given kind, or null.
const GENERAL_NAME* FirstAlternativeName(const GENERAL_NAMES* names, int kind) {
    for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
        if (name->type == kind) return name;
    }
    return nullptr;
}

// The name that the lookups read: the certificate's own subject or issuer
// name, or, when that has no attribute, the first directory name among the
// alternative names.
X509NamePtr NameToSearch(PCCERT_CONTEXT context, bool issuer, const GENERAL_NAMES* alternatives) {
    const CERT_INFO& info = *context->pCertInfo;
    X509NamePtr name = DecodeName(issuer ? info.Issuer : info.Subject);
    // A name that decoded and has at least one entry is used as is. A failed decode or an empty
    // name moves on to the alternative names.
    if (name && X509_NAME_entry_count(name.get()) > 0) return name;
    if (const GENERAL_NAME* directory = FirstAlternativeName(alternatives, GEN_DIRNAME)) {
        // The name is duplicated so that the returned owner stays valid after the caller frees the
        // alternative names.
        return X509NamePtr(X509_NAME_dup(directory->d.directoryName));
    }
    // This may be null or an empty name; FirstAttributeText and SimpleDisplayText handle both.
    return name;
}

std::optional<std::u16string> FirstAttributeText(const X509_NAME* name, const char* dottedOid) {
    if (name == nullptr || dottedOid == nullptr) return std::nullopt;
    // The second argument 1 accepts only dotted numeric text, so a short name such as "CN" finds
    // nothing.
    const Asn1ObjectPtr type(OBJ_txt2obj(dottedOid, 1));
    if (!type) return std::nullopt;
    // Starting at -1 searches from the first entry, so the first matching attribute wins.
    const int index = X509_NAME_get_index_by_OBJ(name, type.get(), -1);
    if (index < 0) return std::nullopt;
    return AttributeValueText(X509_NAME_get_entry(name, index));
}

std::u16string SimpleDisplayText(const X509_NAME* name, const GENERAL_NAMES* alternatives) {
    for (const char* type : kSimpleDisplayTypes) {
        if (auto text = FirstAttributeText(name, type)) return *text;
    }
    if (const GENERAL_NAME* email = FirstAlternativeName(alternatives, GEN_EMAIL)) {
        const ASN1_IA5STRING* address = email->d.rfc822Name;
        const unsigned char* data = ASN1_STRING_get0_data(address);
        // IA5 holds 7-bit characters, so widening each byte to one UTF-16 unit keeps the text.
        return std::u16string(data, data + ASN1_STRING_length(address));
    }
    // As a last resort the first entry is used, whatever its type.
    if (name != nullptr && X509_NAME_entry_count(name) > 0) {
        return AttributeValueText(X509_NAME_get_entry(name, 0));
    }
    return {};
}

}  // namespace

DWORD CertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType,
                     LPWSTR psz, DWORD csz) {
    std::u16string text;
    // The reverse flag is masked off before comparing. For example, 3 | 0x02000000 passes, while 1
    // does not.
    const bool supported = (dwCertEncodingType & X509_ASN_ENCODING) != 0 &&
                           (dwStrType & ~CERT_NAME_STR_REVERSE_FLAG) == CERT_X500_NAME_STR;
    if (supported && pName != nullptr) {
        if (const X509NamePtr name = DecodeName(*pName)) {
            text = X500NameText(name.get(), (dwStrType & CERT_NAME_STR_REVERSE_FLAG) != 0);
        }
    }
    // An unsupported type or an undecodable name leaves the text empty, so the result is 1.
    return CopyToCaller(text, psz, csz);
}

DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                         const void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString) {
    std::u16string text;
    if (pCertContext != nullptr && pCertContext->pCertInfo != nullptr) {
        const bool issuer = (dwFlags & CERT_NAME_ISSUER_FLAG) != 0;
        // Decoding from the bytes also serves contexts that the caller filled in.
        const X509Ptr certificate =
            DecodeCertificate(pCertContext->pbCertEncoded, pCertContext->cbCertEncoded);
        const GeneralNamesPtr alternatives = AlternativeNamesOf(certificate.get(), issuer);
        const X509NamePtr name = NameToSearch(pCertContext, issuer, alternatives.get());
        if (dwType == CERT_NAME_ATTR_TYPE) {
            // A null pvTypePara reaches FirstAttributeText's null check and gives the empty text.
            text = FirstAttributeText(name.get(), static_cast<const char*>(pvTypePara))
                       .value_or(std::u16string());
        } else if (dwType == CERT_NAME_SIMPLE_DISPLAY_TYPE) {
            // Any other dwType leaves the text empty.
            text = SimpleDisplayText(name.get(), alternatives.get());
        }
    }
    return CopyToCaller(text, pszNameString, cchNameString);
}

}  // namespace win
