#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

// The threads of one port's connections. Each thread serves one connection
// at a time; when its connection ends it waits a little for the next one
// instead of ending, so that a busy port does not create and end a thread
// (and map and unmap its stack) for every connection. A thread left without
// work for kIdleLifetime ends, and with the last of them the allocator hands
// back the memory the connections left free.
class TConnectionThreadPool {
public:
    static constexpr auto kIdleLifetime = std::chrono::seconds(2);

    TConnectionThreadPool() = default;
    // Waits until every thread has ended; the work handed over must end by
    // itself (the owner stops its connections first).
    ~TConnectionThreadPool();
    TConnectionThreadPool(const TConnectionThreadPool&) = delete;
    TConnectionThreadPool& operator=(const TConnectionThreadPool&) = delete;

    // Runs `work` on a waiting thread, or on a new one. Throws
    // std::system_error when no thread can be started.
    void Run(std::function<void()> work);
    // Threads waiting for work now.
    int Waiting();
    // Joins the threads that have ended, so that their stacks go back.
    void JoinEnded();

private:
    void Serve(std::function<void()> work);

    std::mutex lock_;  // guards everything below
    std::condition_variable wakeUp_;
    std::condition_variable ended_;
    std::deque<std::function<void()>> handedOver_;  // not yet taken by a thread
    int waiting_ = 0;                               // threads waiting for work
    bool closing_ = false;
    // Every thread is joined, so that none is still ending when its owner,
    // or the process, goes: those running, and those that have left.
    std::unordered_map<std::thread::id, std::thread> running_;
    std::vector<std::thread> left_;
};
