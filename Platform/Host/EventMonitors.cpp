#include "Platform/Host/EventMonitors.h"

// Qt before Xlib: Xlib's macros (Bool, Status, None) break Qt's headers.
#include <QAbstractEventDispatcher>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMetaObject>
#include <QMouseEvent>
#include <QSocketNotifier>
#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Host/WindowList.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

#include "Platform/Host/X11/X11Support.h"

#undef Bool
#undef Status
#undef KeyPress
#undef KeyRelease

namespace lf::host {

namespace {

// Handlers keyed by a counter; a subscription removes its own entry while the list still exists.
template <class Fn>
class HandlerList {
  public:
    Subscription add(Fn fn) {
        const std::uint64_t id = ++state_->next;
        state_->fns.emplace(id, std::make_shared<Fn>(std::move(fn)));
        std::weak_ptr<State> weak = state_;
        return Subscription([weak, id] {
            if (auto s = weak.lock()) s->fns.erase(id);
        });
    }
    // A snapshot, so handlers may subscribe and unsubscribe while they run.
    std::vector<std::shared_ptr<Fn>> snapshot() const {
        std::vector<std::shared_ptr<Fn>> out;
        for (auto& [id, fn] : state_->fns) out.push_back(fn);
        return out;
    }
    bool empty() const { return state_->fns.empty(); }

  private:
    struct State {
        std::uint64_t next = 0;
        std::map<std::uint64_t, std::shared_ptr<Fn>> fns;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

using KeyFn = std::function<void(const MonitoredKey&)>;
using LocalKeyFn = std::function<bool(const MonitoredKey&)>;
using VoidFn = std::function<void()>;

struct MouseHandlers {
    std::map<MonitoredMouse, HandlerList<VoidFn>> byKind;
    void fire(MonitoredMouse kind) {
        auto it = byKind.find(kind);
        if (it == byKind.end()) return;
        for (auto& fn : it->second.snapshot()) (*fn)();
    }
};

// Qt's key names for the keys without a printable symbol, as X keysyms; used where Qt reports no native key
// (the offscreen platform).
std::uint32_t keysymOfQtKey(int key) {
    switch (key) {
        case Qt::Key_Escape:
            return 0xff1b;
        case Qt::Key_Return:
            return 0xff0d;
        case Qt::Key_Enter:
            return 0xff8d;
        case Qt::Key_Tab:
            return 0xff09;
        case Qt::Key_Backspace:
            return 0xff08;
        case Qt::Key_Delete:
            return 0xffff;
        case Qt::Key_Home:
            return 0xff50;
        case Qt::Key_Left:
            return 0xff51;
        case Qt::Key_Up:
            return 0xff52;
        case Qt::Key_Right:
            return 0xff53;
        case Qt::Key_Down:
            return 0xff54;
        case Qt::Key_End:
            return 0xff57;
        default:
            // Latin-1 keys: Qt's code is the keysym.
            return key >= 0x20 && key <= 0xff ? static_cast<std::uint32_t>(key) : 0;
    }
}

std::optional<MonitoredKey> keyOf(const QKeyEvent& e) {
    std::uint32_t keysym = e.nativeVirtualKey();
    if (keysym == 0) keysym = keysymOfQtKey(e.key());
    auto code = virtualKeyForKeysym(keysym);
    if (!code) return std::nullopt;
    MonitoredKey k;
    k.keyCode = *code;
    const auto m = e.modifiers();
    if (m & Qt::ShiftModifier) k.modifierFlags |= ModifierFlag::shift;
    if (m & Qt::ControlModifier) k.modifierFlags |= ModifierFlag::control;
    if (m & Qt::AltModifier) k.modifierFlags |= ModifierFlag::option;
    if (m & Qt::MetaModifier) k.modifierFlags |= ModifierFlag::command;
    return k;
}

// This process's own input, seen at its windows before their widgets.
class LocalFilter final : public QObject {
  public:
    HandlerList<LocalKeyFn> keys;
    MouseHandlers mouse;

