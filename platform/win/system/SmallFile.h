#pragma once

#include <cstdint>
#include <optional>
#include <string>

// The whole contents of a regular file of at most `maxBytes`; nothing when
// the file is missing, not a regular file, larger, or cannot be read.
// Certificate and key files are read this way: a huge file is no such file.
std::optional<std::string> ReadSmallFile(const std::string& path, int64_t maxBytes);
