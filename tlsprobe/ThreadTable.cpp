/*
 * Runs connection routines on joinable NSPR threads, at most kMaxThreads at once, and tracks them
 * in the shared slot table. launch_thread takes the table lock and, while the table is full, reaps
 * finished threads or waits on endCondition; it then fills a slot and starts the thread while
 * still holding the lock. thread_entry runs the routine, stores its result, marks the slot
 * finished and notifies. The main thread joins finished slots in reap_finished, which both
 * launch_thread and wait_for_threads call. run_client ties these steps together and frees the
 * table once every thread is joined.
 */
#include "tlsprobe/ThreadTable.h"

#include <cstdio>

#include "tlsprobe/Connection.h"
#include "tlsprobe/ErrorReport.h"

namespace tlsprobe {

ThreadTable threadTable{};

namespace {

void thread_entry(void* arg) {
    auto* slot = static_cast<ThreadSlot*>(arg);
    ThreadTable& table = *slot->table;
    // The launcher holds the lock until the thread is registered.
    PR_Lock(table.lock);
    PR_Unlock(table.lock);

    int result = -1;
    try {
        // If an exception escapes, result stays -1, so the slot still reaches the finished state
        // and gets joined.
        result = slot->routine(slot->address, slot->connection);
    } catch (...) {
        std::printf("Connection %d ended with an exception\n", slot->connection);
    }

    PR_Lock(table.lock);
    slot->result = result;
    slot->state = kSlotFinished;
    PR_NotifyCondVar(table.endCondition);
    PR_Unlock(table.lock);
}

// With the lock held: prints and joins every finished thread. Returns how
// many were joined.
int reap_finished(ThreadTable& table) {
    int joined = 0;
    for (int i = 0; i < table.slotsUsed; ++i) {
        ThreadSlot& slot = table.slots[i];
        if (slot.state != kSlotFinished) {
            continue;
        }
        std::printf("Thread in slot %d returned %d\n", i, slot.result);
        // Joining while holding the lock cannot deadlock, because a finished thread has already
        // released the lock and only returns.
        PR_JoinThread(slot.thread);
        slot.state = kSlotIdle;
        --table.running;
        ++joined;
    }
    return joined;
}

// Never runs past the array. Each non-idle slot is counted in running, and callers reach this only
// with running below kMaxThreads, so an idle or untaken slot always exists.
ThreadSlot& choose_slot(ThreadTable& table) {
    for (int i = 0; i < table.slotsUsed; ++i) {
        if (table.slots[i].state == kSlotIdle) {
            return table.slots[i];
        }
    }
    return table.slots[table.slotsUsed++];
}

bool create_lock(ThreadTable& table) {
    if (table.lock == nullptr) {
        table.lock = PR_NewLock();
        if (table.lock == nullptr) {
            return false;
        }
        table.endCondition = PR_NewCondVar(table.lock);
    }
    return table.endCondition != nullptr;
}

}  // namespace

int launch_thread(ThreadTable& table, ConnectionRoutine routine, const PRNetAddr* address,
                  int connection) {
    if (!create_lock(table)) {
        std::printf("Failed to launch thread!\n");
        return -1;
    }
    PR_Lock(table.lock);
    while (table.running >= kMaxThreads) {
        if (reap_finished(table) == 0) {
            PR_WaitCondVar(table.endCondition, PR_INTERVAL_NO_TIMEOUT);
        }
    }
    ThreadSlot& slot = choose_slot(table);
    slot.table = &table;
    slot.address = address;
    slot.connection = connection;
    slot.routine = routine;
    // The thread is created with the lock held, so the slot's fields are complete before
    // thread_entry reads them. Slot addresses stay fixed because slots is a std::array.
    PRThread* thread = PR_CreateThread(PR_USER_THREAD, thread_entry, &slot, PR_PRIORITY_NORMAL,
                                       PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0);
    if (thread == nullptr) {
        PR_Unlock(table.lock);
        std::printf("Failed to launch thread!\n");
        return -1;
    }
    slot.thread = thread;
    slot.state = kSlotRunning;
    ++table.running;
    const int slotIndex = static_cast<int>(&slot - table.slots.data());
    PR_Unlock(table.lock);
    std::printf("Launched thread in slot %d \n", slotIndex);
    return 0;
}

void wait_for_threads(ThreadTable& table) {
    if (table.lock == nullptr) {
        return;
    }
    PR_Lock(table.lock);
    while (table.running > 0) {
        if (reap_finished(table) == 0 && table.running > 0) {
            PR_WaitCondVar(table.endCondition, PR_INTERVAL_NO_TIMEOUT);
        }
    }
    for (int i = 0; i < table.slotsUsed; ++i) {
        if (table.slots[i].state != kSlotIdle) {
            std::fprintf(stderr, "Thread in slot %d is in state %d!\n", i, table.slots[i].state);
        }
    }
    PR_Unlock(table.lock);
}

// Call this only after wait_for_threads. It destroys the lock and condition variable and forgets
// the slots, so a later launch_thread creates them again.
void free_thread_table(ThreadTable& table) {
    table.slots = {};
    table.slotsUsed = 0;
    table.running = 0;
    if (table.endCondition != nullptr) {
        PR_DestroyCondVar(table.endCondition);
        table.endCondition = nullptr;
    }
    if (table.lock != nullptr) {
        PR_DestroyLock(table.lock);
        table.lock = nullptr;
    }
}

void run_client(std::uint16_t port, int connections, const char* host) {
    // Lives until every thread has been joined; the threads only read it.
    PRNetAddr address;
    if (const char* failedCall = resolve_first_address(host, port, address)) {
        report_error_and_exit(failedCall);
    }
    if (launch_thread(threadTable, run_connection, &address, 1) != 0) {
        report_error_and_exit("launch_thread");
    }
    // With 5 connections, connections 2 to 5 start only after connection 1 has been joined. If one
    // of these later launches fails, it is reported and the loop goes on, whereas a failure to
    // launch connection 1 ends the process.
    if (connections > 1) {
        wait_for_threads(threadTable);
        for (int connection = 2; connection <= connections; ++connection) {
            if (launch_thread(threadTable, run_connection, &address, connection) != 0) {
                report_error("launch_thread");
            }
        }
    }
    // Every thread is joined before address goes out of scope, because each slot still points at
    // it.
    wait_for_threads(threadTable);
    free_thread_table(threadTable);
}

}  // namespace tlsprobe
