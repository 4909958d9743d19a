// The speaker over real espeak-ng on a silent output in virtual time, and ElevenLabs against a loopback server.
#include "App/Voice/VoiceSpeaker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "App/Voice/ElevenLabsTTS.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/Mp3Decoder.h"
#include "support/AudioFiles.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using nlohmann::json;
using Gender = SynthesisVoice::Gender;
using Quality = SynthesisVoice::Quality;

// Builds a real speaker and a real ElevenLabs client around a silent output, a virtual clock and a
// local server. Members are declared in the order they depend on each other: the output takes the
// loop's clock, the synthesiser takes both, and the speaker comes after the parts it points at, so
// it is destroyed before them.
struct SpeakerRig {
    test::TempDir home;  // the log stays the process's
    ManualMainLoop loop;
    Defaults defaults{home.path() / "defaults.json"};
    std::vector<AudioEvent> events;
    NullAudioOut out{loop.clock(), [this](const AudioEvent& e) { events.push_back(e); }};
    EspeakSynthesizer synth{EspeakSynthesizer::Options{&out, &loop}};
    Http http{&loop};
    // Read through a callback at the moment it is asked for, so a test may set the key after the
    // rig is built.
    std::optional<std::string> key;
    std::unique_ptr<ElevenLabsTTS> eleven;
    std::unique_ptr<VoiceSpeaker> speaker;
    int finishes = 0;
    double finishedAt = 0;

    // What the service answers: the voice list, and the clip (after `clipDelay` real seconds).
    std::mutex mutex;
    json voiceList = json{{"voices", json::array({json{{"voice_id", "v-rachel"}, {"name", "Rachel"},
                                                       {"labels", {{"gender", "female"}, {"accent", "american"}}}}})}};
    int voiceStatus = 200;
    std::string clip;
    int clipStatus = 200;
    std::atomic<double> clipDelay{0};
    // Atomic so that a test can poll the counts without taking the mutex.
    std::atomic<int> listRequests{0}, clipRequests{0};
    std::vector<std::string> speechPaths, speechBodies, keysSeen;
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first

    SpeakerRig() {
        server.server().Get("/v1/voices", [this](const httplib::Request& req, httplib::Response& res) {
            ++listRequests;
            std::lock_guard g(mutex);
            keysSeen.push_back(req.get_header_value("xi-api-key"));
            res.status = voiceStatus;
            res.set_content(voiceList.dump(), "application/json");
        });
        server.server().Post(R"(/v1/text-to-speech/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before the delay, so a test that sees the count rise knows the request has
            // arrived and its answer is still to come. The sleep also comes before the lock, which
            // leaves the mutex free for the whole wait.
            ++clipRequests;
            if (clipDelay > 0) std::this_thread::sleep_for(std::chrono::duration<double>(clipDelay.load()));
            std::lock_guard g(mutex);
            // Recorded as voice id and output format, such as "v-rachel|mp3_44100_128". The id is
            // what the server made of the path after decoding it.
            speechPaths.push_back(std::string(req.matches[1]) + "|" + req.get_param_value("output_format"));
            speechBodies.push_back(req.body);
            res.status = clipStatus;
            res.set_content(clip, "audio/mpeg");
        });
        server.start();
        eleven = std::make_unique<ElevenLabsTTS>(
            ElevenLabsTTS::Services{&http, &defaults, [this] { return key; }, server.baseUrl()});
        VoiceSpeaker::Services s;
        s.synth = &synth;
        s.out = &out;
        s.defaults = &defaults;
        s.loop = &loop;
        s.elevenLabsKey = [this] { return key; };
        s.elevenLabs = eleven.get();
        s.decode = [](const std::string& bytes) { return decodeMp3(bytes); };
        speaker = std::make_unique<VoiceSpeaker>(std::move(s));
        // The virtual time is kept with the count, so a test can measure the gap between the last
        // sound and the report of the end.
        speaker->onDidFinish = [this] {
            ++finishes;
            finishedAt = loop.clock().monotonic();
        };
    }
    // A failed check moves the virtual clock on by 10 ms, so timers fall due while the loop also
    // takes in answers from the server. Calling loop.runUntil directly, as some tests do, waits
    // for real work without moving the clock from the predicate.
    bool until(const std::function<bool()>& pred) {
        return loop.runUntil(
            [&] {
                if (pred()) return true;
                loop.advance(0.01);
                return false;
            },
            60);
    }
    // Passes virtual time in steps of 10 ms and not in one jump, so that a clip which should
    // follow another gets its turn. play(5) is about 500 steps.
    void play(double seconds) {
        const double end = loop.clock().monotonic() + seconds;
        until([&] { return loop.clock().monotonic() >= end; });
    }
    // The sources of the play events in order: "speech" for the system voice, "mp3" for a fetched
    // clip. Stop events are left out.
    std::vector<std::string> played() const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.kind == AudioEvent::Kind::play) out.push_back(e.source);
        return out;
    }
    // When the last player stopped being heard: its play time plus the clip's length is not known here, so the
    // test reads the time the speaker moved on instead.
    std::string logText() {
        // Drained first, so that lines still on their way to the file are there when it is read.
        AppLogWriter::drain();
        return readFile(Paths::logsDir() / "lf.log").value_or("");
    }
    void useMp3(double seconds = 0.4) {
        const auto file = home.path() / "clip.mp3";
        // A failing ASSERT_TRUE returns from this function alone; the calling test goes on, with
        // `clip` still empty.
        ASSERT_TRUE(test::writeTone(file, test::AudioFileKind::mp3, seconds));
        clip = *readFile(file);
    }
};

