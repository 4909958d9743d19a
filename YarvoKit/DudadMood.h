#pragma once

namespace lf {

// The machine's vitals as the mascot feels them, each level 0...1.
struct DudadMood {
    double busy = 0;
    double hot = 0;
    double full = 0;
    double tired = 0;
    bool asleep = false;
    bool operator==(const DudadMood&) const = default;
};

// One sideways hop of the nervous mascot; offsets and height in units of R, times in seconds.
struct MoodHop {
    double from = 0;
    double to = 0;
    double start = 0;
    double duration = 0.2;
    double height = 0;
    double rest = 0;
    bool landed = true;
};

// One sweat drop, in units of R from the mascot's home centre (y down).
struct MoodDrop {
    double x = 0, y = 0;
    double vx = 0, vy = 0;
    double born = 0;
    double size = 0;
    double stretch = 1;
    double tint = 0;
    double alpha = 1;
    double wobble = 0;
};

}  // namespace lf
