/*
 * Turns calls such as listen(), setNote() and announce() into model state, and from that state
 * decides whether the pill's panel is up, where it stands and when it takes the mouse.
 * setDictationOn(), setNote() and the announcement calls store their change first and then call
 * updateVisibility(), which shows or hides the panel and starts or stops the watching of mouse and
 * screens. Delayed steps run in cancellable tasks that reach the controller through a weak pointer
 * to alive_, so one that wakes after its destruction does nothing. The level smoother is shared
 * with the view, which steps it once per drawn frame.
 */
#include "App/Dictation/FlowPill.h"

#include <algorithm>
#include <cmath>

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/FlowPillView.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Host/ScreenProvider.h"

namespace lf {

// The bottom edge leaves the switch and takes the final return. flowPillEdgeFromRaw() and label()
// both build on these strings, so changing one also changes what parses and which localization key
// is read.
const char* rawValue(FlowPillEdge edge) {
    switch (edge) {
        case FlowPillEdge::left:
            return "left";
        case FlowPillEdge::right:
            return "right";
        case FlowPillEdge::bottom:
            break;
    }
    return "bottom";
}

// Tries rawValue() of each edge, so both directions share one spelling. The match is exact: "Left"
// gives none.
std::optional<FlowPillEdge> flowPillEdgeFromRaw(const std::string& raw) {
    for (FlowPillEdge e : kAllFlowPillEdges)
        if (raw == rawValue(e)) return e;
    return std::nullopt;
}

std::string label(FlowPillEdge edge) {
    return L(std::string("flow.edge.") + rawValue(edge));
}

// The id takes part in ==, so two announcements with the same text still differ, and the second
// counts as a change in the model.
FlowAnnouncement FlowAnnouncement::make(std::string symbol, std::string tint, std::string text,
                                        std::optional<std::string> action) {
    return FlowAnnouncement{UUID().uuidString(), std::move(symbol), std::move(tint), std::move(text),
                            std::move(action)};
}

// ---------------------------------------------------------------------------------------------------------------
// Level smoother

const std::vector<double>& FlowLevelSmoother::frame(double date, const std::optional<std::vector<float>>& target,
                                                    bool thinking) {
    // After a reset there is no previous frame, and a sixtieth of a second is assumed. At the 0.1
    // s cap both rates below reach at least 1, so a bar lands on its goal after a long pause.
    const double dt = last ? std::min(date - *last, 0.1) : 1.0 / 60.0;
    last = date;
    const double t = Date(date).timeIntervalSinceReferenceDate();
    for (size_t i = 0; i < values.size(); ++i) {
        const double v = values[i];
        double goal;
        if (thinking) {
            // A wave running towards the higher indexes, each bar 0.75 radians behind the one
            // before. The negative half is cut off, so goals stay between 0.1 and 0.32.
            goal = 0.1 + 0.22 * std::max(0.0, std::sin(7.5 * t - 0.75 * double(i)));
        } else {
            // A missing meter or a list that is too short counts as silence, so those bars sink to
            // zero.
            const double level = target && i < target->size() ? double((*target)[i]) : 0.0;
            // Each bar shimmers between 0.72 and 1.0 times its level, out of step with its
            // neighbours.
            goal = (0.86 + 0.14 * std::sin(1.7 * double(i) + 11 * t)) * level;
        }
        // Bars rise faster than they fall: at 60 frames a second they close about 47% of the gap
        // going up and 17% going down.
        const double rate = goal > v ? 28 * dt : 10 * dt;
        // Above 1 the step would overshoot the goal.
        const double k = rate < 1 ? rate : 1;
        values[i] = v + (goal - v) * k;
    }
    return values;
}

// ---------------------------------------------------------------------------------------------------------------
// Controller

namespace {
bool contains(const ui::Rect& r, ui::Point p) {
    // The platform's mouse test: the lower and left edges belong to the rectangle, the upper and right ones not.
    return p.x >= r.x && p.x < r.x + r.width && p.y >= r.y && p.y < r.y + r.height;
}
}  // namespace

FlowPillController::FlowPillController(std::shared_ptr<FlowAudioBands> bands, FlowPillDesktop desktop)
    : model_(std::make_shared<FlowPillModel>()),
      smoother_(std::make_shared<FlowLevelSmoother>()),
      bands_(std::move(bands)),
      desktop_(std::move(desktop)),
      alive_(std::make_shared<FlowPillController*>(this)) {
    // The callback is copied out of desktop_, so the model's hook does not depend on the
    // controller, which the views' share of the model may outlive.
    model_->stopNote = [stop = desktop_.stopNote] {
        if (stop) stop();
    };
    std::weak_ptr<FlowPillController*> weak = alive_;
    model_->dismissAnnouncement = [weak] {
        if (auto self = weak.lock()) (*self)->dismissAnnouncement();
    };
}

// Resetting alive_ also disarms the callbacks that the model and the views may still hold: their
// lock() finds nothing from here on.
FlowPillController::~FlowPillController() {
    restTask_.cancel();
    announceTask_.cancel();
    unhoverTask_.cancel();
    noteHoursTask_.cancel();
    alive_.reset();
}

// The panel has room for the capsule and its bubble and does not follow the capsule's size.
// FlowPillView::body() lays out to the same numbers, so the two must change together.
ui::Size FlowPillController::size(FlowPillEdge edge) {
    return edge == FlowPillEdge::bottom ? ui::Size{520, 170} : ui::Size{480, 320};
}

// listen() brings the panel up without asking this.
bool FlowPillController::shouldShow() const {
    return dictationOn_ || model_->noteStartedAt->has_value() || model_->announcement->has_value();
}

// Made on first need and then kept, hidden or shown. The root closure holds the shared parts
// rather than the controller. Without a makePanel callback panel_ stays null, which the callers
// check for.
void FlowPillController::makePanelIfNeeded() {
    if (panel_ || !desktop_.makePanel) return;
    auto model = model_;
    auto bands = bands_;
    auto smoother = smoother_;
    panel_ = desktop_.makePanel(size(*model_->edge),
                                [model, bands, smoother] { return makeFlowPillRoot(model, bands, smoother); });
}

void FlowPillController::place(bool onMouseScreen) {
    if (!panel_ || !desktop_.screens) return;
    const auto screens = desktop_.screens->screens();
    std::optional<ScreenInfo> screen;
    if (onMouseScreen) {
        const ui::Point mouse = desktop_.screens->mouseLocation();
        for (const auto& s : screens)
            if (contains(s.frame, mouse)) {
                screen = s;
                break;
            }
    } else {
        // The screen the panel is on: the one holding most of it.
        const ui::Rect f = panel_->frame();
        double best = 0;
        for (const auto& s : screens) {
            const double w = std::min(f.x + f.width, s.frame.x + s.frame.width) - std::max(f.x, s.frame.x);
            // Both sides must be positive: for a screen apart from the panel in both directions,
            // two negative lengths would multiply to a positive area.
            const double h = std::min(f.y + f.height, s.frame.y + s.frame.height) - std::max(f.y, s.frame.y);
            if (w > 0 && h > 0 && w * h > best) {
                best = w * h;
                screen = s;
            }
        }
    }
    // Reached when the pointer is on no listed screen or the panel overlaps none.
    if (!screen) screen = desktop_.screens->mainScreen();
    if (!screen) return;
    // The screen was chosen by its full frame, but the panel is placed inside the visible part.
    // For a visible frame at 0,0 that is 1440 wide, the bottom panel starts at x = 720 - 260 =
    // 460, y = 4.
    const ui::Rect v = screen->visibleFrame;
    const ui::Size s = size(*model_->edge);
    ui::Point origin;
    switch (*model_->edge) {
        case FlowPillEdge::bottom:
            origin = {v.x + v.width / 2 - s.width / 2, v.y + 4};
            break;
        case FlowPillEdge::left:
            origin = {v.x + 4, v.y + v.height / 2 - s.height / 2};
            break;
        case FlowPillEdge::right:
            origin = {v.x + v.width - s.width - 4, v.y + v.height / 2 - s.height / 2};
            break;
    }
    panel_->setFrameOrigin(origin);
}

void FlowPillController::updateVisibility() {
    if (shouldShow()) {
        makePanelIfNeeded();
        if (panel_ && !panel_->isVisible()) {
            // Placed before it is shown, so it does not appear at an outdated origin first. A
            // panel already up is not moved here.
            place(false);
            panel_->orderFrontRegardless();
        }
        // Safe to repeat: watchMouse() adds no second set of monitors.
        watchMouse();
        if (!screenObserver_.active() && desktop_.screens) {
            std::weak_ptr<FlowPillController*> weak = alive_;
            screenObserver_ = desktop_.screens->observeScreenChanges([weak] {
                auto self = weak.lock();
                if (!self) return;
                FlowPillController& c = **self;
                if (c.panel_ && c.panel_->isVisible()) c.place(false);
            });
        }
    } else {
        if (panel_) panel_->orderOut();
        stopWatchingMouse();
        // updateMouse() does nothing for a hidden panel, so a hover left set would bring the pill
        // back as its toolbar.
        model_->hovered = false;
        model_->tooltip = std::nullopt;
        screenObserver_.cancel();
    }
}

// Either way the phase returns to idle and a pending rest is dropped. Switching off leaves the
// panel up while a note or an announcement still needs it.
void FlowPillController::setDictationOn(bool on) {
    restTask_.cancel();
    model_->phase = FlowPillModel::Phase::idle;
    dictationOn_ = on;
    updateVisibility();
}

void FlowPillController::listen() {
    restTask_.cancel();
    makePanelIfNeeded();
    if (panel_) {
        // Unlike updateVisibility(), this moves a panel that is already up, so the pill follows
        // the user to the screen with the pointer.
        place(true);
        panel_->orderFrontRegardless();
    }
    // Bars start from zero, and the first frame does not measure its time from the previous
    // dictation.
    smoother_->reset();
    model_->tooltip = std::nullopt;
    model_->phase = FlowPillModel::Phase::listening;
}

void FlowPillController::cancelRest() {
    restTask_.cancel();
}

// Keeps the current phase on show for the given time and then returns to idle. A newer call
// replaces the pending one.
void FlowPillController::rest(double seconds) {
    restTask_.cancel();
    std::weak_ptr<FlowPillController*> weak = alive_;
    auto settle = [weak] {
        auto self = weak.lock();
        if (!self) return;
        FlowPillController& c = **self;
        c.model_->phase = FlowPillModel::Phase::idle;
        c.model_->tooltip = std::nullopt;
        // At idle the hot rectangles may shrink, so a pointer that has not moved can now be
        // outside them.
        c.updateMouse();
    };
    if (seconds <= 0) {
        // No sleep: at rest at once.
        settle();
        return;
    }
    restTask_ = start([seconds, settle]() -> Task<void> {
        co_await sleepFor(seconds);
        settle();
    });
}

void FlowPillController::setEdge(FlowPillEdge edge) {
    if (edge == *model_->edge && panel_) return;
    model_->edge = edge;
    model_->tooltip = std::nullopt;
    if (panel_) {
        // The resize comes first: it keeps the bottom-left corner, which is wrong for the new edge
        // until place() works out the origin from the new size.
        panel_->setContentSize(size(edge));
        place(false);
        updateMouse();
    }
}

void FlowPillController::setNote(std::optional<double> start) {
    model_->noteStartedAt = start;
    model_->noteHours = false;
    noteHoursTask_.cancel();
    if (start) {
        const double now = desktop_.now ? desktop_.now() : 0;
        // A note begun 600 s ago waits 3000 s more; one already past the hour waits 0.
        const double wait = std::max(0.0, 3600 - (now - *start));
        std::weak_ptr<FlowPillController*> weak = alive_;
        noteHoursTask_ = lf::start([weak, wait, start = *start]() -> Task<void> {
            co_await sleepFor(wait);
            auto self = weak.lock();
            if (!self) co_return;
            FlowPillController& c = **self;
            // Another note may have started meanwhile; only the one this timer was set for gets
            // the hours form.
            if (*c.model_->noteStartedAt == std::optional<double>(start)) c.model_->noteHours = true;
        });
    }
    updateVisibility();
}

void FlowPillController::announce(FlowAnnouncement announcement, double seconds, std::function<void()> action) {
    model_->tooltip = std::nullopt;
    std::weak_ptr<FlowPillController*> weak = alive_;
    model_->announcementAction = [weak, action = std::move(action)] {
        if (action) action();
        if (auto self = weak.lock()) (*self)->dismissAnnouncement();
    };
    model_->announcement = std::move(announcement);
    updateVisibility();
    updateMouse();
    // The previous card's timer must not dismiss this one.
    announceTask_.cancel();
    announceTask_ = start([weak, seconds]() -> Task<void> {
        co_await sleepFor(seconds);
        // The card stays while the pointer is on the pill, checked once a second after its time is
        // up.
        for (;;) {
            auto self = weak.lock();
            if (!self || !*(*self)->model_->hovered) break;
            // Held across the sleep, this lock would let other callbacks still find the pointer
            // after the controller is destroyed.
            self.reset();
            co_await sleepFor(1);
        }
        if (auto self = weak.lock()) (*self)->dismissAnnouncement();
    });
}

// The announcement is cleared before updateVisibility(), which hides the panel if the card was its
// only reason to be up.
void FlowPillController::dismissAnnouncement() {
    announceTask_.cancel();
    model_->announcement = std::nullopt;
    model_->announcementAction = nullptr;
    updateVisibility();
    updateMouse();
}

// ---------------------------------------------------------------------------------------------------------------
// Mouse

std::vector<ui::Rect> FlowPillController::hotRects(ui::Rect frame) const {
    // Entering takes the small area, leaving takes the large one, so the hover does not flicker at
    // the border. At rest on the bottom edge, a frame at 460,4 of 520 by 170 gives the rectangle
    // 672,4 of 96 by 26.
    const bool small = !*model_->hovered && *model_->phase == FlowPillModel::Phase::idle && !*model_->noteStartedAt;
    const double t = small ? 26 : 46;
    const double l = small ? 96 : 200;
    const double midX = frame.x + frame.width / 2, midY = frame.y + frame.height / 2;
    std::vector<ui::Rect> rects;
    switch (*model_->edge) {
        case FlowPillEdge::bottom:
            rects.push_back({midX - l / 2, frame.y, l, t});
            break;
        case FlowPillEdge::left:
            rects.push_back({frame.x, midY - l / 2, t, l});
            break;
        case FlowPillEdge::right:
            rects.push_back({frame.x + frame.width - t, midY - l / 2, t, l});
            break;
    }
    const bool card = model_->announcement->has_value();
    // The bubble adds a second rectangle, 40 points in from the panel's edge. The card's size wins
    // when a tooltip is set too, as the view shows the card then.
    if (card || model_->tooltip->has_value()) {
        if (*model_->edge == FlowPillEdge::bottom) {
            rects.push_back(card ? ui::Rect{midX - 240, frame.y + 40, 480, 110} : ui::Rect{midX - 140, frame.y + 40, 280, 40});
        } else {
            const double w = card ? frame.width - 40 : 300;
            const double h = card ? 130 : 44;
            const double x = *model_->edge == FlowPillEdge::left ? frame.x + 40 : frame.x + frame.width - 40 - w;
            rects.push_back({x, midY - h / 2, w, h});
        }
    }
    return rects;
}

void FlowPillController::watchMouse() {
    if (!mouseMonitors_.empty()) return;
    std::weak_ptr<FlowPillController*> weak = alive_;
    auto onMove = [weak] {
        if (auto self = weak.lock()) (*self)->updateMouse();
    };
    if (desktop_.watchGlobalMouse) mouseMonitors_.push_back(desktop_.watchGlobalMouse(onMove));
    if (desktop_.watchLocalMouse) mouseMonitors_.push_back(desktop_.watchLocalMouse(onMove));
    // The pointer may already be over the pill, with no move to report it.
    updateMouse();
}

void FlowPillController::stopWatchingMouse() {
    mouseMonitors_.clear();
    if (panel_) panel_->setIgnoresMouseEvents(true);
}

void FlowPillController::updateMouse() {
    if (!panel_ || !panel_->isVisible() || !desktop_.screens) return;
    auto mouseInside = [this] {
        const ui::Point mouse = desktop_.screens->mouseLocation();
        for (const auto& r : hotRects(panel_->frame()))
            if (contains(r, mouse)) return true;
        return false;
    };
    const bool inside = mouseInside();
    // Runs on every pointer move, so the panel is told only when the answer changes.
    if (panel_->ignoresMouseEvents() != !inside) panel_->setIgnoresMouseEvents(!inside);
    if (inside) {
        unhoverTask_.cancel();
        // An empty handle lets the next exit start a new timer.
        unhoverTask_ = {};
        if (!*model_->hovered) model_->hovered = true;
        return;
    }
    // Hover ends only after 0.25 s outside, so a brief slip off the pill does not close the
    // toolbar. Further moves outside do not restart the wait.
    if (*model_->hovered && !unhoverTask_.valid()) {
        std::weak_ptr<FlowPillController*> weak = alive_;
        unhoverTask_ = start([weak, mouseInside]() -> Task<void> {
            co_await sleepFor(0.25);
            auto self = weak.lock();
            if (!self) co_return;
            FlowPillController& c = **self;
            // Cleared before the pointer is read again; otherwise the handle would stay valid and
            // no later exit could end the hover.
            c.unhoverTask_ = {};
            if (c.panel_ && mouseInside()) co_return;
            c.model_->hovered = false;
            c.model_->tooltip = std::nullopt;
            if (c.panel_) c.panel_->setIgnoresMouseEvents(true);
        });
    }
}

}  // namespace lf
