#include "Platform/Host/X11/X11WindowList.h"

#include "Platform/Host/ForeignToplevelList.h"
#include "Platform/Host/KWinWindowList.h"
#include "Platform/Host/SwayWindowList.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Bundle.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Host/HotKeyRegistrar.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "Platform/Host/X11/X11Support.h"

namespace lf::host {

std::optional<WindowInfo> WindowList::windowAtPoint(ui::Point point) {
    for (auto& w : windows())
        if (w.frame.contains(point)) return w;
    return std::nullopt;
}

namespace {
std::atomic<std::uint64_t> activeWindowChangeCount{0};
}  // namespace

void WindowList::activeWindowChanged() {
    activeWindowChangeCount.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t WindowList::activeWindowChanges() {
    return activeWindowChangeCount.load(std::memory_order_relaxed);
}

std::vector<WindowInfo> UnavailableWindowList::windows() {
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        appendAppLog(isWaylandSession() ? "[WindowList] window list unavailable: this Wayland desktop does not list its "
                                          "windows to other applications (sway and KWin do)"
                                        : "[WindowList] window list unavailable: no X11 display");
    return {};
}

namespace {

std::string latin1ToUtf8(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

}  // namespace

struct X11WindowList::Impl {
    Display* display = nullptr;
    Window root = 0;
    pid_t ownPid = 0;
    struct {
        Atom stacking, type, normal, dialog, pid, name, utf8, frameExtents, active, state, hidden, desktop,
            currentDesktop, wmState, supported;
    } a{};

    // The active window id as last read, kept while no PropertyNotify on the root says it changed: reading it asks
    // the server and waits for the answer, and every hook event asks. The events are taken at each question from
    // what the server already sent, so a change made before the question is never missed.
    bool watchingActive = false;
    bool activeKnown = false;
    Window activeId = 0;
    std::uint64_t changesSeen = 0;  // WindowList::activeWindowChanges() when the id was read

    ~Impl() {
        if (display) XCloseDisplay(display);
    }

    std::optional<unsigned long> cardinal(Window w, Atom property, Atom type) {
        auto v = x11::cardinals(display, w, property, type);
        if (!v || v->empty()) return std::nullopt;
        return v->front();
    }

    // Takes the events already here (no round trip); a change of the active window forgets the kept id.
    void takeEvents() {
        if (!watchingActive) return;
        while (XEventsQueued(display, QueuedAfterReading) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == PropertyNotify && event.xproperty.window == root && event.xproperty.atom == a.active)
                activeKnown = false;
        }
    }

    Window active() {
        if (!watchingActive) {
            // Selected before the first read, so every change after that read sends an event.
            XSelectInput(display, root, PropertyChangeMask);
            watchingActive = true;
        }
        takeEvents();
        const std::uint64_t changes = WindowList::activeWindowChanges();
        if (!activeKnown || changes != changesSeen) {
            activeId = static_cast<Window>(cardinal(root, a.active, XA_WINDOW).value_or(0));
            activeKnown = true;
            changesSeen = changes;
        }
        return activeId;
    }

    bool hasWmState(Window w) { return x11::cardinals(display, w, a.wmState, a.wmState).has_value(); }

    // Bottom to top.
    std::vector<Window> stackingOrder() {
        if (auto list = x11::cardinals(display, root, a.stacking, XA_WINDOW))
            return std::vector<Window>(list->begin(), list->end());
        // No EWMH window manager: the root's children are the stacking order; a reparenting manager's frames hold
        // the client (the window with WM_STATE) one level down.
        std::vector<Window> out;
        x11::ErrorTrap trap(display);
        Window rootReturn = 0, parent = 0, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(display, root, &rootReturn, &parent, &children, &count)) return out;
        for (unsigned i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.override_redirect) continue;
            if (hasWmState(children[i]) || !attributes.map_state) {
                out.push_back(children[i]);
                continue;
            }
            Window r2 = 0, p2 = 0, *inner = nullptr;
            unsigned innerCount = 0;
            Window client = children[i];
            if (XQueryTree(display, children[i], &r2, &p2, &inner, &innerCount)) {
                for (unsigned j = 0; j < innerCount; ++j)
                    if (hasWmState(inner[j])) client = inner[j];
                if (inner) XFree(inner);
            }
            out.push_back(client);
        }
        if (children) XFree(children);
        return out;
    }

