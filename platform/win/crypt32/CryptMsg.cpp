/*
 * Makes and checks PKCS #7 signedData, detached or with its content, through OpenSSL CMS.
 * CryptSignMessage checks the parameters, joins the input buffers and builds a byte key of
 * everything the signature depends on. Sign acquires the certificate's key through
 * CryptAcquireCertificatePrivateKey, builds the CMS structure in partial mode and encodes it to
 * DER. Callers first ask for the size and then make the real call, so the signature made for the
 * size query is parked under PendingLock and handed once to a matching second call.
 * CryptVerifyDetachedMessageSignature decodes the blob, checks it against the joined content
 * without building a chain, and can return a new context of the signer's certificate.
 */
#include "win/crypt32/CryptMsg.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "win/crypt32/CryptKey.h"
#include "win/crypt32/NativeCertificate.h"
#include "win/crypt32/NativeKey.h"
#include "win/crypt32/detail/OpenSslHandles.h"

namespace win {

using namespace crypt32_detail;

namespace {

// Smallest cbSize accepted for CRYPT_VERIFY_MESSAGE_PARA; a smaller value fails verification at
// once.
constexpr DWORD kVerifyMessageParaSize = 20;

// Releases a key handle when it goes.
struct AcquiredHandle {
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE handle = 0;
    // Runs on every return path of Sign, including the early ones, so an acquired key is always
    // released; a zero handle is allowed by CryptReleaseContext.
    ~AcquiredHandle() { CryptReleaseContext(handle, 0); }
};

std::vector<BYTE> Concatenated(DWORD count, const BYTE* buffers[], DWORD sizes[]) {
    std::vector<BYTE> bytes;
    for (DWORD i = 0; i < count; ++i) {
        // Empty buffers are skipped, so a null pointer with size 0 adds nothing; for example,
        // sizes {3, 0, 2} give 5 bytes.
        if (sizes[i] > 0) bytes.insert(bytes.end(), buffers[i], buffers[i] + sizes[i]);
    }
    return bytes;
}

bool BuffersReadable(DWORD count, const BYTE* buffers[], DWORD sizes[]) {
    if (count == 0) return true;
    if (buffers == nullptr || sizes == nullptr) return false;
    for (DWORD i = 0; i < count; ++i) {
        // A null buffer is accepted only when its size is 0, which is exactly what Concatenated
        // skips.
        if (buffers[i] == nullptr && sizes[i] != 0) return false;
    }
    return true;
}

const EVP_MD* DigestOf(const CRYPT_ALGORITHM_IDENTIFIER& algorithm) {
    if (algorithm.pszObjId == nullptr) return nullptr;
    // The 1 makes OpenSSL accept only the dotted numeric form, not a short or long name; an
    // unknown OID, or one that names no digest, gives null.
    Asn1ObjectPtr object(OBJ_txt2obj(algorithm.pszObjId, 1));
    return object ? EVP_get_digestbyobj(object.get()) : nullptr;
}

bool SupportedSignPara(const CRYPT_SIGN_MESSAGE_PARA* para) {
    // Anything the signer cannot honour (revocation lists, attributes, or a count of carried
    // certificates with no array) is refused here rather than ignored.
    return para != nullptr && para->cbSize >= kCryptSignMessageParaSize &&
           (para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) != 0 && para->cMsgCrl == 0 &&
           para->cAuthAttr == 0 && para->cUnauthAttr == 0 &&
           (para->cMsgCert == 0 || para->rgpMsgCert != nullptr);
}

std::optional<std::vector<BYTE>> Encode(CMS_ContentInfo* cms) {
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms, &der);
    if (length <= 0) return std::nullopt;
    std::vector<BYTE> bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

// An encoded signedData and the size of the key that made it.
struct SignedMessage {
    std::vector<BYTE> bytes;
    // Kept so that the size reported for a buffer query leaves room for a later signature of a
    // different length.
    size_t keySize = 0;
};

// The signedData, or nothing when a step fails.
std::optional<SignedMessage> Sign(const CRYPT_SIGN_MESSAGE_PARA& para, bool detached,
                                  const std::vector<BYTE>& content) {
    const EVP_MD* digest = DigestOf(para.HashAlgorithm);
    X509Ptr signer = NativeCertificateOfContext(para.pSigningCert);
    if (digest == nullptr || !signer) return std::nullopt;
    AcquiredHandle key;
    if (!CryptAcquireCertificatePrivateKey(para.pSigningCert, 0, nullptr, &key.handle, nullptr,
                                           nullptr)) {
        return std::nullopt;
    }
    EVP_PKEY* privateKey = NativeKeyOfHandle(key.handle);
    SignedMessage message;
    // EVP_PKEY_get_size gives the largest signature the key can make, for example 256 for a
    // 2048-bit RSA key.
    message.keySize = static_cast<size_t>(EVP_PKEY_get_size(privateKey));

    // CMS_PARTIAL makes CMS_sign return an unfinished structure, so the signer and the
    // certificates can be added before CMS_final digests the content; CMS_BINARY keeps the content
    // bytes as they are.
    const unsigned flags = CMS_BINARY | CMS_PARTIAL | (detached ? CMS_DETACHED : 0);
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, flags));
    if (!cms) return std::nullopt;
    // CMS_NOATTR leaves out signed attributes and CMS_NOCERTS leaves out the signer's certificate,
    // so the message carries only the certificates of rgpMsgCert.
    if (CMS_add1_signer(cms.get(), signer.get(), privateKey, digest,
                        CMS_NOATTR | CMS_NOCERTS | CMS_BINARY) == nullptr) {
        return std::nullopt;
    }
    for (DWORD i = 0; i < para.cMsgCert; ++i) {
        X509Ptr carried = NativeCertificateOfContext(para.rgpMsgCert[i]);
        if (!carried || CMS_add1_cert(cms.get(), carried.get()) != 1) return std::nullopt;
    }
    // data() of an empty vector may be null, so an empty string literal with length 0 is passed
    // instead.
    BioPtr data(
        BIO_new_mem_buf(content.empty() ? "" : reinterpret_cast<const char*>(content.data()),
                        static_cast<int>(content.size())));
    if (!data || CMS_final(cms.get(), data.get(), nullptr, flags) != 1) return std::nullopt;
    auto encoded = Encode(cms.get());
    if (!encoded) return std::nullopt;
    message.bytes = std::move(*encoded);
    return message;
}

