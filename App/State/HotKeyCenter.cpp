/*
 * Keeps the registrar's hot keys in step with the stored shortcut settings and routes presses to
 * one callback. A successful registration fills refs_, which is needed to release the key, and
 * hotKeyTable_, which maps the pressed id back to its action; both are filled and emptied
 * together. A refused action lands in unavailable_ or conflicts_ instead.
 */
#include "App/State/HotKeyCenter.h"

#include <string>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Defaults.h"

namespace lf {

HotKeyCenter::HotKeyCenter(HotKeyRegistrar& registrar, Defaults& store) : registrar_(registrar), store_(store) {}

HotKeyCenter::~HotKeyCenter() {
    unregisterAll();
}

Installed<HotKeyCenter>& HotKeyCenter::installed() {
    static Installed<HotKeyCenter> slot("HotKeyCenter");
    return slot;
}

HotKeyCenter& HotKeyCenter::shared() {
    return installed().get();
}

void HotKeyCenter::start(std::function<void(ShortcutAction)> onAction) {
    onAction_ = std::move(onAction);
    // The handler reads onAction_ at press time, so a second start() swaps the callback without
    // installing another handler.
    if (!registrar_.hasHandler())
        registrar_.installHandler([this](HotKeyIdentifier identifier) { return handlePress(identifier); });
    registerAll();
}

void HotKeyCenter::registerAll() {
    // Old refs must be released first, since registerOne would overwrite them and leave nothing to
    // unregister those keys with.
    unregisterAll();
    conflicts_.clear();
    unavailable_.clear();
    for (auto action : allCases<ShortcutAction>())
        if (ShortcutLogic::isEnabled(action, store_)) registerOne(action);
}

void HotKeyCenter::registerOne(ShortcutAction action) {
    ShortcutSpec spec = ShortcutLogic::hotKey(action, store_);
    // Command with shift, 0x120000, becomes 256 + 512 = 768 for the registrar.
    std::uint32_t modifiers = ShortcutLogic::carbonModifiers(spec.nsFlags);
    HotKeyIdentifier identifier{kSignature, hotKeyId(action)};
    auto result = registrar_.registerHotKey(spec.keyCode, modifiers, identifier);
    // Success without a ref counts as a conflict below, because such a key could not be released
    // later.
    if (result.status == HotKeyStatus::noErr && result.ref) {
        refs_[action] = *result.ref;
        hotKeyTable_[identifier.id] = action;
        return;
    }
    if (result.status == HotKeyStatus::unavailable) {
        unavailable_.insert(action);
        appendAppLog("[Hotkey] " + std::string(rawValue(action)) + " not registered (status " +
                     std::to_string(result.status) +
                     "): the desktop offers no global shortcuts here; bind `ledgefinch " + commandLineOption(action) +
                     "` in the desktop's keyboard settings instead");
        return;
    }
    conflicts_.insert(action);
    appendAppLog("[Hotkey] " + std::string(rawValue(action)) + " not registered (status " +
                 std::to_string(result.status) + "): another app holds these keys");
}

void HotKeyCenter::reregister(ShortcutAction action) {
    if (auto it = refs_.find(action); it != refs_.end()) {
        registrar_.unregisterHotKey(it->second);
        hotKeyTable_.erase(hotKeyId(action));
        refs_.erase(it);
    }
    // Old refusals are cleared even when the action is now disabled, so it stops being listed as
    // refused.
    conflicts_.erase(action);
    unavailable_.erase(action);
    if (ShortcutLogic::isEnabled(action, store_)) registerOne(action);
}

void HotKeyCenter::unregisterAll() {
    for (const auto& [action, ref] : refs_) {
        registrar_.unregisterHotKey(ref);
        hotKeyTable_.erase(hotKeyId(action));
    }
    refs_.clear();
}

// Needs neither a registration nor the enabled flag, so it also works for an action whose keys
// were refused.
bool HotKeyCenter::perform(ShortcutAction action) {
    if (!onAction_) return false;
    onAction_(action);
    return true;
}

int HotKeyCenter::handlePress(HotKeyIdentifier identifier) {
    // The signature is not compared: the id alone names the action.
    auto it = hotKeyTable_.find(identifier.id);
    if (it == hotKeyTable_.end()) return HotKeyStatus::eventNotHandledErr;
    if (onAction_) onAction_(it->second);
    return HotKeyStatus::noErr;
}

}  // namespace lf
