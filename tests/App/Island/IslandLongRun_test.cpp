// A long run of agents' events on the open island, its finished card left waiting while new sessions come and go:
// what its frames keep for the next one stops growing. The layers of the mascot's changing extents are reused rather
// than made anew, the text caches hold what the last seconds showed rather than every step ever shown, and the
// pill's session records stay few though no session ever says it ended.
#include <gtest/gtest.h>

#include <algorithm>

#include "App/Island/IslandTree.h"
#include "Platform/UI/detail/Core.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

TEST(IslandLongRun, WhatTheFramesOfALongRunKeepStopsGrowing) {
    IslandTree t;
    ui::ViewGraph& g = t.view->graph;
    g.setRebuildOnlyWhenInvalidated(true);
    ManualMainLoop& loop = t.w.shell.loop;
    int sent = 0;
    auto send = [&](const std::string& name, const std::string& session, json extra = json::object()) {
        json p = {{"hook_event_name", name},
                  {"session_id", session},
                  {"cwd", "/w/" + session},
                  {"term_program", "Apple_Terminal"},
                  {"bundle_id", ""}};
        p.update(extra);
        t.w.model->processEvent(name, p);
        loop.runPending();
        ++sent;
        // Six events a second, each followed by a frame of the island as it moves.
        loop.advance(1.0 / 6);
        g.draw(t.view->size, 1);
    };
    auto held = [] {
        ui::detail::CacheUse painted;
        ui::detail::runOnPaintThread([&] { painted = ui::detail::paintedTextCacheUse(); });
        return std::pair(ui::detail::textFitCacheUse(), painted);
    };
    uint64_t layersAtHalf = 0;
    size_t mostFit = 0, mostPainted = 0;
    constexpr int kSessions = 70;  // more than a pill keeps
    for (int s = 0; s < kSessions; ++s) {
        const std::string id = "session-" + std::to_string(s);
        send("SessionStart", id, {{"source", "startup"}});
        for (int turn = 0; turn < 3; ++turn) {
            send("UserPromptSubmit", id, {{"prompt", "Fix issue " + std::to_string(s * 10 + turn) + " in the parser"}});
            for (int tool = 0; tool < 2; ++tool) {
                const json bash = {{"tool_name", "Bash"},
                                   {"tool_input", {{"command", "make test TARGET=t" + std::to_string(sent * 7919)}}}};
                send("PreToolUse", id, bash);
                send("PostToolUse", id, bash);
            }
            send("Stop", id, {{"last_assistant_message", "Done: " + std::to_string(sent * 104729) + " tests pass"}});
            // The island's controller opens the card the model asks for; the card then stays until dismissed.
            if (s == 0 && turn == 0) {
                ASSERT_EQ(t.w.takePosted().back(), std::string(IslandNotification::hookExpand) + " finished");
                t.show(IslandView::finished);
            }
        }
        // No SessionEnd: the agent was closed with its terminal.
        if (s == kSessions / 2) layersAtHalf = ui::detail::layersMade();
        if (s >= kSessions / 2) {
            const auto [fit, painted] = held();
            mostFit = std::max(mostFit, fit.bytes);
            mostPainted = std::max(mostPainted, painted.bytes);
        }
    }
    ASSERT_EQ(t.w.state->mode.get(), IslandMode::expanded);
    ASSERT_EQ(t.w.state->view.get(), IslandView::finished) << "the card the user has not dismissed";
    const uint64_t framesLate = uint64_t(sent / 2);
    EXPECT_LE(ui::detail::layersMade() - layersAtHalf, 6u) << "layers made anew over " << framesLate << " frames";
    // The last 20 s showed about 120 events' texts; the budgets would hold some thousands of them.
    EXPECT_LT(mostFit, ui::detail::kTextFitCacheBudget / 3);
    EXPECT_LT(mostPainted, ui::detail::kPaintedTextCacheBudget / 3);
    EXPECT_EQ(t.w.model->sessions().recordCount(), PillSessionRegistry::maxSessions);
}
