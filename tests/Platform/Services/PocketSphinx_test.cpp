// pocketsphinx for real, on speech from espeak-ng: the live decoding of a recognition gives partial results whatever
// the recognitions before it did, and however large the blocks of audio it is handed (a busy machine's backlog); the
// final result's word times are times in the audio, pauses included.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LF_LEAK_CHECK 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define LF_LEAK_CHECK 1
#endif
#ifdef LF_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "Platform/Foundation/Files.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

struct Reports {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<SpeechRecognitionResult> results;
    std::optional<std::string> error;
    bool over = false;
};

// One recognition task fed `blocks` buffers that together hold the clip, then the end of the audio.
std::shared_ptr<Reports> recogniseLive(SpeechRecognition& recognition, const AudioClip& clip, size_t blocks,
                                       const std::vector<std::string>& phrases = {}) {
    auto reports = std::make_shared<Reports>();
    auto recognizer = recognition.makeRecognizer("en-US");
    if (!recognizer) return reports;
    auto request = recognizer->makeRequest();
    request->contextualStrings = phrases;
    auto task = recognizer->recognitionTask(
        request, [reports](const std::optional<SpeechRecognitionResult>& result, const std::optional<std::string>& error) {
            std::lock_guard g(reports->mutex);
            if (result) reports->results.push_back(*result);
            if (error) reports->error = error;
            reports->over = error || (result && result->isFinal);
            reports->changed.notify_all();
        });
    const size_t frames = clip.samples.size() / size_t(clip.channels);
    const size_t per = (frames + blocks - 1) / blocks;
    for (size_t first = 0; first < frames; first += per) {
        AudioPCMBuffer buffer;
        buffer.sampleRate = clip.sampleRate;
        buffer.channels.assign(size_t(clip.channels), {});
        for (size_t f = first; f < std::min(frames, first + per); ++f)
            for (int c = 0; c < clip.channels; ++c)
                buffer.channels[size_t(c)].push_back(clip.samples[f * size_t(clip.channels) + size_t(c)]);
        request->append(buffer);
    }
    // The audio ends once the live decoding has said what it heard so far.
    std::unique_lock lock(reports->mutex);
    reports->changed.wait_for(lock, std::chrono::seconds(30), [&] { return !reports->results.empty() || reports->over; });
    lock.unlock();
    request->endAudio();
    lock.lock();
    reports->changed.wait_for(lock, std::chrono::seconds(60), [&] { return reports->over; });
    return reports;
}

TEST(PocketSphinx, LiveDecodingHearsSpeechAfterOnePassRecognitionsAndInLargeBlocks) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    if (!test::speakToWav(wav, "one two three four five six seven")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(wav);
    ASSERT_TRUE(clip);
    // Half a second of quiet around the voice, as a microphone hears it.
    const size_t pad = size_t(clip->sampleRate / 2) * size_t(clip->channels);
    clip->samples.insert(clip->samples.begin(), pad, 0.0f);
    clip->samples.insert(clip->samples.end(), pad, 0.0f);

    // A short recognition in one pass first, as every final result is (here the quiet before the voice).
    ASSERT_EQ(clip->channels, 1);
    auto converter = SampleRateConverter::make(clip->sampleRate, 1, 16000);
    std::vector<float> samples16k;
    converter->convertMono(clip->samples.data(), pad, samples16k, pad);
    converter->flush(samples16k);
    ASSERT_TRUE(recognition.recognize(samples16k));

    // Then live recognitions, in one block and in tenths of a second, each after the last one's final result.
    for (size_t blocks : {size_t(1), size_t(40), size_t(1)}) {
        SCOPED_TRACE(blocks);
        auto reports = recogniseLive(recognition, *clip, blocks);
        std::lock_guard g(reports->mutex);
        ASSERT_TRUE(reports->over);
        EXPECT_FALSE(reports->error) << *reports->error;
        ASSERT_GE(reports->results.size(), 2u) << "partial results, then the final one";
        EXPECT_FALSE(reports->results.front().isFinal);
        EXPECT_FALSE(reports->results.front().formattedString.empty());
        EXPECT_TRUE(reports->results.back().isFinal);
        EXPECT_FALSE(reports->results.back().formattedString.empty());
    }
}

