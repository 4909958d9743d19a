#pragma once
#include <memory>

#include "Platform/Host/HotKeyRegistrar.h"

namespace lf::host {

// Global hot keys with XGrabKey on the root window, over a connection of its own. Each combination is grabbed with
// every lock state (Caps Lock, Num Lock and both), so it works whatever lights are on. A grab another client holds
// fails with BadAccess, caught by a synchronous error handler and answered as heldByAnotherApplication. Key events
// are read when the connection's socket becomes readable (a socket notifier) and before the main loop sleeps.
class X11HotKeyRegistrar final : public HotKeyRegistrar {
  public:
    // nullptr when the display cannot be opened. displayName nullptr: $DISPLAY.
    static std::unique_ptr<X11HotKeyRegistrar> open(const char* displayName = nullptr);
    ~X11HotKeyRegistrar() override;

    HotKeyResult registerHotKey(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifierFlags) override;
    void unregisterHotKey(std::uint32_t id) override;

    // Reads and dispatches what the server has sent; the socket notifier calls it, tests without a loop may too.
    void processEvents();

    struct Impl;

  private:
    explicit X11HotKeyRegistrar(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace lf::host
