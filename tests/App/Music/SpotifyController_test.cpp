// The Spotify controller against a scripted player: its state script and answers, the broadcast, the pill's name,
// position maths, the commands with their optimistic changes, read-back and throttled volume on the virtual clock,
// the permission bookkeeping, and covers fetched from a loopback image host with their cache.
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

struct SpotifyRig : PlayerRig {
    Http http{&shell.loop};
    std::unique_ptr<SpotifyController> spotify;

    void make() {
        SpotifyController::Services s;
        s.state = &state();
        s.defaults = &defaults();
        s.center = &center;
        s.loop = &shell.loop;
        s.scripts = &scripts;
        s.apps = &apps;
        s.http = &http;
        spotify = std::make_unique<SpotifyController>(s);
    }
    void settle() {
        PlayerRig::settle([this] { spotify->waitForScripts(); });
    }
    void notify(BroadcastInfo info) {
        apps.broadcast("com.spotify.client.PlaybackStateChanged", info);
        shell.loop.runPending();
    }
    double now() { return shell.loop.clock().now(); }
};

ScriptOutcome stateAnswer(std::string ps, std::string id, std::string name, double durationMs, double pos,
                          bool shuffle, bool repeat, double volume, std::string artwork = "") {
    return ScriptOutcome::success(ScriptDescriptor::list({
        ScriptDescriptor::text(ps), ScriptDescriptor::text(id), ScriptDescriptor::text(name),
        ScriptDescriptor::text("Ann feat. Zar"), ScriptDescriptor::text("LP"), ScriptDescriptor::number(durationMs),
        ScriptDescriptor::number(pos), ScriptDescriptor::flag(shuffle), ScriptDescriptor::flag(repeat),
        ScriptDescriptor::number(volume), ScriptDescriptor::text(artwork),
    }));
}

BroadcastInfo playing(std::string id, std::string name, std::optional<double> durationMs, std::optional<double> pos,
                      std::string st = "Playing") {
    BroadcastInfo info{{"Player State", st}, {"Track ID", id}, {"Name", name}, {"Artist", std::string("Ann")},
                       {"Album", std::string("LP")}};
    if (durationMs) info["Duration"] = *durationMs;
    if (pos) info["Playback Position"] = *pos;
    return info;
}

}  // namespace

TEST(SpotifyController, StateScriptAndCommandTexts) {
    const std::string script = SpotifyController::stateScript();
    EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 34) << "35 lines, no final line feed";
    EXPECT_EQ(script.rfind("    tell application id \"com.spotify.client\"\n        set ps to player state as string\n", 0), 0u);
    EXPECT_NE(script.find("\n        return {ps, tid, n, ar, al, du, pp, shuffling, repeating, sound volume, au}\n    "
                          "end tell"),
              std::string::npos);
    EXPECT_NE(script.find("        if ps is \"stopped\" then return {ps}\n        try\n            set tr to current "
                          "track\n            set tid to id of tr\n        on error\n            return "
                          "{\"stopped\"}\n        end try"),
              std::string::npos);
    EXPECT_EQ(SpotifyController::command("next track"), "tell application id \"com.spotify.client\" to next track");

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
    for (const W& w : web) EXPECT_EQ(SpotifyTrack{w.id}.webURL(), w.url) << w.id;

    struct I {
        const char* in;
        bool ok;
    } images[] = {
        {"https://i.scdn.co/image/ab67", true},       {" https://I.SCDN.CO/image/x ", true},
        {"https://mosaic.scdn.co/640/x", true},       {"https://image-cdn-fa.spotifycdn.com/x", true},
        {"http://i.scdn.co/image/ab67", false},       {"https://evil.com/i.scdn.co", false},
        {"https://scdn.co.evil.com/x", false},        {"https://notscdn.co/x", false},
        {"", false},
    };
    for (const I& i : images) EXPECT_EQ(SpotifyController::spotifyImageURL(i.in).has_value(), i.ok) << i.in;
    EXPECT_EQ(SpotifyController::oEmbedURL("https://open.spotify.com/track/abc"),
              "https://open.spotify.com/oembed?url=https://open.spotify.com/track/abc");
}

