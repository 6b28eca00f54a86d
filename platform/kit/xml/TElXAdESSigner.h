#pragma once

#include <cstdint>
#include <memory>

class TElMemoryCertStorage;
namespace xml_detail {
struct XadesProperties;
}

// Adds XAdES signed properties (XAdES 1.3.2, BES form) to the signature of
// the signer it is attached to: the signing time and the signing
// certificates, each with its SHA-256 digest and its issuer and serial
// number. The signature covers them through a reference of its own.
class TElXAdESSigner {
public:
    TElXAdESSigner();
    ~TElXAdESSigner();
    TElXAdESSigner(const TElXAdESSigner&) = delete;
    TElXAdESSigner& operator=(const TElXAdESSigner&) = delete;

    // Not owned; read by Generate().
    void SetSigningCertificates(const TElMemoryCertStorage* certificates) {
        signingCertificates_ = certificates;
    }
    // Seconds since 1970-01-01 00:00 UTC.
    void SetSigningTime(int64_t secondsSince1970) { signingTime_ = secondsSince1970; }

    // Fixes the properties from the settings above; SBException when there
    // is no signing certificate.
    void Generate();
    // Null until Generate() has run.
    const xml_detail::XadesProperties* Properties() const { return properties_.get(); }

private:
    const TElMemoryCertStorage* signingCertificates_ = nullptr;
    int64_t signingTime_ = 0;
    std::unique_ptr<xml_detail::XadesProperties> properties_;
};
