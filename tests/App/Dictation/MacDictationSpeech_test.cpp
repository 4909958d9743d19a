// The system recogniser for real: speech from espeak-ng, written to a WAV file, played as the microphone in real
// time, recognised by pocketsphinx. Recognition of synthetic speech is not exact, so the check is lenient.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <set>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/MacDictation.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

TEST(MacDictationSpeech, EspeakThroughTheFakeMicrophoneIsRecognisedByPocketsphinx) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempDir dir;
    const auto wav = dir.path() / "speech.wav";
    const std::string said = "one two three four five six seven";
    if (!test::speakToWav(wav, said)) GTEST_SKIP() << "espeak-ng is not installed";
    const auto clip = decodeAudioFile(wav);
    ASSERT_TRUE(clip);

    ManualMainLoop loop;
    Defaults defaults(dir.path() / "defaults.json");
    NotificationCenter center;
    FileAudioIn microphone(wav);  // real time, then silence
    MacDictation::Services services;
    services.speech = &recognition;
    services.audio = &microphone;
    services.defaults = &defaults;
    services.center = &center;
    services.finishTimeout = 10;  // the virtual clock does not move here; the final result ends the wait
    auto dictation = std::make_shared<MacDictation>(services);
    dictation->language = "en-US";
    dictation->bands = std::make_shared<FlowAudioBands>();

    start([dictation]() -> Task<void> { co_await dictation->start("Note:"); }, loop);
    loop.runPending();
    ASSERT_TRUE(*dictation->isRecording);

    // The whole utterance plays, then a little silence, as a user releasing the key after the last word.
    const auto until = std::chrono::steady_clock::now() +
                       std::chrono::milliseconds(int(1000 * clip->duration()) + 700);
    float loudest = 0;
    loop.runUntil([&] {
        for (float v : dictation->bands->levels()) loudest = std::max(loudest, v);
        return std::chrono::steady_clock::now() >= until;
    });
    EXPECT_GT(loudest, 0.3f) << "the level meter heard the voice";

    auto text = std::make_shared<std::optional<std::string>>();
    start([dictation, text]() -> Task<void> { *text = co_await dictation->finish(); }, loop);
    ASSERT_TRUE(loop.runUntil([&] { return text->has_value(); }));
    const std::string heard = **text;
    std::cout << "heard: " << heard << "\n";
    ASSERT_EQ(heard.rfind("Note: ", 0), 0u) << heard;

    std::set<std::string> words;
    for (const auto& w : Text::split(Text::lowercased(heard.substr(6)), " ")) words.insert(w);
    int found = 0;
    for (const auto& w : Text::split(said, " ")) found += words.count(w) ? 1 : 0;
    EXPECT_GE(found, 4) << "of 7 words, heard: " << heard;
    EXPECT_FALSE(*dictation->isRecording);
}

}  // namespace
}  // namespace lf
