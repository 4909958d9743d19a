// The open island hosted as its panel hosts it builds, for a change of what it shows, only the views whose keys
// changed, in place. Over a scripted run of changes (a pill's state and step, its badge, the focused card's step, a
// pill that comes and one that goes, an approval card opening and closing, the focus moving) every frame shows what
// a graph building the whole tree anew shows: the same controls in the same places. (Pixel for pixel the two cannot
// be compared here: the mascots step on at each painting of either graph. The view layer's own test, InPlaceBuild,
// compares pixels.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "App/Island/IslandRootView.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "support/IslandRig.h"

using namespace lf;

namespace {

struct TwoIslands {
    test::IslandRig rig;
    std::shared_ptr<IslandViewServices> services;
    ui::ViewGraph kept, whole;
    const ui::Size panel{720, 560};

    std::function<ui::View()> root() {
        return [services = services]() -> ui::View {
            return ui::View(IslandRootView(services))
                .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity})
                .onDrop({ui::DropType::fileURL}, ui::DropDelegate{});
        };
    }

    TwoIslands() {
        rig.buildState();
        services = rig.viewServices();
        kept.graph().rebuildOnlyWhenInvalidated = true;
        for (ui::ViewGraph* g : {&kept, &whole}) {
            g->setClock([this] { return rig.loop.clock().monotonic(); });
            g->setRoot(root());
        }
        AppState& s = *rig.state;
        std::vector<AgentTask> tasks;
        const char* ids[] = {"integration_claude", "agent_codex", "agent_gemini", "integration_github"};
        const char* colours[] = {"#D97757", "#10A37F", "#3B82F6", "#8B5CF6"};
        for (int i = 0; i < 4; ++i) {
            AgentTask t;
            t.id = ids[i];
            t.name = ids[i];
            t.color = colours[i];
            t.isIntegration = i == 0 || i == 3;
            tasks.push_back(t);
        }
        s.tasks = tasks;
        s.focusId = std::string("agent_codex");
        s.mode = IslandMode::expanded;
        s.view = IslandView::overview;
        s.isPinned = true;
    }
    ~TwoIslands() { OverviewServices::reset(); }

    void task(const std::string& id, const std::function<void(AgentTask&)>& fn) {
        rig.state->tasks.mutate([&](std::vector<AgentTask>& tasks) {
            for (AgentTask& t : tasks)
                if (t.id == id) fn(t);
        });
    }

    // Codex asks to run a command; its card opens.
    void openApproval() {
        ApprovalInfo a;
        a.sessionId = "s1";
        a.tool = "Bash";
        a.command = "rm -rf build";
        a.pillId = "agent_codex";
        a.projectName = "proj";
        task("agent_codex", [](AgentTask& k) { k.state = BotState::approval; });
        rig.state->pendingApproval = a;
        rig.state->view = IslandView::approval;
    }
    void closeApproval() {
        rig.state->pendingApproval = std::nullopt;
        task("agent_codex", [](AgentTask& k) { k.state = BotState::working; });
        rig.state->view = IslandView::overview;
    }

    // `n` frames, each kept one against the same frame built anew: the same controls in the same places.
    void framesAsWholeBuilds(int n, double scale);
};

}  // namespace

namespace {
// The controls assistive technology finds (the pills, the card's buttons, the tabs), by name, place and state. Its
// static texts are left out: the pages kept built behind the one shown observe nothing and read as they were when
// last built, which a whole build builds anew (they show nothing).
std::vector<ui::AccessibilityElement> controls(ui::ViewGraph& g) {
    std::vector<ui::AccessibilityElement> out = g.accessibilityElements();
    std::erase_if(out, [](const ui::AccessibilityElement& e) { return e.role == ui::AccessibilityRole::staticText; });
    return out;
}

void TwoIslands::framesAsWholeBuilds(int n, double scale) {
    for (int i = 0; i < n; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        kept.render(panel, scale);
        whole.setRoot(root());  // built anew
        whole.render(panel, scale);
        const std::vector<ui::AccessibilityElement> seen = controls(kept), expected = controls(whole);
        ASSERT_EQ(seen.size(), expected.size());
        for (size_t k = 0; k < seen.size(); ++k) {
            SCOPED_TRACE(expected[k].name);
            ASSERT_EQ(seen[k].name, expected[k].name);
            ASSERT_EQ(seen[k].value, expected[k].value);
            ASSERT_EQ(seen[k].role, expected[k].role);
            ASSERT_NEAR(seen[k].frame.x, expected[k].frame.x, 1e-9);
            ASSERT_NEAR(seen[k].frame.y, expected[k].frame.y, 1e-9);
            ASSERT_NEAR(seen[k].frame.width, expected[k].frame.width, 1e-9);
            ASSERT_EQ(seen[k].enabled, expected[k].enabled);
            ASSERT_EQ(seen[k].checked, expected[k].checked);
        }
        rig.loop.advance(1.0 / 60);
    }
}
}  // namespace

