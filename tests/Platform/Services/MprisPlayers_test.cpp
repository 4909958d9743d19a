/*
 * Runs the MPRIS mirror against scripted fake players on a private session bus, so what it shows
 * and what it sends can be compared with what each fake published and received. Data goes both
 * ways: a fake's properties and signals reach the mirror, whose change notices the rig records,
 * and commands on the mirror end up in the fake's call log. The tests wait by spinning until a
 * condition holds, because answers and signals arrive later. Lengths and positions are seconds in
 * the mirror and microseconds on the bus.
 */
#include "Platform/Services/MprisPlayers.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/FakeMprisPlayer.h"
#include "support/Xvfb.h"

namespace {

using namespace lf;
using test::FakeMprisPlayer;

const std::string kSpotify = "org.mpris.MediaPlayer2.spotify";
const std::string kRhythmbox = "org.mpris.MediaPlayer2.rhythmbox";

// Members are destroyed in reverse order, so the subscription ends first, then the change list and
// the mirror go, and the bus goes last. The observer captures this, so a rig must stay where it is
// once started.
struct MirrorRig {
    test::PrivateSessionBus bus;
    std::optional<MprisPlayers> players;
    std::vector<std::pair<std::string, MprisChange>> changes;
    Subscription watch;

    // Separate from construction so that a test can first put players on the bus and give them
    // state, which the mirror then finds in its first read.
    void start() {
        players.emplace(MprisPlayers::Options{bus.address()});
        watch = players->observe([this](const std::string& name, MprisChange c) { changes.emplace_back(name, c); });
    }
    // Searches everything recorded since the list was last cleared, so a change that came earlier
    // satisfies it at once. A test waiting for a repeat of the same change must clear the list
    // before causing it.
    bool saw(const std::string& name, MprisChange c) {
        return test::spinUntil([&] {
            return std::find(changes.begin(), changes.end(), std::make_pair(name, c)) != changes.end();
        });
    }
    std::optional<MprisPlayer> player(const std::string& name) { return players->player(name); }
    // Runs one command and gives its outcome.
    template <class F>
    std::optional<bool> outcome(F command) {
        // Three outcomes stay apart: true, false, and empty when no answer came before the wait
        // ended. Comparing with false therefore also proves that the callback ran.
        std::optional<bool> result;
        command([&](bool ok) { result = ok; });
        test::spinUntil([&] { return result.has_value(); });
        return result;
    }
};

// A read sent before a change the player signals can be answered after the signal, with the value from before it:
// the signalled value stays, whether the read is the first one of a player that just came or one asked later.
TEST(MprisPlayers, AnAnswerOlderThanASignalLeavesTheSignalledTrack) {
    MirrorRig rig;
    if (!rig.bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    FakeMprisPlayer spotify(rig.bus.address(), "spotify", "Spotify", "spotify");
    ASSERT_TRUE(spotify.ready());
    ASSERT_TRUE(spotify.track("/com/spotify/track/one", "One", "Ann", "LP", 200));
    ASSERT_TRUE(spotify.status("Playing"));
    auto trackIs = [&](const std::string& id) {
        auto p = rig.player(kSpotify);
        return p && p->trackId == id;
    };

    // The first read, out while the track changes.
    ASSERT_TRUE(spotify.send({{"hold", true}}));
    rig.start();
    // The read must have reached the player before the track changes; otherwise it could be asked
    // after the change and there would be no stale answer to test.
    ASSERT_TRUE(test::spinUntil([&] { return spotify.count("GetAll") == 1; }));
    ASSERT_TRUE(spotify.track("/com/spotify/track/two", "Two", "Ann", "LP", 180));
    ASSERT_TRUE(spotify.send({{"release", true}}));
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::appeared));
    EXPECT_TRUE(trackIs("/com/spotify/track/two"));
    EXPECT_EQ(rig.player(kSpotify)->title, "Two");
    EXPECT_EQ(rig.player(kSpotify)->status, "Playing") << "what no signal changed comes from the read";

    // A later read, out while the track changes again.
    ASSERT_TRUE(spotify.send({{"hold", true}}));
    // Asks for a second full read, which is held like the first, so the count of GetAll goes from
    // 1 to 2.
    rig.players->reload(kSpotify);
    ASSERT_TRUE(test::spinUntil([&] { return spotify.count("GetAll") == 2; }));
    rig.changes.clear();
    ASSERT_TRUE(spotify.track("/com/spotify/track/three", "Three", "Ann", "LP", 160));
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::changed));  // the signal, told once its position is read
    ASSERT_TRUE(trackIs("/com/spotify/track/three"));
    // Drops the notice the signal caused, so the next wait can only be met by the one that follows
    // the released answer.
    rig.changes.clear();
    ASSERT_TRUE(spotify.send({{"release", true}}));
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::changed));  // the late answer, taken in
    EXPECT_TRUE(trackIs("/com/spotify/track/three"));
    // The length was 180 when the held read was asked and 160 in the signal, so 160 shows that the
    // rest of the track is kept along with its id.
    EXPECT_DOUBLE_EQ(rig.player(kSpotify)->length, 160);
}

