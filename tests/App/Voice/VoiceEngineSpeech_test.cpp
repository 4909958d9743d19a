// The listening pipeline for real: espeak-ng says the wake phrase and a command into a WAV file, the file plays as
// the microphone in real time, the energy detector opens a window and pocketsphinx hears the phrase. Recognition
// of synthetic speech is not exact, so the check on the command's words is lenient.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>

#include "App/Voice/VoiceEngine.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

TEST(VoiceEngineSpeech, EspeakSaysTheWakePhraseAndPocketsphinxSpotsIt) {
    PocketSphinxRecognition recognition;
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempHome home;
    const auto spoken = home.path() / "spoken.wav";
    if (!test::speakToWav(spoken, "okay yarvo, what time is it")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(spoken);
    ASSERT_TRUE(clip);
    // A second of a quiet room first, so the detector calibrates before the voice.
    std::vector<float> samples(size_t(clip->sampleRate * clip->channels), 0.0f);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.0005f * float((i * 7919) % 200) / 200.0f;
    samples.insert(samples.end(), clip->samples.begin(), clip->samples.end());
    const auto wav = home.path() / "wake.wav";
    ASSERT_TRUE(test::writeWav(wav, clip->sampleRate, clip->channels, samples));
    clip = decodeAudioFile(wav);

    ManualMainLoop loop;
    Defaults defaults(home.path() / "defaults.json");
    NotificationCenter center;
    FileAudioIn microphone(wav);
    std::vector<std::string> posts;
    auto woke = center.addObserver(kVoiceWoke, [&](const std::any&) { posts.push_back("woke"); });
    auto finished = center.addObserver(kVoiceFinished, [&](const std::any& o) {
        auto* s = std::any_cast<std::string>(&o);
        posts.push_back("finished:" + (s ? *s : std::string()));
    });
    VoiceEngine::Services services;
    services.speech = &recognition;
    services.audio = &microphone;
    services.defaults = &defaults;
    services.center = &center;
    VoiceEngine engine(services);
    engine.setEnabled(true);
    ASSERT_TRUE(engine.pipelineRunning()) << engine.audioError.get().value_or("");

    // Ends at the wake, or once the speech is over and its window closed.
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int(1000 * clip->duration()) + 2500);
    std::string log;
    loop.runUntil(
        [&] {
            if (!posts.empty()) return true;
            if (std::chrono::steady_clock::now() < until) return false;
            AppLogWriter::drain();
            log = readFile(Paths::logsDir() / "lf.log").value_or("");
            return log.find("[Voice] window close") != std::string::npos;
        },
        30);
    AppLogWriter::drain();
    log = readFile(Paths::logsDir() / "lf.log").value_or("");
    std::cout << "heard: " << engine.commandTranscript.get() << "\n";
    EXPECT_NE(log.find("[Voice] vad start"), std::string::npos) << log;
    // Lenient: the phrase itself, or at least the name heard in the window (streamed partials of synthetic speech
    // vary with how the audio is cut into buffers).
    const bool heardWake = !posts.empty() && posts.front() == "woke";
    const bool nameHeard = log.find("yarvo-like=yes") != std::string::npos;
    EXPECT_TRUE(heardWake || nameHeard) << log;
}

}  // namespace
}  // namespace lf
