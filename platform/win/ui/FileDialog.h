#pragma once

#include "win/crypt32/WinTypes.h"

namespace win {

// The open and save dialogs of the desktop, shown by the dialog program
// (zenity --file-selection). They only give a path; nothing is opened.

using HWND = void*;

inline constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
inline constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;

// The fields of the Windows record that the dialogs read and write.
struct OPENFILENAMEW {
    DWORD lStructSize = 0;  // sizeof(OPENFILENAMEW), else the call fails
    HWND hwndOwner = nullptr;
    // Pairs of display name and ";"-separated patterns, each a zero-ended
    // text, the list closed by an empty text. The pattern "*.*" means every
    // file, as on Windows.
    LPCWSTR lpstrFilter = nullptr;
    // The filter shown first (from 1). The dialog program always starts on
    // the first filter it is given, so the list is passed in its order.
    DWORD nFilterIndex = 0;
    LPWSTR lpstrFile = nullptr;  // the initial name in, the chosen path out
    DWORD nMaxFile = 0;          // units of lpstrFile, terminator included
    LPWSTR lpstrFileTitle = nullptr;
    DWORD nMaxFileTitle = 0;
    LPCWSTR lpstrInitialDir = nullptr;
    LPCWSTR lpstrTitle = nullptr;  // none: the program's own title
    DWORD Flags = 0;               // the program checks what it can; the flags are not passed on
};

// Show the dialog and wait until the user closes it. Nonzero when a path
// was chosen and fits in lpstrFile (written there with its terminator);
// zero when the user cancelled, no dialog could be shown, the record is
// malformed or the path does not fit or is not UTF-8.
BOOL GetOpenFileNameW(OPENFILENAMEW* info);
BOOL GetSaveFileNameW(OPENFILENAMEW* info);

}  // namespace win
