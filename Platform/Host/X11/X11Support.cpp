#include "Platform/Host/X11/X11Support.h"

#include <X11/Xatom.h>

namespace lf::host::x11 {

namespace {
ErrorTrap* gInnermost = nullptr;
}

int trapHandler(Display* display, XErrorEvent* event) {
    for (ErrorTrap* trap = gInnermost; trap; trap = trap->outer_) {
        if (trap->display_ != display) continue;
        if (trap->error_ == 0) trap->error_ = event->error_code;
        return 0;
    }
    // Not ours: whoever handled errors before the outermost trap decides (Qt installs a quiet one).
    ErrorTrap* outermost = gInnermost;
    while (outermost && outermost->outer_) outermost = outermost->outer_;
    if (outermost && outermost->previous_) return outermost->previous_(display, event);
    return 0;
}

ErrorTrap::ErrorTrap(Display* display) : display_(display) {
    XSync(display_, False);
    outer_ = gInnermost;
    previous_ = XSetErrorHandler(trapHandler);
    gInnermost = this;
}

ErrorTrap::~ErrorTrap() {
    XSync(display_, False);
    gInnermost = outer_;
    XSetErrorHandler(previous_);
}

int ErrorTrap::error() {
    XSync(display_, False);
    return error_;
}

Atom atom(Display* display, const char* name) {
    return XInternAtom(display, name, False);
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
