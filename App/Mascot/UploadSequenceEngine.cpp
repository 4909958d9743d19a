/*
 * Turns a wall-clock time into one complete picture of the file-drop scene. While a file is
 * dragged, scene time starts at 1.55 and the picture is held just short of 1.95; the drop restarts
 * the count at 1.95, and fixed windows then lead through swallowing, the progress bar and the
 * return. advance() works out the scene time and replays the springs in small steps.
 * computeFrame() then derives the shape, face and bar values from that state without changing it,
 * so the stepping has to come first.
 */
#include "App/Mascot/UploadSequenceEngine.h"

#include <algorithm>
#include <cmath>

#include "App/Mascot/SceneEasing.h"
#include "Platform/Foundation/Clock.h"

namespace lf {

namespace {

using scene::clamp01;
using scene::win;
constexpr auto& eo = scene::easeOut;
constexpr auto& eio = scene::easeInOut;
constexpr auto& ob = scene::overshoot;
double lerp(double a, double b, double e) {
    return a + (b - a) * e;
}

// One simulation step short of 1.95, so a file that hovers for long cannot slip into the drop
// squash, whose window opens at 1.95.
constexpr double kPreDropHold = 1.95 - 1.0 / 240;
// The longest stretch of simulated time one redraw replays; older time is skipped.
constexpr double kMaxCatchUp = 1.0;

}  // namespace

// Each piece starts at the value where the last one ended (0.97, 1.14, 0.95, 1), so the width
// never jumps. The first value is also where the squash in computeFrame() ends: 1.06 - 0.09 =
// 0.97.
double usSqueezeX(double t) {
    if (t <= 2.33) return 0.97;
    if (t <= 2.40) return lerp(0.97, 1.14, eo(win(t, 2.33, 2.40)));
    if (t <= 2.53) return lerp(1.14, 0.95, eo(win(t, 2.40, 2.53)));
    if (t <= 2.60) return lerp(0.95, 1.00, eio(win(t, 2.53, 2.60)));
    return 1.0;
}

// Runs against usSqueezeX() on the same time windows: at 2.40 the body is 1.14 wide and 0.82 high.
// Change the times in both or the two drift apart.
double usSqueezeY(double t) {
    if (t <= 2.33) return 1.06;
    if (t <= 2.40) return lerp(1.06, 0.82, eo(win(t, 2.33, 2.40)));
    if (t <= 2.53) return lerp(0.82, 1.10, eo(win(t, 2.40, 2.53)));
    if (t <= 2.60) return lerp(1.10, 1.00, eio(win(t, 2.53, 2.60)));
    return 1.0;
}

// Expects x from 0 to 1. The pieces meet at 0.6 (x = 0.4) and 0.92 (x = 0.85); the last one starts
// slowly and speeds up, so x = 0.925 gives 0.92 + 0.08 * 0.125 = 0.93.
double usProgressCurve(double x) {
    if (x < 0.4) return 0.6 * eo(x / 0.4);
    if (x < 0.85) return 0.6 + 0.32 * eio((x - 0.4) / 0.45);
    return 0.92 + 0.08 * std::pow((x - 0.85) / 0.15, 3);
}

UploadSequenceEngine::UploadSequenceEngine(std::function<double()> clock) : clock_(std::move(clock)) {}

Installed<UploadSequenceEngine>& UploadSequenceEngine::installed() {
    // It needs no collaborator, so where nothing was installed a bare one on the system clock serves.
    static Installed<UploadSequenceEngine> slot("UploadSequenceEngine",
                                                [] { return std::make_unique<UploadSequenceEngine>(); });
    return slot;
}

UploadSequenceEngine& UploadSequenceEngine::shared() {
    return installed().get();
}

double UploadSequenceEngine::now() const {
    return clock_ ? clock_() : Clock::shared().monotonic();
}

void UploadSequenceEngine::enterZone(double x, double y) {
    double t = now();
    cursorX = prevCursorX = x;
    cursorY = prevCursorY = y;
    prevCursorTime = t;
    cursorSpeed = 0;
    // Scene time 1.55 stands for the moment of entry; advance() uses the same offset, so both have
    // to change together.
    sim.t = sim.entered = 1.95 - 0.4;
    sim.bx = {140, 0};
    sim.by = {104, 0};
    sim.tilt = 0;
    sim.mouth = {0, 0};
    sim.locked = false;
    sim.lockAt = -9;
    entryWallTime = t;
    dropWallTime.reset();
    // Set last, so that whoever reacts to the change finds the state already reset.
    isActive = true;
}

void UploadSequenceEngine::updateCursor(double x, double y) {
    double t = now();
    double dt = t - prevCursorTime;
    // Points per second. Two events within a millisecond keep the former speed, since dividing by
    // a gap near zero would give a huge value.
    if (dt > 0.001) cursorSpeed = std::hypot(x - prevCursorX, y - prevCursorY) / dt;
    prevCursorX = x, prevCursorY = y, prevCursorTime = t;
    cursorX = x, cursorY = y;
}

USFrame UploadSequenceEngine::advance(double wallTime) {
    // Entry maps to 1.55 and the drop to 1.95, so 0.2 s after entry is scene time 1.75. A wall
    // time before the start counts as the start.
    double r = dropWallTime ? *dropWallTime : entryWallTime;
    double s = dropWallTime ? 1.95 : 1.95 - 0.4;
    double tau = std::max(0.0, wallTime - r) + s;
    if (tau - sim.t > kMaxCatchUp) sim.t = tau - kMaxCatchUp;
    // The last step is shortened to land on tau, and the small tolerance keeps a rounding
    // remainder from costing another step.
    while (tau - 1e-10 > sim.t) {
        double dt = std::min(tau - sim.t, 1.0 / 240);
        stepOnce(dt);
        sim.t += dt;
    }
    return computeFrame(tau);
}

// Velocity is updated before position, which keeps the stiff springs steady at steps of up to
// 1/240 s. After the drop the position is no longer stepped, so computeFrame() moves the mascot on
// from where it was.
void UploadSequenceEngine::stepOnce(double dt) {
    bool beforeDrop = !dropWallTime;
    if (beforeDrop && sim.entered >= 0) {
        double dist = std::hypot(cursorX - sim.bx.v, cursorY + 14 - sim.by.v);
        // Locking needs a slow cursor within 60 points, letting go needs more than 90. Between the
        // two the state stays as it is, which prevents flicker at the edge.
        if (sim.locked && dist > 90) {
            sim.locked = false;
        } else if (!sim.locked && dist < 60 && cursorSpeed < 180) {
            sim.locked = true;
            sim.lockAt = sim.t;
        }
        double k, c;
        // The locked spring is nearly four times as stiff, so the mascot sticks closely to the
        // file.
        if (sim.locked) {
            k = 1218.4696791468346;
            c = 52.35987755982989;
        } else {
            k = 322.27279677026473;
            c = 25.132741228718345;
        }
        double tx = std::clamp(cursorX, 60.0, 580.0);
        sim.bx.vel += dt * (k * (tx - sim.bx.v) - c * sim.bx.vel);
        sim.bx.v += dt * sim.bx.vel;
        sim.by.vel += dt * (k * (104 - sim.by.v) - c * sim.by.vel);
        sim.by.v += dt * sim.by.vel;
    }
    double target = beforeDrop ? std::clamp(0.0015 * sim.bx.vel, -0.18, 0.18) : 0;
    // The share closed depends on dt, so short and long steps give the same motion: after one
    // second 0.05% of the gap is left.
    sim.tilt += (target - sim.tilt) * (1 - std::pow(0.0005, dt));
    // From 2.33 the mouth follows a fixed curve instead of its spring: 0.5 at first, about 0.44 at
    // 2.375 and shut at 2.42.
    if (!beforeDrop && sim.t >= 2.33) {
        double c = win(sim.t, 2.33, 2.42);
        sim.mouth.v = std::max(0.0, 0.5 - 0.5 * c * c * c);
        return;
    }
    double mt = !beforeDrop ? 0.5 : sim.entered < 0 ? 0 : sim.locked ? 0.42 : 0.2;
    double k = 631.6546816697189, c = 30.159289474462014;
    sim.mouth.vel += dt * (k * (mt - sim.mouth.v) - c * sim.mouth.vel);
    sim.mouth.v += dt * sim.mouth.vel;
    if (sim.mouth.v < 0) sim.mouth.v = 0;
}

USFrame UploadSequenceEngine::computeFrame(double t) const {
    bool beforeDrop = !dropWallTime;
    double T = beforeDrop ? std::min(t, kPreDropHold) : t;
    // With the default 2.4 s upload these are 5.65, 5.9 and 6.35.
    double E = 3.25 + uploadDuration, G0 = E + 0.25, G1 = E + 0.7;
    bool early = T < 2.88;
    USFrame f;
    double bx = sim.bx.v, by = sim.by.v;
    double progress = T >= 3.25 ? usProgressCurve(win(T, 3.25, E)) : 0;
    if (early) {
        f.x = bx, f.y = by, f.d = 62;
    } else if (T < 3.25) {
        double e = eio(win(T, 2.88, 3.23));
        f.x = bx + (46 - bx) * e;
        f.y = by + (118 - by) * e;
        f.d = 62 - 48 * e;
    } else if (T < E) {
        // Ends at 46 + 474 = 520, where the next two phases take over.
        f.x = 46 + 474 * progress, f.y = 118, f.d = 14;
    } else if (T < G0) {
        f.x = 520, f.d = 14;
        double a = win(T, E, E + 0.2);
        f.y = a < 1 ? 118 - 8 * std::sin(M_PI * a) : 118;
    } else {
        double a = win(T, G0, G1);
        f.x = 520 - 460 * eio(a);
        f.y = 118 - 17 * eio(a);
        f.d = 14 + 48 * ob(a);
    }
    double morph;
    if (early) {
        // Without an entry the window lies far in the future, so the shape stays unformed.
        double a = sim.entered >= 0 ? sim.entered : 1e9;
        morph = ob(win(T, a, a + 0.38));
    } else if (T < G0) {
        morph = 1 - eo(win(T, 2.88, 3.23));
    } else {
        morph = ob(win(T, G0, G1));
    }
    f.morph = std::clamp(morph, 0.0, 1.08);

    double sx = 1, sy = 1;
    if (T >= 1.95 && T < 2.03) {
        double e = eo(win(T, 1.95, 2.03));
        sx = 1 + 0.06 * e, sy = 1 - 0.08 * e;
    }
    if (T >= 2.03 && T < 2.33) {
        double e = eio(win(T, 2.03, 2.33));
        sx = 1.06 - 0.09 * e, sy = 0.92 + 0.14 * e;
    }
    if (T >= 2.33 && T < 2.6) sx = usSqueezeX(T), sy = usSqueezeY(T);
    // Two chews of 0.14 s fill the time from 2.6 to 2.88 exactly, so the body is back at rest when
    // the shrinking begins.
    if (T >= 2.6 && early) {
        double s = std::sin(M_PI * std::fmod(T - 2.6, 0.14) / 0.14);
        sx = 1 + 0.03 * s, sy = 1 - 0.05 * s;
    }
    if (T >= 2.88 && T < 3.23) {
        double s = std::sin(M_PI * win(T, 2.88, 3.23));
        sx = 1 - 0.06 * s, sy = 1 + 0.12 * s;
    }
    if (T >= 3.25 && T < E) {
        auto p = [&](double u) { return u < 3.25 ? 0.0 : usProgressCurve(win(u, 3.25, E)); };
        // The stretch follows the bar's speed, measured over the next 0.01 s. At a speed of 1 per
        // second v is 0.18, which gives a width of 1.045 and a height of 0.973.
        double v = clamp01(0.18 * (p(T + 0.01) - p(T)) / 0.01);
        sx = 1 + 0.25 * v, sy = 1 - 0.15 * v;
    }
    if (T >= G0 && T < G1) sy = 1 + 0.06 * std::sin(M_PI * win(T, G0, G1));
    f.sx = sx, f.sy = sy;

    f.hop = (beforeDrop && sim.lockAt > 0) ? -5 * std::sin(M_PI * win(T, sim.lockAt, sim.lockAt + 0.15)) : 0;
    f.tilt = sim.tilt;
    f.mouth = sim.mouth.v;

    double R = f.d * 0.5 / 1.04, m = std::min(1.0, f.morph);
    double W = 2 * (1.04 - 0.04 * m) * R - 0.24 * R;
    f.mouthRect.w = W * sx;
    f.mouthRect.h = R * f.mouth * m * sy;
    f.mouthRect.x = f.x - W * sx / 2;
    f.mouthRect.y = f.y + f.hop + sy * (0.1 * R - (0.97 - 0.03 * m) * R);

    if (T >= E && T < G1 + 0.3)
        f.eye = USEyeShape::content;
    else if (T >= 2.33 && T < 2.98)
        f.eye = USEyeShape::content;
    else if (T < 2.33 && sim.locked)
        f.eye = USEyeShape::cup;
    else
        f.eye = USEyeShape::pill;

    if (T < 2.33) {
        f.lookX = std::clamp((cursorX - f.x) / 200, -1.0, 1.0);
        f.lookY = std::clamp((cursorY + 10 - f.y) / 150, -1.0, 1.0);
    } else {
        f.lookX = T < 3.25 ? 0 : 0.2;
        f.lookY = 0;
    }
    f.fileVisible = T < 2.33;
    f.suck = win(T, 2.03, 2.33);
    f.zoneOver = sim.entered >= 0 && early;
    f.zoneAlpha = 1 - win(T, 2.88, 3.08);
    double dim = f.x <= 156 ? 1 : (beforeDrop ? 0.25 : 1);
    f.textAlpha = f.zoneAlpha * dim;
    f.barReveal = eo(win(T, 3.0, 3.25)) * (1 - win(T, G0, G0 + 0.2));
    f.barAlpha = win(T, 3.05, 3.25) * (1 - win(T, G0, G0 + 0.2));
    f.progress = progress;
    if (T >= E) {
        f.flash = std::sin(M_PI * win(T, E, E + 0.3));
        f.check = ob(win(T, E, G0));
    }
    double glow = 0;
    if (T >= 3.25) {
        double bump = T >= E ? 0.2 * std::sin(M_PI * win(T, E, E + 0.4)) : 0;
        glow = (0.5 * progress + bump) * (1 - win(T, G1, G1 + 0.6));
    }
    f.greenWash = std::max(glow, f.zoneOver ? 0.22 : 0.0);
    f.chooseAlpha = win(T, G0 + 0.15, G1);
    // The running time, not the held T, so it goes on counting while the file hovers.
    f.t = t;
    f.cursorX = cursorX, f.cursorY = cursorY;
    f.uploadDuration = uploadDuration;
    f.progEnd = E, f.growStart = G0, f.growEnd = G1;
    return f;
}

}  // namespace lf
