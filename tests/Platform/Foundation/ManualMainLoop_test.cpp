/*
 * Checks a main loop driven by hand: posted work, timers and its clock move on when a test calls
 * advance(), runPending() or runUntil(), so no test sleeps. Callbacks record into local variables,
 * and the tests compare what ran, in which order and at what loop time.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;

TEST(ManualMainLoop, PostedWorkRunsInOrderAndTimersFireInDueOrder) {
    ManualMainLoop loop;
    std::vector<std::string> seen;
    // Registered first but due last: due time decides, and registration order only breaks ties, as
    // with t1 and t1b.
    loop.postAfter(2.0, [&] { seen.push_back("t2"); });
    loop.postAfter(1.0, [&] { seen.push_back("t1"); });
    loop.postAfter(1.0, [&] { seen.push_back("t1b"); });
    loop.post([&] { seen.push_back("p1"); });
    loop.post([&] {
        seen.push_back("p2");
        loop.post([&] { seen.push_back("p3"); });
    });
    // No timer is due at 0.5. p3, posted by p2 while it runs, is still handled in this same call.
    loop.advance(0.5);
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p2", "p3"}));
    loop.advance(1.0);
    EXPECT_EQ(seen, (std::vector<std::string>{"p1", "p2", "p3", "t1", "t1b"}));
    loop.advance(1.0);
    EXPECT_EQ(seen.back(), "t2");
}

TEST(ManualMainLoop, CancelledTimerNeverRunsAndTimeIsSeenAtFireTime) {
    ManualMainLoop loop;
    const double start = loop.clock().monotonic();
    double firedAt = -1;
    bool cancelledRan = false;
    auto h = loop.postAfter(1.0, [&] { cancelledRan = true; });
    loop.postAfter(3.0, [&] { firedAt = loop.clock().monotonic() - start; });
    h.cancel();
    EXPECT_EQ(loop.pendingTimers(), 1u);
    loop.advance(10);
    EXPECT_FALSE(cancelledRan);
    // The clock stops at each due time on the way: the callback reads 3, not the 10 that advance()
    // was asked for.
    EXPECT_DOUBLE_EQ(firedAt, 3.0);
    EXPECT_DOUBLE_EQ(loop.clock().monotonic() - start, 10.0);
}

TEST(ManualMainLoop, WorkPostedFromAnotherThreadRunsOnTheMainThread) {
    ManualMainLoop loop;
    bool ranOnMain = false;
    std::thread t([&] { loop.post([&] { ranOnMain = loop.isMainThread(); }); });
    // Joining first means the work is already queued, yet it must wait for the loop's own thread
    // to run it.
    t.join();
    EXPECT_TRUE(loop.runUntil([&] { return ranOnMain; }));
}

// Work waiting for the next event wakes nothing: it runs ahead of the next posted item or timer, once.
TEST(ManualMainLoop, WorkWaitingForTheNextEventRunsAheadOfItOnce) {
    for (const bool timer : {false, true}) {
        SCOPED_TRACE(timer ? "a timer" : "posted work");
        ManualMainLoop loop;
        std::vector<std::string> ran;
        std::thread([&] { loop.postBeforeNextEvent([&] { ran.push_back("waiting"); }); }).join();
        // Waiting work is not counted as run, and with no event to precede, it stays queued.
        EXPECT_EQ(loop.runPending(), 0);
        EXPECT_TRUE(ran.empty());
        EXPECT_EQ(loop.waitingWork(), 1u);
        auto event = [&] {
            ran.push_back("event");
            // Work queued while an event is delivered waits for the next one.
            loop.postBeforeNextEvent([&] { ran.push_back("later"); });
        };
        if (timer) {
            loop.postAfter(1, event);
            loop.advance(1);
        } else {
            loop.post(event);
            loop.runPending();
        }
        EXPECT_EQ(ran, (std::vector<std::string>{"waiting", "event"}));
        // Runs the waiting work directly, with no event behind it.
        loop.runBeforeNextEvent();
        EXPECT_EQ(ran.back(), "later");
        EXPECT_EQ(loop.waitingWork(), 0u);
    }
}
