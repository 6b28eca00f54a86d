#pragma once

#include <cstdint>

#include "win/crypt32/CertContext.h"
#include "win/crypt32/WinTypes.h"

namespace win {

// The private key of a certificate in a system store, under the Windows
// names. Keys are found by the certificate itself, so a context made from
// the same bytes finds the same key.

using HCRYPTPROV = uintptr_t;
using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = uintptr_t;

inline constexpr DWORD CRYPT_ACQUIRE_CACHE_FLAG = 0x00000001;
inline constexpr DWORD CRYPT_ACQUIRE_NO_HEALING = 0x00000008;
inline constexpr DWORD CRYPT_ACQUIRE_SILENT_FLAG = 0x00000040;
inline constexpr DWORD AT_SIGNATURE = 2;

// Loads the key of a certificate that a system store listed. A protected key
// asks for its password through the prompt of CertStore.h, unless
// CRYPT_ACQUIRE_SILENT_FLAG is given; an opened key is kept while its file
// stays the same, so the user is asked once, and a key file that changed
// is read again. FALSE when the certificate has no
// key, the password is not given or wrong, or the key file cannot be read.
// On success *phCryptProvOrNCryptKey holds a handle that the caller releases
// with CryptReleaseContext (*pfCallerFreeProvOrNCryptKey is TRUE).
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT pCert, DWORD dwFlags, void* pvParameters,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* phCryptProvOrNCryptKey,
                                       DWORD* pdwKeySpec, BOOL* pfCallerFreeProvOrNCryptKey);

// Releases a handle of CryptAcquireCertificatePrivateKey. Zero is allowed.
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

}  // namespace win