TEST(PocketSphinx, FinalWordTimesCountTheQuietBeforeTheVoice) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    if (!test::speakToWav(wav, "one two three four five")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(wav);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->channels, 1);
    auto converter = SampleRateConverter::make(clip->sampleRate, 1, 16000);
    std::vector<float> voice;
    converter->convertMono(clip->samples.data(), clip->samples.size(), voice, clip->samples.size());
    converter->flush(voice);
    // Where the voice begins in the file (espeak-ng leaves a little quiet first).
    size_t onset = 0;
    while (onset < voice.size() && std::abs(voice[onset]) < 0.01f) ++onset;
    ASSERT_LT(onset, voice.size());

    // Digital silence, as a sound server's monitor gives while nothing plays, and a quiet room's hiss.
    for (const float hiss : {0.0f, 0.002f}) {
        for (const double quiet : {0.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << quiet << " s of quiet at level " << hiss);
            std::vector<float> samples(size_t(quiet * 16000));
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 2 ? hiss : -hiss);
            samples.insert(samples.end(), voice.begin(), voice.end());
            const auto result = recognition.recognize(samples);
            ASSERT_TRUE(result);
            ASSERT_FALSE(result->segments.empty()) << result->formattedString;
            const double voiceStart = quiet + double(onset) / 16000;
            EXPECT_GT(result->segments.front().timestamp, voiceStart - 0.3) << result->formattedString;
            EXPECT_LT(result->segments.front().timestamp, voiceStart + 0.6) << result->formattedString;
            const auto& last = result->segments.back();
            EXPECT_LT(last.timestamp + last.duration, double(samples.size()) / 16000 + 0.05);
        }
    }
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

// A decoder that recognises with one set of phrases after another replaces its hint search each time; released, it
// takes every language model with it. Under LeakSanitizer the ones the hint searches mixed were left behind.
TEST(PocketSphinx, DecodersTakeTheirHintSearchesWithThemWhenReleased) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    if (!test::speakToWav(wav, "volume up")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(wav);
    ASSERT_TRUE(clip);
    const std::vector<std::vector<std::string>> phraseSets{
        {"volume up", "next song"}, {"remove the note", "add a note"}, {}, {"volume up", "next song"}};
    for (const auto& phrases : phraseSets) {
        SCOPED_TRACE(phrases.empty() ? "no phrases" : phrases.front());
        auto reports = recogniseLive(recognition, *clip, 4, phrases);
        std::lock_guard g(reports->mutex);
        ASSERT_TRUE(reports->over);
        EXPECT_FALSE(reports->error) << *reports->error;
        ASSERT_FALSE(reports->results.empty());
        EXPECT_TRUE(reports->results.back().isFinal);
    }
    EXPECT_EQ(recognition.idleDecoders(), 2u) << "one live and one whole-utterance decoder, used by every recognition";
    recognition.releaseUnused();
    EXPECT_EQ(recognition.idleDecoders(), 0u);
#ifdef LF_LEAK_CHECK
    EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the leaks are listed above";
#endif
}

// Nothing is loaded before the first recognition; released, the decoders go, and the next recognition loads again.
TEST(PocketSphinx, DecodersLoadOnFirstUseAndGoWhenReleased) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    EXPECT_EQ(recognition.idleDecoders(), 0u);
    const std::vector<float> quiet(16'000, 0.0f);
    ASSERT_TRUE(recognition.recognize(quiet));
    EXPECT_EQ(recognition.idleDecoders(), 1u);
    recognition.releaseUnused();
    EXPECT_EQ(recognition.idleDecoders(), 0u);
    ASSERT_TRUE(recognition.recognize(quiet));
    EXPECT_EQ(recognition.idleDecoders(), 1u);
}

// A recognition that reports no partial results (a recorded file) decodes only the whole utterance, and loads only
// that decoder; one with partial results loads the live one beside it.
TEST(PocketSphinx, ARecognitionWithoutPartialResultsLoadsNoLiveDecoder) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    if (!test::speakToWav(wav, "one two three")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(wav);
    ASSERT_TRUE(clip);
    auto recognizer = recognition.makeRecognizer("en-US");
    ASSERT_TRUE(recognizer);
    auto request = recognizer->makeRequest();
    request->shouldReportPartialResults = false;
    auto reports = std::make_shared<Reports>();  // the recognition's thread may outlive a failed wait
    auto task = recognizer->recognitionTask(request, [reports](const std::optional<SpeechRecognitionResult>& result,
                                                               const std::optional<std::string>& error) {
        std::lock_guard g(reports->mutex);
        if (result) reports->results.push_back(*result);
        if (error) reports->error = error;
        reports->over = error || (result && result->isFinal);
        reports->changed.notify_all();
    });
    AudioPCMBuffer buffer;
    buffer.sampleRate = clip->sampleRate;
    buffer.channels.assign(1, {});
    for (size_t f = 0; f < clip->samples.size(); f += size_t(clip->channels))
        buffer.channels[0].push_back(clip->samples[f]);
    request->append(buffer);
    request->endAudio();
    {
        std::unique_lock lock(reports->mutex);
        ASSERT_TRUE(reports->changed.wait_for(lock, std::chrono::seconds(60), [&] { return reports->over; }));
        EXPECT_FALSE(reports->error) << *reports->error;
        ASSERT_EQ(reports->results.size(), 1u);
        EXPECT_TRUE(reports->results.front().isFinal);
        EXPECT_FALSE(reports->results.front().formattedString.empty());
    }
    EXPECT_EQ(recognition.idleDecoders(), 1u);
    auto live = recogniseLive(recognition, *clip, 4);
    std::lock_guard g(live->mutex);
    ASSERT_TRUE(live->over);
    EXPECT_EQ(recognition.idleDecoders(), 2u);
}

}  // namespace
}  // namespace lf

