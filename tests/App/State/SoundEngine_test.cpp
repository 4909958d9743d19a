/*
 * Drives a SoundEngine against a recording audio output and a main loop whose clock moves only
 * when a test advances it, so plays and fades are checked without real sound or waiting. A test
 * builds a Rig, puts user files in its custom folder if it needs them, then calls make(), because
 * the engine looks for files when it is built and again on preload(). What the engine does shows
 * up in two places: the events the output records, and the state of the players it hands back.
 * Three players per sound is the number that the overlap and fade tests count on.
 */
#include "App/State/SoundEngine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"
#include "support/AudioFiles.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;
using test::AudioFileKind;

namespace {

// The engine gets raw pointers to out and loop and callbacks that capture this, so a Rig must stay
// in place and outlive its engine; tests declare it first for that reason. Inside, loop and events
// come before out, which uses both.
struct Rig {
    ManualMainLoop loop;
    test::TempDir dir;
    // Only a path: nothing creates this folder here, so a test with user files has to create it
    // first.
    fs::path custom = dir.path() / "LedgeFinch" / "Sounds";
    std::vector<AudioEvent> events;
    NullAudioOut out{loop.clock(), [this](const AudioEvent& e) { events.push_back(e); }};
    bool userSwitch = true;
    std::vector<fs::path> revealed;

    // Without arguments the engine uses the rig's custom folder and the shipped sounds; passing
    // another builtIn folder lets a test leave sounds out.
    std::unique_ptr<SoundEngine> make(std::optional<fs::path> customFolder = std::nullopt,
                                      fs::path builtIn = Bundle::resource("Sounds")) {
        SoundEngine::Options o;
        o.out = &out;
        o.customFolder = customFolder ? customFolder : std::optional<fs::path>(custom);
        o.builtInFolder = std::move(builtIn);
        o.loop = &loop;
        // Reads the flag on each call, so a test can flip userSwitch after the engine is built.
        o.soundEnabled = [this] { return userSwitch; };
        o.reveal = [this](const fs::path& p) { revealed.push_back(p); };
        return std::make_unique<SoundEngine>(std::move(o));
    }

    // Leaves the fade events out and keeps the order of the plays. The result is a copy, so call
    // it again after further plays.
    std::vector<AudioEvent> plays() const {
        std::vector<AudioEvent> out;
        for (const auto& e : events)
            if (e.kind == AudioEvent::Kind::play) out.push_back(e);
        return out;
    }
};

// A user file and a built-in one can share a name, so tests that must tell them apart compare the
// parent folder instead.
std::string fileOf(const AudioEvent& e) {
    return fs::path(e.source).filename().string();
}

}  // namespace

TEST(SoundEngine, EveryNamedSoundHasThreeBuiltInPlayers) {
    Rig rig;
    auto engine = rig.make();
    EXPECT_TRUE(engine->customized().empty());
    for (auto name : SoundEngine::soundNames) {
        EXPECT_EQ(engine->players(name).size(), 3u) << name;
        EXPECT_LE(engine->players(name)[0]->duration(), 0.4) << name;
    }
    // The shipped folder holds exactly the named sounds.
    std::set<std::string> shipped;
    // Comparing stems as sets catches a missing sound as well as a stray file, whatever the
    // extension.
    for (const auto& e : fs::directory_iterator(Bundle::resource("Sounds"))) shipped.insert(e.path().stem().string());
    EXPECT_EQ(shipped, std::set<std::string>(SoundEngine::soundNames.begin(), SoundEngine::soundNames.end()));
}

