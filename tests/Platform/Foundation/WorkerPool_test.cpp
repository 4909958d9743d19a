/*
 * Exercises a worker pool through its constructor, submit(), size() and destructor. The first test
 * makes four jobs wait for each other, so it passes only with real concurrency. The second counts
 * finished jobs after the pool is gone, which relies on the destructor draining the queue.
 */
#include "Platform/Foundation/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

using namespace lf;
using namespace std::chrono_literals;

TEST(WorkerPool, RunsWorkSideBySideOffTheCallingThread) {
    WorkerPool pool(4);
    EXPECT_EQ(pool.size(), 4);
    std::mutex mutex;
    std::condition_variable cv;
    int arrived = 0;
    int sawAllFour = 0;
    std::set<std::thread::id> threads;
    // Each job waits for the other three: this only completes if four run at once.
    for (int i = 0; i < 4; ++i)
        pool.submit([&] {
            std::unique_lock lock(mutex);
            threads.insert(std::this_thread::get_id());
            ++arrived;
            cv.notify_all();
            if (cv.wait_for(lock, 20s, [&] { return arrived == 4; })) ++sawAllFour;
            // This wakes the test's own thread, which waits on sawAllFour and not on arrived.
            cv.notify_all();
        });
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, 30s, [&] { return sawAllFour == 4; }));
    EXPECT_EQ(threads.size(), 4u);
    EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
}

TEST(WorkerPool, SurvivesAThrowingJobAndFinishesQueuedWorkWhenDestroyed) {
    std::atomic<int> done{0};
    {
        // The inner scope destroys the pool before done is read, and done outlives every job that
        // refers to it.
        WorkerPool pool(2);
        pool.submit([] { throw std::runtime_error("job failed"); });
        for (int i = 0; i < 20; ++i)
            pool.submit([&] {
                std::this_thread::sleep_for(1ms);
                ++done;
            });
    }
    EXPECT_EQ(done.load(), 20);
}
