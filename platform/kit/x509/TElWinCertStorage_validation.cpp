/*
 * Validates a certificate at a given moment with OpenSSL. The kept trust set supplies the anchors
 * and its intermediates. The named system stores are read afresh and added as further untrusted
 * certificates, and X509_verify_cert runs with its time set to the moment. OutcomeOf then turns
 * the single verification error into a validity and a reason bit. Failures while preparing return
 * cvStorageError.
 */
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "kit/x509/TElWinCertStorage.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/x509/detail/SystemStores.h"
#include "kit/x509/detail/TrustStore.h"
#include "scope/OpenSslScope.h"
#include "win/crypt32/NativeCertificate.h"

using namespace openssl_scope;
using namespace x509_detail;

namespace {

using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
struct X509StackDeleter {
    // Frees the stack and drops the reference each entry holds; the entries were added with
    // X509_ADD_FLAG_UP_REF.
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

// What one verification error means for the outcome.
struct Outcome {
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
};

// Example: X509_V_ERR_CERT_HAS_EXPIRED gives cvInvalid with vrExpired. An error not listed, such
// as a revocation error, gives cvInvalid with vrOther.
Outcome OutcomeOf(int error) {
    switch (error) {
        case X509_V_OK:
            return {cvOk, vrNone};
        // Only a self-signed leaf that is no anchor gives cvSelfSigned; a self-signed certificate
        // higher in the chain counts as an unknown CA.
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
            return {cvSelfSigned, vrUnknownCA};
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
            return {cvInvalid, vrUnknownCA};
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_ERROR_IN_CERT_NOT_BEFORE_FIELD:
            return {cvInvalid, vrNotYetValid};
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_ERROR_IN_CERT_NOT_AFTER_FIELD:
            return {cvInvalid, vrExpired};
        case X509_V_ERR_CERT_SIGNATURE_FAILURE:
        case X509_V_ERR_UNABLE_TO_DECRYPT_CERT_SIGNATURE:
        case X509_V_ERR_UNABLE_TO_DECODE_ISSUER_PUBLIC_KEY:
            return {cvInvalid, vrInvalidSignature};
        case X509_V_ERR_INVALID_CA:
        case X509_V_ERR_PATH_LENGTH_EXCEEDED:
        case X509_V_ERR_KEYUSAGE_NO_CERTSIGN:
        case X509_V_ERR_INVALID_PURPOSE:
            return {cvInvalid, vrCAUnauthorized};
        default:
            return {cvInvalid, vrOther};
    }
}

// Adds the decoded certificates; false when one cannot be decoded.
template <class AddOne>
bool AddEach(const StoreCertificates& certificates, AddOne add) {
    // Stops at the first certificate that cannot be decoded or added, so the remaining ones are
    // not tried.
    for (win::PCCERT_CONTEXT context : certificates.Contexts()) {
        const X509Ptr decoded = win::NativeCertificateOfContext(context);
        if (!decoded || !add(decoded.get())) return false;
    }
    return true;
}

}  // namespace

TSBCertificateValidity TElWinCertStorage::Validate(const TElX509Certificate& certificate,
                                                   TSBCertificateValidityReason& reason,
                                                   int /*flags*/, int64_t moment) {
    // The reason is set before each early return: vrBadData when nothing is loaded, vrOther when
    // the stores or the OpenSSL setup fail.
    reason = vrBadData;
    X509* subject = NativeCertificate(certificate);
    if (subject == nullptr) return cvStorageError;
    reason = vrOther;
    // The trust is kept between validations; the named stores (the user's
    // own certificates) are read each time.
    const std::shared_ptr<const TrustSet> trust = CurrentTrust();
    StoreCertificates named;
    if (!trust || !ReadSystemStores(systemStores_.Strings(), named)) return cvStorageError;

    // Declared before the context, so the context, which refers to this stack, is freed first.
    X509StackPtr untrusted(sk_X509_new_null());
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!untrusted || !context) return cvStorageError;
    // Trust-set intermediates go first, then the certificates of the named stores; all are
    // candidates for building the chain, not anchors.
    for (const X509Ptr& intermediate : trust->intermediates) {
        if (X509_add_cert(untrusted.get(), intermediate.get(), X509_ADD_FLAG_UP_REF) != 1) {
            ERR_clear_error();
            return cvStorageError;
        }
    }
    if (!AddEach(named, [&](X509* intermediate) {
            return X509_add_cert(untrusted.get(), intermediate, X509_ADD_FLAG_UP_REF) == 1;
        })) {
        ERR_clear_error();
        return cvStorageError;
    }
    // Only trust->anchors act as trust anchors; subject is the certificate being checked.
    if (X509_STORE_CTX_init(context.get(), trust->anchors.get(), subject, untrusted.get()) != 1) {
        ERR_clear_error();
        return cvStorageError;
    }
    // Validity periods are checked at the requested moment, not at the current time.
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()),
                               static_cast<time_t>(moment));
    const bool verified = X509_verify_cert(context.get()) == 1;
    // Only the one error the context records is mapped, so a chain with several faults reports a
    // single reason bit.
    const Outcome outcome =
        OutcomeOf(verified ? X509_V_OK : X509_STORE_CTX_get_error(context.get()));
    // Leaves no verification errors queued for later OpenSSL calls on this thread.
    ERR_clear_error();
    reason = outcome.reason;
    return outcome.validity;
}
