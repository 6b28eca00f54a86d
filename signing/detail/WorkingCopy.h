#pragma once

#include <string>

// The working copy of one file-signing request: a path from TempFileNameW
// that the signer fills, written into the working-copy journal before the
// signer makes the file, so that even a crash leaves it to the next
// start-up's clean-up. The file is removed when the object goes unless
// Remove() has done it, so no working copy outlives its request, also when
// a signer throws; a failure to remove is ignored there.
class TWorkingCopy {
public:
    TWorkingCopy();
    ~TWorkingCopy();
    TWorkingCopy(const TWorkingCopy&) = delete;
    TWorkingCopy& operator=(const TWorkingCopy&) = delete;

    const std::u16string& Path() const { return path_; }
    // Removes the file now with _wremove; false when that failed.
    bool Remove();

private:
    std::u16string path_;
    bool removed_ = false;
};
