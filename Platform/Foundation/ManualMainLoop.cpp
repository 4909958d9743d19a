/*
 * Runs posted work and timers on whichever thread calls runPending, advance or runUntil, with time
 * moved by hand. One mutex guards the three queues, and it is released before a callback runs, so
 * callbacks may post or schedule more. Each posted item and each live timer runs inside an
 * EventScope, which first runs the work waiting for the next event.
 */
#include "Platform/Foundation/ManualMainLoop.h"

#include <chrono>

namespace lf {

ManualMainLoop::ManualMainLoop(double wallStart) : clock_(wallStart), mainThread_(std::this_thread::get_id()) {
    previousLoop_ = MainLoop::current();
    MainLoop::setShared(this);
    Clock::setShared(&clock_);
}

ManualMainLoop::~ManualMainLoop() {
    // If another loop was installed since, it stays in place.
    if (MainLoop::current() == this) MainLoop::setShared(previousLoop_);
    Clock::setShared(nullptr);
}

void ManualMainLoop::post(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(fn));
}

CancelHandle ManualMainLoop::postAfter(double seconds, std::function<void()> fn) {
    auto handle = CancelHandle::make();
    std::lock_guard lock(mutex_);
    // A negative delay counts as zero. Even then the timer fires only in advance(), not in
    // runPending(); advance(0) is enough.
    timers_.emplace(clock_.monotonic() + (seconds > 0 ? seconds : 0), Timer{handle, std::move(fn)});
    return handle;
}

void ManualMainLoop::postBeforeNextEvent(std::function<void()> fn) {
    std::lock_guard lock(mutex_);
    waiting_.push_back(std::move(fn));
}

void ManualMainLoop::runWaitingWork() {
    std::deque<std::function<void()>> work;
    {
        std::lock_guard lock(mutex_);
        // Swapping the queue out lets work run unlocked; anything it queues here waits for the
        // next event.
        work.swap(waiting_);
    }
    for (auto& fn : work) fn();
}

size_t ManualMainLoop::waitingWork() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

bool ManualMainLoop::isMainThread() const {
    return std::this_thread::get_id() == mainThread_;
}

bool ManualMainLoop::popPosted(std::function<void()>& out) {
    std::lock_guard lock(mutex_);
    if (posted_.empty()) return false;
    out = std::move(posted_.front());
    posted_.pop_front();
    return true;
}

int ManualMainLoop::runPending() {
    int count = 0;
    std::function<void()> fn;
    while (popPosted(fn)) {
        // Opened per item, so work that one item leaves waiting runs before the next item.
        EventScope scope(this);
        fn();
        ++count;
    }
    return count;
}

// The target is fixed at the start, and timers added on the way count if they fall within it. From
// time 0, advance(5) fires a timer due at 2; if that schedules another 2 seconds ahead, it fires
// at 4, and the clock ends at 5.
void ManualMainLoop::advance(double seconds) {
    const double target = clock_.monotonic() + seconds;
    runPending();
    for (;;) {
        Timer timer;
        double due = 0;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.begin();
            if (it == timers_.end() || it->first > target) break;
            due = it->first;
            timer = std::move(it->second);
            timers_.erase(it);
        }
        if (due > clock_.monotonic()) clock_.advance(due - clock_.monotonic());
        // A cancelled timer is dropped without opening an event, though the clock has already
        // moved to its due time.
        if (!timer.handle.isCancelled()) {
            EventScope scope(this);
            timer.fn();
        }
        runPending();
    }
    if (target > clock_.monotonic()) clock_.advance(target - clock_.monotonic());
    runPending();
}

// Virtual time stands still here, so timers do not fire. The predicate is checked at least once,
// even with a limit of zero.
bool ManualMainLoop::runUntil(const std::function<bool()>& pred, double realSecondsLimit) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(realSecondsLimit);
    for (;;) {
        runPending();
        if (pred()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

size_t ManualMainLoop::pendingTimers() const {
    std::lock_guard lock(mutex_);
    size_t n = 0;
    // Cancelled timers stay in the map until advance() reaches them, so they are filtered out
    // here.
    for (auto& [due, t] : timers_)
        if (!t.handle.isCancelled()) ++n;
    return n;
}

}  // namespace lf
