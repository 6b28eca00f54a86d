// The rules that decide what "/fileSign" and "/signAndUpload" do with a
// path before any signer runs: extension, kind, file name, upload name and
// size limit, and the codes of the paths refused before signing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "common/AgentState.h"
#include "common/TextUtils.h"
#include "signing/FileSigning.h"
#include "signing/SignAndUpload.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace {

namespace fs = std::filesystem;

// Two kinds are compared because the endpoints differ: odt and ods are a kind for "/fileSign"
// only.
struct ExtensionCase {
    const char* name;
    std::u16string path;
    std::string extension;
    TFileKind fileSignKind;
    TFileKind uploadKind;
};

class ExtensionRuleTest : public ::testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionRuleTest, extension_and_kind_of_each_endpoint) {
    const ExtensionCase& c = GetParam();
    // The extension is the text after the last dot, even when it crosses a separator. Only ASCII
    // letters are lowered, and nothing is trimmed, so "pdf " and "Épdf" map to no kind.
    const std::string extension = FileExtensionOf(c.path);
    EXPECT_EQ(extension, c.extension);
    EXPECT_EQ(FileSignKindOf(extension), c.fileSignKind);
    EXPECT_EQ(SignAndUploadKindOf(extension), c.uploadKind);
}

using K = TFileKind;
INSTANTIATE_TEST_SUITE_P(
    Paths, ExtensionRuleTest,
    ::testing::Values(
        ExtensionCase{"empty_path", u"", "", K::None, K::None},
        ExtensionCase{"trailing_dot", u"C:\\docs\\report.", "", K::None, K::None},
        ExtensionCase{"upper_case_pdf", u"C:\\docs\\REPORT.PDF", "pdf", K::Pdf, K::Pdf},
        ExtensionCase{"upper_case_xlsx", u"C:\\docs\\book.XLSX", "xlsx", K::Office, K::Office},
        ExtensionCase{"only_the_last_dot", u"/home/an/data.backup.xml", "xml", K::Xml, K::Xml},
        ExtensionCase{"dot_in_a_folder", u"C:\\my.docs\\report", "docs\\report", K::None, K::None},
        ExtensionCase{"dot_in_a_linux_folder", u"/home/an/a.b/file", "b/file", K::None, K::None},
        ExtensionCase{"bare_kind_name", u"pdf", "pdf", K::Pdf, K::Pdf},
        ExtensionCase{"docx", u"hợp đồng.docx", "docx", K::Office, K::Office},
        ExtensionCase{"doc", u"a.Doc", "doc", K::Office, K::Office},
        ExtensionCase{"xls", u"a.xls", "xls", K::Office, K::Office},
        ExtensionCase{"odt_not_uploaded", u"a.odt", "odt", K::Office, K::None},
        ExtensionCase{"ods_not_uploaded", u"a.ODS", "ods", K::Office, K::None},
        ExtensionCase{"no_trimming", u"a.pdf ", "pdf ", K::None, K::None},
        ExtensionCase{"only_ascii_lowered", u"a.ÉPDF", "Épdf", K::None, K::None},
        ExtensionCase{"other_kind", u"notes.txt", "txt", K::None, K::None}),
    [](const auto& info) { return std::string(info.param.name); });

// The name is split at the last '/' or '\\', whichever comes later. A path that ends in a
// separator gives an empty name.
TEST(FileNameRule, part_after_the_last_separator_of_either_kind) {
    EXPECT_EQ(FileNameOf(u"C:\\docs\\a.pdf"), u"a.pdf");
    EXPECT_EQ(FileNameOf(u"/home/an/b.xml"), u"b.xml");
    EXPECT_EQ(FileNameOf(u"/home/an\\mixed/c.doc"), u"c.doc");
    EXPECT_EQ(FileNameOf(u"C:\\mixed/d\\e.xls"), u"e.xls");
    EXPECT_EQ(FileNameOf(u"plain.pdf"), u"plain.pdf");
    EXPECT_EQ(FileNameOf(u"/home/an/"), u"");
}

struct UploadNameCase {
    const char* name;
    std::u16string fileName;
    std::string uploadName;
};

class UploadNameTest : public ::testing::TestWithParam<UploadNameCase> {};

TEST_P(UploadNameTest, keeps_the_ascii_of_the_stripped_name) {
    // Dropping characters writes warnings to stderr; they are captured only to keep them out of
    // the test output.
    testing::internal::CaptureStderr();
    EXPECT_EQ(UploadNameOf(GetParam().fileName), GetParam().uploadName);
    testing::internal::GetCapturedStderr();
}

