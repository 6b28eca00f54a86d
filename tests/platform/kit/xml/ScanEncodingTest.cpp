// The scan of start tags reads what libxml2 decodes: documents written by
// glibc's iconv (the converter libxml2 uses) in each family of encodings,
// and the scan's own reading of every accepted encoding checked against
// iconv byte pair by byte pair.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cctype>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "BoundedLoad.h"
#include "kit/xml/BoundedXmlParse.h"
#include "kit/xml/detail/ScanText.h"
#include "win/system/WorkBudget.h"

namespace {

using xml_limits::kMaxAttributes;
using xml_limits::ScanStartTags;
using xml_limits::detail::FormOfName;
using xml_limits::detail::TextForm;

// `utf8` converted by iconv to `encoding`; empty when it cannot be.
std::string Encode(const std::string& utf8, const char* encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out(utf8.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = out.data();
    size_t outLeft = out.size();
    const size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    iconv(cd, nullptr, nullptr, &to, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1)) return "";
    out.resize(out.size() - outLeft);
    return out;
}

// Iconv's reading of `bytes` in `encoding` up to the first byte it cannot
// read, as the scan sees characters: ASCII as itself, any other as 0x80.
// Shift_JIS reads 0x5C and 0x7E as U+00A5 and U+203E, which no markup and
// no name holds, as the scan reads "\\" and "~".
std::string IconvView(iconv_t cd, const std::string& bytes, bool shiftJis, bool& whole) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    std::vector<char32_t> decoded(bytes.size() * 4 + 8);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char* to = reinterpret_cast<char*>(decoded.data());
    size_t outLeft = decoded.size() * sizeof(char32_t);
    whole = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1);
    if (whole) iconv(cd, nullptr, nullptr, &to, &outLeft);
    decoded.resize(decoded.size() - outLeft / sizeof(char32_t));
    std::string view;
    for (char32_t c : decoded) {
        if (shiftJis && (c == 0xA5 || c == 0x203E)) c = c == 0xA5 ? '\\' : '~';
        view += static_cast<char>(c < 0x80 ? c : 0x80);
    }
    return view;
}

// Runs of characters outside ASCII, and a letter before one, as one: an
// encoding that joins a base and a combining mark (windows-1258) makes one
// character of what the scan reads as two, both of which a name may hold.
std::string Joined(const std::string& view, bool letters) {
    std::string joined;
    for (const char c : view) {
        const bool letter =
            letters && !joined.empty() && std::isalpha(static_cast<unsigned char>(joined.back()));
        if (c == '\x80' && !joined.empty() && (joined.back() == '\x80' || letter)) {
            joined.back() = c;
            continue;
        }
        joined += c;
    }
    return joined;
}

// The scan's reading of `bytes`; nullopt when it refuses them (a control
// character).
std::optional<std::string> ScanView(TextForm form, const std::string& bytes) {
    std::string text;
    std::string refusal;
    if (!xml_limits::detail::ReadAs(form, bytes, text, refusal)) return std::nullopt;
    if (form != TextForm::Utf8 && form != TextForm::Bytes) return text;
    for (const char c : bytes) text += static_cast<unsigned char>(c) < 0x80 ? c : '\x80';
    return text;
}

// Every name the scan reads, and some as declarations write them.
std::vector<std::string> AcceptedNames() {
    std::vector<std::string> names = xml_limits::detail::ReadEncodingNames();
    for (const char* name : {"iso-8859-2", "Shift_JIS", "windows-1258", "Big5", "euc-jp", "gbk"})
        names.emplace_back(name);
    return names;
}

class AcceptedEncodingTest : public ::testing::TestWithParam<std::string> {};

