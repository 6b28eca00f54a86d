#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ProbeProcess.h"
#include "common/TextUtils.h"
#include "platform/win/system/TestEnvironment.h"

namespace {

namespace fs = std::filesystem;

// Copies the probe to `folder/fileName`, runs it there and returns what it
// prints as the folder of its executable.
std::string ModuleDirectoryAt(const fs::path& folder, const std::string& fileName) {
    fs::create_directories(folder);
    const fs::path copy = folder / fileName;
    fs::copy_file(ProbePath(), copy);
    const TProbeRun run = RunProbe(copy, {"module-dir"});
    EXPECT_EQ(run.status, 0);
    std::string output = run.output;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

TEST(GetModuleDirectory, of_this_test_is_its_folder) {
    EXPECT_EQ(WideToUtf8(GetModuleDirectory()),
              fs::canonical("/proc/self/exe").parent_path().native());
}

struct TFolderCase {
    const char* name;
    std::string folder;    // under the scratch folder
    std::string fileName;  // of the copied executable
    std::string expected;  // under the scratch folder
};

void PrintTo(const TFolderCase& testCase, std::ostream* out) { *out << testCase.name; }

class ModuleDirectoryOfCopy : public testing::TestWithParam<TFolderCase> {};

TEST_P(ModuleDirectoryOfCopy, is_the_text_before_the_last_separator) {
    TempDir scratch;
    const std::string base = fs::canonical(scratch.Path());
    EXPECT_EQ(ModuleDirectoryAt(base + "/" + GetParam().folder, GetParam().fileName),
              base + "/" + GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ModuleDirectoryOfCopy,
    testing::Values(TFolderCase{"plain_folder", "Agent", "agent", "Agent"},
                    TFolderCase{"vietnamese_folder",
                                "Th\xC6\xB0 m\xE1\xBB\xA5"
                                "c",
                                "agent",
                                "Th\xC6\xB0 m\xE1\xBB\xA5"
                                "c"},
                    // A backslash is an ordinary character of a Linux file name, but the
                    // rule cuts at the last "\" as well as at the last "/".
                    TFolderCase{"backslash_in_file_name", "bin", "C:\\Agent\\agent.exe",
                                "bin/C:\\Agent"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(GetModuleDirectory, a_path_beyond_259_units_is_cut_first) {
    TempDir scratch;
    const std::string base = fs::canonical(scratch.Path());
    const std::string deep = base + "/" + std::string(150, 'd') + "/" + std::string(150, 'e');
    const std::u16string fullPath = Utf8ToWide(deep + "/agent");
    ASSERT_GT(fullPath.size(), 259u);
    const std::u16string cut = fullPath.substr(0, 259);
    const std::u16string expected = cut.substr(0, cut.rfind(u'/'));
    EXPECT_EQ(Utf8ToWide(ModuleDirectoryAt(deep, "agent")), expected);
}

}  // namespace
