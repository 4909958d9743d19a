#pragma once
// The expanded island's content: the header row with its tabs and buttons above the page area that keeps every page
// alive and shows one, and the auto-close countdown bar.
#include <functional>
#include <optional>
#include <string>

#include "App/State/IslandViewActive.h"
#include "App/Island/IslandViewServices.h"
#include "Platform/UI/View.h"
#include "YarvoKit/IslandConst.h"

namespace lf {

struct IslandContentView {
    IslandServicesRef services;

    // Whether a page entry takes the flexible height (else exactly 98 points).
    static bool fills(IslandView page, bool active);
    ui::View body(ui::Context&) const;
};

struct IslandHeader {
    IslandServicesRef services;

    // A permission request or a mail draft holds the island open: no close button then.
    static bool heldOpen(const AppState& state);
    // The plan pill on the right: none, the Claude pill (false) or the Codex pill (true).
    static std::optional<bool> planPill(const AppState& state);
    ui::View body(ui::Context&) const;
};

struct TabButton {
    std::string icon;
    IslandView view = IslandView::overview;
    IslandServicesRef services;
    std::function<void()> preAction;

    static bool isOn(IslandView tab, IslandView current);
    ui::View body(ui::Context&) const;
};

struct CountdownBar {
    IslandServicesRef services;

    static constexpr double fullWidth = 160;
    // The width the bar should have now.
    static double target(IslandMode mode, bool pinned, double interval, double lastActivity, double now);
    // How the bar gets from its width to the target: unchanged, animated linearly over 0.1 s, or set at once.
    enum class Step { none, animate, jump };
    static Step step(double barWidth, double target);
    ui::View body(ui::Context&) const;
};

}  // namespace lf
