#pragma once
// A player controller on a central state in a temporary folder, a virtual-time loop, a scripted runner and a
// presence the test drives.
#include <gtest/gtest.h>

#include "App/Shell/ShellFixture.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/FakeScriptHost.h"

namespace lf::test {

struct PlayerRig {
    ShellFixture shell;
    NotificationCenter center;
    FakeScriptRunner scripts;
    FakePresence apps;
    int reveals = 0;
    Subscription revealWatch;

    PlayerRig() {
        shell.start();
        // Room for the player pills: the default integrations fill all four places.
        for (auto id : std::set<std::string>(state().activeIntegrations.get())) state().toggleIntegration(id);
        revealWatch = center.addObserver("ledgeFinch.musicReveal", [this](const std::any&) { ++reveals; });
    }
    AppState& state() { return *shell.state; }
    Defaults& defaults() { return *shell.defaults; }
    // Runs posted work and waits for the controller's queue until neither has anything left.
    void settle(const std::function<void()>& drainQueue) {
        for (int i = 0; i < 20; ++i) {
            shell.loop.runPending();
            drainQueue();
            if (shell.loop.runPending() == 0) break;
        }
    }
    void activate(const std::string& id) {
        if (!state().activeIntegrations.get().count(id)) state().toggleIntegration(id);
    }
    void deactivate(const std::string& id) {
        if (state().activeIntegrations.get().count(id)) state().toggleIntegration(id);
    }
    std::string pillName(const std::string& id) {
        for (const auto& t : state().tasks.get())
            if (t.id == id) return t.name;
        return "<no pill>";
    }
};

inline ScriptOutcome listAnswer(std::vector<std::string> texts) {
    std::vector<ScriptDescriptor> items;
    for (auto& t : texts) items.push_back(ScriptDescriptor::text(t));
    return ScriptOutcome::success(ScriptDescriptor::list(std::move(items)));
}

}  // namespace lf::test