TEST(VoiceSpeaker, SwitchedOffItSaysNothing) {
    SpeakerRig r;
    r.defaults.setBool("voiceSpeakEnabled", false);
    r.speaker->enqueue("Hello.", "en-US");
    // The reply is dropped at the door and not queued in silence: the speaker is never busy, and
    // no end is reported for something that was not said.
    EXPECT_FALSE(r.speaker->isBusy());
    r.play(2);
    EXPECT_TRUE(r.played().empty());
    EXPECT_EQ(r.finishes, 0);
}

TEST(VoiceSpeaker, RepliesAreSaidInOrderAndTheEndIsToldOnce) {
    SpeakerRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    r.speaker->enqueue("One.", "en-US");
    // The empty reply makes no sound and does not hold up the queue: three are queued, two are
    // played.
    r.speaker->enqueue("", "en-US");
    r.speaker->enqueue("Three.", "fr-FR");
    EXPECT_TRUE(r.speaker->isBusy());
    ASSERT_TRUE(r.until([&] { return !r.speaker->isBusy(); }));
    // The end is reported 150 ms after the speaker falls idle. At 0.14 s there is no report yet,
    // at 0.14 + 0.02 = 0.16 s there is one. The tolerance of 0.02 allows for the 10 ms steps in
    // which the clock moves.
    const double ended = r.loop.clock().monotonic();
    EXPECT_EQ(r.played(), (std::vector<std::string>{"speech", "speech"}));
    EXPECT_EQ(r.finishes, 0);
    r.loop.advance(0.14);
    EXPECT_EQ(r.finishes, 0);
    r.loop.advance(0.02);
    EXPECT_EQ(r.finishes, 1);
    EXPECT_NEAR(r.finishedAt - ended, 0.15, 0.02);
    r.play(1);
    EXPECT_EQ(r.finishes, 1);

    // A reply queued within the 150 ms starts at once and the earlier end is not told.
    r.speaker->enqueue("Four.", "en-US");
    ASSERT_TRUE(r.until([&] { return !r.speaker->isBusy(); }));
    r.loop.advance(0.1);
    // Queued 0.1 s after "Four." ended. Another 0.1 s later the first deadline of 0.15 s has
    // passed, yet the count is still 1, so the new reply cancelled that report. The second report
    // then covers both replies.
    r.speaker->enqueue("Five.", "en-US");
    r.loop.advance(0.1);
    EXPECT_EQ(r.finishes, 1);
    ASSERT_TRUE(r.until([&] { return r.finishes == 2; }));
}

