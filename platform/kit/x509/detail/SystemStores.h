#pragma once

#include <string>
#include <vector>

#include "win/crypt32/CertContext.h"

// The certificates of system stores, read through the store functions.

namespace x509_detail {

// Owns one reference of each context.
class StoreCertificates {
public:
    StoreCertificates() = default;
    ~StoreCertificates();
    StoreCertificates(const StoreCertificates&) = delete;
    StoreCertificates& operator=(const StoreCertificates&) = delete;
    StoreCertificates(StoreCertificates&& other) noexcept;

    const std::vector<win::PCCERT_CONTEXT>& Contexts() const { return contexts_; }
    void Take(win::PCCERT_CONTEXT context) { contexts_.push_back(context); }
    // False when a store left out a file it could not read or open (see
    // CertStoreReadInFull): reading again may give more.
    bool ReadInFull() const { return readInFull_; }
    void MarkNotInFull() { readInFull_ = false; }

private:
    std::vector<win::PCCERT_CONTEXT> contexts_;
    bool readInFull_ = true;
};

// Whether a reading is the user's choice of a certificate, the only one that
// asks for the password of a locked PKCS #12 file (see
// win::CertOpenSystemStoreToChoose); any other leaves such a file out.
enum class StoreReading { Silent, ForChoice };

// Every certificate of the named stores, in order. False when a store
// cannot be opened.
bool ReadSystemStores(const std::vector<std::string>& names, StoreCertificates& certificates,
                      StoreReading reading = StoreReading::Silent);

}  // namespace x509_detail
