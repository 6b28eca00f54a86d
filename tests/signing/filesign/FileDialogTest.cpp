// The file dialog when no dialog can be shown: the empty text, as for a
// cancelled dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

#include "common/Settings.h"
#include "signing/FileDialogs.h"
#include "support/ScopedSettings.h"

namespace {

class NoFileDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
            if (const char* value = getenv(name)) saved_.emplace_back(name, value);
            unsetenv(name);
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) setenv(name.c_str(), value.c_str(), 1);
        settings_.reset();
    }
    void UseProgram(const std::string& program) {
        TAgentSettings settings;
        settings.dialogProgram = program;
        settings_.emplace(settings);
    }

    std::vector<std::pair<std::string, std::string>> saved_;
    std::optional<ScopedSettings> settings_;
};

TEST_F(NoFileDialogTest, missing_program_gives_the_empty_text) {
    UseProgram("/nonexistent/quillet-dialog");
    EXPECT_EQ(ShowFileDialog(u"", true), u"");
    EXPECT_EQ(ShowFileDialog(u"/home/an/a_signed.pdf", false), u"");
}

TEST_F(NoFileDialogTest, zenity_without_a_display_gives_the_empty_text) {
    UseProgram("zenity");
    EXPECT_EQ(ShowFileDialog(u"", true), u"");
    EXPECT_EQ(ShowFileDialog(u"/home/an/a_signed.pdf", false), u"");
}

}  // namespace
