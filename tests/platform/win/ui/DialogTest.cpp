/*
 * Tests CertSelectCertificateW and AskPasswordDialog against a ScriptedDialog that records each
 * call of the dialog program and answers with what the test set. It also tests RunDialogProgram
 * against small sh commands. The fixture fills a temporary store with three certificates and
 * describes a selection over its MY store, with a filter that hides "hidden". Tests read the
 * recorded --list call back through ListRows and OptionValue to check the rows shown. The
 * parameterized suite checks what the caller gets and the one line written to standard error for
 * each way a dialog program can end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ScriptedDialog.h"
#include "TestCertStore.h"
#include "support/ScopedEnv.h"
#include "win/crypt32/Crypt32.h"
#include "win/ui/CertSelectDialog.h"
#include "win/ui/DialogProgram.h"
#include "win/ui/PasswordDialog.h"

using namespace certstore_test;

namespace {

// Copies the certificate's encoded bytes so that contexts from different stores can be compared by
// content.
std::vector<uint8_t> DerOf(win::PCCERT_CONTEXT context) {
    return std::vector<uint8_t>(context->pbCertEncoded,
                                context->pbCertEncoded + context->cbCertEncoded);
}

// Lists every certificate but the one named "hidden".
win::BOOL HideOne(win::PCCERT_CONTEXT certificate, win::LPARAM hiddenDer, win::DWORD, win::DWORD) {
    // hiddenDer carries the address of the hidden certificate's DER bytes, set as lCustData in
    // SetUp; a true result keeps the certificate in the list.
    return DerOf(certificate) != *reinterpret_cast<const std::vector<uint8_t>*>(hiddenDer);
}

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both settings are reset to empty in TearDown, so later tests don't use this fixture's
        // script and store.
        win::SetDialogProgram(dialog.Program());
        win::SetCertStoreFolder(store.Folder().string());
        for (const char* name : {"first", "hidden", "second"}) {
            CertSpec spec = VietnameseSigner(name);
            // Only the last subject entry is renamed, giving each certificate a distinct display
            // name for the list rows.
            spec.subject.back().second = std::string("Nguyễn Văn ") + name;
            store.Add(spec);
        }
        // The MY store handle is closed in TearDown.
        my = win::CertOpenSystemStoreW(0, u"MY");
        info.dwSize = win::kCertSelectStructSize;
        info.dwFlags = win::CSS_ENABLEHOOK;
        info.szTitle = u"Select Certificate";
        info.cCertStore = 1;
        info.arrayCertStore = &my;
        info.cCertContext = 1;
        // The single result slot is chosen, which TearDown frees.
        info.arrayCertContext = &chosen;
        // Der returns a reference, so this address stays valid while the fixture's store lives.
        info.lCustData = reinterpret_cast<win::LPARAM>(&store.Der("hidden"));
        info.pfnFilter = &HideOne;
    }
    void TearDown() override {
        win::CertFreeCertificateContext(chosen);
        win::CertCloseStore(my, 0);
        win::SetDialogProgram("");
        win::SetCertStoreFolder("");
    }

    ScriptedDialog dialog;
    TestCertStore store;
    win::HCERTSTORE my = nullptr;
    win::PCCERT_CONTEXT chosen = nullptr;
    win::CERT_SELECT_STRUCT_W info{};
};

TEST_F(DialogTest, lists_what_the_filter_accepts_and_gives_the_picked_certificate) {
    // The scripted --list answer is the thumbprint of the row to pick.
    dialog.AnswerList(store.Thumbprint("second"));
    ASSERT_TRUE(win::CertSelectCertificateW(&info));
    ASSERT_NE(chosen, nullptr);
    EXPECT_EQ(DerOf(chosen), store.Der("second"));

    const auto calls = dialog.CallsOf("--list");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(OptionValue(calls[0], "--title"), "Select Certificate");
    const auto rows = ListRows(calls[0]);
    // Three certificates are in the store, but the filter drops "hidden", leaving two rows with
    // first before second.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][0], "Nguyễn Văn first");
    // Column 1 holds the issuer's name.
    EXPECT_EQ(rows[0][1], "Quillet Test Root CA");
    EXPECT_EQ(rows[0][3], store.Thumbprint("first"));
    EXPECT_EQ(rows[1][0], "Nguyễn Văn second");
    EXPECT_EQ(rows[1][3], store.Thumbprint("second"));
    // Only the width of the validity column is checked: two ten-character dates joined by " - "
    // make 23 characters, whatever the actual dates are.
    EXPECT_EQ(rows[1][2].size(), std::string("2025-01-01 - 2026-01-01").size());
}

TEST_F(DialogTest, without_a_filter_every_certificate_is_listed) {
    info.pfnFilter = nullptr;
    dialog.AnswerList(store.Thumbprint("hidden"));
    ASSERT_TRUE(win::CertSelectCertificateW(&info));
    EXPECT_EQ(DerOf(chosen), store.Der("hidden"));
    // All three rows are shown when no filter is given.
    EXPECT_EQ(ListRows(dialog.CallsOf("--list").at(0)).size(), 3u);
}

TEST_F(DialogTest, nothing_is_picked_when_the_dialog_gives_no_listed_certificate) {
    struct Case {
        const char* what;
        std::optional<std::string> answer;
        std::string program;
    };
    // Cancelled leaves no answer file, so the script exits with 1. The hidden thumbprint and
    // "0000" name no listed row. The last case's program cannot be started.
    const Case cases[] = {
        {"cancelled", std::nullopt, ""},
        {"a filtered-out certificate", store.Thumbprint("hidden"), ""},
        {"an unknown line", std::string("0000"), ""},
        {"no dialog program", store.Thumbprint("first"), "/nonexistent/zenity"},
    };
    for (const Case& c : cases) {
        dialog.AnswerList(c.answer);
        // An empty program in a case means the scripted dialog.
        win::SetDialogProgram(c.program.empty() ? dialog.Program() : c.program);
        EXPECT_FALSE(win::CertSelectCertificateW(&info)) << c.what;
        EXPECT_EQ(chosen, nullptr) << c.what;
    }
}

TEST_F(DialogTest, real_zenity_without_a_display_picks_nothing) {
    win::SetDialogProgram("zenity");
    // Both display variables are unset while these objects live, so a real zenity cannot show
    // anything and the choice fails.
    const ScopedEnv display("DISPLAY", std::nullopt);
    const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    EXPECT_FALSE(win::CertSelectCertificateW(&info));
    EXPECT_EQ(chosen, nullptr);
}

TEST_F(DialogTest, an_incomplete_description_shows_nothing) {
    // A missing result array or a missing description makes the call fail before any dialog
    // program runs, as the empty call log shows.
    info.arrayCertContext = nullptr;
    EXPECT_FALSE(win::CertSelectCertificateW(&info));
    EXPECT_FALSE(win::CertSelectCertificateW(nullptr));
    EXPECT_TRUE(dialog.Calls().empty());
}

TEST_F(DialogTest, password_dialog_gives_the_typed_text) {
    // The trailing space and diacritics are kept, while the line end that the script writes after
    // the answer is not part of it.
    dialog.AnswerPassword("mật khẩu có dấu cách ");
    EXPECT_EQ(win::AskPasswordDialog("Password for signer.key"), "mật khẩu có dấu cách ");
    const auto calls = dialog.CallsOf("--password");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(OptionValue(calls[0], "--title"), "Password for signer.key");
    dialog.AnswerPassword(std::nullopt);
    EXPECT_EQ(win::AskPasswordDialog("Password for signer.key"), std::nullopt);
    // An empty answer is still an answer, distinct from a cancel.
    dialog.AnswerPassword("");
    EXPECT_EQ(win::AskPasswordDialog("Password for signer.key"), "");
}

struct ProgramCase {
    const char* name;
    std::string program;
    std::vector<std::string> arguments;
    bool display;                       // DISPLAY set while it runs
    std::optional<std::string> answer;  // what the caller gets
    std::string reported;               // the line on standard error, if any
};

// Lets gtest name a failing case by its name instead of printing its fields.
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << c.name; }

class DialogProgramTest : public testing::TestWithParam<ProgramCase> {
protected:
    // Resets the program so that later tests get the default.
    void TearDown() override { win::SetDialogProgram(""); }
};

// The page gets an answer only after a clean exit; every end but an answer
// or a cancel with a display is said in one line naming the program.
TEST_P(DialogProgramTest, answers_after_a_clean_exit_and_reports_failures_in_one_line) {
    const ProgramCase& c = GetParam();
    // DISPLAY is set to :99 only when the case asks for a display; WAYLAND_DISPLAY is unset, so
    // DISPLAY alone decides.
    const ScopedEnv display("DISPLAY",
                            c.display ? std::optional<std::string>(":99") : std::nullopt);
    const ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    win::SetDialogProgram(c.program);
    testing::internal::CaptureStderr();
    const std::optional<std::string> answer = win::RunDialogProgram(c.arguments);
    const std::string reported = testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer, c.answer);
    // The expected line is built from the program and the case's text; a case with no text expects
    // nothing written.
    EXPECT_EQ(reported, c.reported.empty()
                            ? ""
                            : "quillet: dialog program \"" + c.program + "\" " + c.reported + "\n");
}

// The answer is the program's standard output unchanged, with a trailing line end or without one.
// Output from a failing program ("partial") is dropped, and exit status 1 is a silent cancel only
// while a display is set.
INSTANTIATE_TEST_SUITE_P(
    Ends, DialogProgramTest,
    testing::Values(
        ProgramCase{"answered", "sh", {"-c", "printf 'a b\\nc'"}, true, "a b\nc", ""},
        ProgramCase{"answered_without_display", "sh", {"-c", "echo path"}, false, "path\n", ""},
        ProgramCase{"cancelled", "sh", {"-c", "exit 1"}, true, std::nullopt, ""},
        ProgramCase{"cancelled_without_display",
                    "sh",
                    {"-c", "exit 1"},
                    false,
                    std::nullopt,
                    "found no display (DISPLAY and WAYLAND_DISPLAY are unset)"},
        ProgramCase{"failed",
                    "sh",
                    {"-c", "echo partial; exit 5"},
                    true,
                    std::nullopt,
                    "failed with exit status 5"},
        ProgramCase{
            "killed", "sh", {"-c", "kill -9 $$"}, true, std::nullopt, "was ended by signal 9"},
        ProgramCase{"missing",
                    "/nonexistent/dialog",
                    {"--list"},
                    true,
                    std::nullopt,
                    "cannot be started: No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty setting means the default zenity; any other value is used as given.
TEST(DialogProgramNameTest, empty_setting_is_zenity) {
    win::SetDialogProgram("/usr/bin/other");
    EXPECT_EQ(win::DialogProgram(), "/usr/bin/other");
    win::SetDialogProgram("");
    EXPECT_EQ(win::DialogProgram(), "zenity");
}

}  // namespace
