#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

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

// Works that each hold their thread until released. Works may be started
// from several threads.
class HeldWorks {
public:
    explicit HeldWorks(TConnectionThreadPool& pool) : pool_(pool) {}
    ~HeldWorks() {
        for (int work = 0; work < Count(); ++work) Release(work);
    }
    void Start(int count) {
        for (int i = 0; i < count; ++i) {
            auto release = std::make_shared<std::promise<void>>();
            std::shared_future<void> released = release->get_future().share();
            int work = 0;
            {
                std::lock_guard<std::mutex> lock(lock_);
                work = static_cast<int>(releases_.size());
                releases_.push_back(std::move(release));
            }
            pool_.Run([this, work, released] {
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    threads_[work] = std::this_thread::get_id();
                }
                released.wait();
            });
        }
    }
    int Started() {
        std::lock_guard<std::mutex> lock(lock_);
        return static_cast<int>(threads_.size());
    }
    // The thread of a started work, numbered from 0 in the order of Start.
    std::thread::id ThreadOf(int work) {
        std::lock_guard<std::mutex> lock(lock_);
        return threads_.at(work);
    }
    void Release(int work) {
        std::shared_ptr<std::promise<void>> release;
        {
            std::lock_guard<std::mutex> lock(lock_);
            release = releases_.at(static_cast<size_t>(work));
        }
        try {
            release->set_value();
        } catch (const std::future_error&) {
            // Released before.
        }
    }

private:
    int Count() {
        std::lock_guard<std::mutex> lock(lock_);
        return static_cast<int>(releases_.size());
    }

    TConnectionThreadPool& pool_;
    std::mutex lock_;  // guards both lists
    std::vector<std::shared_ptr<std::promise<void>>> releases_;
    std::map<int, std::thread::id> threads_;  // of the works that started
};

TEST(ConnectionThreadPoolTest, work_beyond_the_most_threads_waits_for_a_busy_one) {
    TConnectionThreadPool pool;
    pool.SetMostThreads(2);
    HeldWorks works(pool);
    works.Start(2);
    ASSERT_TRUE(Eventually([&] { return works.Started() == 2; }));
    std::thread third([&] { works.Start(1); });
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(works.Started(), 2) << "no third thread while two are busy";
    const std::thread::id freed = works.ThreadOf(0);
    works.Release(0);
    ASSERT_TRUE(Eventually([&] { return works.Started() == 3; }));
    EXPECT_EQ(works.ThreadOf(2), freed) << "the freed thread takes it";
    third.join();
}

TEST(ConnectionThreadPoolTest, work_is_refused_when_no_thread_comes_free) {
    TConnectionThreadPool pool;
    pool.SetMostThreads(1);
    HeldWorks works(pool);
    works.Start(1);
    ASSERT_TRUE(Eventually([&] { return works.Started() == 1; }));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(pool.Run([] {}), std::system_error);
    EXPECT_GE(std::chrono::steady_clock::now() - start, TConnectionThreadPool::kBusyWait);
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