TEST(IslandInPlaceBuild, EveryFrameOfTheOpenIslandShowsWhatAWholeBuildShows) {
    TwoIslands t;
    auto frames = [&](int n) { t.framesAsWholeBuilds(n, 2); };
    frames(120);  // the island opens and settles

    int serial = 0;
    struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"a pill works on a step",
         [&] {
             t.task("agent_gemini", [&](AgentTask& k) {
                 k.state = BotState::working;
                 k.steps.push_back("Bash make test");
                 ++k.stepSerial;
             });
         }},
        {"and thinks", [&] { t.task("agent_gemini", [](AgentTask& k) { k.state = BotState::thinking; }); }},
        {"the focused card's step",
         [&] {
             t.task("agent_codex", [&](AgentTask& k) {
                 k.state = BotState::working;
                 k.steps.push_back("Read README.md " + std::to_string(++serial));
                 ++k.stepSerial;
             });
         }},
        {"its next step",
         [&] {
             t.task("agent_codex", [&](AgentTask& k) {
                 k.steps.push_back("Bash git status " + std::to_string(++serial));
                 ++k.stepSerial;
             });
         }},
        {"a pill's badge", [&] { t.task("agent_gemini", [](AgentTask& k) { k.pillBadge = PillBadge::finished; }); }},
        {"a pill comes",
         [&] {
             t.rig.state->tasks.mutate([](std::vector<AgentTask>& tasks) {
                 AgentTask k;
                 k.id = "agent_amp";
                 k.name = "agent_amp";
                 k.color = "#F5A524";
                 k.state = BotState::working;
                 tasks.push_back(k);
             });
         }},
        {"a pill goes",
         [&] { t.rig.state->tasks.mutate([](std::vector<AgentTask>& tasks) { tasks.erase(tasks.begin() + 2); }); }},
        {"an approval card opens", [&] { t.openApproval(); }},
        {"another agent's step behind it",
         [&] { t.task("agent_amp", [](AgentTask& k) { k.steps.push_back("Edit main.cpp"); }); }},
        {"it closes", [&] { t.closeApproval(); }},
        {"the focus moves", [&] { t.rig.state->focusId = std::string("agent_amp"); }},
    };
    const uint64_t inPlace = t.kept.graph().buildsInPlace();
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        t.rig.loop.runPending();
        frames(45);
    }
    // The pills' changes were built in place (the rest may be built whole; either way the frames above hold).
    EXPECT_GT(t.kept.graph().buildsInPlace(), inPlace);
}

// The open island is first laid out at the width its geometry starts from, then at its own: its header remembers
// being asked the first, where it answers otherwise without its close button. The first approval card after that,
// and its closing, still build only what they change, in place, as later cards do, and show what a whole build shows.
TEST(IslandInPlaceBuild, TheFirstApprovalCardIsBuiltInPlace) {
    TwoIslands t;
    auto frames = [&](int n) { t.framesAsWholeBuilds(n, 2); };
    frames(120);  // the island opens and settles
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (bool open : {true, false}) {
            SCOPED_TRACE(open ? "the card opens" : "the card closes");
            const uint64_t builds = t.kept.buildCount(), inPlace = t.kept.graph().buildsInPlace();
            if (open)
                t.openApproval();
            else
                t.closeApproval();
            t.rig.loop.runPending();
            frames(1);
            ASSERT_GT(t.kept.buildCount(), builds);
            EXPECT_EQ(t.kept.graph().buildsInPlace() - inPlace, t.kept.buildCount() - builds);
            frames(60);
        }
    }
}