TEST(SpotifyController, StateAnswersFillTheMirror) {
    SpotifyRig rig;
    rig.apps.running.insert(SpotifyController::bundleId);
    rig.make();
    rig.activate(PillId::spotify);
    rig.scripts.answer([](const std::string&) {
        return stateAnswer("playing", "spotify:track:t1", "Song (Live)", 200'000, 61.5, true, false, 49.5);
    });
    rig.settle();
    ASSERT_EQ(rig.scripts.count(), 1u) << "switching the pill on reads the state";
    ASSERT_TRUE(rig.spotify->track.get());
    const SpotifyTrack& t = *rig.spotify->track.get();
    EXPECT_EQ(t.title, "Song");
    EXPECT_EQ(t.artist, "Ann");
    EXPECT_EQ(t.album, "LP");
    EXPECT_DOUBLE_EQ(t.duration, 200);
    EXPECT_EQ(t.artworkURL, std::nullopt);
    EXPECT_TRUE(rig.spotify->isPlaying.get());
    EXPECT_TRUE(rig.spotify->shuffling.get());
    EXPECT_FALSE(rig.spotify->repeating.get());
    EXPECT_EQ(rig.spotify->volume.get(), 50) << "halves away from zero";
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now()), 61.5);
    EXPECT_EQ(rig.pillName(PillId::spotify), "Song");
    EXPECT_EQ(rig.reveals, 1);
    EXPECT_EQ(rig.defaults().findBool(SpotifyController::grantKey), true);

    struct Case {
        ScriptOutcome answer;
        bool cleared;
    } cases[] = {
        {ScriptOutcome::success(ScriptDescriptor::list({ScriptDescriptor::text("stopped")})), true},
        {listAnswer({"playing", "a", "b", "c", "d", "e", "f", "g", "h", "i"}), true},
        {ScriptOutcome::success(ScriptDescriptor::list({})), true},
        {ScriptOutcome::failure(-600), false},
    };
    for (const Case& c : cases) {
        rig.scripts.answer([](const std::string&) {
            return stateAnswer("paused", "spotify:track:t1", "Song", 200'000, 10, false, false, 40);
        });
        rig.spotify->refresh();
        rig.settle();
        ASSERT_TRUE(rig.spotify->track.get());
        rig.scripts.answer([&](const std::string&) { return c.answer; });
        rig.spotify->refresh();
        rig.settle();
        EXPECT_EQ(!rig.spotify->track.get().has_value(), c.cleared);
    }
    EXPECT_EQ(rig.pillName(PillId::spotify), "Song") << "an error changes nothing";
}

TEST(SpotifyController, BroadcastsAndThePillName) {
    SpotifyRig rig;
    rig.make();
    rig.notify(playing("spotify:track:t1", "Song", 180'000, 5));
    EXPECT_FALSE(rig.spotify->track.get()) << "pill off";
    rig.activate(PillId::spotify);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 0u) << "Spotify closed: no script";

    rig.notify(playing("spotify:track:t1", "Song - 2011 Remaster", 180'000, 5));
    ASSERT_TRUE(rig.spotify->track.get());
    EXPECT_EQ(rig.spotify->track.get()->title, "Song");
    EXPECT_TRUE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.reveals, 1);
    EXPECT_EQ(rig.pillName(PillId::spotify), "Song");

    // An empty track id keeps the track but takes the position and the playing flag.
    rig.notify(playing("", "Other", std::nullopt, 30, "Paused"));
    EXPECT_EQ(rig.spotify->track.get()->title, "Song");
    EXPECT_FALSE(rig.spotify->isPlaying.get());
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now() + 100), 30);

    struct N {
        std::string id, name, pill;
    } names[] = {
        {"spotify:ad:1", "Buy now", "Advertisement"},
        {"spotify:track:t2", "", "Spotify"},
        {"spotify:track:t3", "(Intro)", "(Intro)"},
    };
    for (const N& n : names) {
        rig.notify(playing(n.id, n.name, 1000, 0));
        EXPECT_EQ(rig.pillName(PillId::spotify), n.pill) << n.id;
    }
    rig.notify({{"Player State", std::string("Stopped")}});
    EXPECT_FALSE(rig.spotify->track.get());
    EXPECT_EQ(rig.pillName(PillId::spotify), "Spotify");

    // Switching off clears at once.
    rig.notify(playing("spotify:track:t1", "Song", 1000, 0));
    rig.deactivate(PillId::spotify);
    EXPECT_FALSE(rig.spotify->track.get());
    EXPECT_FALSE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.scripts.count(), 0u) << "without a grant a broadcast never scripts";
}

