#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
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

    // What another layer makes of these certificates (the TLS context of a
    // server), kept with them: `make` runs when nothing is kept, and what it
    // gave is let go when a certificate is added, removed or handed out for
    // change, and with the storage. Safe to call from several threads.
    std::shared_ptr<const void> Product(
        const std::function<std::shared_ptr<const void>()>& make) const;

private:
    void CheckIndex(int index) const;
    void ForgetProduct();

    std::vector<TElX509Certificate> certificates_;
    mutable std::mutex productLock_;  // guards product_
    mutable std::shared_ptr<const void> product_;
};
