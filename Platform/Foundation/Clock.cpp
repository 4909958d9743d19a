/*
 * Supplies wall and monotonic time as seconds in a double, read from the standard clocks or from a
 * clock that moves by hand. Clock::shared picks the source on each call through one process-wide
 * atomic pointer.
 */
#include "Platform/Foundation/Clock.h"

#include <chrono>

namespace lf {

namespace {
std::atomic<Clock*> g_override{nullptr};
}

Clock& Clock::shared() {
    static SystemClock system;
    Clock* c = g_override.load();
    return c ? *c : system;
}

// Ownership stays with the caller: the installed clock must outlive its use through shared().
void Clock::setShared(Clock* clock) {
    g_override.store(clock);
}

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

ManualClock::ManualClock(double wallStart) : wall_(wallStart) {}

double ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

double ManualClock::monotonic() const {
    std::lock_guard lock(mutex_);
    return mono_;
}

void ManualClock::advance(double seconds) {
    std::lock_guard lock(mutex_);
    wall_ += seconds;
    mono_ += seconds;
}

// Monotonic time stays put, so measured durations don't see the jump.
void ManualClock::setNow(double wall) {
    std::lock_guard lock(mutex_);
    wall_ = wall;
}

}  // namespace lf
