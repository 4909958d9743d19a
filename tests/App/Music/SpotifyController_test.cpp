// The Spotify controller against a player on a private session bus: the mirror its properties fill, the pill's
// name, position maths, the commands that reach the player, the throttled volume on the virtual clock, and covers
// fetched from a loopback image host with their cache.
#include <gtest/gtest.h>

#include "App/Music/MusicTestSupport.h"
#include "App/Music/SpotifyController.h"
#include "Platform/Foundation/Http.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/PillCatalog.h"
#include "support/LoopbackHttpServer.h"

using namespace lf;
using namespace lf::test;

namespace {

// Sets up a fake MPRIS player and the controller under test on one main loop, so the tests can
// drive both ends. State flows from the player over the bus into the controller's mirror, and
// commands flow back and are read from the player's recorded calls. Two kinds of time are
// involved: spin() waits for real bus or HTTP traffic, while loop.advance() moves the virtual
// clock that positions and the volume pause depend on. A test checks the bus first, then calls
// make(), and switches the pill on before it expects anything to be mirrored.
struct SpotifyRig : MprisRig {
    Http http{&shell.loop};
    // Declared after http, so it is destroyed first, while the loop, the players and the HTTP
    // client whose addresses it was given still exist.
    std::unique_ptr<SpotifyController> spotify;

    void make() {
        SpotifyController::Services s;
        s.state = &state();
        s.center = &center;
        s.loop = &shell.loop;
        // The dereference needs players to hold a value, which is why the tests run NEED_BUS
        // before make().
        s.players = &*players;
        s.apps = &apps;
        s.http = &http;
        spotify = std::make_unique<SpotifyController>(s);
    }
    double now() { return shell.loop.clock().now(); }
    std::optional<SpotifyTrack> track() { return spotify->track.get(); }
    // Sends a track and waits until the controller shows it.
    bool show(FakeMprisPlayer& p, const std::string& id, const std::string& title, double length = 200,
              const std::string& art = "") {
        // The length is in seconds. The id is given in the player's own form, such as
        // "/com/spotify/track/t2".
        if (!p.track(id, title, "Ann feat. Zar", "LP", length, art)) return false;
        // The mirror holds the converted id ("spotify:track:t2"), so the wait compares through
        // itemId. Only the id is compared: sending a new title under the id already shown would
        // return before that title arrives.
        return spin([&] { return track() && track()->id == SpotifyController::itemId(id); });
    }
};

// A macro rather than a function, because GTEST_SKIP returns from the function it stands in and
// has to end the test itself.
#define NEED_BUS(rig) \
    if (!(rig).ready()) GTEST_SKIP() << "no dbus-daemon"

}  // namespace

