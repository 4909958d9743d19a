#pragma once
#include <optional>
#include <utility>
#include <vector>

#include "App/Notes/NoteModels.h"

namespace lf {

// Echo by loudness: learns how the system output reaches the microphone (delay in 20 ms windows, attenuation)
// and marks the microphone words no louder than that echo.
namespace NoteEcho {

struct Analysis {
    int lag = 0;
    float gain = 0;
    float threshold = 0;
    float micFloor = 0;
    std::vector<float> mic;
    std::vector<float> sys;
};

// One RMS value per 20 ms window (the last may be shorter).
std::vector<float> levels(const std::vector<float>& samples, double sampleRate);
float percentile(std::vector<float> values, double p);
std::optional<Analysis> analyze(const std::vector<float>& mic, const std::vector<float>& sys);
std::vector<bool> echoWords(const std::vector<TimedWord>& words, const Analysis& analysis);

struct Removal {
    std::vector<TimedWord> words;
    int removed = 0;
};
Removal removing(const std::vector<TimedWord>& words, const std::vector<float>& micLevels,
                 const std::vector<float>& sysLevels);

}  // namespace NoteEcho

}  // namespace lf
