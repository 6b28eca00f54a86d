#pragma once

#include <string>
#include <vector>

namespace xml_detail {

// The signed properties that a XAdES processor hands to its signer, as the
// texts that the signature carries.
struct XadesProperties {
    struct SigningCertificate {
        std::string digestBase64;  // SHA-256 of the DER encoding
        std::string issuerName;    // RFC 4514 text, UTF-8
        std::string serialNumber;  // decimal
    };
    std::string signingTime;  // xsd:dateTime in UTC
    std::vector<SigningCertificate> certificates;
};

}  // namespace xml_detail
