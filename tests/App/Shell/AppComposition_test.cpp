#include "App/Shell/AppComposition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Island/MachineVitals.h"
#include "App/Mascot/MascotEnvironment.h"
#include "App/Shell/NotInThisBuild.h"
#include "App/Shell/ShellFixture.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/FakeWorkspace.h"

namespace lf {
namespace {

using test::FakeWorkspace;
using test::ShellFixture;

template <class Env>
struct Member {
    const char* name;
    std::function<void(Env&)> clear;
};

const std::vector<Member<MascotEnvironment>> mascotMembers = {
    {"mood", [](MascotEnvironment& e) { e.mood = nullptr; }},
    {"updateHintActive", [](MascotEnvironment& e) { e.updateHintActive = nullptr; }},
    {"micLevel", [](MascotEnvironment& e) { e.micLevel = nullptr; }},
    {"commandTranscript", [](MascotEnvironment& e) { e.commandTranscript = nullptr; }},
    {"spotifyPlaying", [](MascotEnvironment& e) { e.spotifyPlaying = nullptr; }},
    {"codexPlanColor", [](MascotEnvironment& e) { e.codexPlanColor = nullptr; }},
    {"playSound", [](MascotEnvironment& e) { e.playSound = nullptr; }},
    {"fadeOutSound", [](MascotEnvironment& e) { e.fadeOutSound = nullptr; }},
    {"fileIcon", [](MascotEnvironment& e) { e.fileIcon = nullptr; }},
};

std::vector<std::string> namesOf(const auto& members) {
    std::vector<std::string> out;
    for (const auto& m : members) out.emplace_back(m.name);
    return out;
}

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
};

TEST(AppComposition, TheMascotGetsEveryReadingAndPlaysThroughTheSoundEngine) {
    MascotWorld w;
    MascotEnvironment env;
    EXPECT_EQ(AppComposition::missing(env), namesOf(mascotMembers));

    AppComposition::composeMascot(env, *w.shell.sound, w.parts);
    EXPECT_EQ(AppComposition::missing(env), std::vector<std::string>{});

    // The greeting's sound starts and fades out through the engine.
    w.shell.events.clear();
    env.play("greeting");
    env.fadeOutSound("greeting", 0.2);
    const auto& ev = w.shell.events;
    const auto play = std::find_if(ev.begin(), ev.end(), [](const AudioEvent& e) {
        return e.kind == AudioEvent::Kind::play && e.source.find("greeting") != std::string::npos;
    });
    ASSERT_NE(play, ev.end());
    const auto fade = std::find_if(play, ev.end(), [&](const AudioEvent& e) {
        return e.kind == AudioEvent::Kind::fade && e.player == play->player;
    });
    ASSERT_NE(fade, ev.end());
    EXPECT_DOUBLE_EQ(fade->duration, 0.2);

    DudadMood hot;
    hot.hot = 0.8;
    w.vitals.mood = hot;
    EXPECT_EQ(env.mood(), hot);
    EXPECT_EQ(env.codexPlanColor(w.state), "#6B7079");
    EXPECT_TRUE(w.gaps.reported("PlanUsage"));
}

TEST(AppComposition, EachMascotReadingLeftUnsetIsNamed) {
    MascotWorld w;
    for (const auto& m : mascotMembers) {
        MascotEnvironment env;
        AppComposition::composeMascot(env, *w.shell.sound, w.parts);
        m.clear(env);
        EXPECT_EQ(AppComposition::missing(env), std::vector<std::string>{m.name});
    }
}

TEST(AppComposition, EachHookModelAndCardCollaboratorLeftUnsetIsNamed) {
    ShellFixture shell;
    AppState& state = shell.start();
    NotificationCenter center;
    FakeWorkspace workspace;

    HookSessionEnvironment full{&state, &shell.loop, shell.defaults.get(), &center, shell.sound.get(), &workspace};
    EXPECT_EQ(AppComposition::missing(full), std::vector<std::string>{});
    const std::vector<Member<HookSessionEnvironment>> hookMembers = {
        {"state", [](auto& e) { e.state = nullptr; }},     {"loop", [](auto& e) { e.loop = nullptr; }},
        {"defaults", [](auto& e) { e.defaults = nullptr; }}, {"center", [](auto& e) { e.center = nullptr; }},
        {"sound", [](auto& e) { e.sound = nullptr; }},     {"workspace", [](auto& e) { e.workspace = nullptr; }},
    };
    for (const auto& m : hookMembers) {
        HookSessionEnvironment env = full;
        m.clear(env);
        EXPECT_EQ(AppComposition::missing(env), std::vector<std::string>{m.name});
    }
    // Recap and demo are optional: none records nothing and runs no demo.
    EXPECT_EQ(full.recap, nullptr);

    HookSessionModel model(full);
    AgentCardEnvironment cards;
    cards.hooks = &model;
    cards.center = &center;
    cards.workspace = &workspace;
    cards.playSound = [](std::string_view) {};
    cards.secret = [](const std::string&) { return std::optional<std::string>(); };
    cards.launch = [](const std::string&, const std::vector<std::string>&) { return true; };
    cards.openURL = [](const std::string&) { return true; };
    cards.openFile = [](const std::filesystem::path&) { return true; };
    cards.openSystemTerminal = [] {};
    cards.openClaudeDesktop = [] {};
    EXPECT_EQ(AppComposition::missing(cards), std::vector<std::string>{});
    const std::vector<Member<AgentCardEnvironment>> cardMembers = {
        {"hooks", [](auto& e) { e.hooks = nullptr; }},
        {"center", [](auto& e) { e.center = nullptr; }},
        {"workspace", [](auto& e) { e.workspace = nullptr; }},
        {"playSound", [](auto& e) { e.playSound = nullptr; }},
        {"secret", [](auto& e) { e.secret = nullptr; }},
        {"launch", [](auto& e) { e.launch = nullptr; }},
        {"openURL", [](auto& e) { e.openURL = nullptr; }},
        {"openFile", [](auto& e) { e.openFile = nullptr; }},
        {"openSystemTerminal", [](auto& e) { e.openSystemTerminal = nullptr; }},
        {"openClaudeDesktop", [](auto& e) { e.openClaudeDesktop = nullptr; }},
    };
    for (const auto& m : cardMembers) {
        AgentCardEnvironment env = cards;
        m.clear(env);
        EXPECT_EQ(AppComposition::missing(env), std::vector<std::string>{m.name});
    }
}

}  // namespace
}  // namespace lf
