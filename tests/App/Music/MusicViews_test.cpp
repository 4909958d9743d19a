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
#include "support/LoopbackHttpServer.h"

using namespace lf;
using namespace lf::test;
using namespace lf::ui;

namespace {

// Both controllers share one player mirror, one central state and one virtual clock here. In most
// of the tests a fake player changes, a spin carries the change through the mirror into a
// controller, refresh() brings it into the hosted view, and the tagged elements are then read,
// clicked or sampled as pixels. Clicks run the other way, through the controller to the fake's
// call log. The refresh has to follow the spin, or the view still shows the earlier state. The
// test of the two bars needs no bus and feeds them plain values and callbacks.
struct ViewsRig : MprisRig {
    // Declared ahead of the controllers, so it is destroyed after the Spotify one, which is given
    // a pointer to it.
    Http http{&shell.loop};
    std::unique_ptr<MusicController> music;
    std::unique_ptr<SpotifyController> spotify;

    ViewsRig() {
        // Without a bus both controllers stay null and no pill is switched on, so a test must pass
        // NEED_BUS before it touches either.
        if (!ready()) return;
        MusicController::Services m;
        m.state = &state();
        m.center = &center;
        m.loop = &shell.loop;
        m.players = &*players;
        m.apps = &apps;
        music = std::make_unique<MusicController>(m);
        SpotifyController::Services s;
        s.state = &state();
        s.center = &center;
        s.loop = &shell.loop;
        s.players = &*players;
        s.apps = &apps;
        s.http = &http;
        spotify = std::make_unique<SpotifyController>(s);
        activate(PillId::music);
        activate(PillId::spotify);
        // Runs what the two switches posted before a test builds its first view.
        shell.loop.runPending();
    }
    // Returns a copy. The hosted views call this inside their build closure, so each build picks
    // up the pill's current task. An id without a pill gives a default task.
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

// The rig's constructor cannot skip a test by itself, since GTEST_SKIP leaves only the function it
// is written in, so each test that needs the bus expands this in its own body.
#define NEED_BUS(rig) \
    if (!(rig).ready()) GTEST_SKIP() << "no dbus-daemon"

}  // namespace

TEST(NowPlayingViews, TimesSymbolsAndBarReports) {
    // Fractions are cut, not rounded, so 59.9 stays at 0:59, and negative times show as zero. From
    // 3600 on an hour field appears and the minutes get two digits: 3725 = 3600 + 2 * 60 + 5 gives
    // 1:02:05.
    struct T {
        double s;
        const char* text;
    } times[] = {{0, "0:00"},       {59.9, "0:59"},    {61, "1:01"},    {3599, "59:59"},
                 {3600, "1:00:00"}, {3725, "1:02:05"}, {-5, "0:00"}};
    for (const T& t : times) EXPECT_EQ(NowPlayingProgress::format(t.s), t.text) << t.s;
    // Both sides of each step are listed: 0 alone is muted, then 1 to 33, 34 to 66 and 67 to 100
    // show one, two and three waves.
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
    // Captured by reference, so changing it later reaches the bar with the next build.
    bool canSeek = true;
    // Position 30 of 120 and volume 40 are fixed values. The reports are only recorded and not fed
    // back, which is why the elapsed label returns to 0:30 after a seek to the end.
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
    // Both bars carry the same tag and are told apart by their order in the frames: progress
    // first, volume second.
    auto bars = [&] {
        std::vector<Rect> out;
        for (const auto& f : v.frames)
            if (f.tag == "bar") out.push_back(f.frame);
        return out;
    };
    // An assertion that ends the test, because the code below indexes both entries.
    ASSERT_EQ(bars().size(), 2u);
    EXPECT_EQ(v.text("progress.elapsed"), "0:30");
    // What is left and not the length: 120 - 30 = 90 seconds.
    EXPECT_EQ(v.text("progress.remaining"), "-1:30");
    const Rect bar = bars()[0];
    // A quarter of the way along 120 seconds is 30. Press and release together give one report,
    // unlike the volume bar further down, which reports on both.
    v.graph.pointerDown({bar.x + bar.width / 4, bar.midY()});
    v.graph.pointerUp({bar.x + bar.width / 4, bar.midY()});
    v.refresh();
    ASSERT_EQ(seeks.size(), 1u);
    EXPECT_NEAR(seeks[0], 30, 0.5);
    v.graph.pointerDown({bar.midX(), bar.midY()});
    v.graph.pointerMove({bar.maxX() + 50, bar.midY()});
    // Refreshed between the move and the release, as the dragged time shows only while the pointer
    // is down.
    v.refresh();
    EXPECT_EQ(v.text("progress.elapsed"), "2:00") << "the labels follow the drag";
    v.graph.pointerUp({bar.maxX() + 50, bar.midY()});
    v.refresh();
    // 50 past the end is held at the full 120, so the value is compared without the tolerance the
    // first seek needed.
    EXPECT_DOUBLE_EQ(seeks.back(), 120);
    EXPECT_EQ(v.text("progress.elapsed"), "0:30") << "back to the position after the release";

    const Rect vol = bars()[1];
    // 0.375 of the width is 37.5 percent, which is reported as 38.
    v.graph.pointerDown({vol.x + vol.width * 0.375, vol.midY()});
    v.graph.pointerUp({vol.x + vol.width * 0.375, vol.midY()});
    EXPECT_EQ(volumesSet, (std::vector<int>{38, 38})) << "a press reports, the release repeats it";

    canSeek = false;
    // The pointer is put over the bar first, so that a missing knob is not merely the look of a
    // bar without hover.
    v.graph.hover(ui::Point{bar.midX(), bar.midY()});
    v.refresh();
    const size_t before = seeks.size();
    v.graph.pointerDown({bar.midX(), bar.midY()});
    v.graph.pointerUp({bar.midX(), bar.midY()});
    v.refresh();
    EXPECT_EQ(seeks.size(), before);
    // The progress bar takes up the top 20 of the height and the volume row lies below it, so only
    // a knob with y under 20 would be the progress bar's. One on the volume bar is allowed.
    EXPECT_FALSE(v.has("bar.knob") && v.frame("bar.knob")->y < 20) << "no knob on a bar that cannot seek";
}

TEST(MusicViews, PillsHoverAndTheirButtons) {
    ViewsRig rig;
    NEED_BUS(rig);
    auto player = rig.player("rhythmbox", "Rhythmbox");
    ASSERT_TRUE(player->track("/t/1", "A very long song title - Remaster", "Ann", "", 100));
    ASSERT_TRUE(player->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.state().musicPlaying.get(); }));
    // Both pills count into this one variable, so a tap that lands on the wrong pill shows up as
    // well.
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
    // Moves the virtual clock on, so that the hover has had its time before the view is refreshed
    // and drawn.
    rig.shell.loop.advance(1);
    v.refresh();
    v.png("music-pills-hover.png");
    ASSERT_TRUE(v.has("pill.playpause"));
    // The pointer moved onto a button hovers the button, and the pill keeps its buttons: the press lands on it.
    const Rect next = *v.frame("pill.next");
    v.graph.hover(ui::Point{next.midX(), next.midY()});
    for (int i = 0; i < 3; ++i) {
        rig.shell.loop.advance(1);
        v.refresh();
    }
    ASSERT_TRUE(v.has("pill.next")) << "the buttons went as the pointer came over one";
    // The next button skips without tapping the pill; the name area taps it.
    EXPECT_TRUE(v.click("pill.next"));
    ASSERT_TRUE(rig.spin([&] { return player->count("Next") == 1; }));
    // Checked after the player has received Next, so the click has been handled by then and did
    // not also count as a tap on the pill around the button.
    EXPECT_EQ(taps, 0);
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
    // Both pills tag their buttons alike. The pointer has left the music pill by now, so a button
    // found here would be the Spotify pill's, or one the music pill failed to take away.
    EXPECT_FALSE(v.has("pill.playpause"));
    // While the grid swaps, leaving changes nothing.
    swapping = true;
    // The binding's getter reads the live variable, so the swap is already in force when the
    // pointer leaves, without a refresh in between.
    v.graph.hover(std::nullopt);
    settleDrawing("spotify-pill-swapping.png");
    swapping = false;
    // The fill at the pill's trailing end, clear of mascot and name, keeps the hover's tint.
    const Bitmap still = v.png("spotify-pill-swapping.png");
    Bitmap hovered = Bitmap::loadPNG(artifactsDir() / "spotify-pill-hover-no-track.png").value();
    // Points are given in view coordinates, so the loaded picture needs the same scale as the live
    // one for a point to meet the same pixel in both.
    hovered.scale = still.scale;
    const Rect after = *v.frame("pill." + std::string(PillId::spotify));
    const ui::Color kept = still.at(after.maxX() - 6, after.midY());
    expectColorNear(kept, hovered.at(after.maxX() - 6, after.midY()), 0.02, "the hover stays during the swap");
    // The comparison above would also hold if neither picture were tinted. The resting fill has a
    // green of 0x0F, 15 / 255 or about 0.06, so 0.1 tells the two apart.
    EXPECT_GT(kept.green, 0.1) << "green-tinted, not the resting #0E0F11";
}

