#pragma once

#include <cstdint>

// Gives the allocator's free memory back to the system after work that made
// the process grow. glibc keeps the small blocks of freed work (the nodes of
// a parsed document's tree) in its arenas, where neither the threshold for
// mapped blocks nor its own trimming at the top of a heap returns them: a
// signed 50 MB XML file would leave some 700 MB resident.
//
// The process's resident size is compared with the one after the last give
// back (or the least seen since). It is looked at only after work whose
// thread touched new pages, counted in its page faults: a count costs next
// to nothing, a look at the resident size a read of /proc.
class TMemoryGiveBack {
public:
    // Growth of the resident memory past which the free memory is given
    // back: far above what an ordinary request leaves behind.
    static constexpr uint64_t kGrowthBytes = uint64_t{32} << 20;
    // New pages the work's thread must touch before the resident size is
    // looked at; few enough that a growth of kGrowthBytes in huge pages
    // (2 MiB each) is seen as well.
    static constexpr int64_t kFaultsBeforeLook = 8;

    // The resident size now is what later growth is measured from; the
    // program calls it once it is idle after start-up.
    static void NoteIdle();

    // Notes the page faults of the calling thread, before the work.
    TMemoryGiveBack();
    TMemoryGiveBack(const TMemoryGiveBack&) = delete;
    TMemoryGiveBack& operator=(const TMemoryGiveBack&) = delete;

    // After the work, on the same thread: gives the free memory of every
    // arena back when the process has grown by more than kGrowthBytes;
    // true when it did.
    bool AfterWork() const;

private:
    int64_t faultsBefore_;
};

// The resident memory of the process, from /proc/self/statm (opened once,
// read again at each look); 0 when it cannot be read.
uint64_t ResidentBytes();
