// The player pills and cards and the now-playing pieces, hosted on the virtual clock: which state each card
// shows, what a click reaches, the bars' reports and the time and volume tables; every state is also rendered to a
// picture among the test artefacts.
#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Music/MusicController.h"
#include "App/Music/MusicTestSupport.h"
#include "App/Music/MusicViews.h"
#include "App/Music/NowPlayingViews.h"
#include "App/Music/SpotifyController.h"
#include "Platform/Foundation/Http.h"
#include "Platform/UI/Containers.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using namespace lf::ui;

namespace {

struct ViewsRig : PlayerRig {
    Http http{&shell.loop};
    std::unique_ptr<MusicController> music;
    std::unique_ptr<SpotifyController> spotify;

    ViewsRig() {
        MusicController::Services m;
        m.state = &state();
        m.defaults = &defaults();
        m.center = &center;
        m.loop = &shell.loop;
        m.scripts = &scripts;
        m.apps = &apps;
        music = std::make_unique<MusicController>(m);
        SpotifyController::Services s;
        s.state = &state();
        s.defaults = &defaults();
        s.center = &center;
        s.loop = &shell.loop;
        s.scripts = &scripts;
        s.apps = &apps;
        s.http = &http;
        spotify = std::make_unique<SpotifyController>(s);
        activate(PillId::music);
        activate(PillId::spotify);
        shell.loop.runPending();
    }
    void settle() {
        PlayerRig::settle([this] {
            music->waitForScripts();
            spotify->waitForScripts();
        });
    }
    AgentTask task(const std::string& id) {
        for (const auto& t : state().tasks.get())
            if (t.id == id) return t;
        return {};
    }
};

// The island's card column on its black.
View onIsland(View card, double h = 98) {
    return ZStack(Alignment::topLeading(), {ui::Color::hex("#000000"), std::move(card)}).frame(620, h);
}

}  // namespace

TEST(NowPlayingViews, TimesSymbolsAndBarReports) {
    struct T {
        double s;
        const char* text;
    } times[] = {{0, "0:00"},       {59.9, "0:59"},    {61, "1:01"},    {3599, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {-5, "0:00"}};
    for (const T& t : times) EXPECT_EQ(NowPlayingProgress::format(t.s), t.text) << t.s;
    struct V {
        int v;
        const char* symbol;
    } volumes[] = {{0, "speaker.slash.fill"},  {1, "speaker.wave.1.fill"},  {33, "speaker.wave.1.fill"},
                   {34, "speaker.wave.2.fill"}, {66, "speaker.wave.2.fill"}, {67, "speaker.wave.3.fill"},
                   {100, "speaker.wave.3.fill"}};
    for (const V& v : volumes) EXPECT_EQ(NowPlayingVolume::symbol(v.v), v.symbol) << v.v;

    // A press without movement seeks to the pressed point; a drag past the end reports the end; a bar that cannot
    // seek reports nothing and shows no knob.
    ManualMainLoop loop;
    std::vector<double> seeks;
    std::vector<int> volumesSet;
    bool canSeek = true;
    HostedView v(loop, [&] {
        return VStack(0, HAlign::leading,
                      {
                          View(NowPlayingProgress{30, 120, ui::Color::hex("#1DB954"), canSeek,
                                                  [&](double s) { seeks.push_back(s); }})
                              .frame(200, 20)
                              .testTag("progress"),
                          View(NowPlayingVolume{40, ui::Color::hex("#1DB954"), [&](int x) { volumesSet.push_back(x); }})
                              .testTag("volume"),
                      })
            .frame(300, 60, Alignment::topLeading());
    }, {300, 60});
    auto bars = [&] {
        std::vector<Rect> out;
        for (const auto& f : v.frames)
            if (f.tag == "bar") out.push_back(f.frame);
        return out;
    };
    ASSERT_EQ(bars().size(), 2u);
    EXPECT_EQ(v.text("progress.elapsed"), "0:30");
    EXPECT_EQ(v.text("progress.remaining"), "-1:30");
    const Rect bar = bars()[0];
    v.graph.pointerDown({bar.x + bar.width / 4, bar.midY()});
    v.graph.pointerUp({bar.x + bar.width / 4, bar.midY()});
    v.refresh();
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 30, 0.5);
    v.graph.pointerDown({bar.midX(), bar.midY()});
    v.graph.pointerMove({bar.maxX() + 50, bar.midY()});
    v.refresh();
    EXPECT_EQ(v.text("progress.elapsed"), "2:00") << "the labels follow the drag";
    v.graph.pointerUp({bar.maxX() + 50, bar.midY()});
    v.refresh();
    EXPECT_DOUBLE_EQ(seeks.back(), 120);
    EXPECT_EQ(v.text("progress.elapsed"), "0:30") << "back to the position after the release";

    const Rect vol = bars()[1];
    v.graph.pointerDown({vol.x + vol.width * 0.375, vol.midY()});
    v.graph.pointerUp({vol.x + vol.width * 0.375, vol.midY()});
    EXPECT_EQ(volumesSet, (std::vector<int>{38, 38})) << "a press reports, the release repeats it";

    canSeek = false;
    v.graph.hover(ui::Point{bar.midX(), bar.midY()});
    v.refresh();
    const size_t before = seeks.size();
    v.graph.pointerDown({bar.midX(), bar.midY()});
    v.graph.pointerUp({bar.midX(), bar.midY()});
    v.refresh();
    EXPECT_EQ(seeks.size(), before);
    EXPECT_FALSE(v.has("bar.knob") && v.frame("bar.knob")->y < 20) << "no knob on a bar that cannot seek";
}

