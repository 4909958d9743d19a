/*
 * Carries a mascot drag from press to drop. A press stores its point, pointer moves turn it into a
 * drag once they go far enough, ticks then move the ghost and the outline, and the release posts
 * the drop, which decides where the mascot ends up. The start point and the dragging flag stay set
 * until that drop runs, so the drag still counts as active in the meantime.
 */
#include "App/Island/IslandMascotDrag.h"

#include <cmath>

#include "App/Island/IslandHost.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

IslandMascotDrag::IslandMascotDrag(Parts parts) : p_(parts), life_(parts.loop) {}

void IslandMascotDrag::arm(ui::Point at) {
    start_ = at;
}

void IslandMascotDrag::pointerDragged() {
    if (!start_ || dragging_ || !p_.host) return;
    const ui::Point m = p_.screens.mouseLocation();
    // Measured from the press, not from the last event: 2 right and 2 down is about 2.83 and stays
    // a press, 3 and 1 is about 3.16 and starts the drag.
    if (!(std::hypot(m.x - start_->x, m.y - start_->y) > 3)) return;
    dragging_ = true;
    p_.center.post(IslandNotification::triggerEmote, BotEmote::love);
    showGhost();
}

void IslandMascotDrag::follow(ui::Point mouse) {
    if (!dragging_) return;
    if (p_.host && p_.host->hasGhost())
        p_.host->moveGhost({mouse.x - ghostSize_ / 2, mouse.y - ghostSize_ / 2});
    updateHighlight();
}

bool IslandMascotDrag::release() {
    if (dragging_) {
        dropLater();
        return true;
    }
    start_.reset();
    return false;
}

// May be called twice or without a drag: drop() returns at once when dragging_ is false.
void IslandMascotDrag::dropLater() {
    life_.post([this] { drop(); });
}

void IslandMascotDrag::showGhost() {
    if (!p_.host || p_.host->hasGhost()) return;
    ghostSize_ = 200.0 / 3;
    const ui::Point m = p_.screens.mouseLocation();
    p_.host->showGhost({m.x - ghostSize_ / 2, m.y - ghostSize_ / 2, ghostSize_, ghostSize_});
    p_.state.isDraggingBot = true;
}

void IslandMascotDrag::hideGhost() {
    if (p_.host) {
        p_.host->closeGhost();
        p_.host->closeHighlight();
    }
    highlightPid_ = 0;
    p_.state.isDraggingBot = false;
}

void IslandMascotDrag::updateHighlight() {
    if (!p_.host) return;
    const ui::Point m = p_.screens.mouseLocation();
    const double now = p_.loop.clock().monotonic();
    // A still pointer rescans the window list at most every 0.25 s.
    if (std::hypot(m.x - lastHighlightMouse_.x, m.y - lastHighlightMouse_.y) < 2 && now - lastHighlightScan_ < 0.25)
        return;
    // Stored only when a scan goes ahead, so slow movement adds up against the last scanned point
    // until it reaches 2.
    lastHighlightMouse_ = m;
    lastHighlightScan_ = now;
    auto found = p_.host->windowBoundsAtScreenPoint(m);
    if (!found) {
        if (p_.host->hasHighlight()) {
            // With the pid cleared, the same application's window found next gets a new outline
            // instead of moving the fading one.
            highlightPid_ = 0;
            p_.host->fadeOutHighlight();
        }
        return;
    }
    const auto& [frame, pid] = *found;
    if (pid == highlightPid_ && p_.host->hasHighlight()) {
        p_.host->moveHighlight(frame);
        return;
    }
    p_.host->closeHighlight();
    highlightPid_ = pid;
    p_.host->showHighlight(frame);
}

void IslandMascotDrag::drop() {
    if (!dragging_) return;
    const ui::Point m = p_.screens.mouseLocation();
    dragging_ = false;
    start_.reset();
    p_.state.stateOverride = std::nullopt;

    // A window context under the pointer is tried before the panel's frame, so it wins where both
    // match.
    if (auto context = p_.host ? p_.host->windowContextAtPoint(m) : std::nullopt) {
        hideGhost();
        p_.state.promptContext = *context;
        p_.sound.play("approve");
        p_.center.post(IslandNotification::triggerEmote, BotEmote::happy);
        p_.island.expand(IslandView::prompt);
        return;
    }
    if (p_.panel.frame().contains(m)) {
        hideGhost();  // back in the island
        giveKeyboardBackIfClosed();
        return;
    }
    // Handed to the desktop before hideGhost() closes it.
    if (p_.host) p_.host->installGhostOnDesktop(m);
    hideGhost();
    giveKeyboardBackIfClosed();
}

// The press that started the drag gave the panel the keyboard; an island left closed has no use for it.
void IslandMascotDrag::giveKeyboardBackIfClosed() {
    if (p_.state.mode.get() != IslandMode::expanded && p_.panel.isKeyWindow()) p_.panel.resignKey();
}

}  // namespace lf
