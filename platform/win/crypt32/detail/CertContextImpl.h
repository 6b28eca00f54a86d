#pragma once

#include <atomic>
#include <vector>

#include "win/crypt32/CertContext.h"
#include "win/crypt32/detail/OpenSslHandles.h"

// The memory behind a certificate context. The public CERT_CONTEXT is its
// first base, so the PCCERT_CONTEXT that callers hold converts back to it.

namespace win::crypt32_detail {

struct CertContextImpl : CERT_CONTEXT {
    CertContextImpl() : CERT_CONTEXT{} {}
    CertContextImpl(const CertContextImpl&) = delete;
    CertContextImpl& operator=(const CertContextImpl&) = delete;

    std::vector<BYTE> encoded;
    std::vector<BYTE> serialNumber;  // least significant byte first
    std::vector<BYTE> issuer;
    std::vector<BYTE> subject;
    CERT_INFO info{};
    X509Ptr native;  // the decoded certificate, kept for the context's life
    mutable std::atomic<long> references{1};
};

inline const CertContextImpl* ImplOf(PCCERT_CONTEXT context) {
    return static_cast<const CertContextImpl*>(context);
}

// Exactly one DER certificate; null for anything else, trailing bytes
// included.
X509Ptr DecodeCertificate(const BYTE* bytes, DWORD length);

}  // namespace win::crypt32_detail
