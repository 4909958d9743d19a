/*
 * Turns the X server's raw key events into DictationKeyEvent values for whoever subscribed.
 * XiKeyEvents owns its display connection; Qt wakes it when the socket is readable or the event
 * loop is about to sleep, and both paths end in process(), which drains the queue into key().
 * There echoes of keystrokes the app sent are dropped, held modifiers are tracked and the result
 * goes to the handlers. shared() chooses once per process between this source and the desktop's
 * shortcuts portal.
 */
#include "Platform/Services/DictationKeyEvents.h"

// Qt before Xlib: Xlib's macros break Qt's headers.
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>

#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Services/DesktopPortal.h"
#include "Platform/Services/PortalInput.h"
#include "Platform/Services/SyntheticInput.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>

#include "Platform/Host/X11/X11Support.h"

#undef Bool
#undef Status

namespace lf {

namespace {

// Modifier keys: their virtual code, their side bit and their device-independent flag.
struct ModifierKey {
    std::uint16_t code;
    std::uint64_t side;
    std::uint64_t flag;
};

// Goes by keysym, not keycode, so a key remapped in the layout counts as the modifier it now acts
// as. Nullopt means an ordinary key.
std::optional<ModifierKey> modifierOf(KeySym sym) {
    using namespace DictationKeyFlag;
    switch (sym) {
        case XK_Alt_R:
        case XK_Meta_R:
            return ModifierKey{0x3D, rightOption, 0x80000};
        // Where right Alt is AltGr it types "@", "€", "{": a modifier of its own, not right Alt.
        case XK_ISO_Level3_Shift:
        case XK_Mode_switch:
            // The shared flag is 0, so holding AltGr adds only 0x1000000 and never looks like
            // Option.
            return ModifierKey{kAltGrKeyCode, altGr, 0};
        case XK_Alt_L:
        case XK_Meta_L:
            return ModifierKey{0x3A, leftOption, 0x80000};
        case XK_Super_R:
        case XK_Hyper_R:
            return ModifierKey{0x36, rightCommand, 0x100000};
        case XK_Super_L:
        case XK_Hyper_L:
            return ModifierKey{0x37, leftCommand, 0x100000};
        case XK_Control_R:
            return ModifierKey{0x3E, rightControl, 0x40000};
        case XK_Control_L:
            return ModifierKey{0x3B, leftControl, 0x40000};
        case XK_Shift_R:
            return ModifierKey{0x3C, rightShift, 0x20000};
        case XK_Shift_L:
            return ModifierKey{0x38, leftShift, 0x20000};
        default:
            return std::nullopt;
    }
}

class XiKeyEvents final : public DictationKeyEvents {
  public:
    // Takes ownership of the connection: it is closed here when XInput is missing, otherwise in
    // the destructor. A null display_ afterwards is what available() reports.
    explicit XiKeyEvents(Display* display) : display_(display) {
        if (!display_) return;
        // 2.2, not 2.0: from 2.1 on raw events reach every client that asked for them even while another client
        // grabs the keyboard, as window managers do while Super is held (Ctrl+Super+V would lose its V).
        int event = 0, error = 0, major = 2, minor = 2;
        if (!XQueryExtension(display_, "XInputExtension", &opcode_, &event, &error) ||
            XIQueryVersion(display_, &major, &minor) != Success) {
            XCloseDisplay(display_);
            display_ = nullptr;
            return;
        }
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        // Master devices only: with all devices selected, a keystroke would arrive twice, once
        // from the physical keyboard and once from its master. Raw events go to root windows only.
        XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
        XISelectEvents(display_, DefaultRootWindow(display_), &mask, 1);
        // The selection is only buffered until something flushes it, and nothing else here would
        // write to the connection before the first event.
        XFlush(display_);
        // The notifier needs a Qt application. Without one the connection still serves
        // rightAltIsAltGr(), but nothing reads key events.
        if (!QCoreApplication::instance()) return;
        notifier_ = std::make_unique<QSocketNotifier>(ConnectionNumber(display_), QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this] { process(); });
        // Xlib can move events from the socket into its own queue while it waits for a reply, as
        // in rightAltIsAltGr(). The socket then looks idle and the notifier stays silent, so the
        // queue is also checked before the loop sleeps.
        queue_.emplace(display_);
        if (auto* dispatcher = QAbstractEventDispatcher::instance())
            beforeSleep_ = QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [this] {
                if (queue_->mayHoldEvents()) process();
            });
    }
    ~XiKeyEvents() override {
        // Both hooks capture this and lead to the display, so they go before the connection
        // closes.
        QObject::disconnect(beforeSleep_);
        notifier_.reset();
        if (display_) XCloseDisplay(display_);
    }

    Subscription subscribe(std::function<void(const DictationKeyEvent&)> fn) override {
        const auto id = ++next_;
        (*handlers_)[id] = std::make_shared<std::function<void(const DictationKeyEvent&)>>(std::move(fn));
        // Weak, so a Subscription that outlives this object finds no map and does nothing.
        std::weak_ptr<Handlers> weak = handlers_;
        return Subscription([weak, id] {
            if (auto h = weak.lock()) h->erase(id);
        });
    }
    bool available() const override { return display_ != nullptr; }

