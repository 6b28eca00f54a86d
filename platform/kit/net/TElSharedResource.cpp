#include "kit/net/TElSharedResource.h"

void TElSharedResource::WaitToRead() { mutex_.lock_shared(); }

void TElSharedResource::WaitToWrite() {
    mutex_.lock();
    writer_ = std::this_thread::get_id();
}

void TElSharedResource::Done() {
    // Only the writing thread can find its own id here: while a writer holds
    // the lock no reader is inside, and readers never store an id.
    if (writer_.load() == std::this_thread::get_id()) {
        writer_ = std::thread::id{};
        mutex_.unlock();
    } else {
        mutex_.unlock_shared();
    }
}
