/*
 * Tests StripDiacritics, which replaces accented Vietnamese letters with their plain letters in
 * place, in a NUL-terminated UTF-16 buffer. Groups() lists every accented letter under its plain
 * letter, and the first two tests check each of the 134, first alone and then after a UTF-8 round
 * trip. Stripped() appends the terminator the function needs and checks that the function returns
 * its argument. The parameterized cases and the last test show what is left alone: other Latin
 * letters, combining accents, ASCII, surrogate pairs and anything after the terminator.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/TextUtils.h"

namespace {

// The accented letters of each plain letter, by code point.
struct TLetterGroup {
    char16_t plain;
    std::vector<char16_t> accented;
};

// The group sizes are 17 for A, a, O and o; 11 for E, e, U and u; 5 for I, i, Y and y; and 1 each
// for D and d. That gives 4*17 + 4*11 + 4*5 + 2 = 134.
const std::vector<TLetterGroup>& Groups() {
    static const std::vector<TLetterGroup> groups{
        {u'A',
         {0x00C1, 0x00C0, 0x1EA2, 0x00C3, 0x1EA0, 0x0102, 0x1EAE, 0x1EB0, 0x1EB2, 0x1EB4, 0x1EB6,
          0x00C2, 0x1EA4, 0x1EA6, 0x1EA8, 0x1EAA, 0x1EAC}},
        {u'a',
         {0x00E1, 0x00E0, 0x1EA3, 0x00E3, 0x1EA1, 0x0103, 0x1EAF, 0x1EB1, 0x1EB3, 0x1EB5, 0x1EB7,
          0x00E2, 0x1EA5, 0x1EA7, 0x1EA9, 0x1EAB, 0x1EAD}},
        {u'E',
         {0x00C9, 0x00C8, 0x1EBA, 0x1EBC, 0x1EB8, 0x00CA, 0x1EBE, 0x1EC0, 0x1EC2, 0x1EC4, 0x1EC6}},
        {u'e',
         {0x00E9, 0x00E8, 0x1EBB, 0x1EBD, 0x1EB9, 0x00EA, 0x1EBF, 0x1EC1, 0x1EC3, 0x1EC5, 0x1EC7}},
        {u'I', {0x00CD, 0x00CC, 0x1EC8, 0x0128, 0x1ECA}},
        {u'i', {0x00ED, 0x00EC, 0x1EC9, 0x0129, 0x1ECB}},
        {u'O',
         {0x00D3, 0x00D2, 0x1ECE, 0x00D5, 0x1ECC, 0x00D4, 0x1ED0, 0x1ED2, 0x1ED4, 0x1ED6, 0x1ED8,
          0x01A0, 0x1EDA, 0x1EDC, 0x1EDE, 0x1EE0, 0x1EE2}},
        {u'o',
         {0x00F3, 0x00F2, 0x1ECF, 0x00F5, 0x1ECD, 0x00F4, 0x1ED1, 0x1ED3, 0x1ED5, 0x1ED7, 0x1ED9,
          0x01A1, 0x1EDB, 0x1EDD, 0x1EDF, 0x1EE1, 0x1EE3}},
        {u'U',
         {0x00DA, 0x00D9, 0x1EE6, 0x0168, 0x1EE4, 0x01AF, 0x1EE8, 0x1EEA, 0x1EEC, 0x1EEE, 0x1EF0}},
        {u'u',
         {0x00FA, 0x00F9, 0x1EE7, 0x0169, 0x1EE5, 0x01B0, 0x1EE9, 0x1EEB, 0x1EED, 0x1EEF, 0x1EF1}},
        {u'Y', {0x00DD, 0x1EF2, 0x1EF6, 0x1EF8, 0x1EF4}},
        {u'y', {0x00FD, 0x1EF3, 0x1EF7, 0x1EF9, 0x1EF5}},
        {u'D', {0x0110}},
        {u'd', {0x0111}},
    };
    return groups;
}

std::u16string Stripped(std::u16string text) {
    // The function walks until it reaches a NUL, so one is appended. The result is then rebuilt
    // from the pointer, which stops at that NUL.
    text.push_back(u'\0');
    char16_t* result = StripDiacritics(text.data());
    EXPECT_EQ(result, text.data());
    return std::u16string(text.data());
}

TEST(StripDiacritics, all_134_letters_become_their_plain_letter) {
    std::set<char16_t> seen;
    for (const auto& group : Groups()) {
        for (const char16_t letter : group.accented) {
            // A letter listed in two groups fails here, so the 134 letters counted below are
            // distinct.
            EXPECT_TRUE(seen.insert(letter).second) << "listed twice: " << int(letter);
            EXPECT_EQ(Stripped(std::u16string(1, letter)), std::u16string(1, group.plain))
                << "U+" << std::hex << int(letter);
        }
    }
    EXPECT_EQ(seen.size(), 134u);
}

TEST(StripDiacritics, all_134_letters_round_trip_through_utf8) {
    std::u16string all;
    std::u16string plain;
    for (const auto& group : Groups()) {
        all += std::u16string(group.accented.begin(), group.accented.end());
        plain += std::u16string(group.accented.size(), group.plain);
    }
    // Converting through UTF-8 first shows that the converters keep all 134 letters, so stripping
    // text read from UTF-8 gives the same plain letters.
    const std::u16string converted = Utf8ToWide(WideToUtf8(all));
    EXPECT_EQ(converted, all);
    EXPECT_EQ(Stripped(converted), plain);
}

struct TStripCase {
    const char* name;
    std::u16string text;
    std::u16string expected;
};

void PrintTo(const TStripCase& testCase, std::ostream* out) { *out << testCase.name; }

class StripDiacriticsCases : public testing::TestWithParam<TStripCase> {};

TEST_P(StripDiacriticsCases, strips) { EXPECT_EQ(Stripped(GetParam().text), GetParam().expected); }

// The supplementary case shows a surrogate pair passing through unchanged without stopping the
// walk, since the letter after it is still stripped.
INSTANTIATE_TEST_SUITE_P(
    Cases, StripDiacriticsCases,
    testing::Values(TStripCase{"street_name", u"\u0110\u01B0\u1EDDng H\u1ED3", u"Duong Ho"},
                    TStripCase{"file_name", u"H\u1ED3 s\u01A1 k\u00FD s\u1ED1 1.pdf",
                               u"Ho so ky so 1.pdf"},
                    TStripCase{"other_latin_letters_stay", u"\u00C7a \u00F1o \u00FC\u00DF",
                               u"\u00C7a \u00F1o \u00FC\u00DF"},
                    // A plain letter followed by a combining acute accent is left as it is.
                    TStripCase{"decomposed_letter_stays", u"a\u0301", u"a\u0301"},
                    TStripCase{"ascii_stays", u"Tran Van B, 2024", u"Tran Van B, 2024"},
                    TStripCase{"empty", u"", u""},
                    TStripCase{"supplementary_stays", u"\U0001F600\u1EA1", u"\U0001F600a"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StripDiacritics, keeps_the_length_and_stops_at_the_terminator) {
    std::u16string text = u"\u00E1\u00E9";
    text.push_back(u'\0');
    text += u"\u00ED";  // after the terminator: not part of the text
    // Each letter stays one UTF-16 unit, so the length is kept. The unit left unchanged after the
    // terminator shows that the walk stops there.
    StripDiacritics(text.data());
    EXPECT_EQ(text, (std::u16string{u'a', u'e', u'\0', u'\u00ED'}));
}

}  // namespace
