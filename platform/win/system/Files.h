#pragma once

#include <cstdint>

namespace win {

// The file operations of Kernel32 and the C runtime that the file signers
// use, on UTF-16 paths. Each sets errno when it fails.

// Copies the file `existingFileName` to `newFileName`. Only a regular file
// is read, and opening it never waits (a named pipe or a device fails with
// EINVAL, a folder with EISDIR). The bytes go to a file without a name in
// the new file's folder, which takes the name only when it is complete: a
// copy that fails at any point, or a crash, leaves what stood there as it
// was and no stray name, also when both names are the same file. What
// stands at `newFileName` is replaced only when it is a regular file or a
// link (the link itself, not followed); a folder (EISDIR), a device, a
// pipe or a socket (EINVAL) is refused and left alone. A file that is
// replaced keeps its permission bits; a new one gets 0666 less the umask.
// With `failIfExists`, anything already at `newFileName` is refused
// (EEXIST). Returns true on success.
bool CopyFileW(const char16_t* existingFileName, const char16_t* newFileName, bool failIfExists);

// Removes the file at `path` (not a folder). Returns 0, or -1 on failure.
int _wremove(const char16_t* path);

// The status of a file with its size as a signed 32-bit count.
struct _stat64i32 {
    uint32_t st_mode = 0;  // type and permission bits as stat gives them
    int32_t st_size = 0;
};

// Fills `status` for the file at `path` (links followed). Returns 0, or -1
// on failure; a size above 2^31 - 1 bytes fails with EOVERFLOW.
int _wstat64i32(const char16_t* path, struct _stat64i32* status);

}  // namespace win
