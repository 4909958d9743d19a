// The note-taker's recognition of whole files with the real fall-back recogniser (pocketsphinx) on speech from
// espeak-ng: a recording stopped in the middle of a sentence still gives its words.
#include "App/Notes/NoteSpeech.h"

#include <gtest/gtest.h>

#include <cmath>

#include "App/Dictation/ParakeetEngine.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

// An on-device model that counts the samples it is given and hears two words.
struct CountingRuntime final : ParakeetRuntime {
    std::vector<size_t> given;
    struct Recognizer final : ParakeetRuntime::Recognizer {
        CountingRuntime* runtime = nullptr;
        std::unique_ptr<DecoderState> makeDecoderState() override { return std::make_unique<DecoderState>(); }
        Task<ParakeetTranscription> transcribe(std::vector<float> samples, DecoderState&) override {
            runtime->given.push_back(samples.size());
            co_return ParakeetTranscription{"last words", {{" last", 4.2, 4.4, 1}, {" wor", 4.4, 4.5, 1}, {"ds", 4.5, 4.65, 1}}};
        }
    };
    bool canRun() const override { return true; }
    std::string modelFolderName() const override { return "counting"; }
    bool modelsPresent(const fs::path&) const override { return true; }
    Task<void> download(fs::path, std::function<void(double)>) override { co_return; }
    Task<std::shared_ptr<ParakeetRuntime::Recognizer>> load(fs::path) override {
        auto r = std::make_shared<Recognizer>();
        r->runtime = this;
        co_return r;
    }
};

// The file of a recording stopped mid-word gets the same 0.3 s of silence as the live chunks, so the model
// commits its last words.
TEST(DeviceNoteSpeech, TheWholeFilePassGetsTheLivePathsTrailingSilence) {
    test::TempDir dir;
    const auto file = dir.path() / "mic.wav";
    std::vector<float> sound(size_t(16'000 * 4.65));
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = 0.2f * float(std::sin(double(i) * 0.05));
    ASSERT_TRUE(test::writeWav(file, 16'000, 1, sound));
    ManualMainLoop loop;
    CountingRuntime runtime;
    Parakeet parakeet(runtime, dir.path() / "Models");
    PocketSphinxRecognition unused;
    DeviceNoteSpeech speech(parakeet, unused);
    std::optional<std::vector<TimedWord>> words;
    start([&]() -> Task<void> { words = co_await speech.words(file); }, loop);
    ASSERT_TRUE(loop.runUntil([&] { return words.has_value(); }, 30));
    ASSERT_EQ(runtime.given.size(), 1u);
    EXPECT_EQ(runtime.given[0], sound.size() + 4'800);
    ASSERT_EQ(words->size(), 2u);
    EXPECT_EQ((*words)[1].text, "words");
    EXPECT_DOUBLE_EQ((*words)[1].end, 4.65);
}

TEST(DeviceNoteSpeech, ARecordingCutMidSentenceKeepsItsWords) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto spoken = dir.path() / "spoken.wav";
    if (!test::speakToWav(spoken, "we agreed to ship the new release on monday and to tell the whole team about it"))
        GTEST_SKIP() << "espeak-ng is not installed";
    // The recording stops 4.65 s in, in the middle of a word, with no quiet after the voice.
    std::vector<float> samples = readSamples16k(spoken);
    ASSERT_GT(samples.size(), size_t(16'000 * 5));
    samples.resize(size_t(16'000 * 4.65));
    const auto cut = dir.path() / "mic.wav";
    ASSERT_TRUE(test::writeWav(cut, 16'000, 1, samples));

    ManualMainLoop loop;
    Parakeet parakeet(ParakeetRuntime::unavailable(), dir.path() / "Models");
    DeviceNoteSpeech speech(parakeet, recognition);
    ASSERT_TRUE(speech.ready());
    std::optional<std::vector<TimedWord>> words;
    start([&]() -> Task<void> { words = co_await speech.words(cut); }, loop);
    ASSERT_TRUE(loop.runUntil([&] { return words.has_value(); }, 120));
    std::string text;
    for (const auto& w : *words) text += w.text + " ";
    EXPECT_GE(words->size(), 5u) << text;
    for (const auto& w : *words) {
        EXPECT_LE(w.start, w.end) << w.text;
        EXPECT_LE(w.end, 4.65 + 1.0) << w.text;  // times in the recording, the padding aside
    }
}

}  // namespace
}  // namespace lf
