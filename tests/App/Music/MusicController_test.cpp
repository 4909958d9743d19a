// The music pill's controller against players on a private session bus: which player it follows (the most recently
// active one that is not Spotify), the mirror of its track, the pill's name and the reveal, and the commands that
// reach the player.
#include <gtest/gtest.h>

#include "App/Music/MusicController.h"
#include "App/Music/MusicTestSupport.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

// The tests drive fake players whose changes travel over the bus into the rig's player mirror and
// from there into the controller, which writes its own observables and the central state the pill
// is read from. Such a change shows only once bus events and posted loop work have run, so a test
// spins on the state it expects before it compares the rest. Commands go the other way, from the
// controller to the fake's call log. A test builds the rig, leaves if there is no bus, and only
// then calls make(), since music is null until that point.
struct MusicRig : MprisRig {
    std::unique_ptr<MusicController> music;

    // Kept out of construction because players is filled only when the bus came up: it is
    // dereferenced here, so NEED_BUS has to run first.
    void make() {
        MusicController::Services s;
        s.state = &state();
        s.center = &center;
        s.loop = &shell.loop;
        s.players = &*players;
        s.apps = &apps;
        // The command test installs only the second entry, so the search for something to open has
        // to pass over one that is not installed.
        s.launchable = {"org.gnome.Rhythmbox3", "org.videolan.VLC"};
        music = std::make_unique<MusicController>(s);
    }
    std::optional<std::string> followed() { return music->followedPlayer(); }
    // The answer of one of the controller's tasks.
    bool answer(std::function<Task<bool>()> make) {
        // Empty until the task has stored its result, which lets the spin tell an answer of false
        // from no answer yet. If the spin ends without one, the caller gets false.
        std::optional<bool> out;
        TaskHandle h = start([&out, make]() -> Task<void> { out = co_await make(); }, shell.loop);
        spin([&] { return out.has_value(); });
        return out.value_or(false);
    }
};

// A macro because GTEST_SKIP returns from the function it stands in, so it has to be expanded in
// the test body itself.
#define NEED_BUS(rig) \
    if (!(rig).ready()) GTEST_SKIP() << "no dbus-daemon"

const std::string kRhythmbox = "org.mpris.MediaPlayer2.rhythmbox";
const std::string kVlc = "org.mpris.MediaPlayer2.vlc";

}  // namespace

// A title loses its dash suffix and its closing bracket groups, one after another, but a cut that
// would leave nothing is not made: "(Intro)" and " - Remaster" come back whole. The cut goes to
// the last opening bracket, so "A (b (c))" keeps "A (b", and "Broken)" has no opening one to cut
// from. Outer spaces go, except where the title is nothing but spaces.
TEST(MusicController, TitleAndArtistCleanUp) {
    struct T {
        const char* in;
        const char* out;
    } titles[] = {
        {"Song - 2011 Remaster (Live)", "Song"},
        {"Song (feat. Ann) [Live]", "Song"},
        {"(Intro)", "(Intro)"},
        {"A (b (c))", "A (b"},
        {"Broken)", "Broken)"},
        {" - Remaster", " - Remaster"},
        {"  Padded  ", "Padded"},
        {"", ""},
        {"   ", "   "},
        {"Song - Live - 2010", "Song"},
        {"Song (Remix) (2011)", "Song"},
        {"[Intro]", "[Intro]"},
    };
    for (const T& t : titles) EXPECT_EQ(MusicController::shortTitle(t.in), t.out) << t.in;

    // An empty artist and a missing one both come out as nullopt. The marker counts in either case
    // but only as "feat." or "ft.", so "featuring" stays. " feat. Zar" would leave nothing and is
    // kept, and unlike a title, " Ann " keeps its spaces.
    struct A {
        std::optional<std::string> in, out;
    } artists[] = {
        {"Ann feat. Zar", "Ann"},
        {"Ann FEAT. Zar", "Ann"},
        {"Ann ft. Zar", "Ann"},
        {"Ann featuring Zar", "Ann featuring Zar"},
        {" feat. Zar", " feat. Zar"},
        {" Ann ", " Ann "},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const A& a : artists) EXPECT_EQ(MusicController::cleanArtist(a.in), a.out) << a.in.value_or("<none>");
}