// Everything a signature depends on, byte for byte.
std::vector<BYTE> RequestOf(const CRYPT_SIGN_MESSAGE_PARA& para, bool detached,
                            const std::vector<BYTE>& content) {
    std::vector<BYTE> request;
    // Each part is written as its length in eight raw host-order bytes and then its bytes, so a
    // byte moved from one field to its neighbour changes the key: fields of 2 and 3 bytes get the
    // prefixes 2 and 3, not 3 and 2.
    const auto add = [&request](const BYTE* bytes, size_t size) {
        const uint64_t length = size;
        const auto* prefix = reinterpret_cast<const BYTE*>(&length);
        request.insert(request.end(), prefix, prefix + sizeof length);
        if (size > 0) request.insert(request.end(), bytes, bytes + size);
    };
    const auto addContext = [&add](PCCERT_CONTEXT context) {
        // A null context still adds a zero-length entry, so it keeps its place in the sequence.
        if (context == nullptr) return add(nullptr, 0);
        add(context->pbCertEncoded, context->cbCertEncoded);
    };
    const BYTE flag = detached ? 1 : 0;
    add(&flag, 1);
    const char* digest = para.HashAlgorithm.pszObjId;
    // CryptSignMessage has already refused a null object identifier, so strlen always gets a
    // string here.
    add(reinterpret_cast<const BYTE*>(digest), std::strlen(digest));
    addContext(para.pSigningCert);
    for (DWORD i = 0; i < para.cMsgCert; ++i) addContext(para.rgpMsgCert[i]);
    add(content.data(), content.size());
    return request;
}

// Callers ask for the size first and then for the signature with the same
// arguments: the signature made for the size is kept for that second call,
// so each message is signed once. Only the last one is kept.
std::mutex PendingLock;
std::vector<BYTE> PendingRequest;             // guarded by PendingLock
std::optional<SignedMessage> PendingMessage;  // guarded by PendingLock

std::optional<SignedMessage> TakePending(const std::vector<BYTE>& request) {
    std::lock_guard guard(PendingLock);
    std::optional<SignedMessage> message;
    // The pending entry is cleared whether or not it matches, so a parked signature is handed out
    // at most once and any other request drops it.
    if (PendingMessage && PendingRequest == request) message = std::move(PendingMessage);
    PendingMessage.reset();
    PendingRequest.clear();
    return message;
}