    bool rightAltIsAltGr() const override {
        if (!display_) return false;
        // The physical key is the one XKB names RALT; its first level says what the layout makes of it.
        XkbDescPtr keyboard = XkbGetMap(display_, 0, XkbUseCoreKbd);
        if (!keyboard) return false;
        bool altGr = false;
        if (XkbGetNames(display_, XkbKeyNamesMask, keyboard) == Success && keyboard->names && keyboard->names->keys) {
            for (int code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
                const char* name = keyboard->names->keys[code].name;
                // XKB key names have no terminating null when they fill all four bytes, as "RALT"
                // does, so the length is bounded.
                if (std::string_view(name, strnlen(name, XkbKeyNameLength)) != "RALT") continue;
                const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(code), 0, 0);
                altGr = sym == XK_ISO_Level3_Shift || sym == XK_Mode_switch;
                break;
            }
        }
        XkbFreeKeyboard(keyboard, 0, True);
        return altGr;
    }

  private:
    using Handlers = std::map<std::uint64_t, std::shared_ptr<std::function<void(const DictationKeyEvent&)>>>;

    // Computed from the held keys rather than toggled, so releasing one Shift keeps 0x20000 while
    // the other is down. Left Shift with right Ctrl gives 0x2 | 0x20000 | 0x2000 | 0x40000 =
    // 0x62002.
    std::uint64_t flags() const {
        std::uint64_t f = 0;
        for (const auto& [keycode, m] : held_) f |= m.side | m.flag;
        return f;
    }

    void emit(const DictationKeyEvent& e) {
        // Handlers may subscribe or unsubscribe while being called; the copy keeps the iteration
        // valid and the running function alive. One removed midway still receives this event.
        std::vector<std::shared_ptr<std::function<void(const DictationKeyEvent&)>>> snapshot;
        for (auto& [_, fn] : *handlers_) snapshot.push_back(fn);
        for (auto& fn : snapshot) (*fn)(e);
    }

    void key(unsigned keycode, bool press) {
        // The paste's own keystroke is not the user's: it would abort a recording or repeat the chord.
        if (SentKeys::takeEcho(keycode, press)) return;
        // First group, unshifted level: Shift+V yields the keysym for "v", and Shift shows only in
        // flags.
        const KeySym sym = XkbKeycodeToKeysym(display_, static_cast<KeyCode>(keycode), 0, 0);
        if (auto m = modifierOf(sym)) {
            const bool was = held_.count(keycode) > 0;
            if (press)
                held_[keycode] = *m;
            else
                held_.erase(keycode);
            if (press == was) return;  // auto-repeat of a held modifier
            // held_ is already updated, so a press carries its own bits and a release no longer
            // does.
            emit({DictationKeyEvent::Type::flagsChanged, m->code, flags(), std::nullopt});
            return;
        }
        if (!press) return;
        DictationKeyEvent e;
        e.type = DictationKeyEvent::Type::keyDown;
        e.flags = flags();
        if (auto code = host::virtualKeyForKeysym(static_cast<std::uint32_t>(sym))) e.keyCode = *code;
        else e.keyCode = 0xFFFF;  // a key the table does not know: still a key
        if (sym >= 0x20 && sym <= 0x7e) e.characters = std::string(1, static_cast<char>(sym));
        else if (sym == XK_Escape) e.characters = std::string("\x1b");
        else e.characters = std::string();
        emit(e);
    }

    void process() {
        if (!display_) return;
        while (XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type == MappingNotify) {
                // Xlib caches the keymap; without the refresh, lookups in key() would keep the old
                // layout.
                XRefreshKeyboardMapping(&event.xmapping);
                continue;
            }
            if (event.type != GenericEvent || event.xcookie.extension != opcode_) continue;
            if (!XGetEventData(display_, &event.xcookie)) continue;
            const int type = event.xcookie.evtype;
            // Copied out before XFreeEventData, which releases the data it points into.
            const int detail = static_cast<const XIRawEvent*>(event.xcookie.data)->detail;
            XFreeEventData(display_, &event.xcookie);
            if (type == XI_RawKeyPress || type == XI_RawKeyRelease)
                key(static_cast<unsigned>(detail), type == XI_RawKeyPress);
        }
        if (queue_) queue_->drained();
    }

    Display* display_ = nullptr;
    int opcode_ = 0;
    std::map<unsigned, ModifierKey> held_;
    std::shared_ptr<Handlers> handlers_ = std::make_shared<Handlers>();
    std::uint64_t next_ = 0;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::optional<host::x11::QueueWatch> queue_;
    QMetaObject::Connection beforeSleep_;
};

}  // namespace

// Never returns null. A named display is opened as it is; without a name one is opened only when
// Qt itself runs on xcb, and otherwise the object is merely unavailable.
std::unique_ptr<DictationKeyEvents> DictationKeyEvents::open(const char* displayName) {
    // On a Wayland session XWayland's raw events carry only the keys typed into X11 windows.
    const bool wayland = !displayName && host::isWaylandSession();
    const bool x11 = !wayland && QGuiApplication::instance() && QGuiApplication::platformName() == QLatin1String("xcb");
    auto events = std::make_unique<XiKeyEvents>(x11 || displayName ? XOpenDisplay(displayName) : nullptr);
    if (!events->available())
        appendAppLog(wayland ? "[Flow] the dictation key is unavailable: on a Wayland session X11 input events show only "
                               "keys typed into X11 windows, and no shortcuts portal delivers the key"
                             : "[Flow] the dictation key is unavailable: no X11 input events");
    return events;
}

DictationKeyEvents& DictationKeyEvents::shared() {
    static std::unique_ptr<DictationKeyEvents> events = []() -> std::unique_ptr<DictationKeyEvents> {
        // Without that portal, open() is used even on Wayland, where it logs why the key is
        // unavailable.
        if (host::isWaylandSession() && DesktopPortal::shared().version("GlobalShortcuts"))
            return portalDictationKeys(DesktopPortal::shared());
        return open();
    }();
    return *events;
}

}  // namespace lf
