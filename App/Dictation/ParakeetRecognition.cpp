/*
 * Puts an on-device speech model in front of a fall-back recognition and picks between them by
 * language and by whether the model is ready. A request gathers converted audio under its mutex,
 * on whichever thread appends it, and wakes its task by posting to the main loop. The task copies
 * the audio so far, transcribes it one pass at a time, and passes results to the handler through a
 * serial queue. Recognisers and tasks hold the common state by shared pointer, so they can outlive
 * the object that made them.
 */
#include "App/Dictation/ParakeetRecognition.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <mutex>
#include <optional>

#include "App/Dictation/ParakeetEngine.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/SerialQueue.h"
#include "Platform/Foundation/Task.h"

namespace lf {

namespace {

// Cuts at the first "-" or "_" and lowercases, so "pt_BR" and "PT-pt" both give "pt"; a string
// with neither is used whole.
std::string languageOf(const std::string& locale) {
    std::string language = locale.substr(0, locale.find_first_of("-_"));
    std::transform(language.begin(), language.end(), language.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return language;
}

// The audio of one recognition, as 16 kHz mono samples; appended from the capture thread.
class ModelRequest final : public SpeechAudioRequest {
  public:
    void append(const AudioPCMBuffer& buffer) override {
        {
            std::lock_guard lock(mutex);
            // Audio that comes after the end is dropped, so the final pass works on a fixed set of
            // samples.
            if (ended) return;
            const AudioFormat format{buffer.sampleRate, buffer.channelCount()};
            // A resampler serves one input format, so a change of rate or channel count in
            // mid-request makes a new one. The samples already converted stay, and the new ones
            // follow them.
            if (!resampler || format.sampleRate != formatNow.sampleRate || format.channels != formatNow.channels) {
                resampler = Resampler16k::make(format);
                formatNow = format;
            }
            // With no resampler for this format the buffer is skipped; the pointer stays null, so
            // the next buffer tries again.
            if (!resampler) return;
            auto converted = resampler->convert(buffer);
            samples.insert(samples.end(), converted.begin(), converted.end());
        }
        changed();
    }
    void endAudio() override {
        {
            std::lock_guard lock(mutex);
            // A second call changes nothing and wakes nobody.
            if (ended) return;
            ended = true;
        }
        changed();
    }

    std::mutex mutex;
    std::unique_ptr<Resampler16k> resampler;
    AudioFormat formatNow{0, 0};
    // Grows for the whole request and is not trimmed, because every pass transcribes from the
    // beginning; 16,000 entries are one second.
    std::vector<float> samples;
    bool ended = false;
    // Set by the task: wakes it on the main loop.
    std::function<void()> changed = [] {};
};

}  // namespace

// What the recognisers and their tasks share: the loop they work on and the thread that reports to the handlers
// (never the main thread, as every recogniser's reports).
struct ParakeetRecognition::Shared {
    // An empty function and a null result both mean that there is no model at the moment.
    std::function<Parakeet*()> parakeet;
    MainLoop* loop = nullptr;
    // In seconds. Copied from the public field whenever a model recogniser is made, and read at
    // each step, so tasks already running follow a new value too.
    double partialInterval = 1.0;
    SerialQueue reports{"fr.vaskeldrune.LedgeFinch.parakeet-reports"};
};

namespace {

using Shared = ParakeetRecognition::Shared;

// One recognition on the main loop: transcribes the audio so far whenever enough is new, then all of it at the end.
class ModelTask final : public SpeechRecognitionTask, public std::enable_shared_from_this<ModelTask> {
  public:
    ModelTask(std::shared_ptr<Shared> shared, std::shared_ptr<ModelRequest> request, SpeechResultHandler handler)
        : shared_(std::move(shared)), request_(std::move(request)), handler_(std::move(handler)) {}

    void begin() {
        // Alive until its last report, whoever keeps the handle.
        keepAlive_ = shared_from_this();
        // The request stores this callback and the task owns the request, so a strong pointer here
        // would be a cycle that keeps both alive.
        std::weak_ptr<ModelTask> weak = weak_from_this();
        MainLoop* loop = shared_->loop;
        std::lock_guard lock(request_->mutex);
        request_->changed = [weak, loop] {
            loop->post([weak] {
                if (auto self = weak.lock()) self->step();
            });
        };
        // Audio may have been appended, or even ended, while `changed` still did nothing; this
        // first step picks that up.
        loop->post([weak] {
            if (auto self = weak.lock()) self->step();
        });
    }

    // Main loop, as every caller's.
    void cancel() override {
        // The flag stops later steps and makes a pass that is still running leave without
        // reporting. A report already queued is still delivered.
        cancelled_ = true;
        job_.cancel();
        keepAlive_.reset();
    }

