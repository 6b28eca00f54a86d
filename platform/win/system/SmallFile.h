#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace win {

// Opens `path` for reading only when it is a regular file (links followed).
// Nothing waits on the way: a named pipe without a writer or a device is
// opened without blocking, seen for what it is and closed, and never read.
// Returns the descriptor (close-on-exec, reads block as usual), owned by the
// caller, or -1 with errno set: EISDIR for a folder, EINVAL for any other
// file that is not a regular file.
int OpenRegularFileForReading(const std::string& path);

// The whole contents of a regular file of at most `maxBytes`; nothing when
// the file is missing, not a regular file, larger, or cannot be read.
// Certificate, key and logo files are read this way: a huge file is no such
// file, and a file that grows while it is read stops at the limit.
std::optional<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes);

}  // namespace win
