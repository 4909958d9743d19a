#include <unistd.h>

#include "App/Crypto/CryptoTicker.h"
#include "App/Crypto/PortfolioController.h"
#include "App/Demo/DemoEngine.h"
#include "App/Notes/NoteTaker.h"
#include "App/Shell/DesktopAppServices.h"

#include "App/Recap/RecapStore.h"
#include "App/WhatsNew/WhatsNew.h"

#include "App/Voice/VoiceCaption.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceSpeaker.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "App/WhatsApp/WhatsAppGOWAProcess.h"
#include "Platform/Services/PowerSaverWatch.h"

#include "App/Shell/AppComposition.h"

#include "App/ClaudeDesktop/ClaudeDesktopChatWatcher.h"
#include "App/Dictation/FlowDictation.h"
#include "App/Hooks/HookServer.h"
#include "App/Hub/FlowHubController.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Integrations/IntegrationPollers.h"
#include "App/Island/IslandDesktop.h"
#include "App/Island/IslandRootView.h"
#include "App/Island/IslandWindowController.h"
#include "App/Island/MachineVitals.h"
#include "App/Mascot/BotCanvasView.h"
#include "App/Mascot/DesktopDudad.h"
#include "App/Mascot/DesktopPanelHost.h"
#include "App/Mail/MailController.h"
#include "App/Music/MusicController.h"
#include "App/Music/SpotifyController.h"
#include "App/Settings/SettingsWindow.h"
#include "App/State/AppState.h"
#include "App/Shell/BridgeProcess.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/KeychainStore.h"
#include "App/State/MacUpdater.h"
#include "App/State/SoundEngine.h"
#include "App/Shell/StatusMenu.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Host/SingleInstance.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Host/ScreenProvider.h"
#include "Platform/Host/StatusItem.h"
#include "Platform/Host/WindowList.h"
#include "Platform/Host/X11Workspace.h"
#include "Platform/Services/LoginItem.h"

namespace lf {

namespace {

// The drag's ghost: the island mascot on a canvas of that side.
ui::View islandGhostView(double) {
    return BotCanvasView{&AppState::shared(), 0};
}

// What the desktop mascot asks of the island when it is dropped.
class AppIslandLink final : public DesktopIslandLink {
  public:
    AppIslandLink(IslandPanelHost& panel, IslandDragHost& drag, IslandWindowController& island)
        : panel_(panel), drag_(drag), island_(island) {}
    std::optional<ui::Rect> islandWindowFrame() override { return panel_.frame(); }
    std::optional<PromptContext> windowContextAtPoint(ui::Point p) override { return drag_.windowContextAtPoint(p); }
    void expandToPrompt() override { island_.expand(IslandView::prompt); }

