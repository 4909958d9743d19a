#include "Platform/Host/X11/X11HotKeyRegistrar.h"

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Host/X11/X11Support.h"

namespace lf::host {

using x11::Masks;
using x11::readMasks;

struct X11HotKeyRegistrar::Impl {
    struct Grab {
        std::uint16_t virtualKey = 0;
        std::uint64_t flags = 0;
        KeyCode keycode = 0;
        unsigned modifiers = 0;
    };

    Display* display = nullptr;
    Window root = 0;
    Masks masks;
    std::map<std::uint32_t, Grab> grabs;
    KeyCode keyDown = 0;  // the grabbed key held now: its auto-repeat is not a new press
    QSocketNotifier* notifier = nullptr;
    QMetaObject::Connection beforeSleep;
    std::optional<x11::QueueWatch> queue;  // once the display is open

    ~Impl() {
        QObject::disconnect(beforeSleep);
        delete notifier;
        if (display) XCloseDisplay(display);
    }

    std::vector<unsigned> lockVariants() const {
        std::vector<unsigned> v{0, LockMask};
        if (masks.numLock) {
            v.push_back(masks.numLock);
            v.push_back(masks.numLock | LockMask);
        }
        return v;
    }
    unsigned relevantModifiers() const { return ShiftMask | ControlMask | masks.alt | masks.super; }

    // The X form of a combination; nothing when this keyboard cannot type it.
    std::optional<Grab> resolve(std::uint16_t virtualKey, std::uint64_t flags) const {
        auto keysym = keysymForVirtualKey(virtualKey);
        if (!keysym) return std::nullopt;
        KeyCode keycode = XKeysymToKeycode(display, *keysym);
        if (keycode == 0) return std::nullopt;
        unsigned mods = 0;
        if (flags & ModifierFlag::shift) mods |= ShiftMask;
        if (flags & ModifierFlag::control) mods |= ControlMask;
        if (flags & ModifierFlag::option) {
            if (!masks.alt) return std::nullopt;
            mods |= masks.alt;
        }
        if (flags & ModifierFlag::command) {
            if (!masks.super) return std::nullopt;
            mods |= masks.super;
        }
        return Grab{virtualKey, flags & ModifierFlag::all, keycode, mods};
    }

    // 0 when every lock variant was grabbed, else the X error code; a refused grab leaves nothing grabbed.
    int grab(const Grab& g) {
        int error = 0;
        {
            x11::ErrorTrap trap(display);
            for (unsigned lock : lockVariants())
                XGrabKey(display, g.keycode, g.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
            error = trap.error();
        }
        if (error) ungrab(g);
        return error;
    }

    void ungrab(const Grab& g) {
        // Ungrabbing only ever releases this client's own grabs, so undoing a partly refused grab is safe.
        x11::ErrorTrap trap(display);
        for (unsigned lock : lockVariants()) XUngrabKey(display, g.keycode, g.modifiers | lock, root);
    }

    using Held = std::set<std::pair<KeyCode, unsigned>>;  // key code and modifiers, as the server holds them
    Held held() const {
        Held keys;
        for (const auto& [id, g] : grabs)
            for (unsigned lock : lockVariants()) keys.insert({g.keycode, g.modifiers | lock});
        return keys;
    }

    // A new keyboard map may move keys and modifiers (a layout switch; a key from another keyboard than the last
    // one). A combination still held stays held throughout: a press while the map changes reaches the app, never
    // the focused window. What moved is grabbed on its new codes before its old ones are let go.
    void remap() {
        const Held before = held();
        masks = readMasks(display);
        Held after;
        for (auto it = grabs.begin(); it != grabs.end();) {
            auto fresh = resolve(it->second.virtualKey, it->second.flags);
            Held keys;
            if (fresh)
                for (unsigned lock : lockVariants()) keys.insert({fresh->keycode, fresh->modifiers | lock});
            // Not typable any more, or now the same keys as a combination kept before it in the table.
            bool taken = fresh && std::none_of(keys.begin(), keys.end(), [&](const auto& k) { return after.count(k); });
            if (taken) {
                x11::ErrorTrap trap(display);
                for (const auto& [code, mods] : keys)
                    if (!before.count({code, mods}))
                        XGrabKey(display, code, mods, root, False, GrabModeAsync, GrabModeAsync);
                taken = trap.error() == 0;
                if (!taken)
                    for (const auto& [code, mods] : keys)
                        if (!before.count({code, mods})) XUngrabKey(display, code, mods, root);
            }
            if (!taken) {
                appendAppLog("[Hotkey] lost a hot key when the keyboard map changed");
                it = grabs.erase(it);
                continue;
            }
            it->second = *fresh;
            after.insert(keys.begin(), keys.end());
            ++it;
        }
        x11::ErrorTrap trap(display);
        for (const auto& [code, mods] : before)
            if (!after.count({code, mods})) XUngrabKey(display, code, mods, root);
    }
};

std::unique_ptr<X11HotKeyRegistrar> X11HotKeyRegistrar::open(const char* displayName) {
    auto impl = std::make_unique<Impl>();
    impl->display = XOpenDisplay(displayName);
    if (!impl->display) return nullptr;
    impl->root = DefaultRootWindow(impl->display);
    impl->queue.emplace(impl->display);
    impl->masks = readMasks(impl->display);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(impl->display, True, &supported);
    auto* self = new X11HotKeyRegistrar(std::move(impl));
    return std::unique_ptr<X11HotKeyRegistrar>(self);
}

X11HotKeyRegistrar::X11HotKeyRegistrar(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    if (!QCoreApplication::instance()) return;
    impl_->notifier = new QSocketNotifier(ConnectionNumber(impl_->display), QSocketNotifier::Read);
    QObject::connect(impl_->notifier, &QSocketNotifier::activated, [this] { processEvents(); });
    // Xlib may already have read events off the socket during another call; drain its queue before sleeping.
    if (auto* dispatcher = QAbstractEventDispatcher::instance())
        impl_->beforeSleep = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
            if (impl_->queue->mayHoldEvents()) processEvents();
        });
}