TEST(VoiceSpeaker, StopSilencesAtOnceAndNeverTellsTheEnd) {
    SpeakerRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    r.speaker->enqueue("A long first reply that goes on for a while.", "en-US");
    r.speaker->enqueue("A second.", "en-US");
    // Waits until the first reply is really sounding, so the stop has both a playing clip to
    // silence and a queued reply to drop.
    ASSERT_TRUE(r.until([&] { return r.played().size() == 1; }));
    r.speaker->stopPlayback();
    EXPECT_FALSE(r.speaker->isBusy());
    EXPECT_EQ(r.events.back().kind, AudioEvent::Kind::stop);
    r.play(5);
    // Still one play after five more seconds: the second reply left the queue with the first.
    EXPECT_EQ(r.played().size(), 1u);
    EXPECT_EQ(r.finishes, 0);
}

TEST(VoiceSpeaker, ElevenLabsClipsPlayAndEveryFailureFallsBackToTheSystemVoice) {
    SpeakerRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    r.useMp3();
    r.defaults.setString("voiceTTSEngine", "elevenlabs");

    // No key stored: the system voice, and no request at all.
    r.speaker->enqueue("Without a key.", "en-US");
    ASSERT_TRUE(r.until([&] { return r.finishes == 1; }));
    EXPECT_EQ(r.played(), std::vector<std::string>{"speech"});
    // Neither the voice list nor a clip was requested, so the missing key is noticed before
    // anything goes out.
    EXPECT_EQ(r.listRequests + r.clipRequests, 0);

    // With a key: the clip is played.
    r.key = "xi-secret";
    r.speaker->enqueue("With a key.", "en-US");
    ASSERT_TRUE(r.until([&] { return r.finishes == 2; }));
    EXPECT_EQ(r.played(), (std::vector<std::string>{"speech", "mp3"}));
    {
        std::lock_guard g(r.mutex);
        EXPECT_EQ(r.keysSeen, std::vector<std::string>{"xi-secret"});
        EXPECT_EQ(r.speechPaths, std::vector<std::string>{"v-rachel|mp3_44100_128"});
        // Compared as parsed JSON, so the order of the fields in the body does not matter.
        EXPECT_EQ(json::parse(r.speechBodies.back()),
                  (json{{"text", "With a key."}, {"model_id", "eleven_flash_v2_5"}}));
    }

    // A status 200 with bytes that are no MP3, and then a refused request: both spoken by the system voice.
    r.clip = "<html>busy</html>";
    r.speaker->enqueue("Bad bytes.", "en-US");
    ASSERT_TRUE(r.until([&] { return r.finishes == 3; }));
    r.clipStatus = 401;
    r.speaker->enqueue("Refused.", "en-US");
    ASSERT_TRUE(r.until([&] { return r.finishes == 4; }));
    // One entry for each of the four replies, in order: a failed clip is replaced by speech,
    // neither skipped nor said twice.
    EXPECT_EQ(r.played(), (std::vector<std::string>{"speech", "mp3", "speech", "speech"}));
    EXPECT_EQ(r.listRequests, 1);  // the voice picked once is kept
    EXPECT_NE(r.logText().find("[Voice] ElevenLabs request failed, the system voice used"), std::string::npos);
}

TEST(VoiceSpeaker, AStopWhileTheClipIsFetchedDropsTheClip) {
    SpeakerRig r;
    r.useMp3();
    r.defaults.setString("voiceTTSEngine", "elevenlabs");
    r.key = "xi-secret";
    // Real seconds, slept by the server's handler, which leaves time to stop the speaker between
    // the request and its answer.
    r.clipDelay = 0.3;
    r.speaker->enqueue("Fetched slowly.", "en-US");
    EXPECT_TRUE(r.speaker->isBusy());
    // Stopping before the request has reached the server would test something else: here the
    // answer is certain to come after the stop.
    ASSERT_TRUE(r.loop.runUntil([&] { return r.clipRequests == 1; }));
    r.speaker->stopPlayback();
    EXPECT_FALSE(r.speaker->isBusy());
    // Long after the answer came: nothing was heard and no end told.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    r.play(3);
    EXPECT_TRUE(r.played().empty());
    EXPECT_EQ(r.finishes, 0);
}

