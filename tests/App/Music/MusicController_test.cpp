// The Apple Music controller against a scripted player: the exact script texts with escaping, the state answer and
// the broadcast applied to the mirror, the pill's name and the reveal, the permission bookkeeping and its gating of
// automatic reads, and the commands' presence checks.
#include <gtest/gtest.h>

#include "App/Music/MusicController.h"
#include "App/Music/MusicTestSupport.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

namespace {

struct MusicRig : PlayerRig {
    std::unique_ptr<MusicController> music;

    void make() {
        MusicController::Services s;
        s.state = &state();
        s.defaults = &defaults();
        s.center = &center;
        s.loop = &shell.loop;
        s.scripts = &scripts;
        s.apps = &apps;
        music = std::make_unique<MusicController>(s);
    }
    void settle() {
        PlayerRig::settle([this] { music->waitForScripts(); });
    }
    BroadcastInfo info(std::string st, std::string name, std::string artist, std::string album) {
        return {{"Player State", st}, {"Name", name}, {"Artist", artist}, {"Album", album}};
    }
};

}  // namespace

TEST(MusicController, ScriptTextsAreExactAndEscapeTheirArguments) {
    EXPECT_EQ(MusicController::stateScript(),
              "    tell application id \"com.apple.Music\"\n"
              "        set ps to player state as string\n"
              "        if ps is \"stopped\" then return {ps, \"\", \"\", \"\"}\n"
              "        try\n"
              "            set tr to current track\n"
              "            set n to name of tr\n"
              "        on error\n"
              "            return {ps, \"\", \"\", \"\"}\n"
              "        end try\n"
              "        set ar to \"\"\n"
              "        set al to \"\"\n"
              "        try\n"
              "            set ar to artist of tr\n"
              "        end try\n"
              "        try\n"
              "            set al to album of tr\n"
              "        end try\n"
              "        return {ps, n, ar, al}\n"
              "    end tell");
    // A backslash is doubled before the quotation mark gets its backslash, so the one added is not doubled again.
    EXPECT_EQ(MusicController::searchScript(R"(AC\DC "live")"),
              "    tell application id \"com.apple.Music\"\n"
              "        try\n"
              "            set tr to (first track of library playlist 1 whose name contains \"AC\\\\DC \\\"live\\\"\" "
              "or artist contains \"AC\\\\DC \\\"live\\\"\")\n"
              "            play tr\n"
              "            return \"ok\"\n"
              "        on error\n"
              "            return \"notfound\"\n"
              "        end try\n"
              "    end tell");
    EXPECT_EQ(MusicController::playlistScript("Road \"trip\""),
              "tell application id \"com.apple.Music\" to play playlist \"Road \\\"trip\\\"\"");
}

TEST(MusicController, CommandsSendTheirTextsOnlyWhereThePlayerRuns) {
    MusicRig rig;
    rig.make();
    // Music closed: transport does nothing; volume is sent regardless.
    rig.music->playPause();
    rig.music->nextTrack();
    rig.music->setVolume(150);
    rig.music->setVolume(-5);
    rig.music->adjustVolume(-25);
    rig.music->adjustVolume(25);
    rig.settle();
    EXPECT_EQ(rig.scripts.sent(), (std::vector<std::string>{
                                      "tell application id \"com.apple.Music\" to set sound volume to 100",
                                      "tell application id \"com.apple.Music\" to set sound volume to 0",
                                      "tell application id \"com.apple.Music\" to set sound volume to (sound volume + -25)",
                                      "tell application id \"com.apple.Music\" to set sound volume to (sound volume + 25)",
                                  }));
    rig.scripts.clear();
    rig.apps.running.insert(MusicController::bundleId);
    rig.music->playPause();
    rig.music->play();
    rig.music->pause();
    rig.music->nextTrack();
    rig.music->previousTrack();
    rig.settle();
    EXPECT_EQ(rig.scripts.sent(), (std::vector<std::string>{
                                      "tell application id \"com.apple.Music\" to playpause",
                                      "tell application id \"com.apple.Music\" to play",
                                      "tell application id \"com.apple.Music\" to pause",
                                      "tell application id \"com.apple.Music\" to next track",
                                      "tell application id \"com.apple.Music\" to back track",
                                  }));
}

