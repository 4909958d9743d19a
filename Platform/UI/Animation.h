#pragma once
#include <functional>
#include <memory>
#include <optional>

namespace lf::ui {

// A timing curve: a cubic Bézier from (0, 0) to (1, 1) with two control points, as CSS and the framework define it.
struct UnitCurve {
    double c1x = 0, c1y = 0, c2x = 1, c2y = 1;
    double value(double progress) const;
    bool operator==(const UnitCurve&) const = default;
    static UnitCurve linear() { return {0, 0, 1, 1}; }
    static UnitCurve easeIn() { return {0.42, 0, 1, 1}; }
    static UnitCurve easeOut() { return {0, 0, 0.58, 1}; }
    static UnitCurve easeInOut() { return {0.42, 0, 0.58, 1}; }
};

// A damped spring of mass 1, stiffness (2π/response)² and damping 4π·dampingFraction/response, moving a value from
// 0 to 1 with the given initial velocity (in units per second).
struct Spring {
    double response = 0.55, dampingFraction = 0.825;
    double stiffness() const;
    double damping() const;
    // Progress from 0 towards 1 at time t.
    double value(double t, double initialVelocity = 0) const;
    double velocity(double t, double initialVelocity = 0) const;
    // When the remaining distance stays below 0.1 % of the move (and velocity is small) from then on.
    double settlingDuration() const;
    bool operator==(const Spring&) const = default;
};

// An animation: a curve or a spring, with delay, speed and repetition.
class Animation {
  public:
    static Animation spring(double response = 0.5, double dampingFraction = 0.825, double blendDuration = 0);
    static Animation interactiveSpring(double response = 0.15, double dampingFraction = 0.86,
                                       double blendDuration = 0.25);
    static Animation bouncy() { return spring(0.5, 0.7); }
    static Animation smooth() { return spring(0.5, 1.0); }
    static Animation snappy() { return spring(0.5, 0.85); }
    static Animation linear(double duration = 0.35);
    static Animation easeIn(double duration = 0.35);
    static Animation easeOut(double duration = 0.35);
    static Animation easeInOut(double duration = 0.35);
    static Animation timingCurve(double c1x, double c1y, double c2x, double c2y, double duration = 0.35);
    // The framework's default animation.
    static Animation defaultAnimation();

    Animation delay(double seconds) const;
    Animation speed(double factor) const;
    Animation repeatCount(int count, bool autoreverses = true) const;
    Animation repeatForever(bool autoreverses = true) const;

    // Progress at `elapsed` seconds since the animation began (delay included): 0 at the start, 1 at the end.
    // A spring may start moving: `initialVelocity` in progress units per second.
    double progress(double elapsed, double initialVelocity = 0) const;
    // Whether the animation has come to rest by `elapsed`.
    bool finished(double elapsed, double initialVelocity = 0) const;
    // How long a spring that replaces a running one blends from the old spring's motion into its own.
    double blendDuration() const { return blendDuration_; }
    // The length of one run, delay excluded (the settling time for springs).
    double duration() const;
    bool isSpring() const { return spring_.has_value(); }
    bool repeatsForever() const { return repeatForever_; }
    bool operator==(const Animation&) const = default;

  private:
    double runProgress(double t, double v0) const;
    std::optional<Spring> spring_;
    UnitCurve curve_;
    double duration_ = 0.35;
    double delay_ = 0;
    double blendDuration_ = 0;
    double speed_ = 1;
    int repeatCount_ = 1;
    bool repeatForever_ = false;
    bool autoreverses_ = false;
};

// The animation that state changes made inside `body` are shown with.
void withAnimation(std::optional<Animation> animation, const std::function<void()>& body);
void withAnimation(const std::function<void()>& body);  // the default animation
// The animation of the innermost withAnimation running now, if any.
const std::optional<Animation>& currentTransactionAnimation();

}  // namespace lf::ui
