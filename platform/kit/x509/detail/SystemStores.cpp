/*
 * Reads certificates out of named Windows system stores into a StoreCertificates, which owns a
 * duplicated context for each and frees them all when destroyed.
 */
#include "kit/x509/detail/SystemStores.h"

#include "win/crypt32/CertStore.h"

namespace x509_detail {

StoreCertificates::~StoreCertificates() {
    for (win::PCCERT_CONTEXT context : contexts_) win::CertFreeCertificateContext(context);
}

StoreCertificates::StoreCertificates(StoreCertificates&& other) noexcept
    : contexts_(std::move(other.contexts_)), readInFull_(other.readInFull_) {
    // Emptying the source keeps its destructor from freeing contexts now owned here.
    other.contexts_.clear();
}

bool ReadSystemStores(const std::vector<std::string>& names, StoreCertificates& certificates,
                      StoreReading reading) {
    for (const std::string& name : names) {
        // Widened byte by byte, e.g. "MY" becomes u"MY".
        const std::u16string wideName(name.begin(), name.end());  // store names are ASCII
        win::HCERTSTORE store = reading == StoreReading::ForChoice
                                    ? win::CertOpenSystemStoreToChoose(wideName.c_str())
                                    : win::CertOpenSystemStoreW(0, wideName.c_str());
        // Certificates from stores read before a failing one stay in certificates and are freed by
        // it.
        if (store == nullptr) return false;
        win::PCCERT_CONTEXT context = nullptr;
        while ((context = win::CertEnumCertificatesInStore(store, context)) != nullptr) {
            // Each enumerated context is duplicated, giving certificates its own reference to
            // free.
            certificates.Take(win::CertDuplicateCertificateContext(context));
        }
        // A store that was not read in full marks the whole listing.
        if (!win::CertStoreReadInFull(store)) certificates.MarkNotInFull();
        win::CertCloseStore(store, 0);
    }
    return true;
}

}  // namespace x509_detail
