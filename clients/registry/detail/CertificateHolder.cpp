/*
 * Builds the registration details from a certificate. The serial blob becomes hex text, and the
 * subject's text form is split at commas and searched for the identity-card and tax-code markers.
 * Four subject attributes are read through CertGetNameStringW. ReadCertificateHolder combines
 * these, taking the markers from one context and the attributes from another.
 */
#include "clients/registry/detail/CertificateHolder.h"

#include <new>

#include "common/TextUtils.h"

namespace registry_detail {
namespace {

constexpr std::u16string_view kIdentityCardMarker = u"CMND:";
constexpr std::u16string_view kTaxCodeMarker = u"MST:";
constexpr char16_t kPieceSeparator = u',';

}  // namespace

std::u16string SerialNumberText(const win::CRYPT_INTEGER_BLOB& serialNumber) {
    std::u16string text;
    // Each byte gives two digits, so the final size is known in advance.
    text.reserve(2 * serialNumber.cbData);
    // Walks from the last byte down because the blob stores the least significant byte first; e.g.
    // bytes {0x01, 0xA0} give A0's digits, then 01's.
    for (win::DWORD i = serialNumber.cbData; i > 0; --i)
        text += ByteToHexW(serialNumber.pbData[i - 1]);
    return text;
}

std::u16string MarkerValue(const std::vector<std::u16string>& pieces, std::u16string_view marker) {
    for (const std::u16string& piece : pieces) {
        const size_t at = piece.find(marker);
        // The marker may sit anywhere in a piece, and the value keeps everything after it,
        // including trailing text.
        if (at != std::u16string::npos) return piece.substr(at + marker.size());
    }
    return {};
}

std::optional<std::u16string> SubjectAttribute(win::PCCERT_CONTEXT certificate, const char* oid) {
    // The first call, with no buffer, returns the size needed including the terminator; 0 is taken
    // as unreadable.
    const win::DWORD length =
        win::CertGetNameStringW(certificate, win::CERT_NAME_ATTR_TYPE, 0, oid, nullptr, 0);
    if (length == 0) return std::nullopt;
    try {
        std::u16string value(length, u'\0');
        if (win::CertGetNameStringW(certificate, win::CERT_NAME_ATTR_TYPE, 0, oid, value.data(),
                                    length) == 0)
            return std::nullopt;
        // Cut at the first terminator, so the length excludes it.
        value.resize(std::char_traits<char16_t>::length(value.c_str()));
        return value;
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<TCertificateHolder> ReadCertificateHolder(win::PCCERT_CONTEXT certificate,
                                                        win::PCCERT_CONTEXT attributeSource,
                                                        const std::u16string& serialNumber) {
    // pCertInfo must be non-null; RegistryVerdict checks it before any registration.
    const win::CERT_NAME_BLOB& subject = certificate->pCertInfo->Subject;
    const std::vector<std::u16string> pieces =
        SplitWideString(CertNameToText(subject.pbData, subject.cbData), kPieceSeparator);
    TCertificateHolder holder;
    holder.serialNumber = serialNumber;
    holder.identifyCode = MarkerValue(pieces, kIdentityCardMarker);
    holder.taxCode = MarkerValue(pieces, kTaxCodeMarker);

    const auto commonName = SubjectAttribute(attributeSource, win::szOID_COMMON_NAME);
    const auto organization = SubjectAttribute(attributeSource, win::szOID_ORGANIZATION_NAME);
    const auto locality = SubjectAttribute(attributeSource, win::szOID_LOCALITY_NAME);
    const auto state = SubjectAttribute(attributeSource, win::szOID_STATE_OR_PROVINCE_NAME);
    // Any unreadable attribute drops the whole registration, while empty attributes are still
    // sent.
    if (!commonName || !organization || !locality || !state) return std::nullopt;
    // Without an identity-card code the personal name stays empty.
    if (!holder.identifyCode.empty()) holder.personalName = *commonName;
    holder.organization = *organization;
    holder.districtName = *locality;
    holder.cityName = *state;
    return holder;
}

}  // namespace registry_detail
