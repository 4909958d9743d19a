#pragma once
// The easing curves the scripted mascot scenes (greeting, file drop) are timed with.
#include <algorithm>
#include <cmath>

namespace lf::scene {

inline double clamp01(double u) {
    if (std::isnan(u)) return 0;
    return std::clamp(u, 0.0, 1.0);
}
// Progress of `t` through the window [a, b], clamped to 0...1.
inline double win(double t, double a, double b) {
    return clamp01((t - a) / (b - a));
}
inline double easeIn(double u) {
    return u * u * u;
}
inline double easeOut(double u) {
    return 1 - std::pow(1 - u, 3);
}
inline double easeInOut(double u) {
    return u < 0.5 ? 4 * u * u * u : 1 - std::pow(2 - 2 * u, 3) / 2;
}
// Overshoots past 1 and settles back.
inline double overshoot(double u) {
    return 1 + 2.70158 * std::pow(u - 1, 3) + 1.70158 * std::pow(u - 1, 2);
}

}  // namespace lf::scene
