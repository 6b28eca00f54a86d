/*
 * Tests CertNameToStrW on DER names built by MakeName: X.500 text in reversed or encoded order,
 * the short key for each attribute type or an "OID." prefix, quoting of values, multi-valued RDNs,
 * each string type's decoding, hexadecimal output for other value types, and the empty text for
 * input it cannot read. NameToStr runs the two-call protocol, first the length and then the text,
 * and checks that exactly one terminator ends the result. The tests compare UTF-8 through U8, or
 * UTF-16 directly where a character outside the BMP must be checked.
 */
#include <gtest/gtest.h>
#include <openssl/asn1.h>

#include <string>
#include <vector>

#include "TestCertificates.h"
#include "win/crypt32/Crypt32.h"

using namespace crypt32_test;

namespace {

// The default of NameToStr: reversing puts the last encoded RDN, here the common name, first.
constexpr win::DWORD kReversedX500 = win::CERT_X500_NAME_STR | win::CERT_NAME_STR_REVERSE_FLAG;

// The text through the two-call protocol: the length first, then the text.
std::u16string NameToStr(std::vector<uint8_t> der, win::DWORD strType = kReversedX500) {
    // The blob points into der, which is taken by value so that it outlives both calls.
    win::CERT_NAME_BLOB blob{static_cast<win::DWORD>(der.size()), der.data()};
    const win::DWORD length =
        win::CertNameToStrW(win::X509_ASN_ENCODING, &blob, strType, nullptr, 0);
    EXPECT_GE(length, 1u);
    std::u16string text(length, u'#');
    EXPECT_EQ(win::CertNameToStrW(win::X509_ASN_ENCODING, &blob, strType, text.data(), length),
              length);
    EXPECT_EQ(text.back(), u'\0');
    text.pop_back();
    // An embedded NUL would mean some part of the text was cut short or a terminator was written
    // early.
    EXPECT_EQ(text.find(u'\0'), std::u16string::npos);
    return text;
}

std::vector<Attribute> VietnameseSubject() {
    return {Utf8("C", "VN"),
            Utf8("ST", "Hà Nội"),
            Utf8("L", "Quận Cầu Giấy"),
            Utf8("O", "Công ty TNHH Phần mềm Quillet"),
            Utf8("OU", "CMND:012345678"),
            Utf8("OU", "MST:0101234567"),
            Utf8("CN", "Nguyễn Văn Đức")};
}

TEST(CertNameToStrW, writes_vietnamese_subject_common_name_first_when_reversed) {
    EXPECT_EQ(U8(NameToStr(MakeName(VietnameseSubject()))),
              "CN=Nguyễn Văn Đức, OU=MST:0101234567, OU=CMND:012345678, "
              "O=Công ty TNHH Phần mềm Quillet, L=Quận Cầu Giấy, S=Hà Nội, C=VN");
}

// Without the reverse flag, the RDNs come out in encoded order, country first.
TEST(CertNameToStrW, keeps_encoded_order_without_reverse_flag) {
    EXPECT_EQ(U8(NameToStr(MakeName(VietnameseSubject()), win::CERT_X500_NAME_STR)),
              "C=VN, S=Hà Nội, L=Quận Cầu Giấy, O=Công ty TNHH Phần mềm Quillet, "
              "OU=CMND:012345678, OU=MST:0101234567, CN=Nguyễn Văn Đức");
}

struct KeyCase {
    const char* type;
    const char* expected;
};

class AttributeKey : public testing::TestWithParam<KeyCase> {};

// Types with a known short name use it, such as ST as "S" and emailAddress as "E"; any other type,
// given to MakeName by name or as a dotted OID, is written as "OID." followed by its dotted OID.
TEST_P(AttributeKey, uses_the_windows_short_name_or_the_oid_prefix) {
    EXPECT_EQ(U8(NameToStr(MakeName({Utf8(GetParam().type, "VN")}))),
              std::string(GetParam().expected) + "=VN");
}

INSTANTIATE_TEST_SUITE_P(
    CertNameToStrW, AttributeKey,
    testing::Values(KeyCase{"CN", "CN"}, KeyCase{"L", "L"}, KeyCase{"O", "O"}, KeyCase{"OU", "OU"},
                    KeyCase{"C", "C"}, KeyCase{"ST", "S"}, KeyCase{"street", "STREET"},
                    KeyCase{"emailAddress", "E"}, KeyCase{"serialNumber", "SERIALNUMBER"},
                    KeyCase{"title", "T"}, KeyCase{"GN", "G"}, KeyCase{"initials", "I"},
                    KeyCase{"SN", "SN"}, KeyCase{"DC", "DC"},
                    KeyCase{"UID", "OID.0.9.2342.19200300.100.1.1"},
                    KeyCase{"postalCode", "OID.2.5.4.17"}, KeyCase{"2.5.4.97", "OID.2.5.4.97"},
                    KeyCase{"1.3.6.1.4.1.99999.7", "OID.1.3.6.1.4.1.99999.7"}));

struct QuotingCase {
    const char* value;
    const char* expected;
};

class ValueQuoting : public testing::TestWithParam<QuotingCase> {};

// Per the cases: a value is quoted when it holds a comma, plus, equals, angle bracket, hash,
// semicolon, newline or carriage return, or starts or ends with a blank; an inner quote is
// doubled, so a lone quote becomes four quotes. A backslash or two blanks inside need no quoting.
TEST_P(ValueQuoting, quotes_values_with_special_characters_and_doubles_inner_quotes) {
    EXPECT_EQ(U8(NameToStr(MakeName({Utf8("O", GetParam().value)}))),
              std::string("O=") + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    CertNameToStrW, ValueQuoting,
    testing::Values(QuotingCase{"Công ty A", "Công ty A"},
                    QuotingCase{"two  blanks inside", "two  blanks inside"},
                    QuotingCase{"Hà Nội, Việt Nam", "\"Hà Nội, Việt Nam\""},
                    QuotingCase{"Say \"xin chào\"", "\"Say \"\"xin chào\"\"\""},
                    QuotingCase{"\"", "\"\"\"\""}, QuotingCase{"A+B", "\"A+B\""},
                    QuotingCase{"A=B", "\"A=B\""}, QuotingCase{"<tag>", "\"<tag>\""},
                    QuotingCase{"#1", "\"#1\""}, QuotingCase{"A;B", "\"A;B\""},
                    QuotingCase{" leading", "\" leading\""},
                    QuotingCase{"trailing ", "\"trailing \""},
                    QuotingCase{"line\nbreak", "\"line\nbreak\""},
                    QuotingCase{"carriage\rreturn", "\"carriage\rreturn\""},
                    QuotingCase{"back\\slash", "back\\slash"},
                    QuotingCase{"MST:0101234567-001", "MST:0101234567-001"}));

// In the expected text, the attribute passed with true shares the RDN of the attribute before it,
// and the two are joined with " + ".
TEST(CertNameToStrW, joins_attributes_of_one_rdn_with_plus) {
    // Within an RDN the attributes come in encoded order; DER sorts the
    // shorter encoding first.
    const auto der = MakeName({Utf8("C", "VN"), Utf8("O", "Cơ quan Thử nghiệm"),
                               Utf8("CN", "Lê Thị B"), Utf8("UID", "CMND:012345678901", true)});
    EXPECT_EQ(U8(NameToStr(der)),
              "CN=Lê Thị B + OID.0.9.2342.19200300.100.1.1=CMND:012345678901, O=Cơ quan Thử "
              "nghiệm, C=VN");
}

// Only the value with the comma is quoted; SERIALNUMBER comes first because of the DER order
// inside the RDN.
TEST(CertNameToStrW, quotes_each_attribute_of_a_multi_valued_rdn_on_its_own) {
    const auto der = MakeName({Utf8("CN", "A, B"), Utf8("serialNumber", "1", true)});
    EXPECT_EQ(U8(NameToStr(der)), "SERIALNUMBER=1 + CN=\"A, B\"");
}

TEST(CertNameToStrW, quotes_an_empty_value) {
    // Given as an Attribute with an explicit UTF8String type so that the value can be empty; an
    // empty value is written as two quotes.
    const auto der = MakeName({{"O", "", V_ASN1_UTF8STRING}, Utf8("CN", "A")});
    EXPECT_EQ(U8(NameToStr(der)), "CN=A, O=\"\"");
}

// Uses CERT_X500_NAME_STR without the reverse flag, so the output follows encoded order, and
// compares UTF-16 so that U+1F600 is checked as its surrogate pair. A T61 value is read as UTF-8
// when well-formed and as Latin-1 otherwise.
TEST(CertNameToStrW, decodes_each_string_type) {
    const std::string bmp("\x1E\xA0\x00\x41", 4);        // U+1EA0 U+0041 big-endian
    const std::string universal("\x00\x01\xF6\x00", 4);  // U+1F600, outside the BMP
    const std::string latin1T61("M\xFCller");            // not UTF-8: Latin-1
    const std::string utf8T61("Nguy\xE1\xBB\x85n");      // well-formed UTF-8
    const auto der = MakeName({{"CN", bmp, V_ASN1_BMPSTRING},
                               {"O", universal, V_ASN1_UNIVERSALSTRING},
                               {"OU", latin1T61, V_ASN1_T61STRING},
                               {"L", utf8T61, V_ASN1_T61STRING},
                               {"C", "VN", V_ASN1_PRINTABLESTRING},
                               {"emailAddress", "a@b.vn", V_ASN1_IA5STRING}});
    EXPECT_EQ(NameToStr(der, win::CERT_X500_NAME_STR),
              u"CN=\u1EA0A, O=\U0001F600, OU=M\u00FCller, L=Nguy\u1EC5n, C=VN, E=a@b.vn");
}

// A name of one RDN whose attribute of type 1.2.3.4 has the given encoded value.
std::vector<uint8_t> NameWithValue(std::vector<uint8_t> value) {
    // Each insert at the front wraps everything so far with a one-byte length, so the whole
    // encoding must stay short enough for that length byte.
    std::vector<uint8_t> attribute = {0x06, 0x03, 0x2A, 0x03, 0x04};
    attribute.insert(attribute.end(), value.begin(), value.end());
    attribute.insert(attribute.begin(), {0x30, static_cast<uint8_t>(attribute.size())});
    attribute.insert(attribute.begin(), {0x31, static_cast<uint8_t>(attribute.size())});
    attribute.insert(attribute.begin(), {0x30, static_cast<uint8_t>(attribute.size())});
    return attribute;
}

TEST(CertNameToStrW, writes_a_value_of_another_type_as_hexadecimal_encoding) {
    // The value's whole encoding, including its leading two bytes, is written as hexadecimal after
    // "#".
    EXPECT_EQ(U8(NameToStr(NameWithValue({0x03, 0x02, 0x00, 0xAB}))), "OID.1.2.3.4=#030200AB");
}

TEST(CertNameToStrW, gives_the_empty_text_for_an_empty_name) {
    EXPECT_EQ(NameToStr(MakeName({})), u"");
}

// Every case gives 1 for both the sizing call and the writing call, and writes the terminator at
// text[0]; text starts with 'x' so that a missed write shows.
TEST(CertNameToStrW, gives_the_empty_text_for_what_it_cannot_read) {
    std::vector<uint8_t> der = MakeName(VietnameseSubject());
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        win::DWORD encoding;
        win::DWORD strType;
    };
    // Dropping the last byte or adding a zero byte after the name must both fail, so the whole
    // blob has to be exactly one name.
    std::vector<uint8_t> truncated(der.begin(), der.end() - 1);
    std::vector<uint8_t> trailing = der;
    trailing.push_back(0);
    const std::vector<Case> cases = {
        {"truncated", truncated, win::X509_ASN_ENCODING, kReversedX500},
        {"trailing byte", trailing, win::X509_ASN_ENCODING, kReversedX500},
        {"not a name", {0x04, 0x01, 0x00}, win::X509_ASN_ENCODING, kReversedX500},
        {"no bytes", {}, win::X509_ASN_ENCODING, kReversedX500},
        {"no X.509 encoding", der, win::PKCS_7_ASN_ENCODING, kReversedX500},
        {"simple name type", der, win::X509_ASN_ENCODING, 1},
        {"unknown flag", der, win::X509_ASN_ENCODING, kReversedX500 | 0x10000000},
    };
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        win::CERT_NAME_BLOB blob{static_cast<win::DWORD>(c.bytes.size()), c.bytes.data()};
        EXPECT_EQ(win::CertNameToStrW(c.encoding, &blob, c.strType, nullptr, 0), 1u);
        char16_t text[8] = {u'x', u'x'};
        EXPECT_EQ(win::CertNameToStrW(c.encoding, &blob, c.strType, text, 8), 1u);
        EXPECT_EQ(text[0], u'\0');
    }
    // A null blob is treated the same way, giving length 1.
    EXPECT_EQ(win::CertNameToStrW(win::X509_ASN_ENCODING, nullptr, kReversedX500, nullptr, 0), 1u);
}

