#pragma once

#include "win/crypt32/WinTime.h"
#include "win/crypt32/WinTypes.h"

namespace win {

// Certificate contexts: a DER certificate with its decoded fields, under the
// Windows names. Every blob of a context points into memory that the context
// owns; it stays valid until the last reference is released with
// CertFreeCertificateContext.

inline constexpr DWORD X509_ASN_ENCODING = 0x00000001;
inline constexpr DWORD PKCS_7_ASN_ENCODING = 0x00010000;

// A length and a pointer to bytes that belong to someone else.
struct CRYPT_INTEGER_BLOB {
    DWORD cbData;
    BYTE* pbData;
};
using PCRYPT_INTEGER_BLOB = CRYPT_INTEGER_BLOB*;
using CRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB;
using PCRYPT_DATA_BLOB = CRYPT_INTEGER_BLOB*;
using CRYPT_HASH_BLOB = CRYPT_INTEGER_BLOB;
using CERT_NAME_BLOB = CRYPT_INTEGER_BLOB;  // a DER-encoded X.500 name
using PCERT_NAME_BLOB = CERT_NAME_BLOB*;

inline constexpr DWORD CERT_V1 = 0;
inline constexpr DWORD CERT_V2 = 1;
inline constexpr DWORD CERT_V3 = 2;

struct CERT_INFO {
    DWORD dwVersion;                  // CERT_V1, CERT_V2 or CERT_V3
    CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
    CERT_NAME_BLOB Issuer;
    FILETIME NotBefore;
    FILETIME NotAfter;
    CERT_NAME_BLOB Subject;
};
using PCERT_INFO = CERT_INFO*;

// A certificate store; the store functions own what it points to.
using HCERTSTORE = void*;

struct CERT_CONTEXT {
    DWORD dwCertEncodingType;
    BYTE* pbCertEncoded;
    DWORD cbCertEncoded;
    PCERT_INFO pCertInfo;
    HCERTSTORE hCertStore;  // null for a context made from bytes
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

// A new context, with one reference, from the DER bytes of an X.509
// certificate (copied). dwCertEncodingType must include X509_ASN_ENCODING.
// Null when the bytes are not exactly one certificate.
PCCERT_CONTEXT CertCreateCertificateContext(DWORD dwCertEncodingType, const BYTE* pbCertEncoded,
                                            DWORD cbCertEncoded);

// One more reference to the same context; returns pCertContext.
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT pCertContext);

// Drops one reference; the last one frees the context. Null is allowed.
// Always TRUE.
BOOL CertFreeCertificateContext(PCCERT_CONTEXT pCertContext);

// -1 when pTimeToVerify lies before NotBefore, 1 when after NotAfter, 0 when
// within (both ends included). A null time means now; a null pCertInfo counts
// as not valid (1).
LONG CertVerifyTimeValidity(const FILETIME* pTimeToVerify, const CERT_INFO* pCertInfo);

}  // namespace win