TEST(SpotifyController, AddressesOfItemsAndCovers) {
    struct W {
        const char* id;
        std::optional<std::string> url;
    } web[] = {
        {"spotify:track:abc", "https://open.spotify.com/track/abc"},
        {"spotify:episode:e1", "https://open.spotify.com/episode/e1"},
        {"spotify::track::abc", "https://open.spotify.com/track/abc"},
        {"spotify:ad:123", std::nullopt},
        {"spotify:local:a:b:c:1", std::nullopt},
        {"spotify:album:x", std::nullopt},
    };
    // Only tracks and episodes have a web page. Doubled colons count as one, so
    // "spotify::track::abc" gives the same page as "spotify:track:abc".
    for (const W& w : web) EXPECT_EQ(SpotifyTrack{w.id}.webURL(), w.url) << w.id;

    struct I {
        const char* in;
        bool ok;
    } images[] = {
        {"https://i.scdn.co/image/ab67", true},       {" https://I.SCDN.CO/image/x ", true},
        {"https://mosaic.scdn.co/640/x", true},       {"https://image-cdn-fa.spotifycdn.com/x", true},
        {"http://i.scdn.co/image/ab67", false},       {"https://evil.com/i.scdn.co", false},
        {"https://scdn.co.evil.com/x", false},        {"https://notscdn.co/x", false},
        {"file:///tmp/cover.png", false},             {"", false},
    };
    // The scheme must be https and the host must be an image host or lie below one at a dot:
    // "notscdn.co" fails, and so does an image host's name that appears only in the path. Case and
    // surrounding spaces do not matter.
    for (const I& i : images) EXPECT_EQ(SpotifyController::spotifyImageURL(i.in).has_value(), i.ok) << i.in;
    EXPECT_EQ(SpotifyController::oEmbedURL("https://open.spotify.com/track/abc"),
              "https://open.spotify.com/oembed?url=https://open.spotify.com/track/abc");

    // The player's MPRIS ids and cover addresses.
    struct T {
        const char* mpris;
        const char* id;
    } ids[] = {
        {"/com/spotify/track/4uLU6hMCjMI75M1A2tKUQC", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
        {"/com/spotify/ad/77", "spotify:ad:77"},
        {"/com/spotify/local/Ann/LP/Song/200", "spotify:local:Ann:LP:Song:200"},
        {"spotify:track:abc", "spotify:track:abc"},
        {"/org/other/track/1", "/org/other/track/1"},
    };
    // Below "/com/spotify/" the slashes become colons, so "/com/spotify/ad/77" gives
    // "spotify:ad:77". An id already in that form, or one from another player's path, passes
    // through unchanged.
    for (const T& t : ids) EXPECT_EQ(SpotifyController::itemId(t.mpris), t.id) << t.mpris;
    EXPECT_EQ(SpotifyController::coverAddress("https://open.spotify.com/image/ab67"), "https://i.scdn.co/image/ab67");
    EXPECT_EQ(SpotifyController::coverAddress("https://i.scdn.co/image/ab67"), "https://i.scdn.co/image/ab67");
}

TEST(SpotifyController, FollowsThePlayerOnTheBusAndNamesThePill) {
    SpotifyRig rig;
    NEED_BUS(rig);
    rig.make();
    EXPECT_FALSE(rig.spotify->isRunning());
    EXPECT_FALSE(rig.spotify->isInstalled());
    auto player = rig.player("spotify", "Spotify");
    EXPECT_TRUE(rig.spotify->isRunning());
    EXPECT_TRUE(rig.spotify->isInstalled()) << "a running player is installed";
    ASSERT_TRUE(player->track("/com/spotify/track/t1", "Song - 2011 Remaster", "Ann feat. Zar", "LP", 180));
    // MPRIS positions are in microseconds, so this is 5 s.
    ASSERT_TRUE(player->send({{"position", 5'000'000}}));
    ASSERT_TRUE(player->status("Playing"));
    // Waits on the player list, not on the controller. Once the list has the data, the empty track
    // below shows that the controller ignores it, not that it is late.
    ASSERT_TRUE(rig.spin([&] {
        auto p = rig.players->player(SpotifyController::busName);
        return p->playing() && p->position == 5;
    }));
    EXPECT_FALSE(rig.track()) << "pill off: nothing mirrored";

    // Switching the pill on takes what the player shows.
    rig.activate(PillId::spotify);
    ASSERT_TRUE(rig.spin([&] { return rig.track().has_value(); }));
    SpotifyTrack t = *rig.track();
    EXPECT_EQ(t.id, "spotify:track:t1");
    // The " - 2011 Remaster" suffix is cut from the title, and "Ann feat. Zar" is cut to the main
    // artist below.
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.artist, "Ann");
    EXPECT_EQ(t.album, "LP");
    EXPECT_DOUBLE_EQ(t.duration, 180);
    EXPECT_TRUE(rig.spotify->isPlaying.get());
    // Exactly 5, because waiting on the bus does not move the virtual clock.
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now()), 5);
    EXPECT_EQ(rig.spotify->volume.get(), 50);
    EXPECT_EQ(rig.pillName(PillId::spotify), "Song");
    // Switching the pill on while the player is already playing counts as one reveal.
    EXPECT_EQ(rig.reveals, 1);

    // The pill's name follows the track.
    struct N {
        std::string id, title, pill;
    } names[] = {
        {"/com/spotify/track/t2", "Other (Remix) (2011)", "Other"},
        {"/com/spotify/ad/1", "Buy now", "Advertisement"},
        {"/com/spotify/track/t3", "(Intro)", "(Intro)"},
    };
    // Both bracketed groups go from "Other (Remix) (2011)", but "(Intro)" stays whole since
    // nothing would be left of it. An advertisement gets a fixed name whatever its title says.
    for (const N& n : names) {
        SCOPED_TRACE(n.id);
        ASSERT_TRUE(rig.show(*player, n.id, n.title));
        EXPECT_EQ(rig.pillName(PillId::spotify), n.pill) << n.id;
    }
    EXPECT_EQ(rig.reveals, 1) << "a new track while playing reveals nothing";
    // Going from paused to playing reveals again, unlike the track changes above.
    ASSERT_TRUE(player->status("Paused"));
    ASSERT_TRUE(rig.spin([&] { return !rig.spotify->isPlaying.get(); }));
    ASSERT_TRUE(player->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->isPlaying.get(); }));
    EXPECT_EQ(rig.reveals, 2);
    // Stopped clears the track although the player is still on the bus, and the pill falls back to
    // its default name.
    ASSERT_TRUE(player->status("Stopped"));
    ASSERT_TRUE(rig.spin([&] { return !rig.track(); }));
    EXPECT_EQ(rig.pillName(PillId::spotify), "Spotify");

    // Switching off clears at once; quitting clears too.
    ASSERT_TRUE(player->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.track().has_value(); }));
    rig.deactivate(PillId::spotify);
    // Checked without a spin: the mirror has to be empty by the time the deactivation returns.
    EXPECT_FALSE(rig.track());
    EXPECT_FALSE(rig.spotify->isPlaying.get());
    rig.activate(PillId::spotify);
    ASSERT_TRUE(rig.spin([&] { return rig.track().has_value(); }));
    player->quit();
    ASSERT_TRUE(rig.spin([&] { return !rig.spotify->isRunning(); }));
    // No further wait here either, so the mirror must be cleared by the time the controller
    // reports the player gone.
    EXPECT_FALSE(rig.track());
    EXPECT_FALSE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.pillName(PillId::spotify), "Spotify");

    // Started again: followed again.
    auto again = rig.player("spotify", "Spotify");
    // The pill was never switched off, so the new player must be picked up without another
    // activate().
    ASSERT_TRUE(again->track("/com/spotify/track/t9", "Back", "Ann", "LP", 100));
    ASSERT_TRUE(again->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.pillName(PillId::spotify) == "Back"; }));
}

