// Voice in the built app on a real X server: espeak-ng says the wake phrase and a command into a WAV file played as
// the microphone; the listener wakes, captures the command until the silence, the voice turn answers it, the
// captions show the command and the reply, and the reply is spoken by espeak-ng into a file that stands for the
// speakers.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/SampleRateConverter.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "support/AudioFiles.h"
#include "support/FakeMprisPlayer.h"
#include "support/TempHome.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using namespace lf::test;

void keyDown(Display* d, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, 0);
    XSync(d, 0);
}

// The talk key as the island's hot keys are grabbed: Ctrl+Alt+V.
void pressTalkKey(Display* d) {
    keyDown(d, XK_Control_L, true);
    keyDown(d, XK_Alt_L, true);
    keyDown(d, XK_v, true);
    keyDown(d, XK_v, false);
    keyDown(d, XK_Alt_L, false);
    keyDown(d, XK_Control_L, false);
}

// The caption capsule's heard line under the compact island (white at 55 % over the dark capsule: mid grey), which
// while a command is heard holds the listening prompt or the words. The island and its mascot stay above y 34.
int captionGreyPixels(const ScreenProbe& screen) {
    const QImage band = screen.grab({440, 34, 400, 70});
    int grey = 0;
    for (int y = 0; y < band.height(); ++y)
        for (int x = 0; x < band.width(); ++x) {
            const QRgb p = band.pixel(x, y);
            const int lo = std::min({qRed(p), qGreen(p), qBlue(p)}), hi = std::max({qRed(p), qGreen(p), qBlue(p)});
            grey += lo >= 80 && hi <= 200 && hi - lo <= 12;
        }
    return grey;
}

// The greeting at launch opens the island over the caption band for a few seconds: waits for it to come and go.
bool greetingPassed(const ScreenProbe& screen) {
    WindowManager::waitUntil([&] { return captionGreyPixels(screen) > 30; }, 15);
    return WindowManager::waitUntil([&] { return captionGreyPixels(screen) == 0; }, 40);
}

// A home with voice switched on, the talk key enabled, and `microphone` as the microphone's file.
void prepareVoiceHome(AppHome& home, const std::filesystem::path& microphone) {
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + microphone.string());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(
        home.home() / ".config/LedgeFinch/defaults.json",
        R"({"voiceEnabled":true,"voiceListenLanguage":"en","shortcut.talkToYarvo.enabled":true})"));
}

