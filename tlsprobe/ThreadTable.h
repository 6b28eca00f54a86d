#pragma once

// The connection threads: at most kMaxThreads at a time, in a fixed table of
// slots that the main thread fills, reaps and joins.

#include <prcvar.h>
#include <prlock.h>
#include <prnetdb.h>
#include <prthread.h>

#include <array>
#include <cstdint>

namespace tlsprobe {

inline constexpr int kMaxThreads = 32;

using ConnectionRoutine = int (*)(const PRNetAddr* address, int connection);

struct ThreadTable;

enum SlotState : int { kSlotIdle = 0, kSlotRunning = 1, kSlotFinished = 2 };

struct ThreadSlot {
    ThreadTable* table;
    const PRNetAddr* address;
    int connection;
    int result;
    ConnectionRoutine routine;
    PRThread* thread;
    int state;  // SlotState: idle -> running -> finished -> idle once joined
};

// `lock` guards every other field and all slots.
struct ThreadTable {
    PRLock* lock;
    PRCondVar* endCondition;  // notified each time a connection thread finishes
    std::array<ThreadSlot, kMaxThreads> slots;
    int slotsUsed;  // slots taken so far; an idle one below it is reused
    int running;    // threads started and not yet joined
};

// The process-wide table, zero at start.
extern ThreadTable threadTable;

// Starts `routine` on a thread of its own, first joining finished threads
// while all slots are busy. 0, or -1 when no thread could be started.
int launch_thread(ThreadTable& table, ConnectionRoutine routine, const PRNetAddr* address,
                  int connection);

// Joins every started thread; returns when none is left running.
void wait_for_threads(ThreadTable& table);

void free_thread_table(ThreadTable& table);

// Resolves the host, runs connection 1 alone, then connections 2 to N at once.
void run_client(std::uint16_t port, int connections, const char* host);

}  // namespace tlsprobe
