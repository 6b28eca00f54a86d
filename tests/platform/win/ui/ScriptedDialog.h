#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/TempDir.h"

// A stand-in for the dialog program with zenity's command line: a shell
// script in a fresh temporary folder that records each call's arguments and
// answers --list and --password with what the test set (each answer with a
// line end, as zenity writes it), or exits with status 1 (cancel) when no
// answer is set.
class ScriptedDialog {
public:
    ScriptedDialog();
    ~ScriptedDialog();
    ScriptedDialog(const ScriptedDialog&) = delete;
    ScriptedDialog& operator=(const ScriptedDialog&) = delete;

    // The script, for dialog.program or SetDialogProgram.
    std::string Program() const;

    // What the list dialog answers: a thumbprint; none cancels.
    void AnswerList(const std::optional<std::string>& line);
    // What the password dialog answers; none cancels.
    void AnswerPassword(const std::optional<std::string>& password);

    // The arguments of each call so far, in order.
    std::vector<std::vector<std::string>> Calls() const;
    // The calls whose first argument is `kind` ("--list", "--password").
    std::vector<std::vector<std::string>> CallsOf(const std::string& kind) const;
    void ForgetCalls();

private:
    void SetAnswer(const std::string& file, const std::optional<std::string>& line);
    TempDir folder_;
};

// The rows of a --list call: each row's column values.
std::vector<std::vector<std::string>> ListRows(const std::vector<std::string>& call);
// The value after an option ("--title" gives its text), or empty.
std::string OptionValue(const std::vector<std::string>& call, const std::string& option);
