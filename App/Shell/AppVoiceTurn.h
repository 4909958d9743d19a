#pragma once
#include <memory>

#include "App/Island/IslandHost.h"
#include "App/Voice/VoiceTurn.h"

namespace lf {

class IslandWindowController;
class VoiceBrain;

// The island controller's voice turn in the app: the voice subsystem's turn, reading and writing the controller's
// voice fields and driving its state machine, speaking through the speaker, captioning through the caption panel
// and listening again through the listener. Made before the island, working once the island is set.
class AppVoiceTurn final : public IslandVoiceTurn, public VoiceTurnIsland {
  public:
    AppVoiceTurn();
    ~AppVoiceTurn() override;
    void setIsland(IslandWindowController* island) { island_ = island; }

    void handleVoiceCommand(const std::string& text) override;
    void closeVoiceTurn() override;
    void speakAndContinueConversation(const VoiceActionResult& result) override;
    void scheduleVoiceDismiss(double delay) override;
    void attachVoiceMailFile(const std::string& url) override;
    void attachToVoiceMailCard(const std::string& url) override;

    bool& isInConversation() override;
    std::optional<CancelHandle>& voiceResultWork() override;
    std::optional<CancelHandle>& voiceContextExpiry() override;
    void expand(IslandView page) override;
    IslandView defaultView() override;
    bool machineIsHome() override;
    void bringMachineHome() override;
    void machineVoiceFinished() override;

  private:
    VoiceTurn& turn();
    IslandWindowController* island_ = nullptr;
    std::unique_ptr<VoiceTurn> turn_;
};

// The on-device brain of the app (this platform has no on-device model: it reports unavailable).
VoiceBrain& appVoiceBrain();
// Installs the action runner's live music, pill and data seams and its language-switch callback.
void configureLiveVoiceActions();

}  // namespace lf
