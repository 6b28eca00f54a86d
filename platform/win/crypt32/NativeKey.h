#pragma once

#include "win/crypt32/CryptKey.h"

struct evp_pkey_st;

namespace win {

// The OpenSSL key behind a handle of CryptAcquireCertificatePrivateKey, for
// the platform layers that hand keys to OpenSSL themselves. The key belongs
// to the handle; a caller that keeps it takes its own reference.
evp_pkey_st* NativeKeyOfHandle(HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle);

}  // namespace win
