#include "App/Shell/AppComposition.h"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "App/Chat/ClaudeService.h"
#include "App/Crypto/CryptoTicker.h"
#include "App/Demo/DemoEngine.h"
#include "App/Demo/DemoSettingsBox.h"
#include "App/Crypto/PortfolioController.h"
#include "App/Crypto/PortfolioSettingsSection.h"
#include "App/Dictation/FlowAudioBands.h"
#include "App/Dictation/FlowDictationParts.h"
#include "App/Capture/CaptureAnnotationView.h"
#include "App/Capture/RegionSelector.h"
#include "App/Capture/ScreenCapture.h"
#include "App/Dictation/FlowPaste.h"
#include "App/Dictation/FlowPill.h"
#include "App/Dictation/FlowPillHost.h"
#include "App/Dictation/FlowStore.h"
#include "App/Dictation/FlowSettingsBox.h"
#include "App/Dictation/MacDictation.h"
#include "App/Dictation/ParakeetEngine.h"
#include "App/Dictation/ParakeetRecognition.h"
#include "App/Dictation/ParakeetWorker.h"
#include "App/Dictation/FlowCleanup.h"
#include "App/Hooks/HookServer.h"
#include "App/Hub/FlowHubController.h"
#include "App/Hub/HubPages.h"
#include "App/Installers/HookInstallers.h"
#include "App/Integrations/IntegrationPollers.h"
#include "App/Installers/StatusLineCheck.h"
#include "App/Island/IslandHost.h"
#include "App/Island/IslandSlots.h"
#include "App/Island/MachineVitals.h"
#include "App/Chat/LocalModel.h"
#include "App/Mail/MailCompose.h"
#include "App/Mail/MailController.h"
#include "App/Mascot/UploadSequenceEngine.h"
#include "App/Music/MusicController.h"
#include "App/Music/SpotifyController.h"
#include "App/Notes/NoteTaker.h"
#include "App/Notes/NotesPages.h"
#include "App/PlanUsage/CodexPlanGauge.h"
#include "App/ClaudeDesktop/ClaudeDesktopChatSettingsSection.h"
#include "App/Recap/RecapStore.h"
#include "App/WhatsNew/WhatsNew.h"
#include "App/Music/SpotifyController.h"
#include "App/Settings/SettingsWindow.h"
#include "App/Settings/ServiceSettingsSections.h"
#include "App/State/IslandNotifications.h"
#include "App/State/UserFirstName.h"
#include "App/Settings/StandardSettingsSections.h"
#include "App/Shell/NotInThisBuild.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/KeychainStore.h"
#include "App/State/UserFirstName.h"
#include "App/Voice/ElevenLabsTTS.h"
#include "App/Voice/VoiceCaption.h"
#include "App/Voice/VoiceCaptionHost.h"
#include "App/Voice/VoiceEngine.h"
#include "App/Voice/VoiceSpeaker.h"
#include "App/Voice/VoiceSettings.h"
#include "YarvoKit/PillCatalog.h"
#include "App/Voice/VoiceTranscriptHistory.h"
#include "App/Voice/VoiceActionRunner.h"
#include "App/Voice/VoiceBrain.h"
#include "App/Shell/AppRun.h"
#include "App/Shell/AppVoiceTurn.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "App/WhatsApp/WhatsAppGOWAInstaller.h"
#include "App/WhatsApp/WhatsAppGOWAProcess.h"
#include "App/WhatsApp/WhatsAppViews.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/Process.h"
#include "Platform/Services/LoginItem.h"
#include "Platform/Foundation/WorkerPool.h"
#include "Platform/Foundation/WorkerPool.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/DesktopIcons.h"
#include "Platform/Host/ApplicationPresence.h"
#include "Platform/Host/DesktopServices.h"
#include "Platform/Host/DesktopSettings.h"
#include "Platform/Host/EventMonitors.h"
#include "Platform/Host/FileDialogs.h"
#include "Platform/Host/ScreenProvider.h"
#include "Platform/Host/WindowList.h"
#include "Platform/Host/Workspace.h"
#include "Platform/Host/X11Workspace.h"
#include "Platform/Services/AccessibilityTree.h"
#include "Platform/Services/AudioIn.h"
#include "Platform/Services/AudioOut.h"
#include "Platform/Services/ScriptRunner.h"
#include "Platform/Services/Clipboard.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "Platform/Services/EmailClient.h"
#include "Platform/Services/HotKeyRegistrar.h"
#include "Platform/Services/SecretBackend.h"
#include "Platform/Services/Mp3Decoder.h"
#include "Platform/Services/MprisPlayers.h"
#include "Platform/Services/PowerSaverWatch.h"
#include "Platform/Services/SpeechRecognizer.h"
#include "Platform/Services/SpeechSynthesizer.h"
#include "Platform/Services/SyntheticInput.h"

namespace lf {

namespace AppComposition {

namespace {

Composed& record() {
    static Composed c;
    return c;
}

template <class T>
void needInstalled(std::vector<std::string>& out, const Installed<T>& slot) {
    if (!slot.wired()) out.emplace_back(slot.name());
}

template <class Env>
void needSet(std::vector<std::string>& out, const char* prefix, const Env& env) {
    for (auto& n : missing(env)) out.push_back(std::string(prefix) + "." + n);
}

}  // namespace

// ---- Required collaborators

template <>
const std::vector<Required<AppStateEnvironment>>& requirements() {
    using E = AppStateEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::defaults>("defaults"),
        required<E, &E::clock>("clock"),
        required<E, &E::loop>("loop"),
        required<E, &E::sound>("sound"),
        required<E, &E::statusLineInstalled>("statusLineInstalled"),
        required<E, &E::readCodexPlan>("readCodexPlan"),
    };
    return list;
}

template <>
const std::vector<Required<SoundEngine::Options>>& requirements() {
    using E = SoundEngine::Options;
    static const std::vector<Required<E>> list = {
        required<E, &E::out>("out"),
        required<E, &E::builtInFolder>("builtInFolder"),
        required<E, &E::loop>("loop"),
        required<E, &E::soundEnabled>("soundEnabled"),
        required<E, &E::reveal>("reveal"),
    };
    return list;
}

template <>
const std::vector<Required<HookSessionEnvironment>>& requirements() {
    using E = HookSessionEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::state>("state"),         required<E, &E::loop>("loop"),
        required<E, &E::defaults>("defaults"),   required<E, &E::center>("center"),
        required<E, &E::sound>("sound"),         required<E, &E::workspace>("workspace"),
        required<E, &E::recap>("recap"),         required<E, &E::demo>("demo"),
    };
    return list;
}

template <>
const std::vector<Required<AgentCardEnvironment>>& requirements() {
    using E = AgentCardEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::hooks>("hooks"),
        required<E, &E::center>("center"),
        required<E, &E::workspace>("workspace"),
        required<E, &E::playSound>("playSound"),
        required<E, &E::secret>("secret"),
        required<E, &E::launch>("launch"),
        required<E, &E::openURL>("openURL"),
        required<E, &E::openFile>("openFile"),
        required<E, &E::openSystemTerminal>("openSystemTerminal"),
        required<E, &E::openClaudeDesktop>("openClaudeDesktop"),
    };
    return list;
}

template <>
const std::vector<Required<MacUpdater::Environment>>& requirements() {
    using E = MacUpdater::Environment;
    static const std::vector<Required<E>> list = {
        required<E, &E::defaults>("defaults"),
        required<E, &E::clock>("clock"),
        required<E, &E::notifications>("notifications"),
        required<E, &E::openURL>("openURL"),
    };
    return list;
}

