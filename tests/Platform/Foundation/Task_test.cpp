/*
 * These tests drive coroutine tasks through sleeps, worker jobs, signals and callbacks, and check
 * where they resume, how they are cancelled and that their frames are freed. A ManualMainLoop
 * stands in for the main thread's loop: runPending() runs queued steps, advance() moves its clock
 * and fires timers, and runUntil() waits for work finishing on real threads. A started task does
 * nothing until the loop runs, so each test starts it, turns the loop, then inspects the handle
 * and captured locals. Those locals are captured by reference and must outlive the task.
 */
#include "Platform/Foundation/Task.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"

using namespace lf;
using namespace std::chrono_literals;

namespace {

// Counts live instances, to see that coroutine frames (and what they hold) are freed.
struct Tracker {
    static inline int alive = 0;
    Tracker() { ++alive; }
    // Declaring the copy constructor suppresses the implicit move, so moving a lambda that holds a
    // Tracker counts as a copy and the total stays balanced. The counter is a plain int because
    // Trackers live and die on the test's main thread.
    Tracker(const Tracker&) { ++alive; }
    ~Tracker() { --alive; }
};

// An exception_ptr does not reveal its type, so it is rethrown and caught. A task that ended
// normally or with another exception gives false.
bool endedWithCancellation(const TaskHandle& h) {
    if (!h.error()) return false;
    try {
        std::rethrow_exception(h.error());
    } catch (const TaskCancelled&) {
        return true;
    } catch (...) {
    }
    return false;
}

std::string errorText(const TaskHandle& h) {
    if (!h.error()) return "";
    try {
        std::rethrow_exception(h.error());
    } catch (const std::exception& e) {
        return e.what();
    }
}

// A one-shot gate a worker job can block on.
struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // The flag is set under the mutex, so a waiter cannot test it, miss the notification and then
    // sleep.
    void release() {
        std::lock_guard lock(mutex);
        open = true;
        cv.notify_all();
    }
    // The predicate lets a release that came first count and ignores spurious wake-ups. The 5 s
    // limit keeps a failing test from blocking its worker forever; after it the job simply goes
    // on.
    void pass() {
        std::unique_lock lock(mutex);
        cv.wait_for(lock, 5s, [&] { return open; });
    }
};

}  // namespace

TEST(Task, AFlowSleepsRunsOnAWorkerAndWaitsForSignalsOnTheMainThread) {
    ManualMainLoop loop;
    WorkerPool pool(2);
    Signal<std::string> reply;
    Signal<int> never;
    // The expected times are relative to this reading: the sleep ends at 2, worker time adds
    // nothing to the manual clock, the reply comes at 3, and the 3 s time-out ends at 6.
    const double t0 = loop.clock().monotonic();
    const auto mainId = std::this_thread::get_id();
    struct Step {
        std::string what;
        double at;
        bool onMain;
    };
    std::vector<Step> steps;
    std::thread::id workerId;

    auto h = start(
        [&]() -> Task<void> {
            Tracker tracker;
            auto note = [&](std::string what) {
                steps.push_back({std::move(what), loop.clock().monotonic() - t0, loop.isMainThread()});
            };
            co_await sleepFor(2.0);
            note("slept");
            workerId = co_await pool.run([] { return std::this_thread::get_id(); });
            note("worked");
            auto answer = co_await reply.wait(5.0);
            note("reply " + answer.value_or("<none>"));
            auto nothing = co_await never.wait(3.0);
            note(nothing ? "never?" : "timed out");
        },
        loop);

    EXPECT_TRUE(steps.empty());  // the first step waits for the loop
    loop.runPending();
    // The body ran up to its first co_await, which armed the sleep's timer.
    EXPECT_EQ(loop.pendingTimers(), 1u);
    loop.advance(1.9);
    EXPECT_TRUE(steps.empty());
    loop.advance(0.1);
    // The worker finishes in real time, which advance() does not wait for, so the loop is run
    // until its result has come back.
    ASSERT_TRUE(loop.runUntil([&] { return steps.size() == 2; }));
    EXPECT_NE(workerId, mainId);
    EXPECT_NE(workerId, std::thread::id());

    // Waiting for the reply with its 5 s time-out armed; the reply comes from another thread after 1 s.
    EXPECT_EQ(loop.pendingTimers(), 1u);
    loop.advance(1.0);
    std::thread([&] { EXPECT_TRUE(reply.fulfill("hello")); }).join();
    loop.runPending();
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[2].what, "reply hello");
    EXPECT_EQ(loop.pendingTimers(), 1u);  // the reply's time-out went, the next wait's came

    // Stopping just short of the 3 s limit and then crossing it shows that the wait ends neither
    // early nor late.
    loop.advance(2.9);
    EXPECT_EQ(steps.size(), 3u);
    loop.advance(0.1);
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[3].what, "timed out");
    EXPECT_NEAR(steps[3].at, 6.0, 1e-9);

    EXPECT_NEAR(steps[0].at, 2.0, 1e-9);
    EXPECT_NEAR(steps[1].at, 2.0, 1e-9);
    EXPECT_NEAR(steps[2].at, 3.0, 1e-9);
    for (auto& s : steps) EXPECT_TRUE(s.onMain) << s.what;
    EXPECT_TRUE(h.isDone());
    EXPECT_FALSE(h.error());
    EXPECT_EQ(loop.pendingTimers(), 0u);
    // Zero shows that the coroutine frame, with the Tracker in it, was destroyed and not merely
    // finished.
    EXPECT_EQ(Tracker::alive, 0);
}

