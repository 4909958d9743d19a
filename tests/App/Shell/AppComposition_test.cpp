// The composition root as the app runs it, in a temporary home on the offscreen platform: every object behind a
// shared() accessor is installed, every required collaborator is set, and a relayed event reaches the central state
// through the installed server and model. Each list of required members is also read the other way round: every
// member left unset is named.
#include "App/Mail/MailController.h"
#include "App/Shell/AppComposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "App/Demo/DemoEngine.h"
#include "App/Dictation/FlowPaste.h"
#include "App/Dictation/FlowStore.h"
#include "App/Hooks/HookServer.h"
#include "App/Hooks/HookTestSupport.h"
#include "App/Island/IslandSlots.h"
#include "App/Island/MachineVitals.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "App/Notes/NoteTaker.h"
#include "App/Settings/SettingsView.h"
#include "App/Settings/SettingsWindow.h"
#include "App/Shell/DesktopAppServices.h"
#include "App/Shell/NotInThisBuild.h"
#include "App/Shell/ShellFixture.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/KeychainStore.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceActionRunner.h"
#include "App/Voice/VoiceTranscriptHistory.h"
#include "App/WhatsNew/WhatsNew.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/Panel.h"
#include "YarvoKit/PillCatalog.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using test::ShellFixture;

// The app's start-up up to its delegate (AppRun.cpp), once per process: what it installs lives for the process.
struct ComposedApp {
    test::TempHome home;
    ManualMainLoop loop;
    std::unique_ptr<DesktopAppServices> services;

    ComposedApp() {
        AppComposition::composeCore();
        services = std::make_unique<DesktopAppServices>(DesktopAppServices::Options{{"ledgefinch"}, [] {}});
        AppComposition::composeFeatures({&services->vitals(), &services->neighbours(), &services->gaps()});
    }
};

ComposedApp& composedApp() {
    static auto* app = new ComposedApp();  // never destroyed, like what it composed
    return *app;
}

TEST(AppComposition, ComposingAsTheAppDoesLeavesNoCollaboratorUnset) {
    ComposedApp& app = composedApp();
    EXPECT_EQ(AppComposition::missingShared(), std::vector<std::string>{});

    // One object behind each accessor, shared by those that hold it.
    EXPECT_EQ(AgentCardEnvironment::shared().hooks, &HookSessionModel::shared());
    EXPECT_EQ(HookSessionModel::shared().environment().state, &AppState::shared());
    EXPECT_EQ(HookSessionModel::shared().environment().sound, &SoundEngine::shared());
    EXPECT_EQ(OverviewServices::shared().sound, &SoundEngine::shared());
    EXPECT_EQ(AppComposition::composed().dudad.mascot, &MascotEnvironment::shared());
    EXPECT_EQ(AppComposition::composed().chatWatcher.state, &AppState::shared());
    // Dictation's store and paste are made by composing; its controller by the launch step that starts it.
    EXPECT_EQ(AppComposition::composed().dictation.store, &FlowStore::shared());
    EXPECT_EQ(AppComposition::composed().dictation.paste, &FlowPaste::shared());
    EXPECT_EQ(FlowDictation::installed().find(), nullptr);
    EXPECT_TRUE(FlowDictation::installed().wired());
    // The Keychain cache is made by its launch step (or its first reader), not by composing.
    EXPECT_EQ(KeychainStore::installed().find(), nullptr);
    EXPECT_TRUE(KeychainStore::installed().wired());

    // The pages read the user's home (Claude Code's settings live there).
    EXPECT_EQ(OverviewServices::shared().homeFolder(), app.home.path());
    // Mail and the players are this build's own: the overview reaches their controllers and no gap is logged.
    OverviewServices::shared().openMail();
    EXPECT_NE(MailController::installed().find(), nullptr);
    EXPECT_FALSE(OverviewServices::shared().mailRunning()) << "no Mail on this desktop";
    EXPECT_EQ(OverviewServices::shared().musicTrackTitle(), std::nullopt);
    EXPECT_FALSE(app.services->gaps().reported("Mail"));
    EXPECT_FALSE(app.services->gaps().reported("Music"));
}

