/*
 * Forwards the island's requests to the parts that carry them out: voice, captions, mascot,
 * terminal, screen capture and file drops. Targets come from three places: the raw pointers in
 * parts_, process-wide objects reached through shared(), and objects looked up with
 * installed().find(), which may yield null. Where a pointer is null, the call does nothing,
 * answers false or falls back to a substitute, so callers need not test first. The only state kept
 * here is parts_, a spare hover flag and the file-drop handler.
 */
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
#include "App/Shell/AppVoiceTurn.h"
#include "App/Voice/VoiceActionRunner.h"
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

// Copies the pointers without taking ownership, so each non-null part must stay alive for as long
// as calls can arrive here.
DesktopIslandNeighbours::DesktopIslandNeighbours(Parts parts) : parts_(parts) {}
DesktopIslandNeighbours::~DesktopIslandNeighbours() = default;

void DesktopIslandNeighbours::restoreAlertFocus() {
    if (parts_.hooks) parts_.hooks->restoreAlertFocus();
}

// The returned bool is TerminalTarget's own result, passed on unchanged. A workspace given in
// parts_ takes precedence over the shared one, here and in openSystemTerminal.
bool DesktopIslandNeighbours::activateTerminal(const std::optional<std::string>& sessionBundleId,
                                               const TerminalTab& tab) {
    return TerminalTarget::activate(sessionBundleId, tab, parts_.workspace ? *parts_.workspace : Workspace::shared());
}

void DesktopIslandNeighbours::openSystemTerminal() {
    Workspace& workspace = parts_.workspace ? *parts_.workspace : Workspace::shared();
    // If the workspace finds no application for the identifier, nothing is opened and the caller
    // is not told.
    if (auto url = workspace.urlForApplication(kSystemTerminal)) workspace.openApplication(*url);
}

void DesktopIslandNeighbours::stopSpeaking() {
    if (VoiceSpeaker* speaker = VoiceSpeaker::installed().find()) speaker->stopPlayback();
}
void DesktopIslandNeighbours::endVoiceConversation() {
    // With no engine installed this is a no-op, as are the other two engine calls below;
    // startListeningDirectly then starts nothing and reports nothing back.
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
// Has three answers: nullopt when no question is pending, true for a pending mail step, false for
// a pending question of another kind. Test for a value before reading the bool, or "no question"
// is mistaken for "not a mail step".
std::optional<bool> DesktopIslandNeighbours::pendingVoiceQuestionIsMailStep() {
    const auto& question = VoiceActionRunner::shared().pendingQuestion;
    if (!question) return std::nullopt;
    return question->kind.which == PendingVoiceQuestion::Kind::Case::mailStep;
}
void DesktopIslandNeighbours::clearPendingVoiceQuestion() { VoiceActionRunner::shared().pendingQuestion.reset(); }
void DesktopIslandNeighbours::answerPendingVoiceQuestion(const std::string& answer,
                                                         std::function<void(VoiceActionResult)> done) {
    // The answer is copied and the callback moved into the task, because the caller's reference
    // may be gone by the time the awaited result arrives. The callback is invoked unconditionally
    // after the await, so it must not be empty.
    start(
        [answer, done = std::move(done)]() -> Task<void> {
            VoiceActionResult result = co_await VoiceActionRunner::shared().handleAnswer(answer, PillCatalog::all());
            done(result);
        },
        MainLoop::shared());
}
void DesktopIslandNeighbours::configureVoiceActionsLive() { configureLiveVoiceActions(); }

bool DesktopIslandNeighbours::whatsAppComposing() {
    const WhatsAppController* wa = WhatsAppController::installed().find();
    // No installed controller counts as not composing.
    return wa && wa->composing;
}
bool DesktopIslandNeighbours::updateHintActive() {
    // Stays false until setUpdater has supplied an updater; the null test must come first because
    // that happens after construction.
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
    // The handler is built on the first drop and reused, so its environment, including the inbox
    // path, is fixed from then on.
    if (!fileDrop_) {
        FileDropHandler::Env env;
        env.loop = &MainLoop::shared();
        env.state = &AppState::shared();
        env.scene = &UploadSequenceEngine::shared();
        env.center = &NotificationCenter::shared();
        env.play = [](std::string_view sound) { SoundEngine::shared().play(sound); };
        env.inbox = Paths::appSupportDir() / "inbox";
        // Work the handler hands to runOffMain goes to the worker pool, so those functions must
        // not assume they are on the main thread.
        env.runOffMain = [](std::function<void()> fn) { WorkerPool::shared().submit(std::move(fn)); };
        fileDrop_ = std::make_unique<FileDropHandler>(std::move(env));
    }
    fileDrop_->handle(urls);
}
bool DesktopIslandNeighbours::vitalsHovered() {
    // Reads the same place setVitalsHovered writes: the vitals object if there is one, otherwise
    // hovered_. Change both methods together, or a written flag would not be read back.
    return parts_.vitals ? parts_.vitals->hovered.get() : hovered_;
}
void DesktopIslandNeighbours::setVitalsHovered(bool hovered) {
    if (parts_.vitals)
        parts_.vitals->hovered = hovered;
    else
        hovered_ = hovered;
}

}  // namespace lf
