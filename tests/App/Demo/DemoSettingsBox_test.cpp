// The general settings' demo box: its one button starts demo mode and, pressed again, stops it and gives the
// user's state back.
#include <gtest/gtest.h>

#include "App/Demo/DemoSettingsBox.h"
#include "App/Demo/DemoWorld.h"
#include "Platform/UI/Render.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;

TEST(DemoSettingsBox, TheButtonStartsAndStopsTheDemo) {
    DemoWorld d;
    d.s().tasks = std::vector<AgentTask>{sessionTask(PillId::claude)};
    const std::vector<AgentTask> before = d.s().tasks.get();
    ui::ViewGraph graph;
    graph.setClock([&] { return d.w.shell.loop.clock().monotonic(); });
    DemoEngine* engine = d.engine.get();
    graph.setRoot([engine] { return ui::View(DemoSettingsBox{engine}); });
    const ui::Size size{560, 400};
    auto press = [&] {
        const auto r = ui::frameOfTag(graph.inspect(size), "general.demo");
        ASSERT_TRUE(r);
        graph.click({r->midX(), r->midY()});
        d.w.shell.loop.runPending();
    };
    press();
    EXPECT_TRUE(d.engine->isActive.get());
    EXPECT_NE(d.task(PillId::github), nullptr);
    press();
    EXPECT_FALSE(d.engine->isActive.get());
    EXPECT_EQ(d.s().tasks.get(), before);
}
