#pragma once
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/Services/SystemStats.h"

namespace lf {

// Tells when the machine's thermal state changes. Linux sends no event for it, so the watch reads the thermal zones
// on a slow timer and sends when the state differs from the previous reading. Main thread only.
class ThermalStateWatch {
  public:
    static constexpr double kInterval = 5;

    ThermalStateWatch(const SystemStats& stats, MainLoop& loop, double interval = kInterval);

    // Takes the current state as the starting point and starts reading.
    void start();
    void stop();
    bool isRunning() const { return timer_.isRunning(); }

    Subject<>& changed() { return changed_; }

  private:
    void check();

    const SystemStats& stats_;
    Timer timer_;
    double interval_;
    ThermalState last_ = ThermalState::nominal;
    Subject<> changed_;
};

}  // namespace lf
