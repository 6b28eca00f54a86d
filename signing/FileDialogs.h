#pragma once

#include <string>

// The open and save dialogs that let the page ask the user for a file.

// Shows the open dialog (`open` true) or the save dialog with `initialPath`
// in its name box (cut to 10239 units) and the filter list of PDF, Office
// and XML files. Gives the chosen full path, or the empty text when the
// user cancelled or no dialog could be shown.
std::u16string ShowFileDialog(const std::u16string& initialPath, bool open);

// "/OpenFile": answers the chosen path and keeps it in SelectedFilePath.
int HandleOpenFile(std::string& reply);
// "/SaveFile": proposes SelectedFilePath with its last "." turned into
// "_signed." (kept in SelectedFilePath) and answers the chosen path.
int HandleSaveFile(std::string& reply);
