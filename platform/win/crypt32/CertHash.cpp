/*
 * Computes SHA-1 over encoded bytes with OpenSSL in the Windows CryptHashCertificate calling form.
 * The needed 20-byte length is reported first, and the digest is written only into a large enough
 * buffer.
 */
#include "win/crypt32/CertHash.h"

#include <openssl/sha.h>

namespace win {

BOOL CryptHashCertificate(HCRYPTPROV_LEGACY /*hCryptProv*/, ALG_ID Algid, DWORD /*dwFlags*/,
                          const BYTE* pbEncoded, DWORD cbEncoded, BYTE* pbComputedHash,
                          DWORD* pcbComputedHash) {
    if (Algid != CALG_SHA1 && Algid != 0) return FALSE;
    if (pcbComputedHash == nullptr || (pbEncoded == nullptr && cbEncoded != 0)) return FALSE;
    // The capacity is read before *pcbComputedHash is overwritten with the needed length.
    const DWORD capacity = *pcbComputedHash;
    *pcbComputedHash = SHA_DIGEST_LENGTH;
    if (pbComputedHash == nullptr) return TRUE;
    if (capacity < SHA_DIGEST_LENGTH) return FALSE;
    SHA1(pbEncoded, cbEncoded, pbComputedHash);
    return TRUE;
}

}  // namespace win