// While playing, the position is the anchor plus the time since it was set, held between the
// anchor and the track's length. While paused it is the anchor alone.
TEST(SpotifyController, PositionMaths) {
    SpotifyRig rig;
    NEED_BUS(rig);
    rig.make();
    rig.activate(PillId::spotify);
    auto player = rig.player("spotify", "Spotify");
    ASSERT_TRUE(player->track("/com/spotify/track/t1", "Song", "Ann", "LP", 100));
    ASSERT_TRUE(player->send({{"position", 40'000'000}, {"status", "Playing"}}));
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->isPlaying.get(); }));
    // The virtual clock has stood still since the position arrived, so t0 is also the moment the
    // 40 s anchor was set.
    const double t0 = rig.now();
    struct P {
        double at, want;
    } cases[] = {{t0 - 10, 40}, {t0, 40}, {t0 + 15.5, 55.5}, {t0 + 1000, 100}};
    // Ten seconds before the anchor still gives 40, not 30. At 15.5 s after it the result is 55.5,
    // and at 1000 s the sum of 1040 is capped at the length of 100.
    for (const P& p : cases) EXPECT_DOUBLE_EQ(rig.spotify->position(p.at), p.want) << p.at - t0;

    // The player's own jump moves the anchor.
    rig.spotify->seek(70.4);
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now()), 70.4) << "shown at once";
    ASSERT_TRUE(rig.spin([&] { return player->count("SetPosition") == 1; }));
    // The shown position keeps 70.4, but the player is sent whole seconds: 70, or 70'000'000
    // microseconds. The track id goes back in the player's own path form.
    EXPECT_EQ(player->calls().back(), (nlohmann::json{{"call", "SetPosition"}, {"args", {"/com/spotify/track/t1", 70'000'000}}}));
    ASSERT_TRUE(rig.spin([&] { return rig.players->player(SpotifyController::busName)->position == 70; }));
    // The result is not checked here. If the anchor never moves to 70, the next line fails.
    rig.spin([&] { return rig.spotify->positionAnchor.get() == 70; });
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now()), 70);

    // Pausing freezes the position reached.
    rig.shell.loop.advance(10);
    // Ten seconds of play from 70 reach 80, which is also the position the player reports with the
    // pause.
    ASSERT_TRUE(player->send({{"position", 80'000'000}, {"status", "Paused"}}));
    ASSERT_TRUE(rig.spin([&] { return !rig.spotify->isPlaying.get(); }));
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now() + 30), 80);

    // Without a length the position is not capped.
    ASSERT_TRUE(player->send({{"track", {{"trackid", "/com/spotify/track/t2"}, {"title", "Live"}}},
                              {"position", 10'000'000},
                              {"status", "Playing"}}));
    ASSERT_TRUE(rig.spin([&] { return rig.track() && rig.track()->id == "spotify:track:t2" && rig.spotify->isPlaying.get(); }));
    // 10 + 5000 = 5010. The previous track's length of 100 must not linger as a cap.
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now() + 5000), 5010);
}

