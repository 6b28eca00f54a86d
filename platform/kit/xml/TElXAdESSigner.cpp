/*
 * Turns the signer's settings into XAdES signed properties. Generate checks that at least one
 * signing certificate is set and formats the signing time as UTC text. It then describes each
 * certificate in storage order by a SHA-256 digest of its DER bytes, its issuer name and its
 * decimal serial number. The new properties replace the old ones only after every certificate is
 * described, so a throw leaves the earlier properties in place.
 */
#include "kit/xml/TElXAdESSigner.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>

#include "kit/SBException.h"
#include "kit/x509/TElMemoryCertStorage.h"
#include "kit/x509/detail/NativeHandles.h"
#include "kit/xml/detail/SignatureBuilder.h"
#include "kit/xml/detail/XadesProperties.h"
#include "scope/OpenSslScope.h"

using namespace openssl_scope;

namespace {

using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;

void FreeOpenSSLString(char* text) { OPENSSL_free(text); }
using OpenSSLStringPtr = std::unique_ptr<char, Deleter<FreeOpenSSLString>>;

// Formats the time as UTC with a trailing Z, so 0 gives 1970-01-01T00:00:00Z. gmtime_r fails when
// the value does not fit the platform's calendar fields, and that failure raises here.
std::string UtcDateTime(int64_t secondsSince1970) {
    const std::time_t time = static_cast<std::time_t>(secondsSince1970);
    std::tm parts{};
    if (gmtime_r(&time, &parts) == nullptr) {
        throw SBException("Signing time " + std::to_string(secondsSince1970) + " out of range");
    }
    char text[32];
    std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

// RFC 4514 text with non-ASCII characters kept as UTF-8.
std::string IssuerText(X509* certificate) {
    BioPtr out(BIO_new(BIO_s_mem()));
    // Starts from RFC 2253 output but clears the flag that escapes bytes above 0x7F, so UTF-8
    // characters stay as they are instead of becoming escapes.
    constexpr unsigned long kFlags = XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB;
    if (!out || X509_NAME_print_ex(out.get(), X509_get_issuer_name(certificate), 0, kFlags) < 0) {
        throw SBException("Cannot write the issuer name: " + TakeErrorText());
    }
    char* data = nullptr;
    // The memory BIO's data is not NUL-terminated, so the length it reports bounds the copy.
    const long size = BIO_get_mem_data(out.get(), &data);
    return std::string(data, static_cast<size_t>(size));
}

std::string SerialText(X509* certificate) {
    // Goes through a BIGNUM so that BN_bn2dec writes the full decimal value of a serial of any
    // length. A null from either step is reported with OpenSSL's queued error text.
    BignumPtr serial(ASN1_INTEGER_to_BN(X509_get0_serialNumber(certificate), nullptr));
    OpenSSLStringPtr text(serial ? BN_bn2dec(serial.get()) : nullptr);
    if (!text) throw SBException("Cannot write the serial number: " + TakeErrorText());
    return text.get();
}

xml_detail::XadesProperties::SigningCertificate Describe(X509* certificate) {
    const std::string der = xml_detail::CertificateDer(certificate);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    // SHA-256 yields 32 bytes, which become 44 Base64 characters.
    if (EVP_Digest(der.data(), der.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1) {
        throw SBException("Cannot digest the signing certificate: " + TakeErrorText());
    }
    return {xml_detail::Base64(digest, digestLength), IssuerText(certificate),
            SerialText(certificate)};
}

}  // namespace

TElXAdESSigner::TElXAdESSigner() = default;
TElXAdESSigner::~TElXAdESSigner() = default;

void TElXAdESSigner::Generate() {
    if (signingCertificates_ == nullptr || signingCertificates_->Count() == 0) {
        throw SBException("XAdES: no signing certificate");
    }
    // Built aside and moved into properties_ only at the end, so any throw in the loop leaves the
    // previous properties unchanged.
    auto properties = std::make_unique<xml_detail::XadesProperties>();
    properties->signingTime = UtcDateTime(signingTime_);
    for (int index = 0; index < signingCertificates_->Count(); ++index) {
        X509* certificate = NativeCertificate(*signingCertificates_->Certificates(index));
        if (certificate == nullptr) throw SBException("XAdES: a signing certificate is empty");
        properties->certificates.push_back(Describe(certificate));
    }
    properties_ = std::move(properties);
}
