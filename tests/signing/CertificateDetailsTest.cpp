/*
 * Tests the text helpers for certificate details and form input: serial numbers, local dates,
 * SHA-1 thumbprints and form value decoding. The date test sets TZ and calls tzset before each
 * group of checks, so each expectation is read in the zone set just before it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "TestCertStore.h"
#include "common/TextUtils.h"
#include "kit/SBException.h"
#include "signing/CertificateDetails.h"
#include "signing/TextPreparation.h"

namespace {

// Builds a FILETIME from UTC fields with zero seconds and milliseconds; a failed conversion fails
// the test.
win::FILETIME FileTimeOfUtc(win::WORD year, win::WORD month, win::WORD day, win::WORD hour,
                            win::WORD minute) {
    win::SYSTEMTIME fields{};
    fields.wYear = year;
    fields.wMonth = month;
    fields.wDay = day;
    fields.wHour = hour;
    fields.wMinute = minute;
    win::FILETIME time{};
    EXPECT_TRUE(win::SystemTimeToFileTime(&fields, &time));
    return time;
}

TEST(CertificateDetailsTest, serial_number_keeps_every_byte_most_significant_first) {
    struct Case {
        std::vector<win::BYTE> heldLeastSignificantFirst;
        std::u16string text;
    };
    const Case cases[] = {
        {{0xA2, 0x01}, u"01a2"},
        {{0xFF, 0x00}, u"00ff"},
        {{0x00}, u"00"},
        {{}, u""},
        {{0x0F, 0xE0, 0x7B, 0x00, 0x00}, u"00007be00f"},
    };
    // The blob holds the number least significant byte first; the text reverses it, two lowercase
    // hex digits per byte, keeping zero bytes. For {0x0F,0xE0,0x7B,0x00,0x00} the reversed bytes
    // 00 00 7b e0 0f give "00007be00f".
    for (Case c : cases) {
        const win::CRYPT_INTEGER_BLOB blob{
            static_cast<win::DWORD>(c.heldLeastSignificantFirst.size()),
            c.heldLeastSignificantFirst.data()};
        EXPECT_EQ(SerialNumberText(blob), c.text);
    }
}

TEST(CertificateDetailsTest, dates_are_local_time_with_the_separator_asked_for) {
    // This zone is UTC+7 with no summer time, so 07:05 UTC is 14:05. The detail separator puts two
    // spaces between date and time, the verify one a single space.
    setenv("TZ", "Asia/Ho_Chi_Minh", 1);
    tzset();
    const win::FILETIME march = FileTimeOfUtc(2016, 3, 7, 7, 5);
    EXPECT_EQ(LocalDateText(march, kDetailDateSeparator), u"03/07/2016  14:05");
    EXPECT_EQ(LocalDateText(march, kVerifyDateSeparator), u"03/07/2016 14:05");
    const win::FILETIME lateEvening = FileTimeOfUtc(2017, 12, 31, 20, 59);
    // 20:59 UTC plus seven hours passes midnight into the new year: 01/01/2018 03:59.
    EXPECT_EQ(LocalDateText(lateEvening, kVerifyDateSeparator), u"01/01/2018 03:59");
    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(LocalDateText(lateEvening, kDetailDateSeparator), u"12/31/2017  20:59");
    setenv("TZ", "Europe/Berlin", 1);  // summer time follows the moment
    tzset();
    // Berlin is UTC+2 in July and UTC+1 in January, so the same 10:00 UTC gives 12:00 and 11:00.
    EXPECT_EQ(LocalDateText(FileTimeOfUtc(2020, 7, 1, 10, 0), kDetailDateSeparator),
              u"07/01/2020  12:00");
    EXPECT_EQ(LocalDateText(FileTimeOfUtc(2020, 1, 1, 10, 0), kDetailDateSeparator),
              u"01/01/2020  11:00");
}

TEST(CertificateDetailsTest, thumbprint_is_sha1_in_upper_case) {
    certstore_test::TestCertStore store;
    const auto& der = store.Der("root");
    // The store's thumbprint is uppercase hex of SHA-1 over the DER, which CertThumbprintHex must
    // reproduce.
    EXPECT_EQ(CertThumbprintHex(der.data(), static_cast<win::DWORD>(der.size())),
              store.Thumbprint("root"));
    // Any bytes are hashed, not only a certificate: three ASCII bytes give a fixed 40-digit
    // digest.
    EXPECT_EQ(CertThumbprintHex(reinterpret_cast<const win::BYTE*>("abc"), 3),
              "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

TEST(TextPreparationTest, form_value_decoding) {
    struct Case {
        std::string value;
        std::string decoded;
    };
    // + becomes a space, but %2B and %2b stay a literal +. %00 yields a real NUL byte, hence the
    // two-character std::string, and non-ASCII bytes pass through.
    const Case cases[] = {
        {"abc", "abc"},
        {"a+b", "a b"},
        {"%41%2b%2B%26%3D", "A++&="},
        {"100%25", "100%"},
        {"Xin%20ch%C3%A0o", "Xin chào"},
        {"Đức", "Đức"},
        {"%00x", std::string("\0x", 2)},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DecodeFormValue(c.value), c.decoded) << c.value;
    // A % must be followed by two hex digits: a lone or truncated %, non-hex digits, or %% each
    // throw SBException.
    for (const char* bad : {"%", "%4", "abc%", "%zz", "%4g", "%%41"}) {
        EXPECT_THROW(DecodeFormValue(bad), SBException) << bad;
    }
}

}  // namespace
