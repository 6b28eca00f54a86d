/*
 * ScriptedDialog's constructor writes a sh script into its temporary folder. Each time the script
 * runs, it appends that call's arguments to calls.log, then prints the list-answer or
 * password-answer file or exits with 1 when the file is absent. AnswerList and AnswerPassword
 * write those files, and Calls parses the log back into argument lists. ListRows and OptionValue
 * take apart one recorded call in zenity's command-line form.
 */
#include "ScriptedDialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

// Arguments are written one per line, each line escaped so that a line end
// inside an argument stays on its line; a call ends with a line "END".
constexpr char kScript[] = R"SH(#!/bin/sh
dir=$(dirname "$0")
for argument in "$@"; do
  printf 'ARG %s\n' "$(printf '%s' "$argument" | tr '\n' '\036')" >> "$dir/calls.log"
done
echo END >> "$dir/calls.log"
case "$1" in
  --list) answer="$dir/list-answer" ;;
  --password) answer="$dir/password-answer" ;;
  *) answer="$dir/other-answer" ;;
esac
[ -f "$answer" ] || exit 1
cat "$answer"
)SH";

}  // namespace

ScriptedDialog::ScriptedDialog() {
    // The script is run directly as the dialog program, so it needs mode 0700 to be executable by
    // the owner.
    std::ofstream(folder_ / "dialog.sh") << kScript;
    ::chmod((folder_ / "dialog.sh").c_str(), 0700);
}

ScriptedDialog::~ScriptedDialog() = default;

std::string ScriptedDialog::Program() const { return (folder_ / "dialog.sh").string(); }

void ScriptedDialog::SetAnswer(const std::string& file, const std::optional<std::string>& line) {
    std::error_code ignored;
    // The old answer is removed first, so a nullopt leaves no file and the script exits with 1; a
    // missing file is not an error.
    std::filesystem::remove(folder_ / file, ignored);
    // Binary mode with a single line end, so the file holds exactly the answer and one line end.
    if (line) std::ofstream(folder_ / file, std::ios::binary) << *line << '\n';
}

void ScriptedDialog::AnswerList(const std::optional<std::string>& line) {
    SetAnswer("list-answer", line);
}

void ScriptedDialog::AnswerPassword(const std::optional<std::string>& password) {
    SetAnswer("password-answer", password);
}

std::vector<std::vector<std::string>> ScriptedDialog::Calls() const {
    std::vector<std::vector<std::string>> calls;
    std::ifstream log(folder_ / "calls.log");
    std::vector<std::string> current;
    std::string line;
    // Arguments accumulate until an END line; lines after the last END, from a call still being
    // written, are left out.
    while (std::getline(log, line)) {
        if (line == "END") {
            calls.push_back(current);
            current.clear();
        } else if (line.rfind("ARG ", 0) == 0) {
            std::string argument = line.substr(4);
            // Undoes the script's tr, turning \036 back into line ends.
            std::replace(argument.begin(), argument.end(), '\036', '\n');
            current.push_back(argument);
        }
    }
    return calls;
}

std::vector<std::vector<std::string>> ScriptedDialog::CallsOf(const std::string& kind) const {
    std::vector<std::vector<std::string>> matching;
    for (const auto& call : Calls()) {
        // A call with no arguments is skipped rather than indexed.
        if (!call.empty() && call.front() == kind) matching.push_back(call);
    }
    return matching;
}

void ScriptedDialog::ForgetCalls() {
    std::error_code ignored;
    std::filesystem::remove(folder_ / "calls.log", ignored);
}

std::vector<std::vector<std::string>> ListRows(const std::vector<std::string>& call) {
    size_t columns = 0;
    size_t firstValue = 0;
    // Cells start after the last option. --column skips its header and counts a column, --title
    // and --text skip their value, and other options stand alone. For
    // {"--list","--title","T","--column","A","--column","B","x","y"}: columns 2, firstValue 7.
    for (size_t i = 0; i < call.size(); ++i) {
        if (call[i] == "--column") {
            ++columns;
            ++i;
            firstValue = i + 1;
        } else if (call[i].rfind("--", 0) == 0) {
            if (call[i] == "--title" || call[i] == "--text") ++i;
            firstValue = i + 1;
        }
    }
    std::vector<std::vector<std::string>> rows;
    // Cells are cut into rows of columns values, so the example gives one row {"x","y"}; a final
    // short row is dropped, and without --column no rows are given.
    for (size_t i = firstValue; columns > 0 && i + columns <= call.size(); i += columns) {
        rows.emplace_back(call.begin() + static_cast<std::ptrdiff_t>(i),
                          call.begin() + static_cast<std::ptrdiff_t>(i + columns));
    }
    return rows;
}

std::string OptionValue(const std::vector<std::string>& call, const std::string& option) {
    // The last argument has no value after it and is never matched; the first occurrence wins.
    for (size_t i = 0; i + 1 < call.size(); ++i) {
        if (call[i] == option) return call[i + 1];
    }
    return "";
}
