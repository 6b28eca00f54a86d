#pragma once

#include <optional>
#include <string>

namespace win {

// What tells one version of a file from the next: a file replaced or
// rewritten gets another inode, size, modification or change time. The
// change time catches what the others miss: a rewrite that keeps the size
// and sets the modification time back, an inode used again. The mode tells
// a file made readable or unreadable even within one tick of the clock.
struct FileStamp {
    long long size = 0;
    long long modifiedNanoseconds = 0;
    long long changedNanoseconds = 0;
    unsigned mode = 0;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file or folder at `path` (links followed); none when it
// is missing or cannot be reached.
std::optional<FileStamp> StampOfFile(const std::string& path);

}  // namespace win