TEST(MusicViews, PillsHoverAndTheirButtons) {
    ViewsRig rig;
    rig.apps.running.insert(MusicController::bundleId);
    rig.apps.broadcast("com.apple.Music.playerInfo",
                       {{"Player State", std::string("Playing")}, {"Name", std::string("A very long song title - Remaster")},
                        {"Artist", std::string("Ann")}});
    rig.shell.loop.runPending();
    int taps = 0;
    bool swapping = false;
    HostedView v(rig.shell.loop, [&] {
        return VStack(6, HAlign::leading,
                      {
                          View(MusicPill{rig.task(PillId::music), &rig.state(),
                                         Binding<bool>([&] { return swapping; }, [&](bool b) { swapping = b; }),
                                         [&] { ++taps; }, rig.music.get()})
                              .frame(150, 28),
                          View(SpotifyPill{rig.task(PillId::spotify),
                                           Binding<bool>([&] { return swapping; }, [&](bool b) { swapping = b; }),
                                           [&] { ++taps; }, rig.spotify.get()})
                              .frame(150, 28),
                      })
            .padding(10)
            .background(ui::Color::hex("#000000"));
    }, {170, 82});
    v.png("music-pills.png");
    EXPECT_FALSE(v.has("pill.playpause"));
    const Rect pill = *v.frame("pill." + std::string(PillId::music));
    v.graph.hover(ui::Point{pill.midX(), pill.midY()});
    rig.shell.loop.advance(1);
    v.refresh();
    v.png("music-pills-hover.png");
    ASSERT_TRUE(v.has("pill.playpause"));
    // The next button skips without tapping the pill; the name area taps it.
    EXPECT_TRUE(v.click("pill.next"));
    rig.settle();
    EXPECT_EQ(taps, 0);
    EXPECT_EQ(rig.scripts.sent().back(), MusicController::command("next track"));
    EXPECT_TRUE(v.click("pill.name." + std::string(PillId::music)));
    EXPECT_EQ(taps, 1);

    // The Spotify pill hovered with no track: highlighted, but no buttons.
    v.graph.hover(std::nullopt);
    const Rect sp = *v.frame("pill." + std::string(PillId::spotify));
    v.graph.hover(ui::Point{sp.midX(), sp.midY()});
    // Frames drawn a second apart let the hover's spring settle.
    auto settleDrawing = [&](const std::string& name) {
        for (int i = 0; i < 3; ++i) {
            rig.shell.loop.advance(1);
            v.refresh();
            v.graph.render(v.size, 1);
        }
        return v.png(name);
    };
    settleDrawing("spotify-pill-hover-no-track.png");
    EXPECT_FALSE(v.has("pill.playpause"));
    // While the grid swaps, leaving changes nothing.
    swapping = true;
    v.graph.hover(std::nullopt);
    settleDrawing("spotify-pill-swapping.png");
    swapping = false;
    // The fill at the pill's trailing end, clear of mascot and name, keeps the hover's tint.
    const Bitmap still = v.png("spotify-pill-swapping.png");
    Bitmap hovered = Bitmap::loadPNG(artifactsDir() / "spotify-pill-hover-no-track.png").value();
    hovered.scale = still.scale;
    const Rect after = *v.frame("pill." + std::string(PillId::spotify));
    const ui::Color kept = still.at(after.maxX() - 6, after.midY());
    expectColorNear(kept, hovered.at(after.maxX() - 6, after.midY()), 0.02, "the hover stays during the swap");
    EXPECT_GT(kept.green, 0.1) << "green-tinted, not the resting #0E0F11";
}

