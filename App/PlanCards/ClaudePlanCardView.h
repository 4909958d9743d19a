#pragma once
// The plan gauges of the island: the labelled usage bar both plan cards share, the Claude plan's detail card, and the
// header pill that shows either plan's dominant percentage and opens its card.
#include <functional>
#include <optional>
#include <string>

#include "App/PlanUsage/PlanUsage.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;

// One window as a bar, its percentage and its reset time. Without a window: the label and a dash.
struct GaugeRowView {
    std::string label;
    std::optional<PlanWindow> window;
    double now = 0;  // the clock of the reset text; the percentage uses the time of drawing
    bool weekly = false;

    // 0 once the window has reset, else its percentage.
    static double effectivePct(const PlanWindow& window, double at);
    // "plan.resetting", the weekday and time of a weekly reset, or the hours and minutes left.
    static std::string resetLabel(const PlanWindow& window, double now, bool weekly);
    ui::View body(ui::Context&) const;
};

struct ClaudePlanCardView {
    std::optional<PlanUsage> usage;
    bool codexRow = false;
    std::optional<CodexPlanUsage> codexUsage;
    std::function<void()> onCodex;

    // How old the reading is, in the card's words.
    static std::string subtitleText(const std::optional<PlanUsage>& usage, double now);
    // The Codex window the Codex row shows: the one with the larger effective percentage, five-hour on a tie.
    static std::optional<PlanWindow> codexDominantWindow(const std::optional<CodexPlanUsage>& usage, double at);
    ui::View body(ui::Context&) const;
};

struct ClaudePlanHeaderPill {
    AppState* state = nullptr;
    bool codex = false;

    static std::string effectiveColor(const AppState& state, bool codex);
    static std::string label(const AppState& state, bool codex);
    static bool isOpen(const AppState& state, bool codex);
    // Opens the pill's card, switches the open card to it, or closes it when it is the open one.
    static void click(AppState& state, bool codex);
    ui::View body(ui::Context&) const;
};

// The card's clock: the wall time at creation, moved on in 30-second steps of the display clock from then.
ui::View planCardClock(ui::Context& ctx, std::function<ui::View(double now)> content);

}  // namespace lf
