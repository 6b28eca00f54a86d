#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "kit/x509/TElWinCertStorage.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/x509/detail/SystemStores.h"
#include "scope/OpenSslScope.h"

using namespace openssl_scope;
using namespace x509_detail;

namespace {

using X509StorePtr = std::unique_ptr<X509_STORE, Deleter<X509_STORE_free>>;
using X509StoreCtxPtr = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
struct X509StackDeleter {
    void operator()(STACK_OF(X509) * stack) const { sk_X509_pop_free(stack, X509_free); }
};
using X509StackPtr = std::unique_ptr<STACK_OF(X509), X509StackDeleter>;

constexpr char kTrustAnchorStore[] = "ROOT";
constexpr char kIntermediateStore[] = "CA";

// What one verification error means for the outcome.
struct Outcome {
    TSBCertificateValidity validity;
    TSBCertificateValidityReason reason;
};

Outcome OutcomeOf(int error) {
    switch (error) {
        case X509_V_OK:
            return {cvOk, vrNone};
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
    for (PCCERT_CONTEXT context : certificates.Contexts()) {
        const unsigned char* cursor = context->pbCertEncoded;
        X509Ptr decoded(d2i_X509(nullptr, &cursor, static_cast<long>(context->cbCertEncoded)));
        if (!decoded || !add(decoded.get())) return false;
    }
    return true;
}

}  // namespace

TSBCertificateValidity TElWinCertStorage::Validate(const TElX509Certificate& certificate,
                                                   TSBCertificateValidityReason& reason,
                                                   int /*flags*/, int64_t moment) {
    reason = vrBadData;
    X509* subject = NativeCertificate(certificate);
    if (subject == nullptr) return cvStorageError;
    StoreCertificates anchors;
    StoreCertificates intermediates;
    std::vector<std::string> intermediateStores = {kIntermediateStore};
    intermediateStores.insert(intermediateStores.end(), systemStores_.Strings().begin(),
                              systemStores_.Strings().end());
    reason = vrOther;
    if (!ReadSystemStores({kTrustAnchorStore}, anchors) ||
        !ReadSystemStores(intermediateStores, intermediates)) {
        return cvStorageError;
    }

    X509StorePtr trusted(X509_STORE_new());
    X509StackPtr untrusted(sk_X509_new_null());
    X509StoreCtxPtr context(X509_STORE_CTX_new());
    if (!trusted || !untrusted || !context || X509_STORE_set_default_paths(trusted.get()) != 1 ||
        !AddEach(anchors,
                 [&](X509* anchor) { return X509_STORE_add_cert(trusted.get(), anchor) == 1; }) ||
        !AddEach(intermediates, [&](X509* intermediate) {
            return X509_add_cert(untrusted.get(), intermediate, X509_ADD_FLAG_UP_REF) == 1;
        })) {
        ERR_clear_error();
        return cvStorageError;
    }
    if (X509_STORE_CTX_init(context.get(), trusted.get(), subject, untrusted.get()) != 1) {
        ERR_clear_error();
        return cvStorageError;
    }
    X509_VERIFY_PARAM_set_time(X509_STORE_CTX_get0_param(context.get()),
                               static_cast<time_t>(moment));
    const bool verified = X509_verify_cert(context.get()) == 1;
    const Outcome outcome =
        OutcomeOf(verified ? X509_V_OK : X509_STORE_CTX_get_error(context.get()));
    ERR_clear_error();
    reason = outcome.reason;
    return outcome.validity;
}
