/*
 * Polls the thermal state on a timer and signals when it differs from the last reading, which
 * start takes as the baseline.
 */
#include "Platform/Services/ThermalStateWatch.h"

namespace lf {

ThermalStateWatch::ThermalStateWatch(const SystemStats& stats, MainLoop& loop, double interval)
    : stats_(stats), timer_(loop), interval_(interval) {}

void ThermalStateWatch::start() {
    last_ = stats_.thermalState();
    timer_.start(interval_, [this] { check(); });
}

void ThermalStateWatch::stop() {
    timer_.stop();
}

void ThermalStateWatch::check() {
    ThermalState now = stats_.thermalState();
    if (now == last_) return;
    // Stored before sending, so listeners run with the new baseline in place.
    last_ = now;
    changed_.send();
}

}  // namespace lf