TEST(ElevenLabsTTS, VoiceChoice) {
    // Without a name the field is left out altogether, so a row can show that the id serves as the
    // name.
    auto voice = [](std::string id, json labels, std::optional<std::string> name = std::nullopt) {
        json v{{"voice_id", id}, {"labels", labels}};
        if (name) v["name"] = *name;
        return v;
    };
    const json list = json::array({
        voice("m-old", {{"gender", "male"}, {"age", "old"}, {"accent", "british"}}, "Old"),
        voice("f-fr", {{"gender", "female"}, {"language", "fr"}, {"accent", "american"}}, "Amelie"),
        voice("m-young", {{"gender", "male"}, {"age", "Young adult"}, {"language", "en-GB"}}, "Young"),
        voice("f-ru", {{"gender", "Female"}, {"accent", "russian"}}, "Olga"),
        voice("n-none", {{"gender", "neutral"}}),
    });
    struct Case {
        json voices;
        std::string gender;
        std::optional<ElevenLabsTTS::Voice> want;
    };
    // The rows show the order of choice: the gender first, then an English voice, then a young
    // one, then the place in the list. When nobody has the gender, the rest is not looked at:
    // "robot" gives m-old, the first entry, although m-young is both English and young.
    const std::vector<Case> cases = {
        {list, "male", ElevenLabsTTS::Voice{"m-young", "Young"}},  // young wins over an earlier English male
        {list, "female", ElevenLabsTTS::Voice{"f-ru", "Olga"}},    // "fr" is not English; "russian" holds "us"
        {list, "neutral", ElevenLabsTTS::Voice{"n-none", "n-none"}},  // no labels to read: English; no name: the id
        {list, "robot", ElevenLabsTTS::Voice{"m-old", "Old"}},  // nobody of that gender: the first of the list
        {json::array({voice("m1", {{"gender", "male"}, {"age", "old"}}), voice("m2", {{"gender", "male"}})}), "female",
         ElevenLabsTTS::Voice{"m1", "m1"}},
        {json::array({voice("f1", {{"gender", "female"}, {"age", "young"}}, "F1"),
                      voice("f2", {{"gender", "female"}, {"age", "old"}}, "F2")}),
         "female", ElevenLabsTTS::Voice{"f1", "F1"}},
        {json::array(), "female", std::nullopt},
        {json::array({json{{"name", "no id"}}}), "female", std::nullopt},
        {json::array({json{{"voice_id", 7}}}), "female", std::nullopt},
        // Labels that are not all strings count as none.
        {json::array({json{{"voice_id", "a"}, {"labels", {{"gender", "female"}, {"age", 3}}}},
                      voice("b", {{"gender", "female"}})}),
         "female", ElevenLabsTTS::Voice{"b", "b"}},
    };
    // The index printed on a failure is the row's place in `cases`, counted from 0.
    for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(ElevenLabsTTS::pick(cases[i].voices, cases[i].gender), cases[i].want) << i;
}