template <>
const std::vector<Required<BridgeProcessEnvironment>>& requirements() {
    using E = BridgeProcessEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::loop>("loop"),
        required<E, &E::home>("home"),
    };
    return list;
}

template <>
const std::vector<Required<DesktopDudadEnvironment>>& requirements() {
    // The sleep source and the island link need the island, so the island's set-up attaches them later.
    using E = DesktopDudadEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::state>("state"),       required<E, &E::defaults>("defaults"),
        required<E, &E::mascot>("mascot"),     required<E, &E::makePanel>("makePanel"),
        required<E, &E::mouse>("mouse"),
    };
    return list;
}

template <>
const std::vector<Required<MascotEnvironment>>& requirements() {
    using E = MascotEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::mood>("mood"),
        required<E, &E::updateHintActive>("updateHintActive"),
        required<E, &E::micLevel>("micLevel"),
        required<E, &E::commandTranscript>("commandTranscript"),
        required<E, &E::spotifyPlaying>("spotifyPlaying"),
        required<E, &E::codexPlanColor>("codexPlanColor"),
        required<E, &E::playSound>("playSound"),
        required<E, &E::fadeOutSound>("fadeOutSound"),
        required<E, &E::fileIcon>("fileIcon"),
        {"engineDeps.playSound", [](const E& e) { return bool(e.engineDeps.playSound); },
         [](E& e) { e.engineDeps.playSound = nullptr; }},
    };
    return list;
}

template <>
const std::vector<Required<OverviewServices>>& requirements() {
    using E = OverviewServices;
    static const std::vector<Required<E>> list = {
        required<E, &E::center>("center"),
        required<E, &E::workspace>("workspace"),
        required<E, &E::defaults>("defaults"),
        required<E, &E::sound>("sound"),
        required<E, &E::keychainGet>("keychainGet"),
        required<E, &E::hooksInstalled>("hooksInstalled"),
        required<E, &E::home>("home"),
        required<E, &E::mailRunning>("mailRunning"),
        required<E, &E::openMail>("openMail"),
        required<E, &E::musicTrackTitle>("musicTrackTitle"),
        required<E, &E::musicPlayerName>("musicPlayerName"),
        required<E, &E::openMusic>("openMusic"),
        required<E, &E::openSpotify>("openSpotify"),
        required<E, &E::githubRefreshIfStale>("githubRefreshIfStale"),
        required<E, &E::portfolioHasAnyAccount>("portfolioHasAnyAccount"),
        required<E, &E::demoActive>("demoActive"),
        required<E, &E::demoPollerPaused>("demoPollerPaused"),
        required<E, &E::stripeFetch>("stripeFetch"),
        required<E, &E::calcomPoll>("calcomPoll"),
        required<E, &E::cryptoTradeURL>("cryptoTradeURL"),
    };
    return list;
}

template <>
const std::vector<Required<ChatPageEnvironment>>& requirements() {
    using E = ChatPageEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::service>("service"),
        required<E, &E::center>("center"),
        required<E, &E::playSound>("playSound"),
        required<E, &E::makeDictation>("makeDictation"),
    };
    return list;
}

template <>
const std::vector<Required<ClaudeDesktopChatEnvironment>>& requirements() {
    using E = ClaudeDesktopChatEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::defaults>("defaults"),
        required<E, &E::loop>("loop"),
        required<E, &E::accessibility>("accessibility"),
        required<E, &E::state>("state"),
        required<E, &E::center>("center"),
        required<E, &E::observeApplications>("observeApplications"),
        required<E, &E::applicationRunning>("applicationRunning"),
        required<E, &E::playSound>("playSound"),
        required<E, &E::log>("log"),
    };
    return list;
}

template <>
const std::vector<Required<SettingsEnvironment>>& requirements() {
    using E = SettingsEnvironment;
    static const std::vector<Required<E>> list = {
        required<E, &E::state>("state"),
        required<E, &E::defaults>("defaults"),
        required<E, &E::loop>("loop"),
        required<E, &E::hotKeys>("hotKeys"),
        required<E, &E::installers>("installers"),
        required<E, &E::runInBackground>("runInBackground"),
    };
    return list;
}

template <>
const std::vector<Required<FlowDictationServices>>& requirements() {
    using E = FlowDictationServices;
    static const std::vector<Required<E>> list = {
        required<E, &E::defaults>("defaults"),
        required<E, &E::store>("store"),
        required<E, &E::paste>("paste"),
        required<E, &E::pill>("pill"),
        required<E, &E::workspace>("workspace"),
        required<E, &E::keys>("keys"),
        required<E, &E::makeRecognizer>("makeRecognizer"),
        required<E, &E::onDeviceReady>("onDeviceReady"),
        required<E, &E::preloadOnDevice>("preloadOnDevice"),
        required<E, &E::releaseRecognizers>("releaseRecognizers"),
        required<E, &E::resetLevels>("resetLevels"),
        required<E, &E::playSound>("playSound"),
        required<E, &E::toggleNote>("toggleNote"),
        required<E, &E::openHub>("openHub"),
        required<E, &E::hasSoundSettings>("hasSoundSettings"),
        required<E, &E::openSoundSettings>("openSoundSettings"),
        required<E, &E::pasteCapture>("pasteCapture"),
        required<E, &E::checkTrust>("checkTrust"),
    };
    return list;
}

// ---- Phases

const Composed& composed() {
    return record();
}

host::X11Workspace* desktopWorkspace() {
    if (dynamic_cast<host::UnavailableWindowList*>(&host::WindowList::shared())) return nullptr;
    return &host::X11Workspace::shared();
}

void listenForHooks(MainLoop& loop) {
    auto server = std::make_unique<HookServer>(HookServer::defaultSocketPath(), nullptr, loop);
    HookServer::installed().install(std::move(server)).start();
}