// The music pill shows of the central state whether music plays: an agent's step elsewhere builds nothing.
TEST(MusicViews, TheMusicPillBuildsOnlyForWhatItShows) {
    ViewsRig rig;
    NEED_BUS(rig);
    auto player = rig.player("rhythmbox", "Rhythmbox");
    ASSERT_TRUE(player->track("/t/1", "Song", "Ann", "", 100));
    ASSERT_TRUE(player->status("Paused"));
    ASSERT_TRUE(rig.spin([&] { return rig.music->trackTitle.get().has_value(); }));
    // Added before the view exists, so the later change is only a new step in a known task and not
    // a new pill.
    AgentTask other;
    other.id = PillId::gemini;
    other.name = "proj";
    rig.state().tasks.mutate([&](std::vector<AgentTask>& tasks) { tasks.push_back(other); });
    bool swapping = false;
    HostedView v(rig.shell.loop, [&] {
        return View(MusicPill{rig.task(PillId::music), &rig.state(),
                              Binding<bool>([&] { return swapping; }, [&](bool b) { swapping = b; }), [] {},
                              rig.music.get()})
            .frame(150, 28);
    }, {150, 28});
    // From here on a refresh builds only what was invalidated. The refresh that follows comes
    // before the count is read, so that leftovers from hosting the view are not counted.
    v.graph.setRebuildOnlyWhenInvalidated(true);
    v.refresh();
    const uint64_t builds = v.graph.buildCount();
    // This changes the same list that holds the music pill's own task, so a pill that watched the
    // list as a whole would be built again.
    rig.state().tasks.mutate([](std::vector<AgentTask>& tasks) {
        for (AgentTask& t : tasks)
            if (t.id == PillId::gemini) t.steps.push_back("Reads a.cpp");
    });
    v.refresh();
    EXPECT_EQ(v.graph.buildCount(), builds) << "built for another pill's step";
    // The counterpart: a count that never moved would pass the check above, so a change the pill
    // does show has to raise it.
    ASSERT_TRUE(player->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.state().musicPlaying.get(); }));
    v.refresh();
    EXPECT_GT(v.graph.buildCount(), builds) << "not built when the music started";
}