TEST(ElevenLabsTTS, TheVoiceIdIsOneEncodedPathSegment) {
    SpeakerRig r;
    r.useMp3();
    r.key = "xi-secret";
    // Sent as it is, the slash would split the segment, the question mark would begin the query
    // and the hash a fragment. The server gets the whole id back after decoding, so all three were
    // encoded.
    r.voiceList = json{{"voices", json::array({json{{"voice_id", "a/b?c#d"}, {"labels", {{"gender", "female"}}}}})}};
    // Two layers: the outer one tells whether the callback has run, the inner one whether it
    // brought a clip.
    std::optional<std::optional<std::string>> got;
    r.eleven->audio("Hi", [&](std::optional<std::string> mp3) { got = std::move(mp3); });
    ASSERT_TRUE(r.loop.runUntil([&] { return got.has_value(); }));
    ASSERT_TRUE(*got);
    std::lock_guard g(r.mutex);
    EXPECT_EQ(r.speechPaths, std::vector<std::string>{"a/b?c#d|mp3_44100_128"});
    // A bare ".." would be read as a step up in the path, so its dots are encoded too, while an id
    // of letters and digits stays as it is.
    EXPECT_EQ(ElevenLabsTTS::speechPath(".."), "/v1/text-to-speech/%2E%2E");
    EXPECT_EQ(ElevenLabsTTS::speechPath("21m00Tcm4TlvDq8ikWAM"), "/v1/text-to-speech/21m00Tcm4TlvDq8ikWAM");
}

TEST(ElevenLabsTTS, FailuresGiveNoClipAndAGenderChangeAsksAgain) {
    SpeakerRig r;
    // The callback writes to `got` on this frame, so the wait has to end before the function
    // returns. value_or then flattens the two layers: no clip and no answer both come out as
    // nullopt, the second also failing the EXPECT.
    auto fetch = [&] {
        std::optional<std::optional<std::string>> got;
        r.eleven->audio("Hi", [&](std::optional<std::string> mp3) { got = std::move(mp3); });
        EXPECT_TRUE(r.loop.runUntil([&] { return got.has_value(); }));
        return got.value_or(std::nullopt);
    };
    EXPECT_FALSE(fetch());  // no key: nothing asked
    EXPECT_EQ(r.listRequests + r.clipRequests, 0);

    r.key = "xi-secret";
    r.voiceStatus = 500;
    EXPECT_FALSE(fetch());
    // A failed list leaves no voice chosen, so the next fetch asks for the list again.
    EXPECT_FALSE(r.eleven->chosen());
    // One body that is no JSON and three that parse but have the wrong shape. None yields a voice,
    // so no clip is requested in the whole loop.
    for (const char* body : {"not json", "[]", "{\"voices\":{}}", "{\"voices\":[1]}"}) {
        r.voiceStatus = 200;
        r.voiceList = json::parse(std::string(body), nullptr, false);
        if (r.voiceList.is_discarded()) r.voiceList = std::string(body);  // sent as a JSON string: still not a voice list
        EXPECT_FALSE(fetch()) << body;
    }
    EXPECT_EQ(r.clipRequests, 0);
    EXPECT_NE(r.logText().find("[Voice] ElevenLabs voice list unavailable"), std::string::npos);

    r.voiceList = json{{"voices", json::array({json{{"voice_id", "f"}, {"labels", {{"gender", "female"}}}},
                                               json{{"voice_id", "m"}, {"labels", {{"gender", "male"}}}}})}};
    r.clip = "";  // 200 with an empty body
    // Counted from here because the failures above requested the list too. The two fetches that
    // follow add one request between them: an empty clip does not make the client forget its
    // voice.
    const int before = r.listRequests;
    EXPECT_FALSE(fetch());
    EXPECT_NE(r.logText().find("[Voice] ElevenLabs request failed, the system voice used"), std::string::npos);
    // These bytes are no MP3 and still come back unchanged: the client hands over what it
    // received, and decoding is left to the speaker.
    r.clip = "ID3 bytes";
    EXPECT_EQ(fetch(), std::optional<std::string>("ID3 bytes"));
    EXPECT_EQ(r.listRequests, before + 1);  // remembered for the same gender
    // The remembered voice belongs to the gender it was picked for. Changing the setting costs one
    // more list request and moves the clip path to "m".
    r.defaults.setString("voiceElevenGender", "male");
    EXPECT_TRUE(fetch());
    EXPECT_EQ(r.listRequests, before + 2);
    std::lock_guard g(r.mutex);
    EXPECT_EQ(r.speechPaths.back(), "m|mp3_44100_128");
}

