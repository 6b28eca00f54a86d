/*
 * Produces the detached CMS SignedData value (SHA-256) for a PDF signature from the first
 * certificate of the handler's store, and estimates how many bytes to reserve for it.
 * MaxSignatureSize and Sign use the same certificate lookup and the same issuer-chain search, so
 * the estimate counts the issuers that Sign embeds when IncludeChain is set. Sign builds a partial
 * CMS structure and adds the signer, the issuers and a signed signing-time attribute. It then
 * streams the document bytes from the reader through the CMS data BIO, finalises the structure and
 * DER-encodes it. OpenSSL failures become SBException, with the library's error text appended.
 */
#include "kit/pdf/TElPDFPublicKeySecurityHandler.h"

#include <openssl/cms.h>
#include <openssl/x509.h>

#include "kit/SBException.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/x509/detail/SystemStores.h"
#include "scope/OpenSslScope.h"
#include "win/crypt32/NativeCertificate.h"

using namespace openssl_scope;

namespace {

using CmsPtr = std::unique_ptr<CMS_ContentInfo, Deleter<CMS_ContentInfo_free>>;
using Asn1TimePtr = std::unique_ptr<ASN1_TIME, Deleter<ASN1_TIME_free>>;

// Room for the CMS structure around the certificates and the signature
// value: algorithm identifiers, issuer name, serial and attributes.
constexpr size_t kCmsOverhead = 4096;
// Bounds the issuer search, so certificates that issue each other in a loop cannot make it run
// forever; at most 10 issuers are added.
constexpr int kMaxChainLength = 10;
const char* const kIssuerStores[] = {"CA", "ROOT"};

// Appends the text that TakeErrorText returns, if any: "cannot add the signer" becomes "cannot add
// the signer: <text>".
[[noreturn]] void Fail(const std::string& what) {
    const std::string detail = TakeErrorText();
    throw SBException(what + (detail.empty() ? "" : ": " + detail));
}

// Only index 0 is used, and further certificates are ignored; a null or empty storage and a
// missing private key both throw before any OpenSSL work.
const TElX509Certificate& SigningCertificate(const TElMemoryCertStorage* storage) {
    if (storage == nullptr || storage->Count() == 0) {
        throw SBException("the signature handler has no certificate");
    }
    const TElX509Certificate& certificate = *storage->Certificates(0);
    if (!certificate.PrivateKeyExists()) {
        throw SBException("the signing certificate has no private key");
    }
    return certificate;
}

// The issuers of `subject` found in the issuer stores, nearest first.
std::vector<X509Ptr> IssuerChain(X509* subject) {
    x509_detail::StoreCertificates stored;
    std::vector<X509Ptr> candidates;
    // A store that cannot be opened adds no issuers; the chain stops there.
    for (const char* store : kIssuerStores) x509_detail::ReadSystemStores({store}, stored);
    // Converts each stored context to an OpenSSL certificate; a context that fails to decode is
    // skipped without error.
    for (win::PCCERT_CONTEXT context : stored.Contexts()) {
        if (X509Ptr decoded = win::NativeCertificateOfContext(context)) {
            candidates.push_back(std::move(decoded));
        }
    }
    std::vector<X509Ptr> chain;
    X509* current = subject;
    for (int depth = 0; depth < kMaxChainLength; ++depth) {
        // A self-signed certificate ends the search, so a root that is found is added but not
        // followed; a self-signed subject yields an empty chain.
        if (X509_check_issued(current, current) == X509_V_OK) break;  // self-signed
        X509* issuer = nullptr;
        // When several candidates issued the current certificate, the last one in store order
        // wins, for example a root present in both "CA" and "ROOT".
        for (const X509Ptr& candidate : candidates) {
            if (X509_check_issued(candidate.get(), current) == X509_V_OK) issuer = candidate.get();
        }
        if (issuer == nullptr) break;
        // The chain's X509Ptr takes its own reference, while `candidates` keeps and later releases
        // its own.
        X509_up_ref(issuer);
        chain.emplace_back(issuer);
        current = issuer;
    }
    // Clears errors queued during the search, so that a later Fail reports only its own cause.
    ERR_clear_error();
    return chain;
}

}  // namespace

// Adds fixed overhead to DER sizes: a 1,200-byte certificate with a 2048-bit RSA key (at most 256
// signature bytes) gives 4096 + 1200 + 256 = 5552 bytes, plus each issuer's DER length when
// IncludeChain is set.
size_t TElPDFPublicKeySecurityHandler::MaxSignatureSize() const {
    const TElX509Certificate& certificate = SigningCertificate(storage_);
    X509* native = NativeCertificate(certificate);
    size_t size = kCmsOverhead + static_cast<size_t>(i2d_X509(native, nullptr)) +
                  static_cast<size_t>(EVP_PKEY_get_size(NativePrivateKey(certificate)));
    if (IncludeChain) {
        for (const X509Ptr& issuer : IssuerChain(native)) {
            size += static_cast<size_t>(i2d_X509(issuer.get(), nullptr));
        }
    }
    return size;
}

std::vector<uint8_t> TElPDFPublicKeySecurityHandler::Sign(const TPDFSignedDataReader& reader,
                                                          int64_t signingTime) const {
    const TElX509Certificate& certificate = SigningCertificate(storage_);
    X509* native = NativeCertificate(certificate);
    // CMS_PARTIAL allows adding the signer and attributes before signing; CMS_DETACHED leaves the
    // document bytes out of the result; CMS_BINARY passes them without line-ending translation.
    const unsigned flags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) Fail("cannot start the signature");
    CMS_SignerInfo* signer =
        CMS_add1_signer(cms.get(), native, NativePrivateKey(certificate), EVP_sha256(), flags);
    if (signer == nullptr) Fail("cannot add the signer");
    if (IncludeChain) {
        for (const X509Ptr& issuer : IssuerChain(native)) {
            if (CMS_add1_cert(cms.get(), issuer.get()) != 1) Fail("cannot add the chain");
        }
    }
    // The signing time becomes a signed attribute, so the signature covers it.
    Asn1TimePtr time(ASN1_TIME_set(nullptr, static_cast<time_t>(signingTime)));
    if (!time || CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_signingTime, time->type, time.get(),
                                             -1) != 1) {
        Fail("cannot add the signing time");
    }

    // Bytes written to this BIO are digested; each piece that the reader hands over goes through
    // it.
    BioPtr content(CMS_dataInit(cms.get(), nullptr));
    if (!content) Fail("cannot start the digest");
    reader([&](const uint8_t* bytes, size_t count) {
        // A short write throws from inside the callback, which leaves the reader by exception.
        if (BIO_write(content.get(), bytes, static_cast<int>(count)) != static_cast<int>(count)) {
            Fail("cannot digest the document");
        }
    });
    (void)BIO_flush(content.get());
    // Computes the signature over the digest and the signed attributes.
    if (CMS_dataFinal(cms.get(), content.get()) != 1) Fail("cannot sign the document");

    // The call with a null output only measures the length; the second call writes into the buffer
    // and advances `cursor`.
    const int length = i2d_CMS_ContentInfo(cms.get(), nullptr);
    if (length <= 0) Fail("cannot encode the signature");
    std::vector<uint8_t> der(static_cast<size_t>(length));
    unsigned char* cursor = der.data();
    i2d_CMS_ContentInfo(cms.get(), &cursor);
    return der;
}
