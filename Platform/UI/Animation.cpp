/*
 * Works out how far an animation has got at a given moment, from a timing curve or a damped
 * spring, and keeps the animation in force on the current thread. The factories set the curve or
 * spring and a duration; modifiers such as delay return changed copies. progress turns elapsed
 * time into a position within one run and lets runProgress evaluate it, while finished tells when
 * to stop. withAnimation puts an animation in force for the length of its body.
 */
#include "Platform/UI/Animation.h"

#include <cmath>
#include <vector>
#include <utility>

namespace lf::ui {

// x is time, but the Bézier curve gives both x and y in terms of a parameter t. The code first
// solves for the t that yields x, then returns y at that t. Outside 0 to 1 the ends are exact.
double UnitCurve::value(double x) const {
    if (x <= 0) return 0;
    if (x >= 1) return 1;
    if (c1x == c1y && c2x == c2y) return x;  // linear
    auto bez = [](double t, double p1, double p2) {
        double u = 1 - t;
        return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
    };
    auto dbez = [](double t, double p1, double p2) {
        double u = 1 - t;
        return 3 * u * u * p1 + 6 * u * t * (p2 - p1) + 3 * t * t * (1 - p2);
    };
    // Newton first, bisection when the slope is flat.
    double t = x;
    for (int i = 0; i < 8; ++i) {
        double err = bez(t, c1x, c2x) - x;
        if (std::abs(err) < 1e-7) return bez(t, c1y, c2y);
        double d = dbez(t, c1x, c2x);
        // Dividing by a slope near zero would throw t far off, so bisection takes over.
        if (std::abs(d) < 1e-6) break;
        t -= err / d;
    }
    // Halving works because x grows with t, which holds when both control points have their x
    // between 0 and 1.
    double lo = 0, hi = 1;
    t = x;
    for (int i = 0; i < 60; ++i) {
        double v = bez(t, c1x, c2x);
        if (std::abs(v - x) < 1e-9) break;
        (v < x ? lo : hi) = t;
        t = (lo + hi) / 2;
    }
    return bez(t, c1y, c2y);
}

double Spring::stiffness() const {
    // For unit mass the stiffness is the square of the angular frequency: a response of 0.5 s
    // gives about 12.57 squared, or 158.
    double w = 2 * M_PI / response;
    return w * w;
}
double Spring::damping() const {
    return 4 * M_PI * dampingFraction / response;
}

namespace {
// Remaining distance d(t) (1 at t = 0) and its derivative, for initial progress velocity v0.
void springState(const Spring& s, double t, double v0, double& d, double& dd) {
    double w0 = 2 * M_PI / s.response, z = s.dampingFraction;
    if (z < 1) {
        double wd = w0 * std::sqrt(1 - z * z);
        // b is chosen so that the derivative at t = 0 is -v0: -z * w0 + b * wd = -v0.
        double a = 1, b = (z * w0 - v0) / wd;
        double e = std::exp(-z * w0 * t), c = std::cos(wd * t), sn = std::sin(wd * t);
        d = e * (a * c + b * sn);
        dd = -z * w0 * d + e * (-a * wd * sn + b * wd * c);
    } else if (z == 1) {
        // Critical damping needs its own formula, because wd and q in the other branches would be
        // 0 and end up as divisors.
        double b = w0 - v0;
        double e = std::exp(-w0 * t);
        d = e * (1 + b * t);
        dd = -w0 * d + e * b;
    } else {
        double q = std::sqrt(z * z - 1);
        double r1 = -w0 * (z - q), r2 = -w0 * (z + q);
        // The weights add up to 1, the distance at the start, and c1 * r1 + c2 * r2 equals -v0.
        double c2 = (-v0 - r1) / (r2 - r1), c1 = 1 - c2;
        d = c1 * std::exp(r1 * t) + c2 * std::exp(r2 * t);
        dd = c1 * r1 * std::exp(r1 * t) + c2 * r2 * std::exp(r2 * t);
    }
}
}  // namespace

double Spring::value(double t, double v0) const {
    double d, dd;
    springState(*this, t, v0, d, dd);
    return 1 - d;
}

double Spring::velocity(double t, double v0) const {
    double d, dd;
    springState(*this, t, v0, d, dd);
    // Progress is 1 - d, so its speed has the opposite sign of dd.
    return -dd;
}

double Spring::settlingDuration() const {
    // Views make the same few springs on every build, and the scan below takes thousands of steps: each spring's
    // duration is worked out once per thread.
    thread_local std::vector<std::pair<Spring, double>> known;
    for (const auto& [spring, duration] : known)
        if (spring == *this) return duration;
    // Scan back from a long horizon for the last moment the spring was outside the rest band.
    const double step = 1.0 / 600.0, horizon = 30.0;
    double last = 0;
    for (double t = 0; t < horizon; t += step) {
        double d, dd;
        springState(*this, t, 0, d, dd);
        // Both tests are needed: a swinging spring passes distance 0 at full speed and stands
        // still at its farthest point.
        if (std::abs(d) > 1e-3 || std::abs(dd) > 1e-2) last = t;
        if (t - last > 2 * response + 1) break;  // long at rest: done
    }
    // The cap bounds the list's memory; further springs are scanned again on each request.
    if (known.size() < 256) known.emplace_back(*this, last + step);
    return last + step;
}

Animation Animation::spring(double response, double dampingFraction, double blendDuration) {
    Animation a;
    // The lower bound keeps the response from being 0, which the spring formulas divide by.
    a.spring_ = Spring{std::max(response, 1e-3), dampingFraction};
    a.blendDuration_ = std::max(0.0, blendDuration);
    a.duration_ = a.spring_->settlingDuration();
    return a;
}
Animation Animation::interactiveSpring(double response, double dampingFraction, double blend) {
    return spring(response, dampingFraction, blend);
}
Animation Animation::timingCurve(double c1x, double c1y, double c2x, double c2y, double duration) {
    Animation a;
    a.curve_ = {c1x, c1y, c2x, c2y};
    a.duration_ = duration;
    return a;
}
Animation Animation::linear(double d) {
    return timingCurve(0, 0, 1, 1, d);
}
Animation Animation::easeIn(double d) {
    return timingCurve(0.42, 0, 1, 1, d);
}
Animation Animation::easeOut(double d) {
    return timingCurve(0, 0, 0.58, 1, d);
}
Animation Animation::easeInOut(double d) {
    return timingCurve(0.42, 0, 0.58, 1, d);
}
Animation Animation::defaultAnimation() {
    return spring(0.55, 1.0);
}

Animation Animation::delay(double seconds) const {
    Animation a = *this;
    // Delays add up when chained, while a second speed replaces the first.
    a.delay_ += seconds;
    return a;
}
Animation Animation::speed(double factor) const {
    Animation a = *this;
    // A factor of 0 or less falls back to 1, because progress divides by speed_.
    a.speed_ = factor > 0 ? factor : 1;
    return a;
}
Animation Animation::repeatCount(int count, bool autoreverses) const {
    Animation a = *this;
    a.repeatCount_ = std::max(1, count);
    a.autoreverses_ = autoreverses;
    return a;
}
Animation Animation::repeatForever(bool autoreverses) const {
    Animation a = *this;
    a.repeatForever_ = true;
    a.autoreverses_ = autoreverses;
    return a;
}

double Animation::duration() const {
    return duration_;
}

double Animation::runProgress(double t, double v0) const {
    if (spring_) {
        // From rest, the value snaps to exactly 1 at the settling time. With a starting velocity
        // that time does not apply, so finished tests the motion itself.
        if (v0 == 0) return t >= duration_ ? 1.0 : spring_->value(t);
        return spring_->value(t, v0);
    }
    return curve_.value(duration_ <= 0 ? 1.0 : t / duration_);
}

double Animation::progress(double elapsed, double v0) const {
    // The delay is in real seconds, unaffected by speed: elapsed 2 with delay 1 and speed 2 gives
    // t = 2.
    double t = (elapsed - delay_) * speed_;
    if (t <= 0) return 0;
    // v0 is per real second, so dividing by speed_ converts it to the scaled time of t.
    if (!repeatForever_ && repeatCount_ == 1) return finished(elapsed, v0) ? 1.0 : runProgress(t, v0 / speed_);
    double d = duration_ > 0 ? duration_ : 1e-3;
    double cycle = std::floor(t / d);
    // An even number of alternating runs ends back at the start, hence 0.
    if (!repeatForever_ && cycle >= repeatCount_) return autoreverses_ && repeatCount_ % 2 == 0 ? 0.0 : 1.0;
    double p = runProgress(t - cycle * d, 0);
    // With d = 2, t = 3 falls in cycle 1 and runs backwards, while t = 5 falls in cycle 2 and runs
    // forwards.
    bool reversed = autoreverses_ && (int64_t(cycle) % 2 == 1);
    return reversed ? 1 - p : p;
}

bool Animation::finished(double elapsed, double v0) const {
    if (repeatForever_) return false;
    double t = (elapsed - delay_) * speed_;
    if (t < duration_ * repeatCount_) return false;
    if (!spring_ || v0 == 0 || repeatCount_ != 1) return true;
    // A spring that started moving rests once it stays within the rest band.
    double d = 1 - spring_->value(t, v0 / speed_), dd = spring_->velocity(t, v0 / speed_);
    // The 30 s limit ends the animation even if the spring never stays within the band.
    return (std::abs(d) < 1e-3 && std::abs(dd) < 1e-2) || t > duration_ + 30;
}

namespace {
thread_local std::optional<Animation> t_transaction;
}

void withAnimation(std::optional<Animation> animation, const std::function<void()>& body) {
    // Saving the outer value lets calls nest. An empty animation replaces it too, so the body then
    // runs with none in force.
    auto saved = std::exchange(t_transaction, std::move(animation));
    body();
    t_transaction = std::move(saved);
}
void withAnimation(const std::function<void()>& body) {
    withAnimation(Animation::defaultAnimation(), body);
}
// Refers to the thread's own slot, which changes when a withAnimation begins or ends; copy the
// value to keep it.
const std::optional<Animation>& currentTransactionAnimation() {
    return t_transaction;
}

}  // namespace lf::ui