TEST(SoundEngine, UserFilesReplaceBuiltInSoundsInExtensionOrder) {
    const struct {
        const char* what;
        std::vector<std::pair<const char*, AudioFileKind>> files;  // written as audio
        std::vector<const char*> junk;                             // written as text
        const char* expected;                                      // file the "finish" players use
        bool customized;
    } rows[] = {
        {"mp3 alone", {{"finish.mp3", AudioFileKind::mp3}}, {}, "finish.mp3", true},
        {"wav before mp3",
         {{"finish.mp3", AudioFileKind::mp3}, {"finish.wav", AudioFileKind::wav}},
         {},
         "finish.wav",
         true},
        {"aiff before mp3",
         {{"finish.mp3", AudioFileKind::mp3}, {"finish.aiff", AudioFileKind::aiff}},
         {},
         "finish.aiff",
         true},
        {"the first readable file decides, even when it is not audio",
         {{"finish.mp3", AudioFileKind::mp3}},
         {"finish.wav"},
         "finish.wav",
         false},
        {"a file that is not audio falls back to the built-in sound", {}, {"finish.mp3"}, "finish.wav", false},
        {"a folder named like a sound is passed over", {{"finish.mp3", AudioFileKind::mp3}}, {}, "finish.mp3", true},
        {"another name's file changes nothing", {{"Finish.wav", AudioFileKind::wav}}, {}, "finish.wav", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig;
        fs::create_directories(rig.custom);
        for (const auto& [name, kind] : row.files) ASSERT_TRUE(test::writeTone(rig.custom / name, kind));
        // writeFileAtomically gives back something false on success, hence ASSERT_FALSE.
        for (const char* name : row.junk) ASSERT_FALSE(writeFileAtomically(rig.custom / name, "hello"));
        // The row is recognised by the start of its description. Rewording it would skip the
        // folder, and the row would still pass as a mere repeat of "mp3 alone".
        if (std::string(row.what).starts_with("a folder")) fs::create_directories(rig.custom / "finish.wav");
        auto engine = rig.make();
        engine->play("finish");
        ASSERT_EQ(rig.plays().size(), 1u);
        const std::string source = rig.plays()[0].source;
        EXPECT_EQ(fs::path(source).filename(), row.expected);
        // "finish.wav" of a fallback is the built-in one, not a user file.
        EXPECT_EQ(fs::path(source).parent_path() == rig.custom, row.customized);
        EXPECT_EQ(engine->customized(),
                  row.customized ? std::vector<std::string>{"finish"} : std::vector<std::string>{});
        EXPECT_EQ(engine->players("finish").size(), 3u);
    }
}

// Unlike a readable file that is not audio, which ends the search and leads to the built-in sound,
// a file that cannot be opened lets the search go on to the next extension.
TEST(SoundEngine, AnUnreadableUserFileIsPassedOver) {
    if (::geteuid() == 0) GTEST_SKIP() << "file modes do not stop the superuser";
    Rig rig;
    fs::create_directories(rig.custom);
    ASSERT_TRUE(test::writeTone(rig.custom / "pop.wav", AudioFileKind::wav));
    ASSERT_TRUE(test::writeTone(rig.custom / "pop.mp3", AudioFileKind::mp3));
    ::chmod((rig.custom / "pop.wav").c_str(), 0);
    auto engine = rig.make();
    engine->play("pop");
    EXPECT_EQ(fileOf(rig.plays().at(0)), "pop.mp3");
    EXPECT_EQ(engine->customized(), std::vector<std::string>{"pop"});
}

TEST(SoundEngine, AReloadTakesUpNewAndRemovedUserFiles) {
    Rig rig;
    // The custom folder does not exist yet at this point, which the engine takes as no user files.
    auto engine = rig.make();
    fs::create_directories(rig.custom);
    ASSERT_TRUE(test::writeTone(rig.custom / "pop.wav", AudioFileKind::wav));
    ASSERT_TRUE(test::writeTone(rig.custom / "peek.aiff", AudioFileKind::aiff));
    EXPECT_TRUE(engine->customized().empty());  // nothing changes before the reload
    engine->preload();
    EXPECT_EQ(engine->customized(), (std::vector<std::string>{"peek", "pop"}));  // in the names' order

    fs::remove(rig.custom / "pop.wav");
    engine->preload();
    EXPECT_EQ(engine->customized(), std::vector<std::string>{"peek"});
    engine->play("pop");
    EXPECT_EQ(fs::path(rig.plays().at(0).source).parent_path(), Bundle::resource("Sounds"));
}

TEST(SoundEngine, TheFourthQuickPlayRestartsTheFirstPlayer) {
    Rig rig;
    auto engine = rig.make();
    const auto pops = engine->players("pop");  // 60 ms long
    engine->setVolume(0.4f);
    for (int i = 0; i < 3; ++i) engine->play("pop");
    // Half of the 60 ms sound, so all three players are still busy and the next play finds none
    // idle.
    rig.loop.advance(0.03);
    EXPECT_TRUE(pops[0]->isPlaying() && pops[1]->isPlaying() && pops[2]->isPlaying());
    engine->play("pop");

    auto plays = rig.plays();
    ASSERT_EQ(plays.size(), 4u);
    // Player numbers are compared relative to the first one, as only their order matters here.
    const int first = plays[0].player;
    EXPECT_EQ(plays[1].player, first + 1);
    EXPECT_EQ(plays[2].player, first + 2);
    EXPECT_EQ(plays[3].player, first);
    for (const auto& p : plays) EXPECT_FLOAT_EQ(p.volume, 0.4f);
    // The first player started over; the others went on.
    EXPECT_EQ(pops[0]->currentTime(), 0);
    EXPECT_NEAR(pops[1]->currentTime(), 0.03, 1e-9);

    // The clock is now at 0.07: the second and third players ended at 0.06, while the first,
    // restarted at 0.03, runs until 0.09.
    rig.loop.advance(0.04);
    EXPECT_TRUE(pops[0]->isPlaying());
    EXPECT_FALSE(pops[1]->isPlaying() || pops[2]->isPlaying());
    engine->play("pop");
    EXPECT_EQ(rig.plays().back().player, first + 1);  // the first idle one
}

TEST(SoundEngine, SwitchesSilencePlayButNotFades) {
    Rig rig;
    auto engine = rig.make();
    engine->play("greeting");
    rig.userSwitch = false;
    engine->play("greeting");
    engine->play("nothing-by-this-name");
    rig.userSwitch = true;
    // The user's switch is back on, so only the engine's own flag can silence the next play.
    engine->enabled = false;
    engine->play("greeting");
    EXPECT_EQ(rig.plays().size(), 1u);

    // Both switches are off now. The first greeting still sounds because the clock has not moved,
    // so the fade has exactly one player to act on.
    rig.userSwitch = false;
    rig.events.clear();
    engine->fadeOut("greeting", 0.2);
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0].kind, AudioEvent::Kind::fade);
}

