/*
 * Follows a reply from the moment the user leaves the desktop app. The deactivation observer
 * starts a repeating timer if the accessibility tree shows a stop button; each tick walks the tree
 * again, and the first walk that finds no button stops the timer and announces the end. Returning
 * to the app, switching the setting off, the app quitting or the tick limit stops the timer
 * silently. The timer itself records whether a watch is on.
 */
#include "App/ClaudeDesktop/ClaudeDesktopChatWatcher.h"

#include <algorithm>
#include <deque>

#include "App/ClaudeDesktop/ClaudeDesktopChat.h"
#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

Installed<ClaudeDesktopChatWatcher>& ClaudeDesktopChatWatcher::installed() {
    static Installed<ClaudeDesktopChatWatcher> slot("ClaudeDesktopChatWatcher");
    return slot;
}

ClaudeDesktopChatWatcher& ClaudeDesktopChatWatcher::shared() {
    return installed().get();
}

// `timer_` takes its loop from `env_`, not from the moved-from parameter; this relies on `env_`
// being declared first and on a non-null loop.
ClaudeDesktopChatWatcher::ClaudeDesktopChatWatcher(ClaudeDesktopChatEnvironment env)
    : env_(std::move(env)), timer_(*env_.loop) {}

void ClaudeDesktopChatWatcher::start() {
    if (!observers_.empty() || !env_.observeApplications) return;
    auto isClaude = [](const RunningApplication& app) {
        return app.bundleIdentifier && *app.bundleIdentifier == bundleIdentifier;
    };
    observers_.push_back(env_.observeApplications(
        [this, isClaude](const RunningApplication& app) {
            // Back in the app: the user sees the reply themselves.
            if (isClaude(app)) stopWatch();
        },
        [this, isClaude](const RunningApplication& app) {
            if (isClaude(app)) claudeLeft(app.processIdentifier);
        }));
}

bool ClaudeDesktopChatWatcher::enabled() const {
    return env_.defaults->boolValue(settingKey, false);
}

void ClaudeDesktopChatWatcher::setEnabled(bool on) {
    env_.defaults->setBool(settingKey, on);
    if (!on) stopWatch();
}

bool ClaudeDesktopChatWatcher::available() const {
    return env_.accessibility->available();
}

bool ClaudeDesktopChatWatcher::isTrusted() const {
    return env_.accessibility->isTrusted();
}

bool ClaudeDesktopChatWatcher::requestTrust() const {
    return env_.accessibility->requestTrust(true);
}

void ClaudeDesktopChatWatcher::claudeLeft(pid_t pid) {
    // A watch already running is left alone, so its tick count is not reset.
    if (!enabled() || !env_.accessibility->isTrusted() || watching()) return;
    AccessibilityElement app = env_.accessibility->application(pid);
    // Makes the app expose its whole window contents; it may refuse, and the walk then sees what it sees.
    env_.accessibility->setBool(app, "AXManualAccessibility", true);
    if (!isWriting(app)) return;
    polls_ = 0;
    if (env_.log) env_.log("[ClaudeDesktop] reply in progress, watching");
    timer_.start(pollInterval, [this, pid] { poll(pid); });
}

void ClaudeDesktopChatWatcher::poll(pid_t pid) {
    ++polls_;
    // The tick that brings the count to 1,800, about half an hour in, ends the watch before
    // looking and without an announcement.
    if (!enabled() || polls_ >= maxPolls || !env_.applicationRunning || !env_.applicationRunning(pid)) {
        stopWatch();
        return;
    }
    if (isWriting(env_.accessibility->application(pid))) return;
    // Stopped before announcing, so `watching()` is already false for whatever reacts to the
    // emote.
    stopWatch();
    replyFinished();
}

bool ClaudeDesktopChatWatcher::isWriting(const AccessibilityElement& application) const {
    AccessibilityTree& ax = *env_.accessibility;
    std::deque<AccessibilityElement> queue;
    for (auto& w : ax.elements(application, "AXWindows")) queue.push_back(std::move(w));
    // Counts elements taken off the queue, not those waiting in it; when it runs out the answer is
    // false, as for an app without windows.
    int budget = walkBudget;
    while (!queue.empty() && budget > 0) {
        AccessibilityElement e = std::move(queue.front());
        queue.pop_front();
        --budget;
        if (ax.string(e, "AXRole") == std::optional<std::string>("AXButton") &&
            ClaudeDesktopChat::isStopLabel(
                {ax.string(e, "AXDescription"), ax.string(e, "AXTitle"), ax.string(e, "AXHelp")}))
            return true;
        for (auto& child : ax.elements(e, "AXChildren")) queue.push_back(std::move(child));
    }
    return false;
}

void ClaudeDesktopChatWatcher::replyFinished() {
    if (env_.log) env_.log("[ClaudeDesktop] reply finished");
    // `center` and `state` must be set, whereas `log` and `playSound` may be empty; the emote
    // ignores the sound setting.
    env_.center->post(IslandNotification::triggerEmote, BotEmote::happy);
    AppState& state = *env_.state;
    if (state.soundEnabled.get() && env_.playSound) env_.playSound("finish");
    const auto& tasks = state.tasks.get();
    auto it = std::find_if(tasks.begin(), tasks.end(), [](const AgentTask& t) { return t.id == PillId::claudeDesktop; });
    // Without the pill the list is not mutated at all; the emote and the sound have gone out by
    // then.
    if (it == tasks.end()) return;
    const std::string ready = L("claude-desktop.reply-ready");
    state.tasks.mutate([&](std::vector<AgentTask>& list) {
        for (AgentTask& t : list) {
            // Only the first task with this id changes, and its steps are replaced by the single
            // ready line.
            if (t.id != PillId::claudeDesktop) continue;
            t.pillBadge = PillBadge::finished;
            t.steps = {ready};
            break;
        }
    });
}

}  // namespace lf
