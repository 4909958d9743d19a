#include "App/Voice/VoiceEngine.h"

#include <gtest/gtest.h>

#include <fstream>

#include "App/Dictation/MacDictation.h"
#include "App/Dictation/ParakeetEngine.h"
#include "App/Dictation/ParakeetRecognition.h"
#include "App/Voice/VoiceAudio.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "tests/App/Shell/ShellFixture.h"
#include "tests/App/Voice/VoiceFakes.h"

using namespace lf;

namespace {

struct EngineRig {
    test::ShellFixture shell;
    AppState& state = shell.start();
    NotificationCenter center;
    test::FakeAudioIn mic;
    test::ScriptedRecognition speech;
    std::vector<std::string> posts;  // "woke", "woke:direct", "finished", "finished:<text>"
    std::vector<Subscription> subs;
    bool speakerBusy = false;
    bool longAnswer = false;
    bool volumeCommand = false;
    bool spotifyPlaying = false;
    bool lowPower = false;
    int spotifyVolume = 70;
    std::vector<int> spotifySet, musicSet;
    std::function<void(std::optional<int>)> pendingMusicRead;
    std::unique_ptr<VoiceEngine> engine;

    explicit EngineRig(bool enabled = true, bool lowPowerAtStart = false) : lowPower(lowPowerAtStart) {
        logStart = logText().size();
        subs.push_back(center.addObserver(kVoiceWoke, [this](const std::any& o) {
            auto* s = std::any_cast<std::string>(&o);
            posts.push_back(s ? "woke:" + *s : "woke");
        }));
        subs.push_back(center.addObserver(kVoiceFinished, [this](const std::any& o) {
            auto* s = std::any_cast<std::string>(&o);
            posts.push_back(s ? "finished:" + *s : "finished");
        }));
        VoiceEngine::Services& s = services;
        s.speech = &speech;
        s.audio = &mic;
        s.defaults = shell.defaults.get();
        s.center = &center;
        s.state = &state;
        s.speakerBusy = [this] { return speakerBusy; };
        s.pillNames = {"GitHub"};
        s.lowPowerMode = [this] { return lowPower; };
        s.longAnswerExpected = [this] { return longAnswer; };
        s.takeVolumeCommandExecuted = [this] { return std::exchange(volumeCommand, false); };
        s.music.spotifyPlaying = [this] { return spotifyPlaying; };
        s.music.spotifyVolume = [this] { return spotifyVolume; };
        s.music.setSpotifyVolume = [this](int v) { spotifySet.push_back(v); };
        s.music.getMusicVolume = [this](std::function<void(std::optional<int>)> answer) {
            pendingMusicRead = std::move(answer);
        };
        s.music.setMusicVolume = [this](int v) { musicSet.push_back(v); };
        engine = std::make_unique<VoiceEngine>(s);
        if (enabled) engine->setEnabled(true);
    }
    // What the engine was made with.
    VoiceEngine::Services services;
    ~EngineRig() { engine.reset(); }

    void run() { shell.loop.runPending(); }
    // The microphone keeps delivering (10 buffers a second of `background`) while virtual time passes.
    double background = 1e-7;
    void advance(double s) {
        while (s >= 0.1 - 1e-9) {
            mic.push(background, 1);
            shell.loop.advance(0.1);
            s -= 0.1;
        }
        if (s > 1e-9) shell.loop.advance(s);
    }
    // Calibrates the detector on quiet buffers, then speaks until a window is open.
    void speak() {
        mic.push(1e-7, 6);
        mic.push(1e-3, 1);
        run();
    }
    void silence(int buffers) {
        mic.push(1e-7, buffers);
        run();
    }
    const test::ScriptedRecognition::Window& window() { return speech.windows.back(); }
    void wake() {
        speak();
        window().partial("ok yarvo");
        run();
    }
    void say(const std::string& text) {
        window().partial("ok yarvo " + text);
        run();
    }
    // The app log of this process, from this rig on: the tests before it wrote to the same file.
    size_t logStart = 0;
    std::string logText() {
        AppLogWriter::drain();
        const std::string log = readFile(Paths::logsDir() / "lf.log").value_or("");
        return log.size() >= logStart ? log.substr(logStart) : log;
    }
    bool logged(const std::string& line) { return logText().find(line) != std::string::npos; }
    size_t count(const std::string& line) {
        const std::string log = logText();
        size_t n = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    }
};

}  // namespace

TEST(VoiceEngine, WakeWordsAndSilenceAnnounceTheCommand) {
    EngineRig r;
    ASSERT_TRUE(r.engine->pipelineRunning());
    r.wake();
    EXPECT_EQ(r.posts, std::vector<std::string>{"woke"});
    EXPECT_TRUE(r.engine->isListeningForCommand.get());
    EXPECT_TRUE(r.engine->audio()->bypassVAD.load());
    r.say("mets la");
    EXPECT_EQ(r.engine->commandTranscript.get(), "mets la");
    r.advance(2.5);  // "la" extends the pause to 2.6 s
    EXPECT_EQ(r.posts.size(), 1u);
    r.say("mets la musique");
    r.advance(1.5);
    EXPECT_EQ(r.posts.size(), 1u);
    r.advance(0.2);  // 1.6 s after the last word
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished:mets la musique"}));
    EXPECT_FALSE(r.engine->isListeningForCommand.get());
    EXPECT_EQ(r.engine->commandTranscript.get(), "mets la musique");  // kept for the island
    EXPECT_FALSE(r.engine->audio()->bypassVAD.load());
    EXPECT_FALSE(r.engine->spotter()->active());
    EXPECT_TRUE(r.logged("[Voice] command end (had transcript: true)"));
}