X11HotKeyRegistrar::~X11HotKeyRegistrar() {
    for (const auto& [id, g] : impl_->grabs) impl_->ungrab(g);
}

HotKeyResult X11HotKeyRegistrar::registerHotKey(std::uint32_t id, std::uint16_t keyCode, std::uint64_t modifierFlags) {
    unregisterHotKey(id);
    auto g = impl_->resolve(keyCode, modifierFlags);
    if (!g) return HotKeyResult::invalid;
    for (const auto& [other, held] : impl_->grabs)
        if (held.keycode == g->keycode && held.modifiers == g->modifiers) return HotKeyResult::heldByAnotherApplication;
    int error = impl_->grab(*g);
    if (error == BadAccess) return HotKeyResult::heldByAnotherApplication;
    if (error) return HotKeyResult::invalid;
    impl_->grabs[id] = *g;
    return HotKeyResult::ok;
}

void X11HotKeyRegistrar::unregisterHotKey(std::uint32_t id) {
    auto it = impl_->grabs.find(id);
    if (it == impl_->grabs.end()) return;
    impl_->ungrab(it->second);
    impl_->grabs.erase(it);
}

void X11HotKeyRegistrar::processEvents() {
    Display* display = impl_->display;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            if (event.xmapping.request != MappingPointer) impl_->remap();
            continue;
        }
        if (event.type == KeyRelease) {
            if (event.xkey.keycode == impl_->keyDown) impl_->keyDown = 0;
            continue;
        }
        if (event.type != KeyPress) continue;
        const auto keycode = static_cast<KeyCode>(event.xkey.keycode);
        if (keycode == impl_->keyDown) continue;  // auto-repeat of a key still held
        const unsigned mods = event.xkey.state & impl_->relevantModifiers();
        for (const auto& [id, g] : impl_->grabs) {
            if (g.keycode != keycode || g.modifiers != mods) continue;
            impl_->keyDown = keycode;
            deliverPress(id);  // may unregister or register: stop walking the table
            break;
        }
    }
    impl_->queue->drained();
}

HotKeyResult UnavailableHotKeyRegistrar::registerHotKey(std::uint32_t, std::uint16_t, std::uint64_t) {
    static bool logged = false;
    if (!std::exchange(logged, true)) appendAppLog(unavailableHotKeysReason());
    return HotKeyResult::unavailable;
}

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    if (type && std::string(type) == "wayland") return true;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

std::string unavailableHotKeysReason() {
    if (isWaylandSession())
        return "[Hotkey] global hot keys unavailable: this Wayland desktop offers apps no global shortcuts (no "
               "shortcuts portal); the tray, the hub and `ledgefinch --<action>` bound in the desktop's keyboard "
               "settings still work";
    return "[Hotkey] global hot keys unavailable: no X11 display";
}

HotKeyRegistrar& HotKeyRegistrar::shared() {
    static std::unique_ptr<HotKeyRegistrar> registrar = []() -> std::unique_ptr<HotKeyRegistrar> {
        if (!isWaylandSession())
            if (auto x = X11HotKeyRegistrar::open()) return x;
        return std::make_unique<UnavailableHotKeyRegistrar>();
    }();
    return *registrar;
}

}  // namespace lf::host
