#pragma once
#include <atomic>
#include <mutex>

namespace lf {

// Wall time as seconds since 1970 (what the app's records call a date), and monotonic seconds for timers and
// durations.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double now() const = 0;
    virtual double monotonic() const = 0;

    // The real clock, unless a test installed another one.
    static Clock& shared();
    static void setShared(Clock* clock);  // nullptr restores the system clock
};

class SystemClock final : public Clock {
  public:
    double now() const override;
    double monotonic() const override;
};

// A clock that moves only when told to; wall and monotonic time advance together.
class ManualClock final : public Clock {
  public:
    explicit ManualClock(double wallStart = 1'767'225'600.0 /* 2026-01-01T00:00:00Z */);
    double now() const override;
    double monotonic() const override;
    void advance(double seconds);
    void setNow(double wall);

  private:
    mutable std::mutex mutex_;
    double wall_;
    double mono_ = 1000.0;
};

}  // namespace lf
