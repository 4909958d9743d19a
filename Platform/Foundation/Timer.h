#pragma once
#include <functional>
#include <memory>

#include "Platform/Foundation/MainLoop.h"

namespace lf {

// A repeating timer on a main loop; use it on the loop's main thread, where it also fires. Firings keep to the
// schedule set by start() (start + n * interval) however late one of them ran, so the timer does not drift; firings
// the loop was too busy to make are skipped, not run in a burst. Built on MainLoop::postAfter, so it follows
// ManualMainLoop's virtual clock in tests. Destroying the timer stops it.
class Timer {
  public:
    Timer() = default;  // uses MainLoop::shared(), looked up at start()
    explicit Timer(MainLoop& loop) : loop_(&loop) {}
    ~Timer() { stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    // Fires fn every intervalSeconds (at least 1 ms), the first time one interval from now. Restarts a running
    // timer with the new interval and function. fn may stop, restart or destroy the timer.
    void start(double intervalSeconds, std::function<void()> fn);
    void stop();
    bool isRunning() const { return state_ != nullptr; }
    double interval() const;

  private:
    struct State;
    static void schedule(const std::shared_ptr<State>& state);

    MainLoop* loop_ = nullptr;
    std::shared_ptr<State> state_;
};

}  // namespace lf
