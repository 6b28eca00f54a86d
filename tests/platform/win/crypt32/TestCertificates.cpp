#include "TestCertificates.h"

#include <gtest/gtest.h>
#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace crypt32_test {

namespace {

template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, std::integral_constant<decltype(Free), Free>>;
using X509Owned = Owned<X509, X509_free>;
using NameOwned = Owned<X509_NAME, X509_NAME_free>;
using ObjectOwned = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using IntegerOwned = Owned<ASN1_INTEGER, ASN1_INTEGER_free>;
using GeneralNamesOwned = Owned<GENERAL_NAMES, GENERAL_NAMES_free>;

void Check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("OpenSSL failed: ") + what);
}

EVP_PKEY* TestKey() {
    static EVP_PKEY* key = EVP_EC_gen("P-256");
    Check(key != nullptr, "EVP_EC_gen");
    return key;
}

NameOwned BuildName(const std::vector<Attribute>& attributes) {
    NameOwned name(X509_NAME_new());
    for (const Attribute& attribute : attributes) {
        ObjectOwned type(OBJ_txt2obj(attribute.type.c_str(), 0));
        Check(type != nullptr, attribute.type.c_str());
        Check(X509_NAME_add_entry_by_OBJ(
                  name.get(), type.get(), attribute.stringType,
                  reinterpret_cast<const unsigned char*>(attribute.value.data()),
                  static_cast<int>(attribute.value.size()), -1, attribute.sameRdn ? -1 : 0) == 1,
              attribute.value.c_str());
    }
    return name;
}

std::vector<uint8_t> NameDer(const X509_NAME* name) {
    const unsigned char* der = nullptr;
    size_t length = 0;
    Check(X509_NAME_get0_der(name, &der, &length) == 1, "X509_NAME_get0_der");
    return std::vector<uint8_t>(der, der + length);
}

void SetSerial(X509* certificate, const std::vector<uint8_t>& content) {
    std::vector<uint8_t> der = {0x02, static_cast<uint8_t>(content.size())};
    der.insert(der.end(), content.begin(), content.end());
    const unsigned char* cursor = der.data();
    IntegerOwned serial(d2i_ASN1_INTEGER(nullptr, &cursor, static_cast<long>(der.size())));
    Check(serial != nullptr, "serial number");
    Check(X509_set_serialNumber(certificate, serial.get()) == 1, "X509_set_serialNumber");
}

void AddAltNames(X509* certificate, const CertificateSpec& spec) {
    if (spec.altEmails.empty() && spec.altDirectoryName.empty()) return;
    GeneralNamesOwned names(GENERAL_NAMES_new());
    for (const std::string& email : spec.altEmails) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        ASN1_IA5STRING* address = ASN1_IA5STRING_new();
        ASN1_STRING_set(address, email.data(), static_cast<int>(email.size()));
        GENERAL_NAME_set0_value(name, GEN_EMAIL, address);
        sk_GENERAL_NAME_push(names.get(), name);
    }
    if (!spec.altDirectoryName.empty()) {
        GENERAL_NAME* name = GENERAL_NAME_new();
        GENERAL_NAME_set0_value(name, GEN_DIRNAME, BuildName(spec.altDirectoryName).release());
        sk_GENERAL_NAME_push(names.get(), name);
    }
    Check(X509_add1_ext_i2d(certificate, NID_subject_alt_name, names.get(), 0,
                            X509V3_ADD_DEFAULT) == 1,
          "subject alternative name");
}

}  // namespace

Attribute Utf8(std::string type, std::string value, bool sameRdn) {
    return Attribute{std::move(type), std::move(value), MBSTRING_UTF8, sameRdn};
}

std::vector<uint8_t> MakeName(const std::vector<Attribute>& attributes) {
    return NameDer(BuildName(attributes).get());
}

std::vector<uint8_t> MakeCertificate(const CertificateSpec& spec) {
    X509Owned certificate(X509_new());
    X509* x = certificate.get();
    Check(X509_set_version(x, X509_VERSION_3) == 1, "version");
    SetSerial(x, spec.serialContent);
    Check(ASN1_TIME_set_string_X509(X509_getm_notBefore(x), spec.notBefore.c_str()) == 1,
          spec.notBefore.c_str());
    Check(ASN1_TIME_set_string_X509(X509_getm_notAfter(x), spec.notAfter.c_str()) == 1,
          spec.notAfter.c_str());
    Check(X509_set_subject_name(x, BuildName(spec.subject).get()) == 1, "subject");
    Check(X509_set_issuer_name(
              x, BuildName(spec.issuer.empty() ? spec.subject : spec.issuer).get()) == 1,
          "issuer");
    Check(X509_set_pubkey(x, TestKey()) == 1, "public key");
    AddAltNames(x, spec);
    Check(X509_sign(x, TestKey(), EVP_sha256()) > 0, "X509_sign");

    const int length = i2d_X509(x, nullptr);
    Check(length > 0, "i2d_X509");
    std::vector<uint8_t> der(static_cast<size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(x, &out);
    return der;
}

namespace {

std::string Convert(const char* to, const char* from, const char* data, size_t size) {
    iconv_t converter = iconv_open(to, from);
    Check(converter != reinterpret_cast<iconv_t>(-1), "iconv_open");
    std::string out(size * 4 + 4, '\0');
    char* in = const_cast<char*>(data);
    char* cursor = out.data();
    size_t inLeft = size;
    size_t outLeft = out.size();
    const size_t result = iconv(converter, &in, &inLeft, &cursor, &outLeft);
    iconv_close(converter);
    Check(result != static_cast<size_t>(-1), "iconv");
    out.resize(out.size() - outLeft);
    return out;
}

}  // namespace

ContextPtr CreateContext(const std::vector<uint8_t>& der, DWORD encoding) {
    return ContextPtr(
        CertCreateCertificateContext(encoding, der.data(), static_cast<DWORD>(der.size())));
}

std::string CalendarText(const SYSTEMTIME& t) {
    char text[64];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u day %u", t.wYear, t.wMonth,
                  t.wDay, t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return text;
}

std::string RunCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    Check(pipe != nullptr, command.c_str());
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    Check(pclose(pipe) == 0, command.c_str());
    return output;
}

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::path(testing::TempDir()) / "crypt32-XXXXXX").string();
    Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::u16string U16(const std::string& utf8) {
    const std::string bytes = Convert("UTF-16LE", "UTF-8", utf8.data(), utf8.size());
    std::u16string text(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                        static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return text;
}

std::string U8(const std::u16string& utf16) {
    std::string bytes;
    for (char16_t unit : utf16) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return Convert("UTF-8", "UTF-16LE", bytes.data(), bytes.size());
}

}  // namespace crypt32_test