void KeepPending(std::vector<BYTE> request, const SignedMessage& message) {
    std::lock_guard guard(PendingLock);
    // Replaces any earlier entry, so one size query at a time is remembered across all threads.
    PendingRequest = std::move(request);
    PendingMessage = message;
}

}  // namespace

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA pSignPara, BOOL fDetachedSignature,
                      DWORD cToBeSigned, const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                      BYTE* pbSignedBlob, DWORD* pcbSignedBlob) {
    if (pcbSignedBlob == nullptr || !SupportedSignPara(pSignPara) ||
        pSignPara->HashAlgorithm.pszObjId == nullptr ||
        !BuffersReadable(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned)) {
        return FALSE;
    }
    const bool detached = fDetachedSignature != FALSE;
    const auto content = Concatenated(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned);
    std::vector<BYTE> request = RequestOf(*pSignPara, detached, content);
    // A second call that repeats a size query's arguments takes the parked signature instead of
    // signing again.
    std::optional<SignedMessage> signature = TakePending(request);
    if (!signature) signature = Sign(*pSignPara, detached, content);
    // OpenSSL's thread error queue is emptied whatever the outcome, so no failure here stays
    // behind for later OpenSSL callers.
    ERR_clear_error();
    if (!signature) return FALSE;
    // A null buffer is a size query: the signature is parked for the call that follows. For
    // example, a 1,200-byte message from a 2048-bit RSA key reports 1,456.
    if (pbSignedBlob == nullptr) {
        KeepPending(std::move(request), *signature);
        // An EC signature's length varies from one signing to the next; the
        // size of the key bounds the difference when the second call signs
        // again.
        *pcbSignedBlob = static_cast<DWORD>(signature->bytes.size() + signature->keySize);
        return TRUE;
    }
    const DWORD capacity = *pcbSignedBlob;
    *pcbSignedBlob = static_cast<DWORD>(signature->bytes.size());
    // A buffer that is too small gets the exact length back; the parked signature has already been
    // taken, so a retry with a larger buffer signs again.
    if (capacity < signature->bytes.size()) return FALSE;
    std::memcpy(pbSignedBlob, signature->bytes.data(), signature->bytes.size());
    return TRUE;
}

BOOL CryptVerifyDetachedMessageSignature(PCRYPT_VERIFY_MESSAGE_PARA pVerifyPara,
                                         DWORD dwSignerIndex, const BYTE* pbDetachedSignBlob,
                                         DWORD cbDetachedSignBlob, DWORD cToBeSigned,
                                         const BYTE* rgpbToBeSigned[], DWORD rgcbToBeSigned[],
                                         PCCERT_CONTEXT* ppSignerCert) {
    if (ppSignerCert != nullptr) *ppSignerCert = nullptr;
    // Only the certificates inside the message are used, so a caller's lookup callback is refused.
    if (pVerifyPara == nullptr || pVerifyPara->cbSize < kVerifyMessageParaSize ||
        (pVerifyPara->dwMsgAndCertEncodingType & PKCS_7_ASN_ENCODING) == 0 ||
        pVerifyPara->pfnGetSignerCertificate != nullptr || pbDetachedSignBlob == nullptr ||
        cbDetachedSignBlob == 0 || !BuffersReadable(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned)) {
        return FALSE;
    }
    const unsigned char* cursor = pbDetachedSignBlob;
    CmsPtr cms(d2i_CMS_ContentInfo(nullptr, &cursor, static_cast<long>(cbDetachedSignBlob)));
    // Anything but signedData fails, as does a signer index at or past the number of SignerInfos,
    // for example index 1 with a single signer.
    if (!cms || OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed ||
        static_cast<DWORD>(sk_CMS_SignerInfo_num(CMS_get0_SignerInfos(cms.get()))) <=
            dwSignerIndex) {
        ERR_clear_error();
        return FALSE;
    }
    const auto content = Concatenated(cToBeSigned, rgpbToBeSigned, rgcbToBeSigned);
    BioPtr data(
        BIO_new_mem_buf(content.empty() ? "" : reinterpret_cast<const char*>(content.data()),
                        static_cast<int>(content.size())));
    // CMS_verify checks every signer against the certificates the message carries, and
    // CMS_NO_SIGNER_CERT_VERIFY skips checking them against a trust store; the detached content
    // comes from data.
    const bool verified = data && CMS_verify(cms.get(), nullptr, nullptr, data.get(), nullptr,
                                             CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY) == 1;
    ERR_clear_error();
    if (!verified) return FALSE;
    if (ppSignerCert != nullptr) {
        // The signers' certificates come in SignerInfo order, so dwSignerIndex picks the signer
        // that was range-checked above.
        STACK_OF(X509)* signers = CMS_get0_signers(cms.get());
        X509* signer =
            signers != nullptr ? sk_X509_value(signers, static_cast<int>(dwSignerIndex)) : nullptr;
        unsigned char* der = nullptr;
        const int length = signer != nullptr ? i2d_X509(signer, &der) : 0;
        if (length > 0) {
            *ppSignerCert = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                                         der, static_cast<DWORD>(length));
        }
        OPENSSL_free(der);
        // The stack is freed without its certificates, which stay owned by the CMS structure.
        sk_X509_free(signers);
        // A signer certificate that cannot be found or encoded turns a good signature into FALSE.
        if (*ppSignerCert == nullptr) return FALSE;
    }
    return TRUE;
}

}  // namespace win
