// The reference of the /Sign benchmark: OpenSSL signing the same bytes with
// the same key, in process and on one thread, in the form the agent answers
// /Sign with: a detached PKCS #7 signature (SHA-1, no signed attributes, the
// signer's certificate included), DER, then base64. The key and certificate
// are read once, before the clock starts.
//   sign_loop CERT.pem KEY.pem CONTENT SECONDS
// CONTENT holds the exact bytes to sign (the UTF-16LE text). Prints
// "signatures N", "seconds S" and "signature BASE64" (the last one made).

#include <openssl/pem.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "scope/OpenSslScope.h"

namespace {

using namespace openssl_scope;
using Clock = std::chrono::steady_clock;

std::string ReadFile(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read ") + path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

BioPtr FileBio(const char* path) {
    BioPtr bio(BIO_new_file(path, "r"));
    if (!bio) throw std::runtime_error(std::string("cannot open ") + path);
    return bio;
}

// One signature of `content`, base64 of its DER form.
std::string Sign(X509* certificate, EVP_PKEY* key, const std::string& content) {
    constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL;
    BioPtr data(BIO_new_mem_buf(content.data(), static_cast<int>(content.size())));
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags));
    if (!data || !cms ||
        CMS_add1_signer(cms.get(), certificate, key, EVP_sha1(), CMS_NOATTR | CMS_BINARY) ==
            nullptr ||
        CMS_final(cms.get(), data.get(), nullptr, kFlags) != 1) {
        throw std::runtime_error("signing failed: " + TakeErrorText());
    }
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0) throw std::runtime_error("encoding failed: " + TakeErrorText());
    std::string base64(static_cast<size_t>(4 * ((length + 2) / 3)), '\0');
    EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), der, length);
    OPENSSL_free(der);
    return base64;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s CERT.pem KEY.pem CONTENT SECONDS\n", argv[0]);
        return 2;
    }
    try {
        X509Ptr certificate(PEM_read_bio_X509(FileBio(argv[1]).get(), nullptr, nullptr, nullptr));
        EvpPkeyPtr key(PEM_read_bio_PrivateKey(FileBio(argv[2]).get(), nullptr, nullptr, nullptr));
        if (!certificate || !key) throw std::runtime_error("cannot read the certificate or key");
        const std::string content = ReadFile(argv[3]);
        const auto duration = std::chrono::duration<double>(std::stod(argv[4]));

        std::string signature;
        long count = 0;
        const auto start = Clock::now();
        auto elapsed = Clock::duration::zero();
        while (elapsed < duration) {
            signature = Sign(certificate.get(), key.get(), content);
            ++count;
            elapsed = Clock::now() - start;
        }
        std::printf("signatures %ld\nseconds %.6f\nsignature %s\n", count,
                    std::chrono::duration<double>(elapsed).count(), signature.c_str());
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "sign_loop: %s\n", error.what());
        return 1;
    }
}