TEST(SoundEngine, AFadeStopsThePlayingPlayersAndRestoresTheVolume) {
    Rig rig;
    auto engine = rig.make();
    engine->setVolume(0.3f);
    engine->play("greeting");
    engine->play("greeting");
    rig.events.clear();
    engine->fadeOut("greeting", 0.2);
    const auto players = engine->players("greeting");
    ASSERT_EQ(rig.events.size(), 2u);  // only the two that play
    for (const auto& e : rig.events) {
        EXPECT_EQ(e.kind, AudioEvent::Kind::fade);
        EXPECT_EQ(e.volume, 0);
        EXPECT_DOUBLE_EQ(e.duration, 0.2);
    }
    // The volume reads as the fade's target at once, before the clock moves, not as a gradual
    // ramp.
    EXPECT_EQ(players[0]->volume(), 0);
    rig.loop.advance(0.19);
    EXPECT_TRUE(players[0]->isPlaying());
    rig.loop.advance(0.01);
    // Includes the third player, which never played and must be left at the engine's volume.
    for (const auto& p : players) {
        EXPECT_FALSE(p->isPlaying());
        EXPECT_EQ(p->currentTime(), 0);
        EXPECT_FLOAT_EQ(p->volume(), 0.3f);
    }

    rig.events.clear();
    engine->fadeOut("greeting", 0.2);  // nothing plays: nothing happens
    engine->fadeOut("no-such-sound", 0.2);
    rig.loop.advance(1);
    EXPECT_TRUE(rig.events.empty());

    // A play during a fade restarts a fading player at the engine's volume; the fade's end comes back to the
    // volume the engine has then.
    for (int i = 0; i < 3; ++i) engine->play("greeting");
    // All three players fade, so the play halfway through has no idle one to take and restarts the
    // first.
    engine->fadeOut("greeting", 0.2);
    rig.loop.advance(0.1);
    engine->play("greeting");
    EXPECT_FLOAT_EQ(rig.plays().back().volume, 0.3f);
    EXPECT_FLOAT_EQ(players[0]->volume(), 0.3f);
    // Changed at 0.1 of a 0.2 fade: the players must end at 0.5, not at the 0.3 in force when the
    // fade began.
    engine->setVolume(0.5f);
    rig.loop.advance(0.1);
    for (const auto& p : players) EXPECT_FLOAT_EQ(p->volume(), 0.5f);

    // A fade that ends after the engine is gone does nothing.
    engine->play("greeting");
    engine->fadeOut("greeting", 0.2);
    // The fade is still pending here. Advancing past its end has no expectation to check; the test
    // fails only by crashing if the completion touches the destroyed engine.
    engine.reset();
    rig.loop.advance(1);
}

TEST(SoundEngine, SoundsWithoutAnyFileAreSilent) {
    Rig rig;
    // Holds tick alone, so every other name has neither a user file nor a built-in one and gets an
    // empty player list.
    test::TempDir builtIn;
    fs::copy_file(Bundle::resource("Sounds/tick.wav"), builtIn.path() / "tick.wav");
    auto engine = rig.make(std::nullopt, builtIn.path());
    EXPECT_EQ(engine->players("tick").size(), 3u);
    EXPECT_TRUE(engine->players("pop").empty());
    rig.events.clear();
    engine->play("pop");
    engine->fadeOut("pop", 1);
    EXPECT_TRUE(rig.events.empty());
    engine->play("tick");
    EXPECT_EQ(rig.plays().size(), 1u);
}

TEST(SoundEngine, RevealCreatesTheUserFolderFirst) {
    Rig rig;
    auto engine = rig.make();
    // Building the engine must not create the folder; otherwise the check after the reveal would
    // prove nothing.
    EXPECT_FALSE(fs::exists(rig.custom));
    engine->revealCustomFolder();
    EXPECT_TRUE(fs::is_directory(rig.custom));
    EXPECT_EQ(rig.revealed, std::vector<fs::path>{rig.custom});
    // The static default path is only compared, so the test does not touch that folder.
    EXPECT_EQ(SoundEngine::customFolder(), Paths::appSupportDir() / "Sounds");
}