TEST(MprisPlayers, MirrorsPlayersAsTheyComeChangeAndGo) {
    MirrorRig rig;
    if (!rig.bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    // One player is on the bus before the mirror starts, one comes after.
    FakeMprisPlayer spotify(rig.bus.address(), "spotify", "Spotify", "spotify");
    ASSERT_TRUE(spotify.ready());
    ASSERT_TRUE(spotify.track("/com/spotify/track/abc", "Song - 2011 Remaster", "Ann", "First Album", 200,
                              "https://i.scdn.co/image/abc"));
    // The position is in microseconds: 12'500'000 is the 12.5 seconds expected below.
    ASSERT_TRUE(spotify.send({{"position", 12'500'000}, {"volume", 0.8}}));
    ASSERT_TRUE(spotify.status("Playing"));
    rig.start();
    ASSERT_TRUE(rig.players->connected());
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::appeared));
    // This is a copy taken now; later changes do not show in it, so it is fetched again after each
    // change that matters.
    auto p = rig.player(kSpotify);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->identity, "Spotify");
    EXPECT_EQ(p->desktopEntry, "spotify");
    EXPECT_TRUE(p->canRaise);
    EXPECT_EQ(p->status, "Playing");
    EXPECT_EQ(p->trackId, "/com/spotify/track/abc");
    EXPECT_EQ(p->title, "Song - 2011 Remaster") << "the mirror keeps the player's own text";
    EXPECT_EQ(p->artist(), "Ann");
    EXPECT_EQ(p->album, "First Album");
    EXPECT_EQ(p->artUrl, "https://i.scdn.co/image/abc");
    EXPECT_DOUBLE_EQ(p->length, 200);
    EXPECT_DOUBLE_EQ(p->position, 12.5);
    ASSERT_TRUE(p->volume);
    EXPECT_DOUBLE_EQ(*p->volume, 0.8);
    EXPECT_EQ(p->loopStatus, "None");
    EXPECT_TRUE(p->hasShuffle);

    FakeMprisPlayer rhythmbox(rig.bus.address(), "rhythmbox", "Rhythmbox", "org.gnome.Rhythmbox3");
    ASSERT_TRUE(rhythmbox.ready());
    ASSERT_TRUE(rig.saw(kRhythmbox, MprisChange::appeared));
    EXPECT_EQ(rig.players->players().front().busName, kRhythmbox) << "the newest comes first";
    // A player that starts playing becomes the most recently active one.
    rig.changes.clear();
    // Spotify is already playing, so it is paused first: only then is the next status a change to
    // playing, which should move it ahead of Rhythmbox.
    ASSERT_TRUE(spotify.status("Paused"));
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::changed));
    EXPECT_EQ(rig.player(kSpotify)->status, "Paused");
    rig.changes.clear();
    ASSERT_TRUE(spotify.status("Playing"));
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::changed));
    EXPECT_EQ(rig.players->players().front().busName, kSpotify);

    // A new track replaces every field, missing ones included.
    rig.changes.clear();
    // Only a title is sent, so artists, art and length must fall back to empty or zero instead of
    // keeping older values.
    ASSERT_TRUE(rhythmbox.send({{"track", {{"title", "Only A Title"}}}}));
    ASSERT_TRUE(rig.saw(kRhythmbox, MprisChange::changed));
    p = rig.player(kRhythmbox);
    EXPECT_EQ(p->title, "Only A Title");
    EXPECT_TRUE(p->artists.empty());
    EXPECT_EQ(p->artUrl, "");
    EXPECT_EQ(p->length, 0);

    rig.changes.clear();
    spotify.quit();
    ASSERT_TRUE(rig.saw(kSpotify, MprisChange::vanished));
    EXPECT_FALSE(rig.player(kSpotify));
    ASSERT_EQ(rig.players->players().size(), 1u);
    EXPECT_EQ(rig.players->players().front().busName, kRhythmbox);
}