  private:
    // Starts a pass unless one is running. Wake-ups that arrive during a pass are ignored here,
    // and `transcribe` calls this again when it finishes, so their audio is not missed.
    void step() {
        if (cancelled_ || over_ || busy_) return;
        std::vector<float> audio;
        bool ended = false;
        {
            std::lock_guard lock(request_->mutex);
            ended = request_->ended;
            // New samples needed before the next partial: an interval of 1.0 gives 16,000, and
            // anything under 0.2 is raised to 0.2, which gives 3,200.
            const size_t every = size_t(std::max(0.2, shared_->partialInterval) * 16'000);
            // Once the audio has ended the pass goes ahead even with no new samples, since the
            // final result is still owed.
            if (!ended && (!request_->shouldReportPartialResults || request_->samples.size() < heard_ + every)) return;
            // Copied under the same lock that read `ended`, so a final pass holds all the audio,
            // while the capture thread can go on appending during the transcription.
            audio = request_->samples;
        }
        heard_ = audio.size();
        busy_ = true;
        auto self = shared_from_this();
        job_ = start(
            [self, audio = std::move(audio), ended]() mutable -> Task<void> {
                co_await self->transcribe(std::move(audio), ended);
            },
            *shared_->loop);
    }

    Task<void> transcribe(std::vector<float> audio, bool final) {
        Parakeet* parakeet = shared_->parakeet ? shared_->parakeet() : nullptr;
        std::optional<SpeechRecognitionResult> result;
        std::optional<std::string> error;
        if (!parakeet) {
            error = "the on-device model is not available";
        } else {
            try {
                // Taken before the audio is moved into the call, which leaves the vector unusable
                // for its size.
                const double seconds = double(audio.size()) / 16'000;
                auto transcription =
                    co_await parakeet->transcribeWithTimings(std::move(audio), request_->contextualStrings);
                SpeechRecognitionResult r;
                r.formattedString = transcription.text;
                r.isFinal = final;
                for (const auto& w : parakeetWords(transcription.tokenTimings)) {
                    // The padding's time is not the speaker's.
                    if (w.start > seconds) break;
                    // With 2.0 seconds of audio, a word from 1.8 to 2.3 is cut to a length of 0.2,
                    // and a word starting at 2.1 ends the loop.
                    r.segments.push_back({w.text, w.start, std::max(0.0, std::min(w.end, seconds) - w.start),
                                          final ? 1.0f : 0.0f});
                }
                result = std::move(r);
            } catch (const TaskCancelled&) {
                // Cancelling is not a failure to report, so it passes by the handler below that
                // turns exceptions into error texts.
                throw;
            } catch (const std::exception& e) {
                error = e.what();
            }
        }
        // Has to be cleared before the `step` at the end, which would otherwise return at once.
        busy_ = false;
        if (cancelled_) co_return;
        // An error ends the task just as the final result does, even when it comes from a partial
        // pass.
        if (error || final) over_ = true;
        // A partial that says nothing new is not reported.
        const bool report = error || final || (result && !result->formattedString.empty() &&
                                               result->formattedString != lastPartial_);
        if (result && !final) lastPartial_ = result->formattedString;
        if (report) {
            // The handler and the result are copied into the job, so the report does not need the
            // task to be alive.
            shared_->reports.async([handler = handler_, result, error] { handler(result, error); });
        }
        if (over_)
            keepAlive_.reset();
        else
            step();
    }

    std::shared_ptr<Shared> shared_;
    std::shared_ptr<ModelRequest> request_;
    SpeechResultHandler handler_;
    TaskHandle job_;
    // Points to the task itself; `cancel` or the last report must reset it, or the task would
    // never be freed.
    std::shared_ptr<ModelTask> keepAlive_;
    // How many samples the latest pass was given; the next partial is measured from here.
    size_t heard_ = 0;
    bool busy_ = false, over_ = false;
    std::atomic<bool> cancelled_{false};
    std::string lastPartial_;
};

class ModelRecognizer final : public SpeechRecognizer {
  public:
    ModelRecognizer(std::shared_ptr<Shared> shared, std::string locale)
        : shared_(std::move(shared)), locale_(std::move(locale)) {}
    std::string locale() const override { return locale_; }
    bool isAvailable() const override {
        Parakeet* p = shared_->parakeet ? shared_->parakeet() : nullptr;
        return p && p->state->kind == Parakeet::State::Kind::ready;
    }
    bool supportsOnDeviceRecognition() const override { return true; }
    std::shared_ptr<SpeechAudioRequest> makeRequest() override { return std::make_shared<ModelRequest>(); }
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest> request,
                                                           SpeechResultHandler handler) override {
        // Only requests from this class's `makeRequest` carry the samples a task reads; for
        // another kind there is no task.
        auto ours = std::dynamic_pointer_cast<ModelRequest>(request);
        if (!ours) return nullptr;
        auto task = std::make_shared<ModelTask>(shared_, std::move(ours), std::move(handler));
        // Separate from the constructor because `shared_from_this` works only once a shared
        // pointer owns the task.
        task->begin();
        return task;
    }

