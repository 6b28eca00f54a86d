#pragma once

#include <cstdint>

namespace win {

using HMODULE = void*;

// Writes the full path of the running executable (the real path behind
// /proc/self/exe, as UTF-16) into `fileName`, a buffer of `size` units.
// Only the executable itself is known: `module` must be null.
//  - The path fits: it is written with its terminator; the result is its
//    length without the terminator.
//  - It does not fit: the first size - 1 units and a terminator are
//    written; the result is `size`.
//  - Failure (a module handle, size 0, an unreadable or undecodable path): 0.
uint32_t GetModuleFileNameW(HMODULE module, char16_t* fileName, uint32_t size);

}  // namespace win
