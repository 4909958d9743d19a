// The listening pipeline for real: espeak-ng says the wake phrase and a command into a WAV file, the file plays as
// the microphone in real time, the energy detector opens a window and pocketsphinx hears the phrase. Recognition
// of synthetic speech is not exact, so the check on the command's words is lenient.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <iostream>
#include <set>

#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/WakeSpotter.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "Platform/Services/SpeechSynthesizer.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

namespace lf {
namespace {

TEST(VoiceEngineSpeech, EspeakSaysTheWakePhraseAndPocketsphinxSpotsIt) {
    PocketSphinxRecognition::Options options;
    options.extraWords = VoiceEngine::recognitionWords();
    PocketSphinxRecognition recognition(options);
    if (!recognition.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    test::TempHome home;
    const auto spoken = home.path() / "spoken.wav";
    if (!test::speakToWav(spoken, "okay yarvo, what time is it")) GTEST_SKIP() << "espeak-ng is not installed";
    // The microphone starts once the recogniser says it is ready, as the app loads it at launch: its decoders
    // loaded and their searches made for the listener's phrases (on a loaded machine either can outlast the
    // utterance).
    {
        struct Ready {
            std::mutex mutex;
            std::condition_variable over;
            bool done = false;
        };
        auto ready = std::make_shared<Ready>();  // the loading thread may outlive a failed wait
        recognition.preload(VoiceEngine::recognitionHints({}), [ready] {
            std::lock_guard g(ready->mutex);
            ready->done = true;
            ready->over.notify_all();
        });
        std::unique_lock lock(ready->mutex);
        ASSERT_TRUE(ready->over.wait_for(lock, std::chrono::seconds(90), [&] { return ready->done; }))
            << "the recogniser never loaded";
    }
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

// The final text of one recognition of a WAV file, with the request's hints.
std::optional<std::string> recogniseFile(SpeechRecognition& recognition, const std::filesystem::path& wav,
                                         const std::vector<std::string>& hints) {
    auto clip = decodeAudioFile(wav);
    if (!clip) return std::nullopt;
    auto recognizer = recognition.makeRecognizer("en-US");
    if (!recognizer) return std::nullopt;
    auto request = recognizer->makeRequest();
    request->contextualStrings = hints;
    // The final result is the whole-utterance pass's with or without partial results; live decoding of audio that
    // arrives at once would only add a decoder and its hint search.
    request->shouldReportPartialResults = false;
    std::mutex mutex;
    std::condition_variable over;
    std::optional<std::string> text;
    bool done = false;
    auto task = recognizer->recognitionTask(request, [&](const std::optional<SpeechRecognitionResult>& result,
                                                         const std::optional<std::string>& error) {
        std::lock_guard g(mutex);
        if (result && result->isFinal) text = result->formattedString;
        done = done || error || (result && result->isFinal);
        over.notify_all();
    });
    // Half a second of quiet on both sides, as a microphone hears it.
    AudioPCMBuffer quiet;
    quiet.sampleRate = clip->sampleRate;
    quiet.channels.assign(1, std::vector<float>(size_t(clip->sampleRate / 2), 0.0f));
    AudioPCMBuffer voice;
    voice.sampleRate = clip->sampleRate;
    voice.channels.assign(1, clip->samples);
    request->append(quiet);
    request->append(voice);
    request->append(quiet);
    request->endAudio();
    std::unique_lock lock(mutex);
    over.wait_for(lock, std::chrono::seconds(60), [&] { return done; });
    return text;
}

// The listener's recognition as the app makes it, given the listener's hints (the wake phrases, the pill names, the
// parser's phrases); skips (GTEST_SKIP in the caller) without the model or espeak-ng.
struct ListenerRig {
    std::vector<std::string> pillNames = [] {
        std::vector<std::string> names;
        for (const auto& pill : PillCatalog::all()) names.push_back(pill.name);
        return names;
    }();
    PocketSphinxRecognition recognition{[this] {
        PocketSphinxRecognition::Options options;
        options.extraWords = VoiceEngine::recognitionWords();
        options.vocabulary = pillNames;
        options.flatPass = true;
        return options;
    }()};
    test::TempHome home;
    ManualMainLoop loop;  // for the app log
    std::vector<std::string> hints = [this] {
        std::vector<std::string> all = WakeSpotter::fixedHints();
        all.insert(all.end(), pillNames.begin(), pillNames.end());
        for (auto& phrase : IntentParser::recognitionPhrases(pillNames)) all.push_back(std::move(phrase));
        return all;
    }();
    int said = 0;

    std::optional<std::string> skipReason() {
        if (!recognition.modelInstalled()) return "no pocketsphinx en-us model";
        if (!test::speakToWav(home.path() / "probe.wav", "probe")) return "espeak-ng is not installed";
        return std::nullopt;
    }
    // What the listener's final result is for espeak-ng saying the words.
    std::optional<std::string> hear(const std::string& words) {
        const auto wav = home.path() / ("said" + std::to_string(said++) + ".wav");
        if (!test::speakToWav(wav, words)) return std::nullopt;
        auto heard = recogniseFile(recognition, wav, hints);
        if (heard) std::cout << words << " -> " << *heard << "\n";
        return heard;
    }
    bool hintsRefused() {
        AppLogWriter::drain();
        return readFile(Paths::logsDir() / "lf.log").value_or("").find("recognition hints could not be used") !=
               std::string::npos;
    }
};

// The hints reach pocketsphinx, which then hears the wake phrase and the commands in synthetic speech that its model
// alone turns into other words, pill names its dictionary lacks among them. A command the mixed search heard with
// stray common words around the name ("hide anthropic the", "we'll to n8n", "i n8n") is read by the phrases alone.
TEST(VoiceEngineSpeech, TheHintsLetTheFallBackHearTheWakePhraseAndCommands) {
    ListenerRig rig;
    if (auto why = rig.skipReason()) GTEST_SKIP() << *why;
    using K = VoiceIntent::Kind;
    struct Case {
        std::string spoken;
        std::optional<VoiceIntent> intent;  // none: the words are looked for in the text
        std::string word = "yarvo";
    };
    const std::vector<Case> cases{
        {"okay yarvo", std::nullopt},
        {"add github", VoiceIntent::pillAdd("integration_github")},
        {"next song", VoiceIntent::of(K::musicNext)},
        {"volume up", VoiceIntent::of(K::musicVolumeUp)},
        {"hey yarvo", std::nullopt},
        // Pill names the model's dictionary lacks.
        {"remove vercel", VoiceIntent::pillRemove(PillId::vercel)},
        {"add ollama", VoiceIntent::pillAdd(PillId::ollama)},
        {"add codex", VoiceIntent::pillAdd(PillId::codex)},
        {"hide anthropic", VoiceIntent::pillRemove(PillId::anthropic)},
        {"add opencode", VoiceIntent::pillAdd(PillId::opencode)},
        {"add antigravity", VoiceIntent::pillAdd(PillId::antigravity)},
        {"add n8n", VoiceIntent::pillAdd("integration_n8n")},
        {"remove n8n", VoiceIntent::pillRemove("integration_n8n")},
        {"hide n8n", VoiceIntent::pillRemove("integration_n8n")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.spoken);
        const auto heard = rig.hear(c.spoken);
        ASSERT_TRUE(heard);
        if (!c.intent)
            EXPECT_NE(heard->find(c.word), std::string::npos) << *heard;
        else
            EXPECT_EQ(IntentParser::parse(*heard, PillCatalog::all()), *c.intent) << *heard;
    }
    EXPECT_FALSE(rig.hintsRefused());
}

// What is not a command keeps the mixed search's words: neither a question nor a sentence that holds a pill's name
// is read as one of the phrases.
TEST(VoiceEngineSpeech, SpeechThatIsNoCommandIsNotReadAsOne) {
    ListenerRig rig;
    if (auto why = rig.skipReason()) GTEST_SKIP() << *why;
    std::set<std::string> phrases;
    for (const auto& h : rig.hints) phrases.insert(Text::lowercased(h));
    for (const char* spoken : {"what time is it", "send an email to my mother", "open the github page"}) {
        SCOPED_TRACE(spoken);
        const auto heard = rig.hear(spoken);
        ASSERT_TRUE(heard);
        EXPECT_FALSE(phrases.count(*heard)) << *heard;
        const VoiceIntent intent = IntentParser::parse(*heard, PillCatalog::all());
        EXPECT_NE(intent.kind, VoiceIntent::Kind::pillAdd) << *heard;
        EXPECT_NE(intent.kind, VoiceIntent::Kind::pillRemove) << *heard;
    }
}

// The assistant's name is the listener's word: dictation's recogniser (the default options) never writes it, the
// listener's (given the engine's words) hears it in the same speech.
TEST(VoiceEngineSpeech, OnlyTheListenersRecogniserKnowsTheName) {
    PocketSphinxRecognition dictation;
    if (!dictation.modelInstalled()) GTEST_SKIP() << "no pocketsphinx en-us model";
    PocketSphinxRecognition::Options options;
    options.extraWords = VoiceEngine::recognitionWords();
    PocketSphinxRecognition listener(options);
    ManualMainLoop loop;
    EspeakSynthesizer synth;
    if (!synth.available()) GTEST_SKIP() << "no espeak-ng data";
    auto female = synth.voiceForLanguage("en-US");
    for (const auto& v : synth.voices())
        if (v.language == "en-US" && v.gender == SynthesisVoice::Gender::female) female = v;
    int heardByListener = 0;
    for (const char* text : {"okay yarvo, what time is it", "hey yarvo, play some music", "okay yarvo"}) {
        auto clip = synth.synthesize({text, female, 0.8, 1.0});
        ASSERT_TRUE(clip);
        // Half a second of quiet on both sides, as a microphone would hear it.
        clip->samples.insert(clip->samples.begin(), size_t(clip->sampleRate / 2), 0.0f);
        clip->samples.insert(clip->samples.end(), size_t(clip->sampleRate / 2), 0.0f);
        auto converter = SampleRateConverter::make(clip->sampleRate, 1, 16000);
        std::vector<float> samples;
        converter->convertMono(clip->samples.data(), clip->samples.size(), samples, clip->samples.size());
        converter->flush(samples);
        const auto plain = dictation.recognize(samples);
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->formattedString.find("yarvo"), std::string::npos) << plain->formattedString;
        const auto named = listener.recognize(samples);
        ASSERT_TRUE(named);
        std::cout << text << " → dictation: \"" << plain->formattedString << "\", listener: \"" << named->formattedString
                  << "\"\n";
        heardByListener += named->formattedString.find("yarvo") != std::string::npos;
    }
    EXPECT_GE(heardByListener, 1);
}

}  // namespace
}  // namespace lf