TEST(SpotifyController, CommandsReachThePlayer) {
    SpotifyRig rig;
    NEED_BUS(rig);
    rig.make();
    rig.activate(PillId::spotify);
    // Not running: nothing at all, the mirror included.
    rig.spotify->setShuffling(true);
    rig.spotify->playPause();
    rig.spotify->setVolume(80);
    // With no player to obey them, the commands must not move the mirror: both switches stay off
    // and the volume keeps its starting value of 50.
    EXPECT_FALSE(rig.spotify->shuffling.get());
    EXPECT_FALSE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.spotify->volume.get(), 50);

    auto player = rig.player("spotify", "Spotify");
    ASSERT_TRUE(rig.show(*player, "/com/spotify/track/t1", "Song", 120));
    struct S {
        double to;
        long long sent;
        double anchor;
    } seeks[] = {{-5, 0, 0}, {61.5, 62'000'000, 61.5}, {61.4, 61'000'000, 61.4}, {500, 119'000'000, 119}};
    // Targets are held between 0 and one second before the end, so 500 in a 120 s track becomes
    // 119. The anchor keeps fractions while the sent value is rounded to the nearest second: 61.5
    // goes out as 62 and 61.4 as 61.
    for (const S& s : seeks) {
        // Each round waits for one more call than before, so an earlier seek's call cannot satisfy
        // it.
        const int before = player->count("SetPosition");
        rig.spotify->seek(s.to);
        EXPECT_DOUBLE_EQ(rig.spotify->positionAnchor.get(), s.anchor);
        ASSERT_TRUE(rig.spin([&] { return player->count("SetPosition") > before; }));
        EXPECT_EQ(player->calls().back()["args"][1], s.sent) << s.to;
    }

    // The toggle turns playing on at once and reveals; the player's answer confirms it.
    rig.spotify->playPause();
    // No spin in between: the mirror flips before the player has answered.
    EXPECT_TRUE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.reveals, 1);
    rig.spotify->setShuffling(true);
    EXPECT_TRUE(rig.spotify->shuffling.get());
    rig.spotify->setRepeating(true);
    rig.spotify->nextTrack();
    rig.spotify->previousTrack();
    rig.spotify->pause();
    rig.spotify->play();
    // Play is the last command sent, so once it is recorded the ones before it are in the list
    // too.
    ASSERT_TRUE(rig.spin([&] { return player->count("Play") == 1; }));
    std::vector<std::string> order;
    // Keeps the call's name and its first argument as JSON, which is why a property change reads
    // Set "Shuffle", quotes included.
    for (const auto& c : player->calls()) order.push_back(c["call"].get<std::string>() + (c["args"].empty() ? "" : " " + c["args"][0].dump()));
    // Only the last seven entries are compared, as the seeks above left their SetPosition calls in
    // front.
    EXPECT_EQ(std::vector<std::string>(order.end() - 7, order.end()),
              (std::vector<std::string>{"PlayPause", "Set \"Shuffle\"", "Set \"LoopStatus\"", "Next", "Previous", "Pause", "Play"}));
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->repeating.get() && rig.spotify->shuffling.get() && rig.spotify->isPlaying.get(); }));
    // The shown switches move at once; the player's own answer comes over the bus after them.
    EXPECT_TRUE(rig.spin([&] { return rig.players->player(SpotifyController::busName)->loopStatus == "Playlist"; }));

    // No seek during an advertisement or without a track.
    ASSERT_TRUE(rig.show(*player, "/com/spotify/ad/9", "Ad", 30));
    const int setPositions = player->count("SetPosition");
    rig.spotify->seek(10);
    ASSERT_TRUE(player->status("Stopped"));
    ASSERT_TRUE(rig.spin([&] { return !rig.track(); }));
    rig.spotify->seek(10);
    rig.spotify->openSpotify();
    ASSERT_TRUE(rig.spin([&] { return player->count("Raise") == 1; })) << "no window to bring forward: the player's own Raise";
    // Raise was sent after both seeks, so its arrival shows that no SetPosition was still on its
    // way when the count is compared.
    EXPECT_EQ(player->count("SetPosition"), setPositions);
}

