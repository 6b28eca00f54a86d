#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "win/crypt32/Crypt32.h"

// Certificates made for the tests with OpenSSL, to the field.

namespace crypt32_test {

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
    // e-mail addresses, then one directory name when it has attributes.
    std::vector<std::string> altEmails;
    std::vector<Attribute> altDirectoryName;
};

// The DER of a certificate signed with a P-256 key of the test process.
std::vector<uint8_t> MakeCertificate(const CertificateSpec& spec);

// The DER of a name made of the attributes.
std::vector<uint8_t> MakeName(const std::vector<Attribute>& attributes);

// The standard output of a shell command.
std::string RunCommand(const std::string& command);

// The bytes of a file.
std::vector<uint8_t> ReadFile(const std::filesystem::path& path);

// A fresh folder under the test's temporary folder, removed at the end.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
};

// A certificate context released when it goes.
struct ContextRelease {
    void operator()(PCCERT_CONTEXT context) const { CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const CERT_CONTEXT, ContextRelease>;

ContextPtr CreateContext(const std::vector<uint8_t>& der,
                         DWORD encoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING);

// "YYYY-MM-DD hh:mm:ss.mmm day D" of calendar fields, for comparisons.
std::string CalendarText(const SYSTEMTIME& time);

// UTF-16 of UTF-8, for expected texts.
std::u16string U16(const std::string& utf8);

// UTF-8 of UTF-16, for failure messages.
std::string U8(const std::u16string& utf16);

}  // namespace crypt32_test
