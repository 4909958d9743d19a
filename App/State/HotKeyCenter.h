#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>

#include "App/State/ShortcutLogic.h"
#include "Platform/Services/HotKeyRegistrar.h"
#include "App/State/Installed.h"

namespace lf {

class Defaults;

// Registers the enabled shortcut actions as system-wide hot keys, keeps the ones that were refused in conflicts(),
// and hands every press to the one callback the island controller installs. Main thread only.
class HotKeyCenter {
  public:
    // 'VIMB', the signature of every identifier this app registers.
    static constexpr std::uint32_t kSignature =
        (std::uint32_t('V') << 24) | (std::uint32_t('I') << 16) | (std::uint32_t('M') << 8) | std::uint32_t('B');

    HotKeyCenter(HotKeyRegistrar& registrar, Defaults& store);
    // Releases its combinations, so the registrar never hands a press to a centre that is gone.
    ~HotKeyCenter();
    HotKeyCenter(const HotKeyCenter&) = delete;
    HotKeyCenter& operator=(const HotKeyCenter&) = delete;

    // The process's own, installed by the composition root at start-up.
    static HotKeyCenter& shared();
    static Installed<HotKeyCenter>& installed();

    // Keeps the callback (replacing an earlier one), installs the press handler once, then registerAll().
    void start(std::function<void(ShortcutAction)> onAction);
    // Re-registers every enabled action from scratch.
    void registerAll();
    // Drops one action's registration and registers it again when enabled.
    void reregister(ShortcutAction action);
    // Removes every registration; conflicts stay until the next registerAll().
    void unregisterAll();

    // Runs an action as its key would, for launches that ask for one on the command line; false before start().
    bool perform(ShortcutAction action);

    const std::set<ShortcutAction>& conflicts() const { return conflicts_; }
    // The actions not registered because the desktop offers no global hot keys at all (a Wayland session without
    // a shortcuts portal): not conflicts, nothing another app or the user could free.
    const std::set<ShortcutAction>& unavailable() const { return unavailable_; }
    bool isRegistered(ShortcutAction action) const { return refs_.count(action) != 0; }

    // The press handler: noErr when an action took the press, eventNotHandledErr for an unknown id.
    int handlePress(HotKeyIdentifier identifier);

  private:
    void registerOne(ShortcutAction action);

    HotKeyRegistrar& registrar_;
    Defaults& store_;
    std::map<ShortcutAction, HotKeyRegistrar::Ref> refs_;
    std::set<ShortcutAction> conflicts_;
    std::set<ShortcutAction> unavailable_;
    std::map<std::uint32_t, ShortcutAction> hotKeyTable_;
    std::function<void(ShortcutAction)> onAction_;
};

}  // namespace lf