    bool eventFilter(QObject* target, QEvent* event) override {
        // Each event reaches the window once; the widgets inside see it after.
        if (!target->isWindowType()) return false;
        switch (event->type()) {
            case QEvent::KeyPress: {
                auto key = keyOf(*static_cast<QKeyEvent*>(event));
                if (!key) return false;
                bool swallowed = false;
                for (auto& fn : keys.snapshot()) swallowed = (*fn)(*key) || swallowed;
                return swallowed;
            }
            case QEvent::MouseButtonPress: {
                auto button = static_cast<QMouseEvent*>(event)->button();
                if (button == Qt::LeftButton) mouse.fire(MonitoredMouse::leftDown);
                if (button == Qt::RightButton) mouse.fire(MonitoredMouse::rightDown);
                return false;
            }
            case QEvent::MouseButtonRelease:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) mouse.fire(MonitoredMouse::leftUp);
                return false;
            case QEvent::MouseMove:
                mouse.fire(static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton ? MonitoredMouse::leftDragged
                                                                                        : MonitoredMouse::moved);
                return false;
            default:
                return false;
        }
    }
};

class Monitors final : public EventMonitors {
  public:
    // display nullptr: local monitors only.
    explicit Monitors(Display* display) : display_(display) {
        if (QCoreApplication::instance()) QCoreApplication::instance()->installEventFilter(&local_);
        if (!display_) return;
        int event = 0, error = 0;
        // 2.1 and later deliver raw events while another client (or this process's own windows) holds a grab.
        int major = 2, minor = 2;
        if (!XQueryExtension(display_, "XInputExtension", &xiOpcode_, &event, &error) ||
            XIQueryVersion(display_, &major, &minor) != Success) {
            XCloseDisplay(display_);
            display_ = nullptr;
            return;
        }
        root_ = DefaultRootWindow(display_);
        activeAtom_ = x11::atom(display_, "_NET_ACTIVE_WINDOW");
        readModifierMap();

        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        XISetMask(bits, XI_RawButtonPress);
        XISetMask(bits, XI_RawButtonRelease);
        XISetMask(bits, XI_RawMotion);
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, root_, &mask, 1);
        XSelectInput(display_, root_, PropertyChangeMask);
        XFlush(display_);