TEST(MusicController, VolumeSearchAndPlaylistAnswers) {
    MusicRig rig;
    rig.make();
    std::optional<int> got = 7;
    bool answered = false;
    rig.music->getVolume([&](std::optional<int> v) { got = v, answered = true; });
    rig.settle();
    EXPECT_TRUE(answered);
    EXPECT_EQ(got, std::nullopt) << "Music closed";
    EXPECT_EQ(rig.scripts.count(), 0u) << "nothing is sent to a closed Music";

    rig.apps.running.insert(MusicController::bundleId);
    struct Case {
        ScriptOutcome answer;
        std::optional<int> want;
    } cases[] = {
        {ScriptOutcome::success(ScriptDescriptor::text("+40")), 40},
        {ScriptOutcome::success(ScriptDescriptor::number(65)), 65},
        {ScriptOutcome::success(ScriptDescriptor::text("-3")), -3},
        {ScriptOutcome::success(ScriptDescriptor::text("loud")), std::nullopt},
        {ScriptOutcome::success(ScriptDescriptor::text("40 ")), std::nullopt},
        {ScriptOutcome::failure(kScriptNotPermitted), std::nullopt},
        {ScriptOutcome::failure(-600), std::nullopt},
    };
    for (const Case& c : cases) {
        rig.scripts.answer([&](const std::string&) { return c.answer; });
        answered = false;
        rig.music->getVolume([&](std::optional<int> v) { got = v, answered = true; });
        rig.settle();
        EXPECT_TRUE(answered);
        EXPECT_EQ(got, c.want);
    }
    EXPECT_EQ(rig.scripts.sent().back(), "tell application id \"com.apple.Music\" to return sound volume");

    // Search: "ok" only; playlist: any success.
    struct Play {
        ScriptOutcome answer;
        bool search, playlist;
    } plays[] = {
        {ScriptOutcome::success(ScriptDescriptor::text("ok")), true, true},
        {ScriptOutcome::success(ScriptDescriptor::text("notfound")), false, true},
        {ScriptOutcome::failure(kScriptNotPermitted), false, false},
        {ScriptOutcome::failure(-1728), false, false},
    };
    for (const Play& p : plays) {
        rig.scripts.answer([&](const std::string&) { return p.answer; });
        std::optional<bool> search, playlist;
        start([&]() -> Task<void> {
            search = co_await rig.music->playSearch("x");
            playlist = co_await rig.music->playPlaylist("y");
        }, rig.shell.loop);
        rig.settle();
        EXPECT_EQ(search, p.search);
        EXPECT_EQ(playlist, p.playlist);
    }
}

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

TEST(MusicController, BroadcastsMirrorThePlayerWhileThePillIsOn) {
    MusicRig rig;
    rig.make();
    const std::string name = "com.apple.Music.playerInfo";
    // Pill off: nothing changes.
    rig.apps.broadcast(name, rig.info("Playing", "Song", "Ann", "LP"));
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
    EXPECT_EQ(rig.reveals, 0);

    rig.activate(PillId::music);
    rig.apps.broadcast(name, rig.info("Playing", "Song - Remaster", "Ann feat. Zar", ""));
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), "Song");
    EXPECT_EQ(rig.music->artist.get(), "Ann");
    EXPECT_EQ(rig.music->album.get(), "") << "an empty album from the broadcast stays an empty text";
    EXPECT_TRUE(rig.state().musicPlaying.get());
    EXPECT_EQ(rig.pillName(PillId::music), "Song");
    EXPECT_EQ(rig.reveals, 1);

    // A new track while playing: no second reveal. Paused: no reveal, not playing.
    rig.apps.broadcast(name, rig.info("Playing", "Other", "B", "C"));
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.reveals, 1);
    rig.apps.broadcast(name, rig.info("Paused", "Other", "B", "C"));
    rig.shell.loop.runPending();
    EXPECT_FALSE(rig.state().musicPlaying.get());
    rig.apps.broadcast(name, rig.info("Playing", "Other", "B", "C"));
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.reveals, 2);

    // Values of another kind count as absent.
    rig.apps.broadcast(name, {{"Player State", std::string("Playing")}, {"Name", 42.0}});
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_EQ(rig.music->artist.get(), std::nullopt);
    EXPECT_EQ(rig.pillName(PillId::music), "Apple Music");
    EXPECT_EQ(rig.scripts.count(), 0u) << "broadcasts never script the player";

    // Music quits: cleared whatever the pill.
    rig.apps.broadcast(name, rig.info("Playing", "Song", "Ann", "LP"));
    rig.shell.loop.runPending();
    rig.apps.quit(MusicController::bundleId);
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
    EXPECT_EQ(rig.pillName(PillId::music), "Apple Music");
}

