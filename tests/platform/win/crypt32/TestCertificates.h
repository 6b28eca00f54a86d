#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/TestCertificates.h"
#include "win/crypt32/Crypt32.h"

// What the CryptoAPI tests add to the shared test certificates: contexts,
// calendar and UTF-16 texts for comparisons.

namespace crypt32_test {

// The certificate maker that every test shares, under the names these
// tests use.
using test_certificates::Attribute;
using test_certificates::CertificateSpec;
using test_certificates::MakeCertificate;
using test_certificates::MakeName;
using test_certificates::TempFolder;
using test_certificates::Utf8;

// The standard output of a shell command.
std::string CommandOutput(const std::string& command);

// The bytes of a file.
std::vector<uint8_t> ReadBytes(const std::filesystem::path& path);

// A certificate context released when it goes.
struct ContextRelease {
    void operator()(win::PCCERT_CONTEXT context) const { win::CertFreeCertificateContext(context); }
};
using ContextPtr = std::unique_ptr<const win::CERT_CONTEXT, ContextRelease>;

ContextPtr CreateContext(const std::vector<uint8_t>& der,
                         win::DWORD encoding = win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING);

// "YYYY-MM-DD hh:mm:ss.mmm day D" of calendar fields, for comparisons.
std::string CalendarText(const win::SYSTEMTIME& time);

// UTF-16 of UTF-8, for expected texts.
std::u16string U16(const std::string& utf8);

// UTF-8 of UTF-16, for failure messages.
std::string U8(const std::u16string& utf16);

}  // namespace crypt32_test
