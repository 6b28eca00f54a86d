#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/x509/TElMemoryCertStorage.h"

// What a signature handler signs: the document bytes outside /Contents,
// handed over in pieces.
using TPDFSignedDataReader =
    std::function<void(const std::function<void(const uint8_t*, size_t)>&)>;

class TElPDFSecurityHandler {
public:
    virtual ~TElPDFSecurityHandler() = default;

    void SetFilterName(std::string name) { filterName_ = std::move(name); }
    const std::string& FilterName() const { return filterName_; }
    virtual std::string SubFilterName() const = 0;

    // Bytes to reserve in /Contents for the signature value.
    virtual size_t MaxSignatureSize() const = 0;
    // The signature value over the data that `reader` hands over, made at
    // `signingTime` (seconds since 1970 UTC). Throws SBException.
    virtual std::vector<uint8_t> Sign(const TPDFSignedDataReader& reader,
                                      int64_t signingTime) const = 0;

private:
    std::string filterName_ = "Adobe.PPKLite";
};

// Detached CMS SignedData (SHA-256) with the first certificate of its store,
// which must carry its private key.
class TElPDFPublicKeySecurityHandler : public TElPDFSecurityHandler {
public:
    void SetCertStorage(TElMemoryCertStorage* storage) { storage_ = storage; }
    TElMemoryCertStorage* CertStorage() const { return storage_; }
    // Also embeds the issuers of the signer found in the "CA" and "ROOT"
    // stores, up to a self-signed one.
    bool IncludeChain = false;

    std::string SubFilterName() const override { return "adbe.pkcs7.detached"; }
    size_t MaxSignatureSize() const override;
    std::vector<uint8_t> Sign(const TPDFSignedDataReader& reader,
                              int64_t signingTime) const override;

private:
    TElMemoryCertStorage* storage_ = nullptr;
};
