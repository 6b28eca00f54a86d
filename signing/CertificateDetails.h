#pragma once

#include <optional>
#include <string>

#include "win/crypt32/Crypt32.h"

// The detail texts of a certificate, as the certificate endpoints answer
// them.

// Every byte of a serial number (held least significant byte first) as two
// lower-case hexadecimal digits, most significant byte first: 01 A2 gives
// "01a2".
std::u16string SerialNumberText(const win::CRYPT_INTEGER_BLOB& serialNumber);

// The simple display name of the subject, or with CERT_NAME_ISSUER_FLAG of
// the issuer; none when the name function gives no length or fails.
std::optional<std::u16string> SimpleDisplayName(win::PCCERT_CONTEXT certificate, win::DWORD flags);

// Separators between date and time: the detail texts take two blanks, the
// verification result one.
inline constexpr char kDetailDateSeparator[] = "  ";
inline constexpr char kVerifyDateSeparator[] = " ";

// A certificate time as local time of the zone in force:
// "MM/DD/YYYY" separator "hh:mm". Empty when the time cannot be converted.
std::u16string LocalDateText(const win::FILETIME& time, const char* separator);

// SHA-1 of the encoded certificate as 40 upper-case hexadecimal digits;
// empty when hashing fails.
std::string CertThumbprintHex(const win::BYTE* encoded, win::DWORD length);

// Writes the X.500 text of an encoded name into SelectedCert.dnText; does
// nothing for a null pointer or a length of 0.
void CertNameToDnText(const win::BYTE* encodedName, win::DWORD length);

// Each fills one detail text of SelectedCert from the certificate.
void FillCertSerial(win::PCCERT_CONTEXT certificate);
void FillCertSubject(win::PCCERT_CONTEXT certificate);
void FillCertIssuer(win::PCCERT_CONTEXT certificate);
void FillCertNotBefore(win::PCCERT_CONTEXT certificate);
void FillCertNotAfter(win::PCCERT_CONTEXT certificate);
