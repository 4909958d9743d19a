// The note-taker's recognition of whole files with the real fall-back recogniser (pocketsphinx) on speech from
// espeak-ng: a recording stopped in the middle of a sentence still gives its words.
#include "App/Notes/NoteSpeech.h"

#include <gtest/gtest.h>

#include "App/Dictation/ParakeetEngine.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

namespace fs = std::filesystem;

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
