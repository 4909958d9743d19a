#pragma once
// Scripted microphone and recogniser for the voice pipeline: the test pushes buffers through the tap and speaks the
// recogniser's reports itself.
#include <cmath>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"

namespace lf::test {

// A buffer of `frames` frames of a sine at an RMS that gives the asked mean-square power.
inline AudioPCMBuffer toneBuffer(double rate, size_t frames, double power, int channels = 1) {
    AudioPCMBuffer b;
    b.sampleRate = rate;
    const double amplitude = std::sqrt(2 * power);
    b.channels.assign(size_t(channels), std::vector<float>(frames));
    for (auto& ch : b.channels)
        for (size_t i = 0; i < frames; ++i) ch[i] = float(amplitude * std::sin(2 * M_PI * 440 * double(i) / rate));
    return b;
}

class FakeInputEngine final : public AudioInputEngine {
  public:
    explicit FakeInputEngine(FakeInputEngine** last = nullptr) : last_(last) {}
    // A rebuild drops the engine: the microphone must not keep pushing into it.
    ~FakeInputEngine() override {
        if (last_ && *last_ == this) *last_ = nullptr;
    }
    std::optional<AudioFormat> format = AudioFormat{48000, 1};
    bool startSucceeds = true;
    bool running = false;
    Tap tap;
    std::optional<AudioFormat> inputFormat() override { return format; }
    void installTap(size_t, Tap t) override { tap = std::move(t); }
    void removeTap() override { tap = nullptr; }
    bool start() override { return running = startSucceeds; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    void setConfigurationChangeHandler(std::function<void()> handler) override { changed = std::move(handler); }
    // The desktop's inputs changing, as the device engine reports it on the main thread. Called through a copy, as
    // the device engine does: the handler may stop and drop this engine.
    void changeInputs() {
        if (auto handler = changed) handler();
    }
    std::function<void()> changed;

  private:
    FakeInputEngine** last_;
};

class FakeAudioIn final : public AudioIn {
  public:
    std::optional<AudioFormat> format = AudioFormat{48000, 1};
    bool startSucceeds = true;
    FakeInputEngine* last = nullptr;
    int made = 0;
    std::unique_ptr<AudioInputEngine> makeEngine() override {
        auto e = std::make_unique<FakeInputEngine>(&last);
        e->format = format;
        e->startSucceeds = startSucceeds;
        last = e.get();
        ++made;
        return e;
    }
    // Delivers n buffers of 4800 frames (10 a second) at a power through the last engine's tap.
    void push(double power, int n = 1, size_t frames = 4800) {
        for (int i = 0; i < n; ++i)
            if (last && last->tap) last->tap(toneBuffer(last->format->sampleRate, frames, power));
    }
};

struct ScriptedRequest final : SpeechAudioRequest {
    std::mutex mutex;
    size_t buffers = 0;
    bool ended = false;
    void append(const AudioPCMBuffer&) override {
        std::lock_guard g(mutex);
        if (!ended) ++buffers;
    }
    void endAudio() override {
        std::lock_guard g(mutex);
        ended = true;
    }
};

struct ScriptedTask final : SpeechRecognitionTask {
    bool cancelled = false;
    void cancel() override { cancelled = true; }
};

// Every task the recogniser started, with its handler, so the test can report results as the recogniser would.
struct ScriptedRecognition final : SpeechRecognition {
    struct Window {
        std::shared_ptr<ScriptedRequest> request;
        std::shared_ptr<ScriptedTask> task;
        SpeechResultHandler handler;
        void partial(const std::string& text) const { handler(SpeechRecognitionResult{text, {}, false}, std::nullopt); }
        void final(const std::string& text) const { handler(SpeechRecognitionResult{text, {}, true}, std::nullopt); }
        void error(const std::string& text) const { handler(std::nullopt, text); }
    };
    bool available = true;
    std::vector<std::string> locales{"en-US"};
    std::vector<Window> windows;
    int recognizersMade = 0;

    struct Recognizer final : SpeechRecognizer {
        ScriptedRecognition* owner;
        std::string id;
        std::string locale() const override { return id; }
        bool isAvailable() const override { return owner->available; }
        bool supportsOnDeviceRecognition() const override { return true; }
        std::shared_ptr<SpeechAudioRequest> makeRequest() override { return std::make_shared<ScriptedRequest>(); }
        std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest> request,
                                                               SpeechResultHandler handler) override {
            auto task = std::make_shared<ScriptedTask>();
            owner->windows.push_back({std::static_pointer_cast<ScriptedRequest>(request), task, std::move(handler)});
            return task;
        }
    };
    std::vector<std::string> supportedLocales() const override { return locales; }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        for (auto& l : locales)
            if (l == locale) {
                ++recognizersMade;
                auto r = std::make_unique<Recognizer>();
                r->owner = this;
                r->id = locale;
                return r;
            }
        return nullptr;
    }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override { return makeRecognizer("en-US"); }
    bool authorized() const override { return true; }
};

}  // namespace lf::test