TEST(VoiceSpeaker, VoiceChoiceByLanguageGenderQualityAndRegion) {
    const SynthesisVoice frFR{"fr1", "Amelie", "fr-FR", Gender::female, Quality::enhanced};
    const SynthesisVoice frCA{"fr2", "Chantal", "fr-CA", Gender::female, Quality::standard};
    const SynthesisVoice frCAmale{"fr3", "Felix", "fr-CA", Gender::male, Quality::premium};
    const SynthesisVoice thomas{"com.voice.x", "Thomas (Enhanced)", "fr-FR", Gender::unspecified, Quality::standard};
    const SynthesisVoice idFemale{"com.voice.female.x", "Thomas", "fr-FR", Gender::unspecified, Quality::standard};
    const SynthesisVoice novelty{"n", "Bells", "fr-FR", Gender::female, Quality::premium, true};
    const SynthesisVoice enUS{"en1", "Ava", "en-US", Gender::female, Quality::standard};
    // Puts the language it was asked for into the identifier, so a row shows both that the
    // fallback was used and what it was given: "fb-fr-FR" or "fb-fr".
    auto fallback = [](const std::string& lang) -> std::optional<SynthesisVoice> {
        return SynthesisVoice{"fb-" + lang, "Fallback", lang};
    };
    struct Case {
        std::vector<SynthesisVoice> installed;
        std::string locale, gender;
        std::optional<std::string> want;  // identifier
    };
    const SynthesisVoice frCAsame{"fr4", "Julie", "fr-CA", Gender::female, Quality::enhanced};
    // Candidates share the language, whatever their region, and "fr_FR" counts like "fr-FR". In
    // the first row an enhanced fr-FR voice beats a standard fr-CA one although fr-CA was asked
    // for. An empty locale gives no voice at all, not the "fb-" that the fallback would have made
    // of it.
    const std::vector<Case> cases = {
        {{frFR, frCA}, "fr-CA", "female", "fr1"},               // quality first
        {{frFR, frCAsame}, "fr-CA", "female", "fr4"},           // equal quality: the exact region
        {{frCAsame, frFR}, "fr-CA", "female", "fr4"},           // whatever the order
        {{frFR, frCAmale}, "fr-CA", "male", "fr3"},
        {{frFR, thomas}, "fr-FR", "male", "com.voice.x"},        // named like a man
        {{idFemale, thomas}, "fr_FR", "female", "com.voice.female.x"},  // the identifier says female
        {{frCAmale}, "fr-FR", "female", "fr3"},                 // nobody of the gender: any candidate
        {{novelty, frCA}, "fr-FR", "female", "fr2"},            // novelty voices are never taken
        {{enUS}, "fr-FR", "female", "fb-fr-FR"},                // no candidate: the synthesiser's own
        {{enUS}, "fr", "male", "fb-fr"},
        {{enUS}, "", "female", std::nullopt},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        auto v = VoiceSpeaker::findBestVoice(cases[i].installed, cases[i].locale, cases[i].gender, fallback);
        EXPECT_EQ(v ? std::optional<std::string>(v->identifier) : std::nullopt, cases[i].want) << i;
    }

    // From here the installed voices are those of the real synthesiser, so the checks compare
    // gender, language and name but expect no particular identifier.
    SpeakerRig r;
    if (!r.synth.available()) GTEST_SKIP() << "no espeak-ng data";
    EXPECT_FALSE(r.speaker->bestVoice(std::nullopt, "female"));
    EXPECT_EQ(r.speaker->bestVoice("en-US", "female")->gender, Gender::female);
    EXPECT_EQ(r.speaker->bestVoice("fr-FR", "male")->language, "fr-FR");
    EXPECT_EQ(r.speaker->voiceName("en-GB", "female"), r.speaker->bestVoice("en-GB", "female")->name);
    // A language without a voice gives a dash to show in place of the name.
    EXPECT_EQ(r.speaker->voiceName("xx-YY", "female"), "\u2014");
}

}  // namespace
}  // namespace lf
