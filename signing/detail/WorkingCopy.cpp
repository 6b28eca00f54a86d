#include "signing/detail/WorkingCopy.h"

#include "common/TempFiles.h"
#include "win/system/Files.h"

TWorkingCopy::TWorkingCopy() : path_(TempFileNameW()) {}

TWorkingCopy::~TWorkingCopy() {
    if (!removed_) _wremove(path_.c_str());
}

bool TWorkingCopy::Remove() {
    removed_ = true;
    return _wremove(path_.c_str()) == 0;
}
