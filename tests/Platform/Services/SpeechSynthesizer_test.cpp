// espeak-ng for real, played on a silent output that keeps the loop's virtual time.
#include "Platform/Services/SpeechSynthesizer.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/Mp3Decoder.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"
#include "Platform/Foundation/Files.h"

namespace lf {
namespace {

struct SynthRig {
    ManualMainLoop loop;
    std::vector<AudioEvent> events;
    NullAudioOut out{loop.clock(), [this](const AudioEvent& e) { events.push_back(e); }};
    EspeakSynthesizer synth{EspeakSynthesizer::Options{&out, &loop}};
    std::vector<std::string> reports;  // "finish:<id>", "cancel:<id>"
    SynthRig() {
        synth.setDelegate({[this](auto id) { reports.push_back("finish:" + std::to_string(id)); },
                           [this](auto id) { reports.push_back("cancel:" + std::to_string(id)); }});
    }
    int plays() const {
        int n = 0;
        for (const auto& e : events) n += e.kind == AudioEvent::Kind::play;
        return n;
    }
    // Lets synthesis threads deliver while virtual time moves on (10 ms of it for each real millisecond or so)
    // until pred holds; the real-time bound is only reached by a failing run.
    bool until(const std::function<bool()>& pred) {
        return loop.runUntil(
            [&] {
                if (pred()) return true;
                loop.advance(0.01);
                return false;
            },
            60);
    }
    void play(double seconds) {
        const double end = loop.clock().monotonic() + seconds;
        until([&] { return loop.clock().monotonic() >= end; });
    }
};

TEST(EspeakSynthesizer, UtterancesFinishInOrderEmptyOnesIncluded) {
    SynthRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    const auto a = r.synth.speak({"Hello there."});
    const auto empty = r.synth.speak({""});
    const auto blank = r.synth.speak({"   "});
    const auto b = r.synth.speak({"It is nine o'clock."});
    EXPECT_TRUE(r.synth.isSpeaking());
    EXPECT_TRUE(r.reports.empty());  // never from inside speak()
    ASSERT_TRUE(r.loop.runUntil([&] { return r.plays() == 1; }));
    EXPECT_TRUE(r.reports.empty());  // the first is still being heard
    ASSERT_TRUE(r.until([&] { return r.reports.size() >= 4; }));
    EXPECT_EQ(r.reports, (std::vector<std::string>{"finish:" + std::to_string(a), "finish:" + std::to_string(empty),
                                                   "finish:" + std::to_string(blank), "finish:" + std::to_string(b)}));
    EXPECT_EQ(r.plays(), 2);  // nothing is played for the empty ones
    EXPECT_FALSE(r.synth.isSpeaking());
}

TEST(EspeakSynthesizer, StopSilencesAtOnceAndCancelsTheRest) {
    SynthRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    const auto a = r.synth.speak({"This is a rather long sentence that takes a few seconds to say aloud."});
    const auto b = r.synth.speak({"And another."});
    ASSERT_TRUE(r.loop.runUntil([&] { return r.plays() == 1; }));
    r.play(0.5);
    r.synth.stopSpeaking();
    EXPECT_FALSE(r.synth.isSpeaking());
    ASSERT_FALSE(r.events.empty());
    EXPECT_EQ(r.events.back().kind, AudioEvent::Kind::stop);
    EXPECT_TRUE(r.reports.empty());  // never from inside stopSpeaking()
    r.play(10);
    EXPECT_EQ(r.reports, (std::vector<std::string>{"cancel:" + std::to_string(a), "cancel:" + std::to_string(b)}));
    EXPECT_EQ(r.plays(), 1);

    // A stop while the text is still being synthesised: nothing is ever played of it.
    const auto c = r.synth.speak({"Stopped before a sound."});
    r.synth.stopSpeaking();
    r.play(5);
    EXPECT_EQ(r.plays(), 1);
    EXPECT_EQ(r.reports.back(), "cancel:" + std::to_string(c));
    // And the synthesiser goes on afterwards.
    const auto d = r.synth.speak({"Next."});
    ASSERT_TRUE(r.until([&] { return r.reports.back() == "finish:" + std::to_string(d); }));
    EXPECT_EQ(r.reports.back(), "finish:" + std::to_string(d));
}

TEST(EspeakSynthesizer, VoicesHaveLanguageGenderAndQuality) {
    SynthRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    const auto voices = r.synth.voices();
    auto find = [&](const std::string& lang, SynthesisVoice::Gender g) {
        for (const auto& v : voices)
            if (v.language == lang && v.gender == g) return std::optional<SynthesisVoice>(v);
        return std::optional<SynthesisVoice>();
    };
    for (const char* lang : {"en-US", "en-GB", "fr-FR"}) {
        auto female = find(lang, SynthesisVoice::Gender::female);
        auto male = find(lang, SynthesisVoice::Gender::male);
        ASSERT_TRUE(female && male) << lang;
        EXPECT_EQ(female->quality, SynthesisVoice::Quality::standard);
        EXPECT_NE(female->identifier, male->identifier);
    }
    // A language alone, or in a region without a voice of its own, finds a voice of that language elsewhere.
    for (const char* lang : {"fr-FR", "fr", "FR-ca"}) {
        const auto voice = r.synth.voiceForLanguage(lang);
        ASSERT_TRUE(voice) << lang;
        EXPECT_EQ(voice->language.substr(0, 2), "fr") << lang;
    }
    EXPECT_EQ(r.synth.voiceForLanguage("fr-FR")->language, "fr-FR");
    EXPECT_FALSE(r.synth.voiceForLanguage("xx-YY"));
    EXPECT_FALSE(r.synth.voiceForLanguage("xx"));

    // The voice and the pitch change what is heard: a female voice at a higher pitch has more zero crossings.
    auto crossings = [](const AudioClip& c) {
        int n = 0;
        for (size_t i = 1; i < c.samples.size(); ++i) n += (c.samples[i - 1] < 0) != (c.samples[i] < 0);
        return double(n) / c.duration();
    };
    auto low = r.synth.synthesize({"Hello, how are you today?", find("en-US", SynthesisVoice::Gender::male), 1.0, 0.8});
    auto high =
        r.synth.synthesize({"Hello, how are you today?", find("en-US", SynthesisVoice::Gender::female), 1.0, 1.5});
    ASSERT_TRUE(low && high);
    EXPECT_GT(low->duration(), 0.5);
    EXPECT_GT(crossings(*high), crossings(*low));
    // A quicker rate says the same in less time.
    auto quick = r.synth.synthesize({"Hello, how are you today?", std::nullopt, 1.6, 1.0});
    ASSERT_TRUE(quick);
    EXPECT_LT(quick->duration(), low->duration() * 0.85);
}

TEST(RecordingAudioOut, WritesWhatIsPlayedToAWavFile) {
    test::TempHome home;
    const auto file = home.path() / "spoken.wav";
    auto out = makeRecordingAudioOut(file);
    auto clip = std::make_shared<AudioClip>();
    clip->sampleRate = 22050;
    clip->channels = 1;
    clip->samples.assign(22050, 0.25f);
    auto player = out->makePlayer(clip);
    ASSERT_TRUE(player);
    player->play();
    auto stereo = std::make_shared<AudioClip>();
    stereo->sampleRate = 44100;
    stereo->channels = 2;
    stereo->samples.assign(44100 * 2, 0.5f);
    ASSERT_TRUE(out->makePlayer(stereo));
    auto written = decodeAudioFile(file);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->sampleRate, 22050);
    EXPECT_EQ(written->channels, 1);
    // Two clips of a second each at the first clip's rate, each after a tenth of a second of silence.
    EXPECT_NEAR(written->duration(), 2.2, 0.01);
    EXPECT_NEAR(written->samples[size_t(22050 * 0.1) + 100], 0.25f, 0.01);
    EXPECT_NEAR(written->samples.back(), 0.5f, 0.01);
}

TEST(Mp3Decoder, DecodesAClipAndRefusesOtherBytes) {
    test::TempHome home;
    const auto file = home.path() / "tone.mp3";
    if (!test::writeTone(file, test::AudioFileKind::mp3, 0.5)) GTEST_SKIP() << "no MP3 encoder in libsndfile";
    const auto bytes = readFile(file);
    ASSERT_TRUE(bytes);
    auto clip = decodeMp3(*bytes);
    ASSERT_TRUE(clip);
    EXPECT_EQ(clip->sampleRate, 22050);
    EXPECT_EQ(clip->channels, 1);
    EXPECT_NEAR(clip->duration(), 0.5, 0.1);
    float peak = 0;
    for (float s : clip->samples) peak = std::max(peak, std::abs(s));
    EXPECT_NEAR(peak, 0.4, 0.1);
    // A clip cut short keeps what came before the cut.
    auto cut = decodeMp3(std::string_view(*bytes).substr(0, bytes->size() / 2));
    ASSERT_TRUE(cut);
    EXPECT_LT(cut->duration(), clip->duration());
    for (const std::string& bad : {std::string(), std::string("not audio at all"), std::string(4096, '\xff'),
                                  std::string("{\"detail\":\"quota exceeded\"}")})
        EXPECT_FALSE(decodeMp3(bad)) << bad.size();
}

}  // namespace
}  // namespace lf
