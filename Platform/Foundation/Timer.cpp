#include "Platform/Foundation/Timer.h"

#include <algorithm>
#include <cmath>

#include "Platform/Foundation/Clock.h"

namespace lf {

struct Timer::State {
    MainLoop* loop;
    double interval;
    double nextDue;
    std::shared_ptr<const std::function<void()>> fn;
    CancelHandle pending;
};

void Timer::start(double intervalSeconds, std::function<void()> fn) {
    stop();
    if (!loop_) loop_ = &MainLoop::shared();
    const double interval = intervalSeconds > 0.001 ? intervalSeconds : 0.001;  // also turns NaN into 1 ms
    state_ = std::make_shared<State>(State{loop_,
                                           interval,
                                           loop_->clock().monotonic() + interval,
                                           std::make_shared<const std::function<void()>>(std::move(fn)),
                                           {}});
    schedule(state_);
}

void Timer::stop() {
    if (state_) state_->pending.cancel();
    state_.reset();
}

double Timer::interval() const {
    return state_ ? state_->interval : 0.0;
}

void Timer::schedule(const std::shared_ptr<State>& state) {
    const double delay = state->nextDue - state->loop->clock().monotonic();
    std::weak_ptr<State> weak = state;
    state->pending = state->loop->postAfter(std::max(delay, 0.0), [weak] {
        auto s = weak.lock();
        if (!s) return;
        // Plan the next firing from this one's planned time, not from now, skipping any already missed.
        const double now = s->loop->clock().monotonic();
        s->nextDue += s->interval;
        if (s->nextDue <= now) s->nextDue += (std::floor((now - s->nextDue) / s->interval) + 1) * s->interval;
        schedule(s);
        // A copy, so fn survives if it restarts or destroys the timer.
        auto fn = s->fn;
        (*fn)();
    });
}

}  // namespace lf
