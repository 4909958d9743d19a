/*
 * Builds an AppState on a hand-advanced loop and a MascotEnvironment wired to the same loop,
 * notification center and screen list. A test sets the plain fields, which the environment's
 * callbacks read at call time, so a change shows at the next call without rewiring. Sound
 * callbacks append to one shared list in call order, and a prefix tells their sources apart.
 */
#pragma once
// The real central state on the virtual clock in a temporary home, with a mascot environment whose readings a test
// sets, a fake screen layout and recorded sounds.
#include <memory>
#include <string>
#include <vector>

#include "App/Mascot/MascotEnvironment.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/BotRig.h"
#include "support/FakeScreenProvider.h"
#include "support/TempHome.h"

namespace lf::test {

// Member order matters: defaults takes its path from home, and state, declared after home, loop
// and defaults, is destroyed before them.
struct MascotRig {
    TempHome home;
    ManualMainLoop loop;
    Defaults defaults{home.path() / "defaults.json"};
    NotificationCenter center;
    FakeScreenProvider screens;
    std::unique_ptr<AppState> state;
    MascotEnvironment env;
    std::vector<std::string> sounds;
    bool hint = false;
    bool spotify = false;
    double mic = 0;
    std::string transcript;

    MascotRig() {
        screens.list = {FakeScreenProvider::notched("built-in", 0)};
        screens.main = screens.list.front();
        AppStateEnvironment e;
        e.defaults = &defaults;
        e.clock = &loop.clock();
        e.loop = &loop;
        state = std::make_unique<AppState>(std::move(e));
        env.loop = &loop;
        env.center = &center;
        env.screens = &screens;
        env.engineDeps.loop = &loop;
        // The fixed seed makes the random sequence repeat from run to run.
        env.engineDeps.random = std::make_shared<SeededRandom>(7);
        env.engineDeps.notifications = &center;
        env.engineDeps.playSound = [this](const std::string& s) { sounds.push_back("engine:" + s); };
        // The callbacks capture this, so the rig must stay at its address while env or a copy of
        // it is in use.
        env.updateHintActive = [this] { return hint; };
        env.spotifyPlaying = [this] { return spotify; };
        env.micLevel = [this] { return mic; };
        env.commandTranscript = [this] { return transcript; };
        env.playSound = [this](const std::string& s) { sounds.push_back(s); };
        env.fadeOutSound = [this](const std::string& s, double) { sounds.push_back("fade:" + s); };
    }
    // Runs the change handlers queued on the main loop.
    void settle() { loop.advance(0); }
    // Matches the whole entry: after "pop", "engine:pop" and "fade:pop", soundCount("pop") is 1.
    int soundCount(const std::string& name) const {
        int n = 0;
        for (const auto& s : sounds) n += s == name;
        return n;
    }
};

inline AgentTask makeTask(std::string id, BotState st, std::string color = "#3B9EFF", bool integration = false) {
    AgentTask t;
    t.id = std::move(id);
    // Copies from t.id because id has already been moved from.
    t.name = t.id;
    t.state = st;
    t.color = std::move(color);
    t.isIntegration = integration;
    return t;
}

}  // namespace lf::test
