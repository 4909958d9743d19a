#pragma once
#include <variant>
#include <vector>

namespace lf {

// Hold-to-talk versus double-press hands-free for the one dictation key. Times are the monotonic uptime in seconds.
struct FlowKeyLogic {
    struct Holding {
        double since = 0;
        bool operator==(const Holding&) const = default;
    };
    struct TapWait {
        double until = 0;
        bool operator==(const TapWait&) const = default;
    };
    struct Idle {
        bool operator==(const Idle&) const = default;
    };
    struct Locked {
        bool operator==(const Locked&) const = default;
    };
    using Phase = std::variant<Holding, TapWait, Idle, Locked>;

    enum class Action { none, start, lock, finish, restart };

    Phase phase = Idle{};

    // The key went down at `time`; the controller carries out the returned action.
    Action keyDown(double time);

    bool isIdle() const { return std::holds_alternative<Idle>(phase); }
    bool isLocked() const { return std::holds_alternative<Locked>(phase); }
    bool operator==(const FlowKeyLogic&) const = default;
};

// A half-open range of FFT bins.
struct BinRange {
    int lower = 0;
    int upper = 0;
    bool empty() const { return upper <= lower; }
    bool operator==(const BinRange&) const = default;
};

// The level meter's frequency bands.
namespace FlowBands {
// count + 1 geometrically spaced edges from low to high.
std::vector<double> edges(int count, double low, double high);
// Adjacent bin ranges of `count` bands between 90 Hz and 7,000 Hz; bin 0 (the constant component) never belongs
// to a band.
std::vector<BinRange> binRanges(int fftSize, double sampleRate, int count);
}  // namespace FlowBands

}  // namespace lf