  private:
    std::shared_ptr<Shared> shared_;
    std::string locale_;
};

// A recogniser of a language both the model and the fall-back speak, choosing at each request: callers keep their
// recogniser for long (the listener for as long as voice is on), and the model may become ready meanwhile.
class ChoosingRecognizer final : public SpeechRecognizer {
  public:
    ChoosingRecognizer(std::unique_ptr<SpeechRecognizer> model, std::unique_ptr<SpeechRecognizer> fallback)
        : model_(std::move(model)), fallback_(std::move(fallback)) {}
    std::string locale() const override { return current().locale(); }
    bool isAvailable() const override { return current().isAvailable(); }
    bool supportsOnDeviceRecognition() const override { return current().supportsOnDeviceRecognition(); }
    std::shared_ptr<SpeechAudioRequest> makeRequest() override { return current().makeRequest(); }
    // The request says which recogniser it was made for.
    std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest> request,
                                                           SpeechResultHandler handler) override {
        // The model may become ready between `makeRequest` and this call, so asking `current`
        // again could pair a request with the wrong recogniser.
        if (std::dynamic_pointer_cast<ModelRequest>(request))
            return model_->recognitionTask(std::move(request), std::move(handler));
        return fallback_->recognitionTask(std::move(request), std::move(handler));
    }

  private:
    SpeechRecognizer& current() const { return model_->isAvailable() ? *model_ : *fallback_; }
    std::unique_ptr<SpeechRecognizer> model_, fallback_;
};

}  // namespace

ParakeetRecognition::ParakeetRecognition(std::function<Parakeet*()> parakeet, SpeechRecognition& fallback, MainLoop* loop)
    : parakeet_(parakeet), fallback_(fallback), shared_(std::make_shared<Shared>()) {
    shared_->parakeet = std::move(parakeet);
    shared_->loop = loop ? loop : &MainLoop::shared();
}

ParakeetRecognition::~ParakeetRecognition() = default;

const std::vector<std::string>& ParakeetRecognition::modelLocales() {
    static const std::vector<std::string> locales{
        "en-US", "en-GB", "en-AU", "fr-FR", "fr-CA", "de-DE", "es-ES", "it-IT", "pt-PT", "pt-BR",
        "nl-NL", "pl-PL", "sv-SE", "da-DK", "fi-FI", "cs-CZ", "sk-SK", "sl-SI", "hr-HR", "bg-BG",
        "ro-RO", "hu-HU", "el-GR", "et-EE", "lv-LV", "lt-LT", "mt-MT", "ru-RU", "uk-UA"};
    return locales;
}

bool ParakeetRecognition::modelReady() const {
    Parakeet* p = parakeet_ ? parakeet_() : nullptr;
    return p && p->state->kind == Parakeet::State::Kind::ready;
}

std::vector<std::string> ParakeetRecognition::supportedLocales() const {
    auto out = fallback_.supportedLocales();
    if (!modelReady()) return out;
    for (const auto& l : modelLocales())
        if (std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
    return out;
}

std::unique_ptr<SpeechRecognizer> ParakeetRecognition::modelRecognizer(const std::string& locale) {
    const std::string language = languageOf(locale);
    for (const auto& l : modelLocales())
        if (languageOf(l) == language) {
            shared_->partialInterval = partialInterval;
            return std::make_unique<ModelRecognizer>(shared_, locale);
        }
    return nullptr;
}

// The model's recogniser once it is ready; before, the fall-back's, which hands over to the model the moment it is.
std::unique_ptr<SpeechRecognizer> ParakeetRecognition::choose(std::unique_ptr<SpeechRecognizer> model,
                                                              std::unique_ptr<SpeechRecognizer> fallback) {
    // Without a model for the language there is nothing to choose between, so the fall-back's
    // recogniser is returned unwrapped.
    if (!model || !fallback) return fallback;
    return std::make_unique<ChoosingRecognizer>(std::move(model), std::move(fallback));
}

std::unique_ptr<SpeechRecognizer> ParakeetRecognition::makeRecognizer(const std::string& locale) {
    auto model = modelRecognizer(locale);
    // A ready model is returned alone, and the fall-back is not asked to make a recogniser.
    if (model && modelReady()) return model;
    return choose(std::move(model), fallback_.makeRecognizer(locale));
}

std::unique_ptr<SpeechRecognizer> ParakeetRecognition::makeDefaultRecognizer() {
    auto model = modelRecognizer(Locale::current().languageCode());
    if (model && modelReady()) return model;
    return choose(std::move(model), fallback_.makeDefaultRecognizer());
}

bool ParakeetRecognition::authorized() const {
    // A ready model is enough by itself; the fall-back's permission counts only without one.
    return modelReady() || fallback_.authorized();
}

void ParakeetRecognition::releaseUnused() {
    fallback_.releaseUnused();
}

}  // namespace lf