TEST(VoiceEngine, FirstWordWaitVoiceRecheckAndLongAnswers) {
    {
        EngineRig r;
        r.wake();
        r.advance(4.9);
        EXPECT_EQ(r.posts.size(), 1u);
        r.mic.push(1e-3, 1);  // voice still heard: re-check in 0.5 s
        r.advance(0.2);
        EXPECT_EQ(r.posts.size(), 1u);
        r.advance(0.5);
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished"}));  // no words: no object
    }
    {
        EngineRig r;
        r.longAnswer = true;  // a mail subject is awaited
        r.wake();
        r.say("hello there");
        r.advance(3.1);
        EXPECT_EQ(r.posts.size(), 1u);
        r.advance(0.2);
        EXPECT_EQ(r.posts.back(), "finished:hello there");
    }
}

TEST(VoiceEngine, CancelAndConversationEndPhrases) {
    {
        EngineRig r;
        r.wake();
        r.say("annule");
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished:annule"}));
    }
    {
        EngineRig r;  // "merci" outside a conversation waits for the silence
        r.wake();
        r.say("merci");
        EXPECT_EQ(r.posts.size(), 1u);
        r.advance(1.7);
        EXPECT_EQ(r.posts.back(), "finished:merci");
    }
    {
        EngineRig r;
        r.speak();
        r.silence(10);
        r.engine->isInConversation = true;
        r.engine->startListeningDirectly(8);
        r.window().partial("merci");
        r.run();
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke:direct", "finished:merci"}));
    }
}

TEST(VoiceEngine, DirectStartRetriesOnceThenGivesUp) {
    EngineRig r;
    r.speak();  // a wake window is open: the direct start ends it and opens its own
    ASSERT_TRUE(r.engine->spotter()->active());
    r.engine->startListeningDirectly(3);
    EXPECT_EQ(r.posts, std::vector<std::string>{"woke:direct"});
    EXPECT_EQ(r.engine->spotter()->phase(), WakeSpotter::Phase::command);
    EXPECT_TRUE(r.logged("[Voice] direct listen start (firstWordTimeout: 3.0s)"));
    r.engine->endCommand(false);

    r.speech.available = false;
    r.engine->startListeningDirectly(3);
    EXPECT_TRUE(r.logged("direct listen refused (alreadyActive/unavailable), retrying in 150ms"));
    r.advance(0.15);
    EXPECT_TRUE(r.logged("[Voice] direct listen still refused, giving up"));
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke:direct", "woke:direct", "finished"}));
    EXPECT_FALSE(r.engine->isListeningForCommand.get());
}

TEST(VoiceEngine, CommandLimitFollowsTheFirstWordWait) {
    for (auto [wait, limit] : {std::pair{8.0, 20.0}, std::pair{15.0, 25.0}}) {
        EngineRig r;
        r.speak();
        r.silence(10);
        r.engine->startListeningDirectly(wait);
        r.window().partial("play");
        r.run();
        for (double t = 0; t < limit - 0.5; t += 0.4) {
            r.mic.push(1e-3, 1);  // keeps talking
            r.advance(0.4);
        }
        EXPECT_TRUE(r.engine->isListeningForCommand.get()) << wait;
        r.advance(1.0);
        EXPECT_FALSE(r.engine->isListeningForCommand.get()) << wait;
        EXPECT_EQ(r.posts.back(), "finished:play");
    }
}

TEST(VoiceEngine, TheGateFollowsLockSleepAndCountedDictation) {
    EngineRig r(false);
    r.engine->setScreenLocked(true);
    r.engine->setEnabled(true);
    EXPECT_TRUE(r.shell.defaults->boolValue("voiceEnabled"));
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.engine->setScreenLocked(false);
    EXPECT_TRUE(r.engine->pipelineRunning());

    r.wake();
    r.center.post(kDictationDidStart);
    EXPECT_FALSE(r.engine->pipelineRunning());
    EXPECT_FALSE(r.mic.last->running);
    // The island was told of the wake, so it learns the capture is over (with nothing heard).
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished"}));
    r.center.post(kDictationDidStart);
    r.center.post(kDictationDidEnd);
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.center.post(kDictationDidEnd);
    EXPECT_TRUE(r.engine->pipelineRunning());
    r.center.post(kDictationDidEnd);  // unmatched: absorbed
    EXPECT_EQ(r.engine->dictationActive(), 0);

    r.engine->setScreenSleeping(true);
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.engine->setScreenSleeping(false);
    EXPECT_TRUE(r.engine->pipelineRunning());
    r.engine->setEnabled(false);
    EXPECT_FALSE(r.engine->pipelineRunning());
}