TEST(MusicViews, MusicCardStates) {
    ViewsRig rig;
    NEED_BUS(rig);
    HostedView v(rig.shell.loop, [&] { return onIsland(MusicCardView{rig.music.get(), &rig.state()}); }, {620, 98});
    // The tag is present even without a player, so it is the missing title that marks the idle
    // card, here and at the end.
    EXPECT_TRUE(v.has("music.card.playing"));
    EXPECT_FALSE(v.has("music.title"));
    v.png("music-card-idle.png");

    auto player = rig.player("elisa", "Elisa");
    // Sent as a raw message with nothing but a title, so the artist is absent and not just empty.
    ASSERT_TRUE(player->send({{"track", {{"title", "Song"}}}, {"status", "Playing"}}));
    ASSERT_TRUE(rig.spin([&] { return rig.music->trackTitle.get().has_value(); }));
    v.refresh();
    EXPECT_EQ(v.text("music.title"), "Song");
    EXPECT_FALSE(v.has("music.artist")) << "a title without an artist: header and transport";
    ASSERT_TRUE(player->track("/t/2", "Song", "Ann feat. Zar", "LP", 100));
    // The title is the same as before, so only the artist can tell that the new track has arrived.
    ASSERT_TRUE(rig.spin([&] { return rig.music->artist.get().has_value(); }));
    v.refresh();
    EXPECT_EQ(v.text("music.artist"), "Ann");
    v.png("music-card-playing.png");
    EXPECT_TRUE(v.click("music.playpause"));
    ASSERT_TRUE(rig.spin([&] { return !rig.state().musicPlaying.get(); }));
    EXPECT_EQ(player->count("PlayPause"), 1);
    EXPECT_TRUE(v.click("music.next"));
    EXPECT_TRUE(v.click("music.previous"));
    // Previous was clicked after Next, so once it is counted Next must have arrived too.
    ASSERT_TRUE(rig.spin([&] { return player->count("Previous") == 1; }));
    EXPECT_EQ(player->count("Next"), 1);

    // The player quits: the card goes back to its idle state.
    player->quit();
    ASSERT_TRUE(rig.spin([&] { return !rig.music->trackTitle.get().has_value(); }));
    v.refresh();
    EXPECT_FALSE(v.has("music.title"));
}