// A spoken command is read against the app's own catalogue and recorded in its history, and the action runner the
// voice turn uses is the one the root installed.
TEST(AppComposition, ASpokenCommandIsUnderstoodAgainstTheAppsCatalogueAndRecorded) {
    composedApp();
    const std::string heard = "enl\u00E8ve GitHub, ajoute Stripe et mets la musique sur Spotify";
    auto intents = IntentParser::parseMultiAction(heard, PillCatalog::all());
    ASSERT_TRUE(intents);
    EXPECT_EQ(*intents, (std::vector<VoiceIntent>{VoiceIntent::pillRemove(PillId::github),
                                                  VoiceIntent::pillAdd(PillId::stripe),
                                                  VoiceIntent::musicPlay(MusicTarget::spotify)}));
    EXPECT_EQ(IntentParser::parse("passe sur Cursor", PillCatalog::all()), VoiceIntent::pillSetMain(PillId::cursor));

    auto& history = VoiceTranscriptHistory::shared();
    EXPECT_EQ(&history, VoiceTranscriptHistory::installed().find());
    const std::size_t before = history.entries->size();
    history.record(heard, intents->front(), TranscriptOrigin::multi);
    ASSERT_EQ(history.entries->size(), before + 1);
    EXPECT_EQ(history.entries->front().intent, "pillRemove(id: \"integration_github\")");
    EXPECT_EQ(&VoiceActionRunner::shared(), VoiceActionRunner::installed().find());
}

TEST(AppComposition, ARelayedEventReachesTheCentralStateThroughTheInstalledServerAndModel) {
    ComposedApp& app = composedApp();
    HookServer& server = HookServer::shared();
    EXPECT_EQ(server.socketPath(), HookServer::defaultSocketPath());
    EXPECT_EQ(server.socketPath().string().rfind(app.home.path().string(), 0), 0u);
    server.start();
    ASSERT_TRUE(server.waitUntilListening(30));
    const auto reply = test::exchange(
        server.socketPath(), R"({"hook_event_name":"UserPromptSubmit","session_id":"w1","cwd":"/w/wired",)"
                             R"("term_program":"vscode","prompt":"Wire it"})"
                             "\n");
    EXPECT_EQ(reply, "{\"ok\":true}\n");
    AppState& state = AppState::shared();
    auto claude = [&]() -> const AgentTask* {
        for (const AgentTask& t : state.tasks.get())
            if (t.id == PillId::claude) return &t;
        return nullptr;
    };
    ASSERT_TRUE(app.loop.runUntil([&] { return claude() && claude()->state == BotState::thinking; }));
    EXPECT_EQ(claude()->steps, std::vector<std::string>{"Wire it"});
    EXPECT_EQ(HookSessionModel::shared().activeSessionId(), "w1");
}

TEST(AppComposition, DemoModeIsTheOneEngineTheCardsTheChatAndTheIslandBadgeFollow) {
    composedApp();
    DemoEngine& demo = DemoEngine::shared();
    EXPECT_EQ(HookSessionModel::shared().environment().demo, &demo.cards());
    demo.start();
    EXPECT_TRUE(IslandDemoFlag::shared().active.get());
    EXPECT_TRUE(OverviewServices::shared().demoActive());
    EXPECT_TRUE(OverviewServices::shared().demoPollerPaused());
    demo.stop();
    EXPECT_FALSE(IslandDemoFlag::shared().active.get());
    EXPECT_FALSE(OverviewServices::shared().demoActive());
    EXPECT_FALSE(OverviewServices::shared().demoPollerPaused());
}

