#include "Platform/Foundation/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;

namespace {

void expectTimes(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-9) << "firing " << i;
}

}  // namespace

TEST(Timer, KeepsItsScheduleWhenTheLoopRunsItLate) {
    ManualMainLoop loop;
    const double t0 = loop.clock().monotonic();
    std::vector<double> fired;
    Timer timer(loop);
    timer.start(1.0, [&] { fired.push_back(loop.clock().monotonic() - t0); });
    // The loop is busy from 2.5 to 3.2 (one firing late) and from 5.5 to 8.2 (firings at 6, 7 and 8 missed).
    loop.postAfter(2.5, [&] { loop.manualClock().advance(0.7); });
    loop.postAfter(5.5, [&] { loop.manualClock().advance(2.7); });
    loop.advance(10.5);
    expectTimes(fired, {1, 2, 3.2, 4, 5, 8.2, 9, 10});
    EXPECT_TRUE(timer.isRunning());
    EXPECT_DOUBLE_EQ(timer.interval(), 1.0);
}

TEST(Timer, StopsRestartsAndDiesFromItsOwnCallback) {
    ManualMainLoop loop;
    const double t0 = loop.clock().monotonic();
    std::vector<double> fired;

    // Stopped from its callback after the third firing.
    Timer stopping(loop);
    stopping.start(1.0, [&] {
        fired.push_back(loop.clock().monotonic() - t0);
        if (fired.size() == 3) stopping.stop();
    });
    loop.advance(10);
    expectTimes(fired, {1, 2, 3});
    EXPECT_FALSE(stopping.isRunning());
    EXPECT_EQ(loop.pendingTimers(), 0u);

    // Restarted from its callback with a shorter interval, counted from the restart.
    fired.clear();
    const double t1 = loop.clock().monotonic();
    Timer restarting;  // on MainLoop::shared(), the manual loop
    restarting.start(2.0, [&] {
        fired.push_back(loop.clock().monotonic() - t1);
        if (fired.size() == 1) restarting.start(0.5, [&] { fired.push_back(loop.clock().monotonic() - t1); });
    });
    loop.advance(3.6);
    expectTimes(fired, {2, 2.5, 3, 3.5});
    EXPECT_DOUBLE_EQ(restarting.interval(), 0.5);
    restarting.stop();

    // Destroyed from its callback: no later firing, nothing left scheduled.
    int count = 0;
    auto owned = std::make_unique<Timer>(loop);
    owned->start(1.0, [&] {
        if (++count == 2) owned.reset();
    });
    loop.advance(5);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

TEST(Timer, DestructionStopsIt) {
    ManualMainLoop loop;
    int count = 0;
    {
        Timer timer(loop);
        timer.start(1.0, [&] { ++count; });
        loop.advance(2.5);
        EXPECT_EQ(loop.pendingTimers(), 1u);
    }
    EXPECT_EQ(loop.pendingTimers(), 0u);
    loop.advance(5);
    EXPECT_EQ(count, 2);
}