TEST_P(AcceptedEncodingTest, reads_every_byte_pair_as_iconv_does) {
    const std::optional<TextForm> form = FormOfName(GetParam());
    ASSERT_TRUE(form.has_value()) << GetParam();
    iconv_t cd = iconv_open("UTF-32LE", GetParam().c_str());
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << "glibc does not know " << GetParam();
    const bool shiftJis = *form == TextForm::ShiftJis;
    size_t compared = 0;
    const auto compare = [&](const std::string& bytes) {
        bool whole = false;
        const std::optional<std::string> scanned = ScanView(*form, bytes);
        if (!scanned) return true;
        const std::string decoded = IconvView(cd, bytes, shiftJis, whole);
        const std::string expected = Joined(decoded, whole);
        const std::string seen = Joined(*scanned, whole);
        // Past a byte iconv cannot read, libxml2 reads nothing more.
        if (whole ? seen != expected : seen.compare(0, expected.size(), expected) != 0) {
            ADD_FAILURE() << GetParam() << ": bytes " << std::hex
                          << static_cast<int>(static_cast<unsigned char>(bytes[0])) << " "
                          << static_cast<int>(static_cast<unsigned char>(bytes[1])) << " iconv \""
                          << expected << "\" (" << (whole ? "whole" : "cut") << ") scan \"" << seen
                          << "\"";
            return false;
        }
        ++compared;
        return true;
    };
    for (int first = 0; first < 0x100; ++first) {
        for (int second = 0; second < 0x100; ++second) {
            std::string bytes{static_cast<char>(first), static_cast<char>(second), '"', '<'};
            if (!compare(bytes)) break;
        }
    }
    // GB18030's four-byte characters.
    for (int first : {0x81, 0x84, 0x90, 0xE3, 0xFE}) {
        for (int second = 0x30; second <= 0x39; ++second) {
            for (int third = 0; third < 0x100; ++third) {
                for (int fourth : {0x22, 0x30, 0x39, 0x3C, 0x41, 0x5D, 0x80, 0xFE}) {
                    compare(std::string{static_cast<char>(first), static_cast<char>(second),
                                        static_cast<char>(third), static_cast<char>(fourth), '"'});
                }
            }
        }
    }
    iconv_close(cd);
    EXPECT_GT(compared, 65536u);
}

