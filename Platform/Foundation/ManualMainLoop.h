#pragma once
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/MainLoop.h"

namespace lf {

// A main loop on virtual time for tests: posted work runs on runPending()/advance(), timers fire as virtual time
// is advanced past them, in due order (ties in the order they were scheduled); work queued to run before the next
// event runs ahead of each posted item and each timer. The thread that created the loop is its main thread.
// Installs itself as MainLoop::shared() and its clock as Clock::shared() while it lives.
class ManualMainLoop final : public MainLoop {
  public:
    explicit ManualMainLoop(double wallStart = 1'767'225'600.0);
    ~ManualMainLoop() override;

    void post(std::function<void()> fn) override;
    CancelHandle postAfter(double seconds, std::function<void()> fn) override;
    bool isMainThread() const override;
    void postBeforeNextEvent(std::function<void()> fn) override;
    Clock& clock() override { return clock_; }
    ManualClock& manualClock() { return clock_; }

    // Runs posted work (including work posted while running) until none is left. Returns how many ran.
    int runPending();
    // Moves virtual time forward, firing each due timer at its own time and running posted work in between.
    void advance(double seconds);
    // Runs posted work from other threads as it arrives until pred() holds or the real-time limit passes. The
    // default limit only bounds a failing run, so it leaves a loaded machine plenty of time.
    bool runUntil(const std::function<bool()>& pred, double realSecondsLimit = 30.0);
    size_t pendingTimers() const;
    // Work queued to run before the next event that has not run yet.
    size_t waitingWork() const;

  protected:
    void runWaitingWork() override;

  private:
    struct Timer {
        CancelHandle handle;
        std::function<void()> fn;
    };
    bool popPosted(std::function<void()>& out);

    ManualClock clock_;
    std::thread::id mainThread_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::deque<std::function<void()>> waiting_;
    std::multimap<double, Timer> timers_;
    MainLoop* previousLoop_ = nullptr;
};

}  // namespace lf