TEST(MusicViews, SpotifyCardStates) {
    ViewsRig rig;
    NEED_BUS(rig);
    const std::string png = whitePng();
    // Atomic because the server's handler runs on another thread than the test.
    std::atomic<int> covers{0};
    // Declared after the picture and the counter its handler refers to, so it is destroyed before
    // them.
    LoopbackHttpServer server;
    server.server().Get("/image/cover1", [&](const httplib::Request&, httplib::Response& res) {
        ++covers;
        res.set_content(png, "image/png");
    });
    server.start();
    // Sends requests for the image host to the loopback server, so the track below can carry a
    // cover address in its usual form.
    Http::setHostOverride("https://i.scdn.co", server.baseUrl());
    // The override is static and outlives the test's own objects. A destructor clears it even when
    // a failed assertion leaves the test early, so that later tests do not inherit it.
    struct Restore {
        ~Restore() { Http::clearHostOverrides(); }
    } restore;

    HostedView v(rig.shell.loop,
                 [&] { return onIsland(SpotifyCardView{rig.spotify.get(), ui::Color::hex("#1DB954")}); }, {620, 98});
    EXPECT_TRUE(v.has("spotify.card.idle"));
    EXPECT_EQ(v.text("spotify.status"), "Spotify not installed");
    v.png("spotify-card-not-installed.png");
    EXPECT_TRUE(v.click("spotify.open"));
    EXPECT_EQ(rig.apps.openedURLs.back(), spotify_web::downloadPage);

    rig.apps.installed[SpotifyController::bundleId] = "/usr/share/applications/spotify.desktop";
    // The installed table of the fake is changed by plain assignment, so the root is set anew to
    // have the card built with the entry in place.
    v.graph.setRoot([&] { return onIsland(SpotifyCardView{rig.spotify.get(), ui::Color::hex("#1DB954")}); });
    v.refresh();
    EXPECT_EQ(v.text("spotify.status"), "Not playing");
    v.png("spotify-card-idle.png");
    EXPECT_TRUE(v.click("spotify.open"));
    EXPECT_EQ(rig.apps.openedApps.back(), "/usr/share/applications/spotify.desktop");

    auto player = rig.player("spotify", "Spotify");
    ASSERT_TRUE(player->track("/com/spotify/track/t1", "Song", "Ann", "", 200, "https://i.scdn.co/image/cover1"));
    // MPRIS gives positions in microseconds: 42,000,000 is 42 seconds, shown as 0:42.
    ASSERT_TRUE(player->send({{"position", 42'000'000}, {"status", "Playing"}}));
    // The cover comes by an HTTP request of its own, apart from the playing status, and the
    // picture below needs both.
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->isPlaying.get() && rig.spotify->artwork.get() != nullptr; }));
    // The track, the position and the status came in two messages, yet the cover is fetched once.
    EXPECT_EQ(covers.load(), 1);
    v.refresh();
    ASSERT_TRUE(v.has("spotify.card.playing"));
    EXPECT_EQ(v.text("spotify.title"), "Song");
    EXPECT_EQ(v.text("spotify.subtitle"), "Ann") << "an empty album drops out";
    EXPECT_EQ(v.text("progress.elapsed"), "0:42");
    EXPECT_EQ(rig.pillName(PillId::spotify), "Song");
    const Bitmap shot = v.png("spotify-card-playing.png");
    const Rect art = *v.frame("spotify.artwork");
    // The served cover is all white, so the tile's middle has to be close to 1 in each channel.
    const ui::Color middle = shot.at(art.midX(), art.midY());
    EXPECT_GT(middle.red, 0.9) << "the cover from the loopback image host fills the tile";
    EXPECT_GT(middle.green, 0.9);

    // The card's controls reach the player.
    EXPECT_TRUE(v.click("spotify.shuffle"));
    EXPECT_TRUE(v.click("spotify.next"));
    EXPECT_TRUE(v.click("spotify.playpause"));
    // PlayPause was clicked last, so Next has come in by the time it is counted. Shuffle is waited
    // for separately, on the controller's own value.
    ASSERT_TRUE(rig.spin([&] { return player->count("PlayPause") == 1 && !rig.spotify->isPlaying.get(); }));
    EXPECT_EQ(player->count("Next"), 1);
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->shuffling.get(); }));

    // The path says ad where the song's said track. The card then shows "Advertisement" in place
    // of the title "Buy", while artist and album still form the subtitle.
    ASSERT_TRUE(player->track("/com/spotify/ad/9", "Buy", "Ann", "LP", 30));
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->track.get() && rig.spotify->track.get()->isAdvertisement(); }));
    v.refresh();
    EXPECT_EQ(v.text("spotify.title"), "Advertisement");
    EXPECT_EQ(v.text("spotify.subtitle"), "Ann \u00B7 LP");

    // Spotify quits: the idle card.
    player->quit();
    ASSERT_TRUE(rig.spin([&] { return !rig.spotify->isRunning(); }));
    v.refresh();
    EXPECT_TRUE(v.has("spotify.card.idle"));
    // The app is still listed as installed from the step above, so the idle card says this and not
    // that Spotify is missing.
    EXPECT_EQ(v.text("spotify.status"), "Not playing");
    EXPECT_EQ(rig.pillName(PillId::spotify), "Spotify");
}
