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
    // The clock that drives postAfter (monotonic()) and that services read the wall time from (now()).
    virtual Clock& clock() = 0;

    // The process's loop: the one installed last, or nullptr before any is installed.
    static MainLoop& shared();
    static MainLoop* current();
    static void setShared(MainLoop* loop);
};

}  // namespace lf
