// The compact island at rest (its mascot at one end, the other pills' mascots in a grid at the other) repaints a
// mascot only when what it draws changes. Over a long idle run, at every frame the kept picture is the same frame
// painted whole, pixel for pixel: a mascot left as it was shows what it would show drawn anew. The mascots' looks,
// blinks and breaths come from one seed: from the system's, the frames painting nothing under a notch at scale 2 ran
// from 7 to 58 of 180, and about one run in six hundred had too few of them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "App/Island/IslandRootView.h"
#include "App/Mascot/MascotEnvironment.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "support/IslandRig.h"
#include "support/Pixels.h"

using namespace lf;
using lf::test::differingPixels;

namespace {

struct CompactIsland {
    test::IslandRig rig;
    std::shared_ptr<IslandViewServices> services;
    ui::ViewGraph graph;
    const ui::Size panel{720, 560};

    explicit CompactIsland(bool notched) {
        MascotEnvironment::shared().engineDeps.random = std::make_shared<SeededRandom>(52);
        rig.buildState();
        services = rig.viewServices();
        graph.graph().rebuildOnlyWhenInvalidated = true;
        graph.setClock([this] { return rig.loop.clock().monotonic(); });
        graph.setRoot([services = services]() -> ui::View {
            return ui::View(IslandRootView(services))
                .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity})
                .onDrop({ui::DropType::fileURL}, ui::DropDelegate{});
        });
        AppState& s = *rig.state;
        std::vector<AgentTask> tasks;
        const char* ids[] = {"integration_claude", "integration_github", "agent_codex", "integration_vercel",
                             "agent_gemini"};
        const char* colours[] = {"#D97757", "#8B5CF6", "#10A37F", "#F5F6F8", "#3B82F6"};
        for (int i = 0; i < 5; ++i) {
            AgentTask t;
            t.id = ids[i];
            t.name = ids[i];
            t.color = colours[i];
            t.isIntegration = i != 2 && i != 4;
            tasks.push_back(t);
        }
        s.tasks = tasks;
        s.focusId = tasks[0].id;
        if (!notched) {
            s.hasNotch = false;
            s.notchWidth = 80;
            s.notchHeight = 24;
        }
        s.isPinned = false;
        s.mode = IslandMode::compact;
    }
    ~CompactIsland() {
        OverviewServices::reset();
        MascotEnvironment::shared().engineDeps.random.reset();
    }
};

}  // namespace

TEST(CompactIslandAtRest, AMascotLeftAsItWasShowsWhatItWouldShowDrawnAnew) {
    struct Case {
        const char* name;
        bool notched;
        int frames;
    };
    const Case cases[] = {{"without a notch", false, 360}, {"under a notch", true, 180}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            CompactIsland island(c.notched);
            for (int i = 0; i < 60; ++i) {  // it settles into the bar
                island.graph.render(island.panel, scale);
                island.rig.loop.advance(1.0 / 60);
            }
            int quiet = 0, partial = 0;
            for (int frame = 0; frame < c.frames; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const ui::Bitmap kept = island.graph.render(island.panel, scale);
                const double repainted = island.graph.lastRepaintedArea();
                quiet += repainted == 0;
                partial += repainted > 0 && repainted < 4000;
                // The same frame (the clock stands, so no mascot steps) painted whole.
                island.graph.setRepaintsWhole(true);
                const ui::Bitmap whole = island.graph.render(island.panel, scale);
                island.graph.setRepaintsWhole(false);
                ASSERT_EQ(differingPixels(kept, whole), 0u);
                island.rig.loop.advance(1.0 / 60);
            }
            // Mascots hold their pose over frames (between the minis' breaths, looks and blinks): some frames paint
            // nothing, many only a mascot or two, not all five.
            EXPECT_GT(quiet, c.frames / 20);
            EXPECT_GT(partial, c.frames / 4);
        }
}
