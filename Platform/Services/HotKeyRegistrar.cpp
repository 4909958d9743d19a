/*
 * Holds the process's table of global key combinations and routes each press to the one installed
 * handler with the identifier given at registration. The base class checks its own table, then
 * asks the subclass's grab, and records the combination only when that succeeds. The desktop
 * subclass gives each grab a numeric id, and turns a press reported by id back into key code and
 * modifiers for deliverPress. systemHotKeyRegistrar chooses the subclass once, on first use.
 */
#include "Platform/Services/HotKeyRegistrar.h"

#include <atomic>
#include <memory>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Services/DesktopPortal.h"
#include "Platform/Services/PortalInput.h"

namespace lf {

bool HotKeyRegistrar::installHandler(PressHandler handler) {
    if (handler_) return false;
    handler_ = std::move(handler);
    return true;
}

HotKeyRegistrar::Result HotKeyRegistrar::registerHotKey(std::uint16_t keyCode, std::uint32_t modifiers,
                                                        HotKeyIdentifier identifier) {
    // Looked up before grab, so a duplicate within the process is refused without reaching the
    // backend.
    for (const auto& [ref, held] : held_)
        if (held.keyCode == keyCode && held.modifiers == modifiers) return {HotKeyStatus::eventHotKeyExistsErr, {}};
    // A refused grab leaves no entry and uses up no Ref.
    if (int status = grab(keyCode, modifiers); status != HotKeyStatus::noErr) return {status, {}};
    Ref ref = nextRef_++;
    held_[ref] = {keyCode, modifiers, identifier};
    return {HotKeyStatus::noErr, ref};
}

void HotKeyRegistrar::unregisterHotKey(Ref ref) {
    auto it = held_.find(ref);
    // An unknown Ref, or one released before, has no effect.
    if (it == held_.end()) return;
    // Comes before the erase, which would destroy the combination it reads.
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
    using host::unavailableHotKeysReason;
    static std::atomic<bool> logged{false};
    // exchange returns the old value, so the first refused grab writes the reason and later ones
    // stay silent.
    if (!logged.exchange(true)) appendAppLog(unavailableHotKeysReason());
    return HotKeyStatus::unavailable;
}

namespace {

// Carbon modifiers (as the shortcut logic registers them) to the stored flag bits the backend takes.
std::uint64_t modifierFlags(std::uint32_t carbon) {
    // Bits outside these four are dropped. Command with shift is 256 + 512 = 768 and gives
    // 0x120000.
    std::uint64_t flags = 0;
    if (carbon & 256) flags |= 0x100000;  // command
    if (carbon & 512) flags |= 0x20000;   // shift
    if (carbon & 2048) flags |= 0x80000;  // option
    if (carbon & 4096) flags |= 0x40000;  // control
    return flags;
}

int status(host::HotKeyResult result) {
    switch (result) {
        case host::HotKeyResult::ok:
            return HotKeyStatus::noErr;
        case host::HotKeyResult::heldByAnotherApplication:
            return HotKeyStatus::eventHotKeyExistsErr;
        case host::HotKeyResult::invalid:
            return HotKeyStatus::eventHotKeyInvalidErr;
        case host::HotKeyResult::unavailable:
            return HotKeyStatus::unavailable;
    }
    return HotKeyStatus::unavailable;
}

}  // namespace

DesktopHotKeyRegistrar::DesktopHotKeyRegistrar(host::HotKeyRegistrar& backend) : backend_(backend) {
    backend_.setPressHandler([this](std::uint32_t id) {
        auto it = grabs_.find(id);
        if (it != grabs_.end()) deliverPress(it->second.keyCode, it->second.modifiers);
    });
}

DesktopHotKeyRegistrar::~DesktopHotKeyRegistrar() {
    // The handler captures this, so it is taken out before the object goes. The base destructor
    // does not call ungrab, so grabs still held are released here.
    backend_.setPressHandler(nullptr);
    for (const auto& [id, combination] : grabs_) backend_.unregisterHotKey(id);
}

int DesktopHotKeyRegistrar::grab(std::uint16_t keyCode, std::uint32_t modifiers) {
    // Each attempt takes a new id, a refused one too, but only a granted one enters grabs_.
    const std::uint32_t id = nextId_++;
    const int result = status(backend_.registerHotKey(id, keyCode, modifierFlags(modifiers)));
    if (result == HotKeyStatus::noErr) grabs_[id] = {keyCode, modifiers};
    return result;
}

void DesktopHotKeyRegistrar::ungrab(std::uint16_t keyCode, std::uint32_t modifiers) {
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
        if (it->second.keyCode != keyCode || it->second.modifiers != modifiers) continue;
        backend_.unregisterHotKey(it->first);
        grabs_.erase(it);
        return;
    }
}

HotKeyRegistrar& systemHotKeyRegistrar() {
    static std::unique_ptr<HotKeyRegistrar> registrar = []() -> std::unique_ptr<HotKeyRegistrar> {
        // A Wayland desktop's global shortcuts, where it offers them through its portal.
        if (host::isWaylandSession() && DesktopPortal::shared().version("GlobalShortcuts")) {
            // Static because the registrar keeps only a reference. It is constructed first and so
            // destroyed after the registrar, whose destructor still calls it.
            static std::unique_ptr<host::HotKeyRegistrar> portal = portalHotKeys(DesktopPortal::shared());
            return std::make_unique<DesktopHotKeyRegistrar>(*portal);
        }
        host::HotKeyRegistrar& desktop = host::HotKeyRegistrar::shared();
        if (dynamic_cast<host::UnavailableHotKeyRegistrar*>(&desktop))
            return std::make_unique<UnavailableHotKeyRegistrar>();
        return std::make_unique<DesktopHotKeyRegistrar>(desktop);
    }();
    return *registrar;
}

}  // namespace lf
