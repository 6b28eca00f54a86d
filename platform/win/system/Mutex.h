#pragma once

#include <memory>
#include <string>

namespace win {

// A named mutex of the user's session: a lock file named after the mutex in
// the user's private temporary folder. As on Windows, a mutex that already
// exists is opened rather than refused; the creator that asked for initial
// ownership holds an exclusive lock on the file until the handle goes.
class TNamedMutex {
public:
    TNamedMutex(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~TNamedMutex();
    TNamedMutex(const TNamedMutex&) = delete;
    TNamedMutex& operator=(const TNamedMutex&) = delete;

    // True when this handle holds the lock (asked for, and nobody else held it).
    bool Owned() const { return owned_; }

private:
    int fd_;  // -1 for an unnamed mutex
    bool owned_;
};

using TMutexHandle = std::unique_ptr<TNamedMutex>;

// Creates or opens the mutex `name`; a null or empty name gives an unnamed
// mutex. Security attributes are not supported and must be null. Returns
// null when the lock file cannot be opened.
TMutexHandle CreateMutexA(const void* securityAttributes, bool initialOwner, const char* name);

// The lock file that stands for the mutex `name` (every byte outside
// [A-Za-z0-9._-] written as %XX, so distinct names give distinct files).
std::string MutexLockFilePath(const std::string& name);

}  // namespace win