        if (!QCoreApplication::instance()) return;
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { process(); });
        // Xlib may have read events off the socket during another call; drain its queue before sleeping.
        queue_.emplace(display_);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            beforeSleep_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
                if (queue_->mayHoldEvents()) process();
            });
    }

    ~Monitors() override {
        QObject::disconnect(beforeSleep_);
        notifier_.reset();
        if (display_) XCloseDisplay(display_);
    }

    Subscription addGlobalKeyMonitor(KeyFn fn) override {
        if (!needGlobal()) return {};
        return globalKeys_.add(std::move(fn));
    }
    Subscription addGlobalMouseMonitor(MonitoredMouse kind, VoidFn fn) override {
        if (!needGlobal()) return {};
        return globalMouse_.byKind[kind].add(std::move(fn));
    }
    Subscription addLocalKeyMonitor(LocalKeyFn fn) override { return local_.keys.add(std::move(fn)); }
    Subscription addLocalMouseMonitor(MonitoredMouse kind, VoidFn fn) override {
        return local_.mouse.byKind[kind].add(std::move(fn));
    }
    Subscription observeActiveWindow(VoidFn fn) override {
        if (!needGlobal()) return {};
        return active_.add(std::move(fn));
    }
    bool globalAvailable() const override { return display_ != nullptr; }

    std::optional<std::uint64_t> pointerActivity() override {
        if (!display_) return std::nullopt;
        // Events waiting on the socket or read but not yet handled may hold a motion: counted as one. Reading them
        // empties the socket, so its notifier stays quiet: they are handled on the loop's next pass rather than
        // when it next sleeps, which a loop kept busy (or a nested one) may not do for a long while.
        if (XEventsQueued(display_, QueuedAfterReading) > 0) {
            ++pointerActivity_;
            processSoon();
        }
        return pointerActivity_;
    }

  private:
    bool needGlobal() {
        if (display_) return true;
        static std::atomic<bool> logged{false};
        if (!logged.exchange(true)) appendAppLog("[EventMonitor] global event monitors unavailable on this platform");
        return false;
    }

    // The modifier keys held, from the raw events themselves: asking the server for its state now would answer
    // for a later moment than the queued event's.
    void readModifierMap() {
        masks_ = x11::readMasks(display_);
        modifierOfKey_.clear();
        XModifierKeymap* map = XGetModifierMapping(display_);
        if (!map) return;
        for (int mod = 0; mod < 8; ++mod)
            for (int i = 0; i < map->max_keypermod; ++i)
                if (auto kc = map->modifiermap[mod * map->max_keypermod + i]) modifierOfKey_[kc] = 1u << mod;
        XFreeModifiermap(map);
    }

    std::uint64_t currentModifiers() {
        unsigned mods = 0;
        for (unsigned kc : heldKeys_)
            if (auto it = modifierOfKey_.find(kc); it != modifierOfKey_.end()) mods |= it->second;
        std::uint64_t flags = 0;
        if (mods & ShiftMask) flags |= ModifierFlag::shift;
        if (mods & ControlMask) flags |= ModifierFlag::control;
        if (masks_.alt && (mods & masks_.alt)) flags |= ModifierFlag::option;
        if (masks_.super && (mods & masks_.super)) flags |= ModifierFlag::command;
        return flags;
    }

    void rawKey(unsigned keycode) {
        // A key typed into one of our windows belongs to the local monitors.
        if (QGuiApplication::focusWindow()) return;
        const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
        auto code = virtualKeyForKeysym(static_cast<std::uint32_t>(sym));
        if (!code) return;
        const MonitoredKey key{*code, currentModifiers()};
        for (auto& fn : globalKeys_.snapshot()) (*fn)(key);
    }

    void processSoon() {
        if (!notifier_ || std::exchange(processPosted_, true)) return;
        QMetaObject::invokeMethod(
            notifier_.get(),
            [this] {
                processPosted_ = false;
                process();
            },
            Qt::QueuedConnection);
    }

    void process() {
        if (!display_) return;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                XRefreshKeyboardMapping(&event.xmapping);
                readModifierMap();
                continue;
            }
            if (event.type == PropertyNotify) {
                if (event.xproperty.window == root_ && event.xproperty.atom == activeAtom_) {
                    WindowList::activeWindowChanged();
                    for (auto& fn : active_.snapshot()) (*fn)();
                }
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != xiOpcode_) continue;
            if (!XGetEventData(display_, &event.xcookie)) continue;
            const int type = event.xcookie.evtype;
            const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
            const int detail = raw->detail;
            XFreeEventData(display_, &event.xcookie);
            if (type == XI_RawMotion || type == XI_RawButtonPress || type == XI_RawButtonRelease) ++pointerActivity_;
            switch (type) {
                case XI_RawKeyPress:
                    if (modifierOfKey_.count(static_cast<unsigned>(detail)))
                        heldKeys_.insert(static_cast<unsigned>(detail));
                    else
                        rawKey(static_cast<unsigned>(detail));
                    break;
                case XI_RawKeyRelease:
                    heldKeys_.erase(static_cast<unsigned>(detail));
                    break;
                case XI_RawButtonPress:
                    if (detail == 1) {
                        leftHeld_ = true;
                        globalMouse_.fire(MonitoredMouse::leftDown);
                    } else if (detail == 3) {
                        globalMouse_.fire(MonitoredMouse::rightDown);
                    }
                    break;
                case XI_RawButtonRelease:
                    if (detail == 1) {
                        leftHeld_ = false;
                        globalMouse_.fire(MonitoredMouse::leftUp);
                    }
                    break;
                case XI_RawMotion:
                    globalMouse_.fire(leftHeld_ ? MonitoredMouse::leftDragged : MonitoredMouse::moved);
                    break;
                default:
                    break;
            }
        }
        if (queue_) queue_->drained();
    }

    Display* display_ = nullptr;
    Window root_ = 0;
    int xiOpcode_ = 0;
    Atom activeAtom_ = 0;
    x11::Masks masks_;
    std::map<unsigned, unsigned> modifierOfKey_;  // keycode -> its modifier bit
    std::set<unsigned> heldKeys_;
    bool leftHeld_ = false;
    std::uint64_t pointerActivity_ = 0;
    LocalFilter local_;
    HandlerList<KeyFn> globalKeys_;
    MouseHandlers globalMouse_;
    HandlerList<VoidFn> active_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool processPosted_ = false;  // a process() queued on the loop by processSoon
    std::optional<x11::QueueWatch> queue_;
    QMetaObject::Connection beforeSleep_;
};

bool onX11() {
    return QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb") &&
           !isWaylandSession();
}

}  // namespace

std::unique_ptr<EventMonitors> EventMonitors::open(const char* displayName) {
    return std::make_unique<Monitors>(onX11() ? XOpenDisplay(displayName) : nullptr);
}

namespace {

Subscription joined(Subscription a, Subscription b) {
    auto pair = std::make_shared<std::pair<Subscription, Subscription>>(std::move(a), std::move(b));
    return Subscription([pair] {
        pair->first.cancel();
        pair->second.cancel();
    });
}

}  // namespace

Subscription EventMonitors::addGlobalPointerMotionMonitor(std::function<void()> fn) {
    return joined(addGlobalMouseMonitor(MonitoredMouse::moved, fn),
                  addGlobalMouseMonitor(MonitoredMouse::leftDragged, fn));
}

Subscription EventMonitors::addLocalPointerMotionMonitor(std::function<void()> fn) {
    return joined(addLocalMouseMonitor(MonitoredMouse::moved, fn), addLocalMouseMonitor(MonitoredMouse::leftDragged, fn));
}

EventMonitors& EventMonitors::shared() {
    static std::unique_ptr<EventMonitors> monitors = open();
    return *monitors;
}

}  // namespace lf::host
