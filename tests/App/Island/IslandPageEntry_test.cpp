// A page that comes on the open island (hosted as its panel hosts it: the tree kept, pages built in place) fades in
// as its entry's animation says, showing what it shows from its first visible frame: an approval card's command, not
// the placeholder its hidden page laid out while nothing waited.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "App/Island/IslandRootView.h"
#include "App/Overview/OverviewServices.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "support/IslandRig.h"

using namespace lf;

namespace {

double brightness(const ui::Color& c) {
    return (c.red + c.green + c.blue) / 3;
}

}  // namespace

TEST(IslandPageEntry, AnApprovalCardFadesInShowingItsCommandFromItsFirstVisibleFrame) {
    test::IslandRig rig;
    rig.buildState();
    auto services = rig.viewServices();
    ui::ViewGraph g;
    const ui::Size panel{720, 560};
    constexpr double scale = 2;
    g.graph().rebuildOnlyWhenInvalidated = true;
    g.setClock([&] { return rig.loop.clock().monotonic(); });
    g.setRoot([services]() -> ui::View {
        return ui::View(IslandRootView(services))
            .frame(ui::FrameLimits{.maxWidth = ui::infinity, .maxHeight = ui::infinity});
    });
    AppState& s = *rig.state;
    AgentTask task;
    task.id = "agent_codex";
    task.name = "agent_codex";
    task.color = "#10A37F";
    s.tasks = std::vector<AgentTask>{task};
    s.focusId = std::string("agent_codex");
    s.mode = IslandMode::expanded;
    s.view = IslandView::overview;
    s.isPinned = true;
    for (int i = 0; i < 120; ++i) {  // the island opens and settles
        g.render(panel, scale);
        rig.loop.advance(1.0 / 60);
    }

    ApprovalInfo a;
    a.sessionId = "s1";
    a.tool = "Bash";
    a.command = "rm -rf build/ and more of a command";
    a.pillId = "agent_codex";
    a.projectName = "proj";
    s.tasks.mutate([](std::vector<AgentTask>& ts) { ts[0].state = BotState::approval; });
    s.pendingApproval = a;
    s.view = IslandView::approval;
    rig.loop.runPending();
    std::vector<ui::Bitmap> frames;
    for (int i = 0; i < 60; ++i) {
        frames.push_back(g.render(panel, scale));
        rig.loop.advance(1.0 / 60);
    }
    // Where the settled card shows its command and its Allow button (asked after the frames above: a walk that
    // gathers tags walks the hidden pages too).
    const std::vector<ui::TaggedFrame> tags = g.inspect(panel);
    const auto command = ui::frameOfTag(tags, "approval.command");
    const auto allow = ui::frameOfTag(tags, "approval.middle");
    ASSERT_TRUE(command && allow);
    ASSERT_GT(command->width, 150);

    // The page's opacity, read off the Allow button's light fill beside its label.
    const ui::Point fill{allow->x + allow->width * 0.15, allow->y + allow->height / 2};
    auto shown = [&](const ui::Bitmap& b) { return brightness(b.at(fill.x, fill.y)); };
    const double full = shown(frames.back());
    ASSERT_GT(full, 0.85);
    // The command's text past what the placeholder would cover, at the text's height: lit pixels there are the
    // command's own.
    auto commandLit = [&](const ui::Bitmap& b, double threshold) {
        int lit = 0;
        for (double x = command->x + 30; x < command->x + 140; x += 0.5)
            for (double y = command->y + 2; y < command->y + command->height - 2; y += 0.5)
                if (brightness(b.at(x, y)) > threshold) ++lit;
        return lit;
    };
    const int settled = commandLit(frames.back(), 0.5);
    ASSERT_GT(settled, 100);

    EXPECT_LT(shown(frames.front()), full * 0.3) << "the page shows at once instead of fading in";
    bool between = false;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const double o = shown(frames[i]) / full;
        between = between || (o > 0.3 && o < 0.8);
        // Wherever the card shows, its command is there at its own width (not the placeholder, nor springing out
        // from it elided).
        if (o > 0.1) EXPECT_GT(commandLit(frames[i], 0.5 * o), settled * 0.8) << "the command is not at its width";
    }
    EXPECT_TRUE(between) << "no frame of the fade in between";
    OverviewServices::reset();
}
