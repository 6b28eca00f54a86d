/*
 * Runs the dialog program in password mode and returns its output without one trailing newline.
 */
#include "win/ui/PasswordDialog.h"

#include "win/ui/DialogProgram.h"

namespace win {

std::optional<std::string> AskPasswordDialog(const std::string& text) {
    auto answer = RunDialogProgram({"--password", "--title", text});
    if (!answer) return std::nullopt;
    if (!answer->empty() && answer->back() == '\n') answer->pop_back();
    return answer;
}

}  // namespace win