    // _NET_WM_NAME in UTF-8, else the legacy WM_NAME (Latin-1 when typed STRING).
    std::optional<std::string> title(Window w) {
        if (auto t = x11::textProperty(display, w, a.name, a.utf8)) return Text::sanitized(*t);
        x11::ErrorTrap trap(display);
        XTextProperty property{};
        if (!XGetWMName(display, w, &property) || !property.value) return std::nullopt;
        std::string raw(reinterpret_cast<const char*>(property.value), property.nitems);
        bool latin1 = property.encoding == XA_STRING;
        XFree(property.value);
        return latin1 ? latin1ToUtf8(raw) : Text::sanitized(raw);
    }

    // Everything the list reports about one client window; nothing when it does not qualify or is gone.
    std::optional<WindowInfo> describe(Window w, bool onlyQualifying) {
        XWindowAttributes attributes;
        {
            x11::ErrorTrap trap(display);
            if (!XGetWindowAttributes(display, w, &attributes) || trap.error()) return std::nullopt;
        }
        WindowInfo info;
        info.id = w;
        info.pid = static_cast<pid_t>(cardinal(w, a.pid, XA_CARDINAL).value_or(0));
        if (onlyQualifying) {
            if (attributes.map_state != IsViewable) return std::nullopt;
            if (info.pid == ownPid) return std::nullopt;
            if (auto types = x11::cardinals(display, w, a.type, XA_ATOM); types && !types->empty()) {
                // The first type this list knows decides; windows of other types (dock, desktop, menu,
                // notification, splash, toolbar, utility) are not application windows.
                if (types->front() != a.normal && types->front() != a.dialog) return std::nullopt;
            }
            if (auto states = x11::cardinals(display, w, a.state, XA_ATOM))
                if (std::find(states->begin(), states->end(), a.hidden) != states->end()) return std::nullopt;
            auto desktop = cardinal(w, a.desktop, XA_CARDINAL);
            auto current = cardinal(root, a.currentDesktop, XA_CARDINAL);
            if (desktop && current && *desktop != 0xFFFFFFFFul && *desktop != *current) return std::nullopt;
        }
        info.title = title(w).value_or("");
        if (auto cls = x11::textProperty(display, w, XA_WM_CLASS, XA_STRING)) {
            auto nul = cls->find('\0');
            info.wmInstance = cls->substr(0, nul);
            if (nul != std::string::npos) {
                info.wmClass = cls->substr(nul + 1);
                if (auto end = info.wmClass.find('\0'); end != std::string::npos) info.wmClass.resize(end);
            }
        }
        // A window that sets no _NET_WM_PID (xterm, older toolkits) is known by its WM_CLASS; one that names
        // neither belongs to nobody the user could tell.
        if (onlyQualifying && info.pid <= 0 && info.wmInstance.empty() && info.wmClass.empty()) return std::nullopt;
        int x = 0, y = 0;
        {
            x11::ErrorTrap trap(display);
            Window child = 0;
            XTranslateCoordinates(display, w, root, 0, 0, &x, &y, &child);
            if (trap.error()) return std::nullopt;
        }
        double left = 0, right = 0, top = 0, bottom = 0;
        if (auto e = x11::cardinals(display, w, a.frameExtents, XA_CARDINAL); e && e->size() == 4) {
            left = static_cast<double>((*e)[0]);
            right = static_cast<double>((*e)[1]);
            top = static_cast<double>((*e)[2]);
            bottom = static_cast<double>((*e)[3]);
        }
        info.frame = {x - left, y - top, attributes.width + left + right, attributes.height + top + bottom};
        return info;
    }

    bool managerSupports(Atom feature) {
        auto supported = x11::cardinals(display, root, a.supported, XA_ATOM);
        return supported && std::find(supported->begin(), supported->end(), feature) != supported->end();
    }
};

