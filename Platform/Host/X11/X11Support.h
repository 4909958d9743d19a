#pragma once
// Internal to the X11 backends: Xlib is included here and in their .cpp files only.
#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lf::host::x11 {

// Catches the X errors of the requests one display sends while the trap lives. Errors are told apart by request
// serial, so setting a trap costs no round trip; error() and the destructor wait for the server only when a request
// without a reply is still unanswered (a property read's reply already carries its error). Errors of other displays,
// and of requests sent before the trap, go to the outer trap or the handler installed before. Main thread only;
// traps may nest.
class ErrorTrap {
  public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // The first error's code since the trap was set (0: none), once the server answered every request sent since.
    int error();

  private:
    void settle();

    Display* display_;
    unsigned long firstSerial_ = 0;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
    ErrorTrap* outer_ = nullptr;
    int error_ = 0;
    friend int trapHandler(Display*, XErrorEvent*);
};

Atom atom(Display* display, const char* name);

// Whether a display of one's own needs draining before the main loop sleeps. Its socket's notifier wakes the loop
// for what arrives there; what the socket no longer shows is what Xlib already read: events it queued, or events
// xcb took off the socket while this display waited for a reply. Both follow a request or a read on this display,
// so a display that sent and read nothing since it was last drained holds nothing the notifier will not announce,
// and asking Xlib (XPending) would read the socket for nothing at every pass of the loop.
class QueueWatch {
  public:
    explicit QueueWatch(Display* display) : display_(display) { drained(); }
    // Events queued, or requests sent or answers read since drained().
    bool mayHoldEvents() const;
    // Notes what the display sent and read so far; called once XPending said nothing is left.
    void drained();

  private:
    Display* display_;
    unsigned long nextRequest_ = 0, lastRead_ = 0;
};

// Which ModN carries Alt, Super and Num Lock on this keyboard map.
struct Masks {
    unsigned alt = 0, super = 0, numLock = 0;
};
Masks readMasks(Display* display);

// Window properties; nothing when absent, of another format, or the window is gone.
std::optional<std::vector<unsigned long>> cardinals(Display* display, ::Window window, Atom property, Atom type);
std::optional<std::string> textProperty(Display* display, ::Window window, Atom property, Atom type);

}  // namespace lf::host::x11