// The general section as the root fills it: demo mode's box comes first, and the volume slider shows that it is
// off while sounds are off.
TEST(AppComposition, TheGeneralSectionOpensOnDemoModeAndItsVolumeShowsWhenItIsOff) {
    ComposedApp& app = composedApp();
    AppState& state = AppState::shared();
    SettingsSession session(Defaults::shared(), SettingsSections::shared());
    const ui::Size size{760, 1600};
    ui::ViewGraph page;
    page.setClock([&] { return app.loop.clock().monotonic(); });
    page.setRoot([&] { return ui::View(SettingsView{&session, std::string("general")}); });
    auto frame = [&](const std::string& tag) {
        auto r = ui::frameOfTag(page.inspect(size), tag);
        EXPECT_TRUE(r) << tag;
        return r.value_or(ui::Rect{});
    };
    EXPECT_LT(frame("general.demo").maxY(), frame("general.sound").minY()) << "the demo group comes before the sound group";

    // The knob's brightness at its place on the track (alpha counts: a dimmed control may be drawn translucent).
    state.soundVolume = 0.1;
    auto knob = [&](bool soundOn) {
        state.soundEnabled = soundOn;
        const ui::Rect slider = frame("general.volume");
        const ui::Color c = page.render(size, 1).at(slider.midX(), slider.midY());
        return (c.red + c.green + c.blue) / 3 * c.alpha;
    };
    const double on = knob(true), off = knob(false);
    EXPECT_GT(on, 0.9);
    EXPECT_LT(off, on - 0.3) << "the slider looks as usable with sounds off as on";
    state.soundEnabled = true;
}

// The hub's "Open settings" stores the section it asks for and shows the window: a window already open turns to
// that section at once, not at the user's next click into it.
TEST(AppComposition, AnOpenSettingsWindowTurnsToTheSectionAskedForAtOnce) {
    composedApp();
    Defaults::shared().setString("settingsSection", "general");
    SettingsWindow& settings = SettingsWindow::shared();
    settings.show();
    ui::ViewGraph& graph = settings.window()->graph();
    EXPECT_TRUE(ui::frameOfTag(graph.inspect({780, 580}), "general.sound"));
    // Frames until nothing changes (appearance work runs after a first frame).
    for (int i = 0; i < 8 && graph.isDirty(); ++i) graph.inspect({780, 580});
    ASSERT_FALSE(graph.isDirty());

    Defaults::shared().setString("settingsSection", "agents");
    settings.show();
    EXPECT_TRUE(graph.isDirty()) << "the open window waits for a click to show the section";
    EXPECT_TRUE(ui::frameOfTag(graph.inspect({780, 580}), "agents.claude.relay"));
    settings.window()->hide();
}

