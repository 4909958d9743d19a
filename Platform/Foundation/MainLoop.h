#pragma once
#include <atomic>
#include <functional>
#include <memory>

namespace lf {

class Clock;

// Cancels delayed or asynchronous work. Copies share one flag; cancelling an empty handle does nothing.
class CancelHandle {
  public:
    CancelHandle() = default;
    static CancelHandle make() { return CancelHandle(std::make_shared<std::atomic<bool>>(false)); }
    void cancel() const {
        if (flag_) flag_->store(true);
    }
    bool isCancelled() const { return flag_ && flag_->load(); }
    bool valid() const { return static_cast<bool>(flag_); }

  private:
    explicit CancelHandle(std::shared_ptr<std::atomic<bool>> f) : flag_(std::move(f)) {}
    std::shared_ptr<std::atomic<bool>> flag_;
};

// The application's main thread run loop. post() may be called from any thread; work posted from one thread runs
// in the order it was posted. Delayed work runs on the main thread once its time has come on the loop's clock.
class MainLoop {
  public:
    virtual ~MainLoop() = default;
    virtual void post(std::function<void()> fn) = 0;
    virtual CancelHandle postAfter(double seconds, std::function<void()> fn) = 0;
    virtual bool isMainThread() const = 0;
    // Work that may wait until the main thread wakes for something else, yet must come before anything that wake
    // brings: it runs on the main thread ahead of the next event the loop delivers (input, window-system events,
    // timers, posted work) without waking the loop for itself. Any thread; one thread's work runs in its order. A loop
    // that cannot tell its events apart posts it.
    virtual void postBeforeNextEvent(std::function<void()> fn) { post(std::move(fn)); }
    // Runs that work now, unless this is inside the delivery of an event (main thread): at shutdown.
    void runBeforeNextEvent() {
        if (eventDepth_ != 0) return;
        EventScope scope(this);
    }
    // Marks the delivery of one event on the main thread (whoever delivers it): the outermost first runs the work
    // waiting for the next event, so that nothing delivered comes before it. Nested deliveries run nothing.
    class EventScope {
      public:
        explicit EventScope(MainLoop* loop) : loop_(loop) {
            if (loop_ && loop_->eventDepth_++ == 0) loop_->runWaitingWork();
        }
        ~EventScope() {
            if (loop_) --loop_->eventDepth_;
        }
        EventScope(const EventScope&) = delete;
        EventScope& operator=(const EventScope&) = delete;

      private:
        MainLoop* loop_;
    };
    // The clock that drives postAfter (monotonic()) and that services read the wall time from (now()).
    virtual Clock& clock() = 0;

    // The process's loop: the one installed last, or nullptr before any is installed.
    static MainLoop& shared();
    static MainLoop* current();
    static void setShared(MainLoop* loop);

  protected:
    // Runs what postBeforeNextEvent queued (main thread, outermost delivery only).
    virtual void runWaitingWork() {}
    // Events being delivered on the main thread, nested (main thread only).
    int eventDepth_ = 0;
};

}  // namespace lf