TEST(MusicViews, MusicCardStates) {
    ViewsRig rig;
    rig.apps.running.insert(MusicController::bundleId);
    HostedView v(rig.shell.loop, [&] { return onIsland(MusicCardView{rig.music.get(), &rig.state()}); }, {620, 98});
    EXPECT_TRUE(v.has("music.card.playing"));
    EXPECT_FALSE(v.has("music.title"));
    v.png("music-card-idle.png");

    rig.apps.broadcast("com.apple.Music.playerInfo",
                       {{"Player State", std::string("Playing")}, {"Name", std::string("Song")}});
    rig.shell.loop.runPending();
    v.refresh();
    EXPECT_EQ(v.text("music.title"), "Song");
    EXPECT_FALSE(v.has("music.artist")) << "a title without an artist: header and transport";
    rig.apps.broadcast("com.apple.Music.playerInfo", {{"Player State", std::string("Playing")},
                                                     {"Name", std::string("Song")},
                                                     {"Artist", std::string("Ann feat. Zar")}});
    rig.shell.loop.runPending();
    v.refresh();
    EXPECT_EQ(v.text("music.artist"), "Ann");
    v.png("music-card-playing.png");
    EXPECT_TRUE(v.click("music.playpause"));
    rig.settle();
    EXPECT_EQ(rig.scripts.sent().back(), MusicController::command("playpause"));

    rig.state().musicAutomationDenied = true;
    v.refresh();
    EXPECT_TRUE(v.has("music.card.denied"));
    EXPECT_FALSE(v.has("music.playpause"));
    v.png("music-card-denied.png");
    EXPECT_TRUE(v.click("music.openSettings"));
    EXPECT_EQ(rig.apps.openedURLs.back(), "x-apple.systempreferences:com.apple.preference.security?Privacy_Automation");
}

TEST(MusicViews, SpotifyCardStates) {
    ViewsRig rig;
    HostedView v(rig.shell.loop,
                 [&] { return onIsland(SpotifyCardView{rig.spotify.get(), ui::Color::hex("#1DB954")}); }, {620, 98});
    EXPECT_TRUE(v.has("spotify.card.idle"));
    EXPECT_EQ(v.text("spotify.status"), "Spotify not installed");
    v.png("spotify-card-not-installed.png");
    EXPECT_TRUE(v.click("spotify.open"));
    EXPECT_EQ(rig.apps.openedURLs.back(), spotify_web::downloadPage);

    rig.apps.installed[SpotifyController::bundleId] = "/opt/spotify";
    v.graph.setRoot([&] { return onIsland(SpotifyCardView{rig.spotify.get(), ui::Color::hex("#1DB954")}); });
    v.refresh();
    EXPECT_EQ(v.text("spotify.status"), "Not playing");
    v.png("spotify-card-idle.png");
    EXPECT_TRUE(v.click("spotify.open"));
    EXPECT_EQ(rig.apps.openedApps.back(), "/opt/spotify");

    BroadcastInfo info{{"Player State", std::string("Playing")}, {"Track ID", std::string("spotify:track:t1")},
                       {"Name", std::string("Song")},          {"Artist", std::string("Ann")},
                       {"Album", std::string("")},             {"Duration", 200'000.0},
                       {"Playback Position", 42.0}};
    rig.apps.broadcast("com.spotify.client.PlaybackStateChanged", info);
    rig.shell.loop.runPending();
    v.refresh();
    ASSERT_TRUE(v.has("spotify.card.playing"));
    EXPECT_EQ(v.text("spotify.subtitle"), "Ann") << "an empty album drops out";
    EXPECT_EQ(v.text("progress.elapsed"), "0:42");
    v.png("spotify-card-playing.png");
    // Controls with Spotify closed change nothing.
    EXPECT_TRUE(v.click("spotify.shuffle"));
    rig.settle();
    EXPECT_FALSE(rig.spotify->shuffling.get());
    rig.apps.running.insert(SpotifyController::bundleId);
    // Spotify answers commands but not (yet) its state script: the mirror follows the broadcasts.
    rig.scripts.answer([](const std::string& s) {
        if (s == SpotifyController::stateScript()) return ScriptOutcome::failure(-600);
        return ScriptOutcome::success(ScriptDescriptor::text(""));
    });
    EXPECT_TRUE(v.click("spotify.shuffle"));
    rig.settle();
    EXPECT_TRUE(rig.spotify->shuffling.get());
    EXPECT_EQ(rig.scripts.sent().back(), SpotifyController::command("set shuffling to true"));

    info["Track ID"] = std::string("spotify:ad:9");
    info["Album"] = std::string("LP");
    rig.apps.broadcast("com.spotify.client.PlaybackStateChanged", info);
    rig.shell.loop.runPending();
    v.refresh();
    EXPECT_EQ(v.text("spotify.title"), "Advertisement");
    EXPECT_EQ(v.text("spotify.subtitle"), "Ann \u00B7 LP");

    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(kScriptNotPermitted); });
    EXPECT_TRUE(v.click("spotify.next"));
    rig.settle();
    v.refresh();
    EXPECT_TRUE(v.has("spotify.card.denied")) << "the denied view wins over a known track";
    v.png("spotify-card-denied.png");
}
