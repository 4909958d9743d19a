#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace lf::host {

enum class HotKeyResult {
    ok,
    heldByAnotherApplication,  // the desktop refused the combination (or this process holds it under another id)
    invalid,                   // no such key on this keyboard, or a modifier the keyboard lacks
    unavailable,               // no global hot keys here (no X server, or a Wayland session)
};

// System-wide hot keys. Key codes are the virtual key codes the settings store and modifier flags their
// ModifierFlag bits (KeyCodes.h); other flag bits are ignored. Presses arrive on the main thread through the press
// handler, once per press (holding a key down does not repeat it). Main thread only.
class HotKeyRegistrar {
  public:
    using PressHandler = std::function<void(std::uint32_t id)>;

    virtual ~HotKeyRegistrar() = default;

    // Registering an id again first drops its earlier combination.
    virtual HotKeyResult registerHotKey(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifierFlags) = 0;
    // Unknown ids are ignored.
    virtual void unregisterHotKey(std::uint32_t id) = 0;

    void setPressHandler(PressHandler handler) { handler_ = std::move(handler); }

    // The X11 registrar on an X11 session, else the stand-in that answers unavailable.
    static HotKeyRegistrar& shared();

  protected:
    void deliverPress(std::uint32_t id) {
        if (handler_) handler_(id);
    }

  private:
    PressHandler handler_;
};

// Where the desktop has no global hot keys: every registration answers unavailable; one log line says so.
class UnavailableHotKeyRegistrar final : public HotKeyRegistrar {
  public:
    HotKeyResult registerHotKey(std::uint32_t, std::uint16_t, std::uint64_t) override;
    void unregisterHotKey(std::uint32_t) override {}
};

// True in a Wayland session, where X11's global facilities see only X11 clients and are reported unavailable.
bool isWaylandSession();
// The log line that says why there are no global hot keys.
std::string unavailableHotKeysReason();

}  // namespace lf::host
