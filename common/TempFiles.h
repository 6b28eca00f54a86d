#pragma once

#include <string>

// Fresh temporary names in the user's private temporary folder:
// "<folder>/s<pid>.<sequence>", pid and sequence in base 36 (digits, then
// "a" to "z"). The sequence is one for the whole process, starts at 0, and
// moves past every name at which a file, folder or link already stands.
// Naming creates nothing. Throws win::TempFolderError when the private folder
// is refused.

// The next name as UTF-8.
std::string TempFileName();

// The next name of the same sequence as UTF-16.
std::u16string TempFileNameW();

// Creates `path` as a new, empty file that only the user can read and
// write, refusing an existing file and a link at that path. Returns the
// open descriptor (read-write, close-on-exec), owned by the caller. Throws
// std::system_error naming the path.
int CreateExclusiveFile(const std::string& path);

// `value` in base 36 with lower-case letters.
std::string ToBase36(unsigned long long value);
