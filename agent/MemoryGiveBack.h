#pragma once

#include <cstdint>

// Gives the allocator's free memory back to the system after work that made
// the process grow. glibc keeps the small blocks of freed work (the nodes of
// a parsed document's tree) in its arenas, where neither the threshold for
// mapped blocks nor its own trimming at the top of a heap returns them: a
// signed 50 MB XML file would leave some 700 MB resident.
class TMemoryGiveBack {
public:
    // Growth of the resident memory past which the free memory is given
    // back: far above what an ordinary request leaves behind, so that most
    // requests pay only for two looks at the resident size.
    static constexpr uint64_t kGrowthBytes = uint64_t{32} << 20;

    // Notes the resident memory now, before the work.
    TMemoryGiveBack();
    TMemoryGiveBack(const TMemoryGiveBack&) = delete;
    TMemoryGiveBack& operator=(const TMemoryGiveBack&) = delete;

    // After the work: gives the free memory of every arena back when the
    // process has grown by more than kGrowthBytes since; true when it did.
    bool AfterWork() const;

private:
    uint64_t residentBefore_;
};

// The resident memory of the process, from /proc/self/statm (opened once,
// read again at each look); 0 when it cannot be read.
uint64_t ResidentBytes();