TEST(VoiceEngine, WakesAreIgnoredWhilePausedBlockedOrListening) {
    EngineRig r;
    r.state.pendingApproval = ApprovalInfo{};
    r.wake();
    EXPECT_TRUE(r.posts.empty());
    EXPECT_TRUE(r.logged("[Voice] wake ignored: approval shown"));
    EXPECT_FALSE(r.engine->spotter()->active());
    r.state.pendingApproval = std::nullopt;
    r.state.mode = IslandMode::expanded;
    r.state.view = IslandView::prompt;
    r.silence(10);
    r.speak();
    r.window().partial("ok yarvo");
    r.run();
    EXPECT_TRUE(r.logged("[Voice] wake ignored: chat shown"));
    r.state.mode = IslandMode::compact;  // the chat page blocks only in the open island
    r.silence(10);
    r.engine->startListeningDirectly(3);
    r.window().partial("hey yarvo");  // heard in the direct command: words, not a wake
    r.run();
    EXPECT_EQ(r.posts, std::vector<std::string>{"woke:direct"});
}

TEST(VoiceEngine, SpeechWhileTheAssistantSpeaksIsDeferredAndItsWordsDropped) {
    EngineRig r;
    r.speakerBusy = true;
    r.speak();
    EXPECT_TRUE(r.speech.windows.empty());
    EXPECT_TRUE(r.logged("[Voice] vad start deferred (speaker active)"));
    r.advance(0.3);
    EXPECT_TRUE(r.speech.windows.empty());
    r.speakerBusy = false;
    r.advance(0.3);
    ASSERT_EQ(r.speech.windows.size(), 1u);
    EXPECT_TRUE(r.logged("[Voice] vad start (deferred)"));

    r.window().partial("ok yarvo");
    r.run();
    r.speakerBusy = true;
    r.say("play jazz");
    r.say("play jazz now");
    EXPECT_EQ(r.engine->commandTranscript.get(), "");
    const std::string log = r.logText();
    const std::string line = "words heard while Yarvo was speaking: ignored";
    EXPECT_EQ(log.find(line), log.rfind(line));  // once
}

TEST(VoiceEngine, MusicIsDuckedAndRestored) {
    {
        EngineRig r;
        r.spotifyPlaying = true;
        r.state.musicPlaying = true;
        r.wake();
        ASSERT_TRUE(r.pendingMusicRead);
        r.pendingMusicRead(120);
        EXPECT_EQ(r.spotifySet, std::vector<int>{25});
        EXPECT_EQ(r.musicSet, std::vector<int>{25});
        r.say("hello");
        r.advance(2);
        EXPECT_EQ(r.spotifySet, (std::vector<int>{25, 70}));
        EXPECT_EQ(r.musicSet, (std::vector<int>{25, 100}));  // 120 comes back as 100
        EXPECT_TRUE(r.logged("[Voice] music restore apple → 120"));
    }
    {
        EngineRig r;  // the command set the volume itself: nothing is put back
        r.spotifyPlaying = true;
        r.wake();
        r.volumeCommand = true;
        r.say("volume up");
        r.advance(2);
        EXPECT_EQ(r.spotifySet, std::vector<int>{25});
        EXPECT_TRUE(r.logged("[Voice] music restore skipped (volume command)"));
    }
    {
        EngineRig r;  // the music volume answers only after the command ended
        r.state.musicPlaying = true;
        r.wake();
        r.say("annule");
        ASSERT_TRUE(r.pendingMusicRead);
        r.pendingMusicRead(60);
        EXPECT_TRUE(r.musicSet.empty());
        EXPECT_FALSE(r.engine->isDuckingMusic());
    }
}

TEST(VoiceEngine, FastWindowEndsBackOffThenWaitForTheNextSpeech) {
    EngineRig r;
    r.background = 1e-3;  // the user keeps talking
    r.speak();
    ASSERT_EQ(r.speech.windows.size(), 1u);
    for (int i = 0; i < 3; ++i) {
        r.advance(0.3);
        r.window().final("");
        r.run();
        if (i == 0) {
            r.advance(0.49);
            EXPECT_EQ(r.speech.windows.size(), 1u);
            r.advance(0.01);
            EXPECT_EQ(r.speech.windows.size(), 2u);
        } else if (i == 1) {
            r.advance(1.0);
            EXPECT_EQ(r.speech.windows.size(), 3u);
        }
    }
    EXPECT_TRUE(r.logged("[Voice] window backoff 0.50s (streak 1)"));
    EXPECT_TRUE(r.logged("[Voice] window backoff 1.00s (streak 2)"));
    EXPECT_TRUE(r.logged("[Voice] window fast-fail limit (3), waiting for next VAD"));
    r.advance(10);
    EXPECT_EQ(r.speech.windows.size(), 3u);
}

