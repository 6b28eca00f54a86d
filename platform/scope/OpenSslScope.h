/*
 * Gives each OpenSSL handle type a std::unique_ptr alias whose deleter calls the matching OpenSSL
 * free function, so the handle is released when its owner goes out of scope. It also turns the
 * thread's OpenSSL error queue into text.
 */
#pragma once

// Owners for the OpenSSL handles that the platform layers use. Included by
// their .cpp files and detail headers only.

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/cms.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/proverr.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <string>

#include "scope/Deleter.h"

namespace openssl_scope {

using scope::Deleter;

using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using DecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, Deleter<OSSL_DECODER_CTX_free>>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX_free>>;
using SslPtr = std::unique_ptr<SSL, Deleter<SSL_free>>;
using X509NamePtr = std::unique_ptr<X509_NAME, Deleter<X509_NAME_free>>;
using Asn1ObjectPtr = std::unique_ptr<ASN1_OBJECT, Deleter<ASN1_OBJECT_free>>;
using Asn1TypePtr = std::unique_ptr<ASN1_TYPE, Deleter<ASN1_TYPE_free>>;
using GeneralNamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES_free>>;
using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Pkcs12Ptr = std::unique_ptr<PKCS12, Deleter<PKCS12_free>>;

// The oldest queued OpenSSL error as text, emptying the queue.
inline std::string TakeErrorText() {
    // ERR_peek_error reads the oldest code without removing it; a zero code means the queue is
    // empty, and the result stays the empty string.
    const unsigned long code = ERR_peek_error();
    std::string text;
    if (code != 0) {
        char buffer[256];
        // At most sizeof(buffer) bytes are written, terminator included, so a longer message is
        // cut to 255 characters.
        ERR_error_string_n(code, buffer, sizeof(buffer));
        text = buffer;
    }
    // The whole queue is cleared, so errors queued after the oldest are dropped rather than
    // reported by a later call.
    ERR_clear_error();
    return text;
}

}  // namespace openssl_scope