void composeCore() {
    Composed& c = record();
    MainLoop& loop = MainLoop::shared();

    // The desktop's workspace first, where there is a window list (an X11 session): the hook model, the cards and
    // the terminal jump hold Workspace::shared() from when they are made.
    if (auto* workspace = desktopWorkspace()) Workspace::setShared(workspace);

    // The sound engine before the central state, which hands it the volume as it reads its preferences; the
    // engine asks the state for the sound switch only when it plays, by which time the state is installed.
    c.sound.out = &AudioOut::shared();
    c.sound.customFolder = SoundEngine::customFolder();
    c.sound.builtInFolder = Bundle::resource("Sounds");
    c.sound.loop = &loop;
    c.sound.soundEnabled = [] { return AppState::shared().soundEnabled.get(); };
    c.sound.reveal = [](const std::filesystem::path& folder) { revealInFileViewer(folder); };
    SoundEngine& sound = SoundEngine::installed().install(std::make_unique<SoundEngine>(c.sound));

    // Whether the app ran before, for What's New: read before the central state writes its first preferences.
    const bool usedBefore =
        WhatsNewCenter::usedBefore(Defaults::shared(), {RecapStore::standardPath(), FlowStore::folder() / "stats.json"});

    // The central state next: everything after it observes it. The status-line check and the Codex plan reading
    // belong to the installers and the plan gauge, which the state itself never includes.
    c.state.defaults = &Defaults::shared();
    c.state.clock = &Clock::shared();
    c.state.loop = &loop;
    c.state.sound = &sound;
    c.state.statusLineInstalled = [] { return statusLineInstalled(); };
    c.state.readCodexPlan = [] { return CodexPlanGauge::fetchBlocking(); };
    AppState& state = AppState::installed().install(std::make_unique<AppState>(c.state));
    // The interface language the user chose (read back from "AppleLanguages"), before anything draws a text.
    setAppLanguage(state.appLanguage.get());

    // Hot keys on the desktop's registrar and the preferences; the launch sequence starts them.
    HotKeyCenter::installed().install(std::make_unique<HotKeyCenter>(systemHotKeyRegistrar(), Defaults::shared()));

    // The Keychain cache reads every item from the Secret Service, which may block or ask to unlock: it is made
    // by the launch step that loads it (or the first reader), not here.
    KeychainStore::installed().installMaker(
        [] { return std::make_unique<KeychainStore>(std::shared_ptr<SecretBackend>(makeSystemSecretBackend())); });

    // The recap log before the hook model that feeds it.
    c.hooks.recap = &RecapStore::installed().install(
        std::make_unique<RecapStore>(RecapStore::standardPath(), Defaults::shared(), Clock::shared()));

    // What's New reads the recap log's totals and the dictation figures when it shows; launch calls it first.
    WhatsNewCenter::Environment news;
    news.defaults = &Defaults::shared();
    news.loop = &loop;
    news.center = &NotificationCenter::shared();
    news.state = &state;
    news.play = [&sound](std::string_view name) { sound.play(name); };
    news.currentVersion = [] { return MacUpdater::currentVersion(); };
    news.notesFile = Bundle::resourcesDir() / "whats-new.json";
    news.usedBefore = usedBefore;
    news.collectStats = [] {
        WhatsNew::Stats stats;
        const RecapTotals totals = RecapStore::shared().keptTotals();
        stats.sessions = totals.sessions;
        stats.agentMinutes = totals.minutes;
        stats.linesAdded = totals.linesAdded;
        stats.approvals = totals.approvals;
        if (FlowStore* flow = FlowStore::installed().find()) {
            stats.words = flow->totalWords();
            stats.minutesSaved = WhatsNew::minutesSaved(flow->totalWords(), flow->totalSeconds());
        }
        // The note taker is made on first use; the card asks once, seconds after launch.
        if (NoteTaker::installed().wired())
            stats.notes = static_cast<std::int64_t>(NoteTaker::shared().store().notes->size());
        return stats;
    };
    WhatsNewCenter::installed().install(std::make_unique<WhatsNewCenter>(std::move(news)));

    // Zone screenshots, kept in a private folder; the paste keystroke is the dictation's, read when it pastes.
    ScreenCapture::Environment shots;
    shots.loop = &loop;
    shots.state = &state;
    shots.center = &NotificationCenter::shared();
    shots.clipboard = &Clipboard::shared();
    shots.input = &SyntheticInput::shared();
    shots.play = [&sound](std::string_view name) { sound.play(name); };
    shots.folder = Paths::cacheDir() / "Captures";
    shots.select = [](std::function<void(std::optional<ui::Bitmap>)> done) { RegionSelector::run(std::move(done)); };
    shots.annotate = [](std::shared_ptr<const ui::Bitmap> image, std::function<void(std::optional<ui::Bitmap>)> done) {
        CaptureAnnotationWindow::open(std::move(image), std::move(done));
    };
    shots.frontmost = [] { return Workspace::shared().frontmostApplication(); };
    shots.activate = [](const RunningApplication& app) { Workspace::shared().activate(app, true); };
    shots.pasteKeys = [] {
        FlowPaste* paste = FlowPaste::installed().find();
        return paste ? paste->pasteKeys() : PasteKeys::controlV;
    };
    ScreenCapture::installed().install(std::make_unique<ScreenCapture>(std::move(shots)));

    // Demo mode borrows the state above and answers its own cards, so the hook model gets it when it is made; it
    // asks the hook model about real requests and the GitHub poller for a fresh pulse only once it runs.
    DemoEnvironment demo;
    demo.state = &state;
    demo.loop = &loop;
    demo.center = &NotificationCenter::shared();
    demo.sound = &sound;
    demo.defaults = &Defaults::shared();
    demo.recap = &RecapStore::shared();
    demo.realApprovalQueued = [] { return !HookSessionModel::shared().approvals().entries.empty(); };
    demo.realQuestionOpen = [] { return HookSessionModel::shared().questionConnectionOpen(); };
    demo.refreshGithubPulse = [] { IntegrationPollers::shared().github.triggerPulseNow(); };
    DemoEngine& demoEngine = DemoEngine::installed().install(std::make_unique<DemoEngine>(std::move(demo)));
    c.hooks.demo = &demoEngine.cards();
    // The island's badge follows the engine.
    demoEngine.isActive.setDidSet([&demoEngine](const bool&) { IslandDemoFlag::shared().active = *demoEngine.isActive; });

    // The hook model on the state, sounds and workspace above.
    c.hooks.state = &state;
    c.hooks.loop = &loop;
    c.hooks.defaults = &Defaults::shared();
    c.hooks.center = &NotificationCenter::shared();
    c.hooks.sound = &sound;
    c.hooks.workspace = &Workspace::shared();
    HookSessionModel& hooks = HookSessionModel::installed().install(std::make_unique<HookSessionModel>(c.hooks));

    // The hook server hands its messages to the model: the one already listening, or one made here and started
    // by the launch sequence.
    if (HookServer* listening = HookServer::installed().find())
        listening->setHandler(&hooks);
    else
        HookServer::installed().install(std::make_unique<HookServer>(HookServer::defaultSocketPath(), &hooks, loop));

    // The cards answer through the hook model and read the Keychain cache only when a card needs an item.
    AgentCardEnvironment& cards = AgentCardEnvironment::shared();
    cards = AgentCardEnvironment::desktopParts(Workspace::shared());
    cards.hooks = &hooks;
    cards.center = &NotificationCenter::shared();
    cards.playSound = [&sound](std::string_view name) { sound.play(name); };
    cards.secret = [](const std::string& item) { return KeychainStore::shared().get(item); };

    // The updater posts its hint to the island; its release feed is off in this build.
    c.updater.defaults = &Defaults::shared();
    c.updater.clock = &Clock::shared();
    c.updater.notifications = &NotificationCenter::shared();
    c.updater.openURL = [](const std::string& url) { openURL(url); };
    MacUpdater::installed().install(std::make_unique<MacUpdater>(c.updater));

    // The bridge runs from the bundle's resources in the user's home; the status menu asks whether it is there.
    c.bridge.loop = &loop;
    c.bridge.resources = BridgeProcess::resources();
    c.bridge.home = Paths::home();
    BridgeProcess::installed().install(std::make_unique<BridgeProcess>(c.bridge));

    // The island's file drop and the upload canvas share one sequence, timed by the main loop's clock like the
    // frames that draw it.
    UploadSequenceEngine::installed().install(
        std::make_unique<UploadSequenceEngine>([&loop] { return loop.clock().monotonic(); }));

    // The desktop mascot holds the mascot's environment, whose readings phase two fills; it is made when the island
    // first asks for it, as the desktop's panels and mouse monitors need the running application.
    c.dudad = DesktopDudadController::desktopEnvironment();
    c.dudad.state = &state;
    c.dudad.defaults = &Defaults::shared();
    c.dudad.mascot = &MascotEnvironment::shared();
    DesktopDudadController::installed().installMaker(
        [] { return std::make_unique<DesktopDudadController>(record().dudad); });

    // The voice turn records what it understood here; the list starts empty at every launch.
    VoiceTranscriptHistory::installed().install(std::make_unique<VoiceTranscriptHistory>());
    // The voice actions answer through inert seams until the island's set-up installs the live ones.
    VoiceActionRunner::installed().install(std::make_unique<VoiceActionRunner>());
}

