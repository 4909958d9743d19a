#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/Mascot/DesktopDudad.h"
#include "App/Shell/AppDelegate.h"
#include "App/Shell/AppVoiceTurn.h"
#include "App/Shell/DesktopIslandNeighbours.h"
#include "App/Shell/NotInThisBuild.h"
#include "Platform/Services/SystemStats.h"
#include "Platform/Services/ThermalStateWatch.h"

namespace lf {

class MachineVitals;
class StatusMenu;
namespace host {
class StatusItem;
}

// The services the application delegate starts and routes to, as this build has them: the hook server, the machine
// vitals, the status item with its menu (and the Dock menu as its sub-menu), the bridge, the island controller on
// the desktop's screens with the shared hot-key centre. Subsystems not built yet do nothing and say so once in the
// log. Main thread only; lives as long as the delegate.
class DesktopAppServices final : public AppServices {
  public:
    struct Options {
        // The process's launch arguments, for the launch-at-login test.
        std::vector<std::string> arguments;
        // Ends the main loop; the termination sequence runs after it.
        std::function<void()> quit;
    };

    explicit DesktopAppServices(Options options);
    ~DesktopAppServices() override;

    // The delegate whose routing the menus call; set before the launch sequence.
    void attach(AppDelegate& delegate) { delegate_ = &delegate; }

    MachineVitals& vitals() { return *vitals_; }
    IslandNeighbours& neighbours() { return neighbours_; }
    const NotInThisBuild& gaps() const { return gaps_; }
    NotInThisBuild& gaps() { return gaps_; }

    void whatsNewNoteLaunch() override;
    void loadKeychain() override;
    bool hubShowInDock() override;
    void setActivationPolicy(bool regular) override;
    void setupMenuBarItem() override;
    void startMachineVitals() override;
    void startBridge() override;
    bool hubOpenAtLaunch() override;
    bool launchedAtLogin() override;
    void showHub(std::optional<HubPage> page) override;

    std::unique_ptr<IslandWindowController> makeIslandController() override;
    void startHookServer() override;
    void announceReady(bool ready) override;
    void createVoiceEngine() override;
    void startDictation() override;
    void startPoller(const std::string& name) override;
    void desktopMascotLaunchFlyIfNeeded() override;
    Subscription observeSystemWake(std::function<void()> fn) override;
    void createMusicController() override;
    void createSpotifyController() override;
    void mailUpdatePolling() override;
    bool whatsAppShouldRun() override;
    bool whatsAppHasProvider() override;
    void whatsAppBegin() override;
    void whatsAppStop(bool forget) override;
    void createUpdater() override;
    void startClaudeDesktopChatWatcher() override;
    void cryptoUpdatePolling() override;
    void portfolioUpdatePolling() override;

    void noteTakerShutdown() override;
    void whatsAppGatewayStopNow() override;
    void bridgeStop() override;
    void demoStop() override;
    void hookServerStop() override;

    bool lastWeekHasRecap() override;

  private:
    IslandEvents& islandEvents();
    void openWeeklyRecap();
    void toggleCallRecording();
    void openURL(const std::string& url);

    Options options_;
    AppDelegate* delegate_ = nullptr;
    NotInThisBuild gaps_;
    SystemStats stats_;
    ThermalStateWatch thermal_;
    std::unique_ptr<MachineVitals> vitals_;
    DesktopIslandNeighbours neighbours_;
    AppVoiceTurn voice_;
    std::unique_ptr<IslandPanelHost> panel_;
    std::unique_ptr<IslandEvents> events_;
    std::vector<Subscription> voiceEvents_;
    std::unique_ptr<IslandDragHost> drag_;
    // Owned by the delegate, which outlives these services' use of it.
    IslandWindowController* island_ = nullptr;
    std::unique_ptr<ScreenSleepSource> mascotSleep_;
    std::unique_ptr<DesktopIslandLink> mascotIsland_;
    std::unique_ptr<StatusMenu> menu_;
    std::unique_ptr<host::StatusItem> statusItem_;
    Subscription hintWatch_;
    std::unique_ptr<Subscription> whatsAppWake_;
    bool dockReported_ = false;
};

}  // namespace lf
