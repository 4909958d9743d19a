#pragma once
// Internal to the X11 backends: Xlib is included here and in their .cpp files only.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lf::host::x11 {

// Catches the X errors of one display while it lives, synchronously: the constructor flushes what was queued
// before, the destructor (or error()) waits for the server to answer everything sent meanwhile. Errors of other
// displays go to the handler that was installed before. Main thread only; traps may nest.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // The first error's code since the trap was set (0: none), after a round trip to the server.
    int error();

  private:
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    ErrorTrap* outer_ = nullptr;
    int error_ = 0;
    friend int trapHandler(Display*, XErrorEvent*);
};

Atom atom(Display* display, const char* name);

// Which ModN carries Alt, Super and Num Lock on this keyboard map.
struct Masks {
    unsigned alt = 0, super = 0, numLock = 0;
};
Masks readMasks(Display* display);

// Window properties; nothing when absent, of another format, or the window is gone.
std::optional<std::vector<unsigned long>> cardinals(Display* display, Window window, Atom property, Atom type);
std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type);

}  // namespace lf::host::x11
