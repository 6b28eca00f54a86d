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

private:
    std::vector<win::PCCERT_CONTEXT> contexts_;
};

// Every certificate of the named stores, in order. False when a store
// cannot be opened.
bool ReadSystemStores(const std::vector<std::string>& names, StoreCertificates& certificates);

}  // namespace x509_detail
