/*
 * Turns recorded speech into text with an on-device model, and handles that model's download,
 * loading and removal. ParakeetDictation records: its microphone tap resamples buffers and appends
 * them to a sample store behind a lock, and finish() hands a copy to Parakeet. Parakeet pads the
 * samples, waits for a recognizer load that concurrent callers share, and runs it with a fresh
 * decoder state. Its state decides whether a preload or a download may begin. With the runtime
 * defined here the state is unsupported and loading throws.
 */
#include "App/Dictation/ParakeetEngine.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/MacDictation.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Services/SampleRateConverter.h"

namespace lf {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------------
// Resampler16k

Resampler16k::Resampler16k(std::unique_ptr<SampleRateConverter> converter, double ratio)
    : converter_(std::move(converter)), ratio_(ratio) {}
Resampler16k::~Resampler16k() = default;

std::unique_ptr<Resampler16k> Resampler16k::make(const AudioFormat& input) {
    // Written as a negation so that a NaN rate is refused along with zero and negative ones; the
    // rate is a divisor below.
    if (!(input.sampleRate > 0)) return nullptr;
    auto converter = SampleRateConverter::make(input.sampleRate, input.channels, kRate);
    if (!converter) return nullptr;
    return std::unique_ptr<Resampler16k>(new Resampler16k(std::move(converter), kRate / input.sampleRate));
}

// Output room for one buffer, with 64 spare frames for rounding and for what the converter may
// hold back. At a ratio of 1/3, 1024 frames give 341 + 64 = 405.
size_t Resampler16k::capacity(size_t frames) const {
    return size_t(double(frames) * ratio_) + 64;
}

std::vector<float> Resampler16k::convert(const AudioPCMBuffer& buffer) {
    std::vector<float> out;
    if (buffer.frameLength() == 0) return out;
    converter_->convert(buffer, out, capacity(buffer.frameLength()));
    return out;
}

// Joins tokens into words: a leading space or marker opens a word, and other tokens extend the
// last one. " hel", "lo", " you" become "hello", from the start of " hel" to the end of "lo", and
// "you".
std::vector<ParakeetWord> parakeetWords(const std::vector<ParakeetTokenTiming>& tokens) {
    std::vector<ParakeetWord> words;
    for (const auto& token : tokens) {
        std::string text = token.token;
        bool opens = words.empty();
        if (text.rfind(" ", 0) == 0 || text.rfind("\xE2\x96\x81", 0) == 0) {
            opens = true;
            // The marker is three bytes in UTF-8, hence substr(3).
            text = Text::trimmed(text.rfind(" ", 0) == 0 ? text : text.substr(3));
        }
        // An empty continuation must not push out the end time of the word before it.
        if (text.empty() && !opens) continue;
        if (opens) {
            if (!text.empty()) words.push_back({text, token.start, token.end});
        } else {
            // words cannot be empty here, because opens starts out true while there is no word.
            words.back().text += text;
            words.back().end = token.end;
        }
    }
    return words;
}

// ---------------------------------------------------------------------------------------------------------------
// The runtime this build has: none

namespace {
class NoRuntime final : public ParakeetRuntime {
  public:
    bool canRun() const override { return false; }
    std::string modelFolderName() const override { return "parakeet-tdt"; }
    bool modelsPresent(const fs::path&) const override { return false; }
    Task<void> download(fs::path, std::function<void(double)>) override {
        throw std::runtime_error("on-device recognition is not available on this platform");
        // Never reached, but it makes the function a coroutine, so the exception goes to the
        // Task's promise instead of leaving the call directly.
        co_return;
    }
    Task<std::shared_ptr<Recognizer>> load(fs::path) override {
        throw std::runtime_error("on-device recognition is not available on this platform");
        co_return nullptr;
    }
};
}  // namespace

ParakeetRuntime& ParakeetRuntime::unavailable() {
    static NoRuntime runtime;
    return runtime;
}

// ---------------------------------------------------------------------------------------------------------------
// Parakeet

struct Parakeet::Load {
    // Fulfilled after failure as well as success, so a waiter must check error before using value.
    Signal<bool> done;
    TaskHandle task;
    std::shared_ptr<ParakeetRuntime::Recognizer> value;
    std::exception_ptr error;
};

Parakeet::Parakeet(ParakeetRuntime& runtime, std::optional<fs::path> modelsRoot)
    : runtime_(runtime), modelsRoot_(modelsRoot ? *modelsRoot : defaultModelsRoot()) {
    state.setSilently(stateAtCreation());
    if (!runtime_.canRun()) appendAppLog("[Parakeet] on-device recognition unavailable on this platform");
}

Parakeet::~Parakeet() {
    // Both tasks capture this, so they are cancelled before the members go.
    if (loading_) loading_->task.cancel();
    downloadTask_.cancel();
}

Installed<Parakeet>& Parakeet::installed() {
    static Installed<Parakeet> slot("Parakeet");
    return slot;
}

Parakeet& Parakeet::shared() {
    return installed().get();
}

fs::path Parakeet::defaultModelsRoot() {
    return Paths::appSupportDir() / "Models";
}

// Also used by remove() to work out the state afresh.
Parakeet::State Parakeet::stateAtCreation() const {
    if (!runtime_.canRun()) return State::unsupported();
    return runtime_.modelsPresent(modelsRoot_ / runtime_.modelFolderName()) ? State::ready() : State::missing();
}

Subscription Parakeet::onReadinessChange(std::function<void(bool)> changed) {
    // Shared because the callback's captures are const, while the flag has to change between
    // calls.
    auto wasReady = std::make_shared<bool>(state->kind == State::Kind::ready);
    return state.onChange([wasReady, changed = std::move(changed)](const State& now) {
        const bool ready = now.kind == State::Kind::ready;
        // Progress steps and moves such as missing to downloading are dropped; missing,
        // downloading, ready gives a single call with true.
        if (ready == *wasReady) return;
        *wasReady = ready;
        changed(ready);
    });
}

void Parakeet::preload() {
    // loading_ stays set after a successful load, so this also skips a model already in memory.
    if (state->kind != State::Kind::ready || loading_) return;
    start([this]() -> Task<void> {
        try {
            co_await manager();
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception&) {
            // A failed preload is forgotten; the dictation that needs the model tries again.
        }
    });
}

// The first caller starts the load and later ones wait for the same Load. A success is kept for
// later calls; a failure is rethrown to its waiters and then forgotten, so the next call loads
// again.
Task<std::shared_ptr<ParakeetRuntime::Recognizer>> Parakeet::manager() {
    if (!loading_) {
        auto load = std::make_shared<Load>();
        loading_ = load;
        load->task = start([this, load]() -> Task<void> {
            std::exception_ptr error;
            std::string message;
            try {
                fs::path folder = modelsRoot_ / runtime_.modelFolderName();
                load->value = co_await runtime_.load(std::move(folder));
            } catch (const TaskCancelled&) {
                // done is not fulfilled on this path; remove() does that itself for those waiting.
                throw;
            } catch (const std::exception& e) {
                error = std::current_exception();
                message = e.what();
            } catch (...) {
                error = std::current_exception();
                message = "the model could not be loaded";
            }
            // A model on disk that does not load is shown as failed, so the hub offers to fetch it again; one that
            // loads after that is ready again.
            if (error && state->kind == State::Kind::ready) state = State::failed(message);
            if (!error && state->kind == State::Kind::failed) state = State::ready();
            // The error is stored before done is fulfilled, since waiters read it as soon as they
            // wake.
            load->error = error;
            load->done.fulfill(true);
        });
    }
    // A local copy keeps this Load alive if remove() empties loading_ during the wait.
    auto load = loading_;
    co_await load->done.wait();
    if (load->error) {
        // Another waiter may have cleared it already and a newer load begun, which must not be
        // dropped.
        if (loading_ == load) loading_.reset();
        std::rethrow_exception(load->error);
    }
    co_return load->value;
}

void Parakeet::remove() {
    // loading_ is emptied before the waiters are released, so a new call to manager() cannot join
    // the cancelled load.
    if (auto load = std::exchange(loading_, nullptr)) {
        load->task.cancel();
        load->error = std::make_exception_ptr(std::runtime_error("the model was removed"));
        load->done.fulfill(true);
    }
    downloadTask_.cancel();
    std::error_code ec;
    fs::remove_all(modelsRoot_, ec);  // a missing folder is no error
    state = stateAtCreation();
}

void Parakeet::download() {
    if (!runtime_.canRun()) return;
    if (state->kind != State::Kind::missing && state->kind != State::Kind::failed) return;
    // Set before the task starts, so a second call returns at the check above.
    state = State::downloading(0);
    downloadTask_ = start([this]() -> Task<void> {
        std::optional<std::string> failure;
        try {
            fs::path folder = modelsRoot_ / runtime_.modelFolderName();
            co_await runtime_.download(std::move(folder), [this](double p) {
                // A late report must not overwrite a state set since, such as the one from
                // remove().
                if (state->kind == State::Kind::downloading) state = State::downloading(std::clamp(p, 0.0, 1.0));
            });
        } catch (const TaskCancelled&) {
            throw;
        } catch (const std::exception& e) {
            failure = e.what();
        }
        // A cancelled download does not get here; its state is left to whoever cancelled it.
        state = failure ? State::failed(*failure) : State::ready();
    });
}

std::vector<float> Parakeet::padded(std::vector<float> samples) {
    // Short input is filled to 16,000 samples and longer input gets 4,800 zeros, so at least 4,800
    // follow the speech: 11,200 becomes 16,000 and 11,201 becomes 16,001.
    const size_t extra = samples.size() < 11'201 ? 16'000 - samples.size() : 4'800;
    samples.resize(samples.size() + extra, 0.0f);
    return samples;
}

Task<ParakeetTranscription> Parakeet::transcribeWithTimings(std::vector<float> samples16k,
                                                           std::vector<std::string> hints) {
    std::vector<float> audio = padded(std::move(samples16k));
    auto recognizer = co_await manager();
    // A new state per call, so nothing carries over from an earlier dictation.
    auto decoderState = recognizer->makeDecoderState();
    decoderState->hints = std::move(hints);
    auto result = co_await recognizer->transcribe(std::move(audio), *decoderState);
    co_return result;
}

// ---------------------------------------------------------------------------------------------------------------
// ParakeetDictation

struct ParakeetDictation::Shared {
    // Guards samples, which the tap appends to while the owner copies or clears them.
    std::mutex lock;
    std::vector<float> samples;
};

Installed<ParakeetDictation::Services>& ParakeetDictation::Services::installed() {
    static Installed<Services> slot("ParakeetDictation::Services");
    return slot;
}

ParakeetDictation::Services& ParakeetDictation::Services::shared() {
    return installed().get();
}

ParakeetDictation::ParakeetDictation() : ParakeetDictation(Services::shared()) {}

ParakeetDictation::ParakeetDictation(Services services)
    : services_(services), engine_(services_.audio->makeEngine()), shared_(std::make_shared<Shared>()) {}

ParakeetDictation::~ParakeetDictation() {
    if (engine_) {
        engine_->removeTap();
        engine_->stop();
    }
}

std::vector<float> ParakeetDictation::samples() const {
    std::lock_guard lock(shared_->lock);
    return shared_->samples;
}

// Each refusal returns quietly, leaving isRecording_ false and posting no notification.
Task<void> ParakeetDictation::start() {
    if (isRecording_) co_return;
    if (!services_.audio->requestRecordPermission()) co_return;
    {
        std::lock_guard lock(shared_->lock);
        shared_->samples.clear();  // keeps the capacity
    }
    auto format = engine_->inputFormat();
    if (!format) co_return;
    std::shared_ptr<Resampler16k> resampler = Resampler16k::make(*format);
    if (!resampler) co_return;
    // The tap captures no this, only shared owners, so bands must be set before start().
    // Conversion happens outside the lock, which is held just for the append.
    engine_->installTap(1024, [shared = shared_, resampler, bands = bands](const AudioPCMBuffer& buffer) {
        if (bands) bands->consume(buffer);
        std::vector<float> converted = resampler->convert(buffer);
        if (converted.empty()) return;
        std::lock_guard lock(shared->lock);
        shared->samples.insert(shared->samples.end(), converted.begin(), converted.end());
    });
    if (!engine_->start()) {
        // Takes the tap off again, so a later start() can install its own.
        engine_->removeTap();
        co_return;
    }
    isRecording_ = true;
    services_.center->post(kDictationDidStart);
}

void ParakeetDictation::stopCapture() {
    engine_->removeTap();
    engine_->stop();
    // Cleared before the post, so observers of the end find the recording over.
    isRecording_ = false;
    services_.center->post(kDictationDidEnd);
}

// Gives empty text when not recording or when recognition fails; a failure is only logged, while
// cancellation passes through.
Task<std::string> ParakeetDictation::finish() {
    if (!isRecording_) co_return "";
    stopCapture();
    // Copied after capture has stopped, so the end of the speech is included.
    std::vector<float> copy = samples();
    std::string text;
    std::optional<std::string> failure;
    try {
        ParakeetTranscription result = co_await services_.parakeet->transcribeWithTimings(std::move(copy));
        text = std::move(result.text);
    } catch (const TaskCancelled&) {
        throw;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (failure) appendAppLog("[Parakeet] dictation failed: " + *failure);
    co_return text;
}

// Unlike finish(), this also drops the samples, so samples() gives nothing afterwards.
void ParakeetDictation::abandon() {
    if (!isRecording_) return;
    stopCapture();
    std::lock_guard lock(shared_->lock);
    shared_->samples.clear();
}

}  // namespace lf
