#include "Platform/Host/X11/X11Support.h"

#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace lf::host::x11 {

namespace {
ErrorTrap* gInnermost = nullptr;
}

int trapHandler(Display* display, XErrorEvent* event) {
    for (ErrorTrap* trap = gInnermost; trap; trap = trap->outer_) {
        if (trap->display_ != display || event->serial < trap->firstSerial_) continue;
        if (trap->error_ == 0) trap->error_ = event->error_code;
        return 0;
    }
    // Not ours: whoever handled errors before the outermost trap decides (Qt installs a quiet one).
    ErrorTrap* outermost = gInnermost;
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    if (outermost && outermost->previous_) return outermost->previous_(display, event);
    return 0;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), firstSerial_(NextRequest(display)) {
    outer_ = gInnermost;
    previous_ = XSetErrorHandler(trapHandler);
    gInnermost = this;
}

ErrorTrap::~ErrorTrap() {
    settle();
    gInnermost = outer_;
    XSetErrorHandler(previous_);
}

void ErrorTrap::settle() {
    // Errors come in request order: once the reply, event or error of the last request sent was read, every error
    // of this trap's requests has reached the handler.
    if (LastKnownRequestProcessed(display_) + 1 < NextRequest(display_)) XSync(display_, False);
}

int ErrorTrap::error() {
    settle();
    return error_;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
}

bool QueueWatch::mayHoldEvents() const {
    return XEventsQueued(display_, QueuedAlready) > 0 || XNextRequest(display_) != nextRequest_ ||
           LastKnownRequestProcessed(display_) != lastRead_;
}

void QueueWatch::drained() {
    nextRequest_ = XNextRequest(display_);
    lastRead_ = LastKnownRequestProcessed(display_);
}

// Read from the keyboard map rather than assuming Mod1/Mod4/Mod2.
Masks readMasks(Display* display) {
    Masks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return masks;
    auto keycode = [&](KeySym sym) { return XKeysymToKeycode(display, sym); };
    const KeyCode altL = keycode(XK_Alt_L), altR = keycode(XK_Alt_R), metaL = keycode(XK_Meta_L),
                  superL = keycode(XK_Super_L), superR = keycode(XK_Super_R), num = keycode(XK_Num_Lock);
    for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            KeyCode kc = map->modifiermap[mod * map->max_keypermod + i];
            if (kc == 0) continue;
            unsigned bit = 1u << mod;
            if ((kc == altL || kc == altR || kc == metaL) && !masks.alt) masks.alt = bit;
            if ((kc == superL || kc == superR) && !masks.super) masks.super = bit;
            if (kc == num && !masks.numLock) masks.numLock = bit;
        }
    }
    XFreeModifiermap(map);
    return masks;
}

namespace {
struct PropertyData {
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned char* data = nullptr;
    ~PropertyData() {
        if (data) XFree(data);
    }
};

bool readProperty(Display* display, Window window, Atom property, Atom type, PropertyData& out) {
    ErrorTrap trap(display);
    unsigned long after = 0;
    int status = XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &out.type, &out.format,
                                    &out.count, &after, &out.data);
    return trap.error() == 0 && status == Success && out.data && out.type != None;
}
}  // namespace

std::optional<std::vector<unsigned long>> cardinals(Display* display, Window window, Atom property, Atom type) {
    PropertyData p;
    if (!readProperty(display, window, property, type, p) || p.format != 32) return std::nullopt;
    // Format 32 data arrives as longs, whatever their size on this machine.
    // Xlib sign-extends them into longs, so 0xFFFFFFFF ("all desktops") would read as -1: keep the low 32 bits.
    auto* values = reinterpret_cast<unsigned long*>(p.data);
    std::vector<unsigned long> out(values, values + p.count);
    for (auto& v : out) v &= 0xFFFFFFFFul;
    return out;
}

std::optional<std::string> textProperty(Display* display, Window window, Atom property, Atom type) {
    PropertyData p;
    if (!readProperty(display, window, property, type, p) || p.format != 8) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(p.data), p.count);
}

}  // namespace lf::host::x11