TEST(VoiceEngine, UnexpectedErrorsRebuildButExpectedOnesDoNot) {
    EngineRig r;
    r.background = 1e-3;
    r.speak();
    for (int i = 0; i < 4; ++i) {
        r.advance(1.2);
        r.window().error("kAFAssistantErrorDomain/1110 no speech");
        r.run();
    }
    EXPECT_EQ(r.mic.made, 1);
    EXPECT_EQ(r.engine->consecErrorStreak(), 0);
    for (int i = 0; i < 3; ++i) {
        r.advance(1.2);
        r.window().error("kAFAssistantErrorDomain/1101 failed");
        r.run();
    }
    EXPECT_TRUE(r.logged("[Voice] window error streak 3, rebuilding pipeline"));
    EXPECT_TRUE(r.logged("[Voice] pipeline rebuild (window error streak 3)"));
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.advance(0.5);
    EXPECT_TRUE(r.engine->pipelineRunning());
    EXPECT_EQ(r.mic.made, 2);
}

TEST(VoiceEngine, EmptyWindowsRebuildTwoWithoutMusicSixWithIt) {
    for (bool music : {false, true}) {
        SCOPED_TRACE(music);
        EngineRig r;
        r.spotifyPlaying = music;
        const int limit = music ? 6 : 2;
        r.mic.push(1e-7, 6);
        auto segment = [&](double seconds) {  // speech the recogniser hears nothing in
            r.mic.push(1e-2, 1);
            r.run();
            r.background = 1e-2;
            r.advance(seconds);
            r.background = 1e-7;
            r.mic.push(1e-7, 60);  // the segment's end, then a pause that brings the noise floor down again
            r.run();
            r.window().final("");  // the recogniser's final result after the end of the audio: nothing heard
            r.run();
        };
        segment(2.9);  // too short to count
        EXPECT_EQ(r.engine->deafWindows(), 0);
        for (int i = 1; i < limit; ++i) segment(3.1);
        EXPECT_EQ(r.engine->deafWindows(), limit - 1);
        EXPECT_EQ(r.mic.made, 1);
        segment(3.1);
        EXPECT_TRUE(r.logged("[Voice] recognizer returned nothing for " + std::to_string(limit) + " windows, rebuilding"));
        EXPECT_TRUE(r.logged("[Voice] pipeline rebuild (recognizer deaf)"));
        EXPECT_EQ(r.engine->deafWindows(), 0);
    }
}

TEST(VoiceEngine, AResultInAWindowResetsTheEmptyWindowCount) {
    EngineRig r;
    r.mic.push(1e-7, 6);
    r.mic.push(1e-3, 1);
    r.run();
    r.background = 1e-3;
    r.advance(3.5);
    r.mic.push(1e-7, 8);
    r.run();
    r.window().final("");
    r.run();
    EXPECT_EQ(r.engine->deafWindows(), 1);
    r.mic.push(1e-3, 1);
    r.run();
    r.window().partial("hello");
    r.run();
    r.mic.push(1e-7, 8);
    r.run();
    r.window().final("hello");
    r.run();
    EXPECT_EQ(r.engine->deafWindows(), 0);
}

// A recogniser that lags behind the voice (a busy machine) has decoded nothing when the voice ends: the wake phrase
// and the command in its final result still make a command, and the window closes with what the result held.
TEST(VoiceEngine, AWakeInTheFinalResultAfterTheVoiceEndedIsHeard) {
    {
        EngineRig r;
        r.speak();
        r.silence(8);  // the end of the voice
        ASSERT_EQ(r.speech.windows.size(), 1u);
        EXPECT_TRUE(r.window().request->ended);
        EXPECT_FALSE(r.window().task->cancelled);
        r.advance(1.5);  // decoding
        r.window().final("ok yarvo what time is it");
        r.run();
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished:what time is it"}));
        EXPECT_TRUE(r.logged("[Voice] window close partials=1 words=6 yarvo-like=yes"));
        EXPECT_FALSE(r.engine->isListeningForCommand.get());
        EXPECT_FALSE(r.engine->spotter()->active());
    }
    {
        // Only the wake phrase: the command that follows is heard by a new window in the command phase.
        EngineRig r;
        r.speak();
        r.silence(8);
        r.window().final("hey yarvo");
        r.run();
        EXPECT_EQ(r.posts, std::vector<std::string>{"woke"});
        ASSERT_EQ(r.speech.windows.size(), 2u);
        EXPECT_TRUE(r.engine->isListeningForCommand.get());
        r.window().partial("play jazz");
        r.run();
        r.advance(2);
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished:play jazz"}));
    }
    {
        // No result within ten seconds: the task is cancelled and the window closes with nothing heard.
        EngineRig r;
        r.speak();
        r.background = 1e-3;
        r.advance(3.5);
        r.background = 1e-7;
        r.silence(8);
        const auto window = r.window();
        r.advance(9.8);
        EXPECT_FALSE(window.task->cancelled);
        EXPECT_EQ(r.engine->deafWindows(), 0);
        r.advance(0.3);
        EXPECT_TRUE(window.task->cancelled);
        EXPECT_TRUE(r.logged("[Voice] window close partials=0 words=0 yarvo-like=no"));
        EXPECT_EQ(r.engine->deafWindows(), 1);
        window.final("ok yarvo");
        r.run();
        EXPECT_TRUE(r.posts.empty());
    }
}

