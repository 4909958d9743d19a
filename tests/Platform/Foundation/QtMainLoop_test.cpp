#include "Platform/Foundation/QtMainLoop.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <string>
#include <vector>

#include "Platform/Foundation/Task.h"

using namespace lf;

namespace {

double since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs the Qt event loop until quit() or a safety limit.
void runEvents(QEventLoop& events, int limitMs = 5000) {
    QTimer::singleShot(limitMs, &events, &QEventLoop::quit);
    events.exec();
}

}  // namespace

TEST(QtMainLoop, PostsFromTwoThreadsRunOnTheMainThreadInEachThreadsOrder) {
    QtMainLoop loop;
    EXPECT_EQ(MainLoop::current(), &loop);
    constexpr int perThread = 2000;
    QEventLoop events;
    std::vector<std::pair<int, int>> seen;
    bool allOnMain = true;
    auto poster = [&](int thread) {
        for (int i = 0; i < perThread; ++i)
            loop.post([&, thread, i] {
                seen.emplace_back(thread, i);
                allOnMain = allOnMain && loop.isMainThread();
                if (seen.size() == 2 * perThread) events.quit();
            });
    };
    std::thread a(poster, 0), b(poster, 1);
    runEvents(events);
    a.join();
    b.join();
    ASSERT_EQ(seen.size(), 2u * perThread);
    int next[2] = {0, 0};
    for (auto [thread, i] : seen) {
        ASSERT_EQ(i, next[thread]) << "thread " << thread;
        ++next[thread];
    }
    EXPECT_TRUE(allOnMain);
    bool otherIsMain = true;
    std::thread([&] { otherIsMain = loop.isMainThread(); }).join();
    EXPECT_FALSE(otherIsMain);
}

TEST(QtMainLoop, DelayedWorkFiresAfterItsDelayUnlessCancelled) {
    QtMainLoop loop;
    QEventLoop events;
    const auto t0 = std::chrono::steady_clock::now();
    bool cancelledRan = false;
    double fired = -1, firedFromThread = -1;
    bool threadTimerOnMain = false;
    std::vector<std::string> order;
    auto cancelled = loop.postAfter(0.05, [&] { cancelledRan = true; });
    loop.postAfter(0.1, [&] {
        fired = since(t0);
        order.push_back("0.1");
    });
    std::thread([&] {
        loop.postAfter(0.15, [&] {
            firedFromThread = since(t0);
            threadTimerOnMain = loop.isMainThread();
            order.push_back("0.15 from a thread");
            events.quit();
        });
    }).join();
    cancelled.cancel();
    // Not late: both fire before a Qt timer due at 0.6 s. Overdue timers fire in the order they fall due, so on
    // a loaded machine this stays a comparison of deadlines, not of how fast the loop got to them.
    QTimer::singleShot(600, &events, [&] { order.push_back("Qt timer at 0.6"); });
    runEvents(events);
    EXPECT_FALSE(cancelledRan);
    EXPECT_GE(fired, 0.1);
    EXPECT_GE(firedFromThread, 0.15);
    EXPECT_EQ(order, (std::vector<std::string>{"0.1", "0.15 from a thread"}));
    EXPECT_TRUE(threadTimerOnMain);
}

TEST(QtMainLoop, RunsATaskThatSleepsAndUsesAWorker) {
    QtMainLoop loop;
    QEventLoop events;
    const auto t0 = std::chrono::steady_clock::now();
    double slept = -1;
    bool workerOffMain = false, resumedOnMain = false;
    auto h = start([&]() -> Task<void> {
        co_await sleepFor(0.03);
        slept = since(t0);
        workerOffMain = co_await runOnWorker([&] { return !loop.isMainThread(); });
        resumedOnMain = loop.isMainThread();
        events.quit();
    });
    runEvents(events);
    EXPECT_TRUE(h.isDone());
    EXPECT_GE(slept, 0.03);
    EXPECT_TRUE(workerOffMain);
    EXPECT_TRUE(resumedOnMain);
}