void composeMascot(MascotEnvironment& env, SoundEngine& sound, const AppCompositionParts& parts) {
    env.loop = &MainLoop::shared();
    env.center = &NotificationCenter::shared();
    env.screens = &ScreenProvider::system();
    env.playSound = [&sound](const std::string& name) { sound.play(name); };
    env.fadeOutSound = [&sound](const std::string& name, double seconds) { sound.fadeOut(name, seconds); };
    // The engines' own sounds (slap, annoyed, greet, question) go to the same engine.
    env.engineDeps.playSound = env.playSound;
    MachineVitals* vitals = parts.vitals;
    env.mood = [vitals] { return vitals->mood.get(); };
    IslandNeighbours* neighbours = parts.neighbours;
    env.updateHintActive = [neighbours] { return neighbours->updateHintActive(); };
    // The island mascot's Codex tint is the Codex gauge's colour.
    env.codexPlanColor = [](const AppState& state) { return CodexPlanGauge::color(state.codexPlanUsage.get()); };
    // Subsystems this build does not have: the readings answer what an idle one would.
    env.micLevel = [] {
        VoiceEngine* voice = VoiceEngine::installed().find();
        return voice ? voice->micLevel : 0.0;
    };
    env.commandTranscript = [] { return std::string(); };
    env.spotifyPlaying = [] {
        SpotifyController* spotify = SpotifyController::installed().find();
        return spotify && spotify->isPlaying.get();
    };
    env.fileIcon = [](const std::string&) { return std::shared_ptr<const ui::Bitmap>(); };  // the generic document
}

