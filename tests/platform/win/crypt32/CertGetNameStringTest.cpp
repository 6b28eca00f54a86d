/*
 * Tests CertGetNameStringW on contexts built from test certificate specs: lookup of one attribute
 * by OID, the order in which the simple display name is chosen, the issuer flag, empty results for
 * input it cannot read, and cutting to a small buffer. NameString runs the two-call protocol and
 * checks the terminator, so each test compares plain UTF-16 text. The parameterized suites turn
 * each case's name into the test name through the lambda given to INSTANTIATE_TEST_SUITE_P.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestCertificates.h"
#include "win/crypt32/Crypt32.h"

using namespace crypt32_test;

namespace {

// Encodes the spec with MakeCertificate and wraps the bytes in a context, so each test builds its
// certificate in one call.
ContextPtr CreateContext(const CertificateSpec& spec) {
    return crypt32_test::CreateContext(MakeCertificate(spec));
}

// The name through the two-call protocol, as the registry client reads it.
std::u16string NameString(win::PCCERT_CONTEXT context, win::DWORD type, win::DWORD flags,
                          const void* para) {
    // The sizing call, with no buffer and size 0, counts the terminator, so even an empty name
    // gives at least 1.
    const win::DWORD length = win::CertGetNameStringW(context, type, flags, para, nullptr, 0);
    EXPECT_GE(length, 1u);
    // Filled with '#' so that a second call that writes less than it promised leaves filler in
    // place and the terminator check fails.
    std::u16string text(length, u'#');
    EXPECT_EQ(win::CertGetNameStringW(context, type, flags, para, text.data(), length), length);
    EXPECT_EQ(text.back(), u'\0');
    text.pop_back();
    return text;
}

// Two OU values test that the first of a type wins, and the comma inside O tests that attribute
// lookup gives the raw value without quoting.
std::vector<Attribute> HolderSubject() {
    return {Utf8("C", "VN"),
            Utf8("ST", "Đà Nẵng"),
            Utf8("L", "Quận Hải Châu"),
            Utf8("O", "Công ty A, Chi nhánh B"),
            Utf8("OU", "Phòng Kế toán"),
            Utf8("OU", "Phòng Kinh doanh"),
            Utf8("CN", "Võ Minh Tuấn"),
            Utf8("UID", "CMND:201234567")};
}

// Has no locality, so the issuer_without_locality case expects the empty text.
std::vector<Attribute> IssuerName() {
    return {Utf8("C", "VN"), Utf8("O", "Quillet Test Group"),
            Utf8("OU", "Quillet Test Trust Network"),
            Utf8("CN", "Quillet Test Certification Authority")};
}

// The name becomes the test name, the oid is passed as the lookup parameter, and the flags may
// select the issuer instead of the subject.
struct AttributeCase {
    const char* name;
    const char* oid;
    win::DWORD flags;
    const char* expected;
};

class AttributeType : public testing::TestWithParam<AttributeCase> {};

// An attribute that is absent, or an oid string that is not dotted, gives the empty text rather
// than a failure.
TEST_P(AttributeType, gives_the_first_attribute_of_that_type_or_the_empty_text) {
    CertificateSpec spec;
    spec.subject = HolderSubject();
    spec.issuer = IssuerName();
    const ContextPtr context = CreateContext(spec);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(
        U8(NameString(context.get(), win::CERT_NAME_ATTR_TYPE, GetParam().flags, GetParam().oid)),
        GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CertGetNameStringW, AttributeType,
    testing::Values(AttributeCase{"common_name", win::szOID_COMMON_NAME, 0, "Võ Minh Tuấn"},
                    AttributeCase{"organization_with_comma_unquoted", win::szOID_ORGANIZATION_NAME,
                                  0, "Công ty A, Chi nhánh B"},
                    AttributeCase{"locality", win::szOID_LOCALITY_NAME, 0, "Quận Hải Châu"},
                    AttributeCase{"state", win::szOID_STATE_OR_PROVINCE_NAME, 0, "Đà Nẵng"},
                    AttributeCase{"first_of_two_units", win::szOID_ORGANIZATIONAL_UNIT_NAME, 0,
                                  "Phòng Kế toán"},
                    AttributeCase{"user_id", "0.9.2342.19200300.100.1.1", 0, "CMND:201234567"},
                    AttributeCase{"absent_street", win::szOID_STREET_ADDRESS, 0, ""},
                    AttributeCase{"not_an_oid", "common name", 0, ""},
                    AttributeCase{"issuer_common_name", win::szOID_COMMON_NAME,
                                  win::CERT_NAME_ISSUER_FLAG,
                                  "Quillet Test Certification Authority"},
                    AttributeCase{"issuer_without_locality", win::szOID_LOCALITY_NAME,
                                  win::CERT_NAME_ISSUER_FLAG, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// An absent attribute reports length 1 for both the sizing call and a 4-character buffer, and only
// text[0] is written, as the terminator.
TEST(CertGetNameStringW, gives_length_one_for_an_absent_attribute_as_registry_reads_it) {
    CertificateSpec spec;
    spec.subject = {Utf8("CN", "Nguyễn Văn A")};
    const ContextPtr context = CreateContext(spec);
    EXPECT_EQ(win::CertGetNameStringW(context.get(), win::CERT_NAME_ATTR_TYPE, 0,
                                      win::szOID_LOCALITY_NAME, nullptr, 0),
              1u);
    char16_t text[4] = {u'x', u'x', u'x', u'x'};
    EXPECT_EQ(win::CertGetNameStringW(context.get(), win::CERT_NAME_ATTR_TYPE, 0,
                                      win::szOID_LOCALITY_NAME, text, 4),
              1u);
    EXPECT_EQ(text[0], u'\0');
}

// altEmails and altDirectoryName fill the certificate's alternative name; per the cases below,
// they are used only when the subject offers nothing earlier in the order.
struct DisplayCase {
    const char* name;
    std::vector<Attribute> subject;
    std::vector<std::string> altEmails;
    std::vector<Attribute> altDirectoryName;
    const char* expected;
};

class SimpleDisplay : public testing::TestWithParam<DisplayCase> {};

// Per the cases: common name, then organizational unit, then organization, then the email
// attribute, then the alternative email, then the subject's first attribute; an empty subject
// falls back to the alternative directory name's common name, and with nothing at all the text is
// empty. Every case also checks the issuer's display name.
TEST_P(SimpleDisplay, takes_common_name_unit_organization_email_in_this_order) {
    CertificateSpec spec;
    spec.subject = GetParam().subject;
    spec.issuer = IssuerName();
    spec.altEmails = GetParam().altEmails;
    spec.altDirectoryName = GetParam().altDirectoryName;
    const ContextPtr context = CreateContext(spec);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(U8(NameString(context.get(), win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr)),
              GetParam().expected);
    EXPECT_EQ(U8(NameString(context.get(), win::CERT_NAME_SIMPLE_DISPLAY_TYPE,
                            win::CERT_NAME_ISSUER_FLAG, nullptr)),
              "Quillet Test Certification Authority");
}

INSTANTIATE_TEST_SUITE_P(
    CertGetNameStringW, SimpleDisplay,
    testing::Values(
        DisplayCase{"common_name", HolderSubject(), {}, {}, "Võ Minh Tuấn"},
        DisplayCase{"first_common_name",
                    {Utf8("CN", "Trần Văn Một"), Utf8("CN", "Trần Văn Hai")},
                    {},
                    {},
                    "Trần Văn Một"},
        DisplayCase{"unit_before_organization",
                    {Utf8("C", "VN"), Utf8("O", "Công ty B"), Utf8("OU", "Phòng IT")},
                    {},
                    {},
                    "Phòng IT"},
        DisplayCase{"organization_before_email",
                    {Utf8("emailAddress", "a@b.vn"), Utf8("O", "Công ty B")},
                    {},
                    {},
                    "Công ty B"},
        DisplayCase{
            "email_attribute", {Utf8("C", "VN"), Utf8("emailAddress", "a@b.vn")}, {}, {}, "a@b.vn"},
        DisplayCase{
            "alternative_email", {Utf8("C", "VN")}, {"lienhe@quillet.vn"}, {}, "lienhe@quillet.vn"},
        DisplayCase{"first_attribute", {Utf8("C", "VN"), Utf8("L", "Huế")}, {}, {}, "VN"},
        DisplayCase{"alternative_directory_name_of_empty_subject",
                    {},
                    {},
                    {Utf8("C", "VN"), Utf8("CN", "Hoàng Anh")},
                    "Hoàng Anh"},
        DisplayCase{"empty_subject", {}, {}, {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// A null context, a null OID for an attribute lookup, and type 99 each give length 1, the empty
// text, rather than 0.
TEST(CertGetNameStringW, gives_the_empty_text_for_what_it_cannot_read) {
    CertificateSpec spec;
    spec.subject = HolderSubject();
    const ContextPtr context = CreateContext(spec);
    EXPECT_EQ(win::CertGetNameStringW(nullptr, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                      nullptr, 0),
              1u);
    EXPECT_EQ(
        win::CertGetNameStringW(context.get(), win::CERT_NAME_ATTR_TYPE, 0, nullptr, nullptr, 0),
        1u);
    EXPECT_EQ(win::CertGetNameStringW(context.get(), 99, 0, nullptr, nullptr, 0), 1u);
}

// No encoded certificate is supplied (pbCertEncoded is null and cbCertEncoded is 0), so both
// results must come from info.Subject; subject must stay alive while the context is used.
TEST(CertGetNameStringW, reads_a_context_that_carries_only_its_names) {
    // A caller-made context without the encoded certificate still has names.
    auto subject = MakeName(HolderSubject());
    win::CERT_INFO info{};
    info.Subject = {static_cast<win::DWORD>(subject.size()), subject.data()};
    win::CERT_CONTEXT context{win::X509_ASN_ENCODING, nullptr, 0, &info, nullptr};
    EXPECT_EQ(U8(NameString(&context, win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr)),
              "Võ Minh Tuấn");
    EXPECT_EQ(
        U8(NameString(&context, win::CERT_NAME_ATTR_TYPE, 0, win::szOID_STATE_OR_PROVINCE_NAME)),
        "Đà Nẵng");
}

// With a 4-character buffer, "Võ Minh Tuấn" becomes the three characters "Võ " plus the
// terminator, and the return value is 4, the buffer size, not the full length.
TEST(CertGetNameStringW, cuts_the_name_to_a_small_buffer) {
    CertificateSpec spec;
    spec.subject = HolderSubject();
    const ContextPtr context = CreateContext(spec);
    char16_t text[4];
    EXPECT_EQ(win::CertGetNameStringW(context.get(), win::CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr,
                                      text, 4),
              4u);
    EXPECT_EQ(std::u16string(text), u"V\u00F5 ");
}

}  // namespace