// The PKCS #7 encoding bit beside the X.509 bit is accepted; "CN=A" is 4 characters plus the
// terminator, which makes 5.
TEST(CertNameToStrW, accepts_the_message_encoding_beside_the_certificate_encoding) {
    auto der = MakeName({Utf8("CN", "A")});
    win::CERT_NAME_BLOB blob{static_cast<win::DWORD>(der.size()), der.data()};
    char16_t text[8] = {};
    EXPECT_EQ(win::CertNameToStrW(win::X509_ASN_ENCODING | win::PKCS_7_ASN_ENCODING, &blob,
                                  kReversedX500, text, 8),
              5u);
    EXPECT_EQ(std::u16string(text), u"CN=A");
}

// "CN=Trần, C=VN" is 13 characters plus the terminator, which makes 14. A 6-character buffer takes
// "CN=Tr" and the terminator, and returns 6, the buffer size; a 1-character buffer gets only the
// terminator.
TEST(CertNameToStrW, cuts_the_text_to_a_small_buffer_and_terminates_it) {
    auto der = MakeName({Utf8("C", "VN"), Utf8("CN", "Trần")});
    win::CERT_NAME_BLOB blob{static_cast<win::DWORD>(der.size()), der.data()};
    EXPECT_EQ(win::CertNameToStrW(win::X509_ASN_ENCODING, &blob, kReversedX500, nullptr, 0), 14u);
    char16_t text[6];
    std::fill(std::begin(text), std::end(text), u'x');
    EXPECT_EQ(win::CertNameToStrW(win::X509_ASN_ENCODING, &blob, kReversedX500, text, 6), 6u);
    EXPECT_EQ(std::u16string(text), u"CN=Tr");
    char16_t one[1] = {u'x'};
    EXPECT_EQ(win::CertNameToStrW(win::X509_ASN_ENCODING, &blob, kReversedX500, one, 1), 1u);
    EXPECT_EQ(one[0], u'\0');
}

}  // namespace
