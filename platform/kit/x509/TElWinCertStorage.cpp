/*
 * Runs the certificate selection. It reads the named system stores for a choice and keeps only the
 * certificates whose private key can be acquired. It shows those in the choice dialog and adds the
 * picked one, with its key, to the target storage. The contexts and the acquired key handles
 * travel in parallel vectors, so the picked index selects both.
 */
#include "kit/x509/TElWinCertStorage.h"

#include <openssl/x509.h>

#include "kit/SBException.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/x509/detail/SystemStores.h"
#include "scope/OpenSslScope.h"
#include "win/crypt32/CryptKey.h"
#include "win/crypt32/NativeCertificate.h"
#include "win/crypt32/NativeKey.h"
#include "win/ui/CertificateListDialog.h"

using namespace openssl_scope;
using namespace x509_detail;

namespace {

// The certificates whose key could be acquired, with their key handles.
struct UsableCertificates {
    // Owned by the StoreCertificates listing in Select; that listing is declared first, so it
    // outlives this struct.
    std::vector<win::PCCERT_CONTEXT> contexts;  // borrowed from the store listing
    std::vector<win::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE> keys;
    ~UsableCertificates() {
        // Runs when Select returns or throws, so each acquired handle is released on every path.
        for (win::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key : keys) win::CryptReleaseContext(key, 0);
    }
};

}  // namespace

bool TElWinCertStorage::Select(void* /*ownerWindow*/, TElMemoryCertStorage& target) {
    StoreCertificates listed;
    if (!ReadSystemStores(systemStores_.Strings(), listed, StoreReading::ForChoice)) {
        throw SBException("Cannot open the system certificate stores");
    }
    UsableCertificates usable;
    for (win::PCCERT_CONTEXT context : listed.Contexts()) {
        win::HCRYPTPROV_OR_NCRYPT_KEY_HANDLE key = 0;
        // Certificates whose key cannot be acquired are left out of the dialog.
        if (win::CryptAcquireCertificatePrivateKey(context, 0, nullptr, &key, nullptr, nullptr)) {
            usable.contexts.push_back(context);
            usable.keys.push_back(key);
        }
    }
    const auto picked = win::ChooseCertificate(usable.contexts);
    // An empty result means nothing was picked; the target is left unchanged.
    if (!picked) return false;
    X509Ptr certificate = win::NativeCertificateOfContext(usable.contexts[*picked]);
    if (!certificate) throw SBException("Cannot read the selected certificate");
    target.Add(
        CertificateFromNative(certificate.get(), win::NativeKeyOfHandle(usable.keys[*picked])),
        true);
    return true;
}
