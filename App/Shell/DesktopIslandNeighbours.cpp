#include "App/Shell/DesktopIslandNeighbours.h"

#include "App/Capture/FileDropHandler.h"
#include "App/Capture/ScreenCapture.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Hooks/TerminalTarget.h"
#include "App/Island/IslandDesktop.h"
#include "App/Island/MachineVitals.h"
#include "App/Mascot/DesktopDudad.h"
#include "App/Shell/NotInThisBuild.h"
#include "App/State/MacUpdater.h"
#include "App/State/AppState.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "Platform/Foundation/AppLog.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceAnswer.h"
#include "App/Voice/VoiceCaption.h"
#include "App/Voice/VoiceSettings.h"
#include "App/Voice/VoiceSpeaker.h"
#include "Platform/Foundation/Defaults.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceIntent.h"
#include "YarvoKit/PillCatalog.h"
#include "Platform/Foundation/WorkerPool.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/MainLoop.h"
#include "App/State/SoundEngine.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "Platform/Host/Workspace.h"

namespace lf {

namespace {
// The system terminal the jump falls back to; the workspace maps it to the desktop's own terminal where it can.
constexpr const char* kSystemTerminal = "com.apple.Terminal";
}  // namespace

DesktopIslandNeighbours::DesktopIslandNeighbours(Parts parts) : parts_(parts) {}
DesktopIslandNeighbours::~DesktopIslandNeighbours() = default;

void DesktopIslandNeighbours::restoreAlertFocus() {
    if (parts_.hooks) parts_.hooks->restoreAlertFocus();
}

bool DesktopIslandNeighbours::activateTerminal(const std::optional<std::string>& sessionBundleId) {
    return parts_.workspace ? TerminalTarget::activate(sessionBundleId, *parts_.workspace)
                            : TerminalTarget::activate(sessionBundleId);
}

void DesktopIslandNeighbours::openSystemTerminal() {
    Workspace& workspace = parts_.workspace ? *parts_.workspace : Workspace::shared();
    if (auto url = workspace.urlForApplication(kSystemTerminal)) workspace.openApplication(*url);
}

void DesktopIslandNeighbours::voice() {
    parts_.gaps->report("VoiceTurn", "voice turn");
}

void DesktopIslandNeighbours::stopSpeaking() {
    if (VoiceSpeaker* speaker = VoiceSpeaker::installed().find()) speaker->stopPlayback();
}
void DesktopIslandNeighbours::endVoiceConversation() {
    if (VoiceEngine* engine = VoiceEngine::installed().find()) engine->endConversation();
}
void DesktopIslandNeighbours::endVoiceCommand(bool postFinished) {
    if (VoiceEngine* engine = VoiceEngine::installed().find()) engine->endCommand(postFinished);
}
void DesktopIslandNeighbours::startListeningDirectly(double firstWordTimeout) {
    if (VoiceEngine* engine = VoiceEngine::installed().find()) engine->startListeningDirectly(firstWordTimeout);
}
void DesktopIslandNeighbours::showCaptions(const ScreenInfo& screen, double notchHeight) {
    VoiceCaptionManager::shared().show(screen, notchHeight);
}
void DesktopIslandNeighbours::hideCaptions(double after) {
    // Nothing to hide before the captions were ever made.
    if (VoiceCaptionManager* captions = VoiceCaptionManager::installed().find()) captions->hide(after);
}
void DesktopIslandNeighbours::appendCaptionResponse(const std::string& text) {
    VoiceCaptionManager::shared().appendResponse(text);
}
std::optional<bool> DesktopIslandNeighbours::pendingVoiceQuestionIsMailStep() {
    return std::nullopt;  // no voice dialogue runs, so none has a question pending
}
void DesktopIslandNeighbours::clearPendingVoiceQuestion() {}
void DesktopIslandNeighbours::answerPendingVoiceQuestion(const std::string&, std::function<void(VoiceActionResult)>) {
    voice();
}
void DesktopIslandNeighbours::configureVoiceActionsLive() {
    voice();
}

bool DesktopIslandNeighbours::whatsAppComposing() {
    const WhatsAppController* wa = WhatsAppController::installed().find();
    return wa && wa->composing;
}
bool DesktopIslandNeighbours::updateHintActive() {
    return parts_.updater && parts_.updater->hintActive.get();
}
void DesktopIslandNeighbours::prepareUpdateCard() {
    if (parts_.updater) parts_.updater->prepareCard();
}
DesktopPhase DesktopIslandNeighbours::desktopMascotPhase() {
    return DesktopDudadController::shared().phase();
}
void DesktopIslandNeighbours::desktopMascotFlyHome() {
    DesktopDudadController::shared().flyHome();
}
void DesktopIslandNeighbours::desktopMascotLaunchFlyIfNeeded() {
    DesktopDudadController::shared().launchFlyIfNeeded();
}
std::optional<PromptContext> DesktopIslandNeighbours::captureFrontWindow(const RunningApplication& app) {
    return WindowContextCapture::captureActive(app, host::WindowList::shared());
}
void DesktopIslandNeighbours::beginScreenCapture() {
    ScreenCapture::shared().begin();
}
void DesktopIslandNeighbours::handleFileDrop(const std::vector<std::string>& urls) {
    if (!fileDrop_) {
        FileDropHandler::Env env;
        env.loop = &MainLoop::shared();
        env.state = &AppState::shared();
        env.scene = &UploadSequenceEngine::shared();
        env.center = &NotificationCenter::shared();
        env.play = [](std::string_view sound) { SoundEngine::shared().play(sound); };
        env.inbox = Paths::appSupportDir() / "inbox";
        env.runOffMain = [](std::function<void()> fn) { WorkerPool::shared().submit(std::move(fn)); };
        fileDrop_ = std::make_unique<FileDropHandler>(std::move(env));
    }
    fileDrop_->handle(urls);
}
bool DesktopIslandNeighbours::vitalsHovered() {
    return parts_.vitals ? parts_.vitals->hovered.get() : hovered_;
}
void DesktopIslandNeighbours::setVitalsHovered(bool hovered) {
    if (parts_.vitals)
        parts_.vitals->hovered = hovered;
    else
        hovered_ = hovered;
}

std::string UnavailableVoiceTurn::replyFor(const VoiceIntent& intent, bool french) {
    switch (intent.kind) {
        case VoiceIntent::Kind::unknown:
            return french ? "Je n'ai pas compris." : "Sorry, I didn't understand.";
        case VoiceIntent::Kind::query: {
            // No data source answers yet: each service reads as not connected.
            VoiceSnapshot none;
            none.configured = false;
            return VoiceAnswer::text(intent.topic, none, french);
        }
        default:
            return french ? "Compris, mais je ne sais pas encore le faire." : "Understood, but I can't do that yet.";
    }
}

void UnavailableVoiceTurn::handleVoiceCommand(const std::string& text) {
    gaps_.report("VoiceTurn", "voice actions");
    if (!island_) return;
    const VoiceIntent intent = IntentParser::parse(text, PillCatalog::all());
    AppState& state = AppState::shared();
    VoiceActionResult shown;
    if (intent.kind == VoiceIntent::Kind::unknown)
        shown.outcome = voice_outcome::Failure{};
    else
        shown.outcome = voice_outcome::Success{};
    shown.message = "\u201C" + text + "\u201D \u2192 " + intent.description();
    appendAppLog("[Voice] heard: " + shown.message);
    // The reply is said aloud (and captioned) as the voice turn would: anything said before is cut short.
    const bool french = Defaults::shared().stringValue("voiceLanguage", "en") == "fr";
    const std::string reply = replyFor(intent, french);
    appendAppLog("[Voice] reply: " + reply);
    if (VoiceSettings::speakEnabled(Defaults::shared())) {
        VoiceSpeaker& speaker = VoiceSpeaker::shared();
        speaker.stopPlayback();
        speaker.enqueue(reply, VoiceSettings::replyLocale(Defaults::shared()));
    }
    if (captions_) captions_(text, reply);
    state.voiceResult = shown;
    state.voiceActive = false;
    state.voiceSubState = BotVoiceSubState::none;
    IslandStateMachine& fsm = island_->machine();
    fsm.cancelTimers();
    if (fsm.state != IslandStateMachine::State::home && fsm.state != IslandStateMachine::State::yarvo) {
        fsm.state = IslandStateMachine::State::home;
        fsm.openedByHover = false;
    }
    island_->expand(IslandView::voiceResult);
}
void UnavailableVoiceTurn::closeVoiceTurn() {
    gaps_.report("VoiceTurn", "voice turn");
}
void UnavailableVoiceTurn::speakAndContinueConversation(const VoiceActionResult&) {
    gaps_.report("VoiceTurn", "voice turn");
}
void UnavailableVoiceTurn::scheduleVoiceDismiss(double) {
    gaps_.report("VoiceTurn", "voice turn");
}
void UnavailableVoiceTurn::attachVoiceMailFile(const std::string&) {
    gaps_.report("VoiceTurn", "voice turn");
}
void UnavailableVoiceTurn::attachToVoiceMailCard(const std::string&) {
    gaps_.report("VoiceTurn", "voice turn");
}

}  // namespace lf
