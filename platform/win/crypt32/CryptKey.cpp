/*
 * Finds and opens the private key of a certificate. FindKeySource looks up, by the certificate's
 * DER bytes, either a key already held or the key file beside the certificate, and the key file is
 * opened again whenever its stamp no longer matches the recorded one. Opening tries the file
 * without a password first and prompts only when the key needs one and the call is not silent; a
 * key that opens and matches the certificate is stored back with RememberOpenedKey. The key is
 * wrapped in a heap AcquiredKey whose address is the handle, which NativeKeyOfHandle reads and
 * CryptReleaseContext deletes.
 */
#include "win/crypt32/CryptKey.h"

#include <filesystem>

#include "win/crypt32/NativeKey.h"
#include "win/crypt32/detail/KeyRing.h"
#include "win/crypt32/detail/StoreFiles.h"

namespace win {

using namespace crypt32_detail;

namespace {

// What a handle points to.
struct AcquiredKey {
    KeyPtr key;
};

// Opens a key file, asking for its password when it needs one and asking
// is allowed.
KeyPtr OpenKeyFile(const std::string& path, bool silent) {
    const auto bytes = ReadStoreFile(path);
    if (!bytes) return nullptr;
    KeyPtr key;
    // Trying with no password first means an unprotected key file never prompts.
    OpenResult result = LoadPrivateKey(*bytes, std::nullopt, key);
    if (result == OpenResult::NeedsPassword && !silent) {
        const auto password =
            AskPassword("Password for " + std::filesystem::path(path).filename().string());
        if (password) result = LoadPrivateKey(*bytes, password, key);
    }
    // An unreadable file, a declined prompt and a wrong password all end as null.
    return result == OpenResult::Opened ? key : nullptr;
}

}  // namespace

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* /*pvParameters*/,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey) {
    if (pCert == nullptr || pCert->pbCertEncoded == nullptr) return FALSE;
    const DerBytes certificate(pCert->pbCertEncoded, pCert->pbCertEncoded + pCert->cbCertEncoded);
    const auto source = FindKeySource(certificate);
    if (!source) return FALSE;
    KeyPtr key = source->key;
    if (!source->keyFile.empty()) {
        // A key file that changed since its key was opened is opened again.
        const std::optional<FileStamp> stamp = StampOfFile(source->keyFile);
        // No stamp means the file is gone or cannot be read, so the held key is dropped and not
        // reopened, and the call fails.
        if (!stamp || !(*stamp == source->keyStamp)) key = nullptr;
        if (!key && stamp) {
            key = OpenKeyFile(source->keyFile, (dwFlags & CRYPT_ACQUIRE_SILENT_FLAG) != 0);
            // A key that does not belong to the certificate is neither returned nor remembered, so
            // the next call reads the file again.
            if (key && !KeyMatchesCertificate(certificate, key.get())) key = nullptr;
            if (key) RememberOpenedKey(certificate, key, *stamp);
        }
    }
    if (!key) return FALSE;
    auto* handle = new AcquiredKey{std::move(key)};
    if (phCryptProvOrNCryptKey != nullptr) {
        *phCryptProvOrNCryptKey = reinterpret_cast<HCRYPTPROV_OR_NCRYPT_KEY_HANDLE>(handle);
    } else {
        // With nowhere to return the handle it is freed at once, though the call still reports
        // TRUE.
        delete handle;
    }
    if (pdwKeySpec != nullptr) *pdwKeySpec = AT_SIGNATURE;
    if (pfCallerFreeProvOrNCryptKey != nullptr) *pfCallerFreeProvOrNCryptKey = TRUE;
    return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD /*dwFlags*/) {
    // Deleting a null pointer does nothing, so a zero handle passes through.
    delete reinterpret_cast<AcquiredKey*>(hProv);
    return TRUE;
}

evp_pkey_st* NativeKeyOfHandle(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle) {
    return handle == 0 ? nullptr : reinterpret_cast<AcquiredKey*>(handle)->key.get();
}

}  // namespace win