// One continuous run: the reveal count and Rhythmbox's paused track carry over from step to step,
// so the steps cannot be reordered or split up.
TEST(MusicController, FollowsTheMostRecentlyActivePlayerButSpotify) {
    MusicRig rig;
    NEED_BUS(rig);
    rig.make();
    rig.activate(PillId::music);
    EXPECT_FALSE(rig.music->isMusicRunning());
    EXPECT_EQ(rig.pillName(PillId::music), "Apple Music");

    auto spotify = rig.player("spotify", "Spotify");
    ASSERT_TRUE(spotify->track("/com/spotify/track/s", "Spotify Song", "S", "SL", 100));
    ASSERT_TRUE(spotify->status("Playing"));
    // A fixed wait, because nothing is expected to change and so there is no condition to spin on.
    // Checked at once, the lines below could pass before Spotify's changes had arrived.
    test::spinFor(200);
    EXPECT_FALSE(rig.music->isMusicRunning()) << "Spotify has a pill of its own";
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);

    auto rhythmbox = rig.player("rhythmbox", "Rhythmbox");
    // The rig hands over a player that is paused and has no track, and that is already enough for
    // it to be followed.
    ASSERT_TRUE(rig.spin([&] { return rig.music->playerName.get() == std::optional<std::string>("Rhythmbox"); }));
    EXPECT_EQ(rig.followed(), kRhythmbox);
    EXPECT_EQ(rig.pillName(PillId::music), "Rhythmbox") << "no track yet: the player's own name";
    ASSERT_TRUE(rhythmbox->track("/org/gnome/Rhythmbox3/Track/1", "Song - Remaster", "Ann feat. Zar", "LP", 200));
    ASSERT_TRUE(rhythmbox->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.state().musicPlaying.get(); }));
    EXPECT_EQ(rig.music->trackTitle.get(), "Song");
    EXPECT_EQ(rig.music->artist.get(), "Ann");
    EXPECT_EQ(rig.music->album.get(), "LP");
    EXPECT_TRUE(rig.music->isPlaying.get());
    EXPECT_EQ(rig.pillName(PillId::music), "Song");
    EXPECT_EQ(rig.reveals, 1);

    // The pill's name follows the track; pausing and playing again reveals once more.
    ASSERT_TRUE(rhythmbox->track("/org/gnome/Rhythmbox3/Track/2", "Next One (Live)", "Bo", "", 100));
    ASSERT_TRUE(rig.spin([&] { return rig.pillName(PillId::music) == "Next One"; }));
    EXPECT_EQ(rig.music->album.get(), std::nullopt);
    // The reveal belongs to the start of playback, not to a new track, so the count stays at 1.
    EXPECT_EQ(rig.reveals, 1);
    ASSERT_TRUE(rhythmbox->status("Paused"));
    ASSERT_TRUE(rig.spin([&] { return !rig.state().musicPlaying.get(); }));
    EXPECT_EQ(rig.music->trackTitle.get(), "Next One") << "a paused track stays";

    // Another player starts playing: it is followed now, under its own name.
    auto vlc = rig.player("vlc", "VLC media player");
    ASSERT_TRUE(vlc->track("/org/videolan/vlc/playlist/3", "Film Theme", "Orchestra", "OST", 300));
    ASSERT_TRUE(vlc->status("Playing"));
    ASSERT_TRUE(rig.spin([&] { return rig.music->trackTitle.get() == std::optional<std::string>("Film Theme"); }));
    EXPECT_EQ(rig.followed(), kVlc);
    EXPECT_EQ(rig.music->playerName.get(), "VLC media player");
    // musicPlaying fell with Rhythmbox's pause and rose again with VLC, which makes the second
    // reveal.
    EXPECT_EQ(rig.reveals, 2);
    ASSERT_TRUE(vlc->status("Stopped"));
    ASSERT_TRUE(rig.spin([&] { return !rig.music->trackTitle.get(); }));
    EXPECT_EQ(rig.pillName(PillId::music), "VLC media player") << "stopped: no track, whatever the player lists";

    // It quits: back to the other one; that one quits: the idle card's state.
    vlc->quit();
    ASSERT_TRUE(rig.spin([&] { return rig.followed() == std::optional<std::string>(kRhythmbox); }));
    // No track is sent again here: the title has to come from what Rhythmbox still reports, paused
    // since before VLC appeared.
    ASSERT_TRUE(rig.spin([&] { return rig.music->trackTitle.get() == std::optional<std::string>("Next One"); }));
    EXPECT_EQ(rig.music->playerName.get(), "Rhythmbox");
    rhythmbox->quit();
    ASSERT_TRUE(rig.spin([&] { return !rig.music->isMusicRunning(); }));
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_EQ(rig.music->playerName.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
    EXPECT_EQ(rig.pillName(PillId::music), "Apple Music");
}

