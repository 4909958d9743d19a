/*
 * Pure calculations that place the island and its mascot on a screen and decide how often to look
 * at the pointer. A screen is chosen first, its notch measured, the panel hung from its top edge,
 * and the island then centred inside that panel. Hit tests and polling reuse those rectangles.
 * Nothing here keeps state, so callers must pass the current panel, island and mode each time.
 * Three coordinate spaces meet: global and panel points count y upwards, island drawing points
 * count it downwards from the top.
 */
#include "App/Island/IslandGeometry.h"

#include <algorithm>
#include <variant>

namespace lf {

// The menu bar's height is the gap between the tops of the full and visible frames. With tops at
// 1080 and 1053 it is 27, which the notchless case cuts to 24.
IslandScreenGeometry screenGeometry(const ScreenInfo& screen, double statusBarThickness) {
    double menuBar = screen.frame.maxY() - screen.visibleFrame.maxY();
    if (!(menuBar > 0)) menuBar = statusBarThickness;
    double top = screen.safeAreaTopInset;
    if (!(top > 0)) return {false, 80, std::min(menuBar, 24.0)};
    double width = 184;
    // The notch is what the two top side areas leave free: 1512 - 664 - 664 gives 184. A result of
    // zero or less, or as wide as the screen, keeps the default.
    if (screen.auxiliaryTopLeftArea && screen.auxiliaryTopRightArea) {
        double w = screen.frame.width - screen.auxiliaryTopLeftArea->width - screen.auxiliaryTopRightArea->width;
        if (w > 0 && w < screen.frame.width) width = w;
    }
    return {true, width, top};
}

std::optional<std::size_t> IslandDisplayResolver::index(const IslandDisplayChoice& choice,
                                                        const std::vector<IslandDisplayCandidate>& candidates) {
    if (candidates.empty()) return std::nullopt;
    auto firstWhere = [&](auto pred) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (pred(candidates[i])) return i;
        return std::nullopt;
    };
    // May itself be empty when no candidate has a notch; the caller then applies its own
    // fallbacks.
    auto fallback = firstWhere([](const IslandDisplayCandidate& c) { return c.hasNotch; });
    return std::visit(
        [&](const auto& c) -> std::optional<std::size_t> {
            using T = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<T, island_display::Notch>) {
                return fallback;
            } else if constexpr (std::is_same_v<T, island_display::MenuBar>) {
                return 0;
            } else if constexpr (std::is_same_v<T, island_display::FollowMouse>) {
                auto i = firstWhere([](const IslandDisplayCandidate& d) { return d.containsMouse; });
                return i ? i : fallback;
            } else {
                // A candidate without an identifier never matches, and a chosen display that is
                // absent falls back to the notch screen.
                auto i = firstWhere([&](const IslandDisplayCandidate& d) { return d.uuid && *d.uuid == c.uuid; });
                return i ? i : fallback;
            }
        },
        choice);
}

std::optional<ScreenInfo> IslandScreens::notchScreen(const ScreenProvider& provider) {
    for (auto& screen : provider.screens())
        if (screen.safeAreaTopInset > 0) return screen;
    return std::nullopt;
}

std::optional<ScreenInfo> IslandScreens::targetScreen(const IslandDisplayChoice& choice,
                                                      const ScreenProvider& provider) {
    auto screens = provider.screens();
    ui::Point mouse = provider.mouseLocation();
    std::vector<IslandDisplayCandidate> candidates;
    // Candidates must stay in the order of `screens`, because the resolved index is used directly
    // on that list.
    for (const auto& s : screens)
        candidates.push_back({displayUUID(s), s.safeAreaTopInset > 0, s.frame.contains(mouse)});
    if (auto i = IslandDisplayResolver::index(choice, candidates)) return screens[*i];
    if (auto notch = notchScreen(provider)) return notch;
    if (auto main = provider.mainScreen()) return main;
    if (!screens.empty()) return screens.front();
    return std::nullopt;
}

