#pragma once

#include <atomic>
#include <shared_mutex>
#include <thread>

// A lock that many readers or one writer hold. Done releases whichever of
// the two the calling thread took.
class TElSharedResource {
public:
    void WaitToRead();
    void WaitToWrite();
    void Done();

private:
    std::shared_mutex mutex_;
    std::atomic<std::thread::id> writer_{};  // written and read by the thread holding the lock
};

// Holds a TElSharedResource exclusively for one scope.
class TElSharedResourceLock {
public:
    explicit TElSharedResourceLock(TElSharedResource& resource) : resource_(resource) {
        resource_.WaitToWrite();
    }
    ~TElSharedResourceLock() { resource_.Done(); }
    TElSharedResourceLock(const TElSharedResourceLock&) = delete;
    TElSharedResourceLock& operator=(const TElSharedResourceLock&) = delete;

private:
    TElSharedResource& resource_;
};