TEST(SpotifyController, VolumeChangesCollapseIntoTheNewest) {
    SpotifyRig rig;
    NEED_BUS(rig);
    rig.make();
    rig.activate(PillId::spotify);
    auto player = rig.player("spotify", "Spotify");
    ASSERT_TRUE(rig.show(*player, "/com/spotify/track/t1", "Song"));
    auto volumes = [&] {
        // Property changes of Volume only, as the player's fractions: 10 % is 0.1.
        std::vector<double> out;
        for (const auto& c : player->calls())
            if (c["call"] == "Set" && c["args"][0] == "Volume") out.push_back(c["args"][1].get<double>());
        return out;
    };
    // A drag: each change is its own event.
    for (int v : {10, 150, 30, 40, -3}) {
        // Only 10 goes out at once. 150, 30, 40 and -3 replace one another while it is under way,
        // and the last is clamped to 0.
        rig.spotify->setVolume(v);
        rig.shell.loop.runPending();
    }
    EXPECT_EQ(rig.spotify->volume.get(), 0) << "clamped and shown at once";
    // The first value's answer starts the pause; the player's own echo of 10 % meanwhile leaves the shown volume
    // alone.
    ASSERT_TRUE(rig.spin([&] { return rig.shell.loop.pendingTimers() > 0; }));
    EXPECT_EQ(volumes(), std::vector<double>{0.1});
    ASSERT_TRUE(rig.spin([&] { return rig.players->player(SpotifyController::busName)->volume == 0.1; }));
    // The player now reports 10 % while the newer 0 is still unsent. Taking over that echo would
    // make the slider jump back under the user's hand.
    rig.spotify->refresh();
    EXPECT_EQ(rig.spotify->volume.get(), 0);

    // Brackets the length of the pause: 0.11 s is not enough, and 0.02 s more is.
    rig.shell.loop.advance(0.11);
    // Real time, not virtual: a value sent too early would have the chance to cross the bus and be
    // counted.
    test::spinFor(100);
    EXPECT_EQ(volumes().size(), 1u) << "the newest waits for the pause";
    rig.shell.loop.advance(0.02);
    ASSERT_TRUE(rig.spin([&] { return volumes().size() == 2; }));
    EXPECT_EQ(volumes(), (std::vector<double>{0.1, 0.0})) << "150, 30 and 40 were never sent";
    // The second send starts a pause of its own. It has to run out before the next change counts
    // as made when idle.
    ASSERT_TRUE(rig.spin([&] { return rig.shell.loop.pendingTimers() > 0; }));
    rig.shell.loop.advance(0.2);
    // Idle again: the next change goes at once, and the player's own change shows.
    rig.spotify->setVolume(65);
    ASSERT_TRUE(rig.spin([&] { return volumes().size() == 3; }));
    EXPECT_DOUBLE_EQ(volumes().back(), 0.65);
    ASSERT_TRUE(rig.spin([&] { return rig.shell.loop.pendingTimers() > 0; }));
    rig.shell.loop.advance(0.2);
    ASSERT_TRUE(player->send({{"volume", 0.42}}));
    // With nothing waiting to be sent, the player's 0.42 is taken over as 42.
    ASSERT_TRUE(rig.spin([&] { return rig.spotify->volume.get() == 42; }));
}

