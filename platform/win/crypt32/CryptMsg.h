#pragma once

#include "win/crypt32/CertContext.h"
#include "win/crypt32/CertHash.h"
#include "win/crypt32/WinTypes.h"

namespace win {

// Detached PKCS #7 signatures, under the Windows names.

using CRYPT_OBJID_BLOB = CRYPT_INTEGER_BLOB;

struct CRYPT_ALGORITHM_IDENTIFIER {
    LPSTR pszObjId;  // dotted object identifier of the digest, e.g. "1.3.14.3.2.26"
    CRYPT_OBJID_BLOB Parameters;
};

struct CRYPT_ATTRIBUTE {
    LPSTR pszObjId;
    DWORD cValue;
    PCRYPT_DATA_BLOB rgValue;
};
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CRL_CONTEXT;  // revocation lists are not offered
using PCCRL_CONTEXT = const CRL_CONTEXT*;

// Field order as on Windows. Attributes and revocation lists are not
// offered: their counts must be 0.
struct CRYPT_SIGN_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgEncodingType;
    PCCERT_CONTEXT pSigningCert;
    CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
    void* pvHashAuxInfo;
    DWORD cMsgCert;
    PCCERT_CONTEXT* rgpMsgCert;  // the certificates carried in the message
    DWORD cMsgCrl;
    PCCRL_CONTEXT* rgpMsgCrl;
    DWORD cAuthAttr;
    PCRYPT_ATTRIBUTE rgAuthAttr;
    DWORD cUnauthAttr;
    PCRYPT_ATTRIBUTE rgUnauthAttr;
    DWORD dwFlags;
    DWORD dwInnerContentType;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

// The size of CRYPT_SIGN_MESSAGE_PARA on 32-bit Windows without its optional
// CMS members, which callers put in cbSize.
inline constexpr DWORD kCryptSignMessageParaSize = 68;

using PFN_CRYPT_GET_SIGNER_CERTIFICATE = PCCERT_CONTEXT (*)(void* pvGetArg,
                                                            DWORD dwCertEncodingType,
                                                            PCERT_INFO pSignerId,
                                                            HCERTSTORE hMsgCertStore);

struct CRYPT_VERIFY_MESSAGE_PARA {
    DWORD cbSize;
    DWORD dwMsgAndCertEncodingType;
    HCRYPTPROV_LEGACY hCryptProv;
    // Must be null: the signer's certificate is the one the message carries.
    PFN_CRYPT_GET_SIGNER_CERTIFICATE pfnGetSignerCertificate;
    void* pvGetArg;
};
using PCRYPT_VERIFY_MESSAGE_PARA = CRYPT_VERIFY_MESSAGE_PARA*;

// Signs the concatenated buffers with the key of pSigningCert: a DER
// PKCS #7 signedData with one signer, the digest of HashAlgorithm, no
// authenticated attributes (the signature covers the content digest), and
// the certificates of rgpMsgCert. fDetachedSignature leaves the content out.
// Without an output buffer only *pcbSignedBlob is set, to at least the
// length that the signature takes; a buffer that is too small fails with the
// length needed in *pcbSignedBlob. FALSE when the certificate has no usable
// key or a parameter is not supported.
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                      BYTE* pbSignedBlob, DWORD* pcbSignedBlob);

// Checks a detached signature over the concatenated buffers with the
// certificate that the message carries for its signer (no chain is built).
// On success, when ppSignerCert is not null, it receives a new context of
// the signer dwSignerIndex's certificate, which the caller releases.
BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara,
                                         DWORD dwSignerIndex, const BYTE* pbDetachedSignBlob,
                                         DWORD cbDetachedSignBlob, DWORD cToBeSigned,
                                         const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                         PCCERT_CONTEXT* ppSignerCert);

}  // namespace win