  private:
    IslandPanelHost& panel_;
    IslandDragHost& drag_;
    IslandWindowController& island_;
};

// The desktop mascot takes the ghost's window over where it was dropped.
void installGhostOnDesktop(std::unique_ptr<host::Panel> ghost, ui::Point at) {
    DesktopDudadController::shared().install(ghost ? std::make_unique<HostDesktopPanel>(std::move(ghost)) : nullptr,
                                             at);
}

std::unique_ptr<MachineVitals> makeVitals(SystemStats& stats, ThermalStateWatch& thermal) {
    MachineVitalsEnvironment env;
    env.loop = &MainLoop::shared();
    env.defaults = &Defaults::shared();
    env.notifications = &NotificationCenter::shared();
    env.stats = &stats;
    env.thermalStateChanged = &thermal.changed();
    env.mode = &AppState::shared().mode;
    env.onDesktop = &AppState::shared().dudadOnDesktop;
    env.playSound = [](const std::string& name) { SoundEngine::shared().play(name); };
    env.applicationName = [](pid_t pid) -> std::optional<std::string> {
        if (auto* workspace = AppComposition::desktopWorkspace())
            if (auto app = workspace->application(pid)) return app->localizedName;
        return std::nullopt;
    };
    return std::make_unique<MachineVitals>(std::move(env));
}

DesktopIslandNeighbours::Parts neighbourParts(MachineVitals* vitals, NotInThisBuild* gaps) {
    // The terminal jump and the hook model's activations go through the workspace the composition root installed.
    return {&HookSessionModel::shared(), &Workspace::shared(), vitals, gaps};
}

}  // namespace

DesktopAppServices::DesktopAppServices(Options options)
    : options_(std::move(options)),
      thermal_(stats_, MainLoop::shared()),
      vitals_(makeVitals(stats_, thermal_)),
      neighbours_(neighbourParts(vitals_.get(), &gaps_)) {}

DesktopAppServices::~DesktopAppServices() = default;

// ---- Launch

void DesktopAppServices::whatsNewNoteLaunch() {
    WhatsNewCenter::shared().noteLaunch();
}

void DesktopAppServices::loadKeychain() {
    KeychainStore::shared();
}

bool DesktopAppServices::hubShowInDock() {
    return Defaults::shared().boolValue("vimbelShowInDock", true);
}

void DesktopAppServices::setActivationPolicy(bool regular) {
    // Linux desktops have no Dock: the app is always what the accessory policy makes it.
    if (regular && !dockReported_) appendAppLog("[App] Dock icon unavailable on this platform");
    dockReported_ = dockReported_ || regular;
}

void DesktopAppServices::setupMenuBarItem() {
    statusItem_ = host::StatusItem::create();
    StatusMenuActions actions;
    actions.openUpdate = [] {};  // the entry only points at the updater; its card is the island's
    actions.toggleDemoMode = [] {
        DemoEngine& demo = DemoEngine::shared();
        if (demo.isActive.get())
            demo.stop();
        else
            demo.start();
    };
    actions.openIsland = [this] {
        if (delegate_) delegate_->openIsland();
    };
    actions.openWeeklyRecap = [this] { openWeeklyRecap(); };
    actions.openFlowHub = [this] {
        if (delegate_) delegate_->openFlowHub();
    };
    actions.openClaudeAccounts = [this] { openURL(BridgeProcess::shared().panelURL()); };
    actions.openSettings = [this] {
        if (delegate_) delegate_->openSettings();
    };
    actions.quit = [this] {
        if (options_.quit) options_.quit();
    };
    // As its hot key would: the island controller starts it.
    actions.captureScreen = [] { HotKeyCenter::shared().perform(ShortcutAction::captureScreen); };

    DockMenuActions dock;
    dock.openFlowHub = actions.openFlowHub;
    // The quick action starts a hands-free dictation, switching dictation on when it is off.
    dock.startDictation = [] {
        FlowDictation& dictation = FlowDictation::shared();
        if (!*dictation.isEnabled) dictation.isEnabled = true;
        dictation.startHandsFree();
    };
    dock.openNotes = [this] {
        if (delegate_) delegate_->openNotes();
    };
    dock.toggleCallRecording = [this] { toggleCallRecording(); };
    dock.openIsland = actions.openIsland;
    dock.openSettings = actions.openSettings;
    dock.isRecording = [] {
        NoteTaker* notes = NoteTaker::installed().find();
        return notes && notes->isRecording();
    };

    StatusMenuState state;
    state.demoActive = [] { return DemoEngine::shared().isActive.get(); };
    state.dockMenu = [dock] { return StatusMenu::dockMenu(dock); };

    menu_ = std::make_unique<StatusMenu>(std::move(actions), std::move(state), BridgeProcess::shared().isAvailable());
    // The updater comes with the island, later: createUpdater() hands its hint to the menu.
    hintWatch_ = menu_->install(*statusItem_, Bundle::resource(StatusMenu::iconResource), nullptr);
    if (!statusItem_->hasButton()) appendAppLog("[Menu] status area unavailable on this platform");
}

void DesktopAppServices::startMachineVitals() {
    thermal_.start();
    vitals_->start();
}

void DesktopAppServices::startBridge() {
    BridgeProcess::shared().start();
}

bool DesktopAppServices::hubOpenAtLaunch() {
    return Defaults::shared().boolValue("vimbelOpenAtLaunch", true);
}

bool DesktopAppServices::launchedAtLogin() {
    return LoginItem::launchedAtLogin(options_.arguments);
}

void DesktopAppServices::showHub(std::optional<HubPage> page) {
    // The settings pages open the settings window on the section stored under "settingsSection".
    if (page && *page >= HubPage::general && *page <= HubPage::shortcuts) {
        SettingsWindow::shared().show();
        return;
    }
    FlowHubController::shared().show(page);
}

// ---- Island set-up

IslandEvents& DesktopAppServices::islandEvents() {
    if (!events_)
        events_ = std::make_unique<IslandDesktopEvents>(host::EventMonitors::shared(), host::DesktopSession::shared(),
                                                        Workspace::shared());
    return *events_;
}

std::unique_ptr<IslandWindowController> DesktopAppServices::makeIslandController() {
    AppState& state = AppState::shared();
    // The panel is made before the controller it shows; it draws nothing until the controller exists.
    panel_ = std::make_unique<IslandDesktopPanel>([this] {
        if (!island_) return ui::View(ui::Color::clear());
        return IslandRootView(*island_, AppState::shared(), vitals_.get());
    });
    drag_ = std::make_unique<IslandDesktopDrag>(
        host::WindowList::shared(),
        [](const host::WindowInfo& w) { return host::X11Workspace::shared().applicationOf(w); }, islandGhostView,
        installGhostOnDesktop);
    IslandEnvironment env;
    env.state = &state;
    env.loop = &MainLoop::shared();
    env.center = &NotificationCenter::shared();
    env.screens = &ScreenProvider::system();
    env.panel = panel_.get();
    env.events = &islandEvents();
    env.drag = drag_.get();
    env.neighbours = &neighbours_;
    env.voice = &voice_;
    env.sound = &SoundEngine::shared();
    env.hotKeys = &HotKeyCenter::shared();
    env.defaults = &Defaults::shared();
    auto controller = std::make_unique<IslandWindowController>(env);
    island_ = controller.get();
    voice_.setIsland(island_);

    // The desktop mascot learns of sleep and lock from the island's desktop events; a drop from the desktop goes
    // back to the island. Both need the island, so they are attached here rather than by the composition root.
    mascotSleep_ = std::make_unique<IslandEventsSleepSource>(islandEvents());
    mascotIsland_ = std::make_unique<AppIslandLink>(*panel_, *drag_, *island_);
    DesktopDudadController::shared().setSleepSource(mascotSleep_.get());
    DesktopDudadController::shared().setIslandLink(mascotIsland_.get());
    return controller;
}

void DesktopAppServices::startHookServer() {
    HookServer::shared().start();
}

void DesktopAppServices::announceReady(bool ready) {
    // Beside the single-instance socket, in the user's private runtime folder; it names this process.
    const std::filesystem::path marker = host::SingleInstance::defaultFolder() / "ready";
    if (!ready) {
        std::error_code ec;
        std::filesystem::remove(marker, ec);
        return;
    }
    if (auto error = writeFileAtomically(marker, std::to_string(::getpid()) + "\n"))
        appendAppLog("Could not write " + marker.string() + ": " + error->message);
}

void DesktopAppServices::createVoiceEngine() {
    VoiceEngine& voice = VoiceEngine::shared();
    // The desktop's lock and display sleep pause the listener; the island's event source reports both.
    IslandEvents& events = islandEvents();
    voiceEvents_.push_back(events.observeDesktop(DesktopEvent::sessionLocked, [&voice] { voice.setScreenLocked(true); }));
    voiceEvents_.push_back(events.observeDesktop(DesktopEvent::sessionUnlocked, [&voice] { voice.setScreenLocked(false); }));
    voiceEvents_.push_back(events.observeDesktop(DesktopEvent::screensDidSleep, [&voice] { voice.setScreenSleeping(true); }));
    voiceEvents_.push_back(events.observeDesktop(DesktopEvent::screensDidWake, [&voice] { voice.setScreenSleeping(false); }));
    voiceEvents_.push_back(events.observeDesktop(DesktopEvent::systemDidWake, [&voice] { voice.setScreenSleeping(false); }));
    voiceEvents_.push_back(PowerSaverWatch::shared().observe([&voice](bool on) { voice.setLowPowerMode(on); }));
}

void DesktopAppServices::startDictation() {
    FlowDictation::shared().start();
    // Notes a quit or crash left unfinished are taken up at launch, with the recognisers now set up. The note
    // taker (which reads the key) is made only when there are such notes; otherwise at its first use.
    if (NoteStore::hasInterrupted(NoteStore::defaultFolder())) NoteTaker::shared();
}

void DesktopAppServices::startPoller(const std::string& name) {
    IntegrationPollers::shared().start(name);
}

void DesktopAppServices::desktopMascotLaunchFlyIfNeeded() {
    neighbours_.desktopMascotLaunchFlyIfNeeded();
}

Subscription DesktopAppServices::observeSystemWake(std::function<void()> fn) {
    return islandEvents().observeDesktop(DesktopEvent::systemDidWake, std::move(fn));
}

void DesktopAppServices::createMusicController() {
    MusicController::shared();
}

void DesktopAppServices::createSpotifyController() {
    SpotifyController::shared();
}

void DesktopAppServices::mailUpdatePolling() {
    MailController::shared().updatePolling();
}

bool DesktopAppServices::whatsAppShouldRun() {
    // After sleep the gateway is asked again and the webhook registered anew.
    if (!whatsAppWake_)
        whatsAppWake_ = std::make_unique<Subscription>(observeSystemWake([] {
            MainLoop::shared().postAfter(3, [] { WhatsAppController::shared().wake(); });
        }));
    return WhatsAppController::shared().shouldRun();
}

bool DesktopAppServices::whatsAppHasProvider() {
    return WhatsAppController::shared().hasProvider();
}

void DesktopAppServices::whatsAppBegin() {
    WhatsAppController::shared().begin();
}

void DesktopAppServices::whatsAppStop(bool forget) {
    WhatsAppController::shared().stop(forget);
}

void DesktopAppServices::createUpdater() {
    // Its release feed is off, so it learns of no release; the island reads its hint and shows its card.
    neighbours_.setUpdater(&MacUpdater::shared());
    if (menu_ && statusItem_)
        hintWatch_ = menu_->followUpdater(*statusItem_, Bundle::resource(StatusMenu::iconResource), MacUpdater::shared());
}

void DesktopAppServices::startClaudeDesktopChatWatcher() {
    ClaudeDesktopChatWatcher::shared().start();
}

void DesktopAppServices::cryptoUpdatePolling() {
    CryptoController::shared().updatePolling();
}

void DesktopAppServices::portfolioUpdatePolling() {
    PortfolioController::shared().updatePolling();
}

// ---- Termination

void DesktopAppServices::noteTakerShutdown() {
    if (NoteTaker* notes = NoteTaker::installed().find()) notes->shutdown();
}

void DesktopAppServices::whatsAppGatewayStopNow() {
    if (WhatsAppGOWAProcess* gateway = WhatsAppGOWAProcess::installed().find()) gateway->stopNow();
}

void DesktopAppServices::bridgeStop() {
    BridgeProcess::shared().stop();
}

void DesktopAppServices::demoStop() {
    DemoEngine::shared().stop();
}

void DesktopAppServices::hookServerStop() {
    if (HookServer* server = HookServer::installed().find()) server->stop();
}

bool DesktopAppServices::lastWeekHasRecap() {
    return RecapStore::shared().weeklySummary().has_value();
}

// ---- Menu actions

void DesktopAppServices::openWeeklyRecap() {
    if (delegate_ && delegate_->islandController) delegate_->islandController->expand(IslandView::recap);
}

void DesktopAppServices::toggleCallRecording() {
    NoteTaker* notes = &NoteTaker::shared();
    if (notes->isRecording()) {
        notes->stop();
        return;
    }
    // The hub on its notes page, where the recording and any reason it cannot start show.
    showHub(HubPage::notes);
    start([notes]() -> Task<void> { co_await notes->start(); });
}

void DesktopAppServices::openURL(const std::string& url) {
    if (auto* workspace = AppComposition::desktopWorkspace())
        workspace->openURL(url);
    else
        appendAppLog("[Menu] opening web pages unavailable on this platform");
}

}  // namespace lf