TEST(SpotifyController, PositionMaths) {
    SpotifyRig rig;
    rig.make();
    rig.activate(PillId::spotify);
    const double t0 = rig.now();
    rig.notify(playing("spotify:track:t1", "Song", 100'000, 40));
    struct P {
        double at, want;
    } cases[] = {{t0 - 10, 40}, {t0, 40}, {t0 + 15.5, 55.5}, {t0 + 1000, 100}};
    for (const P& p : cases) EXPECT_DOUBLE_EQ(rig.spotify->position(p.at), p.want) << p.at - t0;

    // Pausing freezes the position reached; resuming goes on from it.
    rig.shell.loop.advance(10);
    rig.notify(playing("spotify:track:t1", "Song", 100'000, std::nullopt, "Paused"));
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now() + 30), 50);
    rig.notify(playing("spotify:track:t1", "Song", 100'000, std::nullopt));
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now() + 5), 55);

    // Without a duration the position is not capped.
    rig.notify(playing("spotify:track:t2", "Song", std::nullopt, 10));
    EXPECT_DOUBLE_EQ(rig.spotify->position(rig.now() + 5000), 5010);
}

TEST(SpotifyController, CommandsTheirTextsAndReadBack) {
    SpotifyRig rig;
    rig.make();
    rig.activate(PillId::spotify);
    rig.notify(playing("spotify:track:t1", "Song", 120'000, 0, "Paused"));
    // Not running: nothing at all, the mirror included.
    rig.spotify->setShuffling(true);
    rig.spotify->playPause();
    rig.spotify->seek(30);
    rig.spotify->setVolume(80);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 0u);
    EXPECT_FALSE(rig.spotify->shuffling.get());
    EXPECT_FALSE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.spotify->volume.get(), 50);

    rig.apps.running.insert(SpotifyController::bundleId);
    struct S {
        double to;
        const char* sent;
        double anchor;
    } seeks[] = {{-5, "0", 0}, {61.5, "62", 61.5}, {61.4, "61", 61.4}, {500, "119", 119}};
    for (const S& s : seeks) {
        rig.scripts.clear();
        rig.spotify->seek(s.to);
        rig.settle();
        EXPECT_EQ(rig.scripts.sent(),
                  (std::vector<std::string>{SpotifyController::command(std::string("set player position to ") + s.sent)}));
        EXPECT_DOUBLE_EQ(rig.spotify->positionAnchor.get(), s.anchor);
    }
    rig.scripts.clear();
    rig.spotify->setShuffling(true);
    rig.spotify->setRepeating(false);
    rig.spotify->play();
    rig.spotify->pause();
    rig.settle();
    EXPECT_TRUE(rig.spotify->shuffling.get());
    EXPECT_EQ(rig.scripts.sent(), (std::vector<std::string>{
                                      SpotifyController::command("set shuffling to true"),
                                      SpotifyController::command("set repeating to false"),
                                      SpotifyController::command("play"),
                                      SpotifyController::command("pause"),
                                  }));
    rig.shell.loop.advance(1);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 4u) << "play and pause never read back";

    // The toggle turns playing on at once, reveals, and reads the state back 0.35 s after the answer.
    rig.scripts.clear();
    rig.spotify->playPause();
    EXPECT_TRUE(rig.spotify->isPlaying.get());
    EXPECT_EQ(rig.reveals, 1);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent(), (std::vector<std::string>{SpotifyController::command("playpause")}));
    rig.shell.loop.advance(0.34);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 1u);
    rig.shell.loop.advance(0.02);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent().back(), SpotifyController::stateScript());

    // A refused next: no read-back, the flag is up and the key false.
    rig.scripts.clear();
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(kScriptNotPermitted); });
    rig.spotify->nextTrack();
    rig.settle();
    rig.shell.loop.advance(1);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent(), (std::vector<std::string>{SpotifyController::command("next track")}));
    EXPECT_TRUE(rig.spotify->automationDenied.get());
    EXPECT_EQ(rig.defaults().findBool(SpotifyController::grantKey), false);

    // No seek during an advertisement or without a track.
    rig.scripts.clear();
    rig.notify(playing("spotify:ad:9", "Ad", 30'000, 0));
    rig.spotify->seek(10);
    rig.notify({{"Player State", std::string("Stopped")}});
    rig.spotify->seek(10);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 0u);
}

TEST(SpotifyController, VolumeChangesCollapseIntoTheNewest) {
    SpotifyRig rig;
    rig.apps.running.insert(SpotifyController::bundleId);
    rig.make();
    rig.activate(PillId::spotify);
    rig.settle();
    rig.scripts.clear();
    rig.scripts.hold(true);
    // A drag: each change is its own event.
    for (int v : {10, 150, 30, 40, -3}) {
        rig.spotify->setVolume(v);
        rig.shell.loop.runPending();
    }
    EXPECT_EQ(rig.spotify->volume.get(), 0) << "clamped and shown at once";
    rig.scripts.hold(false);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent(), (std::vector<std::string>{SpotifyController::command("set sound volume to 10")}));

    // A read-back while a value waits leaves the volume alone.
    rig.scripts.answer([](const std::string& s) {
        if (s == SpotifyController::stateScript())
            return stateAnswer("playing", "spotify:track:t1", "Song", 1000, 0, false, false, 77);
        return ScriptOutcome::success(ScriptDescriptor::text(""));
    });
    rig.spotify->refresh();
    rig.settle();
    EXPECT_EQ(rig.spotify->volume.get(), 0);

    rig.shell.loop.advance(0.11);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent().back(), SpotifyController::stateScript()) << "the newest waits for the pause";
    rig.shell.loop.advance(0.02);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent().back(), SpotifyController::command("set sound volume to 0"));
    rig.shell.loop.advance(1);
    rig.settle();
    const auto sent = rig.scripts.sent();
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string& s) { return s.find("sound volume to") != std::string::npos; }),
              2)
        << "150, 30 and 40 were never sent";
    // Idle again: the next change goes at once.
    rig.spotify->setVolume(65);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent().back(), SpotifyController::command("set sound volume to 65"));
}