TEST(Task, CancellingEndsTheCurrentWaitAndNothingAfterItRuns) {
    struct World {
        Signal<int> signal;
        CancelHandle operation;
        std::function<void(int)> done;
    };
    // Being static, it can be named by the capture-less lambdas in the table below. Its Tracker
    // shows whether a sub-task's frame is freed along with its parent's.
    static auto sleepingChild = []() -> Task<int> {
        Tracker tracker;
        co_await sleepFor(10);
        co_return 1;
    };
    struct Case {
        const char* name;
        std::function<Task<void>(World&)> wait;
    };
    const std::vector<Case> cases = {
        {"sleep", [](World&) -> Task<void> { co_await sleepFor(10); }},
        {"signal with a time-out", [](World& w) -> Task<void> { co_await w.signal.wait(10); }},
        {"signal without a time-out", [](World& w) -> Task<void> { co_await w.signal.wait(); }},
        {"callback",
         [](World& w) -> Task<void> {
             // The callback is stored rather than called, so the task stays suspended until it is
             // cancelled. The returned handle is what the await cancels, and the copy in World
             // lets the test see that.
             co_await awaitCallback<int>([&w](std::function<void(int)> done) {
                 w.done = std::move(done);
                 w.operation = CancelHandle::make();
                 return w.operation;
             });
         }},
        {"sub-task's sleep", [](World&) -> Task<void> { co_await sleepingChild(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMainLoop loop;
        World world;
        bool after = false;
        auto h = start(
            [&]() -> Task<void> {
                Tracker tracker;
                co_await c.wait(world);
                after = true;
            },
            loop);
        loop.runPending();
        // One second is well short of the 10 s waits, so each task is still suspended when it is
        // cancelled.
        loop.advance(1);
        ASSERT_FALSE(h.isDone());

        h.cancel();
        EXPECT_TRUE(h.isDone());  // on the main thread the task unwinds inside cancel()
        EXPECT_TRUE(endedWithCancellation(h));
        EXPECT_FALSE(after);
        EXPECT_EQ(loop.pendingTimers(), 0u);
        EXPECT_EQ(Tracker::alive, 0);
        // Only the callback case sets this handle.
        if (world.operation.valid()) {
            EXPECT_TRUE(world.operation.isCancelled());
        }

        // Late completions find nothing to resume.
        EXPECT_TRUE(world.signal.fulfill(7));
        if (world.done) world.done(5);
        // This goes past every 10 s deadline, so a timer left behind would fire now.
        loop.advance(20);
        EXPECT_FALSE(after);
    }
}

// Cancellation stays in force after it is caught: every later wait throws at once, before its
// sub-task or worker job starts. Catching the exception lets the body carry on, but it does not
// clear the flag.
TEST(Task, ACancelledTaskThrowsAtEveryLaterWait) {
    ManualMainLoop loop;
    WorkerPool pool(1);
    std::vector<std::string> log;
    bool childRan = false;
    bool workRan = false;
    auto child = [&]() -> Task<void> {
        childRan = true;
        co_return;
    };
    auto h = start(
        [&]() -> Task<void> {
            log.push_back(isCancelled() ? "cancelled early" : "running");
            try {
                co_await sleepFor(5);
            } catch (const TaskCancelled&) {
                log.push_back("sleep");
            }
            log.push_back(isCancelled() ? "flag set" : "flag clear");
            try {
                co_await sleepFor(1);
            } catch (const TaskCancelled&) {
                log.push_back("second sleep");
            }
            try {
                co_await child();
            } catch (const TaskCancelled&) {
                log.push_back("sub-task");
            }
            try {
                co_await pool.run([&] { workRan = true; });
            } catch (const TaskCancelled&) {
                log.push_back("worker");
            }
            try {
                checkCancellation();
            } catch (const TaskCancelled&) {
                log.push_back("check");
            }
        },
        loop);
    loop.runPending();
    // Everything from "sleep" to "check" is logged inside this call, since no later wait suspends;
    // that is why the log is compared without turning the loop again.
    h.cancel();
    EXPECT_EQ(
        log, (std::vector<std::string>{"running", "sleep", "flag set", "second sleep", "sub-task", "worker", "check"}));
    EXPECT_FALSE(childRan);
    EXPECT_FALSE(workRan);
    EXPECT_EQ(loop.pendingTimers(), 0u);
    EXPECT_TRUE(h.isDone());
    EXPECT_FALSE(h.error());  // the body caught every cancellation and returned
    EXPECT_FALSE(isCancelled());
    EXPECT_NO_THROW(checkCancellation());  // outside any task
}

namespace {
// A named coroutine gives start() a Task that already exists, where the other tests hand it a
// lambda to call. The reference must stay valid until the task ends.
Task<void> markRan(bool& ran) {
    Tracker tracker;
    ran = true;
    co_return;
}
}  // namespace

TEST(Task, CancellationFromAnotherThreadAndBeforeTheFirstStep) {
    ManualMainLoop loop;
    bool after = false;
    auto sleeping = start(
        [&]() -> Task<void> {
            co_await sleepFor(10);
            after = true;
        },
        loop);
    loop.runPending();
    // After the join, cancel() has surely returned, so the task is unfinished only because the
    // loop has not turned yet.
    std::thread([&] { sleeping.cancel(); }).join();
    EXPECT_FALSE(sleeping.isDone());  // the cancellation reaches the task on the loop's next turn
    loop.runPending();
    EXPECT_TRUE(sleeping.isDone());
    EXPECT_TRUE(endedWithCancellation(sleeping));
    EXPECT_EQ(loop.pendingTimers(), 0u);

    // Neither form of start runs the body of a task cancelled before its first step.
    bool lambdaRan = false, coroutineRan = false;
    auto lambda = start(
        [&]() -> Task<void> {
            Tracker tracker;
            lambdaRan = true;
            co_return;
        },
        loop);
    auto coroutine = start(markRan(coroutineRan), loop);
    lambda.cancel();
    coroutine.cancel();
    loop.runPending();
    EXPECT_FALSE(lambdaRan);
    EXPECT_FALSE(coroutineRan);
    // The braces copy the handles, and a copy reports on the same task as the original.
    for (auto& h : {lambda, coroutine}) {
        EXPECT_TRUE(h.isDone());
        EXPECT_TRUE(endedWithCancellation(h));
    }
    EXPECT_FALSE(after);
    EXPECT_EQ(Tracker::alive, 0);
}

// A running job cannot be interrupted, and it may hold references into the task's frame.
// Cancelling therefore leaves the task suspended until the job ends, and only then throws at the
// await. Freeing the frame earlier would leave the worker reading a dead local.
TEST(Task, CancellingDuringWorkWaitsForTheWorkThenThrows) {
    ManualMainLoop loop;
    WorkerPool pool(1);
    Gate gate;
    bool after = false;
    int seenByWorker = 0;
    auto h = start(
        [&]() -> Task<void> {
            int local = 41;  // the work reads the task's own frame
            co_await pool.run([&] {
                // The gate holds the job until after cancel(), so the order does not depend on
                // thread timing.
                gate.pass();
                seenByWorker = local + 1;
            });
            after = true;
        },
        loop);
    loop.runPending();
    h.cancel();
    EXPECT_FALSE(h.isDone());
    gate.release();
    ASSERT_TRUE(loop.runUntil([&] { return h.isDone(); }));
    EXPECT_EQ(seenByWorker, 42);
    EXPECT_TRUE(endedWithCancellation(h));
    EXPECT_FALSE(after);
}

namespace {

// The argument is taken by value so that it lives in the coroutine frame; a reference could dangle
// once the task has suspended.
Task<int> doubledLater(int x) {
    Tracker tracker;
    co_await sleepFor(1);
    co_return x * 2;
}

Task<void> failsLater(std::string message) {
    Tracker tracker;
    co_await sleepFor(1);
    throw std::runtime_error(message);
}

// The two sub-tasks run one after the other, taking 2 s on the loop's clock. The first gives 4;
// the second throws at its co_await, skipping the next line, and the result is "4 disk full".
Task<std::string> combine() {
    Tracker tracker;
    std::string out = std::to_string(co_await doubledLater(2));
    std::string caught;
    try {
        co_await failsLater("disk full");
        out += " no error?";
    } catch (const std::runtime_error& e) {
        caught = e.what();
    }
    co_return out + " " + caught;
}

}  // namespace

TEST(Task, SubTasksGiveTheirResultsAndRethrowTheirExceptions) {
    ManualMainLoop loop;
    const double t0 = loop.clock().monotonic();
    std::string result;
    double at = 0;
    auto h = start(
        [&]() -> Task<void> {
            result = co_await combine();
            at = loop.clock().monotonic() - t0;
            co_await failsLater("left the task");
        },
        loop);
    loop.runPending();
    // One call covers all three sleeps, each armed only after the one before it fired. The clock
    // must stop at each deadline on the way: had it jumped straight to 10, at would not be 2.
    loop.advance(10);
    EXPECT_EQ(result, "4 disk full");
    EXPECT_DOUBLE_EQ(at, 2.0);
    ASSERT_TRUE(h.isDone());
    EXPECT_EQ(errorText(h), "left the task");
    EXPECT_FALSE(endedWithCancellation(h));
    EXPECT_EQ(Tracker::alive, 0);
}

TEST(Task, WorkerResultsVoidWorkAndExceptionsComeBackToTheMainThread) {
    ManualMainLoop loop;
    WorkerPool pool(2);
    std::vector<std::string> log;
    auto h = start(
        [&]() -> Task<void> {
            // The result is made on a worker, but the code after the await runs on the main
            // thread, so log needs no lock.
            auto text = co_await pool.run([] { return std::string(1000, 'x'); });
            log.push_back(std::to_string(text.size()) + (loop.isMainThread() ? " main" : " off"));
            bool ran = false;
            co_await pool.run([&] { ran = true; });
            log.push_back(ran ? "void ran" : "void skipped");
            try {
                // The body only throws, so without the explicit return type the lambda would
                // return void and not test a job with a result.
                co_await pool.run([]() -> int { throw std::runtime_error("parse error"); });
            } catch (const std::runtime_error& e) {
                log.push_back(e.what());
            }
            auto shared = co_await runOnWorker([] { return 7; });
            log.push_back("shared " + std::to_string(shared));
        },
        loop);
    ASSERT_TRUE(loop.runUntil([&] { return h.isDone(); }));
    EXPECT_EQ(log, (std::vector<std::string>{"1000 main", "void ran", "parse error", "shared 7"}));
    EXPECT_FALSE(h.error());
}

TEST(Task, AwaitCallbackResumesOnTheMainThreadWithTheFirstResult) {
    ManualMainLoop loop;
    std::thread operation;
    bool startedOnMain = false;
    bool resumedOnMain = false;
    int got = 0;
    auto h = start(
        [&]() -> Task<void> {
            got = co_await awaitCallback<int>([&](std::function<void(int)> done) {
                startedOnMain = loop.isMainThread();
                // The callback is copied into the thread because the parameter is gone once this
                // function returns, long before the calls are made.
                operation = std::thread([done] {
                    std::this_thread::sleep_for(5ms);
                    done(42);
                    done(43);  // a second call is dropped
                });
                return CancelHandle::make();
            });
            resumedOnMain = loop.isMainThread();
        },
        loop);
    ASSERT_TRUE(loop.runUntil([&] { return h.isDone(); }));
    // A joinable thread must be joined before its destructor runs. The join also makes sure the
    // second call has been made, so the loop turn after it would deliver 43 if it had not been
    // dropped.
    operation.join();
    loop.runPending();
    EXPECT_EQ(got, 42);
    EXPECT_TRUE(startedOnMain);
    EXPECT_TRUE(resumedOnMain);

    // A start function that fails leaves through the await.
    auto failing = start(
        [&]() -> Task<void> {
            co_await awaitCallback<int>(
                [](std::function<void(int)>) -> CancelHandle { throw std::runtime_error("no route"); });
        },
        loop);
    loop.runPending();
    EXPECT_TRUE(failing.isDone());
    EXPECT_EQ(errorText(failing), "no route");
}

// Both waiters are suspended before the signal is fulfilled, and the third starts afterwards; all
// get "first". A wait that timed out would show as "none".
TEST(Task, SignalsGiveEveryWaiterTheFirstValue) {
    ManualMainLoop loop;
    Signal<std::string> signal;
    std::vector<std::string> got;
    auto waiter = [&]() -> Task<void> { got.push_back((co_await signal.wait(5)).value_or("none")); };
    auto a = start(waiter, loop);
    auto b = start(waiter, loop);
    loop.runPending();
    EXPECT_FALSE(signal.isFulfilled());
    EXPECT_TRUE(signal.fulfill("first"));
    EXPECT_FALSE(signal.fulfill("second"));
    EXPECT_TRUE(got.empty());  // waiters resume on the loop, not inside fulfill()
    loop.runPending();
    // Waiting on a fulfilled signal does not suspend.
    auto c = start(waiter, loop);
    loop.runPending();
    EXPECT_EQ(got, (std::vector<std::string>{"first", "first", "first"}));
    EXPECT_TRUE(a.isDone() && b.isDone() && c.isDone());
    // The waits had 5 s time-outs, and none may outlive its wait.
    EXPECT_EQ(loop.pendingTimers(), 0u);
}

// The shared pointer's use count shows who holds the lambda: 2 means the local and one captured
// copy, 1 means the task has let go of its copy. The lambda must live as long as its coroutine,
// because the body reads captures from the closure, not from the frame.
TEST(Task, StartedTasksKeepTheirLambdaAliveAndFreeEverythingWhenTheyEnd) {
    auto token = std::make_shared<int>(1);
    {
        ManualMainLoop loop;
        auto h = start(
            [token, tracker = Tracker()]() -> Task<void> {
                co_await sleepFor(1);
                EXPECT_EQ(*token, 1);
            },
            loop);
        loop.runPending();
        EXPECT_EQ(token.use_count(), 2);
        loop.advance(1);
        EXPECT_TRUE(h.isDone());
        EXPECT_EQ(token.use_count(), 1);
        EXPECT_EQ(Tracker::alive, 0);

        // A task whose loop goes before its first step is freed with the loop.
        (void)start([token]() -> Task<void> { co_return; }, loop);
        // The handle was discarded, yet the queued task still holds its token, so dropping a
        // handle neither cancels nor frees a task.
        EXPECT_EQ(token.use_count(), 2);
    }
    // The loop was destroyed at the end of the inner scope, releasing the task that never ran.
    EXPECT_EQ(token.use_count(), 1);
}
