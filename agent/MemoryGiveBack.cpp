#include "MemoryGiveBack.h"

#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>

uint64_t ResidentBytes() {
    // Kept open for the process's life: a look is one read.
    static const int statm = ::open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    static const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (statm < 0 || pageSize <= 0) return 0;
    char text[128];
    const ssize_t count = ::pread(statm, text, sizeof text - 1, 0);
    if (count <= 0) return 0;
    text[count] = '\0';
    unsigned long long sizePages = 0;
    unsigned long long residentPages = 0;
    if (std::sscanf(text, "%llu %llu", &sizePages, &residentPages) != 2) return 0;
    return residentPages * static_cast<uint64_t>(pageSize);
}

TMemoryGiveBack::TMemoryGiveBack() : residentBefore_(ResidentBytes()) {}

bool TMemoryGiveBack::AfterWork() const {
    const uint64_t residentAfter = ResidentBytes();
    if (residentBefore_ == 0 || residentAfter <= residentBefore_ + kGrowthBytes) return false;
    ::malloc_trim(0);
    return true;
}
