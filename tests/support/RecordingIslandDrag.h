/*
 * Stands in for the desktop during a mascot drag: point queries are answered from the windows
 * list, and the ghost and highlight calls update two optional rectangles. A test fills windows
 * first, runs the drag, then checks the log's order and the rectangles left behind.
 */
#pragma once
// A recorder of the mascot drag's two windows over a scripted desktop of windows.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/Island/IslandHost.h"
#include "support/IslandRig.h"

namespace lf::test {

struct DesktopWindow {
    ui::Rect frame;
    std::int32_t pid;
    std::string app;
};

// The desktop's windows, front to back; the drag host's calls are logged.
class RecordingDrag final : public IslandDragHost {
  public:
    CallLog log;
    std::vector<DesktopWindow> windows;  // front to back
    std::optional<ui::Rect> ghost, highlight;

    std::optional<std::pair<ui::Rect, std::int32_t>> windowBoundsAtScreenPoint(ui::Point p) override {
        log.add("scan");
        // The first hit wins, so where frames overlap the window earlier in the list hides the
        // later one.
        for (auto& w : windows)
            if (w.frame.contains(p)) return std::make_pair(w.frame, w.pid);
        return std::nullopt;
    }
    std::optional<PromptContext> windowContextAtPoint(ui::Point p) override {
        for (auto& w : windows)
            if (w.frame.contains(p)) return prompt_context::Window{w.app, "front", std::nullopt};
        return std::nullopt;
    }
    bool hasGhost() const override { return ghost.has_value(); }
    void showGhost(ui::Rect f) override {
        ghost = f;
        log.add("ghost.show");
    }
    void moveGhost(ui::Point o) override {
        // Needs a shown ghost, as the optional is dereferenced unchecked. Only the origin moves;
        // the size stays, and nothing is logged.
        ghost->x = o.x;
        ghost->y = o.y;
    }
    void closeGhost() override {
        // Closing with no ghost logs nothing, so a repeated close leaves a single entry.
        if (ghost) log.add("ghost.close");
        ghost.reset();
    }
    void installGhostOnDesktop(ui::Point) override {
        log.add("ghost.toDesktop");
        ghost.reset();
    }
    bool hasHighlight() const override { return highlight.has_value(); }
    void showHighlight(ui::Rect f) override {
        highlight = f;
        log.add("highlight.show");
    }
    void moveHighlight(ui::Rect f) override {
        highlight = f;
        log.add("highlight.move");
    }
    void fadeOutHighlight() override {
        // Gone at once, with no fade time, and logged even when no highlight was up, unlike
        // closeHighlight().
        highlight.reset();
        log.add("highlight.fadeOut");
    }
    void closeHighlight() override {
        if (highlight) log.add("highlight.close");
        highlight.reset();
    }
};

}  // namespace lf::test