TEST(SpotifyController, CoversFromTheImageHostAndTheirCache) {
    SpotifyRig rig;
    // Atomic because the server's handlers run on its own threads while the test reads the counts.
    std::atomic<int> imageRequests{0}, oembedRequests{0};
    const std::string png = whitePng();
    LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    server.server().Get(R"(/image/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        ++imageRequests;
        if (req.matches[1] == "missing") {
            res.status = 404;
            return;
        }
        // Succeeds as a request but does not decode as an image, so it tests a different failure
        // from the 404 above.
        if (req.matches[1] == "text") {
            res.set_content("not an image", "text/plain");
            return;
        }
        res.set_content(png, "image/png");
    });
    server.server().Get("/oembed", [&](const httplib::Request& req, httplib::Response& res) {
        ++oembedRequests;
        // The page address carries the track id, so a track named "foreign" gets a thumbnail
        // outside the image hosts.
        const std::string page = req.get_param_value("url");
        const std::string thumb = page.find("foreign") != std::string::npos ? "https://evil.example/x.png"
                                                                            : "https://i.scdn.co/image/from-oembed";
        res.set_content(nlohmann::json{{"thumbnail_url", thumb}}.dump(), "application/json");
    });
    server.start();
    // The controller still builds and checks the real https addresses; only the connection is
    // redirected to the loopback server.
    Http::setHostOverride("https://i.scdn.co", server.baseUrl());
    Http::setHostOverride("https://open.spotify.com", server.baseUrl());
    // The overrides are static and would outlast this test. The destructor clears them on an early
    // return too, such as the skip just below or a failed ASSERT.
    struct Restore {
        ~Restore() { Http::clearHostOverrides(); }
    } restore;

    NEED_BUS(rig);
    rig.make();
    rig.activate(PillId::spotify);
    auto player = rig.player("spotify", "Spotify");
    auto show = [&](std::string id, std::string art = "") {
        // Turns the id back into the player's path: in "spotify:track:a0" the colons are at 7 and
        // 13, so the kind is the five characters from 8 and the rest starts at 14, giving
        // "/com/spotify/track/a0".
        const std::string mpris = "/com/spotify/" + id.substr(id.find(':') + 1, id.rfind(':') - id.find(':') - 1) +
                                  "/" + id.substr(id.rfind(':') + 1);
        EXPECT_TRUE(rig.show(*player, mpris, "Song " + id, 100, art)) << id;
        // Ends when a cover is shown or loading has stopped. The result is ignored because having
        // no cover is a valid outcome, which the return value reports.
        rig.spin([&] { return rig.spotify->artwork.get() || !rig.spotify->artworkLoading(); });
        return rig.spotify->artwork.get() != nullptr;
    };
    // Without an address from the player the cover comes through the web player's oEmbed thumbnail.
    EXPECT_TRUE(show("spotify:track:a0"));
    EXPECT_EQ(oembedRequests.load(), 1);
    EXPECT_EQ(imageRequests.load(), 1);
    // A thumbnail on a foreign host is never fetched; an advertisement has no page at all.
    EXPECT_FALSE(show("spotify:track:foreign"));
    EXPECT_FALSE(show("spotify:ad:1"));
    EXPECT_EQ(imageRequests.load(), 1);
    // With a0 these make thirteen covers, one more than the cache keeps, so the oldest is dropped.
    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(show("spotify:track:a" + std::to_string(i)));
    EXPECT_EQ(rig.spotify->artworkCacheOrder().size(), 12u);
    EXPECT_EQ(rig.spotify->artworkCacheOrder().front(), "spotify:track:a1") << "a0, stored first, is gone";
    const int before = imageRequests.load();
    EXPECT_TRUE(show("spotify:track:a5")) << "a cached cover shows at once";
    EXPECT_EQ(imageRequests.load(), before);
    EXPECT_TRUE(show("spotify:track:a0"));
    EXPECT_EQ(imageRequests.load(), before + 1) << "the evicted cover is fetched again";

    // The player's address on the image host is used as is, one on the web player's host moves to the image host;
    // one that fails leaves no artwork.
    int n = imageRequests.load();
    const int oembeds = oembedRequests.load();
    EXPECT_TRUE(show("spotify:track:b1", "https://i.scdn.co/image/b1"));
    EXPECT_TRUE(show("spotify:track:b2", "https://open.spotify.com/image/b2"));
    EXPECT_EQ(imageRequests.load(), n + 2);
    EXPECT_EQ(oembedRequests.load(), oembeds) << "no oEmbed while the player names a cover";
    for (const char* path : {"missing", "text"}) {
        n = imageRequests.load();
        // Advertisements have no page for oEmbed, so the player's address is the only possible
        // source of a cover here. The request is made once and still yields nothing.
        EXPECT_FALSE(show(std::string("spotify:ad:") + path, std::string("https://i.scdn.co/image/") + path)) << path;
        EXPECT_EQ(imageRequests.load(), n + 1) << path;
    }
    // A cover anywhere but the image hosts is never fetched.
    n = imageRequests.load();
    // The loopback server would answer this address with a valid picture, so the unchanged count
    // shows that the address was refused before any request.
    EXPECT_FALSE(show("spotify:ad:local", server.baseUrl() + "/image/local"));
    EXPECT_EQ(imageRequests.load(), n);
}
