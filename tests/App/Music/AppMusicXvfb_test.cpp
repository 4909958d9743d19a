// Music in the built app on a real X server and a session bus of the test's own: the Spotify pill follows a media
// player on the bus (its cover fetched from a loopback image host), spoken commands, fed as transcripts, pause it,
// skip and turn it up, and once it has quit, another player on the bus is the one "play some music" starts. What
// the island shows is read off the screen: the pill's name and the card's title, cover and buttons, clicked as a
// user does.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "App/Shell/AppChild.h"
#include "App/Shell/IslandHand.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Files.h"
#include "Platform/UI/Controls.h"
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

// The image host the players' art addresses name (https://i.scdn.co), on loopback: it serves `png` for the night
// track's cover and counts the fetches.
struct CoverHost {
    std::string png;
    std::atomic<int> fetches{0};
    LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    explicit CoverHost(std::string image) : png(std::move(image)) {
        server.server().Get("/image/night", [this](const httplib::Request&, httplib::Response& res) {
            ++fetches;
            res.set_content(png, "image/png");
        });
        server.start();
    }
};

// Spotify plays the night track (its cover at the image host), 30 s in, at half volume.
testing::AssertionResult playsNightDrive(FakeMprisPlayer& spotify) {
    if (!spotify.ready()) return testing::AssertionFailure() << "the player did not come onto the bus";
    if (!spotify.track("/com/spotify/track/night", "Night Drive - 2011 Remaster", "Ann", "LP", 240,
                       "https://i.scdn.co/image/night"))
        return testing::AssertionFailure() << "the player did not take the track";
    if (!spotify.send({{"position", 30'000'000}, {"volume", 0.5}, {"status", "Playing"}}))
        return testing::AssertionFailure() << "the player did not start playing";
    return testing::AssertionSuccess();
}

bool sawVolume(const FakeMprisPlayer& player, double volume) {
    for (const auto& c : player.calls())
        if (c["call"] == "Set" && c["args"][0] == "Volume" && std::abs(c["args"][1].get<double>() - volume) < 1e-6)
            return true;
    return false;
}

// A cover of two colours that nothing else on the island has: orange with a blue top-left quarter.
std::string twoColourCover(const std::filesystem::path& dir) {
    ui::Bitmap cover;
    cover.width = cover.height = 8;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool blue = x < 4 && y < 4;
            cover.rgba.insert(cover.rgba.end(), {uint8_t(blue ? 0x00 : 0xFF), uint8_t(blue ? 0x5A : 0x80),
                                                 uint8_t(blue ? 0xFF : 0x00), 255});
        }
    EXPECT_TRUE(cover.savePNG(dir / "two.png"));
    return readFile(dir / "two.png").value_or("");
}

constexpr QRgb kCoverOrange = qRgb(0xFF, 0x80, 0x00), kCoverBlue = qRgb(0x00, 0x5A, 0xFF);