ui::Rect panelFrame(const ScreenInfo& screen, ui::Size panelSize) {
    return {screen.frame.midX() - panelSize.width / 2, screen.frame.maxY() - panelSize.height, panelSize.width,
            panelSize.height};
}

ui::Size islandSize(const IslandLook& look, double notchWidth, double notchHeight) {
    // The height is 240 with no messages, 280 with one, and stays at 300 from two on.
    if (look.mode == IslandMode::expanded && look.page == IslandView::prompt)
        return {kExpandedIslandWidth, std::min(40.0 * double(look.chatMessages) + 240, 300.0)};
    auto s = IslandConst::islandSize(look.mode, look.page, notchWidth, notchHeight, look.questionHeight);
    return {s.width, s.height};
}

ui::Rect currentIslandFrame(ui::Size panel, ui::Size island) {
    return {(panel.width - island.width) / 2, panel.height - island.height, island.width, island.height};
}

// The side margin comes from the expanded width whatever the island's present size: in a 720 × 560
// panel, (40, 560) maps to (0, 0).
ui::Point windowToIsland(ui::Point point, ui::Size panel) {
    return {point.x - (panel.width - kExpandedIslandWidth) / 2, panel.height - point.y};
}

ui::Rect grown(ui::Rect r, double dx, double dy) {
    return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy};
}

ui::Rect islandHitRect(ui::Rect island, bool hasNotch, IslandMode mode) {
    if (!hasNotch && mode != IslandMode::expanded) return island;
    return grown(island, 6, 6);
}

// Picks the mascot's centre in island coordinates, y downwards, and its diameter by mode, then
// compares squared distances in panel coordinates. A point exactly on the circle counts as a hit.
bool isBotHit(ui::Point point, ui::Size panel, const IslandLook& look, ui::Size island, bool hasNotch,
              double uploadProgress) {
    const double w = island.width, h = island.height;
    double cx = 0, cy = 0, d = 0;
    switch (look.mode) {
        case IslandMode::hidden:
            if (hasNotch) {
                cx = 46, cy = 16, d = 6;
            } else {
                // The diameter leaves 6 points of the island's height free, within 0 to 20, so a
                // 24-point island gives 18.
                cx = w / 2, cy = h / 2, d = std::clamp(h - 6, 0.0, 20.0);
            }
            break;
        case IslandMode::compact:
            cx = 40, cy = h / 2, d = h - 6 < 0 ? 0 : std::min(h - 6, 20.0);
            break;
        case IslandMode::expanded: {
            const ViewLayout& row = IslandConst::viewLayouts().at(look.page);
            if (look.page == IslandView::uploading) {
                // The mascot travels with the upload, from x 36 at progress 0 to 562 at 1.
                cx = uploadProgress * 526 + 36;
                cy = row.botY.value_or(103);
            } else {
                cx = row.botX;
                // Without a row value the mascot is centred between a 42-point header and a 42-point footer.
                cy = row.botY.value_or((h - 42 - 84) / 2 + 84);
            }
            d = row.botDiameter;
            break;
        }
    }
    // Dividing by 0.6 widens the target: a diameter of 20 gives a radius of about 16.7 instead of
    // 10.
    const double radius = d / 0.6 / 2;
    const double dx = point.x - ((panel.width - w) / 2 + cx);
    const double dy = point.y - (panel.height - cy);
    return radius * radius >= dx * dx + dy * dy;
}

double pollInterval(const PollRateInputs& in) {
    // The island's rectangle is relative to the panel, so it is shifted to global points before
    // being compared with the pointer.
    ui::Rect island = in.islandRect;
    island.x += in.panelFrame.x;
    island.y += in.panelFrame.y;
    const bool near = grown(island, 200, 160).contains(in.mouse);
    const bool close = grown(in.panelFrame, 120, 120).contains(in.mouse);
    if (in.expanded || in.dragging || in.machineBusy || near) return kFastPoll;
    return close ? kNearPoll : kIdlePoll;
}

}  // namespace lf
