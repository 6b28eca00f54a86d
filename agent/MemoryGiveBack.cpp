#include "MemoryGiveBack.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

// The resident size after the last give back, or the least seen since;
// written and read by every connection thread.
std::atomic<uint64_t> Baseline{0};

// The minor page faults of the calling thread so far; -1 when unknown.
int64_t ThreadPageFaults() {
    rusage usage{};
    if (::getrusage(RUSAGE_THREAD, &usage) != 0) return -1;
    return usage.ru_minflt;
}

void LowerBaseline(uint64_t resident) {
    uint64_t baseline = Baseline.load();
    while (resident < baseline && !Baseline.compare_exchange_weak(baseline, resident)) {
    }
}

}  // namespace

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

void TMemoryGiveBack::NoteIdle() { Baseline.store(ResidentBytes()); }

TMemoryGiveBack::TMemoryGiveBack() : faultsBefore_(ThreadPageFaults()) {}

bool TMemoryGiveBack::AfterWork() const {
    const int64_t faults = ThreadPageFaults();
    if (faultsBefore_ < 0 || faults < 0 || faults - faultsBefore_ < kFaultsBeforeLook) {
        return false;
    }
    const uint64_t resident = ResidentBytes();
    if (resident == 0) return false;
    if (resident <= Baseline.load() + kGrowthBytes) {
        LowerBaseline(resident);
        return false;
    }
    ::malloc_trim(0);
    Baseline.store(ResidentBytes());
    return true;
}
