/*
 * Turns keys into island actions from three sources: registered shortcuts, a global monitor that
 * reacts only to Escape, and a local monitor for keys typed while the panel is the key window.
 * Shortcuts go to handleHotKey and local keys to handleIslandKey, and both share the helper that
 * cycles through the pills. The pill helpers change focus and card selection in the shared
 * AppState and then expand the island, while some commands just post a notification. No keys
 * arrive until startHotKeys and the two monitor methods have been called.
 */
#include "App/Island/IslandKeyRouter.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "App/Island/IslandHost.h"
#include "App/Island/IslandKeys.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "App/State/IslandNotifications.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/AgentTask.h"

namespace lf {

// life_ takes the loop from the same parts. The callbacks below capture a bare this, so they are
// handed out only through its guard or post.
IslandKeyRouter::IslandKeyRouter(Parts parts) : p_(parts), life_(parts.loop) {}

// ---- Monitors

void IslandKeyRouter::monitorGlobalKeys() {
    globalMonitor_ = p_.events.addGlobalKeyMonitor(life_.guard([this](const IslandKeyEvent& event) {
        if (event.keyCode != KeyCode::escape) return;
        // The check is posted, so it sees the mode and pin of the moment it runs. Here a pin holds
        // even while an approval waits.
        life_.post([this] {
            if (p_.state.mode.get() == IslandMode::expanded && !p_.state.isPinned) p_.island.collapse(false);
        });
    }));
}

void IslandKeyRouter::monitorLocalKeys() {
    localMonitor_ = p_.events.addLocalKeyMonitor(life_.guard(
        [this](const IslandKeyEvent& event) { return p_.panel.isKeyWindow() && handleIslandKey(event); }));
}

void IslandKeyRouter::startHotKeys() {
    p_.hotKeys.start(life_.guard([this](ShortcutAction action) { handleHotKey(action); }));
}

// ---- Hot keys

void IslandKeyRouter::handleHotKey(ShortcutAction action) {
    AppState& state = p_.state;
    IslandControl& island = p_.island;
    switch (action) {
        case ShortcutAction::toggleIsland:
            if (state.mode.get() == IslandMode::expanded) {
                island.collapse(true);
            } else {
                island.makePanelKey();
                // The machine is forced open ahead of expand here and for an approval; chat,
                // question and wardrobe go straight to expand.
                island.machine().forceOpen();
                island.expand(island.defaultView());
            }
            break;
        case ShortcutAction::openChat:
            island.makePanelKey();
            island.expand(IslandView::prompt);
            break;
        case ShortcutAction::goToAlert:
            // Approval comes before question when both are pending, so the question is reached
            // only once the approval is settled.
            if (state.pendingApproval.get()) {
                island.makePanelKey();
                island.machine().forceOpen();
                island.expand(IslandView::approval);
            } else if (state.pendingQuestion.get()) {
                island.makePanelKey();
                island.expand(IslandView::question);
            } else {
                p_.center.post(IslandNotification::triggerEmote, BotEmote::annoyed);
                p_.sound.play("error");
            }
            break;
        case ShortcutAction::jumpToTerminal:
            jumpToTerminal();
            break;
        case ShortcutAction::attachFrontWindow:
            attachFrontWindow();
            break;
        case ShortcutAction::nextPill:
            cyclePill(1);
            break;
        case ShortcutAction::prevPill:
            cyclePill(-1);
            break;
        case ShortcutAction::muteToggle: {
            const bool on = !state.soundEnabled.get();
            // Set before the tick is played, so the sound falls under the new setting; muting
            // gives no sound, only the annoyed emote.
            state.soundEnabled = on;  // its change handler writes "soundEnabled"
            p_.defaults.setBool("soundEnabled", on);
            if (on) p_.sound.play("tick");
            p_.center.post(IslandNotification::triggerEmote, on ? BotEmote::happy : BotEmote::annoyed);
            break;
        }
        case ShortcutAction::desktopToggle:
            // A mascot in flight is left alone, so pressing the shortcut repeatedly cannot turn it
            // round midway.
            switch (p_.neighbours.desktopMascotPhase()) {
                case DesktopPhase::onDesktop:
                    p_.neighbours.desktopMascotFlyHome();
                    break;
                case DesktopPhase::home:
                    p_.defaults.setBool("dudadOnDesktop", true);
                    p_.neighbours.desktopMascotLaunchFlyIfNeeded();
                    break;
                default:
                    break;  // in flight: nothing
            }
            break;
        case ShortcutAction::wardrobeToggle:
            // Being expanded is not enough to collapse: from any other view this shortcut moves to
            // the wardrobe.
            if (state.mode.get() == IslandMode::expanded && state.view.get() == IslandView::wardrobe) {
                island.collapse(false);
            } else {
                island.makePanelKey();
                island.expand(IslandView::wardrobe);
            }
            break;
        case ShortcutAction::talkToYarvo:
            p_.neighbours.stopSpeaking();
            p_.neighbours.startListeningDirectly(3);
            break;
        case ShortcutAction::captureScreen:
            appendAppLog("[Capture] shortcut pressed");
            p_.neighbours.beginScreenCapture();
            break;
    }
}

void IslandKeyRouter::jumpToTerminal() {
    auto task = p_.state.focusTask();
    if (!task) {
        p_.sound.play("error");
        p_.center.post(IslandNotification::triggerEmote, BotEmote::annoyed);
        return;
    }
    // The session's application and tab are tried first, and a false result opens the system
    // terminal. Without a focused task the method has already returned with the island unchanged.
    if (!p_.neighbours.activateTerminal(task->sessionBundleId, task->sessionTerminalTab))
        p_.neighbours.openSystemTerminal();
    p_.island.collapse(true);
}

void IslandKeyRouter::attachFrontWindow() {
    // Empty until some application has been recorded; the shortcut then gives only the error
    // sound.
    const auto& app = p_.state.lastExternalApp;
    if (!app) {
        p_.sound.play("error");
        return;
    }
    auto context = p_.neighbours.captureFrontWindow(*app);
    if (!context) {
        p_.sound.play("error");
        return;
    }
    // Written only after a successful capture and before the prompt opens, so a failed attempt
    // keeps the earlier context.
    p_.state.promptContext = *context;
    p_.sound.play("approve");
    p_.center.post(IslandNotification::triggerEmote, BotEmote::happy);
    p_.island.makePanelKey();
    p_.island.expand(IslandView::prompt);
}

// ---- Pills and cards

void IslandKeyRouter::cyclePill(int delta) {
    const auto& tasks = p_.state.tasks.get();
    if (tasks.empty()) return;
    std::vector<std::string> ids;
    // The ids keep the order of the tasks, so the index that comes back fits both lists.
    for (const auto& t : tasks) ids.push_back(t.id);
    auto index = cycledPillIndex(ids, p_.state.focusId.get(), delta);
    // Relies on cycledPillIndex returning a value for every list that is not empty; the empty one
    // has been turned away above.
    p_.state.setFocus(ids[*index]);
    p_.state.cardSelection = std::nullopt;
    p_.island.expand(IslandView::overview);
}

void IslandKeyRouter::switchToPill(int number) {
    const auto& tasks = p_.state.tasks.get();
    // Pills are numbered from 1, so with two tasks 2 picks index 1 and 3 is ignored. Negative
    // numbers are stopped before the cast to an unsigned type.
    if (number < 1 || static_cast<std::size_t>(number) > tasks.size()) return;
    std::string id = tasks[static_cast<std::size_t>(number - 1)].id;
    p_.state.setFocus(id);
    // A row chosen in the previous pill's card means nothing in the next one, so the selection
    // starts empty.
    p_.state.cardSelection = std::nullopt;
    p_.island.expand(IslandView::overview);
}

void IslandKeyRouter::navigateCard(int delta) {
    const int64_t count = p_.state.cardItemCount.get();
    if (count < 1) return;
    std::optional<int> selection;
    // Brings a leftover selection into the range from -1 to count before the step: with 3 rows, a
    // stored 8 counts as 3. An empty selection is passed on as empty.
    if (auto s = p_.state.cardSelection.get()) selection = static_cast<int>(std::clamp<int64_t>(*s, -1, count));
    // The count is capped at 1 << 30, which fits an int, before it is narrowed.
    auto next = ShortcutLogic::navigate(selection, delta, static_cast<int>(std::min<int64_t>(count, 1 << 30)));
    p_.state.cardSelection = next ? std::optional<int64_t>(*next) : std::nullopt;
}

void IslandKeyRouter::openCardSelection() {
    // Without a selection nothing is posted, though the key may still count as used.
    if (p_.state.cardSelection.get()) p_.center.post(IslandNotification::islandActivateCardSelection);
}

// ---- Island keys

bool IslandKeyRouter::handleIslandKey(const IslandKeyEvent& event) {
    using C = IslandKeyCommand;
    AppState& state = p_.state;
    const IslandKeyRoute route = routeIslandKey(event.keyCode, event.modifierFlags, state.view.get());
    switch (route.command) {
        case C::none:
            return false;
        case C::nextPill:
            cyclePill(1);
            break;
        case C::prevPill:
            cyclePill(-1);
            break;
        case C::cardDown:
            navigateCard(1);
            break;
        case C::cardUp:
            navigateCard(-1);
            break;
        case C::openCardSelection:
            openCardSelection();
            break;
        case C::toggleDiff:
            p_.center.post(IslandNotification::islandToggleDiff);
            break;
        case C::sendMessage:
            p_.center.post(IslandNotification::islandSendMessage);
            break;
        case C::newConversation:
            p_.center.post(IslandNotification::islandNewConversation);
            break;
        case C::openSettings:
            p_.center.post(IslandNotification::openFullSettings);
            break;
        case C::togglePin:
            state.isPinned = !state.isPinned;
            break;
        case C::switchToPill:
            switchToPill(route.pillNumber);
            break;
        case C::escape:
            // A text field cancelling its editing takes the key first.
            if (p_.panel.sendCancelOperation()) return true;
            // A waiting approval overrides the pin, so Escape can close the island then. This
            // point is reached only if no text field took the key.
            if (state.mode.get() == IslandMode::expanded && (!state.isPinned || state.pendingApproval.get()))
                p_.island.collapse(true);
            return true;
    }
    // Whether the key is swallowed comes from the route and not from the outcome, so a pill number
    // beyond the list gives the same answer as a valid one.
    return route.used;
}

}  // namespace lf
