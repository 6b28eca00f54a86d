#pragma once

#include <cstdint>

#include "win/crypt32/WinTypes.h"

namespace win {

// Hashes of encoded certificates, under the Windows names.

using ALG_ID = uint32_t;
using HCRYPTPROV_LEGACY = uintptr_t;

inline constexpr ALG_ID CALG_SHA1 = 0x00008004;

// The hash of the given bytes: SHA-1 (CALG_SHA1, or 0 for the default). The
// provider and the flags are ignored. Without a buffer (pbComputedHash null)
// only the length is stored in *pcbComputedHash. A buffer smaller than the
// hash fails (FALSE) with the needed length stored and the buffer untouched;
// another algorithm fails too.
BOOL CryptHashCertificate(HCRYPTPROV_LEGACY hCryptProv, ALG_ID Algid, DWORD dwFlags,
                          const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                          DWORD* pcbComputedHash);

}  // namespace win
