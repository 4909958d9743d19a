/*
 * Drives the caption panel under the island: voice engine values flow into the shared caption
 * state, which the hosted view draws, while this code places, fades and folds the panel. An island
 * change is gathered for one loop turn, then moves the capsule through the top offset and leaves
 * the panel's own frame alone. The panel is built at the first show and reused; until then
 * repositioning does nothing. A hide and a later show are kept apart by a cancel handle before the
 * fade starts and by a generation number once it runs.
 */
#include "App/Voice/VoiceCaption.h"

#include <algorithm>

#include "App/State/AppState.h"
#include "App/State/QuestionLayout.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/UI/Animation.h"

namespace lf {

Installed<VoiceCaptionManager>& VoiceCaptionManager::installed() {
    static Installed<VoiceCaptionManager> slot("VoiceCaptionManager");
    return slot;
}

// The loop is picked from the services_ member, not the moved-from parameter; this relies on
// services_ being declared before loop_.
VoiceCaptionManager::VoiceCaptionManager(Services services)
    : services_(std::move(services)), loop_(services_.loop ? *services_.loop : MainLoop::shared()) {
    SinkOptions dedupe;
    dedupe.removeDuplicates = true;
    if (VoiceEngine* voice = services_.voice) {
        subs_.push_back(voice->commandTranscript.sink([this](const std::string& text) { state_->liveLine = text; }, dedupe));
        subs_.push_back(voice->isListeningForCommand.sink(
            [this](bool listening) {
                state_->isListening = listening;
                // A new command starts from an empty live line, so the words of the last one do
                // not appear under the listening prompt.
                if (listening) state_->liveLine = "";
            },
            dedupe));
    }
    if (AppState* app = services_.state) {
        lastMode_ = app->mode.get();
        lastPair_ = std::make_pair(app->mode.get(), app->view.get());
        // Values are announced before they are stored: the island is read once both have settled.
        auto changed = [this](const auto&) {
            // Mode and view often change together; the flag folds both announcements into one
            // posted call, so the capsule makes one move.
            if (islandChangePending_) return;
            islandChangePending_ = true;
            std::weak_ptr<bool> alive = alive_;
            loop_.post([this, alive] {
                if (alive.expired()) return;
                islandChangePending_ = false;
                islandChanged();
            });
        };
        subs_.push_back(app->mode.onChange(changed));
        subs_.push_back(app->view.onChange(changed));
    }
    // A click in another application folds an unfolded reply.
    if (services_.desktop.watchOtherClicks)
        otherClicks_ = services_.desktop.watchOtherClicks([this] {
            if (state_->isExpanded.get()) setExpanded(false);
        });
}

VoiceCaptionManager::~VoiceCaptionManager() {
    // Closures already posted hold only a weak pointer to this flag; they find it expired and
    // return without touching the manager.
    alive_.reset();
    if (hideTask_) hideTask_->cancel();
}

// With a 32-point notch, a hidden island gives 32 + 6 = 38. The expanded prompt page grows with
// the chat: no messages give 246, one gives 286, and from two on the 300 limit gives 306. A
// 500-point question is cut to 440, which leaves 300 of the panel's 740 points for the capsule.
double VoiceCaptionManager::targetTopOffset(IslandMode mode, IslandView page, double notchHeight,
                                            std::optional<double> questionHeight, size_t chatMessages) {
    double h = notchHeight;
    if (mode == IslandMode::expanded) {
        if (page == IslandView::prompt)
            h = std::min(240.0 + 40.0 * double(chatMessages), 300.0);
        else if (page == IslandView::question && questionHeight)
            h = *questionHeight;
        else
            h = IslandConst::viewLayouts().at(page).height;
    }
    h = std::max(h, notchHeight);
    return std::min(440.0, h + kNotchGap);
}

void VoiceCaptionManager::islandChanged() {
    AppState* app = services_.state;
    const auto pair = std::make_pair(app->mode.get(), app->view.get());
    // A change undone within the same turn ends on the stored pair and moves nothing.
    if (lastPair_ == pair) return;
    lastPair_ = pair;
    const IslandMode previous = lastMode_;
    lastMode_ = pair.first;
    // Shrinking covers compact to hidden and leaving expanded for any other mode; a page change
    // inside expanded counts as opening, even to a lower page.
    const bool closing = (previous == IslandMode::compact && pair.first == IslandMode::hidden) ||
                         (previous == IslandMode::expanded && pair.first != IslandMode::expanded);
    reposition(true, closing);
}

// With captions off it returns before touching a pending hide, which still runs. Otherwise the
// screen is stored before repositioning, which needs it, and the capsule is placed without
// animation.
void VoiceCaptionManager::show(const ScreenInfo& screen, double) {
    if (!VoiceSettings::captionEnabled(*services_.defaults)) return;
    if (hideTask_) hideTask_->cancel();
    hideTask_.reset();
    setExpanded(false);
    if (!panel_) buildPanel();
    screen_ = screen;
    reposition(false, false);
    // A fade-out still running must not order the panel out behind this show.
    ++fadeGeneration_;
    // A panel still fading out is visible, so it keeps its current alpha and brightens from there;
    // only a hidden one starts from 0.
    if (!panel_->isVisible()) {
        panel_->setAlpha(0);
        panel_->orderFrontRegardless();
    }
    // Set before mouse tracking starts, because the acceptance test there lets clicks through
    // while this is false.
    state_->isVisible = true;
    startMouseTracking();
    panel_->animateAlpha(1, 0.2);
}

void VoiceCaptionManager::setUserLine(const std::string& text) {
    state_->userLine = text;
    state_->responseLine = "";
    setExpanded(false);
}

void VoiceCaptionManager::appendResponse(const std::string& text) {
    const std::string& now = state_->responseLine.get();
    state_->responseLine = now.empty() ? text : now + " " + text;
}

void VoiceCaptionManager::setExpanded(bool expanded) {
    // Writing only on a real change spares the observers a repeated announcement.
    if (state_->isExpanded.get() != expanded) state_->isExpanded = expanded;
}

// Both branches leave their handle in hideTask_, so a show or a newer hide can stop either one. A
// hide(0) followed by a show in the same turn finds its handle cancelled and never fades.
void VoiceCaptionManager::hide(double after) {
    setExpanded(false);
    if (hideTask_) hideTask_->cancel();
    std::weak_ptr<bool> alive = alive_;
    auto fade = [this, alive] {
        if (alive.expired()) return;
        hideTask_.reset();
        fadeOut();
    };
    if (after > 0) {
        hideTask_ = loop_.postAfter(after, fade);
    } else {
        // The next turn of the loop; a cancelled handle stops it like a timer's.
        CancelHandle handle = CancelHandle::make();
        hideTask_ = handle;
        loop_.post([handle, fade] {
            if (!handle.isCancelled()) fade();
        });
    }
}

void VoiceCaptionManager::fadeOut() {
    state_->isVisible = false;
    setExpanded(false);
    stopMouseTracking();
    if (!panel_ || !panel_->isVisible()) return;
    panel_->animateAlpha(0, 0.2);
    // The number marks this fade. If it is 5 and a show raises the counter to 6 before the 0.2 s
    // are over, the delayed call sees the mismatch and leaves the panel up.
    const int generation = ++fadeGeneration_;
    std::weak_ptr<bool> alive = alive_;
    loop_.postAfter(0.2, [this, alive, generation] {
        if (alive.expired() || generation != fadeGeneration_ || state_->isVisible.get()) return;
        panel_->orderOut();
    });
}

void VoiceCaptionManager::reposition(bool animated, bool closing) {
    if (!panel_ || !screen_) return;
    AppState* app = services_.state;
    // Centred against the screen's top edge, which is maxY in bottom-left points: a 1440 by 900
    // screen at the origin gives x 520 and y 160.
    const ui::Rect wanted{screen_->frame.midX() - kPanelWidth / 2, screen_->frame.maxY() - kPanelHeight, kPanelWidth,
                          kPanelHeight};
    if (panel_->frame() != wanted) panel_->setFrame(wanted);
    const double target = targetTopOffset(app->mode.get(), app->view.get(), app->notchHeight, QuestionLayout::height,
                                          app->chatHistory.get().size());
    if (target != state_->topOffset.get()) {
        // Only a caption that is up and not fading out glides to the new offset; otherwise it
        // jumps there.
        if (animated && panel_->isVisible() && state_->isVisible.get())
            ui::withAnimation(closing ? ui::Animation::timingCurve(0.45, 0, 0.2, 1, 0.34)
                                      : ui::Animation::spring(0.5, 0.72, 0),
                              [&] { state_->topOffset = target; });
        else
            ui::withAnimation(std::nullopt, [&] { state_->topOffset = target; });
    }
    // The clickable band moves with the offset, so it is checked again even though the pointer may
    // have stayed still.
    updateMouseAcceptance();
}

void VoiceCaptionManager::buildPanel() {
    VoiceCaptionState* state = state_.get();
    Defaults* defaults = services_.defaults;
    panel_ = services_.desktop.makePanel({kPanelWidth, kPanelHeight}, [this, state, defaults] {
        // The language is read inside the root closure, whenever that runs, not once when the
        // panel is built.
        return ui::View(VoiceCaptionView{state, this, defaults->stringValue("voiceLanguage", "en") == "fr"});
    });
    panel_->setAlpha(0);
    panel_->setIgnoresMouseEvents(true);
}

void VoiceCaptionManager::startMouseTracking() {
    // A second show while the captions are up keeps the existing monitors instead of adding
    // another pair.
    if (mouseMonitors_.empty()) {
        auto update = [this] { updateMouseAcceptance(); };
        if (services_.desktop.watchGlobalMouse) mouseMonitors_.push_back(services_.desktop.watchGlobalMouse(update));
        if (services_.desktop.watchLocalMouse) mouseMonitors_.push_back(services_.desktop.watchLocalMouse(update));
    }
    updateMouseAcceptance();
}

void VoiceCaptionManager::stopMouseTracking() {
    mouseMonitors_.clear();
    // With no monitors left nothing would correct the flag as the pointer moves, so the panel is
    // left click-through.
    if (panel_ && !panel_->ignoresMouseEvents()) panel_->setIgnoresMouseEvents(true);
}

void VoiceCaptionManager::setCapsuleHeight(double height) {
    if (height == capsuleHeight_) return;
    capsuleHeight_ = height;
    updateMouseAcceptance();
}

void VoiceCaptionManager::updateMouseAcceptance() {
    if (!panel_) return;
    // Clicks pass through unless every condition holds: caption visible, a capsule height
    // reported, and the pointer inside the band.
    bool ignore = true;
    if (state_->isVisible.get() && capsuleHeight_ > 0 && services_.desktop.mouseLocation) {
        const ui::Rect f = panel_->frame();
        // The offset counts down from the panel's top while y counts up: with the top at 900,
        // offset 38 and height 60, the band runs from 802 to 862.
        const ui::Rect band{f.x, f.maxY() - state_->topOffset.get() - capsuleHeight_, f.width, capsuleHeight_};
        const ui::Point p = services_.desktop.mouseLocation();
        ignore = !(p.x >= band.x && p.x <= band.maxX() && p.y >= band.y && p.y <= band.maxY());
    }
    if (panel_->ignoresMouseEvents() != ignore) panel_->setIgnoresMouseEvents(ignore);
}

}  // namespace lf
