#pragma once
// Tells the user when the Claude desktop app finishes a reply they stopped watching: when they leave the app while
// its stop button shows, its window is checked once a second until the button is gone, and the end is announced
// with a log line, a happy emote, the "finish" sound and a finished badge on the Claude Desktop pill. Main thread.
#include <sys/types.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Timer.h"
#include "Platform/Host/RunningApplication.h"
#include "Platform/Services/AccessibilityTree.h"

namespace lf {

class AppState;
class Defaults;
class MainLoop;
class NotificationCenter;

struct ClaudeDesktopChatEnvironment {
    Defaults* defaults = nullptr;
    MainLoop* loop = nullptr;
    AccessibilityTree* accessibility = nullptr;
    AppState* state = nullptr;
    NotificationCenter* center = nullptr;
    // Calls `activated` / `deactivated` on the main thread when an application comes to the front / leaves it.
    std::function<Subscription(std::function<void(const RunningApplication&)> activated,
                               std::function<void(const RunningApplication&)> deactivated)>
        observeApplications;
    // Whether an application with this process id still runs.
    std::function<bool(pid_t)> applicationRunning;
    std::function<void(const std::string&)> playSound;
    std::function<void(const std::string&)> log;
};

class ClaudeDesktopChatWatcher {
  public:
    static constexpr const char* bundleIdentifier = "com.anthropic.claudefordesktop";
    static constexpr const char* settingKey = "claudeDesktopChatWatch";
    static constexpr int maxPolls = 1800;
    static constexpr double pollInterval = 1;
    static constexpr int walkBudget = 6000;

    explicit ClaudeDesktopChatWatcher(ClaudeDesktopChatEnvironment env);

    static ClaudeDesktopChatWatcher& shared();
    static Installed<ClaudeDesktopChatWatcher>& installed();

    // Installs the two application observers; a second call does nothing.
    void start();
    // The user's setting, read at every departure and tick. Turning it off ends a running watch at once.
    bool enabled() const;
    void setEnabled(bool on);
    bool available() const;
    bool isTrusted() const;
    bool requestTrust() const;

    // Whether a stop button shows in the windows of the application element (breadth first, 6,000 elements).
    bool isWriting(const AccessibilityElement& application) const;

    bool watching() const { return timer_.isRunning(); }
    int polls() const { return polls_; }

  private:
    void claudeLeft(pid_t pid);
    void poll(pid_t pid);
    void replyFinished();
    void stopWatch() { timer_.stop(); }

    ClaudeDesktopChatEnvironment env_;
    std::vector<Subscription> observers_;
    Timer timer_;
    int polls_ = 0;
};

}  // namespace lf