// Where a text stands in a grab: the text is drawn by the app's own view layer in the same font, and its glyphs'
// solid pixels must fall on pixels lighter than `light` (grey level) and its clear pixels on darker ones, nearly
// all of them. The grab's pixels are the app's at scale 1; the text may stand between whole pixels, so it is drawn
// at each half-pixel step too.
std::optional<ScreenRect> findText(const QImage& grab, const std::string& text, ui::Font font, int light) {
    using namespace lf::ui;
    std::vector<uint8_t> lit(size_t(grab.width() * grab.height()));
    for (int y = 0; y < grab.height(); ++y)
        for (int x = 0; x < grab.width(); ++x) lit[size_t(y * grab.width() + x)] = qGray(grab.pixel(x, y)) > light;
    for (const auto& [offsetX, offsetY] : {std::pair{0.0, 0.0}, {0.0, 0.5}, {0.5, 0.0}, {0.5, 0.5}}) {
        const Bitmap drawn = renderToImage(ZStack(Alignment::topLeading(), {Text::verbatim(text)
                                                                                .font(font)
                                                                                .foregroundColor(Color::hex("#FFFFFF"))
                                                                                .fixedSize()
                                                                                .offset(2 + offsetX, 2 + offsetY)}),
                                           {600, 40}, 1);
        auto alpha = [&](int x, int y) { return drawn.rgba[size_t(y * drawn.width + x) * 4 + 3]; };
        int x0 = drawn.width, y0 = drawn.height, x1 = -1, y1 = -1;
        for (int y = 0; y < drawn.height; ++y)
            for (int x = 0; x < drawn.width; ++x)
                if (alpha(x, y) >= 160)
                    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        if (x1 < 0) return std::nullopt;
        std::vector<std::pair<int, int>> solid, clear;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                if (alpha(x, y) >= 160) solid.emplace_back(x - x0, y - y0);
                else if (alpha(x, y) <= 20) clear.emplace_back(x - x0, y - y0);
            }
        const int w = x1 - x0 + 1, h = y1 - y0 + 1;
        for (int y = 0; y + h <= grab.height(); ++y)
            for (int x = 0; x + w <= grab.width(); ++x) {
                size_t misses = 0;
                const size_t allowed = solid.size() / 10;
                for (const auto& [dx, dy] : solid)
                    if (!lit[size_t((y + dy) * grab.width() + x + dx)] && ++misses > allowed) break;
                if (misses > allowed) continue;
                size_t stray = 0;
                for (const auto& [dx, dy] : clear) stray += lit[size_t((y + dy) * grab.width() + x + dx)];
                if (stray <= clear.size() / 10) return ScreenRect{x, y, w, h};
            }
    }
    return std::nullopt;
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
    CoverHost images(png);
    FakeMprisPlayer spotify(bus.address(), "spotify", "Spotify", "spotify");
    ASSERT_TRUE(playsNightDrive(spotify));

    AppHome home;
    home.display = std::getenv("DISPLAY");
    const auto transcripts = home.home() / "transcripts.txt";
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    home.extraEnvironment.push_back("LEDGEFINCH_VOICE_TRANSCRIPTS=" + transcripts.string());
    home.extraEnvironment.push_back("LEDGEFINCH_FAKE_SPEAKER=" + (home.home() / "speakers.wav").string());
    home.extraEnvironment.push_back("LEDGEFINCH_LOOPBACK_HOSTS=https://i.scdn.co=" + images.server.baseUrl());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    // The Spotify and music pills on (["integration_spotify","integration_music"] kept as data).
    ASSERT_FALSE(writeFileAtomically(
        home.home() / ".config/LedgeFinch/defaults.json",
        R"({"voiceLanguage":"en","activeIntegrations":{"$data":"WyJpbnRlZ3JhdGlvbl9zcG90aWZ5IiwiaW50ZWdyYXRpb25fbXVzaWMiXQ=="}})"));
    ASSERT_FALSE(writeFileAtomically(transcripts, ""));
    auto say = [&](const std::string& line) { std::ofstream(transcripts, std::ios::app) << line << "\n"; };

    AppProcess app(home);
    ASSERT_GT(app.pid(), 0);
    ASSERT_TRUE(readsSpokenCommands(home)) << app.output() << home.logText();
    // The pill follows the playing player: its cover comes from the image host (here on loopback).
    ASSERT_TRUE(WindowManager::waitUntil([&] { return images.fetches.load() == 1; }, 30)) << home.logText();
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