// What's New's figures count the meeting notes the note taker holds.
TEST(AppComposition, WhatsNewCountsTheNoteTakersNotes) {
    composedApp();
    NoteStore& notes = NoteTaker::shared().store();
    Note note;
    note.title = "Weekly sync";
    note.start = Date(1'700'000'000);
    note.end = Date(1'700'000'600);
    note.status = Note::Status::ready;
    ASSERT_TRUE(notes.insertAtTop(note));
    WhatsNewCenter& news = WhatsNewCenter::shared();
    news.release = WhatsNew::Release{};
    news.show();
    EXPECT_EQ(news.stats->notes, static_cast<std::int64_t>(notes.notes->size()));
    EXPECT_GE(news.stats->notes, 1);
    news.dismiss();
}

// Every required member of one environment: the full one lacks nothing; with only that member unset, exactly that
// member is named.
template <class Env>
void expectEachUnsetNamed(const char* what, const Env& full) {
    SCOPED_TRACE(what);
    EXPECT_EQ(AppComposition::missing(full), std::vector<std::string>{});
    ASSERT_FALSE(AppComposition::requirements<Env>().empty());
    for (const auto& r : AppComposition::requirements<Env>()) {
        Env env = full;
        r.unset(env);
        EXPECT_EQ(AppComposition::missing(env), std::vector<std::string>{r.name});
    }
}

TEST(AppComposition, EachRequiredCollaboratorLeftUnsetIsNamed) {
    composedApp();
    const auto& c = AppComposition::composed();
    expectEachUnsetNamed("SoundEngine::Options", c.sound);
    expectEachUnsetNamed("AppStateEnvironment", c.state);
    expectEachUnsetNamed("HookSessionEnvironment", c.hooks);
    expectEachUnsetNamed("AgentCardEnvironment", AgentCardEnvironment::shared());
    expectEachUnsetNamed("MacUpdater::Environment", c.updater);
    expectEachUnsetNamed("BridgeProcessEnvironment", c.bridge);
    expectEachUnsetNamed("DesktopDudadEnvironment", c.dudad);
    expectEachUnsetNamed("MascotEnvironment", MascotEnvironment::shared());
    expectEachUnsetNamed("OverviewServices", OverviewServices::shared());
    expectEachUnsetNamed("FlowDictationServices", c.dictation);
    expectEachUnsetNamed("ClaudeDesktopChatEnvironment", c.chatWatcher);

    // Nothing composed: every required member of the empty environments is named, in the list's order.
    std::vector<std::string> all;
    for (const auto& r : AppComposition::requirements<MascotEnvironment>()) all.emplace_back(r.name);
    EXPECT_EQ(AppComposition::missing(MascotEnvironment{}), all);
}

// The mascot composed on a recording sound engine: its readings and its engines' sounds reach the shell's parts.
struct MascotWorld {
    ShellFixture shell;
    AppState& state = shell.start();
    NotificationCenter center;
    SystemStats stats;
    NotInThisBuild gaps;
    MachineVitals vitals{[this] {
        MachineVitalsEnvironment env;
        env.loop = &shell.loop;
        env.defaults = shell.defaults.get();
        env.notifications = &center;
        env.stats = &stats;
        env.mode = &state.mode;
        env.onDesktop = &state.dudadOnDesktop;
        return env;
    }()};
    AppCompositionParts parts{&vitals, nullptr, &gaps};

    // The players the engine started for a sound, in order.
    std::vector<int> playersOf(const std::string& sound) const {
        std::vector<int> out;
        for (const AudioEvent& e : shell.events)
            if (e.kind == AudioEvent::Kind::play && e.source.find(sound) != std::string::npos) out.push_back(e.player);
        return out;
    }
};

TEST(AppComposition, TheMascotPlaysThroughTheSoundEngineAndReadsTheShellsParts) {
    MascotWorld w;
    MascotEnvironment env;
    AppComposition::composeMascot(env, *w.shell.sound, w.parts);
    EXPECT_EQ(AppComposition::missing(env), std::vector<std::string>{});

    // The greeting's sound starts and fades out through the engine.
    w.shell.events.clear();
    env.play("greeting");
    env.fadeOutSound("greeting", 0.2);
    const auto players = w.playersOf("greeting");
    ASSERT_EQ(players.size(), 1u);
    const auto& ev = w.shell.events;
    const auto fade = std::find_if(ev.begin(), ev.end(), [&](const AudioEvent& e) {
        return e.kind == AudioEvent::Kind::fade && e.player == players.front();
    });
    ASSERT_NE(fade, ev.end());
    EXPECT_DOUBLE_EQ(fade->duration, 0.2);

    // The mascot engine's own sounds go to the same engine.
    for (const char* sound : {"slap", "annoyed", "greet", "question"}) {
        w.shell.events.clear();
        env.engineDeps.playSound(sound);
        EXPECT_EQ(w.playersOf(sound).size(), 1u) << sound;
    }

    DudadMood hot;
    hot.hot = 0.8;
    w.vitals.mood = hot;
    EXPECT_EQ(env.mood(), hot);
    // The mascot's Codex tint is the Codex gauge's colour: grey without a reading.
    EXPECT_EQ(env.codexPlanColor(w.state), "#6B7079");
    w.state.codexPlanUsage = CodexPlanUsage{PlanWindow{85, Clock::shared().now() + 600}, {}, {}, {}, {}, 0};
    EXPECT_EQ(env.codexPlanColor(w.state), "#F4505E");
    EXPECT_FALSE(w.gaps.reported("PlanUsage"));
}

}  // namespace
}  // namespace lf
