#pragma once
// The controller's pill and recognisers on the real ones: the floating pill's controller, the system recogniser
// and the on-device one, sharing one level meter.
#include <memory>

#include "App/Dictation/FlowDictationPorts.h"

namespace lf {

class FlowAudioBands;
class FlowPillController;

class FlowPillPort final : public FlowDictationPill {
  public:
    explicit FlowPillPort(FlowPillController& pill) : pill_(pill) {}
    void setActions(Actions actions) override;
    void setDictationOn(bool on) override;
    void listen() override;
    void rest(double afterSeconds) override;
    void cancelRest() override;
    void setEdge(Edge edge) override;
    void setPhase(Phase phase) override;
    Phase phase() const override;
    void setKeyLabel(const std::string& label) override;
    void announce(const Announcement& announcement, double seconds, std::function<void()> action) override;

  private:
    FlowPillController& pill_;
};

// A new recording's recogniser on the shared level meter: the on-device one, or the system one.
std::unique_ptr<FlowDictationRecognizer> makeFlowRecognizer(bool onDevice, std::shared_ptr<FlowAudioBands> bands);

}  // namespace lf
