#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "App/Notes/NoteModels.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class Parakeet;
class SpeechRecognition;

// A recognition or separation that could not run; its text is shown on the failed note.
struct NoteSpeechError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Recognition and speaker separation for the note taker. Main thread.
class NoteSpeech {
  public:
    virtual ~NoteSpeech() = default;
    // Whether recognition can run now (a model is ready).
    virtual bool ready() const = 0;
    // The words of a whole 16 kHz file with their times; audio too short to recognise gives none.
    virtual Task<std::vector<TimedWord>> words(std::filesystem::path wav) = 0;
    // The text of one live chunk of 16 kHz samples.
    virtual Task<std::string> recognise(std::vector<float> samples) = 0;
    // Whether this build can separate speakers at all; without it every file counts as one voice.
    virtual bool canSeparate() const = 0;
    virtual Task<std::vector<SpeakerTurn>> diarize(std::filesystem::path wav) = 0;
};

// The on-device speech package when its model is ready, else the system recogniser (pocketsphinx, en-US). This
// build has no speaker separation.
class DeviceNoteSpeech final : public NoteSpeech {
  public:
    DeviceNoteSpeech(Parakeet& parakeet, SpeechRecognition& system) : parakeet_(parakeet), system_(system) {}
    bool ready() const override;
    Task<std::vector<TimedWord>> words(std::filesystem::path wav) override;
    Task<std::string> recognise(std::vector<float> samples) override;
    bool canSeparate() const override { return false; }
    Task<std::vector<SpeakerTurn>> diarize(std::filesystem::path wav) override;

    // Merges the package's tokens into words: a token that starts with a space (or "▁") opens a word.
    static std::vector<TimedWord> wordsFromTokens(const std::vector<std::pair<std::string, std::pair<double, double>>>& tokens);

  private:
    bool parakeetReady() const;
    Task<std::vector<TimedWord>> systemWords(std::vector<float> samples);
    Parakeet& parakeet_;
    SpeechRecognition& system_;
};

// The samples of a sound file as 16 kHz mono (resampled when needed); empty when it cannot be read.
std::vector<float> readSamples16k(const std::filesystem::path& file);
// One RMS value per 20 ms window of a file, read block by block; empty when it cannot be read.
std::vector<float> fileLevels(const std::filesystem::path& file);

}  // namespace lf
