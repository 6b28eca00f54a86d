#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "ConnectionThreadPool.h"

namespace {

using namespace std::chrono_literals;

// Waits (generously) until `condition` holds.
template <class Condition>
bool Eventually(Condition condition, std::chrono::seconds within = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// Runs `work` on the pool and waits for its end; the id of the thread it ran on.
std::thread::id RunAndWait(
    TConnectionThreadPool& pool, std::function<void()> work = [] {}) {
    std::promise<std::thread::id> ran;
    auto done = ran.get_future();
    pool.Run([&ran, work] {
        work();
        ran.set_value(std::this_thread::get_id());
    });
    EXPECT_EQ(done.wait_for(20s), std::future_status::ready);
    return done.get();
}

TEST(ConnectionThreadPoolTest, thread_whose_work_ended_takes_the_next) {
    TConnectionThreadPool pool;
    const std::thread::id first = RunAndWait(pool);
    ASSERT_TRUE(Eventually([&] { return pool.Waiting() == 1; }));
    EXPECT_EQ(RunAndWait(pool), first);
    EXPECT_NE(first, std::this_thread::get_id());
}

TEST(ConnectionThreadPoolTest, each_running_work_has_a_thread_of_its_own) {
    TConnectionThreadPool pool;
    constexpr int kWorks = 8;
    std::atomic<int> started{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < kWorks; ++i) {
        pool.Run([&started, released] {
            ++started;
            released.wait();
        });
    }
    // Only works on threads of their own can all be running at once.
    EXPECT_TRUE(Eventually([&] { return started == kWorks; }));
    release.set_value();
}

TEST(ConnectionThreadPoolTest, work_that_throws_leaves_the_thread_serving) {
    TConnectionThreadPool pool;
    std::promise<std::thread::id> thrower;
    pool.Run([&thrower] {
        thrower.set_value(std::this_thread::get_id());
        throw std::runtime_error("a connection failed");
    });
    const std::thread::id first = thrower.get_future().get();
    ASSERT_TRUE(Eventually([&] { return pool.Waiting() == 1; }));
    EXPECT_EQ(RunAndWait(pool), first);
}

TEST(ConnectionThreadPoolTest, unused_thread_ends_and_the_next_work_gets_a_new_one) {
    TConnectionThreadPool pool;
    RunAndWait(pool);
    ASSERT_TRUE(Eventually([&] { return pool.Waiting() == 1; }));
    EXPECT_TRUE(Eventually([&] { return pool.Waiting() == 0; }))
        << "the thread ends after " << TConnectionThreadPool::kIdleLifetime.count() << " s unused";
    std::atomic<bool> ran{false};
    RunAndWait(pool, [&ran] { ran = true; });
    EXPECT_TRUE(ran);
}

TEST(ConnectionThreadPoolTest, destruction_waits_for_running_work) {
    std::atomic<bool> finished{false};
    {
        TConnectionThreadPool pool;
        RunAndWait(pool);  // leaves a thread waiting, which the destruction ends
        pool.Run([&finished] {
            std::this_thread::sleep_for(200ms);
            finished = true;
        });
    }
    EXPECT_TRUE(finished);
}

}  // namespace
