#pragma once
#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Hub/HubPage.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"

namespace lf {

class AppState;
class Defaults;
class HotKeyCenter;
class IslandWindowController;
class NotificationCenter;

// The long-lived services of other subsystems that the application starts, stops and routes to, in the words of
// the calls it makes. The app wires the real ones; tests hand in a recorder.
class AppServices {
  public:
    virtual ~AppServices() = default;

    // Launch
    virtual void whatsNewNoteLaunch() = 0;
    virtual void loadKeychain() = 0;
    virtual bool hubShowInDock() = 0;
    virtual void setActivationPolicy(bool regular) = 0;
    virtual void setupMenuBarItem() = 0;
    virtual void startMachineVitals() = 0;
    virtual void startBridge() = 0;
    virtual bool hubOpenAtLaunch() = 0;
    virtual bool launchedAtLogin() = 0;
    virtual void showHub(std::optional<HubPage> page) = 0;

    // Island set-up
    virtual std::unique_ptr<IslandWindowController> makeIslandController() = 0;
    virtual void startHookServer() = 0;
    // Says that the launch is over (the island shown, its hot keys held), where scripts and tests look for it; false
    // takes that back at quit.
    virtual void announceReady(bool ready) = 0;
    virtual void createVoiceEngine() = 0;
    virtual void startDictation() = 0;
    // "n8n", "vercel", "resend", "github", "stripe", "calcom", "notion"
    virtual void startPoller(const std::string& name) = 0;
    virtual void desktopMascotLaunchFlyIfNeeded() = 0;
    [[nodiscard]] virtual Subscription observeSystemWake(std::function<void()> fn) = 0;
    virtual void createMusicController() = 0;
    virtual void createSpotifyController() = 0;
    virtual void mailUpdatePolling() = 0;
    virtual bool whatsAppShouldRun() = 0;
    virtual bool whatsAppHasProvider() = 0;
    virtual void whatsAppBegin() = 0;
    virtual void whatsAppStop(bool forget) = 0;
    virtual void createUpdater() = 0;
    virtual void startClaudeDesktopChatWatcher() = 0;
    virtual void cryptoUpdatePolling() = 0;
    virtual void portfolioUpdatePolling() = 0;

    // Termination
    virtual void noteTakerShutdown() = 0;
    virtual void whatsAppGatewayStopNow() = 0;
    virtual void bridgeStop() = 0;
    virtual void demoStop() = 0;
    // The hook socket closes and its file goes.
    virtual void hookServerStop() = 0;

    // Weekly recap: whether last week has a summary (recorded agent activity).
    virtual bool lastWeekHasRecap() = 0;
};

struct AppDelegateEnvironment {
    AppState* state = nullptr;
    MainLoop* loop = nullptr;
    NotificationCenter* center = nullptr;
    Defaults* defaults = nullptr;
    HotKeyCenter* hotKeys = nullptr;
    AppServices* services = nullptr;
};

// The application's delegate: starts every service in a fixed order, stops the ones that own outside resources,
// routes the requests to open the hub, the settings, the notes and the island, and shows the weekly recap once on
// Monday mornings. Main thread only.
class AppDelegate {
  public:
    explicit AppDelegate(AppDelegateEnvironment environment);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    std::unique_ptr<IslandWindowController> islandController;

    void applicationDidFinishLaunching();
    void applicationWillTerminate();
    bool applicationShouldHandleReopen(bool hasVisibleWindows);
    void setupIsland();

    void openSettings();
    void openSettingsFromNotification(const std::any& object);
    void openFlowHub();
    void openNotes();
    void openIsland();

    void checkMondayRecap();

  private:
    struct Alive;
    void closeExpandedIsland();

    AppDelegateEnvironment env_;
    std::vector<Subscription> observers_;
    std::shared_ptr<Alive> alive_;
};

}  // namespace lf