#include <thread>

namespace lf {
namespace {

// Recognitions with phrases run at once, each with phrases of its own (so decoders switch searches between uses),
// while decoders load beside them and idle ones are freed: every one ends with its final result.
TEST(PocketSphinx, RecognitionsWithPhrasesRunAtOnceWhileDecodersComeAndGo) {
    PocketSphinxRecognition::Options options;
    options.extraWords = {{"yarvo", "Y AA R V OW"}};
    options.vocabulary = {"Vercel", "Ollama"};
    options.flatPass = true;
    PocketSphinxRecognition recognition(options);
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    if (!test::speakToWav(wav, "okay yarvo volume up")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(wav);
    ASSERT_TRUE(clip);
    const std::vector<std::vector<std::string>> phraseSets{
        {"okay yarvo", "volume up", "next song"}, {"hey yarvo", "remove vercel", "add ollama"}, {}};
    std::atomic<int> finals{0}, failures{0};
    std::atomic<bool> done{false};
    recognition.preload();  // voice switched on: decoders load ahead
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2; ++round) {
                auto recognizer = recognition.makeRecognizer("en-US");
                auto request = recognizer->makeRequest();
                request->shouldReportPartialResults = true;
                request->contextualStrings = phraseSets[size_t(t + round) % phraseSets.size()];
                struct State {
                    std::mutex mutex;
                    std::condition_variable changed;
                    bool over = false, final = false;
                };
                auto state = std::make_shared<State>();
                auto task = recognizer->recognitionTask(
                    request, [state](const std::optional<SpeechRecognitionResult>& result,
                                     const std::optional<std::string>& error) {
                        std::lock_guard g(state->mutex);
                        state->final = state->final || (result && result->isFinal && !result->formattedString.empty());
                        state->over = state->over || error || (result && result->isFinal);
                        state->changed.notify_all();
                    });
                AudioPCMBuffer buffer;
                buffer.sampleRate = clip->sampleRate;
                buffer.channels.assign(1, {});
                for (size_t i = 0; i < clip->samples.size(); i += size_t(clip->channels)) {
                    buffer.channels[0].push_back(clip->samples[i]);
                    if (buffer.channels[0].size() == 2048) {
                        request->append(buffer);
                        buffer.channels[0].clear();
                    }
                }
                request->append(buffer);
                request->endAudio();
                std::unique_lock lock(state->mutex);
                state->changed.wait_for(lock, std::chrono::seconds(120), [&] { return state->over; });
                (state->final ? finals : failures)++;
            }
        });
    }
    // Idle decoders are freed again and again, as switching voice off does: the recognitions load decoders of their
    // own beside each other's decoding.
    std::thread churn([&] {
        while (!done) {
            recognition.releaseUnused();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
    for (auto& t : threads) t.join();
    done = true;
    churn.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(finals.load(), 4);
}

// The dictionary with the vocabulary's words is written once into the cache, named by its content: another
// recognition (the next launch) of the same words reads the same file, none is left in the temporary folder, and
// other words replace it.
TEST(PocketSphinx, TheVocabularysDictionaryIsKeptInTheCacheOnce) {
    namespace fs = std::filesystem;
    test::TempHome home;
    const fs::path cache = home.path() / ".cache" / "LedgeFinch" / "Speech";
    const auto dictionaries = [&] {
        std::vector<fs::path> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(cache, ec)) found.push_back(entry.path());
        return found;
    };
    const std::vector<float> quiet(16'000, 0.0f);
    std::optional<fs::path> first;
    for (const char* word : {"zorglub", "zorglub", "blorptastic"}) {
        SCOPED_TRACE(word);
        PocketSphinxRecognition::Options options;
        options.vocabulary = {word};
        PocketSphinxRecognition recognition(options);
        if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
        ASSERT_TRUE(recognition.recognize(quiet));
        const auto found = dictionaries();
        ASSERT_EQ(found.size(), 1u);
        EXPECT_NE(readFile(found[0]).value_or("").find(std::string("\n") + word + " "), std::string::npos);
        if (!first) first = found[0];
        EXPECT_EQ(found[0] == *first, std::string(word) == "zorglub") << found[0];
    }
    EXPECT_EQ(dictionaries().size(), 1u) << "kept after the recognitions went";
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(home.path() / "tmp", ec) || !fs::exists(home.path() / "tmp"));
}

}  // namespace
}  // namespace lf
