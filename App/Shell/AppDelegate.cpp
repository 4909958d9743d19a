#include "App/Shell/AppDelegate.h"

#include <cassert>
#include <csignal>

#include "App/State/IslandNotifications.h"
#include "App/Island/IslandWindowController.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

struct AppDelegate::Alive {
    AppDelegate* delegate;
};

AppDelegate::AppDelegate(AppDelegateEnvironment environment)
    : env_(environment), alive_(std::make_shared<Alive>(Alive{this})) {
    assert(env_.state && env_.loop && env_.center && env_.defaults && env_.hotKeys && env_.services);
}

AppDelegate::~AppDelegate() {
    alive_.reset();
}

void AppDelegate::applicationDidFinishLaunching() {
    AppServices& s = *env_.services;
    // A write to a closed socket or pipe fails with an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    s.whatsNewNoteLaunch();
    s.loadKeychain();
    s.setActivationPolicy(s.hubShowInDock());
    s.setupMenuBarItem();
    setupIsland();
    s.startMachineVitals();
    s.startBridge();
    if (s.hubOpenAtLaunch() && !s.launchedAtLogin()) {
        // The hub shows after the delay even if the wait is cut short.
        AppServices* services = env_.services;
        env_.loop->postAfter(0.6, [services] { services->showHub(std::nullopt); });
    }
    s.announceReady(true);
}

void AppDelegate::setupIsland() {
    AppServices& s = *env_.services;
    // The socket listens first, so that an agent's event finds it as soon as possible: what it reads waits for the
    // main loop, which takes it once the launch is over. A listening socket is therefore no sign that the app is
    // ready (its hot keys may not be held yet); announceReady is. The app's run starts it before the launch
    // sequence, and then this start does nothing.
    s.startHookServer();
    islandController = s.makeIslandController();
    if (islandController && islandController->islandPanel) islandController->islandPanel->host().show();
    if (islandController) islandController->fsm.startGreeting();
    s.createVoiceEngine();
    s.startDictation();
    for (const char* poller : {"n8n", "vercel", "resend", "github", "stripe", "calcom", "notion"})
        s.startPoller(poller);

    std::weak_ptr<Alive> weak = alive_;
    observers_.push_back(env_.center->addObserver(IslandNotification::openFullSettings, [weak](const std::any& o) {
        if (auto alive = weak.lock()) alive->delegate->openSettingsFromNotification(o);
    }));
    AppServices* services = env_.services;
    observers_.push_back(env_.center->addObserver(IslandNotification::greetComplete, [weak, services](const std::any&) {
        services->desktopMascotLaunchFlyIfNeeded();
        if (auto alive = weak.lock()) alive->delegate->checkMondayRecap();
    }));
    observers_.push_back(s.observeSystemWake([weak] {
        if (auto alive = weak.lock()) alive->delegate->checkMondayRecap();
    }));
    observers_.push_back(env_.center->addObserver(IslandNotification::checkMondayRecap, [weak](const std::any&) {
        if (auto alive = weak.lock()) alive->delegate->checkMondayRecap();
    }));

    s.createMusicController();
    s.createSpotifyController();
    s.mailUpdatePolling();
    const bool shouldRun = s.whatsAppShouldRun();
    const bool hasProvider = s.whatsAppHasProvider();
    if (shouldRun && !hasProvider)
        s.whatsAppBegin();
    else if (!shouldRun && hasProvider)
        s.whatsAppStop(true);
    s.createUpdater();
    appendAppLog("[Update] off in this build (no Yarvo release feed yet)");
    s.startClaudeDesktopChatWatcher();
    s.cryptoUpdatePolling();
    s.portfolioUpdatePolling();
}

void AppDelegate::applicationWillTerminate() {
    AppServices& s = *env_.services;
    s.announceReady(false);
    s.noteTakerShutdown();
    s.whatsAppGatewayStopNow();
    s.bridgeStop();
    s.demoStop();
    s.hookServerStop();
    env_.hotKeys->unregisterAll();
}

bool AppDelegate::applicationShouldHandleReopen(bool) {
    env_.services->showHub(std::nullopt);
    return true;
}

void AppDelegate::closeExpandedIsland() {
    // A held-open island (a pending approval) stays open; collapse refuses it.
    if (env_.state->mode.get() == IslandMode::expanded && islandController) islandController->collapse(false);
}

void AppDelegate::openSettings() {
    closeExpandedIsland();
    std::string section = env_.defaults->stringValue("settingsSection", "general");
    env_.services->showHub(hubPageForSettings(section));
}

void AppDelegate::openSettingsFromNotification(const std::any& object) {
    if (const std::string* section = std::any_cast<std::string>(&object))
        env_.defaults->setString("settingsSection", *section);
    openSettings();
}

void AppDelegate::openFlowHub() {
    closeExpandedIsland();
    env_.services->showHub(HubPage::dictation);
}

void AppDelegate::openNotes() {
    env_.services->showHub(HubPage::notes);
}

void AppDelegate::openIsland() {
    if (!islandController) return;
    islandController->fsm.forceOpen();
    islandController->expand(IslandView::overview);
}

void AppDelegate::checkMondayRecap() {
    AppState& state = *env_.state;
    const Calendar calendar = Calendar::iso8601(TimeZone::current());
    const Date now(env_.loop->clock().now());
    const DateComponents c = calendar.components(now);
    if (c.weekday != 2 || c.hour.value_or(0) < 8) return;
    if (state.pendingApproval.get() || state.pendingQuestion.get()) return;
    const std::int64_t weekKey =
        std::int64_t(c.yearForWeekOfYear.value_or(0)) * 100 + std::int64_t(c.weekOfYear.value_or(0));
    if (weekKey == env_.defaults->integerValue("recapLastShownWeek", 0)) return;
    if (!env_.services->lastWeekHasRecap()) return;

    std::weak_ptr<Alive> weak = alive_;
    AppState* statePtr = &state;
    Defaults* defaults = env_.defaults;
    env_.loop->postAfter(1.5, [weak, statePtr, defaults, weekKey] {
        // A request that arrived meanwhile wins; the week stays unmarked so a later trigger tries again.
        if (statePtr->pendingApproval.get() || statePtr->pendingQuestion.get()) return;
        if (auto alive = weak.lock(); alive && alive->delegate->islandController)
            alive->delegate->islandController->expand(IslandView::recap);
        defaults->setInteger("recapLastShownWeek", weekKey);
    });
}

}  // namespace lf