TEST(MusicController, StateAnswersAndThePermissionTheyRecord) {
    MusicRig rig;
    rig.apps.running.insert(MusicController::bundleId);
    rig.activate(PillId::music);
    rig.make();
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 0u) << "never granted: no read at launch";

    // A refusal: flag up, key false; then a success brings both back.
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(kScriptNotPermitted); });
    rig.music->fetchAndApply();
    rig.settle();
    EXPECT_TRUE(rig.state().musicAutomationDenied.get());
    EXPECT_EQ(rig.defaults().findBool(MusicController::grantKey), false);
    // Another error changes neither.
    rig.scripts.answer([](const std::string&) { return ScriptOutcome::failure(-600); });
    rig.music->fetchAndApply();
    rig.settle();
    EXPECT_TRUE(rig.state().musicAutomationDenied.get());

    struct Case {
        std::vector<std::string> answer;
        std::optional<std::string> title, artist, album;
        bool playing;
        std::string pill;
    } cases[] = {
        {{"playing", "Song (Live)", "Ann ft. Zar", "LP"}, "Song", "Ann", "LP", true, "Song"},
        {{"paused", "Song", "", ""}, "Song", std::nullopt, std::nullopt, false, "Song"},
        {{"stopped", "", "", ""}, std::nullopt, std::nullopt, std::nullopt, false, "Apple Music"},
    };
    for (const Case& c : cases) {
        rig.scripts.answer([&](const std::string&) { return listAnswer(c.answer); });
        rig.music->fetchAndApply();
        rig.settle();
        EXPECT_FALSE(rig.state().musicAutomationDenied.get());
        EXPECT_EQ(rig.defaults().findBool(MusicController::grantKey), true);
        EXPECT_EQ(rig.music->trackTitle.get(), c.title);
        EXPECT_EQ(rig.music->artist.get(), c.artist);
        EXPECT_EQ(rig.music->album.get(), c.album);
        EXPECT_EQ(rig.state().musicPlaying.get(), c.playing);
        EXPECT_EQ(rig.pillName(PillId::music), c.pill);
    }
    EXPECT_EQ(rig.reveals, 1);
    EXPECT_EQ(rig.scripts.sent().back(), MusicController::stateScript());

    // Three items: nothing changes.
    rig.scripts.answer([](const std::string&) { return listAnswer({"playing", "Song", "Ann"}); });
    rig.music->fetchAndApply();
    rig.settle();
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
}

TEST(MusicController, AutomaticReadsWaitForAGrantAndFollowThePill) {
    MusicRig rig;
    rig.scripts.answer([](const std::string&) { return listAnswer({"playing", "Song", "Ann", "LP"}); });
    rig.make();
    rig.activate(PillId::music);
    rig.apps.launch(MusicController::bundleId);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 0u) << "no grant yet: neither the switch nor the launch reads";

    rig.defaults().setBool(MusicController::grantKey, true);
    rig.deactivate(PillId::music);
    rig.activate(PillId::music);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 1u);
    EXPECT_EQ(rig.music->trackTitle.get(), "Song");
    rig.apps.quit(MusicController::bundleId);
    rig.apps.launch(MusicController::bundleId);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 2u) << "a launch reads once granted";

    // Switching off clears the mirror and names the pill back; a launch then reads nothing.
    rig.deactivate(PillId::music);
    rig.shell.loop.runPending();
    EXPECT_EQ(rig.music->trackTitle.get(), std::nullopt);
    EXPECT_FALSE(rig.state().musicPlaying.get());
    rig.apps.launch(MusicController::bundleId);
    rig.settle();
    EXPECT_EQ(rig.scripts.count(), 2u);
}

TEST(MusicController, OpeningMusicAndTheSettings) {
    MusicRig rig;
    rig.make();
    rig.music->openMusic();
    EXPECT_EQ(rig.apps.openedApps, (std::vector<std::string>{"/System/Applications/Music.app"}));
    rig.apps.running.insert(MusicController::bundleId);
    rig.music->openMusic();
    EXPECT_EQ(rig.apps.activated, (std::vector<std::string>{MusicController::bundleId}));
    rig.music->openAutomationSettings();
    EXPECT_EQ(rig.apps.openedURLs,
              (std::vector<std::string>{"x-apple.systempreferences:com.apple.preference.security?Privacy_Automation"}));
}
