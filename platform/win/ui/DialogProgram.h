#pragma once

#include <optional>
#include <string>
#include <vector>

// The program that shows the agent's modal dialogs (zenity, or a program with
// the same command line). The agent has no window of its own; every dialog
// is a run of this program, and the request that asked for it waits until
// the user closes it.

inline constexpr char kDefaultDialogProgram[] = "zenity";

void SetDialogProgram(const std::string& program);
std::string DialogProgram();

// Runs the dialog program with the arguments (no shell) and gives what it
// wrote to standard output when it exits with status 0. No value when the
// user cancels, the program fails (no display, for instance) or cannot be
// started.
std::optional<std::string> RunDialogProgram(const std::vector<std::string>& arguments);