// The main path as a user meets it: a player on the session bus plays, the open island's Spotify pill carries the
// track's name and, under the pointer, buttons that reach the player; its card the title, the artist and album and
// the cover from the player's art address (a loopback image host here), and the card's buttons reach the player; a
// new track renames both, and once the player quits the card is idle. The other player then takes the music pill
// under its track's name, and its card's button pauses it.
TEST(MusicInTheApp, TheIslandShowsThePlayersTrackAndItsButtonsReachThePlayer) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    PrivateSessionBus bus;
    if (!bus.ready()) GTEST_SKIP() << "no dbus-daemon";

    TempDir dir;
    const std::string png = twoColourCover(dir.path());
    CoverHost images(png);
    FakeMprisPlayer spotify(bus.address(), "spotify", "Spotify", "spotify");
    ASSERT_TRUE(playsNightDrive(spotify));

    AppHome home;
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus.address());
    home.extraEnvironment.push_back("LEDGEFINCH_LOOPBACK_HOSTS=https://i.scdn.co=" + images.server.baseUrl());
    // Spotify is installed as a deb installs it: its desktop entry.
    std::filesystem::create_directories(home.home() / ".local/share/applications");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".local/share/applications/spotify.desktop",
                                     "[Desktop Entry]\nType=Application\nName=Spotify\nExec=/bin/true %U\n"
                                     "StartupWMClass=spotify\n"));
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    {
        Defaults prefs(home.home() / ".config/LedgeFinch/defaults.json");
        prefs.setBool("openOnHover", true);
        prefs.setCodable("activeIntegrations", std::vector<std::string>{"integration_spotify", "integration_music"});
        prefs.setString("whatsNewLastVersion", "999");  // no release notes over the pills
    }

    AppProcess app(home);
    ASSERT_TRUE(WindowManager::waitUntil([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    ASSERT_TRUE(WindowManager::waitUntil([&] { return images.fetches.load() == 1; }, 30)) << home.logText();

    const ui::Font pillFont = ui::Font::system(10, ui::Weight::semibold);
    const ui::Font titleFont = ui::Font::system(12, ui::Weight::semibold);
    auto panel = [&] { return screen.grab(kIslandPanelOn1280); };
    auto save = [&](const std::string& name) {
        screen.grab({0, 0, 1280, 300}).save(QString::fromStdString((artifactsDir() / name).string()));
    };
    // Opens the island by the pointer until the pill named `name` shows in its pill grid; where it is on the screen
    // once it has come to rest.
    auto openOnPill = [&](const std::string& name) -> std::optional<ScreenRect> {
        auto find = [&]() -> std::optional<ScreenRect> {
            std::optional<ScreenRect> text = findText(panel(), name, pillFont, 60);
            return text && inPillGrid(*text) ? text : std::nullopt;
        };
        std::optional<ScreenRect> found = hoverOpen(screen, [&] { return find().has_value(); }, 6, 60, 500)
                                               ? settled(find)
                                               : std::nullopt;
        if (found) found->x += kIslandPanelOn1280.x, found->y += kIslandPanelOn1280.y;
        return found;
    };
    auto click = [&](int x, int y) {
        screen.pointer(x, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        screen.click(x, y);
    };
    auto cover = [&](const QImage& p) -> std::optional<ScreenRect> {
        for (const ScreenRect& orange : ScreenProbe::solidBlobs(p, kCoverOrange, 8, 12))
            for (const ScreenRect& blue : ScreenProbe::solidBlobs(p, kCoverBlue, 8, 12))
                if (orange.height >= 24 && blue.height >= 10 && std::abs(orange.x - blue.x) <= 2 &&
                    std::abs(orange.y - blue.y) <= 2)
                    return orange;
        return std::nullopt;
    };

    // The overview: the Spotify pill goes by the track's name, cut of its remaster note.
    const auto pill = openOnPill("Night Drive");
    save("music-island-overview.png");
    ASSERT_TRUE(pill) << "no pill named after the track\n" << home.logText();

    // Under the pointer the pill shows its two buttons right of the name, which then makes room for them (dark
    // discs of 20 points, lit like the rest of the hovered pill): play/pause reaches the player, which pauses; the
    // second press plays again.
    std::vector<ScreenRect> buttons;
    const bool hovered = WindowManager::waitUntil(
        [&] {
            screen.pointer(pill->centreX(), pill->centreY());
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            buttons.clear();
            for (const ScreenRect& b : ScreenProbe::solidBlobs(panel(), qRgb(0x1D, 0x1E, 0x20), 2, 4)) {
                const int x = kIslandPanelOn1280.x + b.centreX(), y = kIslandPanelOn1280.y + b.centreY();
                if (b.width >= 14 && b.width <= 24 && b.height >= 14 && b.height <= 24 && x > pill->x &&
                    std::abs(y - pill->centreY()) <= 8)
                    buttons.push_back({x - b.width / 2, y - b.height / 2, b.width, b.height});
            }
            return buttons.size() == 2;
        },
        20);
    save("music-island-pill-hovered.png");
    ASSERT_TRUE(hovered) << "the hovered pill shows " << buttons.size() << " buttons";
    std::sort(buttons.begin(), buttons.end(), [](const ScreenRect& a, const ScreenRect& b) { return a.x < b.x; });
    click(buttons[0].centreX(), buttons[0].centreY());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("PlayPause") == 1; }, 20)) << home.logText();
    // Pressed again at once (a double click to the desktop): it presses again.
    screen.click(buttons[0].centreX(), buttons[0].centreY());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("PlayPause") == 2; }, 20)) << home.logText();

    // Its card: the cover from the player's art address, the title and the artist with the album.
    click(pill->centreX(), pill->centreY());
    std::optional<ScreenRect> art;
    ASSERT_TRUE(WindowManager::waitUntil([&] { return (art = cover(panel())).has_value(); }, 20))
        << "no cover in the card\n" << home.logText();
    save("music-island-spotify-card.png");
    const QImage card = panel();
    const auto title = findText(card, "Night Drive", titleFont, 140);
    ASSERT_TRUE(title) << "no title in the card";
    EXPECT_GT(title->x, art->x + art->width) << "the title stands right of the cover";
    EXPECT_TRUE(findText(card, "Ann \u00B7 LP", ui::Font::system(11), 90)) << "no artist and album in the card";

    // The play/pause button: the light disc below the cover's row; next is the symbol right of it.
    std::optional<ScreenRect> disc;
    for (const ScreenRect& b : ScreenProbe::solidBlobs(card, qRgb(0xF5, 0xF6, 0xF8), 4, 6))
        if (b.y > art->y + art->height && b.width >= 14 && b.width <= 24 && b.height >= 6) disc = b;
    ASSERT_TRUE(disc) << "no play/pause button below the cover";
    const int discX = kIslandPanelOn1280.x + disc->x + 10, discY = kIslandPanelOn1280.y + disc->y + 10;
    click(discX, discY);
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("PlayPause") == 3; }, 20)) << home.logText();
    click(discX + 28, discY);
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("Next") == 1; }, 20)) << home.logText();
    // A press on the progress bar (the row between the cover and the buttons, right of the elapsed time) seeks
    // the track to that point: an absolute position for the track the player names.
    click(kIslandPanelOn1280.x + art->x + 60, discY - 20);
    ASSERT_TRUE(WindowManager::waitUntil([&] { return spotify.count("SetPosition") == 1; }, 20)) << home.logText();
    for (const auto& c : spotify.calls())
        if (c["call"] == "SetPosition") {
            EXPECT_EQ(c["args"][0], "/com/spotify/track/night");
            EXPECT_GT(c["args"][1].get<long>(), 0);
            EXPECT_LT(c["args"][1].get<long>(), 120'000'000) << "a press near the bar's start seeks into its first half";
        }

    // A new track renames the card (and, from the player's own change, the pill).
    ASSERT_TRUE(spotify.track("/com/spotify/track/day", "Daylight", "Cy", "EP", 200));
    ASSERT_TRUE(WindowManager::waitUntil(
        [&] {
            screen.pointer(discX, discY + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return findText(panel(), "Daylight", titleFont, 140).has_value();
        },
        20))
        << home.logText();

    // The player quits: the card is idle, the installed player offered to open.
    spotify.quit();
    const bool idle = WindowManager::waitUntil(
        [&] {
            screen.pointer(discX, discY + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            return findText(panel(), "Not playing", ui::Font::system(11), 45).has_value();
        },
        20);
    save("music-island-spotify-idle.png");
    ASSERT_TRUE(idle) << home.logText();
    EXPECT_FALSE(findText(panel(), "Daylight", titleFont, 140));
    EXPECT_TRUE(findText(panel(), "Open Spotify", ui::Font::system(11, ui::Weight::medium), 60));

    // Another player plays: the music pill takes its track's name, and its card's pause reaches it.
    FakeMprisPlayer rhythmbox(bus.address(), "rhythmbox", "Rhythmbox", "org.gnome.Rhythmbox3");
    ASSERT_TRUE(rhythmbox.ready());
    ASSERT_TRUE(rhythmbox.track("/org/gnome/Rhythmbox3/Track/4", "Morning Song (Live) [2019]", "Bo", "Album", 180));
    ASSERT_TRUE(rhythmbox.status("Playing"));
    const auto musicPill = openOnPill("Morning Song");
    save("music-island-overview-rhythmbox.png");
    ASSERT_TRUE(musicPill) << "no music pill named after the other player's track\n" << home.logText();
    click(musicPill->centreX(), musicPill->centreY());
    std::optional<ScreenRect> musicTitle;
    const bool musicCard = WindowManager::waitUntil(
        [&] { return (musicTitle = findText(panel(), "Morning Song", titleFont, 140)).has_value(); }, 20);
    save("music-island-music-card.png");
    ASSERT_TRUE(musicCard) << home.logText();
    // Its play/pause symbol is the card's red, on the row below the title, between previous and next; the red
    // mascot left of the column, which dances to the music, is no symbol.
    std::vector<ScreenRect> red;
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel(), qRgb(0xFA, 0x2D, 0x48), 1, 40))
        if (b.y > musicTitle->y + musicTitle->height + 8 && b.height >= 4 && b.width <= 12 &&
            b.x >= musicTitle->x - 20)
            red.push_back(b);
    ASSERT_FALSE(red.empty()) << "no play/pause symbol in the music card";
    click(kIslandPanelOn1280.x + red.front().centreX(), kIslandPanelOn1280.y + red.front().centreY());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return rhythmbox.count("PlayPause") == 1; }, 20)) << home.logText();

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

}  // namespace
