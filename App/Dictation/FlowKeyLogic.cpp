/*
 * Decides what a press of the dictation key does, and splits the spectrum into bands for the level
 * meter. The two halves share no state; the key logic's only memory is `phase`.
 */
#include "App/Dictation/FlowKeyLogic.h"

#include <algorithm>
#include <cmath>

namespace lf {

FlowKeyLogic::Action FlowKeyLogic::keyDown(double time) {
    if (std::holds_alternative<Idle>(phase)) {
        phase = Holding{time};
        return Action::start;
    }
    if (std::holds_alternative<Holding>(phase)) return Action::none;
    if (auto* wait = std::get_if<TapWait>(&phase)) {
        // The deadline itself still counts as in time.
        if (time <= wait->until) {
            // With `until` at 10.3, a press at 10.3 locks; one at 10.31 restarts as a new hold.
            phase = Locked{};
            return Action::lock;
        }
        phase = Holding{time};
        return Action::restart;
    }
    // Only Locked is left here, so this press ends hands-free recording.
    phase = Idle{};
    return Action::finish;
}

namespace FlowBands {

std::vector<double> edges(int count, double low, double high) {
    std::vector<double> out;
    if (count < 0) return out;
    out.reserve(static_cast<std::size_t>(count) + 1);
    // A count of 0 yields the single edge `low`, without dividing by zero.
    for (int i = 0; i <= count; ++i)
        out.push_back(low * std::pow(high / low, count == 0 ? 0.0 : static_cast<double>(i) / count));
    return out;
}

std::vector<BinRange> binRanges(int fftSize, double sampleRate, int count) {
    std::vector<BinRange> out;
    if (count <= 0 || fftSize <= 0 || sampleRate <= 0) return out;
    const auto e = edges(count, 90, 7000);
    const double w = sampleRate / fftSize;
    const int half = fftSize / 2;
    int limit = 1;
    for (int i = 0; i < count; ++i) {
        // At rates too low for 7 kHz the lower bound is clamped too, giving an empty top band.
        const int lower = std::min(std::max(static_cast<int>(std::floor(e[i] / w)), limit), half);
        // Rounding outwards would overlap neighbours, so `limit` pushes each start past the
        // previous end: 1024 points at 48,000 Hz with 9 bands begin with bins 1 to 3, then 4 and
        // 5.
        const int upper = std::min(std::max(static_cast<int>(std::ceil(e[i + 1] / w)), lower + 1), half);
        out.push_back({lower, upper});
        limit = upper;
    }
    return out;
}

}  // namespace FlowBands

}  // namespace lf
