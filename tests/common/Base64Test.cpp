/*
 * Tests the Base64 encoder and decoder that share one fixed-size buffer, Base64Buffer. Encoding
 * returns UTF-16 text held in that buffer, and decoding writes bytes into it and returns a count.
 * Encode and Decode adapt the raw calls to byte vectors and UTF-8, and CoreutilsBase64 checks the
 * longest encoding against the system base64 tool. Parameterized cases cover padding, the whole
 * alphabet, rejected characters and rejected lengths, while single tests pin down the buffer
 * limits and the decoder's use of its input as scratch. Because the buffer is shared, several
 * tests first fill it with known content so that what a refused call writes, or leaves alone, can
 * be seen.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Decodes a copy of `text` (the decoder scribbles over its input) and
// returns the count and the bytes it wrote.
std::pair<int32_t, Bytes> Decode(std::string text, size_t bytesToRead) {
    // Only the first bytesToRead bytes of the shared buffer are copied out, so a case lists just
    // the bytes it checks, and the returned count may be smaller than that, as with padding.
    const int32_t count = Base64Decode(text.data(), static_cast<uint32_t>(text.size()));
    const uint8_t* out = Base64Buffer.Bytes();
    return {count, Bytes(out, out + bytesToRead)};
}

// The same bytes encoded by coreutils' base64, an independent encoder.
std::string CoreutilsBase64(const Bytes& bytes) {
    TempDir scratch;
    WriteFile(scratch / "input", std::string(bytes.begin(), bytes.end()));
    // The -w0 option stops base64 from wrapping its output into lines, so the whole text can be
    // compared with one encoder call. The paths are single-quoted for the shell.
    RunCommand("base64 -w0 '" + (scratch / "input").string() + "' > '" +
               (scratch / "output").string() + "'");
    return ReadFile(scratch / "output");
}

std::string Encode(const Bytes& bytes) {
    // The encoder answers in UTF-16, and converting to UTF-8 lets the result be compared with
    // plain ASCII strings.
    return WideToUtf8(Base64Encode(bytes.data(), static_cast<int32_t>(bytes.size())));
}

Bytes Pattern(size_t size) {
    Bytes bytes(size);
    // Byte i is i*7+3 cut to 8 bits by the cast: 3, 10, 17, and so on, and 262 wraps to 6 at i=37.
    // Because 7 is odd, every 256 bytes hold each value once, so long inputs use the whole
    // alphabet.
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 + 3);
    return bytes;
}

// --- encoding --------------------------------------------------------------------

struct TEncodeCase {
    const char* name;
    std::string bytes;
    std::string text;
};

void PrintTo(const TEncodeCase& testCase, std::ostream* out) { *out << testCase.name; }

class Base64EncodeCases : public testing::TestWithParam<TEncodeCase> {};

TEST_P(Base64EncodeCases, encodes_with_padding) {
    const std::string& bytes = GetParam().bytes;
    EXPECT_EQ(Encode(Bytes(bytes.begin(), bytes.end())), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Base64EncodeCases,
    testing::Values(TEncodeCase{"one_byte", "A", "QQ=="}, TEncodeCase{"two_bytes", "AB", "QUI="},
                    TEncodeCase{"three_bytes", "ABC", "QUJD"},
                    TEncodeCase{"rfc4648_foobar", "foobar", "Zm9vYmFy"},
                    TEncodeCase{"rfc4648_fooba", "fooba", "Zm9vYmE="},
                    TEncodeCase{"high_bytes", "\xFB\xFF\xBF", "+/+/"},
                    TEncodeCase{"zero_bytes", std::string(4, '\0'), "AAAAAA=="}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Encode, returns_the_shared_buffer) {
    const uint8_t byte = 'A';
    // The pointers are compared, not the texts: the result lives in the shared buffer, so a caller
    // that keeps it has to copy it before the next call overwrites it.
    EXPECT_EQ(Base64Encode(&byte, 1), Base64Buffer.Wide());
}

TEST(Base64Encode, no_bytes_or_a_negative_count_gives_the_empty_text) {
    const uint8_t byte = 'A';
    for (const int32_t count : {0, -1, -100000}) {
        // Encoding one byte first leaves "QQ==" in the buffer, so an empty result shows that the
        // call wrote a terminator rather than handing back stale text.
        Base64Encode(&byte, 1);
        EXPECT_EQ(std::u16string(Base64Encode(&byte, count)), u"") << count;
    }
}

TEST(Base64Encode, largest_input_that_fits) {
    const Bytes input = Pattern(7677);
    const std::u16string text = Base64Encode(input.data(), 7677);
    // 7677 bytes are 2559 groups of three, giving 2559*4 = 10236 characters with no padding, and
    // the terminator lands at index 10236.
    EXPECT_EQ(text.size(), 10236u);
    EXPECT_EQ(Base64Buffer.Wide()[10236], u'\0');
    EXPECT_EQ(WideToUtf8(text), CoreutilsBase64(input));
}

TEST(Base64Encode, refuses_input_whose_text_would_not_fit) {
    const Bytes input = Pattern(7678);
    // Three bytes first leave four characters and a terminator at index 4. 7678 bytes would need
    // 2560 groups, which is 10240 units, so the refused call may blank only the first unit.
    Base64Encode(input.data(), 3);
    EXPECT_EQ(std::u16string(Base64Encode(input.data(), 7678)), u"");
    EXPECT_EQ(Base64Buffer.Wide()[4], u'\0') << "nothing written past the first unit";
}

// --- decoding --------------------------------------------------------------------

struct TDecodeCase {
    const char* name;
    std::string text;
    int32_t count;
    Bytes written;  // the bytes expected at the start of the buffer
};

void PrintTo(const TDecodeCase& testCase, std::ostream* out) { *out << testCase.name; }

class Base64DecodeCases : public testing::TestWithParam<TDecodeCase> {};

TEST_P(Base64DecodeCases, decodes) {
    const auto [count, bytes] = Decode(GetParam().text, GetParam().written.size());
    EXPECT_EQ(count, GetParam().count);
    EXPECT_EQ(bytes, GetParam().written);
}

// In these cases the count is three per group of four minus the number of '=' anywhere in the
// text, never below zero, while every group is still written. "QQ==QUJD" gives 6 - 2 = 4, with
// zeros where the pads were, and "Q===" gives 3 - 3 = 0. A length that is not a multiple of four,
// or any character outside the standard alphabet, gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64DecodeCases,
    testing::Values(
        TDecodeCase{"one_byte", "QQ==", 1, {0x41}},
        TDecodeCase{"two_bytes", "QUI=", 2, {0x41, 0x42}},
        TDecodeCase{"three_bytes", "QUJD", 3, {0x41, 0x42, 0x43}},
        TDecodeCase{"high_bytes", "+/+/", 3, {0xFB, 0xFF, 0xBF}},
        TDecodeCase{"pad_inside_counts_as_zero", "QQ==QUJD", 4, {0x41, 0, 0, 0x41, 0x42, 0x43}},
        TDecodeCase{"only_pads", "====", 0, {0, 0, 0}},
        TDecodeCase{"more_pads_than_bytes", "========", 0, {}},
        TDecodeCase{"three_pads", "Q===", 0, {0x40, 0, 0}}, TDecodeCase{"empty", "", 0, {}},
        TDecodeCase{"length_3", "QUJ", 0, {}}, TDecodeCase{"length_5", "QUJDQ", 0, {}},
        TDecodeCase{"length_6", "QUJDQQ", 0, {}}, TDecodeCase{"space", "QU JD", 0, {}},
        TDecodeCase{"space_in_group", "QU D", 0, {}}, TDecodeCase{"line_break", "QUJD\nQUJ", 0, {}},
        TDecodeCase{"minus_sign", "QUJ-", 0, {}}, TDecodeCase{"url_safe_underscore", "QU_D", 0, {}},
        TDecodeCase{"nul_byte", std::string("QU\0D", 4), 0, {}},
        TDecodeCase{"high_byte", "QU\xC3\x89", 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base64Decode, uses_the_text_as_scratch) {
    std::string text = "QUJD";
    ASSERT_EQ(Base64Decode(text.data(), 4), 3);
    // Each character is replaced by its 6-bit value before the bytes go into the buffer: Q=16,
    // U=20, J=9 and D=3.
    EXPECT_EQ(text, std::string("\x10\x14\x09\x03", 4));
    // A bad character stops the walk; the characters before it are replaced.
    std::string bad = "QU*D";
    EXPECT_EQ(Base64Decode(bad.data(), 4), 0);
    EXPECT_EQ(bad, std::string("\x10\x14*D", 4));
}

TEST(Base64Decode, a_bad_length_leaves_the_text_alone) {
    std::string text = "QUJDQ";
    // 5 is not a multiple of four, so the length is rejected before any character is converted.
    EXPECT_EQ(Base64Decode(text.data(), 5), 0);
    EXPECT_EQ(text, "QUJDQ");
}

TEST(Base64Decode, decodes_only_the_given_length) {
    std::string text = "QUJD!!!!";
    // Only the first four characters are read, so the '!' characters after them are never checked.
    EXPECT_EQ(Base64Decode(text.data(), 4), 3);
}

TEST(Base64Decode, largest_text_that_fits_round_trips) {
    const Bytes input = Pattern(20478);
    // Encode in two halves that fit the encoder, each a multiple of 3 bytes.
    const std::string text = Encode(Bytes(input.begin(), input.begin() + 7677)) +
                             Encode(Bytes(input.begin() + 7677, input.begin() + 15354)) +
                             Encode(Bytes(input.begin() + 15354, input.end()));
    // 27304 characters are 6826 groups, and 6826*3 = 20478 bytes, which is the count expected
    // back.
    ASSERT_EQ(text.size(), 27304u);
    const auto [count, bytes] = Decode(text, 20478);
    EXPECT_EQ(count, 20478);
    EXPECT_EQ(bytes, input);
}

TEST(Base64Decode, refuses_a_text_whose_bytes_would_not_fit) {
    // 27308 characters would decode to 6827*3 = 20481 bytes, three more than the accepted case.
    const std::string text(27308, 'A');
    std::string copy = text;
    // A known marker in the first byte shows whether the refused call touched the buffer.
    Base64Buffer.Bytes()[0] = 0x5A;
    EXPECT_EQ(Base64Decode(copy.data(), 27308), 0);
    EXPECT_EQ(Base64Buffer.Bytes()[0], 0x5A) << "the buffer is not touched";
    EXPECT_EQ(copy, text);
}

TEST(Base64, round_trips_every_length_up_to_64) {
    // Lengths 1 to 64 cover every remainder modulo 3, so each padding form is round-tripped many
    // times.
    for (size_t size = 1; size <= 64; ++size) {
        const Bytes input = Pattern(size);
        const auto [count, bytes] = Decode(Encode(input), size);
        EXPECT_EQ(count, static_cast<int32_t>(size));
        EXPECT_EQ(bytes, input) << size;
    }
}

}  // namespace
