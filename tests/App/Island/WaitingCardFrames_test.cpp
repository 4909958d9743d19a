// An approval card waiting for the user: its mascot bounces at every frame, and a frame in which nothing it draws
// changes paints nothing (the window is then sent nothing). Such a frame must be one whose drawing really is the one
// before: at every frame the kept picture is the same frame painted whole with no kept drawing to copy from, pixel
// for pixel. A kept drawing whose key left out something it shows (a blink, a hat's swing) would keep the pose
// before and fail here, at a frame that paints nothing or only part of what changed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "App/Island/IslandRootView.h"
#include "App/Mascot/MascotEnvironment.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "YarvoKit/Outfit.h"
#include "support/IslandRig.h"
#include "support/Pixels.h"

using namespace lf;
using lf::test::differingPixels;

namespace {

struct WaitingCardScene {
    test::IslandRig rig;
    std::shared_ptr<IslandViewServices> services;
    ui::ViewGraph graph;
    const ui::Size panel{720, 220};  // the card and what lies around it

    explicit WaitingCardScene(Outfit outfit) {
        // The mascot's looks and blinks from one seed: each run draws the same frames.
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
        const char* ids[] = {"integration_claude", "integration_github", "agent_codex"};
        const char* colours[] = {"#D97757", "#8B5CF6", "#10A37F"};
        for (int i = 0; i < 3; ++i) {
            AgentTask t;
            t.id = ids[i];
            t.name = ids[i];
            t.color = colours[i];
            t.isIntegration = i != 2;
            tasks.push_back(t);
        }
        tasks[0].state = BotState::approval;
        s.tasks = tasks;
        s.focusId = tasks[0].id;
        ApprovalInfo a;
        a.sessionId = "s1";
        a.tool = "Bash";
        a.command = "make test";
        a.pillId = tasks[0].id;
        a.projectName = "proj";
        s.pendingApproval = a;
        s.dudadOutfitSelection = outfit;
        s.mode = IslandMode::expanded;
        s.view = IslandView::approval;
        s.isPinned = true;
    }
    ~WaitingCardScene() {
        OverviewServices::reset();
        MascotEnvironment::shared().engineDeps.random.reset();
    }
};

}  // namespace

TEST(WaitingCardFrames, AFrameThatPaintsNothingShowsWhatItWouldShowDrawnAnew) {
    // No outfit, and the hats that swing with each bounce (the santa hat's tip and pompom, the witch hat's cone).
    for (Outfit outfit : {Outfit::none, Outfit::santaHat, Outfit::witchHat})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(rawValue(outfit)) + " at " + std::to_string(scale));
            WaitingCardScene card(outfit);
            for (int i = 0; i < 180; ++i) {  // the card opens and the hat settles on
                card.graph.draw(card.panel, scale);
                card.rig.loop.advance(1.0 / 60);
            }
            int quiet = 0;
            // Four seconds: some six bounces and the blinks between them.
            for (int frame = 0; frame < 240; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const ui::Bitmap kept = card.graph.render(card.panel, scale);
                quiet += card.graph.lastRepaintedArea() == 0;
                // The same frame (the clock stands, so the mascot does not step) painted whole, each kept drawing
                // drawn anew.
                ui::detail::clearKeptDrawings();
                card.graph.setRepaintsWhole(true);
                const ui::Bitmap whole = card.graph.render(card.panel, scale);
                card.graph.setRepaintsWhole(false);
                ASSERT_EQ(differingPixels(kept, whole), 0u);
                card.rig.loop.advance(1.0 / 60);
            }
            // Near the top of each bounce the mascot moves less than its pictures' eighth of a pixel: some frames
            // paint nothing, most paint it.
            if (outfit == Outfit::none) EXPECT_GT(quiet, 10);
            EXPECT_LT(quiet, 150);
        }
}
