// Music in the built app on a real X server and a session bus of the test's own: the Spotify pill follows a media
// player on the bus (its cover fetched from a loopback image host), spoken commands, fed as transcripts, pause it,
// skip and turn it up, and once it has quit, another player on the bus is the one "play some music" starts.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "Platform/UI/Render.h"
#include "support/FakeMprisPlayer.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScreenProbe.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using namespace lf::test;

bool sawVolume(const FakeMprisPlayer& player, double volume) {
    for (const auto& c : player.calls())
        if (c["call"] == "Set" && c["args"][0] == "Volume" && std::abs(c["args"][1].get<double>() - volume) < 1e-6)
            return true;
    return false;
}

TEST(MusicInTheApp, FollowsPlayersOnTheSessionBusAndObeysTheVoice) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    PrivateSessionBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";

    ui::Bitmap cover;
    cover.width = cover.height = 4;
    cover.rgba = std::vector<uint8_t>(64, 255);
    TempDir dir;
    ASSERT_TRUE(cover.savePNG(dir.path() / "cover.png"));
    const std::string png = *readFile(dir.path() / "cover.png");
    std::atomic<int> covers{0};
    LoopbackHttpServer images;  // after what its handlers touch, so it stops first
    images.server().Get("/image/night", [&](const httplib::Request&, httplib::Response& res) {
        ++covers;
        res.set_content(png, "image/png");
    });
    images.start();

    FakeMprisPlayer spotify(bus.address(), "spotify", "Spotify", "spotify");
    ASSERT_TRUE(spotify.ready());
    ASSERT_TRUE(spotify.track("/com/spotify/track/night", "Night Drive - 2011 Remaster", "Ann", "LP", 240,
                              "https://i.scdn.co/image/night"));
    ASSERT_TRUE(spotify.send({{"position", 30'000'000}, {"volume", 0.5}, {"status", "Playing"}}));

    AppHome home;
    home.display = std::getenv("DISPLAY");
    const auto transcripts = home.home() / "transcripts.txt";
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    home.extraEnvironment.push_back("LEDGEFINCH_VOICE_TRANSCRIPTS=" + transcripts.string());
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_SPEAKER=" + (home.home() / "speakers.wav").string());
    home.extraEnvironment.push_back("LEDGEFINCH_LOOPBACK_HOSTS=https://i.scdn.co=" + images.baseUrl());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    // The Spotify and music pills on (["integration_spotify","integration_music"] kept as data).
    ASSERT_FALSE(writeFileAtomically(
        home.home() / ".config/LedgeFinch/defaults.json",
        R"({"voiceLanguage":"en","activeIntegrations":{"$data":"WyJpbnRlZ3JhdGlvbl9zcG90aWZ5IiwiaW50ZWdyYXRpb25fbXVzaWMiXQ=="}})"));
    ASSERT_FALSE(writeFileAtomically(transcripts, ""));
    auto say = [&](const std::string& line) { std::ofstream(transcripts, std::ios::app) << line << "\n"; };

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] { return home.logText().find("[Voice] commands are read from the file") != std::string::npos; },
        kAppStartLimit))
        << app.output() << home.logText();
    // The pill follows the playing player: its cover comes from the image host (here on loopback).
    ASSERT_TRUE(WindowManager::waitUntil([&] { return covers.load() == 1; }, 30)) << home.logText();
    WindowManager::waitUntil([] { return false; }, 2);
    screen.grab({0, 0, 1280, 300}).save(QString::fromStdString((artifactsDir() / "music-app-spotify.png").string()));

    say("pause the music");
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("Pause") == 1; }, 30)) << home.logText();
    say("next track");
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("Next") == 1; }, 30)) << home.logText();
    say("volume up");
    ASSERT_TRUE(WindowManager::waitUntil([&] { return sawVolume(spotify, 0.75); }, 30)) << home.logText();

    // Spotify quits; another player comes: "play some music" starts that one, and Spotify hears nothing more.
    const size_t spotifyCalls = spotify.calls().size();
    spotify.quit();
    FakeMprisPlayer rhythmbox(bus.address(), "rhythmbox", "Rhythmbox", "org.gnome.Rhythmbox3");
    ASSERT_TRUE(rhythmbox.ready());
    ASSERT_TRUE(rhythmbox.track("/org/gnome/Rhythmbox3/Track/4", "Morning Song", "Bo", "Album", 180));
    ASSERT_TRUE(rhythmbox.status("Paused"));
    WindowManager::waitUntil([] { return false; }, 2);
    say("play some music");
    ASSERT_TRUE(WindowManager::waitUntil([&] { return rhythmbox.count("Play") == 1; }, 30)) << home.logText();
    EXPECT_EQ(spotify.calls().size(), spotifyCalls);
    WindowManager::waitUntil([] { return false; }, 2);
    screen.grab({0, 0, 1280, 300}).save(QString::fromStdString((artifactsDir() / "music-app-rhythmbox.png").string()));
    EXPECT_EQ(home.logText().find("voice actions not available"), std::string::npos) << home.logText();
}

}  // namespace
