/*
 * Stands in for the speech service and the microphone, so that a test plays both ends of a
 * dictation without threads or hardware. A recogniser made here writes its request, result handler
 * and task into maps of the service that made it, keyed by locale, and the test then calls the
 * stored handler to deliver words or an error. The microphone works the same way: its engine
 * leaves the tap with the owner, and the test pushes buffers through it. Recognisers and engines
 * point back to their maker without owning it, so the maker must outlive them.
 */
#pragma once
// A scripted speech service (the test decides what each locale's recogniser reports, and when) and a microphone the
// test feeds by hand, for the tests of the system recogniser and of the views that dictate with it.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Services/AudioIn.h"
#include "Platform/Services/SpeechRecognizer.h"

namespace lf::test {


struct ScriptedRequest final : SpeechAudioRequest {
    size_t buffers = 0;
    bool ended = false;
    void append(const AudioPCMBuffer&) override { ++buffers; }
    void endAudio() override { ended = true; }
};

struct ScriptedTask final : SpeechRecognitionTask {
    bool cancelled = false;
    // Only sets the flag: the handler stays stored, so a test can still send a late report after a
    // cancel.
    void cancel() override { cancelled = true; }
};

struct LocaleScript {
    bool available = true;
    bool onDevice = true;
};

struct ScriptedSpeech final : SpeechRecognition {
    std::map<std::string, LocaleScript> locales;
    std::optional<std::string> defaultLocale;
    bool isAuthorized = true;
    // Per locale, the handler of its latest recognition and its request and task.
    std::map<std::string, SpeechResultHandler> handlers;
    std::map<std::string, std::shared_ptr<ScriptedRequest>> requests;
    std::map<std::string, std::shared_ptr<ScriptedTask>> tasks;

    struct Recognizer final : SpeechRecognizer {
        ScriptedSpeech* speech;
        std::string id;
        // A copy taken when the recogniser is made; later changes to `locales` reach only
        // recognisers made afterwards.
        LocaleScript script;
        std::string locale() const override { return id; }
        bool isAvailable() const override { return script.available; }
        bool supportsOnDeviceRecognition() const override { return script.onDevice; }
        std::shared_ptr<SpeechAudioRequest> makeRequest() override {
            auto r = std::make_shared<ScriptedRequest>();
            speech->requests[id] = r;
            return r;
        }
        std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest>,
                                                               SpeechResultHandler handler) override {
            speech->handlers[id] = std::move(handler);
            auto t = std::make_shared<ScriptedTask>();
            speech->tasks[id] = t;
            return t;
        }
    };

    std::vector<std::string> supportedLocales() const override {
        std::vector<std::string> out;
        // Lists unavailable locales too, in the map's sorted order.
        for (auto& [id, _] : locales) out.push_back(id);
        return out;
    }
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override {
        auto it = locales.find(locale);
        if (it == locales.end()) return nullptr;
        auto r = std::make_unique<Recognizer>();
        r->speech = this;
        r->id = locale;
        r->script = it->second;
        return r;
    }
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override {
        // Null also when the default names a locale that has no script.
        return defaultLocale ? makeRecognizer(*defaultLocale) : nullptr;
    }
    bool authorized() const override { return isAuthorized; }

    // A report as the recogniser's thread would send it.
    void report(const std::string& locale, const std::string& words, float confidence, bool final = false) {
        SpeechRecognitionResult r;
        r.formattedString = words;
        r.isFinal = final;
        // A confidence of 0 leaves the segments empty, so the result carries its text alone.
        if (confidence > 0) r.segments.push_back({words, 0, 1, confidence});
        // Runs the handler on the calling thread before returning; `at` throws if no recognition
        // has begun for this locale.
        handlers.at(locale)(r, std::nullopt);
    }
    void fail(const std::string& locale) { handlers.at(locale)(std::nullopt, std::string("no speech")); }
};

// A microphone the test feeds by hand.
struct HandAudioIn final : AudioIn {
    bool startSucceeds = true;
    AudioInputEngine::Tap tap;
    // Failed starts count as well, but a stop counts only when the engine was running.
    int starts = 0, stops = 0;

    struct Engine final : AudioInputEngine {
        HandAudioIn* in;
        bool running = false;
        std::optional<AudioFormat> inputFormat() override { return AudioFormat{48000, 1}; }
        // The tap is shared by all engines of this microphone: the last one installed replaces any
        // earlier one.
        void installTap(size_t, Tap t) override { in->tap = std::move(t); }
        void removeTap() override { in->tap = nullptr; }
        bool start() override {
            ++in->starts;
            running = in->startSucceeds;
            return running;
        }
        void stop() override {
            if (running) ++in->stops;
            running = false;
        }
        bool isRunning() const override { return running; }
    };
    std::unique_ptr<AudioInputEngine> makeEngine() override {
        auto e = std::make_unique<Engine>();
        e->in = this;
        return e;
    }
    void feed(float value = 0.1f) {
        // One channel of 1024 equal samples, about 21 ms at 48000 Hz, matching the format the
        // engine reports.
        AudioPCMBuffer b{48000, {std::vector<float>(1024, value)}};
        // Depends on the tap alone, not on a running engine; without a tap the buffer is dropped.
        if (tap) tap(b);
    }
};

}  // namespace lf::test