INSTANTIATE_TEST_SUITE_P(
    Names, UploadNameTest,
    ::testing::Values(
        UploadNameCase{"vietnamese", u"Hợp đồng.pdf", "Hop dong.pdf"},
        UploadNameCase{"capital_d_with_stroke", u"ĐƠN XIN NGHỈ.docx", "DON XIN NGHI.docx"},
        UploadNameCase{"sentence", u"Báo cáo tài chính 2024 (bản cuối).xlsx",
                       "Bao cao tai chinh 2024 (ban cuoi).xlsx"},
        UploadNameCase{"decomposed_marks_dropped", u"Ho\u031B\u0323p.pdf", "Hop.pdf"},
        UploadNameCase{"chinese", u"合同.pdf", ".pdf"},
        UploadNameCase{"outside_the_plane", u"a\U0001F600b.xml", "ab.xml"},
        UploadNameCase{"ascii_as_is", u"Plain-Name_1 (2).XML", "Plain-Name_1 (2).XML"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UploadName, each_dropped_byte_leaves_a_warning_line) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(UploadNameOf(u"合.pdf"), ".pdf");
    const std::string warnings = testing::internal::GetCapturedStderr();
    // One warning line is written per dropped UTF-8 byte, not per character.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(), '\n'), 3);  // 合 is three bytes
}

// A private temporary folder of this process, emptied before each test.
class RefusedBeforeSigningTest : public ::testing::Test {
protected:
    // Resets the global upload settings so that each test starts from the defaults.
    void SetUp() override { Upload = TUploadSettings{}; }

    // Files in the private temporary folder.
    std::vector<fs::path> WorkingFiles() const {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(runtime_.Path())) {
            if (!entry.is_directory()) files.push_back(entry.path());
        }
        return files;
    }
    std::u16string Path(const std::u16string& fileName) const {
        return Utf8ToWide(dir_.Path().string()) + u"/" + fileName;
    }

    TempDir runtime_;
    // Declared after runtime_, whose path it reads. It points XDG_RUNTIME_DIR at runtime_ for the
    // whole test, so working copies land where WorkingFiles looks for them.
    const ScopedEnv runtimeDir_{"XDG_RUNTIME_DIR", runtime_.Path().string()};
    TempDir dir_;
};

std::u16string Repeat(std::u16string_view unit, size_t count) {
    std::u16string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

struct RefusedCase {
    const char* name;
    std::u16string fileName;  // in a test folder; empty for the empty path
    std::u16string fileSignCode;
    std::u16string uploadCode;
};

class RefusedCodesTest : public RefusedBeforeSigningTest,
                         public ::testing::WithParamInterface<RefusedCase> {};

// File names are counted in UTF-16 units: "ệ" is one unit (three bytes),
// an emoji two.
TEST_P(RefusedCodesTest, answers_its_code_and_leaves_no_working_copy) {
    const RefusedCase& c = GetParam();
    // An empty name stands for the empty path itself, not for the test folder.
    const std::u16string path = c.fileName.empty() ? u"" : Path(c.fileName);
    const std::u16string output = Path(u"out");
    // Stdout is captured only to keep the signers' printing out of the test output.
    testing::internal::CaptureStdout();
    EXPECT_EQ(SignFileByType(path, output, 0, u""), c.fileSignCode);
    EXPECT_EQ(SignFileAndUpload(path, Path(u"working")), c.uploadCode);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(fs::exists(WideToUtf8(output)));
    EXPECT_EQ(WorkingFiles(), std::vector<fs::path>{});
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RefusedCodesTest,
    ::testing::Values(
        RefusedCase{"empty_path", u"", u"100400", u"100400"},
        RefusedCase{"trailing_dot", u"report.", u"100400", u"100400"},
        RefusedCase{"unknown_kind", u"notes.txt", u"100401", u"100401"},
        RefusedCase{"odt_only_for_file_sign", u"missing.odt", u"100201", u"100401"},
        RefusedCase{"name_of_100_units", Repeat(u"ệ", 96) + u".txt", u"100401", u"100401"},
        RefusedCase{"name_of_101_units", Repeat(u"ệ", 97) + u".txt", u"100402", u"100402"},
        RefusedCase{"name_of_101_units_any_kind", Repeat(u"a", 97) + u".pdf", u"100402", u"100402"},
        RefusedCase{"pairs_count_two_units", Repeat(u"\U0001F600", 48) + u"a.xml", u"100402",
                    u"100402"},
        RefusedCase{"pairs_of_100_units", Repeat(u"\U0001F600", 48) + u".txt", u"100401",
                    u"100401"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LimitCase {
    const char* name;
    off_t size;
    int32_t limit;
    bool exceeds;
};

class SizeLimitTest : public ::testing::TestWithParam<LimitCase> {};

// Sparse files give the large sizes without using the disk.
TEST_P(SizeLimitTest, signed_file_against_the_limit) {
    TempDir dir;
    WriteFile(dir / "signed", "");
    // truncate extends the empty file to the case's size.
    ASSERT_EQ(::truncate((dir / "signed").c_str(), GetParam().size), 0);
    EXPECT_EQ(ExceedsSizeLimit(Utf8ToWide((dir / "signed").string()), GetParam().limit),
              GetParam().exceeds);
}

INSTANTIATE_TEST_SUITE_P(
    Sizes, SizeLimitTest,
    ::testing::Values(LimitCase{"exactly_the_limit", 1000, 1000, false},
                      LimitCase{"one_byte_over", 1001, 1000, true},
                      LimitCase{"no_limit", 5000, 0, false},
                      LimitCase{"negative_limit", 5000, -1, false},
                      LimitCase{"largest_size_at_largest_limit", INT32_MAX, INT32_MAX, false},
                      LimitCase{"beyond_32_bits", off_t{INT32_MAX} + 1, INT32_MAX, true},
                      LimitCase{"beyond_32_bits_without_limit", off_t{INT32_MAX} + 1, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SizeLimit, missing_file_is_not_measured) {
    // A file that cannot be measured never counts as over the limit.
    EXPECT_FALSE(ExceedsSizeLimit(u"/nonexistent/quillet/signed.pdf", 10));
}

}  // namespace
