#include <string>

#include "common/TextUtils.h"
#include "win/crypt32/Crypt32.h"

std::u16string CertNameToText(const uint8_t* bytes, uint32_t count) {
    if (bytes == nullptr || count == 0) return {};
    CERT_NAME_BLOB name{count, const_cast<BYTE*>(bytes)};
    constexpr DWORD kStringType = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
    // First the length with its terminator, then the text.
    const DWORD length = CertNameToStrW(X509_ASN_ENCODING, &name, kStringType, nullptr, 0);
    if (length <= 1) return {};
    std::u16string text(length, u'\0');
    CertNameToStrW(X509_ASN_ENCODING, &name, kStringType, text.data(), length);
    text.resize(std::char_traits<char16_t>::length(text.c_str()));
    return text;
}
