#pragma once
// The demo engine on the hook model's world (real central state, virtual-time loop, sound engine on the silent
// output, held relays on socket pairs), with its own recap store in the world's folder. The hook model answers the
// demo's cards through the engine, as in the app.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/Demo/DemoEngine.h"
#include "App/Hooks/HookModelFixture.h"
#include "App/Integrations/PollerFrame.h"
#include "App/Recap/RecapStore.h"

namespace lf::test {

struct DemoWorld {
    DemoWorld() {
        recap = std::make_unique<RecapStore>(w.shell.dir.path() / "recap.json", *w.shell.defaults, w.shell.loop.clock());
        DemoEnvironment e;
        e.state = w.state;
        e.loop = &w.shell.loop;
        e.center = &w.center;
        e.sound = w.shell.sound.get();
        e.defaults = w.shell.defaults.get();
        e.recap = recap.get();
        e.realApprovalQueued = [this] { return !w.model->approvals().entries.empty(); };
        e.realQuestionOpen = [this] { return w.model->questionConnectionOpen(); };
        e.refreshGithubPulse = [this] { ++pulseRefreshes; };
        engine = std::make_unique<DemoEngine>(std::move(e));
        w.env.demo = &engine->cards();
        w.model = std::make_unique<HookSessionModel>(w.env);
    }
    ~DemoWorld() {
        engine.reset();
        setPollerPaused(false);
    }

    AppState& s() { return *w.state; }

    // Moves virtual time on in small steps until pred holds; false when it has not within `limit` seconds.
    bool advanceUntil(const std::function<bool()>& pred, double limit = 60) {
        for (double t = 0; t <= limit; t += 0.05) {
            w.shell.loop.runPending();
            if (pred()) return true;
            w.shell.loop.advance(0.05);
        }
        return pred();
    }

    const AgentTask* task(const std::string& id) { return w.task(id); }
    std::vector<std::string> taskIds() { return w.taskIds(); }

    HookWorld w;
    std::unique_ptr<RecapStore> recap;
    std::unique_ptr<DemoEngine> engine;
    int pulseRefreshes = 0;
};

}  // namespace lf::test
