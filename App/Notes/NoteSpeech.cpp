/*
 * Turns recorded sound into timed words or plain text, and into loudness levels for the echo test.
 * Each request goes to the Parakeet engine if its model is ready at that moment, and otherwise to
 * systemWords, which wraps the callback-based system recogniser in a coroutine. Both paths expect
 * 16 kHz mono samples, which readSamples16k supplies for files. Failures of the system path
 * surface as NoteSpeechError when the task is awaited.
 */
#include "App/Notes/NoteSpeech.h"

#include <cmath>

#include "App/Dictation/ParakeetEngine.h"
#include "App/Notes/NoteEcho.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "Platform/Services/WavFile.h"

namespace lf {

std::vector<float> readSamples16k(const std::filesystem::path& file) {
    auto reader = WavReader::open(file);
    if (!reader) return {};
    std::vector<float> samples;
    // The loop gathers the whole file and relies on read adding to the end of samples, unlike
    // fileLevels, which clears them before each block.
    while (reader->read(samples, 16'000) > 0) {
    }
    if (reader->sampleRate() == 16'000) return samples;
    auto converter = SampleRateConverter::make(reader->sampleRate(), 1, 16'000);
    if (!converter) return {};
    std::vector<float> out;
    // The size passed along is the expected output plus a margin: 44,100 samples at 44.1 kHz give
    // 16,000 + 64. The flush must come after this call, so that whatever the converter still holds
    // lands at the end.
    converter->convertMono(samples.data(), samples.size(), out,
                           size_t(double(samples.size()) * 16'000 / reader->sampleRate()) + 64);
    converter->flush(out);
    return out;
}

std::vector<float> fileLevels(const std::filesystem::path& file) {
    auto reader = WavReader::open(file);
    if (!reader) return {};
    // Whole windows across block edges: blocks are a multiple of the window.
    const auto window = static_cast<size_t>(std::floor(reader->sampleRate() * 0.02));
    if (window < 1) return {};
    // Fifty windows are about one second, 16,000 samples at 16 kHz, so a long recording never sits
    // in memory whole. The window formula must stay the same as in NoteEcho::levels, or each block
    // would end in a shortened window.
    const size_t block = window * 50;
    std::vector<float> levels, samples;
    while (true) {
        samples.clear();
        if (reader->read(samples, block) == 0) break;
        auto part = NoteEcho::levels(samples, reader->sampleRate());
        levels.insert(levels.end(), part.begin(), part.end());
    }
    return levels;
}

std::vector<TimedWord> DeviceNoteSpeech::wordsFromTokens(
    const std::vector<std::pair<std::string, std::pair<double, double>>>& tokens) {
    std::vector<ParakeetTokenTiming> timings;
    // The fourth field is set to 0 because the token pairs carry nothing but text and times.
    for (const auto& [token, times] : tokens) timings.push_back({token, times.first, times.second, 0});
    std::vector<TimedWord> words;
    for (auto& w : parakeetWords(timings)) words.push_back({std::move(w.text), w.start, w.end});
    return words;
}

bool DeviceNoteSpeech::parakeetReady() const { return parakeet_.state->kind == Parakeet::State::Kind::ready; }

bool DeviceNoteSpeech::ready() const {
    if (parakeetReady()) return true;
    // True here is no promise: systemWords still throws when no recogniser can be made or the one
    // made is unavailable.
    return system_.authorized() && !system_.supportedLocales().empty();
}

Task<std::vector<TimedWord>> DeviceNoteSpeech::systemWords(std::vector<float> samples) {
    using Outcome = std::pair<std::optional<SpeechRecognitionResult>, std::optional<std::string>>;
    std::shared_ptr<SpeechRecognizer> recognizer = system_.makeRecognizer("en-US");
    if (!recognizer) recognizer = system_.makeDefaultRecognizer();
    if (!recognizer || !recognizer->isAvailable()) throw NoteSpeechError("no speech recogniser");
    auto request = recognizer->makeRequest();
    request->shouldReportPartialResults = false;
    // Shared, so that copying the lambda into a std::function doesn't copy the samples.
    auto audio = std::make_shared<std::vector<float>>(std::move(samples));
    const auto recognition = [recognizer, request, audio](std::function<void(Outcome)> done) {
        // Guards done, which may resume the waiting coroutine just once. The recogniser can call
        // back again, such as with an error after the final result; exchange lets the first caller
        // through and turns the others away. Results that aren't final are ignored.
        auto finished = std::make_shared<std::atomic<bool>>(false);
        auto task = recognizer->recognitionTask(
            request, [done, finished](const std::optional<SpeechRecognitionResult>& result,
                                      const std::optional<std::string>& error) {
                if (error) {
                    if (!finished->exchange(true)) done({std::nullopt, error});
                } else if (result && result->isFinal) {
                    if (!finished->exchange(true)) done({result, std::nullopt});
                }
            });
        AudioPCMBuffer buffer;
        buffer.sampleRate = 16'000;
        // Feeds one second at a time: 40,000 samples go in as 16,000, 16,000 and 8,000.
        for (size_t at = 0; at < audio->size(); at += 16'000) {
            const size_t end = std::min(audio->size(), at + 16'000);
            buffer.channels.assign(1, std::vector<float>(audio->begin() + long(at), audio->begin() + long(end)));
            request->append(buffer);
        }
        // Marks the end of the sound; the outcome awaited below is the final result, not a partial
        // one.
        request->endAudio();
        // The recogniser keeps its task running until the final result; cancelling ends it.
        auto handle = CancelHandle::make();
        (void)task;
        return handle;
    };
    Outcome outcome = co_await awaitCallback<Outcome>(recognition);
    if (outcome.second) throw NoteSpeechError(*outcome.second);
    // Segments carry a start and a duration, so the end is their sum; blank segments are dropped.
    std::vector<TimedWord> words;
    if (outcome.first)
        for (const auto& s : outcome.first->segments)
            if (!Text::trimmed(s.substring).empty())
                words.push_back({Text::trimmed(s.substring), s.timestamp, s.timestamp + s.duration});
    co_return words;
}

Task<std::vector<TimedWord>> DeviceNoteSpeech::words(std::filesystem::path wav) {
    const auto readJob = [wav] { return readSamples16k(wav); };
    // File reading and resampling run off the main thread. The engine is chosen after this wait,
    // so a model that became ready meanwhile is used.
    auto samples = co_await runOnWorker(readJob);
    // Under 0.3 s there is nothing to recognise.
    if (samples.size() < 4'800) co_return std::vector<TimedWord>{};
    // Like the live path, the file gets trailing silence: a recording stopped mid-word otherwise ends before the
    // recogniser has committed its last words (a short one then gives none at all).
    if (parakeetReady()) {
        auto result = co_await parakeet_.transcribeWithTimings(std::move(samples));
        std::vector<std::pair<std::string, std::pair<double, double>>> tokens;
        for (const auto& t : result.tokenTimings) tokens.push_back({t.token, {t.start, t.end}});
        co_return wordsFromTokens(tokens);
    }
    co_return co_await systemWords(Parakeet::padded(std::move(samples)));
}

// Has no minimum length, unlike words; the caller decides how long a live chunk is. Words from the
// system path are joined with single spaces.
Task<std::string> DeviceNoteSpeech::recognise(std::vector<float> samples) {
    if (parakeetReady()) {
        auto result = co_await parakeet_.transcribeWithTimings(std::move(samples));
        co_return result.text;
    }
    auto words = co_await systemWords(Parakeet::padded(std::move(samples)));
    std::string text;
    for (const auto& w : words) text += (text.empty() ? "" : " ") + w.text;
    co_return text;
}

Task<std::vector<SpeakerTurn>> DeviceNoteSpeech::diarize(std::filesystem::path) {
    throw NoteSpeechError("speaker separation is not available in this build");
    // Never reached, but it makes this function a coroutine, so the error travels through the Task
    // instead of leaving the call directly. Callers can ask canSeparate first.
    co_return std::vector<SpeakerTurn>{};
}

}  // namespace lf
