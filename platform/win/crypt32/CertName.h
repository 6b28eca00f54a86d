#pragma once

#include "win/crypt32/CertContext.h"
#include "win/crypt32/WinTypes.h"

namespace win {

// Certificate names as text, under the Windows names.

// String types of CertNameToStrW and flags combined with them.
inline constexpr DWORD CERT_X500_NAME_STR = 3;
inline constexpr DWORD CERT_NAME_STR_REVERSE_FLAG = 0x02000000;

// Types and flags of CertGetNameStringW.
inline constexpr DWORD CERT_NAME_ATTR_TYPE = 3;
inline constexpr DWORD CERT_NAME_SIMPLE_DISPLAY_TYPE = 4;
inline constexpr DWORD CERT_NAME_ISSUER_FLAG = 0x1;

// Object identifiers of the name attributes, as the type parameter of
// CERT_NAME_ATTR_TYPE.
inline constexpr char szOID_COMMON_NAME[] = "2.5.4.3";
inline constexpr char szOID_SUR_NAME[] = "2.5.4.4";
inline constexpr char szOID_DEVICE_SERIAL_NUMBER[] = "2.5.4.5";
inline constexpr char szOID_COUNTRY_NAME[] = "2.5.4.6";
inline constexpr char szOID_LOCALITY_NAME[] = "2.5.4.7";
inline constexpr char szOID_STATE_OR_PROVINCE_NAME[] = "2.5.4.8";
inline constexpr char szOID_STREET_ADDRESS[] = "2.5.4.9";
inline constexpr char szOID_ORGANIZATION_NAME[] = "2.5.4.10";
inline constexpr char szOID_ORGANIZATIONAL_UNIT_NAME[] = "2.5.4.11";
inline constexpr char szOID_TITLE[] = "2.5.4.12";
inline constexpr char szOID_GIVEN_NAME[] = "2.5.4.42";
inline constexpr char szOID_INITIALS[] = "2.5.4.43";
inline constexpr char szOID_RSA_emailAddr[] = "1.2.840.113549.1.9.1";
inline constexpr char szOID_DOMAIN_COMPONENT[] = "0.9.2342.19200300.100.1.25";

// The X.500 text of an encoded name: "CN=Nguyễn Văn A, O=Công ty, C=VN" with
// CERT_NAME_STR_REVERSE_FLAG, RDNs in encoded order without it. Attributes of
// one RDN are joined with " + "; a type without a short name is written
// "OID.1.2.3". A value that is empty, starts or ends with white space, or
// holds one of , + = " < > # ; or a line break is put in double quotes, with
// inner quotes doubled. dwStrType must be CERT_X500_NAME_STR, optionally with
// CERT_NAME_STR_REVERSE_FLAG.
//
// Returns the length in UTF-16 units including the terminator. Without a
// buffer (psz null or csz 0) only the length is computed; a smaller buffer
// receives as much as fits plus the terminator, and csz is returned. A name
// that cannot be decoded, or an unsupported string type, gives the empty
// text (1).
DWORD CertNameToStrW(DWORD dwCertEncodingType, const CERT_NAME_BLOB* pName, DWORD dwStrType,
                     LPWSTR psz, DWORD csz);

// One name of the certificate's subject (issuer with CERT_NAME_ISSUER_FLAG;
// when that name has no attribute, the first directory name of the subject's
// or issuer's alternative name extension stands in for it):
//  - CERT_NAME_SIMPLE_DISPLAY_TYPE: the first common name; else the first
//    organizational unit, organization or e-mail address, in this order of
//    preference; else the first e-mail address of the alternative name
//    extension; else the first attribute of the name. pvTypePara is unused.
//  - CERT_NAME_ATTR_TYPE: the first attribute whose type is the dotted
//    object identifier (const char*) that pvTypePara points to.
// A value is its text without quoting. Returns the length in UTF-16 units
// including the terminator, with the same buffer rules as CertNameToStrW; a
// name that is not there is the empty text (1).
DWORD CertGetNameStringW(PCCERT_CONTEXT pCertContext, DWORD dwType, DWORD dwFlags,
                         const void* pvTypePara, LPWSTR pszNameString, DWORD cchNameString);

}  // namespace win
