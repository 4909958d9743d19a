#pragma once
#include "App/Island/IslandControl.h"
#include "App/Island/IslandHost.h"

#include <memory>

namespace lf {

struct VoiceIntent;
class HookSessionModel;
class MacUpdater;
class FileDropHandler;
class MachineVitals;
class NotInThisBuild;
class Workspace;

// The island's neighbours in this build: the hook session model for the alert focus and the terminal jump, the
// machine vitals for the hover flag, the self-updater for its hint and card; the subsystems not built yet do nothing and say so once.
class DesktopIslandNeighbours final : public IslandNeighbours {
  public:
    struct Parts {
        HookSessionModel* hooks = nullptr;  // none: the alert focus is not restored
        Workspace* workspace = nullptr;
        MachineVitals* vitals = nullptr;  // none: the hover flag is kept here
        NotInThisBuild* gaps = nullptr;
        MacUpdater* updater = nullptr;  // none: no release is known, so no hint and no card to prepare
    };
    explicit DesktopIslandNeighbours(Parts parts);
    ~DesktopIslandNeighbours() override;
    // The updater is created at island set-up, after these neighbours.
    void setUpdater(MacUpdater* updater) { parts_.updater = updater; }

    void restoreAlertFocus() override;
    bool activateTerminal(const std::optional<std::string>& sessionBundleId, const TerminalTab& tab) override;
    void openSystemTerminal() override;

    void stopSpeaking() override;
    void endVoiceConversation() override;
    void endVoiceCommand(bool postFinished) override;
    void startListeningDirectly(double firstWordTimeout) override;
    void showCaptions(const ScreenInfo& screen, double notchHeight) override;
    void hideCaptions(double after) override;
    void appendCaptionResponse(const std::string& text) override;
    std::optional<bool> pendingVoiceQuestionIsMailStep() override;
    void clearPendingVoiceQuestion() override;
    void answerPendingVoiceQuestion(const std::string& answer, std::function<void(VoiceActionResult)> done) override;
    void configureVoiceActionsLive() override;

    bool whatsAppComposing() override;
    bool updateHintActive() override;
    void prepareUpdateCard() override;
    DesktopPhase desktopMascotPhase() override;
    void desktopMascotFlyHome() override;
    void desktopMascotLaunchFlyIfNeeded() override;
    std::optional<PromptContext> captureFrontWindow(const RunningApplication& app) override;
    void beginScreenCapture() override;
    void handleFileDrop(const std::vector<std::string>& urls) override;
    bool vitalsHovered() override;
    void setVitalsHovered(bool hovered) override;

  private:
    Parts parts_;
    bool hovered_ = false;
    std::unique_ptr<FileDropHandler> fileDrop_;  // made at the first drop
};

}  // namespace lf