TEST(VoiceEngine, AudioStallRebuildsAndAnotherWithinFiveSecondsIsRefused) {
    EngineRig r;
    r.mic.push(1e-7, 1);
    r.shell.loop.advance(1.9);  // no buffer since: a stall in the first 2 s is not reported
    EXPECT_EQ(r.mic.made, 1);
    r.shell.loop.advance(0.6);
    EXPECT_TRUE(r.logged("[Voice] audio stall 2.5s, rebuilding"));
    r.shell.loop.advance(0.5);
    EXPECT_EQ(r.mic.made, 2);
    // The new microphone delivers nothing either: its stall comes 3 s after the rebuild, too soon for another.
    r.shell.loop.advance(3.0);
    EXPECT_EQ(r.engine->rebuildsThisMinute(), 1);
    EXPECT_EQ(r.mic.made, 2);
    EXPECT_EQ(r.engine->audioError.get().value_or(""), "Voice recognition stalled — toggle Voice off/on to reset.");
    EXPECT_TRUE(r.logged("[Voice] rebuild limit reached (audio stall"));
    r.engine->setEnabled(false);
    r.engine->setEnabled(true);
    EXPECT_EQ(r.engine->audioError.get(), std::nullopt);
}

TEST(VoiceEngine, RebuildBudgetIsFivePerMinuteFiveSecondsApart) {
    EngineRig r;
    for (int i = 0; i < 6; ++i) {
        r.advance(10);  // causes 10 s apart, all six within one minute
        r.engine->audio()->onConfigChange();
    }
    r.advance(1);
    const std::string log = r.logText();
    size_t rebuilds = 0;
    for (size_t at = log.find("pipeline rebuild (AVAudioEngine config change)"); at != std::string::npos;
         at = log.find("pipeline rebuild (AVAudioEngine config change)", at + 1))
        ++rebuilds;
    EXPECT_EQ(rebuilds, 5u);
    EXPECT_EQ(r.mic.made, 6);
    EXPECT_TRUE(r.logged("[Voice] rebuild limit reached (AVAudioEngine config change)"));
    EXPECT_EQ(r.engine->audioError.get().value_or(""), "Voice recognition stalled — toggle Voice off/on to reset.");
}

// The device engine reports the desktop's inputs changing (a headset plugged in or out).
TEST(VoiceEngine, AConfigurationChangeRightAfterTheStartIsIgnored) {
    EngineRig r;
    r.advance(0.5);
    ASSERT_TRUE(r.mic.last->changed);
    r.mic.last->changeInputs();
    EXPECT_EQ(r.mic.made, 1);
    r.advance(4.5);
    r.mic.last->changeInputs();
    EXPECT_TRUE(r.logged("[Voice] pipeline rebuild (AVAudioEngine config change)"));
    r.advance(1);
    EXPECT_EQ(r.mic.made, 2);
}

TEST(VoiceEngine, NoRecogniserOrMicrophoneLeavesNoPipeline) {
    {
        EngineRig r(false);
        r.speech.locales = {"de-DE"};
        r.engine->setEnabled(true);
        EXPECT_TRUE(r.engine->recognizerUnavailable.get());
        EXPECT_TRUE(r.logged("[Voice] no suitable on-device recognizer — voice disabled"));
        EXPECT_TRUE(r.engine->isEnabled.get());
    }
    {
        EngineRig r(false);
        r.mic.format.reset();
        r.engine->setEnabled(true);
        EXPECT_FALSE(r.engine->pipelineRunning());
        EXPECT_EQ(r.engine->audioError.get().value_or(""), "LedgeFinchAudio/-10851: no audio input device");
        r.mic.format = AudioFormat{48000, 1};
        r.engine->setScreenLocked(true);
        r.engine->setScreenLocked(false);
        EXPECT_TRUE(r.engine->pipelineRunning());
        EXPECT_EQ(r.engine->audioError.get(), std::nullopt);
    }
}

// The capture engine lives as long as its pipeline: an engine still alive after the pipeline ended means the pipeline
// was never freed (a machine without a microphone would leak one at every unlock).
TEST(VoiceEngine, AFailedStartAStopAndTheEnginesEndFreeThePipeline) {
    for (const bool noDevice : {true, false}) {
        EngineRig r(false);
        if (noDevice)
            r.mic.format.reset();
        else
            r.mic.startSucceeds = false;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            r.engine->setScreenLocked(false);
            if (attempt == 1) r.engine->setEnabled(true);
            EXPECT_FALSE(r.engine->pipelineRunning());
            EXPECT_EQ(r.mic.made, attempt);
            EXPECT_EQ(r.mic.last, nullptr) << (noDevice ? "no device" : "no start") << ", attempt " << attempt;
            r.engine->setScreenLocked(true);
        }
    }
    {
        EngineRig r;
        r.wake();
        ASSERT_TRUE(r.engine->isListeningForCommand.get());
        ASSERT_NE(r.mic.last, nullptr);
        r.engine->setScreenLocked(true);
        // Cancelled timers let go of what they hold when their time comes.
        r.shell.loop.advance(30);
        EXPECT_EQ(r.mic.last, nullptr);
    }
    {
        EngineRig r;
        r.speak();
        ASSERT_TRUE(r.engine->spotter()->active());
        r.engine.reset();
        r.shell.loop.advance(30);
        EXPECT_EQ(r.mic.last, nullptr);
    }
}


