#pragma once
#include <functional>
#include <memory>
#include <string>

namespace lf {
class MainLoop;
}

namespace lf::host {

// The windows' icon among the app's resources.
inline constexpr const char* kAppIconResource = "Images/AppIcon.png";

// Names the session bus in the environment before anything looks for one: the user's bus at
// $XDG_RUNTIME_DIR/bus when there is one, else an address no library can launch a bus for. D-Bus clients (Qt's own
// tray probe among them) would otherwise autolaunch a session bus through dbus-launch, which outlives the app.
// Returns the log line that says which, or "" when the environment already named a bus.
std::string nameSessionBus();

// The desktop application object: the Qt application (widgets, for the tray menus), the process's main loop on it,
// and the termination requests of the system. The app runs without windows of its own (an accessory app), so
// closing the last window never ends it; only quit() does. Create one, on the main thread, before anything uses
// MainLoop::shared().
class Application {
  public:
    Application(int& argc, char** argv);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    MainLoop& loop();

    // The titled windows' icon, from the app's resources (once the hook socket listens: reading it is not free).
    void loadWindowIcon();

    // Runs the main loop until quit(); returns the code given to it.
    int exec();
    // Ends exec() once the work already on the loop has run; callable from any thread.
    void quit(int code = 0);

    // SIGTERM, SIGINT and SIGHUP are no longer fatal: each one calls fn (with the signal number) on the main loop,
    // through a self-pipe, so the handler itself does nothing but write one byte.
    void onTerminationRequest(std::function<void(int signal)> fn);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