namespace {

void composeOverview(OverviewServices& s, SoundEngine& sound, NotInThisBuild*) {
    s.center = &NotificationCenter::shared();
    s.workspace = &Workspace::shared();
    s.defaults = &Defaults::shared();
    s.sound = &sound;
    s.keychainGet = [](const std::string& item) { return KeychainStore::shared().get(item); };
    s.hooksInstalled = [](const std::string& agent) { return HookInstallers::installedByName(agent); };
    s.home = [] { return Paths::home(); };
    // The players and Mail answer through their controllers, made at island set-up.
    s.mailRunning = [] { return MailController::shared().isMailRunning.get(); };
    s.openMail = [] { MailController::shared().openMail(); };
    // Read again at most every 10 s: the card asks at each drawing, the user may set a client meanwhile.
    s.mailClientName = [] {
        static double readAt = -1;
        static std::optional<std::string> name;
        const double now = Clock::shared().monotonic();
        if (readAt < 0 || now - readAt > 10) {
            readAt = now;
            name = host::defaultHandlerName("x-scheme-handler/mailto");
        }
        return name;
    };
    s.musicTrackTitle = [] { return MusicController::shared().trackTitle.get(); };
    s.openMusic = [] { MusicController::shared().openMusic(); };
    s.musicPlayerName = [] { return MusicController::shared().openableName(); };
    s.openSpotify = [] { SpotifyController::shared().openSpotify(); };
    s.githubRefreshIfStale = [](double maxAge) { IntegrationPollers::shared().github.refreshIfStale(maxAge); };
    s.githubRefreshActivityIfStale = [](double maxAge) {
        IntegrationPollers::shared().github.refreshActivityIfStale(maxAge);
    };
    s.portfolioHasAnyAccount = [] { return PortfolioController::shared().settings().hasAnyAccount(); };
    s.demoActive = [] { return DemoEngine::shared().isActive.get(); };
    s.demoPollerPaused = [] { return isPollerPaused(); };
    s.stripeFetch = [](const std::string& key) {
        IntegrationPollers::shared().stripe.fetchBalance(key);
        IntegrationPollers::shared().stripe.fetchCharges(key);
    };
    s.calcomPoll = [] { IntegrationPollers::shared().calcom.poll(); };
    s.cryptoTradeURL = [] { return CryptoController::shared().firstCoinTradeURL(); };
}

// The desktop reports which window is active; an application comes to the front when the active window's
// application changes, and the one that had it leaves.
Subscription observeFrontApplication(std::function<void(const RunningApplication&)> activated,
                                     std::function<void(const RunningApplication&)> deactivated) {
    auto front = std::make_shared<std::optional<RunningApplication>>(Workspace::shared().frontmostApplication());
    return host::EventMonitors::shared().observeActiveWindow([front, activated, deactivated] {
        std::optional<RunningApplication> now = Workspace::shared().frontmostApplication();
        if (now == *front) return;
        std::optional<RunningApplication> before = std::exchange(*front, now);
        if (before) deactivated(*before);
        if (now) activated(*now);
    });
}

void composeChatWatcher(ClaudeDesktopChatEnvironment& e, SoundEngine& sound) {
    e.defaults = &Defaults::shared();
    e.loop = &MainLoop::shared();
    e.accessibility = &AccessibilityTree::system();
    e.state = &AppState::shared();
    e.center = &NotificationCenter::shared();
    e.observeApplications = observeFrontApplication;
    e.applicationRunning = [](pid_t pid) {
        for (const RunningApplication& app : Workspace::shared().runningApplications())
            if (app.processIdentifier == pid) return true;
        return false;
    };
    e.playSound = [&sound](const std::string& name) { sound.play(name); };
    e.log = [](const std::string& line) { appendAppLog(line); };
    ClaudeDesktopChatWatcher::installed().install(std::make_unique<ClaudeDesktopChatWatcher>(e));
}

// The pill's controller and its port, and the level meter they share with every recording: made once, kept for the
// process like what they serve.
struct DictationParts {
    std::shared_ptr<FlowAudioBands> bands;
    std::unique_ptr<FlowPillController> pill;
    std::unique_ptr<FlowPillPort> port;
};

DictationParts& dictationParts() {
    static auto* parts = new DictationParts();
    return *parts;
}

void composeDictation(FlowDictationServices& d, SoundEngine& sound, NotInThisBuild* /*gaps*/) {
    // The store reads its five files; the paste holds the desktop's clipboard and keyboard, which the running
    // application provides by now.
    auto madeStore = std::make_unique<FlowStore>(FlowStore::folder(), Defaults::shared(), Clock::shared());
    madeStore->preloadOnDevice = [] { Parakeet::shared().preload(); };
    FlowStore& store = FlowStore::installed().install(std::move(madeStore));
    FlowPaste& paste = FlowPaste::installed().install(std::make_unique<FlowPaste>(
        Clipboard::shared(), SyntheticInput::shared(), FocusedElement::shared(), Workspace::shared()));

    // The recognisers: the on-device model runs in the speech runtime's worker process once downloaded, the system
    // one is pocketsphinx on the microphone (or the sound file LEDGEFINCH_FAKE_MIC names).
    static ParakeetWorkerRuntime onDeviceRuntime(ParakeetWorkerRuntime::defaultOptions());
    Parakeet& parakeet = Parakeet::installed().install(std::make_unique<Parakeet>(onDeviceRuntime));
    MacDictation::Services mac;
    mac.speech = &SpeechRecognition::shared();
    mac.audio = &AudioIn::shared();
    mac.defaults = &Defaults::shared();
    mac.center = &NotificationCenter::shared();
    mac.languages = DictationLanguageSources::desktop();
    // pocketsphinx's final result is a second pass over the whole recording, after the live decoding has caught up
    // with the audio: on a busy machine (or right after launch, while the model loads) that takes seconds, and the
    // words heard live so far may be none. The wait ends as soon as the result comes.
    mac.finishTimeout = 10;
    MacDictation::Services::installed().install(std::make_unique<MacDictation::Services>(std::move(mac)));
    ParakeetDictation::Services onDevice;
    onDevice.audio = &AudioIn::shared();
    onDevice.center = &NotificationCenter::shared();
    onDevice.parakeet = &parakeet;
    ParakeetDictation::Services::installed().install(std::make_unique<ParakeetDictation::Services>(onDevice));

    DictationParts& parts = dictationParts();
    if (!parts.pill) {
        parts.bands = std::make_shared<FlowAudioBands>();
        FlowPillDesktop desktop = flowPillDesktop(ScreenProvider::system(), host::EventMonitors::shared());
        desktop.stopNote = [] {
            if (NoteTaker* notes = NoteTaker::installed().find()) notes->stop();
        };
        parts.pill = std::make_unique<FlowPillController>(parts.bands, std::move(desktop));
        parts.port = std::make_unique<FlowPillPort>(*parts.pill);
    }
    d.defaults = &Defaults::shared();
    d.store = &store;
    d.paste = &paste;
    d.pill = parts.port.get();
    d.workspace = &Workspace::shared();
    d.keys = &DictationKeyEvents::shared();
    std::shared_ptr<FlowAudioBands> bands = parts.bands;
    d.makeRecognizer = [bands](bool onDevice) { return makeFlowRecognizer(onDevice, bands); };
    d.onDeviceReady = [] { return Parakeet::shared().state->kind == Parakeet::State::Kind::ready; };
    d.preloadOnDevice = [] { Parakeet::shared().preload(); };
    d.releaseRecognizers = [] { SpeechRecognition::shared().releaseUnused(); };
    d.resetLevels = [bands] { bands->resetLevels(); };
    d.playSound = [&sound](const std::string& name) { sound.play(name); };
    // Neighbours this build does not have: the pill's note and hub buttons log the gap once.
    d.toggleNote = [] {
        NoteTaker::shared().toggleFromPill();
    };
    d.openHub = [] { FlowHubController::shared().show(std::nullopt); };
    d.hasSoundSettings = [] { return host::hasSoundInputSettings(); };
    d.openSoundSettings = [] { return host::openSoundInputSettings(); };
    // A capture on show goes first: it is pasted, then the text after a short wait.
    d.pasteCapture = []() -> Task<bool> {
        ScreenCapture* capture = ScreenCapture::installed().find();
        if (!capture || !capture->pasteForDictation()) co_return false;
        co_await sleepFor(0.45);
        co_return true;
    };
    // Keystrokes reach other applications wherever XTest does; there is nothing to ask the user.
    d.checkTrust = [&paste](bool) { return paste.trusted(); };
    FlowDictation::installed().installMaker([] { return std::make_unique<FlowDictation>(record().dictation); });
}

// The chat client over the process's HTTP client and Keychain cache, and the chat page's collaborators. While demo
// mode runs, its canned answer stands in for the providers.
void composeChat(ChatPageEnvironment& page, SoundEngine& sound) {
    ClaudeServiceEnvironment c;
    c.http = &Http::shared();
    c.secret = [](const std::string& item) { return KeychainStore::shared().get(item); };
    c.center = &NotificationCenter::shared();
    c.firstName = [] { return resolveUserFirstName(); };
    c.computer = [] { return host::computerDescription(); };
    c.demoActive = [] { return DemoEngine::shared().isActive.get(); };
    c.demoAnswer = [](AppState&, std::function<void()> done) { DemoEngine::shared().answerChat("", std::move(done)); };
    ClaudeService& service = ClaudeService::installed().install(std::make_unique<ClaudeService>(std::move(c)));
    page.service = &service;
    page.center = &NotificationCenter::shared();
    page.playSound = [&sound](const std::string& name) { sound.play(name); };
    page.makeDictation = [] { return std::make_shared<MacDictation>(); };
}

// The ElevenLabs client the speaker speaks through; the voice settings have it pick its voice again.
ElevenLabsTTS& elevenLabsClient() {
    static auto* client = new ElevenLabsTTS(ElevenLabsTTS::Services{
        &Http::shared(), &Defaults::shared(), [] { return KeychainStore::shared().get("elevenlabs-api-key"); }});
    return *client;
}

// The listener's recognition: the on-device model once it is ready, else pocketsphinx with its own words (the
// model's, the assistant's name and the pill names; dictation's recogniser keeps the model's words only), loaded
// from launch only when voice is on, so the first window does not wait for the model.
SpeechRecognition& voiceRecognition() {
    static auto* recognition = [] {
        PocketSphinxRecognition::Options options;
        options.extraWords = VoiceEngine::recognitionWords();
        for (const auto& pill : PillCatalog::all()) options.vocabulary.push_back(pill.name);
        // The second, flat-lexicon pass: with the hints it tells "volume up" from "volume my" (utterances are short).
        options.flatPass = true;
        auto* fallback = new PocketSphinxRecognition(options);
        if (fallback->modelInstalled() && Defaults::shared().boolValue("voiceEnabled")) {
            // With the phrases every window asks for, so that the first window decodes as the voice comes. The log
            // says when: speech before it waits for the model (a test's spoken file starts only then).
            std::vector<std::string> pills;
            for (const auto& pill : PillCatalog::all()) pills.push_back(pill.name);
            const double began = Clock::shared().monotonic();
            fallback->preload(VoiceEngine::recognitionHints(pills), [began] {
                char took[32];
                std::snprintf(took, sizeof took, "%.1f", Clock::shared().monotonic() - began);
                appendAppLog(std::string("[Voice] recognizer ready (") + took + " s)");
            });
        }
        return new ParakeetRecognition([] { return Parakeet::installed().find(); }, *fallback);
    }();
    return *recognition;
}

void composeVoice() {
    // The listener is made at island set-up (its first use); it takes the microphone only while voice is switched on.
    VoiceEngine::installed().installMaker([] {
        VoiceEngine::Services v;
        v.speech = &voiceRecognition();
        v.audio = &AudioIn::shared();
        v.defaults = &Defaults::shared();
        v.center = &NotificationCenter::shared();
        v.state = &AppState::shared();
        v.automaticLocales = [] { return MacDictation::automaticLocales(); };
        for (const auto& pill : PillCatalog::all()) v.pillNames.push_back(pill.name);
        // Speech heard while the assistant speaks waits until it is done.
        v.speakerBusy = [] {
            VoiceSpeaker* speaker = VoiceSpeaker::installed().find();
            return speaker && speaker->isBusy();
        };
        // Low power is the power profile daemon's power saver, where one runs.
        v.lowPowerMode = [] { return PowerSaverWatch::shared().isOn(); };
        // While a command is spoken the players are turned down through their controllers.
        v.music.spotifyPlaying = [] { return SpotifyController::shared().isPlaying.get(); };
        v.music.spotifyVolume = [] { return SpotifyController::shared().volume.get(); };
        v.music.setSpotifyVolume = [](int level) { SpotifyController::shared().setVolume(level); };
        // Only a player that plays is lowered (the central state's playing flag is shared with Spotify).
        v.music.getMusicVolume = [](std::function<void(std::optional<int>)> done) {
            MusicController& music = MusicController::shared();
            if (!music.isPlaying.get()) return done(std::nullopt);
            music.getVolume(std::move(done));
        };
        v.music.setMusicVolume = [](int level) { MusicController::shared().setVolume(level); };
        v.buildId = Bundle::version();
        // The runner's pending question and volume command, and the on-device brain readied while no Claude key
        // is stored.
        v.longAnswerExpected = [] {
            const auto& q = VoiceActionRunner::shared().pendingQuestion;
            using Case = PendingVoiceQuestion::Kind::Case;
            return q && ((q->kind.which == Case::mailStep && q->kind.field != PendingVoiceQuestion::MailField::attachment) ||
                         q->kind.which == Case::webQuery);
        };
        v.takeVolumeCommandExecuted = [] { return std::exchange(VoiceActionRunner::shared().volumeCommandExecuted, false); };
        v.prepareBrain = [] {
            auto key = KeychainStore::shared().get("anthropic-api-key");
            if (!key || key->empty()) appVoiceBrain().prepareSession();
        };
        // A download that ends while voice is on: a listener that fell back to another language hears the user's.
        v.watchRecognizers = [](std::function<void()> changed) {
            Parakeet* parakeet = Parakeet::installed().find();
            return parakeet ? parakeet->onReadinessChange([changed](bool) { changed(); }) : Subscription();
        };
        return std::make_unique<VoiceEngine>(std::move(v));
    });
    // The speaker: espeak-ng voices, or the user's ElevenLabs account while that engine is chosen and its key
    // stored; made at the first reply.
    VoiceSpeaker::installed().installMaker([] {
        ElevenLabsTTS* elevenLabs = &elevenLabsClient();
        VoiceSpeaker::Services s;
        s.synth = &SpeechSynthesizer::shared();
        s.out = &speechAudioOut();
        s.defaults = &Defaults::shared();
        s.elevenLabsKey = [] { return KeychainStore::shared().get("elevenlabs-api-key"); };
        s.elevenLabs = elevenLabs;
        s.decode = [](const std::string& bytes) { return decodeMp3(bytes); };
        return std::make_unique<VoiceSpeaker>(std::move(s));
    });
    // The captions under the island: made at the first voice turn, after the listener whose words they follow.
    VoiceCaptionManager::installed().installMaker([] {
        VoiceCaptionManager::Services c;
        c.state = &AppState::shared();
        c.defaults = &Defaults::shared();
        c.voice = VoiceEngine::installed().find();
        c.desktop = voiceCaptionDesktop(ScreenProvider::system(), host::EventMonitors::shared());
        return std::make_unique<VoiceCaptionManager>(std::move(c));
    });
}

// The crypto ticker and the portfolio poll over the app's web client; the portfolio reads the Keychain cache, so
// both are made on first use, by the island set-up, once the Keychain has loaded.
void composeCrypto() {
    CryptoController::installed().installMaker([] {
        return std::make_unique<CryptoController>(CryptoEnvironment{&AppState::shared(), &Defaults::shared(),
                                                                    &Http::shared(), &MainLoop::shared(),
                                                                    [](const std::string& url) { openURL(url); }});
    });
    PortfolioController::installed().installMaker([] {
        return std::make_unique<PortfolioController>(PortfolioEnvironment{
            &AppState::shared(), &KeychainStore::shared(), &Defaults::shared(), &Http::shared(), &MainLoop::shared()});
    });
}

// The WhatsApp client, the gateway program it may run and its installer: each made at its first use (the island
// set-up asks the client whether it runs), once the Keychain cache exists.
void composeWhatsApp() {
    WhatsAppGOWAProcess::installed().installMaker([] {
        return std::make_unique<WhatsAppGOWAProcess>(WhatsAppGOWAProcessEnvironment{
            &Defaults::shared(), &KeychainStore::shared(), &MainLoop::shared(), {}});
    });
    WhatsAppController::installed().installMaker([] {
        WhatsAppEnvironment w;
        w.state = &AppState::shared();
        w.defaults = &Defaults::shared();
        w.keychain = &KeychainStore::shared();
        w.loop = &MainLoop::shared();
        w.notifications = &NotificationCenter::shared();
        w.sound = &SoundEngine::shared();
        w.http = &Http::shared();
        w.gatewaySync = [] { return WhatsAppGOWAProcess::shared().sync(); };
        w.gatewayStopNow = [] { WhatsAppGOWAProcess::shared().stopNow(); };
        w.gatewayRunning = [] { return WhatsAppGOWAProcess::shared().isRunning(); };
        return std::make_unique<WhatsAppController>(std::move(w));
    });
    WhatsAppGOWAInstaller::installed().installMaker([] {
        return std::make_unique<WhatsAppGOWAInstaller>(WhatsAppGOWAInstallerEnvironment{
            &Defaults::shared(), &KeychainStore::shared(), &MainLoop::shared(), &Http::shared(),
            [] { WhatsAppGOWAProcess::shared().stopNow(); }, [] { WhatsAppController::shared().settingsChanged(); }, {}});
    });
}

// The two players through the session bus's media players (MPRIS), Mail through the platform's script runner, the
// applications through the workspace's presence; made at island set-up, whose first use creates them.
void composeMusicAndMail(SoundEngine& sound) {
    MusicController::installed().installMaker([] {
        MusicController::Services m;
        m.state = &AppState::shared();
        m.center = &NotificationCenter::shared();
        m.loop = &MainLoop::shared();
        m.players = &MprisPlayers::shared();
        m.apps = &ApplicationPresence::shared();
        return std::make_unique<MusicController>(m);
    });
    SpotifyController::installed().installMaker([] {
        SpotifyController::Services s;
        s.state = &AppState::shared();
        s.center = &NotificationCenter::shared();
        s.loop = &MainLoop::shared();
        s.players = &MprisPlayers::shared();
        s.apps = &ApplicationPresence::shared();
        s.http = &Http::shared();
        return std::make_unique<SpotifyController>(s);
    });
    MailController::installed().installMaker([] {
        MailController::Services m;
        m.state = &AppState::shared();
        m.loop = &MainLoop::shared();
        m.scripts = &ScriptRunner::shared();
        m.apps = &ApplicationPresence::shared();
        return std::make_unique<MailController>(m);
    });
    MailComposeServices& c = MailComposeServices::shared();
    c.state = &AppState::shared();
    c.http = &Http::shared();
    c.mailClient = &EmailClient::shared();
    c.center = &NotificationCenter::shared();
    c.loop = &MainLoop::shared();
    c.keychain = [](const std::string& item) { return KeychainStore::shared().get(item); };
    c.playSound = [&sound](const std::string& name) { sound.play(name); };
    // A refused Resend request's status line goes to standard output.
    c.print = [](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    };
}

}  // namespace