TEST(VoiceEngine, AFallBackRecogniserIsMarkedAsNotTheUsersLanguage) {
    struct Case {
        std::string wanted;
        std::vector<std::string> locales;
        std::string locale;
        bool fallback;
    };
    const std::vector<Case> cases{
        {"fr", {"en-US"}, "en-US", true},           // French wanted, only English here
        {"fr", {"en-US", "fr-FR"}, "fr-FR", false},  // French wanted and heard
        {"en", {"en-US"}, "en-US", false},
        {"en", {"fr-FR"}, "fr-FR", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted + " with " + c.locales.front());
        EngineRig r(false);
        r.shell.defaults->setString("voiceListenLanguage", c.wanted);
        r.speech.locales = c.locales;
        r.engine->setEnabled(true);
        ASSERT_TRUE(r.engine->locale());
        EXPECT_EQ(*r.engine->locale(), c.locale);
        EXPECT_EQ(r.engine->localeIsFallback(), c.fallback);
    }
}

namespace {

// An on-device model whose download ends at once; nothing in these tests loads it.
struct InstantModel final : ParakeetRuntime {
    bool canRun() const override { return true; }
    std::string modelFolderName() const override { return "model"; }
    bool modelsPresent(const std::filesystem::path& folder) const override {
        return std::filesystem::exists(folder / "weights");
    }
    Task<void> download(std::filesystem::path folder, std::function<void(double)> progress) override {
        progress(0.5);
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "weights") << "w";
        co_return;
    }
    Task<std::shared_ptr<Recognizer>> load(std::filesystem::path) override {
        throw std::runtime_error("not loaded here");
        co_return nullptr;
    }
};

}  // namespace

// A French speaker whose voice started on the English fall-back hears French once the model's download ends, without
// switching voice off and on; a command being spoken then is not cut; a removed model gives the fall-back back.
TEST(VoiceEngine, TheListenerTakesTheModelsLanguageOnceItIsReady) {
    EngineRig r(false);
    r.shell.defaults->setString("voiceListenLanguage", "fr");
    InstantModel runtime;
    Parakeet parakeet(runtime, r.shell.dir.path() / "Models");
    ParakeetRecognition recognition([&] { return &parakeet; }, r.speech, &r.shell.loop);
    VoiceEngine::Services services = r.services;
    services.speech = &recognition;
    services.watchRecognizers = [&](std::function<void()> changed) {
        return parakeet.onReadinessChange([changed](bool) { changed(); });
    };
    r.engine = std::make_unique<VoiceEngine>(services);
    r.engine->setEnabled(true);
    ASSERT_EQ(r.engine->locale().value_or(""), "en-US");
    EXPECT_TRUE(r.engine->localeIsFallback());
    EXPECT_EQ(r.mic.made, 1);

    r.wake();
    ASSERT_TRUE(r.engine->isListeningForCommand.get());
    parakeet.download();
    r.run();
    ASSERT_EQ(*parakeet.state, Parakeet::State::ready());
    EXPECT_TRUE(r.engine->isListeningForCommand.get()) << "the command goes on";
    EXPECT_EQ(r.engine->locale().value_or(""), "en-US");
    r.say("ajoute github");
    r.advance(4);
    ASSERT_FALSE(r.engine->isListeningForCommand.get());
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished:ajoute github"}));
    r.run();
    EXPECT_EQ(r.engine->locale().value_or(""), "fr-FR");
    EXPECT_FALSE(r.engine->localeIsFallback());
    EXPECT_TRUE(r.engine->pipelineRunning());
    EXPECT_EQ(r.mic.made, 2);
    EXPECT_TRUE(r.logged("[Voice] recognizers changed — listening in fr-FR now"));

    parakeet.remove();
    r.run();
    EXPECT_EQ(r.engine->locale().value_or(""), "en-US");
    EXPECT_TRUE(r.engine->localeIsFallback());
    EXPECT_EQ(r.mic.made, 3);

    // Switched off, a download changes nothing until voice is on again.
    r.engine->setEnabled(false);
    parakeet.download();
    r.run();
    EXPECT_FALSE(r.engine->pipelineRunning());
    EXPECT_EQ(r.mic.made, 3);
    r.engine->setEnabled(true);
    EXPECT_EQ(r.engine->locale().value_or(""), "fr-FR");
    r.engine.reset();
}

