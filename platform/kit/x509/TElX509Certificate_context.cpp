/*
 * Builds the Windows certificate context of a certificate on demand from its DER encoding. Also
 * makes certificate objects over OpenSSL handles by taking an extra reference on each.
 */
#include <openssl/evp.h>
#include <openssl/x509.h>

#include "kit/x509/TElX509Certificate.h"
#include "kit/x509/detail/NativeHandles.h"

win::PCCERT_CONTEXT TElX509Certificate::CertHandle() const {
    if (!certificate_) return nullptr;
    // Made once and kept in the mutable context_, and copies taken after this share it. A failure
    // leaves context_ empty, so the next call tries again.
    if (!context_) {
        unsigned char* der = nullptr;
        // With der null, i2d_X509 allocates the encoding, which is freed with OPENSSL_free once
        // the context call returns.
        const int length = i2d_X509(certificate_.get(), &der);
        if (length <= 0) return nullptr;
        win::PCCERT_CONTEXT context =
            win::CertCreateCertificateContext(win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING,
                                              der, static_cast<win::DWORD>(length));
        OPENSSL_free(der);
        if (context == nullptr) return nullptr;
        context_ =
            std::shared_ptr<const win::CERT_CONTEXT>(context, &win::CertFreeCertificateContext);
    }
    return context_.get();
}

TElX509Certificate CertificateFromNative(x509_st* certificate, evp_pkey_st* key) {
    TElX509Certificate made;
    // The extra reference lets the caller keep and free its own; if taking it fails, the member
    // stays empty.
    if (certificate != nullptr && X509_up_ref(certificate) == 1) {
        made.certificate_ = std::shared_ptr<x509_st>(certificate, X509_free);
    }
    if (key != nullptr && EVP_PKEY_up_ref(key) == 1) {
        made.key_ = std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free);
    }
    return made;
}
