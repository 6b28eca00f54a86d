/*
 * Turns the parts of a certificate context into the display texts kept in SelectedCert: the serial
 * in hexadecimal, the subject and issuer display names, the X.500 subject name and the validity
 * dates in local time. Each Fill function reads one field through pCertInfo and stores one text.
 * The helpers that query Windows give an empty text or no value when a call fails, so a failed
 * field becomes an empty detail.
 */
#include "signing/CertificateDetails.h"

#include <cstdio>

#include "common/AgentState.h"
#include "common/TextUtils.h"

std::u16string SerialNumberText(const win::CRYPT_INTEGER_BLOB& serialNumber) {
    std::u16string text;
    // Counting down from cbData prints the last stored byte first; cbData 0 gives the empty text.
    for (win::DWORD i = serialNumber.cbData; i > 0; --i)
        text += ByteToHexW(serialNumber.pbData[i - 1]);
    return text;
}

std::optional<std::u16string> SimpleDisplayName(win::PCCERT_CONTEXT certificate, win::DWORD flags) {
    // A null buffer makes the call report only the needed length in characters, terminator
    // included; the second call fills a buffer of exactly that length.
    const win::DWORD length = win::CertGetNameStringW(
        certificate, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (length == 0) return std::nullopt;
    std::u16string name(length, u'\0');
    if (win::CertGetNameStringW(certificate, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr,
                                name.data(), length) == 0) {
        return std::nullopt;
    }
    // The length counted the terminating null, so a 5-character name arrives in 6 units and is cut
    // at index 5.
    name.resize(name.find(u'\0'));
    return name;
}

std::u16string LocalDateText(const win::FILETIME& time, const char* separator) {
    win::SYSTEMTIME universal{};
    win::SYSTEMTIME local{};
    if (!win::FileTimeToSystemTime(&time, &universal) ||
        !win::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local)) {
        return u"";
    }
    // The longest text is 10 date characters, the separator and 5 time characters, well inside 40;
    // snprintf would cut rather than overrun.
    char text[40];
    std::snprintf(text, sizeof(text), "%02d/%02d/%d%s%02d:%02d", local.wMonth, local.wDay,
                  local.wYear, separator, local.wHour, local.wMinute);
    // The formatted text holds only ASCII, so each char widens unchanged to one char16_t.
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

std::string CertThumbprintHex(const win::BYTE* encoded, win::DWORD length) {
    win::DWORD hashLength = 0;
    // Same two-call pattern: a null output buffer only sets hashLength to the SHA-1 size, which
    // the second call then fills.
    if (!win::CryptHashCertificate(0, win::CALG_SHA1, 0, encoded, length, nullptr, &hashLength) ||
        hashLength == 0) {
        return "";
    }
    std::vector<win::BYTE> hash(hashLength);
    if (!win::CryptHashCertificate(0, win::CALG_SHA1, 0, encoded, length, hash.data(),
                                   &hashLength)) {
        return "";
    }
    return BytesToHexUpper(hash.data(), hashLength);
}

void CertNameToDnText(const win::BYTE* encodedName, win::DWORD length) {
    if (encodedName == nullptr || length == 0) return;
    SelectedCert.dnText.Set(CertNameToText(encodedName, length));
}

void FillCertSerial(win::PCCERT_CONTEXT certificate) {
    SelectedCert.serialText.Set(SerialNumberText(certificate->pCertInfo->SerialNumber));
}

void FillCertSubject(win::PCCERT_CONTEXT certificate) {
    SelectedCert.subjectText.Set(SimpleDisplayName(certificate, 0).value_or(u""));
}

void FillCertIssuer(win::PCCERT_CONTEXT certificate) {
    SelectedCert.issuerText.Set(
        SimpleDisplayName(certificate, win::CERT_NAME_ISSUER_FLAG).value_or(u""));
}

void FillCertNotBefore(win::PCCERT_CONTEXT certificate) {
    SelectedCert.notBeforeText.Set(
        LocalDateText(certificate->pCertInfo->NotBefore, kDetailDateSeparator));
}

void FillCertNotAfter(win::PCCERT_CONTEXT certificate) {
    SelectedCert.notAfterText.Set(
        LocalDateText(certificate->pCertInfo->NotAfter, kDetailDateSeparator));
}