// The rig's constructor switches every integration off, so the player arrives and plays while the
// pill is off.
TEST(MusicController, ThePillSwitchedOffMirrorsNothing) {
    MusicRig rig;
    NEED_BUS(rig);
    rig.make();
    auto player = rig.player("rhythmbox", "Rhythmbox");
    ASSERT_TRUE(player->track("/t/1", "Song", "Ann", "LP", 100));
    ASSERT_TRUE(player->status("Playing"));
    test::spinFor(200);
    // Runs what the wait may have left posted, so that a late update would still be caught by the
    // checks below.
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
    EXPECT_EQ(rig.reveals, 0);
    EXPECT_TRUE(rig.music->isMusicRunning()) << "commands still reach it";
    // Switched on: the playing track at once; switched off: cleared at once.
    rig.activate(PillId::music);
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), "Song");
    EXPECT_EQ(rig.pillName(PillId::music), "Song");
    EXPECT_EQ(rig.reveals, 1);
    // No loop pass stands between this switch and the checks, so the clearing has to happen within
    // the switch itself.
    rig.deactivate(PillId::music);
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
}

TEST(MusicController, CommandsReachTheFollowedPlayer) {
    MusicRig rig;
    NEED_BUS(rig);
    rig.make();
    rig.activate(PillId::music);
    // Keeps three results apart: the percentage, nullopt when the controller reports no volume,
    // and -1 when the callback did not run before the spin ended.
    auto volumeOf = [&](MusicController& m) {
        std::optional<std::optional<int>> v;
        m.getVolume([&](std::optional<int> r) { v = r; });
        rig.spin([&] { return v.has_value(); });
        return v.value_or(std::optional<int>(-1));
    };
    // No player: nothing to send, no volume, no playlist; opening starts the first installed player.
    rig.music->playPause();
    // The log compared at the end holds one PlayPause and two Set calls, all from later lines, so
    // neither of these two commands may be held back for a player that comes later.
    rig.music->setVolume(30);
    EXPECT_EQ(volumeOf(*rig.music), std::nullopt);
    rig.music->openMusic();
    EXPECT_TRUE(rig.apps.openedApps.empty()) << "none installed";
    EXPECT_EQ(rig.music->openableName(), std::nullopt);
    rig.apps.installed["org.videolan.VLC"] = "/usr/share/applications/vlc.desktop";
    EXPECT_EQ(rig.music->openableName(), "VLC media player");
    rig.music->openMusic();
    EXPECT_EQ(rig.apps.openedApps, std::vector<std::string>{"/usr/share/applications/vlc.desktop"});

    // On the bus next to Rhythmbox, so that a command sent to the wrong player would show in its
    // log.
    auto spotify = rig.player("spotify", "Spotify");
    auto player = rig.player("rhythmbox", "Rhythmbox");
    ASSERT_TRUE(player->send({{"playlists", {"Morning", "Road Trip"}}, {"volume", 0.5}}));
    ASSERT_TRUE(rig.spin([&] { return rig.players->player(kRhythmbox)->volume == 0.5; }));
    // The bus carries the volume as a fraction and the controller speaks in percent, so 0.5 reads
    // as 50.
    EXPECT_EQ(volumeOf(*rig.music), 50);
    rig.music->playPause();
    rig.music->nextTrack();
    rig.music->previousTrack();
    rig.music->pause();
    rig.music->play();
    rig.music->setVolume(130);
    // 130 is capped at 100, which is 1.0 on the bus. Waiting for it gives the relative step a
    // known base: 100 - 25 = 75, or 0.75.
    ASSERT_TRUE(rig.spin([&] { return rig.players->player(kRhythmbox)->volume == 1.0; }));
    rig.music->adjustVolume(-25);
    ASSERT_TRUE(rig.spin([&] { return rig.players->player(kRhythmbox)->volume == 0.75; }));
    EXPECT_EQ(volumeOf(*rig.music), 75);
    // Part of a name in another case is enough: "road" finds "Road Trip". "Evening" finds neither
    // playlist and must send nothing, as the single ActivatePlaylist in the log shows.
    EXPECT_TRUE(rig.answer([&] { return rig.music->playPlaylist("road"); }));
    EXPECT_FALSE(rig.answer([&] { return rig.music->playPlaylist("Evening"); }));
    EXPECT_FALSE(rig.answer([&] { return rig.music->playSearch("Ann"); })) << "no library search over the bus";
    EXPECT_EQ(rig.music->openableName(), "Rhythmbox") << "the running player first";
    rig.music->openMusic();
    // Raise is the last command sent, so the log is read only after it has been counted.
    ASSERT_TRUE(rig.spin([&] { return player->count("Raise") == 1; }));
    std::vector<std::string> calls;
    for (const auto& c : player->calls()) calls.push_back(c["call"].get<std::string>());
    // setVolume and adjustVolume both arrive as Set, hence the two in a row. Reading the volume,
    // the unknown playlist and the search leave no entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"PlayPause", "Next", "Previous", "Pause", "Play", "Set", "Set",
                                               "ActivatePlaylist", "Raise"}));
    EXPECT_TRUE(spotify->calls().empty()) << "Spotify is left alone";
}