// The settings window and the registry of its sections. A subsystem's own section or block is added to
// SettingsSections::shared() here, beside the standard ones; a section shows once it holds a block.
void composeSettings(const AppCompositionParts& parts) {
    SettingsEnvironment& e = record().settings;
    e.state = &AppState::shared();
    e.defaults = &Defaults::shared();
    e.loop = &MainLoop::shared();
    e.hotKeys = &HotKeyCenter::shared();
    static HookInstallers installers;  // one holder of the pending previews for every settings view
    e.installers = &installers;
    e.runInBackground = [](std::function<void()> fn) { WorkerPool::shared().submit(std::move(fn)); };
    e.desktopChatBox = [] { return ui::View(ClaudeDesktopChatSettingsSection{&ClaudeDesktopChatWatcher::shared()}); };
    e.spotifyInstalled = [] {
        SpotifyController* spotify = SpotifyController::installed().find();
        return spotify && spotify->isInstalled();
    };
    e.keychainGet = [](const std::string& item) { return KeychainStore::shared().get(item); };
    GeneralSettingsEnvironment& g = e.general;
    g.revealSoundsFolder = [] { SoundEngine::shared().revealCustomFolder(); };
    g.reloadSounds = [] {
        SoundEngine::shared().preload();
        return int(SoundEngine::shared().customized().size());
    };
    g.customSoundCount = [] { return int(SoundEngine::shared().customized().size()); };
    g.playSound = [](const std::string& name) { SoundEngine::shared().play(name); };
    g.screens = [] {
        std::vector<GeneralSettingsEnvironment::Screen> out;
        for (const ScreenInfo& s : ScreenProvider::system().screens())
            if (s.displayUUID) out.push_back({*s.displayUUID, s.id});
        return out;
    };
    g.observeScreens = [](std::function<void()> fn) { return ScreenProvider::system().observeScreenChanges(fn); };
    MachineVitals* vitals = parts.vitals;
    g.vitalsChanged = [vitals] {
        vitals->objectWillChange().send();
        vitals->refreshRunning();
    };
    g.launchAtLoginEnabled = [] { return LoginItem::isEnabled(); };
    g.setLaunchAtLogin = [](bool on) {
        std::error_code ec;
        return LoginItem::setEnabled(on, std::filesystem::read_symlink("/proc/self/exe", ec));
    };
    g.clearRecap = [] { RecapStore::shared().clearHistory(); };
    g.restart = [quit = parts.quit] {
        std::error_code ec;
        if (!startWhenEnded(::getpid(), std::filesystem::read_symlink("/proc/self/exe", ec)))
            appendAppLog("[Settings] the restart shell did not start");
        if (quit) quit();
    };
    addStandardSettingsSections(SettingsSections::shared(), e);
    // Demo mode's box opens the general section, above the standard groups.
    SettingsSections::shared().addBlock("general", -10,
                                        [](SettingsSession&) { return ui::View(DemoSettingsBox{&DemoEngine::shared()}); });
    // Chat, integrations and voice: their keys are written off the main thread (a keyring may ask the user first).
    ServiceSettingsEnvironment services;
    services.state = &AppState::shared();
    services.defaults = &Defaults::shared();
    services.loop = &MainLoop::shared();
    services.http = &Http::shared();
    services.keychain = [] { return &KeychainStore::shared(); };
    services.runInBackground = e.runInBackground;
    services.fetchAnthropicModels = [](const std::string& key, std::function<void(std::vector<ProviderModel>)> done) {
        return ClaudeService::shared().fetchModels(key, std::move(done));
    };
    services.githubTriggerPulseNow = [] { IntegrationPollers::shared().github.triggerPulseNow(); };
    services.githubRefreshActivityIfStale = [](double maxAge) {
        IntegrationPollers::shared().github.refreshActivityIfStale(maxAge);
    };
    services.cryptoSettingsChanged = [] { CryptoController::shared().settingsChanged(); };
    services.voice = [] {
        VoiceSettingsEnvironment v;
        VoiceEngine* engine = &VoiceEngine::shared();
        v.engine = engine;
        v.enabled = [engine] { return engine->isEnabled.get(); };
        v.setEnabled = [engine](bool on) { engine->setEnabled(on); };
        v.recognizerUnavailable = [engine] { return engine->recognizerUnavailable.get(); };
        v.audioError = [engine] { return engine->audioError.get(); };
        v.recognisedLocales = [] { return voiceRecognition().supportedLocales(); };
        v.permissionsGranted = [] { return SpeechRecognition::shared().authorized(); };
        v.requestPermissions = [] {
            return VoiceSettings::requestPermissions(AudioIn::shared(), SpeechRecognition::shared());
        };
        v.stopSpeaking = [] { VoiceSpeaker::shared().stopPlayback(); };
        v.speak = [](const std::string& text, const std::string& locale) { VoiceSpeaker::shared().enqueue(text, locale); };
        v.voiceName = [](const std::string& locale, const std::string& gender) {
            return VoiceSpeaker::shared().voiceName(locale, gender);
        };
        v.forgetElevenLabsVoice = [] { elevenLabsClient().forgetVoice(); };
        v.dictationBox = [] {
            return ui::View(FlowSettingsBox{&FlowDictation::shared(), [] { FlowHubController::shared().show(); }});
        };
        v.chooseContacts = [](bool folder) -> std::optional<std::string> {
            host::OpenPanelOptions o;
            o.canChooseFiles = !folder;
            o.canChooseDirectories = folder;
            if (!folder) o.allowedExtensions = {"vcf", "vcard"};
            auto chosen = host::runOpenPanel(o);
            if (chosen.empty()) return std::nullopt;
            return chosen.front();
        };
        v.home = [] { return Paths::home(); };
        v.localModel = []() -> std::optional<std::string> {
            auto server = connectedLocalModel(AppState::shared());
            if (!server) return std::nullopt;
            return std::string(server->provider == LocalServerKind::ollama ? "Ollama" : "LM Studio") + " \u00B7 " +
                   server->model;
        };
        return v;
    };
    addServiceSettingsSections(SettingsSections::shared(), services);
    // The portfolio block comes after the crypto box and before the WhatsApp block, 4 points below what precedes it.
    SettingsSections::shared().addBlock("integrations", 25, [](SettingsSession&) {
        return ui::View(PortfolioSettingsSection{&PortfolioController::shared()}).padding(ui::Edges::top, 4);
    });
    SettingsSections::shared().addBlock("integrations", 30, [](SettingsSession&) {
        return ui::View(WhatsAppSettingsSection{&WhatsAppController::shared(), &WhatsAppGOWAInstaller::shared(),
                                                &AppState::shared(), &Defaults::shared(), &KeychainStore::shared()});
    });
    SettingsWindow::installed().install(std::make_unique<SettingsWindow>(
        Defaults::shared(), SettingsSections::shared(),
        [](SettingsSession& session) { session.onAppear = [] { settingsAppeared(record().settings); }; }));
}

