#include "win/ui/PasswordDialog.h"

#include "win/ui/DialogProgram.h"

std::optional<std::string> AskPasswordDialog(const std::string& text) {
    auto answer = RunDialogProgram({"--password", "--title", text});
    if (!answer) return std::nullopt;
    if (!answer->empty() && answer->back() == '\n') answer->pop_back();
    return answer;
}