TEST(VoiceEngine, ThePauseThatEndsTheCommandFollowsItsLastWord) {
    struct Case {
        const char* words;
        bool longAnswer;
        double pause;
    };
    const Case cases[] = {
        {"mets la musique", false, 1.6},
        {"mets la", false, 2.6},
        {"joue", false, 2.6},
        {"Ajoute", false, 2.6},      // folded to lower case, then an extending word
        {"enlève", false, 1.6},      // the stored word has no accent
        {"c'est bon.", false, 2.6},  // "cest bon": "bon" is a hesitation
        {"play the", false, 2.6},
        {"play jazz", true, 3.2},    // a mail field or a web query is awaited
        {"the", true, 3.2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.words);
        EngineRig r;
        r.longAnswer = c.longAnswer;
        r.wake();
        r.say(c.words);
        r.advance(c.pause - 0.05);
        EXPECT_TRUE(r.engine->isListeningForCommand.get());
        r.advance(0.1);
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", std::string("finished:") + c.words}));
    }
}

TEST(VoiceEngine, ARevisionThatShortensTheTranscriptKeepsTheWordCountAndTheTimer) {
    EngineRig r;
    r.wake();
    r.say("play jazz now");
    r.advance(1.0);
    r.say("play jazz");  // fewer words: the text follows, the pending pause does not restart
    EXPECT_EQ(r.engine->commandTranscript.get(), "play jazz");
    r.say("play some");  // as many words as before: still no restart
    r.advance(0.65);
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished:play some"}));
}

TEST(VoiceEngine, ARefusedDirectStartThatTheRetryOpensGoesOn) {
    EngineRig r;
    r.speak();
    r.silence(10);
    r.speech.available = false;
    r.engine->startListeningDirectly(3);
    r.speech.available = true;
    r.advance(0.15);
    EXPECT_FALSE(r.logged("still refused"));
    ASSERT_TRUE(r.engine->isListeningForCommand.get());
    EXPECT_EQ(r.engine->spotter()->phase(), WakeSpotter::Phase::command);
    r.window().partial("play jazz");
    r.run();
    r.advance(1.7);
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke:direct", "finished:play jazz"}));
}

