/*
 * Tests CertNameToText, which turns the DER bytes of an X.500 name into UTF-16 text, on the
 * subjects of certificates that openssl makes from Vietnamese UTF-8 names. Each parameterized case
 * builds a certificate in a scratch folder, parses it with CertCreateCertificateContext and
 * compares the text of its subject blob. The expected text lists the components in reverse of
 * their encoded order, writes ST as S and quotes a value that holds a comma. A null pointer, a
 * zero length, an empty name or bytes that are not a name all yield the empty text.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/TextUtils.h"
#include "platform/win/system/TestEnvironment.h"
#include "win/crypt32/Crypt32.h"

namespace {

// A self-signed certificate with the subject `subject` (openssl -subj
// syntax, UTF-8), made by openssl, as DER bytes.
std::vector<uint8_t> CertificateWithSubject(const TempDir& scratch, const std::string& subject) {
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 "
        "-nodes -days 1 -utf8 -keyout '" +
        (scratch / "key.pem").string() + "' -outform DER -out '" + (scratch / "cert.der").string() +
        "' -subj '" + subject + "' 2>/dev/null";
    // A failed openssl run gives an empty vector, which the test reports as a setup failure rather
    // than as a wrong name.
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream file(scratch / "cert.der", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

struct TNameCase {
    const char* name;
    std::string subject;  // in encoded order
    std::u16string text;  // reversed
};

void PrintTo(const TNameCase& testCase, std::ostream* out) { *out << testCase.name; }

class CertNameToTextOfSubject : public testing::TestWithParam<TNameCase> {};

TEST_P(CertNameToTextOfSubject, gives_the_reversed_x500_text) {
    TempDir scratch;
    const std::vector<uint8_t> der = CertificateWithSubject(scratch, GetParam().subject);
    ASSERT_FALSE(der.empty()) << "openssl could not make the certificate";
    win::PCCERT_CONTEXT context = win::CertCreateCertificateContext(
        win::X509_ASN_ENCODING, der.data(), static_cast<win::DWORD>(der.size()));
    ASSERT_NE(context, nullptr);
    const win::CERT_NAME_BLOB& subject = context->pCertInfo->Subject;
    EXPECT_EQ(CertNameToText(subject.pbData, subject.cbData), GetParam().text);
    // The context is freed only after the comparison, because subject points into it.
    win::CertFreeCertificateContext(context);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CertNameToTextOfSubject,
    testing::Values(
        TNameCase{"country_organization_common_name",
                  "/C=VN/O=C\xC3\xB4ng ty TNHH Ph\xC3\xBA"
                  "c/CN=Nguy\xE1\xBB\x85n V\xC4\x83n A",
                  u"CN=Nguy\u1EC5n V\u0103n A, O=C\u00F4ng ty TNHH Ph\u00FAc, C=VN"},
        TNameCase{"registry_holder",
                  "/C=VN/ST=H\xC3\xA0 N\xE1\xBB\x99i/L=C\xE1\xBA\xA7u Gi\xE1\xBA\xA5y"
                  "/OU=CMND:012345678/CN=Tr\xE1\xBA\xA7n B",
                  u"CN=Tr\u1EA7n B, OU=CMND:012345678, L=C\u1EA7u Gi\u1EA5y, S=H\u00E0 N\u1ED9i, "
                  u"C=VN"},
        TNameCase{"comma_in_value_is_quoted", "/C=VN/O=A, B/CN=X", u"CN=X, O=\"A, B\", C=VN"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CertNameToText, nothing_to_read_gives_the_empty_text) {
    const uint8_t bytes[] = {0x30, 0x00};
    // A null pointer gives the empty text even with a nonzero length.
    EXPECT_EQ(CertNameToText(nullptr, 2), u"");
    EXPECT_EQ(CertNameToText(bytes, 0), u"");
    EXPECT_EQ(CertNameToText(bytes, 2), u"") << "an empty name";
}

TEST(CertNameToText, unreadable_bytes_give_the_empty_text) {
    const uint8_t bytes[] = {0x04, 0x03, 'a', 'b', 'c'};
    EXPECT_EQ(CertNameToText(bytes, sizeof bytes), u"");
}

}  // namespace
