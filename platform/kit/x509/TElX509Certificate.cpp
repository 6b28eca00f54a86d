/*
 * Loads a certificate or a private key from a file of at most 1 MiB, telling PEM from DER by a
 * "-----BEGIN " marker anywhere in the bytes. Decoded OpenSSL handles are wrapped in shared_ptrs
 * with their free functions, so copies of a certificate share them. A certificate load drops the
 * previous key and Windows context. A key load checks the key against the loaded certificate
 * before keeping it. Failures return a TElX509LoadError and leave the earlier state as it was.
 */
#include "kit/x509/TElX509Certificate.h"

#include <optional>

#include "kit/x509/detail/NativeHandles.h"
#include "scope/OpenSslScope.h"
#include "win/system/SmallFile.h"

using namespace openssl_scope;

namespace {

// Certificate and key files are small; a larger file is no such file.
constexpr int64_t kMaxFileSize = 1 << 20;
constexpr char kPemMarker[] = "-----BEGIN ";

// A file with text before the PEM block still counts as PEM.
bool IsPem(const std::string& bytes) { return bytes.find(kPemMarker) != std::string::npos; }

BioPtr MemoryBio(const std::string& bytes) {
    // A read-only BIO over the string's bytes; the string must outlive the BIO.
    return BioPtr(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())));
}

int PasswordCallback(char* buffer, int size, int /*rwflag*/, void* userData) {
    const auto* password = static_cast<const std::string*>(userData);
    // A password longer than OpenSSL's buffer gives -1, which fails the read. A password that fits
    // is copied without a terminator and its length returned, e.g. 6 for a six-letter password.
    if (static_cast<int>(password->size()) > size) return -1;
    password->copy(buffer, password->size());
    return static_cast<int>(password->size());
}

// A decryption that failed leaves one of these reasons in the error queue.
bool WrongPasswordQueued() {
    bool wrong = false;
    // Reads the whole queue, so it is empty afterwards, and reports whether any entry is a
    // bad-decrypt or bad-password reason.
    while (unsigned long code = ERR_get_error()) {
        const int library = ERR_GET_LIB(code);
        const int reason = ERR_GET_REASON(code);
        wrong = wrong ||
                (library == ERR_LIB_PEM &&
                 (reason == PEM_R_BAD_DECRYPT || reason == PEM_R_BAD_PASSWORD_READ)) ||
                (library == ERR_LIB_EVP && reason == EVP_R_BAD_DECRYPT) ||
                (library == ERR_LIB_PROV && reason == PROV_R_BAD_DECRYPT) ||
                (library == ERR_LIB_PKCS12 && reason == PKCS12_R_PKCS12_CIPHERFINAL_ERROR);
    }
    return wrong;
}

EVP_PKEY* DecodeDerKey(const std::string& bytes, std::string& password) {
    EVP_PKEY* key = nullptr;
    // Asks for a private key from DER, so the decoder tries the plain and encrypted structures;
    // the callback supplies the password for encrypted ones.
    DecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(
        &key, "DER", nullptr, nullptr, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, nullptr, nullptr));
    if (!decoder ||
        OSSL_DECODER_CTX_set_pem_password_cb(decoder.get(), &PasswordCallback, &password) != 1) {
        return nullptr;
    }
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t length = bytes.size();
    if (OSSL_DECODER_from_data(decoder.get(), &data, &length) != 1) {
        // A failed decode may still have set key, so it is freed here.
        EVP_PKEY_free(key);
        return nullptr;
    }
    return key;
}

template <class T>
std::shared_ptr<T> Shared(T* handle, void (*free)(T*)) {
    // A null handle gives an empty pointer, so Loaded() and PrivateKeyExists() stay false instead
    // of holding a null with a deleter.
    return handle ? std::shared_ptr<T>(handle, free) : nullptr;
}

}  // namespace

TElX509Certificate::TElX509Certificate() = default;
TElX509Certificate::~TElX509Certificate() = default;
TElX509Certificate::TElX509Certificate(const TElX509Certificate&) = default;
TElX509Certificate& TElX509Certificate::operator=(const TElX509Certificate&) = default;

int TElX509Certificate::LoadFromFileAuto(const std::string& path, const std::string& /*password*/) {
    const auto bytes = win::ReadSmallFile(path, kMaxFileSize);
    if (!bytes) return x509ErrorCannotReadFile;
    // Clears older errors so none is mistaken for this load's; the second clear discards whatever
    // a failed parse queued.
    ERR_clear_error();
    X509* loaded = nullptr;
    BioPtr bio = MemoryBio(*bytes);
    if (IsPem(*bytes)) {
        // Only the first certificate of a PEM file is read.
        loaded = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
    } else {
        loaded = d2i_X509_bio(bio.get(), nullptr);
    }
    ERR_clear_error();
    if (!loaded) return x509ErrorInvalidData;
    certificate_ = Shared(loaded, X509_free);
    // The key and the Windows context belonged to the previous certificate.
    key_.reset();
    context_.reset();
    return x509ErrorNone;
}

int TElX509Certificate::LoadKeyFromFileAuto(const std::string& path, const std::string& password) {
    const auto bytes = win::ReadSmallFile(path, kMaxFileSize);
    if (!bytes) return x509ErrorCannotReadFile;
    // A mutable copy, since its address goes to OpenSSL as the callback's non-const user data and
    // DecodeDerKey takes it by reference.
    std::string passwordCopy = password;
    ERR_clear_error();
    EVP_PKEY* loaded = nullptr;
    if (IsPem(*bytes)) {
        BioPtr bio = MemoryBio(*bytes);
        loaded = PEM_read_bio_PrivateKey(bio.get(), nullptr, &PasswordCallback, &passwordCopy);
    } else {
        loaded = DecodeDerKey(*bytes, passwordCopy);
    }
    // Telling a wrong password from bad data relies on the queue being emptied at the start of
    // this method.
    if (!loaded) return WrongPasswordQueued() ? x509ErrorInvalidPassword : x509ErrorInvalidData;
    auto key = Shared(loaded, EVP_PKEY_free);
    // Without a loaded certificate any key is kept; with one, a mismatch keeps the earlier key.
    if (certificate_ && X509_check_private_key(certificate_.get(), key.get()) != 1) {
        ERR_clear_error();
        return x509ErrorKeyMismatch;
    }
    key_ = std::move(key);
    return x509ErrorNone;
}

x509_st* NativeCertificate(const TElX509Certificate& certificate) {
    return certificate.certificate_.get();
}

evp_pkey_st* NativePrivateKey(const TElX509Certificate& certificate) {
    return certificate.key_.get();
}
