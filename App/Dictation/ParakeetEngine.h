#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "App/Dictation/FlowEngine.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Services/AudioIn.h"

namespace lf {

class FlowAudioBands;
class NotificationCenter;
class SampleRateConverter;

// Converts any capture to 16 kHz mono float, keeping the filter's state from one buffer to the next.
class Resampler16k {
  public:
    static constexpr double kRate = 16'000;
    static AudioFormat format() { return {kRate, 1}; }
    // Nothing when the input's rate is not above 0 or no converter can be made.
    static std::unique_ptr<Resampler16k> make(const AudioFormat& input);
    ~Resampler16k();

    // 16,000 / the input's rate.
    double ratio() const { return ratio_; }
    // The output room given to one buffer: frames × ratio (whole frames) + 64.
    size_t capacity(size_t frames) const;
    // The buffer as 16 kHz mono samples; empty on any failure (another format, no frames).
    std::vector<float> convert(const AudioPCMBuffer& buffer);

  private:
    Resampler16k(std::unique_ptr<SampleRateConverter> converter, double ratio);
    std::unique_ptr<SampleRateConverter> converter_;
    double ratio_;
};

// A token of an on-device transcription with its time in the audio (seconds).
struct ParakeetTokenTiming {
    std::string token;
    double start = 0;
    double end = 0;
    float confidence = 0;
};

struct ParakeetTranscription {
    std::string text;
    std::vector<ParakeetTokenTiming> tokenTimings;
};

// A word of a transcription: its tokens joined, from the first one's start to the last one's end.
struct ParakeetWord {
    std::string text;
    double start = 0;
    double end = 0;
};
// A token that starts with a space (or "▁") opens a word; the others continue the word before them.
std::vector<ParakeetWord> parakeetWords(const std::vector<ParakeetTokenTiming>& tokens);

// The on-device speech package, as this app uses it. Every operation may throw (std::exception).
class ParakeetRuntime {
  public:
    // A loaded recogniser of the package.
    class Recognizer {
      public:
        struct DecoderState {
            virtual ~DecoderState() = default;
            // Words and phrases this transcription should favour, where the package can.
            std::vector<std::string> hints;
        };
        virtual ~Recognizer() = default;
        // A fresh decoder state, never shared between transcriptions.
        virtual std::unique_ptr<DecoderState> makeDecoderState() = 0;
        virtual Task<ParakeetTranscription> transcribe(std::vector<float> samples16k, DecoderState& state) = 0;
    };

    virtual ~ParakeetRuntime() = default;
    // Whether this machine can run the models at all.
    virtual bool canRun() const = 0;
    // The last path component of the package's own folder for the model version used.
    virtual std::string modelFolderName() const = 0;
    // Whether the folder holds the models.
    virtual bool modelsPresent(const std::filesystem::path& folder) const = 0;
    // Downloads missing model files into the folder, reporting progress 0 … 1 on the main thread.
    virtual Task<void> download(std::filesystem::path folder, std::function<void(double)> progress) = 0;
    // Loads the models from the folder and makes an initialised recogniser of them.
    virtual Task<std::shared_ptr<Recognizer>> load(std::filesystem::path folder) = 0;

    // No runtime exists for this platform: it cannot run, and loading throws.
    static ParakeetRuntime& unavailable();
};

// The on-device recogniser's life: its state, one shared load, removal of the models, transcription. Main thread.
class Parakeet : public ObservableObject {
  public:
    struct State {
        enum class Kind { downloading, failed, unsupported, missing, ready };
        Kind kind = Kind::missing;
        double progress = 0;  // downloading
        std::string message;  // failed
        static State downloading(double p) { return {Kind::downloading, p, {}}; }
        static State failed(std::string m) { return {Kind::failed, 0, std::move(m)}; }
        static State unsupported() { return {Kind::unsupported, 0, {}}; }
        static State missing() { return {Kind::missing, 0, {}}; }
        static State ready() { return {Kind::ready, 0, {}}; }
        bool operator==(const State& o) const {
            return kind == o.kind && (kind != Kind::downloading || progress == o.progress) &&
                   (kind != Kind::failed || message == o.message);
        }
    };

    // The runtime and the folder ("Models" in the app's Application Support folder unless given).
    explicit Parakeet(ParakeetRuntime& runtime, std::optional<std::filesystem::path> modelsRoot = std::nullopt);
    ~Parakeet() override;

    static Parakeet& shared();
    static Installed<Parakeet>& installed();
    // Application Support/LedgeFinch/Models; not created here.
    static std::filesystem::path defaultModelsRoot();
    const std::filesystem::path& modelsRoot() const { return modelsRoot_; }

    Published<State> state{State::missing(), this};
    // Calls back as the model becomes ready or stops being ready (not at each step of a download), before the new
    // state is stored.
    [[nodiscard]] Subscription onReadinessChange(std::function<void(bool ready)> changed);

    // Starts loading in the background when the state is ready and no load runs.
    void preload();
    // The shared recogniser: one load at a time, shared by concurrent callers; a failed load is forgotten.
    Task<std::shared_ptr<ParakeetRuntime::Recognizer>> manager();
    // Cancels a load, deletes the model folder and sets the state as at creation.
    void remove();
    // Downloads the models (missing or failed → downloading(p) → ready, or failed(message)).
    void download();
    // Pads the samples with silence (to 1 s when shorter than 11,201 samples, else by 0.3 s) and transcribes them,
    // favouring the hints where the package can.
    Task<ParakeetTranscription> transcribeWithTimings(std::vector<float> samples16k,
                                                      std::vector<std::string> hints = {});
    // The padding rule alone.
    static std::vector<float> padded(std::vector<float> samples16k);

    bool isLoading() const { return static_cast<bool>(loading_); }

  private:
    struct Load;
    State stateAtCreation() const;
    ParakeetRuntime& runtime_;
    std::filesystem::path modelsRoot_;
    std::shared_ptr<Load> loading_;
    TaskHandle downloadTask_;
};

// One on-device recording: the whole utterance as 16 kHz mono samples, transcribed when it ends. Main thread
// except the audio tap.
class ParakeetDictation : public std::enable_shared_from_this<ParakeetDictation> {
  public:
    struct Services {
        AudioIn* audio = nullptr;
        NotificationCenter* center = nullptr;
        Parakeet* parakeet = nullptr;
        static Services& shared();
        static Installed<Services>& installed();
    };

    ParakeetDictation();
    explicit ParakeetDictation(Services services);
    ~ParakeetDictation();

    bool isRecording() const { return isRecording_; }
    std::shared_ptr<FlowAudioBands> bands;

    // Starts recording; does nothing when recording; a refused or failed microphone leaves it not recording.
    Task<void> start();
    // Stops and gives the recognised text; "" when nothing was recorded or recognition failed.
    Task<std::string> finish();
    // The controller's throw-away: when recording, stops the capture, posts the end and drops the samples.
    void abandon();

    // A copy of the samples so far, under their lock.
    std::vector<float> samples() const;

  private:
    void stopCapture();
    Services services_;
    std::unique_ptr<AudioInputEngine> engine_;
    bool isRecording_ = false;
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lf