std::unique_ptr<X11WindowList> X11WindowList::open(const char* displayName, pid_t ownPid) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(displayName);
    if (!impl->display) return nullptr;
    impl->root = DefaultRootWindow(impl->display);
    impl->ownPid = ownPid ? ownPid : getpid();
    Display* d = impl->display;
    auto& a = impl->a;
    a.stacking = x11::atom(d, "_NET_CLIENT_LIST_STACKING");
    a.type = x11::atom(d, "_NET_WM_WINDOW_TYPE");
    a.normal = x11::atom(d, "_NET_WM_WINDOW_TYPE_NORMAL");
    a.dialog = x11::atom(d, "_NET_WM_WINDOW_TYPE_DIALOG");
    a.pid = x11::atom(d, "_NET_WM_PID");
    a.name = x11::atom(d, "_NET_WM_NAME");
    a.utf8 = x11::atom(d, "UTF8_STRING");
    a.frameExtents = x11::atom(d, "_NET_FRAME_EXTENTS");
    a.active = x11::atom(d, "_NET_ACTIVE_WINDOW");
    a.state = x11::atom(d, "_NET_WM_STATE");
    a.hidden = x11::atom(d, "_NET_WM_STATE_HIDDEN");
    a.desktop = x11::atom(d, "_NET_WM_DESKTOP");
    a.currentDesktop = x11::atom(d, "_NET_CURRENT_DESKTOP");
    a.wmState = x11::atom(d, "WM_STATE");
    a.supported = x11::atom(d, "_NET_SUPPORTED");
    return std::unique_ptr<X11WindowList>(new X11WindowList(std::move(impl)));
}

X11WindowList::X11WindowList(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
X11WindowList::~X11WindowList() = default;

std::vector<WindowInfo> X11WindowList::windows() {
    impl_->takeEvents();
    auto order = impl_->stackingOrder();
    std::vector<WindowInfo> out;
    for (auto it = order.rbegin(); it != order.rend(); ++it)
        if (auto info = impl_->describe(*it, true)) out.push_back(std::move(*info));
    return out;
}

std::optional<WindowInfo> X11WindowList::activeWindow() {
    const Window active = impl_->active();
    if (active == 0) return std::nullopt;
    return impl_->describe(active, false);
}

std::optional<std::uint64_t> X11WindowList::activeWindowId() {
    const Window active = impl_->active();
    if (active == 0) return std::nullopt;
    return active;
}

bool X11WindowList::activate(std::uint64_t windowId) {
    impl_->takeEvents();
    Display* d = impl_->display;
    x11::ErrorTrap trap(d);
    if (impl_->managerSupports(impl_->a.active)) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = windowId;
        event.xclient.message_type = impl_->a.active;
        event.xclient.format = 32;
        event.xclient.data.l[0] = 2;  // source: a pager, acting on the user's explicit request
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, impl_->root, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    } else {
        XRaiseWindow(d, windowId);
        XSetInputFocus(d, windowId, RevertToParent, CurrentTime);
    }
    return trap.error() == 0;
}

WindowList& WindowList::shared() {
    static std::unique_ptr<WindowList> list = []() -> std::unique_ptr<WindowList> {
        if (!isWaylandSession())
            if (auto x = X11WindowList::open()) return x;
        // XWayland's windows are not the session's: a Wayland compositor lists its windows itself, where it lets
        // other applications ask.
        if (isWaylandSession()) {
            if (auto sway = SwayWindowList::open()) return sway;
            // Other wlroots compositors list their windows through the foreign-toplevel protocol.
            if (auto wlr = ForeignToplevelList::open(std::nullopt, {Bundle::identifier, "ledgefinch"})) {
                appendAppLog("[WindowList] the windows come from the compositor's foreign-toplevel list, by app id");
                return wlr;
            }
            if (auto kwin = KWinWindowList::open()) {
                appendAppLog("[WindowList] the windows come from KWin's scripting interface");
                return kwin;
            }
        }
        return std::make_unique<UnavailableWindowList>();
    }();
    return *list;
}

}  // namespace lf::host
