#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TempDir.h"

// Certificates made for the tests with OpenSSL, to the field, all signed
// with one P-256 key of the test process.
namespace test_certificates {

using TempFolder = ::TempDir;

// One attribute of a name. stringType is an OpenSSL MBSTRING_* value (the
// text is UTF-8 and OpenSSL picks the string type) or a V_ASN1_* type (the
// bytes are taken as they are). sameRdn joins the attribute to the RDN of the
// one before it.
struct Attribute {
    std::string type;  // a short name such as "CN" or a dotted object identifier
    std::string value;
    int stringType;
    bool sameRdn = false;
};

Attribute Utf8(std::string type, std::string value, bool sameRdn = false);

struct CertificateSpec {
    std::vector<uint8_t> serialContent = {0x01};  // INTEGER content, most significant first
    std::string notBefore = "20240101000000Z";    // YYYYMMDDHHMMSSZ; UTCTime is used in 1950-2049
    std::string notAfter = "20340101000000Z";
    std::vector<Attribute> subject;
    std::vector<Attribute> issuer;  // the subject when empty
    // Entries of the subject alternative name extension (none: no extension):
    // e-mail addresses, DNS names, IP addresses, then one directory name when
    // it has attributes.
    std::vector<std::string> altEmails;
    std::vector<std::string> altDnsNames;
    std::vector<std::string> altIpAddresses;
    std::vector<Attribute> altDirectoryName;
    // A self-signed trust anchor as `openssl req -x509` makes it: basic
    // constraints CA:TRUE and the key identifiers.
    bool selfSignedAuthority = false;
};

// The DER of a certificate signed with the test process's key.
std::vector<uint8_t> MakeCertificate(const CertificateSpec& spec);

// The DER of a name made of the attributes.
std::vector<uint8_t> MakeName(const std::vector<Attribute>& attributes);

struct CertificateFiles {
    std::string certificate;  // PEM
    std::string key;          // PEM, PKCS #8, unencrypted
};

// A self-signed server certificate for localhost and 127.0.0.1 with its key,
// written into `folder` as NAME.crt and NAME.key.
CertificateFiles MakeServerCertificate(const TempDir& folder, const std::string& name = "server");

// Runs a shell command with its output discarded; fails the test when it
// does not exit with 0.
void Run(const std::string& command);

}  // namespace test_certificates