TEST(QtMainLoop, RestoresThePreviousLoopAndDropsQueuedWork) {
    bool ran = false;
    {
        QtMainLoop loop;
        loop.post([&] { ran = true; });
        loop.postAfter(0, [&] { ran = true; });
    }
    EXPECT_EQ(MainLoop::current(), nullptr);
    QEventLoop events;
    QTimer::singleShot(20, &events, &QEventLoop::quit);
    events.exec();
    EXPECT_FALSE(ran);
}

// Closed as the application ends, a loop that threads still reach drops their work: posts and delayed work from the
// main thread and from a worker finishing after the close, and work queued before it, which is destroyed on the main
// thread and may post again as it goes.
TEST(QtMainLoop, AClosedLoopDropsWhatIsPostedFromAnyThread) {
    QtMainLoop loop;
    std::atomic<int> ran{0};
    struct PostsWhenDestroyed {
        QtMainLoop* loop;
        std::atomic<int>* ran;
        ~PostsWhenDestroyed() {
            if (loop) loop->post([r = ran] { ++*r; });
        }
    };
    auto queued = std::make_shared<PostsWhenDestroyed>(PostsWhenDestroyed{&loop, &ran});
    loop.post([queued, &ran] { ++ran; });
    queued.reset();
    loop.postAfter(0, [&] { ++ran; });
    std::mutex gate;
    std::unique_lock held(gate);
    std::thread worker([&] {
        std::lock_guard wait(gate);  // still busy when the loop closes
        loop.post([&] { ++ran; });
        loop.postAfter(0, [&] { ++ran; });
    });
    loop.close();
    held.unlock();
    worker.join();
    loop.post([&] { ++ran; });
    loop.postAfter(0, [&] { ++ran; });
    QEventLoop events;
    QTimer::singleShot(50, &events, &QEventLoop::quit);
    events.exec();
    EXPECT_EQ(ran.load(), 0);
    EXPECT_TRUE(loop.isMainThread());
    EXPECT_EQ(MainLoop::current(), &loop);
}

// What waits for the next event runs first in the outermost delivery the application marks once the loop runs,
// never in one nested inside it nor in one made before the loop runs, and on the main thread.
TEST(QtMainLoop, WorkWaitingForTheNextEventRunsAtTheStartOfTheOutermostDelivery) {
    QtMainLoop loop;
    std::vector<std::string> ran;
    bool onMain = true;
    std::thread([&] {
        loop.postBeforeNextEvent([&] {
            ran.push_back("waiting");
            onMain = loop.isMainThread();
        });
    }).join();
    // Launch: Qt delivers events as windows are made, before any loop runs.
    { MainLoop::EventScope launching(&loop); }
    EXPECT_TRUE(ran.empty());
    QEventLoop running;
    QTimer::singleShot(0, &running, [&] {
        {
            MainLoop::EventScope outer(&loop);
            ran.push_back("outer");
            loop.postBeforeNextEvent([&] { ran.push_back("next"); });
            {
                MainLoop::EventScope nested(&loop);
                ran.push_back("nested");
            }
            loop.runBeforeNextEvent();
        }
        EXPECT_EQ(ran, (std::vector<std::string>{"waiting", "outer", "nested"}));
        EXPECT_TRUE(onMain);
        { MainLoop::EventScope next(&loop); }
        EXPECT_EQ(ran.back(), "next");
        running.quit();
    });
    running.exec();
    ASSERT_EQ(ran.size(), 4u);

    // The loop has ended: what waits runs, and what comes later is dropped.
    loop.postBeforeNextEvent([&] { ran.push_back("at the end"); });
    loop.endWaitingWork();
    EXPECT_EQ(ran.back(), "at the end");
    loop.postBeforeNextEvent([&] { ran.push_back("after the end"); });
    {
        MainLoop::EventScope late(&loop);
    }
    EXPECT_EQ(ran.back(), "at the end");
}

TEST(QtMainLoop, AClosedLoopDropsWorkWaitingForTheNextEvent) {
    QtMainLoop loop;
    bool ran = false;
    loop.close();
    loop.postBeforeNextEvent([&] { ran = true; });
    loop.runBeforeNextEvent();
    EXPECT_FALSE(ran);
}
