/*
 * Runs the mascot's mood: eased levels for busy, hot, full and tired drive hops, trembling,
 * glances, drops, yawns and sleep. updateMood moves the levels towards moodTarget and calls
 * updateStress, which adds the hop to ox and oy and remembers the amounts. undoMoodOffsets takes
 * those amounts out again and must run before the next updateMood, or the offsets would pile up.
 */
#include "YarvoKit/DudadMood.h"

#include <algorithm>
#include <cmath>

#include "YarvoKit/BotEngine.h"

namespace lf {

namespace {
const std::vector<TweenKey>& doubleBlink() {
    static const std::vector<TweenKey> keys = {
        {0.06, 60, easeInOutCubic}, {1.0, 90, easeOutCubic}, {0.06, 60, easeInOutCubic}, {1.0, 120, easeOutCubic}};
    return keys;
}
}  // namespace

void BotEngine::undoMoodOffsets() {
    // Zeroing the amount makes a repeated undo harmless, also when updateStress returns early or
    // finds the property locked and records nothing new.
    if (moodShiftApplied != 0) {
        ox -= moodShiftApplied;
        moodShiftApplied = 0;
    }
    if (moodLiftApplied != 0) {
        oy -= moodLiftApplied;
        moodLiftApplied = 0;
    }
}

void BotEngine::updateMood(double dt, double t) {
    if (isMini) return;
    bool vitalsCount = state == BotState::idle || state == BotState::working || state == BotState::thinking ||
                       state == BotState::searching || state == BotState::finished;
    bool restful = state == BotState::idle || state == BotState::finished;
    // The share of the gap to close grows with dt: 0.5 for a dt of 0.5 and 0.75 for 1, so two half
    // steps equal one whole step.
    double e = 1 - std::pow(2.0, -2 * dt);
    auto ease = [e](double& level, double target) { easeToward(level, target, e); };
    // In other states the target is 0, so a mood fades out instead of stopping at once.
    ease(moodBusy, vitalsCount ? moodTarget.busy : 0);
    ease(moodHot, vitalsCount ? moodTarget.hot : 0);
    ease(moodFull, vitalsCount ? moodTarget.full : 0);
    ease(moodTired, restful ? moodTarget.tired : 0);

    updateStress(t);

    if (moodFull > 0.02) {
        tgSy *= 1 - 0.035 * moodFull;
        tgSx *= 1 + 0.07 * moodFull;
    }

    // Busy takes precedence over hot and throws more often; with neither, the levels are looked at
    // again after 0.3.
    if (t > nextMoodDrop) {
        if (moodBusy > 0.4) {
            throwDrop(t);
            if (random(0, 1) < 0.35) throwDrop(t);
            nextMoodDrop = t + random(0.18, 0.40);
        } else if (moodHot > 0.6) {
            throwDrop(t);
            nextMoodDrop = t + random(0.6, 1.1);
        } else {
            nextMoodDrop = t + 0.3;
        }
    }
    std::erase_if(moodDrops, [t](const MoodDrop& d) {
        // A drop from y -0.4 with vy -2 is at 0.6 at age 1 and stays; at 1.2 it is at 1.52 and
        // goes.
        double a = t - d.born;
        return a > 1.6 || d.y + d.vy * a + 3 * a * a > 1.05;
    });

    bool asleep = restful && moodTarget.asleep;
    // Only an absent, tired or closed override is replaced, so other eye shapes keep priority. The
    // 0.4 expiry is renewed on each call and lapses once the mood ends.
    bool sleepyEye = !eyeOverride || *eyeOverride == EyeShape::tired || *eyeOverride == EyeShape::closed;
    if (asleep) {
        if (sleepyEye) {
            eyeOverride = EyeShape::closed;
            eyeOverrideUntil = t + 0.4;
        }
        tgYaw = 0;
        tgPitch = -0.14;
        if (t > nextMoodYawn) {
            emit(Particle::ParticleType::z, 1);
            nextMoodYawn = t + 1.6;
        }
    } else if (moodTired > 0.5) {
        if (sleepyEye) {
            eyeOverride = EyeShape::tired;
            eyeOverrideUntil = t + 0.4;
        }
        tgPitch += -0.06 * moodTired;
        if (t > nextMoodYawn) {
            // The first time only sets the timer, so a mascot never yawns the moment it gets tired.
            if (nextMoodYawn > 0) triggerEmote(BotEmote::yawn, 1.8);
            nextMoodYawn = t + 24 + random(0, 12);
        }
    }
}

void BotEngine::updateStress(double t) {
    double B = moodBusy;
    // Stops only when calm, landed and back near 0, so the last hop home can finish.
    if (B <= 0.02 && std::abs(hop.to) <= 0.005 && hop.landed) {
        stressTremble = {0, 0};
        return;
    }
    bool inFlight = hop.duration > 0 && (t - hop.start) / hop.duration < 1;
    if (!inFlight) {
        // The landed flag lets the landing squash start once per hop.
        if (!hop.landed) {
            hop.landed = true;
            startTween("sy", {{0.86, 60, easeOutCubic}, {1.0, 140, easeOutCubic}});
            startTween("sx", {{1.1, 60, easeOutCubic}, {1.0, 140, easeOutCubic}});
        }
        if (t > hop.start + hop.duration + hop.rest) {
            double oldTo = hop.to;
            if (B > 0.3) {
                double to;
                // Redraws until the hop covers at least 0.12; the range is wide enough to leave
                // such a target from wherever the last hop ended.
                do {
                    to = random(-0.28, 0.28);
                } while (std::abs(to - oldTo) < 0.12);
                hop.to = to;
                hop.duration = random(0.22, 0.40);
                hop.height = random(0.07, 0.18);
            } else {
                hop.to = 0;
                hop.duration = random(0.22, 0.40);
                hop.height = 0.05;
            }
            hop.from = oldTo;
            hop.rest = random(0.10, 0.55);
            hop.start = t;
            hop.landed = false;
            inFlight = true;
        }
    }
    double d = inFlight ? (t - hop.start) / hop.duration : 1;
    // Eases in and out: d 0.25 gives 0.125 and d 0.75 gives 0.875. The arc peaks halfway.
    double q = d < 0.5 ? 2 * d * d : 1 - (2 - 2 * d) * (2 - 2 * d) / 2;
    double arc = std::sin(M_PI * d);
    double lift = hop.landed ? 0 : hop.height * arc;
    double lean = hop.to >= hop.from ? 0.12 : -0.12;
    // Scales the motion with the mood, reaching full strength at a B of about 0.71.
    double k = std::min(1.4 * B, 1.0);
    if (!isLocked(Property::ox)) {
        moodShiftApplied = (hop.from + (hop.to - hop.from) * q) * k;
        ox += moodShiftApplied;
    }
    if (!isLocked(Property::oy)) {
        moodLiftApplied = -lift * k;
        oy += moodLiftApplied;
    }
    if (!hop.landed) tgTilt += arc * lean * k;

    if (B > 0.3) {
        if (t > nextStressLook) {
            // Three in ten glances swing to the other side: 0.5 becomes -0.4.
            double x = random(0, 1) < 0.3 ? -0.8 * stressLook.x : random(-0.85, 0.85);
            double y = random(-0.3, 0.18);
            stressLook = {x, y};
            nextStressLook = t + random(0.16, 0.45);
        }
        tgYaw = stressLook.x;
        tgPitch = stressLook.y;
        if (!isLocked(Property::yaw)) yaw += (tgYaw - yaw) * 0.2 * k;
        if (!isLocked(Property::pitch)) pitch += (tgPitch - pitch) * 0.2 * k;
        if (t > nextNervousBlink) {
            // The first pass only sets the timer, so stress does not begin with a blink.
            if (nextNervousBlink > 0 && !isLocked(Property::open)) {
                if (random(0, 1) < 0.3)
                    startTween("open", doubleBlink());
                else
                    startTween("open", {{0.06, 70, easeInOutCubic}, {1.0, 130, easeOutCubic}});
            }
            nextNervousBlink = t + random(1.0, 2.4);
        }
    }

    // The differing sine and cosine rates keep the tremble from following one straight line.
    double a = std::min(1.3 * B, 1.0);
    if (a <= 0.01)
        stressTremble = {0, 0};
    else
        stressTremble = {a * 0.012 * std::sin(63 * t), a * 0.01 * std::cos(51 * t)};
}

void BotEngine::throwDrop(double t) {
    // The same sign is used for x and vx, so a drop starts beside the body and flies outwards.
    double side = random(0, 1) < 0.5 ? 1 : -1;
    MoodDrop d;
    if (random(0, 1) < 0.3) {
        d.size = random(0.09, 0.13);
        d.stretch = random(0.75, 0.95);
    } else {
        d.size = random(0.15, 0.26);
        d.stretch = random(1.0, 1.55);
    }
    d.x = ox + side * random(0.92, 1.05);
    d.y = oy + random(-0.5, -0.25);
    d.vx = side * random(0.5, 1.0);
    d.vy = -random(1.5, 2.4);
    d.born = t;
    d.tint = random(0, 1);
    d.alpha = random(0.7, 1.0);
    d.wobble = random(0, 2 * M_PI);
    // Measured before the insertion: with 28 drops present the oldest, at the front, makes room.
    bool full = moodDrops.size() >= 28;
    moodDrops.push_back(d);
    if (full) moodDrops.erase(moodDrops.begin());
}

}  // namespace lf
