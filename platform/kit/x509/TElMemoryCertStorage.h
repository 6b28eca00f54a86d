#pragma once

#include <vector>

#include "kit/x509/TElX509Certificate.h"

// An ordered set of certificates held in memory.
class TElMemoryCertStorage {
public:
    // Adds a copy; without copyPrivateKey the copy has no private key.
    void Add(const TElX509Certificate& certificate, bool copyPrivateKey = true);
    int Count() const { return static_cast<int>(certificates_.size()); }
    // Index from 0 to Count() - 1; else SBException. The pointer stays valid
    // until that certificate is removed.
    TElX509Certificate* Certificates(int index);
    const TElX509Certificate* Certificates(int index) const;
    void Remove(int index);

private:
    void CheckIndex(int index) const;

    std::vector<TElX509Certificate> certificates_;
};
