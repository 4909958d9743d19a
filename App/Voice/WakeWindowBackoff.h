#pragma once
#include <algorithm>
#include <cmath>

namespace lf {

// Back-off of recognition windows that end fast: a few quick retries, then nothing until the next speech.
struct WakeWindowBackoff {
    struct Action {
        enum class Kind { reopenNow, retry, giveUp } kind = Kind::reopenNow;
        double after = 0;
        bool operator==(const Action&) const = default;
    };

    double fastThreshold = 1.0;
    int maxFastFails = 3;
    double base = 0.5;
    double maxDelay = 5.0;
    int streak = 0;

    Action windowEnded(double elapsed, bool /*wasError*/) {
        if (elapsed >= fastThreshold) {
            streak = 0;
            return {};
        }
        ++streak;
        if (streak >= maxFastFails) return {Action::Kind::giveUp, 0};
        return {Action::Kind::retry, std::min(maxDelay, base * std::pow(2.0, streak - 1))};
    }
};

}  // namespace lf