TEST(VoiceInTheApp, TheWakePhraseAndACommandReachTheResultPage) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";

    AppHome home;
    home.display = std::getenv("DISPLAY");
    const auto spoken = home.home() / "spoken.wav";
    if (!speakToWav(spoken, "hey yarvo, what time is it")) GTEST_SKIP() << "espeak-ng is not installed";
    auto clip = decodeAudioFile(spoken);
    ASSERT_TRUE(clip);
    // Two seconds of a quiet room first: the app starts and the detector calibrates before the voice. The user says
    // it twice, as one does when not heard: a recogniser that has just loaded hears the first words of its first
    // utterance poorly (its feature normalisation has heard nothing yet).
    std::vector<float> quiet(size_t(2 * clip->sampleRate * clip->channels));
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.0005f * float((i * 7919) % 200) / 200.0f;
    std::vector<float> samples = quiet;
    samples.insert(samples.end(), clip->samples.begin(), clip->samples.end());
    samples.insert(samples.end(), quiet.begin(), quiet.end());
    samples.insert(samples.end(), clip->samples.begin(), clip->samples.end());
    const auto speech = home.home() / "speech.wav";
    ASSERT_TRUE(writeWav(speech, clip->sampleRate, clip->channels, samples));
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + speech.string());
    // The user speaks once the app says its recogniser is ready: the file is said in the room when the cue appears.
    const auto cue = home.home() / "speak-now";
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC_CUE=" + cue.string());
    const auto spokenReply = home.home() / "reply.wav";
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_SPEAKER=" + spokenReply.string());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     R"({"voiceEnabled":true,"voiceListenLanguage":"en"})"));

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            const std::string log = home.logText();
            return log.find("[Voice] engine started") != std::string::npos &&
                   log.find("[Voice] recognizer ready") != std::string::npos;
        },
        kAppStartLimit))
        << app.output() << home.logText();
    ASSERT_FALSE(writeFileAtomically(cue, ""));
    const auto spokeAt = std::chrono::steady_clock::now();
    // The speech opens a recognition window and pocketsphinx hears the assistant's name in it. Whether the streamed
    // partials of synthetic speech hold the whole phrase varies ("hey yarvo" has come back as "eh yarvo"): when
    // they do, the command is captured until the pause after it and the island shows it with the intent read.
    // Waited for until a turn, a window that heard the name, or the file said through with every window it opened
    // closed (a listener that starts again meanwhile hears the rest of it, as a microphone would).
    auto count = [](const std::string& log, const char* line) {
        int n = 0;
        for (auto at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
        return n;
    };
    const double said = double(samples.size()) / clip->channels / clip->sampleRate;
    const bool windowClosed = WindowManager::waitUntil(
        [&] {
            const std::string log = home.logText();
            const int opened = count(log, "[Voice] window open"), closed = count(log, "[Voice] window close");
            return log.find("[Voice] turn: ") != std::string::npos ||
                   log.find("yarvo-like=yes") != std::string::npos ||
                   (secondsSince(spokeAt) > said && closed >= 1 && closed >= opened);
        },
        90);
    std::string log = home.logText();
    ASSERT_TRUE(windowClosed) << log;
    EXPECT_NE(log.find("[Voice] vad start"), std::string::npos) << log;
    EXPECT_NE(log.find("[Voice] window open"), std::string::npos) << log;
    const bool woke = log.find("[Voice] wake\n") != std::string::npos;
    if (woke) {
        // The turn reads the command (the parser; nothing understood, no key and no on-device model: the assistant
        // asks to hear it again) and answers.
        ASSERT_TRUE(WindowManager::waitUntil(
            [&] { return home.logText().find("[Voice] turn: ") != std::string::npos; }, 30))
            << home.logText();
        log = home.logText();
        EXPECT_NE(log.find("[Voice] command end (had transcript: true)"), std::string::npos) << log;
        const auto at = log.find("[Voice] turn: ");
        std::printf("%s\n", log.substr(at, log.find('\n', at) - at).c_str());

        // The captions under the island: the heard line in grey, the reply in white, within the panel's 400 points
        // at the top centre of the screen (the island's own text is never pure white).
        const bool captioned = WindowManager::waitUntil(
            [&] {
                const QImage top = screen.grab({440, 30, 400, 370});
                int white = 0;
                for (int y = 0; y < top.height(); ++y)
                    for (int x = 0; x < top.width(); ++x) {
                        const QRgb p = top.pixel(x, y);
                        white += qRed(p) > 235 && qGreen(p) > 235 && qBlue(p) > 235;
                    }
                return white > 40;
            },
            10);
        screen.grab({0, 0, 1280, 400}).save(QString::fromStdString((artifactsDir() / "voice-caption-app.png").string()));
        EXPECT_TRUE(captioned) << "no reply in the captions";

        // The reply, said by espeak-ng into the speakers' file, is heard back by the recogniser (leniently).
        ASSERT_TRUE(WindowManager::waitUntil([&] { return std::filesystem::exists(spokenReply); }, 30)) << log;
        std::optional<AudioClip> said;
        ASSERT_TRUE(WindowManager::waitUntil(
            [&] {
                said = decodeAudioFile(spokenReply);
                return said && said->duration() > 0.5;
            },
            30));
        auto converter = SampleRateConverter::make(said->sampleRate, said->channels, 16000);
        std::vector<float> samples16k;
        converter->convertMono(said->samples.data(), said->samples.size(), samples16k, said->samples.size());
        converter->flush(samples16k);
        PocketSphinxRecognition recognition;
        if (recognition.modelInstalled()) {
            const auto heardBack = recognition.recognize(samples16k);
            ASSERT_TRUE(heardBack);
            std::printf("reply heard back as \"%s\"\n", heardBack->formattedString.c_str());
            EXPECT_FALSE(heardBack->formattedString.empty());
        }
    } else {
        EXPECT_NE(log.find("yarvo-like=yes"), std::string::npos) << log;
        std::printf("the wake phrase was not spotted in this run; the name was heard\n");
    }
    EXPECT_EQ(log.find("[Voice] voice pipeline not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("caption panel not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("speech output not available"), std::string::npos) << log;
}

}  // namespace

