/*
 * Adapts the floating pill's controller and two dictation back ends to the interfaces the
 * dictation controller drives. Pill calls pass straight through, either to the pill controller or
 * to fields of its model, and the port keeps no state beyond its reference, so the pill controller
 * has to outlive it. Each recogniser wraps a dictation object made for that one recording, while
 * the level meter handed in is shared.
 */
#include "App/Dictation/FlowDictationParts.h"

#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/FlowPill.h"
#include "App/Dictation/MacDictation.h"
#include "App/Dictation/ParakeetEngine.h"

namespace lf {

namespace {

// The phases convert by position, so both enums must list the same phases in the same order.
FlowPillModel::Phase toModel(FlowDictationPill::Phase p) {
    return static_cast<FlowPillModel::Phase>(static_cast<int>(p));
}
FlowDictationPill::Phase fromModel(FlowPillModel::Phase p) {
    return static_cast<FlowDictationPill::Phase>(static_cast<int>(p));
}
// Compares the last phase only: adding one earlier to a single enum stops the build, but swapping
// two earlier ones does not.
static_assert(static_cast<int>(FlowPillModel::Phase::pastedAgain) ==
              static_cast<int>(FlowDictationPill::Phase::pastedAgain));

class SystemRecognizer final : public FlowDictationRecognizer {
  public:
    explicit SystemRecognizer(std::shared_ptr<FlowAudioBands> bands) : dictation_(std::make_shared<MacDictation>()) {
        dictation_->bands = std::move(bands);
    }
    Task<void> start() override { co_await dictation_->start(""); }
    bool isRecording() const override { return *dictation_->isRecording; }
    Task<std::string> finish() override { co_return co_await dictation_->finish(); }
    void stop() override {
        // Teardown also runs when recording has ended but candidates are still counted; with
        // neither, the call does nothing.
        if (*dictation_->isRecording || dictation_->candidateCount() > 0) dictation_->tearDown();
    }

  private:
    std::shared_ptr<MacDictation> dictation_;
};

class OnDeviceRecognizer final : public FlowDictationRecognizer {
  public:
    explicit OnDeviceRecognizer(std::shared_ptr<FlowAudioBands> bands)
        : dictation_(std::make_shared<ParakeetDictation>()) {
        dictation_->bands = std::move(bands);
    }
    Task<void> start() override { co_await dictation_->start(); }
    bool isRecording() const override { return dictation_->isRecording(); }
    Task<std::string> finish() override { co_return co_await dictation_->finish(); }
    void stop() override { dictation_->abandon(); }

  private:
    std::shared_ptr<ParakeetDictation> dictation_;
};

}  // namespace

void FlowPillPort::setActions(Actions actions) {
    auto& m = pill_.model();
    m.dictate = std::move(actions.dictate);
    m.finishDictation = std::move(actions.finishDictation);
    m.cancelDictation = std::move(actions.cancelDictation);
    m.toggleNote = std::move(actions.toggleNote);
    m.openHub = std::move(actions.openHub);
}
void FlowPillPort::setDictationOn(bool on) {
    pill_.setDictationOn(on);
}
void FlowPillPort::listen() {
    pill_.listen();
}
void FlowPillPort::rest(double afterSeconds) {
    pill_.rest(afterSeconds);
}
void FlowPillPort::cancelRest() {
    pill_.cancelRest();
}
void FlowPillPort::setEdge(Edge edge) {
    // Any edge other than left or right becomes bottom.
    pill_.setEdge(edge == Edge::left ? FlowPillEdge::left : edge == Edge::right ? FlowPillEdge::right : FlowPillEdge::bottom);
}
void FlowPillPort::setPhase(Phase phase) {
    pill_.model().phase = toModel(phase);
}
FlowDictationPill::Phase FlowPillPort::phase() const {
    // Reads back from the pill's model, so a phase set there by other code is seen here too.
    return fromModel(*pill_.model().phase);
}
void FlowPillPort::setKeyLabel(const std::string& label) {
    pill_.model().keyLabel = label;
}
void FlowPillPort::announce(const Announcement& a, double seconds, std::function<void()> action) {
    // The card's `a.action` is carried as part of the announcement; the `action` parameter is the
    // callback and travels separately.
    pill_.announce(FlowAnnouncement{a.id.uuidString(), a.symbol, a.tint, a.text, a.action}, seconds, std::move(action));
}

std::unique_ptr<FlowDictationRecognizer> makeFlowRecognizer(bool onDevice, std::shared_ptr<FlowAudioBands> bands) {
    if (onDevice) return std::make_unique<OnDeviceRecognizer>(std::move(bands));
    return std::make_unique<SystemRecognizer>(std::move(bands));
}

}  // namespace lf