// The hub window's controller, and what its pages show of their neighbours: the settings sections (one settings
// session for the hub's life), the clipboard, the key check, the running applications and their icons.
// The note taker records with the dictation's microphone and recognisers, announces on its pill and opens the hub.
void composeNotes() {
    static DeviceNoteSpeech speech(Parakeet::shared(), SpeechRecognition::shared());
    NoteTaker::Services s;
    s.folder = NoteStore::defaultFolder();
    s.speech = &speech;
    s.audio = &AudioIn::shared();
    s.makeSystemCapture = [] { return SystemAudioCapture::makeDefault(); };
    s.defaults = &Defaults::shared();
    s.anthropicKey = [] { return KeychainStore::shared().get("anthropic-api-key"); };
    s.claudeModel = [] { return std::string(*AppState::shared().claudeModel); };
    s.localModel = [] { return connectedLocalModel(AppState::shared()); };
    s.dictionaryWords = []() -> std::vector<std::string> {
        if (FlowStore* flow = FlowStore::installed().find()) return *flow->words;
        return {};
    };
    s.frontApp = []() -> std::optional<std::string> {
        auto app = Workspace::shared().frontmostApplication();
        // Started from the hub (or the island), the note is about the application the user was in before it.
        if (!app || isThisApplication(*app)) app = AppState::shared().lastExternalApp;
        if (!app || app->localizedName.empty()) return std::nullopt;
        return app->localizedName;
    };
    s.pillSetNote = [](std::optional<double> start) {
        if (auto& pill = dictationParts().pill) pill->setNote(start);
    };
    s.announce = [](FlowAnnouncement a, double seconds, std::function<void()> action) {
        if (auto& pill = dictationParts().pill) pill->announce(std::move(a), seconds, std::move(action));
    };
    s.openNotes = [] { FlowHubController::shared().show(HubPage::notes); };
    s.openSettings = [] { FlowHubController::shared().show(HubPage::settings); };
    s.playSound = [](const std::string& name) { SoundEngine::shared().play(name); };
    s.monotonic = [] { return MainLoop::shared().clock().monotonic(); };
    // Made at its first use (the hub's notes page, the pill, the menu): it reads the key and the notes folder then,
    // and takes up notes a quit interrupted.
    NoteTaker::installed().installMaker([s] {
        auto notes = std::make_unique<NoteTaker>(s);
        notes->load();
        return notes;
    });

    HubNeighbours& n = HubNeighbours::shared();
    static auto model = std::make_shared<NotesPageModel>();
    n.notesPage = [] {
        NotesPageEnvironment e;
        e.copy = [](const std::string& text) { ui::Pasteboard::general().setString(text); };
        e.chooseExportFile = [](const std::string& name) {
            host::SavePanelOptions options;
            options.fileName = name;
            options.allowedExtensions = {"md"};
            return host::runSavePanel(options);
        };
        return ui::View(NotesPage{&NoteTaker::shared(), model, e, &Parakeet::shared()});
    };
    n.isRecordingNote = [] { return NoteTaker::shared().isRecording(); };
    n.canRecordNote = [] { return speech.ready(); };
    n.startNote = [] { start([]() -> Task<void> { co_await NoteTaker::shared().start(); }); };
}