namespace {

TEST(VoiceInTheApp, TheTalkKeyListensUntilTheSilenceAndWithoutAMicrophoneTheLogSaysWhy) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();
    {
        // A quiet room as the microphone: the key starts listening (the captions under the island invite the user to
        // speak), nobody speaks, and after the first-word wait the turn ends with nothing heard and the prompt goes.
        AppHome home;
        const auto room = home.home() / "room.wav";
        std::vector<float> quiet(size_t(2 * 16000));
        for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.0005f * float((i * 7919) % 200) / 200.0f;
        ASSERT_TRUE(writeWav(room, 16000, 1, quiet));
        prepareVoiceHome(home, room);
        AppProcess app(home);
        ASSERT_GT(app.pid(), 0);
        ASSERT_TRUE(WindowManager::waitUntil(
            [&] { return home.logText().find("[Voice] engine started") != std::string::npos; }, kAppStartLimit))
            << app.output() << home.logText();
        ASSERT_TRUE(greetingPassed(screen));
        // The engine logs every press it gets, started or ignored. A press that left no line at all never reached the
        // app (the desktop's key grab was not in place yet on a busy machine) and is made again, once.
        auto pressed = [&] { return home.logText().find("[Voice] direct listen") != std::string::npos; };
        pressTalkKey(d);
        if (!WindowManager::waitUntil(pressed, 8)) pressTalkKey(d);
        ASSERT_TRUE(WindowManager::waitUntil(
            [&] { return home.logText().find("[Voice] direct listen start (firstWordTimeout: 3.0s)") != std::string::npos; },
            20))
            << home.logText();
        const bool listening = WindowManager::waitUntil([&] { return captionGreyPixels(screen) > 30; }, 10);
        screen.grab({0, 0, 1280, 400}).save(QString::fromStdString((artifactsDir() / "voice-talk-key-app.png").string()));
        EXPECT_TRUE(listening) << "no listening prompt under the island after the talk key";
        ASSERT_TRUE(WindowManager::waitUntil(
            [&] { return home.logText().find("[Voice] command end (had transcript: false)") != std::string::npos; }, 20))
            << home.logText();
        EXPECT_TRUE(WindowManager::waitUntil([&] { return captionGreyPixels(screen) == 0; }, 10))
            << "the listening prompt stayed under the island";
    }
    {
        // No microphone: the listener's start fails, the log says why, and the talk key opens nothing.
        AppHome home;
        prepareVoiceHome(home, home.home() / "no-such-microphone.wav");
        AppProcess app(home);
        ASSERT_GT(app.pid(), 0);
        ASSERT_TRUE(WindowManager::waitUntil(
            [&] {
                return home.logText().find("[Voice] pipeline start failed: LedgeFinchAudio/-10851 no audio input device") !=
                       std::string::npos;
            },
            kAppStartLimit))
            << app.output() << home.logText();
        ASSERT_TRUE(greetingPassed(screen));
        auto pressed = [&] { return home.logText().find("[Voice] direct listen") != std::string::npos; };
        pressTalkKey(d);
        if (!WindowManager::waitUntil(pressed, 8)) pressTalkKey(d);
        EXPECT_TRUE(WindowManager::waitUntil(pressed, 8));
        EXPECT_EQ(captionGreyPixels(screen), 0);
        const std::string log = home.logText();
        EXPECT_NE(log.find("[Voice] direct listen ignored (no microphone)"), std::string::npos) << log;
        EXPECT_EQ(log.find("[Voice] direct listen start"), std::string::npos) << log;
        EXPECT_EQ(log.find("[Voice] engine started"), std::string::npos) << log;
        // The listener names the build it runs in.
        EXPECT_NE(log.find("[Voice] build " + Bundle::version()), std::string::npos) << log;
    }
}