INSTANTIATE_TEST_SUITE_P(Names, AcceptedEncodingTest, ::testing::ValuesIn(AcceptedNames()),
                         [](const auto& info) {
                             std::string name = info.param + "_" + std::to_string(info.index);
                             for (char& c : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name;
                         });

TEST(RefusedEncodingTest, encodings_that_write_markup_otherwise_are_refused) {
    for (const char* name : {"UTF-7", "UTF7", "IBM037", "EBCDIC-US", "CP037", "IBM500", "IBM1047",
                             "ISO-2022-JP", "ISO-2022-KR", "ISO-2022-CN", "HZ-GB-2312", "JOHAB",
                             "UTF-32", "UCS-2", "UTF-16LE", "UCS-4", "CP1026", "TSCII", "HTML"}) {
        EXPECT_FALSE(FormOfName(name).has_value()) << name;
    }
}

struct EncodedCase {
    const char* name;
    std::string bytes;
    bool refused;
    bool parses;  // libxml2 reads it when the scan accepts it
};

void PrintTo(const EncodedCase& c, std::ostream* out) { *out << c.name; }

std::string Declared(const char* encoding) {
    return std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>";
}

// A document of one element of `attributes` attributes, one of whose values
// holds `text`, written in `encoding` behind `prefix`.
// UTF-7 writes "<" and "=" otherwise; its declaration stays ASCII, so
// that libxml2 finds it.
std::string Document(const char* encoding, const std::string& declaration, size_t attributes,
                     const std::string& text, const std::string& prefix = "") {
    const std::string element = "<r v=\"" + text + "\"" + Attributes(attributes - 1) + "/>";
    if (std::string_view(encoding) == "UTF-7")
        return prefix + declaration + Encode(element, encoding);
    return prefix + Encode(declaration + element, encoding);
}

std::vector<EncodedCase> EncodedCases() {
    struct Family {
        const char* name;
        const char* encoding;  // iconv's name
        std::string declaration;
        std::string prefix;  // a byte-order mark
        std::string text;
        bool refused;
        bool parses;
    };
    const std::string vietnamese = "Việt ∀ \xF0\x9F\x98\x80";
    const Family families[] = {
        {"utf8", "UTF-8", "", "", vietnamese, false, true},
        {"utf8_bom_declared", "UTF-8", Declared("UTF-8"), "\xEF\xBB\xBF", vietnamese, false, true},
        {"utf16le_bom", "UTF-16LE", "", "\xFF\xFE", vietnamese, false, true},
        {"utf16be_bom", "UTF-16BE", "", "\xFE\xFF", vietnamese, false, true},
        {"utf16le_declared", "UTF-16LE", Declared("UTF-16"), "", vietnamese, false, true},
        {"utf16be_declared", "UTF-16BE", Declared("UTF-16"), "", vietnamese, false, true},
        {"ucs4be", "UTF-32BE", "", "", vietnamese, false, true},
        {"ucs4be_declared", "UTF-32BE", Declared("UCS-4"), "", vietnamese, false, true},
        // libxml2 2.9 fails every UCS-4 little-endian document at once.
        {"ucs4le", "UTF-32LE", "", "", vietnamese, false, false},
        {"iso_8859_1", "ISO-8859-1", Declared("ISO-8859-1"), "", "caf\xC3\xA9", false, true},
        {"windows_1258", "WINDOWS-1258", Declared("windows-1258"), "", "Vi\xE1\xBB\x87t", false,
         true},
        {"shift_jis", "SHIFT_JIS", Declared("Shift_JIS"), "", "ゾ日本", false, true},
        {"big5", "BIG5", Declared("Big5"), "", "中文", false, true},
        {"gb18030", "GB18030", Declared("GB18030"), "", "中文 ∀ Việt", false, true},
        {"euc_jp", "EUC-JP", Declared("EUC-JP"), "", "日本", false, true},
        {"ebcdic_declared", "IBM037", Declared("IBM037"), "", "caf\xC3\xA9", true, true},
        {"ebcdic_500", "IBM500", Declared("IBM500"), "", "caf\xC3\xA9", true, true},
        {"utf7", "UTF-7", Declared("UTF-7"), "", vietnamese, true, true},
        {"iso_2022_jp", "ISO-2022-JP", Declared("ISO-2022-JP"), "", "日本", true, true},
    };
    std::vector<EncodedCase> cases;
    for (const Family& f : families) {
        cases.push_back({f.name, Document(f.encoding, f.declaration, 3, f.text, f.prefix),
                         f.refused, f.parses});
        cases.push_back({f.name,
                         Document(f.encoding, f.declaration, kMaxAttributes + 1, f.text, f.prefix),
                         true, f.parses});
    }
    // A character whose bytes hold 0x22 (U+2200 in UCS-4, a Shift_JIS
    // second byte 0x5D) is no quote and no bracket.
    cases.push_back({"ucs4be_u2200_is_no_quote",
                     Encode("<r a=\"∀\"" + Attributes(kMaxAttributes + 1) + "/>", "UTF-32BE"), true,
                     true});
    cases.push_back({"shift_jis_second_byte_is_no_bracket",
                     Encode(Declared("Shift_JIS") + "<r><![CDATA[ゾ]> <!-- ]]><b" +
                                Attributes(kMaxAttributes + 1) + "/><!-- --></r>",
                            "SHIFT_JIS"),
                     true, true});
    // libxml2 swaps decoders after the declaration; the scan refuses it.
    cases.push_back(
        {"utf16_named_after_ascii",
         "<?xml version=\"1.0\" encoding=\"UTF-16LE\"" + Encode("?><r a=\"1\"/>", "UTF-16LE"), true,
         true});
    cases.push_back({"utf16le_named_utf16be",
                     Encode(Declared("UTF-16BE") + "<r a=\"1\"/>", "UTF-16LE"), true, false});
    cases.push_back({"ucs4_2143", std::string("\0\0<\0\0\0r\0", 8), true, false});
    for (auto& c : cases) {
        if (c.bytes.empty()) c.name = "not_encoded";
    }
    return cases;
}

class EncodedDocumentTest : public ::testing::TestWithParam<EncodedCase> {
protected:
    TempDir dir_;
};

TEST_P(EncodedDocumentTest, is_scanned_in_its_encoding_or_refused) {
    const EncodedCase& c = GetParam();
    ASSERT_FALSE(c.bytes.empty());
    const std::string refusal = ScanStartTags(c.bytes);
    EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
    const std::string failure = LoadFailure(dir_, c.bytes);
    if (c.refused) {
        EXPECT_NE(failure, "");
    } else if (c.parses) {
        EXPECT_EQ(failure, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Encodings, EncodedDocumentTest, ::testing::ValuesIn(EncodedCases()),
                         [](const auto& info) {
                             return std::string(info.param.name) + "_" + std::to_string(info.index);
                         });

TEST(EncodedDocumentRefusalTest, names_the_encoding_that_is_not_accepted) {
    const std::string refusal = ScanStartTags(Declared("UTF-7") + Encode("<r a=\"1\"/>", "UTF-7"));
    EXPECT_NE(refusal.find("UTF-7"), std::string::npos) << refusal;
    EXPECT_NE(refusal.find("not accepted"), std::string::npos) << refusal;
}

// The scan is work like the parse: a budget ends it, in every encoding.
TEST(ScanBudgetTest, a_spent_budget_ends_the_scan) {
    const std::string text(4 << 20, 'x');
    for (const std::string& document :
         {"<r>" + text + "</r>", "\xFF\xFE" + Encode("<r>" + text + "</r>", "UTF-16LE"),
          Declared("Shift_JIS") + "<r>" + text + "</r>"}) {
        win::TWorkBudget budget(1 << 20, std::chrono::seconds(60));
        try {
            ScanStartTags(document);
            ADD_FAILURE() << "the scan went past its budget";
        } catch (const win::TWorkInterrupted& interrupted) {
            EXPECT_EQ(interrupted.Reason(), win::TInterruptReason::Budget);
        }
    }
    EXPECT_EQ(ScanStartTags("<r>" + text + "</r>"), "");
}

}  // namespace
