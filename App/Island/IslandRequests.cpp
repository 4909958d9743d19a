// What other subsystems ask of the island controller: to open, reveal or collapse it, the application in front,
// and the voice turn's wake and finish.
#include "App/Island/IslandWindowController.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

using State = IslandStateMachine::State;

void IslandWindowController::observeRequests() {
    observe(IslandNotification::hookExpand, [](IslandWindowController& c, const std::any& object) {
        const IslandView* page = std::any_cast<IslandView>(&object);
        if (!page) return;
        // A card that takes the greeting's place stops its animation (the pointer leaving still folds it).
        if (c.fsm.state == State::yarvo && *page != IslandView::greeting) c.post(IslandNotification::greetingInterrupt);
        c.fsm.forceOpen();
        c.expand(*page);
    });
    observe(IslandNotification::hookReveal, [](IslandWindowController& c, const std::any&) { c.fsm.reveal(); });
    observe(IslandNotification::musicReveal, [](IslandWindowController& c, const std::any&) {
        c.silentNextReveal = true;
        c.fsm.reveal();
        c.silentNextReveal = false;
    });
    observe(IslandNotification::voiceShowMailCard, [](IslandWindowController& c, const std::any&) {
        c.fsm.forceOpen();
        c.expand(IslandView::mail);
    });
    observe(IslandNotification::islandCollapse, [](IslandWindowController& c, const std::any&) { c.collapse(false); });
    observe(IslandNotification::openWardrobeFromDesktop, [](IslandWindowController& c, const std::any&) {
        if (c.state_.mode.get() == IslandMode::expanded && c.state_.view.get() == IslandView::wardrobe)
            c.setPageAnimated(IslandView::overview);
        else
            c.expand(IslandView::wardrobe);
    });
    observe(IslandNotification::botDizzy, [](IslandWindowController& c, const std::any&) { c.handleDizzy(); });
}

void IslandWindowController::observeActivations() {
    std::weak_ptr<Alive> weak = alive_;
    subscriptions_.push_back(events_.observeActivatedApplication([weak](const RunningApplication& app) {
        auto alive = weak.lock();
        if (!alive || isThisApplication(app)) return;
        alive->controller->state_.lastExternalApp = app;
    }));
}

// ---- Voice start and end

void IslandWindowController::onVoiceWoke(const std::any& object) {
    const std::string* text = std::any_cast<std::string>(&object);
    const bool direct = text && *text == "direct";
    ++voiceCaptures;
    async([direct](IslandWindowController& c) {
        c.state_.voiceActive = true;
        c.state_.voiceSubState = BotVoiceSubState::listening;
        if (c.voiceContextExpiry) {
            c.voiceContextExpiry->cancel();
            c.voiceContextExpiry.reset();
        }
        if (!direct) {
            c.neighbours_.clearPendingVoiceQuestion();
            if (c.state_.soundEnabled.get()) c.play("tick");
        }
        c.fsm.voiceWoke();
    });
}

void IslandWindowController::onVoiceFinished(const std::any& object) {
    const std::string* text = std::any_cast<std::string>(&object);
    std::string transcript = text ? *text : std::string();
    const uint64_t capture = voiceCaptures;
    async([transcript, capture](IslandWindowController& c) {
        // Nothing heard, but another capture (the talk key pressed as a follow-up window ran out) started since:
        // that capture is the user's answer, and closing the turn now would end it. Its own end decides.
        if (transcript.empty() && c.voiceCaptures != capture) return;
        if (!transcript.empty()) {
            c.voice_.handleVoiceCommand(transcript);
            return;
        }
        if (auto mailStep = c.neighbours_.pendingVoiceQuestionIsMailStep()) {
            const bool wasMailStep = *mailStep;  // judged before the answer is handled
            std::weak_ptr<Alive> weak = c.alive_;
            c.neighbours_.answerPendingVoiceQuestion("", [weak, wasMailStep](VoiceActionResult result) {
                auto alive = weak.lock();
                if (!alive) return;
                IslandWindowController& ctl = *alive->controller;
                if (wasMailStep) {
                    ctl.neighbours_.appendCaptionResponse(result.message);
                    ctl.state_.voiceResult = result;
                    ctl.voice_.speakAndContinueConversation(result);
                } else {
                    ctl.state_.voiceResult = result;
                    ctl.expand(IslandView::voiceResult);
                    ctl.voice_.scheduleVoiceDismiss(1.5);
                }
            });
            return;
        }
        if (c.isInConversation) {
            c.voice_.closeVoiceTurn();
            return;
        }
        c.fsm.voiceFinished();
    });
}

}  // namespace lf