// The island moves to its listening page on every wake; whatever takes the capture away must tell it the turn is over.
TEST(VoiceEngine, EveryStopDuringACaptureTellsTheIslandTheTurnEnded) {
    struct Case {
        const char* name;
        std::function<void(EngineRig&)> stop;
    };
    const Case cases[] = {
        {"dictation", [](EngineRig& r) { r.center.post(kDictationDidStart); }},
        {"lock", [](EngineRig& r) { r.engine->setScreenLocked(true); }},
        {"sleep", [](EngineRig& r) { r.engine->setScreenSleeping(true); }},
        {"low power", [](EngineRig& r) { r.engine->setLowPowerMode(true); }},
        {"switched off", [](EngineRig& r) { r.engine->setEnabled(false); }},
        {"rebuild", [](EngineRig& r) {
             r.advance(1.1);  // a configuration change right after the start would be ignored
             r.engine->audio()->onConfigChange();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        r.wake();
        r.say("play");
        c.stop(r);
        EXPECT_EQ(r.posts, (std::vector<std::string>{"woke", "finished"}));
        EXPECT_FALSE(r.engine->isListeningForCommand.get());
        EXPECT_EQ(r.engine->commandTranscript.get(), "");
        r.advance(25);  // no timer of the dropped command fires later
        EXPECT_EQ(r.posts.size(), 2u);
    }
    {
        EngineRig r;  // the island taking the capture away itself is told nothing
        r.wake();
        r.engine->endCommand(false);
        r.engine->endConversation();
        r.advance(25);
        EXPECT_EQ(r.posts, std::vector<std::string>{"woke"});
    }
}

TEST(VoiceEngine, AFollowUpThatCannotStartEndsTheTurnButTheHotKeyDoesNothing) {
    struct Case {
        const char* name;
        const char* why;  // what the log gives as the reason
        std::function<void(EngineRig&)> block;
    };
    const Case cases[] = {
        {"locked", "screen locked", [](EngineRig& r) { r.engine->setScreenLocked(true); }},
        {"switched off", "switched off", [](EngineRig& r) { r.engine->setEnabled(false); }},
        {"dictation", "dictation running", [](EngineRig& r) { r.center.post(kDictationDidStart); }},
        {"no microphone", "no microphone", [](EngineRig& r) {
             r.mic.format.reset();
             r.engine->setEnabled(false);
             r.engine->setEnabled(true);
         }},
        {"no recogniser", "no recogniser", [](EngineRig& r) {
             r.speech.locales.clear();
             r.engine->setEnabled(false);
             r.engine->setEnabled(true);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EngineRig r;
        c.block(r);
        ASSERT_FALSE(r.engine->pipelineRunning());
        r.engine->startListeningDirectly(3);  // the hot key: the island never left its page
        EXPECT_TRUE(r.posts.empty());
        EXPECT_TRUE(r.logged(std::string("[Voice] direct listen ignored (") + c.why + ")"));
        r.engine->isInConversation = true;
        r.engine->startListeningDirectly(8);  // a follow-up: the island waits on its listening page
        EXPECT_EQ(r.posts, std::vector<std::string>{"finished"});
        EXPECT_TRUE(r.logged("[Voice] direct listen unavailable, ending the turn"));
    }
}

TEST(VoiceEngine, LowPowerAtStartAndItsChangesGateThePipeline) {
    EngineRig r(false, true);
    r.engine->setEnabled(true);
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.speak();  // no pipeline: nothing listens
    EXPECT_TRUE(r.speech.windows.empty());
    EXPECT_EQ(r.mic.made, 0);
    r.engine->setLowPowerMode(false);
    EXPECT_TRUE(r.engine->pipelineRunning());
    r.engine->setLowPowerMode(true);
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.engine->setScreenLocked(true);
    r.engine->setLowPowerMode(false);  // still locked
    EXPECT_FALSE(r.engine->pipelineRunning());
    r.engine->setScreenLocked(false);
    EXPECT_TRUE(r.engine->pipelineRunning());
}

TEST(VoiceEngine, AMusicVolumeReadOfAnEarlierCommandDucksNothing) {
    EngineRig r;
    r.state.musicPlaying = true;
    r.wake();
    auto firstRead = r.pendingMusicRead;
    r.say("annule");  // over before the player answered
    r.silence(10);
    r.wake();
    auto secondRead = r.pendingMusicRead;
    ASSERT_TRUE(firstRead && secondRead);
    firstRead(60);
    EXPECT_TRUE(r.musicSet.empty());
    secondRead(80);
    EXPECT_EQ(r.musicSet, std::vector<int>{25});
    r.say("hello");
    r.advance(1.7);
    EXPECT_EQ(r.musicSet, (std::vector<int>{25, 80}));
    EXPECT_FALSE(r.engine->isDuckingMusic());
}

TEST(VoiceEngine, AWindowOfASecondOrMoreReopensAtOnceAndLongSpeechRenewsItEveryTwentySeconds) {
    EngineRig r;
    r.background = 1e-3;  // the user keeps talking
    r.speak();
    ASSERT_EQ(r.speech.windows.size(), 1u);
    r.advance(0.3);
    r.window().final("");  // fast: back-off
    r.run();
    r.advance(0.5);
    ASSERT_EQ(r.speech.windows.size(), 2u);
    EXPECT_EQ(r.engine->backoff().streak, 1);
    r.advance(1.2);
    r.window().final("");  // long enough: the streak is forgotten and the next window opens at once
    r.run();
    EXPECT_EQ(r.speech.windows.size(), 3u);
    EXPECT_EQ(r.engine->backoff().streak, 0);
    r.window().partial("so I was saying");
    r.run();
    r.advance(19.9);
    EXPECT_EQ(r.speech.windows.size(), 3u);
    r.advance(0.2);
    EXPECT_EQ(r.speech.windows.size(), 4u);
    EXPECT_TRUE(r.speech.windows[2].task->cancelled);
    EXPECT_TRUE(r.logged("[Voice] window close (20s) partials=1 words=4 yarvo-like=no"));
}

TEST(VoiceEngine, RefusedWindowsAreRetriedEverySecondAndRebuildAfterTen) {
    {
        EngineRig r;
        r.speech.available = false;
        r.background = 1e-3;
        r.speak();
        EXPECT_EQ(r.count("[Voice] spotter task refused (unavailable)"), 1u);
        r.advance(5.05);
        EXPECT_EQ(r.count("[Voice] spotter task refused (unavailable)"), 6u);
        EXPECT_EQ(r.mic.made, 1);
        r.advance(5.1);
        EXPECT_TRUE(r.logged("[Voice] recognizer unavailable 10s, rebuilding"));
        EXPECT_TRUE(r.logged("[Voice] pipeline rebuild (recognizer unavailable 10s)"));
        r.speech.available = true;
        r.advance(0.5);
        EXPECT_EQ(r.mic.made, 2);
    }
    {
        // The end of the speech stops the retries; a segment that never got a window still counts as an empty one.
        EngineRig r;
        r.speech.available = false;
        r.background = 1e-3;
        r.speak();
        r.advance(3.05);
        r.background = 1e-7;
        r.silence(10);
        EXPECT_FALSE(r.engine->voiceSegmentActive());
        EXPECT_EQ(r.engine->deafWindows(), 1);
        const size_t refusals = r.count("[Voice] spotter task refused (unavailable)");
        r.advance(12);
        EXPECT_EQ(r.count("[Voice] spotter task refused (unavailable)"), refusals);
        EXPECT_EQ(r.mic.made, 1);
    }
}

TEST(VoiceEngine, AWakeThatArrivesDuringADirectCommandIsIgnoredAndEndsItsWindow) {
    EngineRig r;
    r.speak();
    r.window().partial("ok yarvo");  // decided in the wake window, delivered on the next turn of the loop
    r.engine->startListeningDirectly(3);
    ASSERT_EQ(r.speech.windows.size(), 2u);
    r.run();
    EXPECT_TRUE(r.logged("[Voice] wake ignored: already listening"));
    EXPECT_FALSE(r.engine->spotter()->active());
    EXPECT_EQ(r.posts, std::vector<std::string>{"woke:direct"});
    r.advance(3.1);  // the command's own first-word wait still ends it
    EXPECT_EQ(r.posts, (std::vector<std::string>{"woke:direct", "finished"}));
}
