#pragma once
#include "Platform/Services/AudioIn.h"

namespace lf {

// Energy voice-activity detector: one frame is one capture buffer's mean-square power. The limits and smoothing
// factors are tuned for 43 frames a second and re-tuned to the real buffer rate by setFrameRate.
struct EnergyVAD {
    enum class Event { none, started, ended };

    int calibLimit = 22;
    int silenceLimit = 35;
    int activeLimit = 1300;
    double kCalib = 0.15;
    double kIdle = 0.005;
    double kSilent = 0.001;
    double frameRate = 43;
    bool isActive = false;
    double noisePower = 1e-7;
    int calibCount = 0;
    int silentCount = 0;
    int activeCount = 0;
    double segmentPowerSum = 0;
    int segmentPowerCount = 0;

    void setFrameRate(double fps);
    Event feed(double power);
};

// Mean of the squared samples, averaged over the channels; 0 for a buffer without frames or channels.
double meanSquarePower(const AudioPCMBuffer& buffer);

}  // namespace lf
