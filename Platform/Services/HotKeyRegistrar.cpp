#include "Platform/Services/HotKeyRegistrar.h"

#include <atomic>

#include "Platform/Foundation/AppLog.h"

namespace lf {

bool HotKeyRegistrar::installHandler(PressHandler handler) {
    if (handler_) return false;
    handler_ = std::move(handler);
    return true;
}

HotKeyRegistrar::Result HotKeyRegistrar::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                        HotKeyIdentifier identifier) {
    for (const auto& [ref, held] : held_)
        if (held.keyCode == keyCode && held.modifiers == modifiers) return {HotKeyStatus::eventHotKeyExistsErr, {}};
    if (int status = grab(keyCode, modifiers); status != HotKeyStatus::noErr) return {status, {}};
    Ref ref = nextRef_++;
    held_[ref] = {keyCode, modifiers, identifier};
    return {HotKeyStatus::noErr, ref};
}

void HotKeyRegistrar::unregisterHotKey(Ref ref) {
    auto it = held_.find(ref);
    if (it == held_.end()) return;
    ungrab(it->second.keyCode, it->second.modifiers);
    held_.erase(it);
}

int HotKeyRegistrar::deliverPress(std::uint16_t keyCode, std::uint32_t modifiers) {
    if (!handler_) return HotKeyStatus::eventNotHandledErr;
    for (const auto& [ref, held] : held_)
        if (held.keyCode == keyCode && held.modifiers == modifiers) return handler_(held.identifier);
    return HotKeyStatus::eventNotHandledErr;
}

int UnavailableHotKeyRegistrar::grab(std::uint16_t, std::uint32_t) {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true)) appendAppLog("[Hotkey] global hot keys unavailable on this platform");
    return HotKeyStatus::unavailable;
}

HotKeyRegistrar& systemHotKeyRegistrar() {
    static UnavailableHotKeyRegistrar registrar;
    return registrar;
}

}  // namespace lf
