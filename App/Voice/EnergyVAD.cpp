/*
 * Turns a stream of frame powers into started and ended events by comparing each frame with a
 * running estimate of the background noise. The first calibLimit frames only build that estimate.
 * After them, feed switches between idle and active, and needs a higher power to start than to
 * stay active.
 */
#include "App/Voice/EnergyVAD.h"

#include <algorithm>
#include <cmath>

namespace lf {

void EnergyVAD::setFrameRate(double fps) {
    // The negated test also turns away NaN, and the tuning then stays as it was.
    if (!(fps > 1)) return;
    frameRate = fps;
    const double s = fps / 43.0;
    // At least 1, as a limit of 0 would end a segment at once; at 10 frames a second 22 becomes
    // lround(5.1) = 5.
    auto frames = [&](double base) { return std::max(1, static_cast<int>(std::lround(base * s))); };
    calibLimit = frames(22);
    silenceLimit = frames(35);
    activeLimit = frames(1300);
    // Same time constants in seconds as at 43 frames a second.
    kCalib = 1 - std::pow(0.85, 1 / s);
    kIdle = 1 - std::pow(0.995, 1 / s);
    kSilent = 1 - std::pow(0.999, 1 / s);
}

EnergyVAD::Event EnergyVAD::feed(double power) {
    if (calibCount < calibLimit) {
        ++calibCount;
        noisePower = kCalib * power + (1 - kCalib) * noisePower;
        return Event::none;
    }
    if (isActive) {
        ++activeCount;
        segmentPowerSum += power;
        ++segmentPowerCount;
        if (activeCount >= activeLimit) {
            // A sound that lasts this long is the new background.
            noisePower = segmentPowerSum / segmentPowerCount;
            isActive = false;
            silentCount = activeCount = segmentPowerCount = 0;
            segmentPowerSum = 0;
            return Event::ended;
        }
        // Only an unbroken run of silenceLimit quiet frames ends the segment, since one louder
        // frame sets the count back to 0.
        if (power < 2 * noisePower) {
            ++silentCount;
            noisePower = kSilent * power + (1 - kSilent) * noisePower;
            if (silentCount >= silenceLimit) {
                isActive = false;
                silentCount = activeCount = 0;
                return Event::ended;
            }
            return Event::none;
        }
        silentCount = 0;
        return Event::none;
    }
    // The floor takes in this frame before the test, so with kIdle 0.005 a start needs about 8.3
    // times the old floor.
    noisePower = kIdle * power + (1 - kIdle) * noisePower;
    if (power > 8 * noisePower) {
        isActive = true;
        silentCount = activeCount = 0;
        segmentPowerSum = power;
        segmentPowerCount = 1;
        return Event::started;
    }
    return Event::none;
}

double meanSquarePower(const AudioPCMBuffer& buffer) {
    const size_t frames = buffer.frameLength();
    const int channels = buffer.channelCount();
    if (frames == 0 || channels == 0) return 0;
    double total = 0;
    for (const auto& channel : buffer.channels) {
        double sum = 0;
        const size_t n = std::min(frames, channel.size());
        for (size_t i = 0; i < n; ++i) sum += double(channel[i]) * channel[i];
        // Dividing by the full frame count makes the absent samples of a short channel count as
        // silence.
        total += sum / double(frames);
    }
    return total / channels;
}

}  // namespace lf
