#pragma once

#include <memory>
#include <string>

#include "win/crypt32/CertContext.h"

struct x509_st;
struct evp_pkey_st;

// Error numbers of the certificate and key loaders; 0 is success.
enum TElX509LoadError : int {
    x509ErrorNone = 0,
    x509ErrorCannotReadFile = 0x2001,   // missing, unreadable, or not a regular file
    x509ErrorInvalidData = 0x2002,      // no certificate or key in a known encoding
    x509ErrorInvalidPassword = 0x2003,  // an encrypted key that the password does not open
    x509ErrorKeyMismatch = 0x2004,      // the key does not belong to the loaded certificate
};

// One X.509 certificate, with its private key when one is loaded. Copies
// share the underlying certificate and key, which are never changed.
class TElX509Certificate {
public:
    TElX509Certificate();
    ~TElX509Certificate();
    TElX509Certificate(const TElX509Certificate&);
    TElX509Certificate& operator=(const TElX509Certificate&);

    // PEM or DER; the password is unused for now (no encoding here is
    // encrypted) and kept for the callers' shape.
    int LoadFromFileAuto(const std::string& path, const std::string& password);
    // PEM (plain, traditional encrypted or PKCS #8, encrypted or not) or DER
    // (PKCS #8, encrypted or not, or the traditional forms). When a
    // certificate is loaded, the key must belong to it.
    int LoadKeyFromFileAuto(const std::string& path, const std::string& password);

    bool Loaded() const { return certificate_ != nullptr; }
    bool PrivateKeyExists() const { return key_ != nullptr; }
    void DropPrivateKey() { key_.reset(); }

    // The Windows certificate context of the same certificate, made on first
    // use and owned by the certificate (shared by its copies); null when
    // nothing is loaded.
    win::PCCERT_CONTEXT CertHandle() const;

private:
    friend x509_st* NativeCertificate(const TElX509Certificate& certificate);
    friend evp_pkey_st* NativePrivateKey(const TElX509Certificate& certificate);
    friend TElX509Certificate CertificateFromNative(x509_st* certificate, evp_pkey_st* key);

    std::shared_ptr<x509_st> certificate_;
    std::shared_ptr<evp_pkey_st> key_;
    mutable std::shared_ptr<const win::CERT_CONTEXT> context_;
};