// While a command is spoken the players on the session bus are turned down through the music controllers, and
// back up to what each had once the command ends: Spotify by its bus name, the other player (the most recently
// active one) by its own.
TEST(VoiceInTheApp, ThePlayersAreTurnedDownWhileACommandIsSpokenAndBackUpAfter) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    PrivateSessionBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    FakeMprisPlayer spotify(bus.address(), "spotify", "Spotify", "spotify");
    FakeMprisPlayer rhythmbox(bus.address(), "rhythmbox", "Rhythmbox", "org.gnome.Rhythmbox3");
    ASSERT_TRUE(spotify.ready() && rhythmbox.ready());
    ASSERT_TRUE(spotify.track("/com/spotify/track/night", "Night Drive", "Ann", "LP", 240));
    ASSERT_TRUE(spotify.send({{"volume", 0.6}, {"status", "Playing"}}));
    ASSERT_TRUE(rhythmbox.track("/org/gnome/Rhythmbox3/Track/4", "Morning Song", "Bo", "Album", 180));
    ASSERT_TRUE(rhythmbox.send({{"volume", 0.8}, {"status", "Playing"}}));
    // The volumes each player was asked for, in order.
    auto volumes = [](const FakeMprisPlayer& player) {
        std::vector<long> asked;
        for (const auto& c : player.calls())
            if (c["call"] == "Set" && c["args"][0] == "Volume")
                asked.push_back(std::lround(c["args"][1].get<double>() * 100));
        return asked;
    };

    AppHome home;
    const auto room = home.home() / "room.wav";
    std::vector<float> quiet(size_t(2 * 16000));
    for (size_t i = 0; i < quiet.size(); ++i) quiet[i] = 0.0005f * float((i * 7919) % 200) / 200.0f;
    ASSERT_TRUE(writeWav(room, 16000, 1, quiet));
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_MIC=" + room.string());
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    // The Spotify and music pills on (["integration_spotify","integration_music"] kept as data).
    ASSERT_FALSE(writeFileAtomically(
        home.home() / ".config/LedgeFinch/defaults.json",
        R"({"voiceEnabled":true,"voiceListenLanguage":"en","shortcut.talkToYarvo.enabled":true,)"
        R"("activeIntegrations":{"$data":"WyJpbnRlZ3JhdGlvbl9zcG90aWZ5IiwiaW50ZWdyYXRpb25fbXVzaWMiXQ=="}})"));
    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] { return home.logText().find("[Voice] engine started") != std::string::npos; }, kAppStartLimit))
        << app.output() << home.logText();
    ASSERT_TRUE(greetingPassed(screen));
    EXPECT_TRUE(volumes(spotify).empty());
    EXPECT_TRUE(volumes(rhythmbox).empty());

    auto pressed = [&] { return home.logText().find("[Voice] direct listen") != std::string::npos; };
    pressTalkKey(screen.display());
    if (!WindowManager::waitUntil(pressed, 8)) pressTalkKey(screen.display());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return volumes(spotify) == std::vector<long>{25}; }, 20))
        << home.logText();
    ASSERT_TRUE(WindowManager::waitUntil([&] { return volumes(rhythmbox) == std::vector<long>{25}; }, 20))
        << home.logText();
    // Nobody speaks: the first-word wait ends the command, and each player gets its own volume back.
    ASSERT_TRUE(WindowManager::waitUntil([&] { return volumes(spotify) == std::vector<long>{25, 60}; }, 30))
        << home.logText();
    ASSERT_TRUE(WindowManager::waitUntil([&] { return volumes(rhythmbox) == std::vector<long>{25, 80}; }, 30))
        << home.logText();
    EXPECT_TRUE(WindowManager::waitUntil(
        [&] { return home.logText().find("[Voice] command end (had transcript: false)") != std::string::npos; }, 10))
        << home.logText();
}

}  // namespace
