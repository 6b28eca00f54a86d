#include "signing/CertificateDetails.h"

#include <cstdio>

#include "common/AgentState.h"
#include "common/TextUtils.h"

std::u16string SerialNumberText(const CRYPT_INTEGER_BLOB& serialNumber) {
    std::u16string text;
    for (DWORD i = serialNumber.cbData; i > 0; --i) text += ByteToHexW(serialNumber.pbData[i - 1]);
    return text;
}

std::optional<std::u16string> SimpleDisplayName(PCCERT_CONTEXT certificate, DWORD flags) {
    const DWORD length =
        CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (length == 0) return std::nullopt;
    std::u16string name(length, u'\0');
    if (CertGetNameStringW(certificate, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, name.data(),
                           length) == 0) {
        return std::nullopt;
    }
    name.resize(name.find(u'\0'));
    return name;
}

std::u16string LocalDateText(const FILETIME& time, const char* separator) {
    SYSTEMTIME universal{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&time, &universal) ||
        !SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return u"";
    }
    char text[40];
    std::snprintf(text, sizeof(text), "%02d/%02d/%d%s%02d:%02d", local.wMonth, local.wDay,
                  local.wYear, separator, local.wHour, local.wMinute);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::string CertThumbprintHex(const BYTE* encoded, DWORD length) {
    DWORD hashLength = 0;
    if (!CryptHashCertificate(0, CALG_SHA1, 0, encoded, length, nullptr, &hashLength) ||
        hashLength == 0) {
        return "";
    }
    std::vector<BYTE> hash(hashLength);
    if (!CryptHashCertificate(0, CALG_SHA1, 0, encoded, length, hash.data(), &hashLength)) {
        return "";
    }
    return BytesToHexUpper(hash.data(), hashLength);
}

void CertNameToDnText(const BYTE* encodedName, DWORD length) {
    if (encodedName == nullptr || length == 0) return;
    SelectedCert.dnText.Set(CertNameToText(encodedName, length));
}

void FillCertSerial(PCCERT_CONTEXT certificate) {
    SelectedCert.serialText.Set(SerialNumberText(certificate->pCertInfo->SerialNumber));
}

void FillCertSubject(PCCERT_CONTEXT certificate) {
    SelectedCert.subjectText.Set(SimpleDisplayName(certificate, 0).value_or(u""));
}

void FillCertIssuer(PCCERT_CONTEXT certificate) {
    SelectedCert.issuerText.Set(
        SimpleDisplayName(certificate, CERT_NAME_ISSUER_FLAG).value_or(u""));
}

void FillCertNotBefore(PCCERT_CONTEXT certificate) {
    SelectedCert.notBeforeText.Set(
        LocalDateText(certificate->pCertInfo->NotBefore, kDetailDateSeparator));
}

void FillCertNotAfter(PCCERT_CONTEXT certificate) {
    SelectedCert.notAfterText.Set(
        LocalDateText(certificate->pCertInfo->NotAfter, kDetailDateSeparator));
}
