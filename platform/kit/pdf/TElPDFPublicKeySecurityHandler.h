#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kit/pdf/TElPDFSecurityHandler.h"
#include "kit/x509/TElMemoryCertStorage.h"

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
