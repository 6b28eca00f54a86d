#include "tlsprobe/CipherLetters.h"

#include <ssl.h>

#include <array>
#include <cstdio>
#include <cstdlib>

#include "tlsprobe/ErrorReport.h"

namespace tlsprobe {
namespace {

// Indexed by the letter's position in the alphabet, a = 0. NSS no longer
// implements many of these; switching such a suite on is then refused, and
// -C ignores that.
constexpr std::array<std::uint16_t, 13> kSsl3Suites = {
    0x001D,  // a FORTEZZA key exchange, FORTEZZA CBC, SHA-1
    0x001E,  // b FORTEZZA key exchange, RC4 128, SHA-1
    0x0004,  // c RSA, RC4 128, MD5
    0x000A,  // d RSA, 3DES EDE CBC, SHA-1
    0x0009,  // e RSA, DES CBC, SHA-1
    0x0003,  // f RSA export, RC4 40, MD5
    0x0006,  // g RSA export, RC2 CBC 40, MD5
    0x001C,  // h FORTEZZA key exchange, no encryption, SHA-1
    0x0001,  // i RSA, no encryption, MD5
    0xFEFF,  // j RSA FIPS, 3DES EDE CBC, SHA-1
    0xFEFE,  // k RSA FIPS, DES CBC, SHA-1
    0x0062,  // l RSA export 1024, DES CBC, SHA-1
    0x0064,  // m RSA export 1024, RC4 56, SHA-1
};

constexpr std::array<std::uint16_t, 6> kSsl2Kinds = {
    0xFF01,  // A RC4 128, MD5
    0xFF02,  // B RC4 128 export 40, MD5
    0xFF03,  // C RC2 128 CBC, MD5
    0xFF04,  // D RC2 128 CBC export 40, MD5
    0xFF06,  // E DES 64 CBC, MD5
    0xFF07,  // F DES 192 EDE3 CBC, MD5
};

template <std::size_t N>
std::optional<std::uint16_t> entry_at(const std::array<std::uint16_t, N>& table,
                                      std::size_t index) {
    if (index < table.size()) {
        return table[index];
    }
    return std::nullopt;
}

}  // namespace

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::optional<std::uint16_t> cipher_suite_for_letter(char letter) {
    if (!is_ascii_letter(letter)) {
        return std::nullopt;
    }
    const std::size_t index = static_cast<std::size_t>(letter & 31) - 1;
    return letter >= 'a' ? entry_at(kSsl3Suites, index) : entry_at(kSsl2Kinds, index);
}

void disable_all_ciphers() {
    for (int i = SSL_NumImplementedCiphers - 1; i >= 0; --i) {
        const PRUint16 suite = SSL_ImplementedCiphers[i];
        if (SSL_CipherPrefSetDefault(suite, PR_FALSE) != SECSuccess) {
            std::printf("SSL_CipherPrefSetDefault didn't like value 0x%04x (i = %d)\n", suite, i);
            report_error("SSL_CipherPrefSetDefault");
            std::exit(2);
        }
    }
}

}  // namespace tlsprobe
