#pragma once
// A player controller on a central state in a temporary folder, a virtual-time loop, a scripted runner and a
// presence the test drives.
#include <gtest/gtest.h>

#include <optional>

#include "App/Shell/ShellFixture.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/MprisPlayers.h"
#include "Platform/UI/Render.h"
#include "support/FakeMprisPlayer.h"
#include "support/FakeScriptHost.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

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

// The players on a session bus of the test's own, as the controllers see them, and the fake players the test runs.
struct MprisRig : PlayerRig {
    PrivateSessionBus bus;
    std::optional<MprisPlayers> players;

    MprisRig() {
        if (bus.ready()) players.emplace(MprisPlayers::Options{bus.address()});
    }
    bool ready() const { return players && players->connected(); }
    // Runs the bus's events and the loop's posted work until pred holds.
    bool spin(const std::function<bool()>& pred) {
        return spinUntil([&] {
            shell.loop.runPending();
            return pred();
        });
    }
    // A player that took org.mpris.MediaPlayer2.<name>, once the mirror has read it.
    std::unique_ptr<FakeMprisPlayer> player(const std::string& name, const std::string& identity) {
        auto p = std::make_unique<FakeMprisPlayer>(bus.address(), name, identity);
        EXPECT_TRUE(p->ready()) << name;
        EXPECT_TRUE(p->status("Paused")) << name;  // running, nothing loaded yet
        EXPECT_TRUE(spin([&] { return players->player(MprisPlayer::namePrefix + name).has_value(); })) << name;
        return p;
    }
};

// The bytes of a small all-white PNG, for a cover.
inline std::string whitePng() {
    ui::Bitmap white;
    white.width = white.height = 2;
    white.rgba = std::vector<uint8_t>(16, 255);
    TempDir dir;
    EXPECT_TRUE(white.savePNG(dir.path() / "c.png"));
    return readFile(dir.path() / "c.png").value_or("");
}

inline ScriptOutcome listAnswer(std::vector<std::string> texts) {
    std::vector<ScriptDescriptor> items;
    for (auto& t : texts) items.push_back(ScriptDescriptor::text(t));
    return ScriptOutcome::success(ScriptDescriptor::list(std::move(items)));
}

}  // namespace lf::test
