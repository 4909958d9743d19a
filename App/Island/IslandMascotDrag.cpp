// The mascot drag: the ghost that follows the pointer, the outline over the window beneath it, and the drop that
// attaches that window to the chat, returns the mascot to the island or leaves it on the desktop.
#include <cmath>

#include "App/State/IslandNotifications.h"
#include "App/Island/IslandWindowController.h"
#include "App/State/AppState.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

std::optional<std::pair<ui::Rect, std::int32_t>> IslandWindowController::windowBoundsAtScreenPoint(ui::Point point) {
    if (!env_.drag) return std::nullopt;
    return env_.drag->windowBoundsAtScreenPoint(point);
}

std::optional<PromptContext> IslandWindowController::windowContextAtPoint(ui::Point point) {
    if (!env_.drag) return std::nullopt;
    return env_.drag->windowContextAtPoint(point);
}

void IslandWindowController::showDragGhost() {
    if (!env_.drag || env_.drag->hasGhost()) return;
    dragGhostSize = 200.0 / 3;
    const ui::Point m = screens_.mouseLocation();
    ghostCurrentOrigin = {m.x - dragGhostSize / 2, m.y - dragGhostSize / 2};
    env_.drag->showGhost({ghostCurrentOrigin.x, ghostCurrentOrigin.y, dragGhostSize, dragGhostSize});
    state_.isDraggingBot = true;
}

void IslandWindowController::hideDragGhost() {
    if (env_.drag) {
        env_.drag->closeGhost();
        env_.drag->closeHighlight();
    }
    highlightWindowPid = 0;
    state_.isDraggingBot = false;
}

void IslandWindowController::updateWindowHighlight() {
    if (!env_.drag) return;
    const ui::Point m = screens_.mouseLocation();
    const double now = loop_.clock().monotonic();
    // A still pointer rescans the window list at most every 0.25 s.
    if (std::hypot(m.x - lastHighlightMouse.x, m.y - lastHighlightMouse.y) < 2 && now - lastHighlightScan < 0.25)
        return;
    lastHighlightMouse = m;
    lastHighlightScan = now;
    auto found = windowBoundsAtScreenPoint(m);
    if (!found) {
        if (env_.drag->hasHighlight()) {
            highlightWindowPid = 0;
            env_.drag->fadeOutHighlight();
        }
        return;
    }
    const auto& [frame, pid] = *found;
    if (pid == highlightWindowPid && env_.drag->hasHighlight()) {
        env_.drag->moveHighlight(frame);
        return;
    }
    env_.drag->closeHighlight();
    highlightWindowPid = pid;
    env_.drag->showHighlight(frame);
}

void IslandWindowController::dropMascot() {
    if (!inAttachDrag) return;
    const ui::Point m = screens_.mouseLocation();
    inAttachDrag = false;
    attachDragStart.reset();
    state_.stateOverride = std::nullopt;

    if (auto context = windowContextAtPoint(m)) {
        hideDragGhost();
        state_.promptContext = *context;
        play("approve");
        post(IslandNotification::triggerEmote, BotEmote::happy);
        expand(IslandView::prompt);
        return;
    }
    if (islandPanel && islandPanel->frame().contains(m)) {
        hideDragGhost();  // back in the island
        return;
    }
    if (env_.drag) env_.drag->installGhostOnDesktop(m);
    hideDragGhost();
}

}  // namespace lf