void composeHub() {
    HubNeighbours& n = HubNeighbours::shared();
    n.settingsSection = [](const std::string& section) {
        static auto* session = [] {
            auto* s = new SettingsSession(Defaults::shared(), SettingsSections::shared());
            s->onAppear = [] { settingsAppeared(record().settings); };
            return s;
        }();
        return ui::View(SettingsView{session, section});
    };
    n.firstName = [] { return resolveUserFirstName(); };
    n.copy = [](const std::string& text) { ui::Pasteboard::general().setString(text); };
    n.hasAnthropicKey = [] { return FlowCleanup::hasKey(); };
    n.openSettings = [](const std::string& section) {
        NotificationCenter::shared().post(IslandNotification::openFullSettings, std::string(section));
    };
    n.runningApplications = [] { return Workspace::shared().runningApplications(); };
    n.appIconPath = [](const std::string& bundleID) -> std::optional<std::string> {
        auto entry = Workspace::shared().urlForApplication(bundleID);
        if (!entry) return std::nullopt;
        auto icon = host::desktopEntryIcon(*entry);
        return icon ? std::optional(icon->string()) : std::nullopt;
    };
    FlowHubController::Services hub;
    hub.defaults = &Defaults::shared();
    // The application in front when the hub is asked for is the last one the user was in.
    hub.aboutToShow = [] {
        if (auto app = Workspace::shared().frontmostApplication(); app && !isThisApplication(*app))
            AppState::shared().lastExternalApp = app;
    };
    // Linux desktops have no Dock: the switch keeps its setting and the app stays in the status area.
    hub.setActivationPolicy = [](bool regular) {
        static bool reported = false;
        if (regular && !reported) appendAppLog("[Hub] Dock icon unavailable on this platform");
        reported = reported || regular;
    };
    FlowHubController::installed().install(std::make_unique<FlowHubController>(std::move(hub)));
}

void composeFeatures(const AppCompositionParts& parts) {
    // The mascot plays through the app's sound engine and reads the machine vitals and the island's neighbours,
    // all of which exist by now.
    composeMascot(MascotEnvironment::shared(), SoundEngine::shared(), parts);
    // The island's pages read the Keychain cache and the installers' checks when they draw, after launch.
    composeOverview(OverviewServices::shared(), SoundEngine::shared(), parts.gaps);
    // The chat watcher reads the desktop's applications and the accessibility layer; the launch starts it.
    composeChatWatcher(record().chatWatcher, SoundEngine::shared());
    // Dictation's controller is made by the launch step that starts it, on the store, paste and pill made here.
    composeDictation(record().dictation, SoundEngine::shared(), parts.gaps);
    composeVoice();
    composeCrypto();
    composeWhatsApp();
    // The chat page is built with the island's pages, after launch; its client answers on the shared HTTP client.
    composeChat(ChatPageEnvironment::shared(), SoundEngine::shared());
    composeSettings(parts);
    // The pollers write the central state and read the Keychain cache when they tick, after the launch made it;
    // the launch sequence starts them.
    PollerEnvironment pollers;
    pollers.sound = &SoundEngine::shared();
    IntegrationPollers::installed().install(std::make_unique<IntegrationPollers>(pollers));
    composeHub();
    composeNotes();
    composeMusicAndMail(SoundEngine::shared());
}

std::vector<std::string> missingShared() {
    std::vector<std::string> out;
    needInstalled(out, SoundEngine::installed());
    needInstalled(out, AppState::installed());
    needInstalled(out, HotKeyCenter::installed());
    needInstalled(out, KeychainStore::installed());
    needInstalled(out, HookSessionModel::installed());
    needInstalled(out, HookServer::installed());
    needInstalled(out, MacUpdater::installed());
    needInstalled(out, BridgeProcess::installed());
    needInstalled(out, UploadSequenceEngine::installed());
    needInstalled(out, DesktopDudadController::installed());
    needInstalled(out, FlowStore::installed());
    needInstalled(out, WhatsAppController::installed());
    needInstalled(out, WhatsAppGOWAProcess::installed());
    needInstalled(out, FlowPaste::installed());
    needInstalled(out, FlowDictation::installed());
    needInstalled(out, NoteTaker::installed());
    needInstalled(out, ClaudeDesktopChatWatcher::installed());
    needInstalled(out, VoiceTranscriptHistory::installed());
    needInstalled(out, VoiceActionRunner::installed());
    needInstalled(out, VoiceEngine::installed());
    needInstalled(out, VoiceSpeaker::installed());
    needInstalled(out, VoiceCaptionManager::installed());
    needInstalled(out, MusicController::installed());
    needInstalled(out, SpotifyController::installed());
    needInstalled(out, MailController::installed());
    needInstalled(out, SettingsWindow::installed());
    needInstalled(out, IntegrationPollers::installed());
    needInstalled(out, CryptoController::installed());
    needInstalled(out, PortfolioController::installed());
    needInstalled(out, ClaudeService::installed());
    needInstalled(out, DemoEngine::installed());
    needInstalled(out, FlowHubController::installed());
    const Composed& c = record();
    needSet(out, "SoundEngine::Options", c.sound);
    needSet(out, "AppStateEnvironment", c.state);
    needSet(out, "HookSessionEnvironment", c.hooks);
    needSet(out, "AgentCardEnvironment", AgentCardEnvironment::shared());
    needSet(out, "MacUpdater::Environment", c.updater);
    needSet(out, "BridgeProcessEnvironment", c.bridge);
    needSet(out, "DesktopDudadEnvironment", c.dudad);
    needSet(out, "ClaudeDesktopChatEnvironment", c.chatWatcher);
    needSet(out, "MascotEnvironment", MascotEnvironment::shared());
    needSet(out, "OverviewServices", OverviewServices::shared());
    needSet(out, "FlowDictationServices", c.dictation);
    needSet(out, "SettingsEnvironment", c.settings);
    needSet(out, "ChatPageEnvironment", ChatPageEnvironment::shared());
    return out;
}

}  // namespace AppComposition

}  // namespace lf
