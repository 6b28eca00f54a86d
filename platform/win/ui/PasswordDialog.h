#pragma once

#include <optional>
#include <string>

namespace win {

// Asks for a password in the dialog program (--password); the text names
// what the password opens. No value when the user cancels or no dialog can
// be shown.
std::optional<std::string> AskPasswordDialog(const std::string& text);

}  // namespace win