TEST(MprisPlayers, CommandsReachThePlayer) {
    MirrorRig rig;
    if (!rig.bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    FakeMprisPlayer player(rig.bus.address(), "vlc", "VLC media player", "vlc");
    ASSERT_TRUE(player.ready());
    ASSERT_TRUE(player.track("/org/videolan/vlc/playlist/7", "Tune", "Ann", "Album", 180));
    // The fake numbers playlists from zero, so "Road Trip" is /playlist/1 in the expected calls.
    ASSERT_TRUE(player.send({{"playlists", {"Morning", "Road Trip"}}}));
    rig.start();
    const std::string name = "org.mpris.MediaPlayer2.vlc";
    ASSERT_TRUE(rig.saw(name, MprisChange::appeared));
    MprisPlayers& m = *rig.players;

    // Each outcome is awaited before the next command goes out, which is what makes the order of
    // the recorded calls predictable.
    for (const char* method : {"PlayPause", "Next", "Previous", "Raise", "Pause"})
        EXPECT_EQ(rig.outcome([&](auto done) { m.call(name, method, done); }), true) << method;
    EXPECT_EQ(rig.outcome([&](auto done) { m.setPosition(name, 42.25, done); }), true);
    EXPECT_EQ(rig.outcome([&](auto done) { m.setVolume(name, 1.7, done); }), true);
    EXPECT_EQ(rig.outcome([&](auto done) { m.setShuffle(name, true, done); }), true);
    EXPECT_EQ(rig.outcome([&](auto done) { m.setLoopStatus(name, "Playlist", done); }), true);
    // The name differs from "Road Trip" in case only and must still match; "Evening" matches no
    // playlist and must fail.
    EXPECT_EQ(rig.outcome([&](auto done) { m.activatePlaylist(name, "road trip", done); }), true);
    EXPECT_EQ(rig.outcome([&](auto done) { m.activatePlaylist(name, "Evening", done); }), false);
    EXPECT_EQ(rig.outcome([&](auto done) { m.call(name, "NoSuchMethod", done); }), false);
    EXPECT_EQ(rig.outcome([&](auto done) { m.call("org.mpris.MediaPlayer2.absent", "Play", done); }), false);

    // The three commands expected to fail have no entry here, so the comparison also proves they
    // left nothing in this player's log.
    std::vector<nlohmann::json> expected = {
        {{"call", "PlayPause"}, {"args", nlohmann::json::array()}},
        {{"call", "Next"}, {"args", nlohmann::json::array()}},
        {{"call", "Previous"}, {"args", nlohmann::json::array()}},
        {{"call", "Raise"}, {"args", nlohmann::json::array()}},
        {{"call", "Pause"}, {"args", nlohmann::json::array()}},
        {{"call", "SetPosition"}, {"args", {"/org/videolan/vlc/playlist/7", 42'250'000}}},
        {{"call", "Set"}, {"args", {"Volume", 1.0}}},  // clamped before it is sent
        {{"call", "Set"}, {"args", {"Shuffle", true}}},
        {{"call", "Set"}, {"args", {"LoopStatus", "Playlist"}}},
        {{"call", "ActivatePlaylist"}, {"args", {"/playlist/1"}}},
    };
    EXPECT_EQ(player.calls(), expected);
    // The player's own signals bring the new values back into the mirror.
    EXPECT_TRUE(test::spinUntil([&] {
        // Polled, because a command's answer does not mean that the signal with the new value has
        // been taken in. An empty volume compares unequal to 1.0, so it keeps the wait going.
        auto p = rig.player(name);
        return p && p->shuffle && p->loopStatus == "Playlist" && p->volume == 1.0 && p->status == "Playing";
    }));
}

TEST(MprisPlayers, SeeksRelativelyWhenTheTrackHasNoPath) {
    MirrorRig rig;
    if (!rig.bus.ready()) GTEST_SKIP() << "no dbus-daemon";
    FakeMprisPlayer player(rig.bus.address(), "browser", "Web Browser");
    ASSERT_TRUE(player.ready());
    // The track carries no id, which SetPosition would need as its first argument, so the mirror
    // has to seek by an offset.
    ASSERT_TRUE(player.send({{"track", {{"title", "Clip"}, {"length", 60'000'000}}}, {"position", 10'000'000}}));
    rig.start();
    const std::string name = "org.mpris.MediaPlayer2.browser";
    ASSERT_TRUE(rig.saw(name, MprisChange::appeared));
    rig.changes.clear();
    EXPECT_EQ(rig.outcome([&](auto done) { rig.players->setPosition(name, 25, done); }), true);
    ASSERT_TRUE(rig.saw(name, MprisChange::seeked));
    EXPECT_DOUBLE_EQ(rig.player(name)->position, 25);
    ASSERT_FALSE(player.calls().empty());
    // The offset is the target less the known position: 25 s - 10 s = 15 s, sent as 15'000'000
    // microseconds.
    EXPECT_EQ(player.calls().back(), (nlohmann::json{{"call", "Seek"}, {"args", {15'000'000}}}));
}

TEST(MprisPlayers, WithoutABusNothingIsFoundAndCommandsFail) {
    MprisPlayers none(MprisPlayers::Options{"unix:path=/nonexistent/bus"});
    EXPECT_FALSE(none.connected());
    EXPECT_TRUE(none.players().empty());
    std::optional<bool> ok;
    none.call("org.mpris.MediaPlayer2.spotify", "Play", [&](bool r) { ok = r; });
    // Checked without spinning: with no connection the callback has to run before call returns.
    // Had it not run, the empty optional would differ from false.
    EXPECT_EQ(ok, false);
}

}  // namespace
