#include "signing/detail/WorkingCopy.h"

#include "common/TempFiles.h"
#include "common/TextUtils.h"
#include "common/WorkingCopyJournal.h"
#include "win/system/Files.h"

namespace {

// A fresh name, journalled before any file can stand at it.
std::u16string JournalledName() {
    const std::string name = TempFileName();
    JournalWorkingCopy(name);
    return Utf8ToWide(name);
}

}  // namespace

TWorkingCopy::TWorkingCopy() : path_(JournalledName()) {}

TWorkingCopy::~TWorkingCopy() {
    if (!removed_) Remove();
}

bool TWorkingCopy::Remove() {
    const bool removed = win::_wremove(path_.c_str()) == 0;
    if (!removed_) ForgetWorkingCopy();  // once, or another request's entry would go
    removed_ = true;
    return removed;
}
