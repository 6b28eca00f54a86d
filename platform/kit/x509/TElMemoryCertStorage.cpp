/*
 * Keeps certificates in a vector in the order added. Add stores a copy, optionally without its
 * private key. The indexed accessors and Remove go through CheckIndex, which throws SBException
 * for any index outside 0 to Count() - 1.
 */
#include "kit/x509/TElMemoryCertStorage.h"

#include <string>

#include "kit/SBException.h"

void TElMemoryCertStorage::Add(const TElX509Certificate& certificate, bool copyPrivateKey) {
    if (!certificate.Loaded()) throw SBException("No certificate to add");
    TElX509Certificate copy(certificate);
    if (!copyPrivateKey) copy.DropPrivateKey();
    // Reserving first means the push_back below needs no reallocation.
    certificates_.reserve(certificates_.size() + 1);
    certificates_.push_back(std::move(copy));
}

void TElMemoryCertStorage::CheckIndex(int index) const {
    if (index < 0 || index >= Count()) {
        // With three certificates, index 3 or -1 throws, e.g. "Certificate index 3 out of bounds".
        throw SBException("Certificate index " + std::to_string(index) + " out of bounds");
    }
}

TElX509Certificate* TElMemoryCertStorage::Certificates(int index) {
    CheckIndex(index);
    return &certificates_[static_cast<size_t>(index)];
}

const TElX509Certificate* TElMemoryCertStorage::Certificates(int index) const {
    CheckIndex(index);
    return &certificates_[static_cast<size_t>(index)];
}

void TElMemoryCertStorage::Remove(int index) {
    CheckIndex(index);
    // Later certificates move down one place, so their indexes drop by one.
    certificates_.erase(certificates_.begin() + index);
}
