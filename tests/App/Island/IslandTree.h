/*
 * Sets up one island on virtual time for a test and puts the shared services back afterwards. The
 * constructor points the card and overview services, and the island's own, at one world's model,
 * state, centre and loop, then hosts the root view over them. Tests change that state through
 * show, ask or focusTask. Of these only show also settles the view, so after the others a test
 * refreshes or settles before it looks at frames.
 */
#pragma once
// The whole island tree as the panel hosts it, on the real session model and central state of a HookWorld, with
// the shared card and overview services pointed at that world for the test's lifetime.
#include <memory>

#include "App/AgentCards/AgentCardEnvironment.h"
#include "App/AgentCards/CardTestSupport.h"
#include "App/Hooks/HookModelFixture.h"
#include "App/Island/CardClickGuard.h"
#include "App/Island/IslandRootView.h"
#include "App/Island/IslandViewServices.h"
#include "App/Overview/OverviewServices.h"
#include "App/State/MacUpdater.h"
#include "Platform/UI/Render.h"
#include "support/InstalledFor.h"

namespace lf::test {

struct IslandTree {
    // Declared first and so destroyed last: the members below hold pointers and references into
    // it.
    HookWorld w;
    // The update page reads the process's updater: the world's own, its release feed off.
    MacUpdater updater{MacUpdater::Environment{w.shell.defaults.get(), &w.shell.loop.clock(), &w.center,
                                               [](const std::string&) {}}};
    InstalledFor<MacUpdater> updaterInstalled{updater};
    // Copied before the constructor's body changes the shared value. Trees alive together must end
    // in reverse order, since a later one's copy holds the earlier one's pointers.
    AgentCardEnvironment savedCards = AgentCardEnvironment::shared();
    CardClickGuard cardGuard{*w.state, w.shell.loop};
    std::shared_ptr<IslandViewServices> services = std::make_shared<IslandViewServices>();
    std::unique_ptr<HostedView> view;

    IslandTree() {
        AgentCardEnvironment::shared().hooks = w.model.get();
        AgentCardEnvironment::shared().center = &w.center;
        OverviewServices::shared().center = &w.center;
        OverviewServices::shared().keychainGet = [](const std::string&) { return std::nullopt; };
        OverviewServices::shared().hooksInstalled = [](const std::string&) { return false; };
        services->state = w.state;
        services->center = &w.center;
        services->loop = &w.shell.loop;
        services->defaults = w.shell.defaults.get();
        services->cardGuard = &cardGuard;
        // The builder holds its own share of the services, so they last as long as it does.
        view = std::make_unique<HostedView>(w.shell.loop, [s = services] { return IslandRootView(s); },
                                            ui::Size{720, 560});
    }
    ~IslandTree() {
        // The view goes first, while the services its tree may still use point at this world.
        view.reset();
        AgentCardEnvironment::shared() = savedCards;
        OverviewServices::reset();
    }

    void show(IslandView page) {
        w.state->mode = IslandMode::expanded;
        w.state->view = page;
        settle();
    }
    void settle() {
        // The first refresh lets the tree see the change; the second shows it after a virtual
        // second of animations and timers.
        view->refresh();
        w.shell.loop.advance(1);
        view->refresh();
    }
    Relay& ask(const std::string& question = "Which database?") {
        Relay& r = w.relay();
        AskQuestion q{{AskQuestionItem{question, "", {{"Postgres", ""}, {"SQLite", ""}}, false}}};
        w.model->processQuestionRequest(r.connection, q,
                                        {{"vimbel_kind", "ask_user_question"},
                                         {"session_id", "q1"},
                                         {"cwd", "/w/proj"},
                                         {"term_program", "vscode"},
                                         {"bundle_id", "code"}});
        w.shell.loop.runPending();
        return r;
    }
    bool escape() { return view->key({ui::Key::escape, "", {}}); }
    // One working agent with these steps, in focus.
    void focusTask(const std::string& id, const std::vector<std::string>& steps) {
        AgentTask task;
        task.id = id;
        task.name = "proj";
        task.color = "#8B5CF6";
        task.state = BotState::working;
        task.steps = steps;
        // The last step is the current one: two steps give index 1, an empty list gives -1.
        task.stepIndex = int64_t(steps.size()) - 1;
        w.state->tasks = std::vector<AgentTask>{task};
        w.state->setFocus(id);
    }
};

}  // namespace lf::test