TEST(SpotifyController, CoversFromTheImageHostAndTheirCache) {
    SpotifyRig rig;
    std::atomic<int> imageRequests{0}, oembedRequests{0};
    ui::Bitmap red;
    red.width = red.height = 2;
    red.rgba = std::vector<uint8_t>(16, 255);
    TempDir dir;
    ASSERT_TRUE(red.savePNG(dir.path() / "c.png"));
    const std::string png = *readFile(dir.path() / "c.png");
    LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    server.server().Get(R"(/image/(.*))", [&](const httplib::Request& req, httplib::Response& res) {
        ++imageRequests;
        if (req.matches[1] == "missing") {
            res.status = 404;
            return;
        }
        if (req.matches[1] == "text") {
            res.set_content("not an image", "text/plain");
            return;
        }
        res.set_content(png, "image/png");
    });
    server.server().Get("/oembed", [&](const httplib::Request& req, httplib::Response& res) {
        ++oembedRequests;
        const std::string page = req.get_param_value("url");
        const std::string thumb = page.find("foreign") != std::string::npos ? "https://evil.example/x.png"
                                                                            : "https://i.scdn.co/image/from-oembed";
        res.set_content(nlohmann::json{{"thumbnail_url", thumb}}.dump(), "application/json");
    });
    server.start();
    Http::setHostOverride("https://i.scdn.co", server.baseUrl());
    Http::setHostOverride("https://open.spotify.com", server.baseUrl());
    struct Restore {
        ~Restore() { Http::clearHostOverrides(); }
    } restore;

    rig.make();
    rig.activate(PillId::spotify);
    auto show = [&](std::string id) {
        rig.notify(playing(id, "Song " + id, 1000, 0));
        rig.shell.loop.runUntil([&] { return rig.spotify->artwork.get() || !rig.spotify->artworkLoading(); });
        return rig.spotify->artwork.get() != nullptr;
    };
    // Without a scripted address the cover comes through the web player's oEmbed thumbnail.
    EXPECT_TRUE(show("spotify:track:a0"));
    EXPECT_EQ(oembedRequests.load(), 1);
    EXPECT_EQ(imageRequests.load(), 1);
    // A thumbnail on a foreign host is never fetched; an advertisement has no page at all.
    EXPECT_FALSE(show("spotify:track:foreign"));
    EXPECT_FALSE(show("spotify:ad:1"));
    EXPECT_EQ(imageRequests.load(), 1);
    for (int i = 1; i <= 12; ++i) EXPECT_TRUE(show("spotify:track:a" + std::to_string(i)));
    EXPECT_EQ(rig.spotify->artworkCacheOrder().size(), 12u);
    EXPECT_EQ(rig.spotify->artworkCacheOrder().front(), "spotify:track:a1") << "a0, stored first, is gone";
    const int before = imageRequests.load();
    EXPECT_TRUE(show("spotify:track:a5")) << "a cached cover shows at once";
    EXPECT_EQ(imageRequests.load(), before);
    EXPECT_TRUE(show("spotify:track:a0"));
    EXPECT_EQ(imageRequests.load(), before + 1) << "the evicted cover is fetched again";

    // A scripted address on the image host is used as is; one that fails leaves no artwork, and the next try
    // fetches again.
    rig.apps.running.insert(SpotifyController::bundleId);
    rig.defaults().setBool(SpotifyController::grantKey, true);
    for (const char* path : {"missing", "text"}) {
        rig.scripts.answer([&](const std::string&) {
            return stateAnswer("playing", std::string("spotify:ad:") + path, "X", 1000, 0, false, false, 50,
                               std::string("https://i.scdn.co/image/") + path);
        });
        const int n = imageRequests.load();
        rig.spotify->refresh();
        rig.settle();
        rig.shell.loop.runUntil([&] { return imageRequests.load() > n && !rig.spotify->artworkLoading(); });
        EXPECT_EQ(rig.spotify->artwork.get(), nullptr) << path;
        rig.spotify->refresh();
        rig.settle();
        rig.shell.loop.runUntil([&] { return imageRequests.load() > n + 1 && !rig.spotify->artworkLoading(); });
        EXPECT_EQ(imageRequests.load(), n + 2) << path << ": tried again";
    }
}
