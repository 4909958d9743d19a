// Global hot keys on a private Xvfb: presses synthesized with XTest from a second connection, and combinations
// another client holds.
#include "Platform/Host/X11/X11HotKeyRegistrar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <thread>

#include "Platform/Host/KeyCodes.h"
#include "support/XRequestsFrom.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace lf;
using lf::test::spinFor;
using lf::test::spinUntil;
using namespace lf::host;

namespace {

constexpr std::uint16_t kK = 0x28, kJ = 0x26, kF5 = 0x60, kSpace = 0x31;
constexpr auto ctrlAlt = ModifierFlag::control | ModifierFlag::option;

// Another X client: types with XTest and holds grabs of its own.
struct OtherClient {
    Display* d = XOpenDisplay(nullptr);
    ~OtherClient() {
        if (d) XCloseDisplay(d);
    }
    KeyCode code(KeySym s) { return XKeysymToKeycode(d, s); }
    void tap(std::vector<KeySym> mods, KeySym key) {
        for (KeySym m : mods) XTestFakeKeyEvent(d, code(m), True, 0);
        XTestFakeKeyEvent(d, code(key), True, 0);
        XTestFakeKeyEvent(d, code(key), False, 0);
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(d, code(*it), False, 0);
        XSync(d, False);
    }
    // 0 when granted, else the X error code.
    int grab(KeySym key, unsigned mods) {
        static int error;
        error = 0;
        XSync(d, False);
        auto previous = XSetErrorHandler([](Display*, XErrorEvent* e) {
            error = e->error_code;
            return 0;
        });
        XGrabKey(d, code(key), mods, DefaultRootWindow(d), False, GrabModeAsync, GrabModeAsync);
        XSync(d, False);
        XSetErrorHandler(previous);
        return error;
    }
    void ungrab(KeySym key, unsigned mods) {
        XUngrabKey(d, code(key), mods, DefaultRootWindow(d));
        XSync(d, False);
    }
    // A key code this keyboard map leaves empty, from the top.
    KeyCode spareCode() {
        int min = 0, max = 0;
        XDisplayKeycodes(d, &min, &max);
        for (int c = max; c >= min; --c) {
            int per = 0;
            KeySym* syms = XGetKeyboardMapping(d, KeyCode(c), 1, &per);
            bool empty = true;
            for (int i = 0; i < per; ++i) empty &= syms[i] == NoSymbol;
            XFree(syms);
            if (empty) return KeyCode(c);
        }
        return 0;
    }
    // What a layout switch does to one key: it types `sym` now. Every client is told (MappingNotify).
    void mapKey(KeyCode c, KeySym sym) {
        XChangeKeyboardMapping(d, c, 1, &sym, 1);
        XSync(d, False);
    }
};

// The passive grabs every client asks for or lets go, in the order the server takes them.
struct GrabRequests {
    struct Request {
        bool grab;
        unsigned code, mods;
        bool operator==(const Request&) const = default;
        friend void PrintTo(const Request& r, std::ostream* os) {
            *os << (r.grab ? "grab " : "release ") << r.code << " with modifiers " << r.mods;
        }
    };
    std::vector<Request> seen;
    lf::test::XRequestsFrom record{
        nullptr, XRecordAllClients, {{{}, X_GrabKey}, {{}, X_UngrabKey}}, [this](const uint8_t* r, size_t) {
            // GrabKey: modifiers at 8, key at 10; UngrabKey: key at 1, modifiers at 8.
            const unsigned mods = r[8] | unsigned(r[9]) << 8;
            seen.push_back({r[0] == X_GrabKey, r[0] == X_GrabKey ? r[10] : r[1], mods});
            return true;
        }};
    size_t pending() {
        record.count();
        return seen.size();
    }
    std::vector<Request> take() {
        record.count();
        return std::exchange(seen, {});
    }
};

// A window that holds the keyboard, as a terminal would, and counts the presses of one key that reach it.
struct FocusedWindow {
    Display* d = XOpenDisplay(nullptr);
    Window w = 0;
    FocusedWindow() {
        XSetWindowAttributes a{};
        a.event_mask = KeyPressMask;
        w = XCreateWindow(d, DefaultRootWindow(d), 0, 0, 100, 100, 0, CopyFromParent, InputOutput, nullptr, CWEventMask,
                          &a);
        XMapWindow(d, w);
        XSync(d, False);
        lf::test::spinUntil([&] {
            XWindowAttributes at{};
            return XGetWindowAttributes(d, w, &at) && at.map_state == IsViewable;
        });
        XSetInputFocus(d, w, RevertToParent, CurrentTime);
        XSync(d, False);
    }
    ~FocusedWindow() { XCloseDisplay(d); }
    int presses(KeySym key) {
        int n = 0;
        while (XPending(d) > 0) {
            XEvent e;
            XNextEvent(d, &e);
            n += e.type == KeyPress && e.xkey.keycode == XKeysymToKeycode(d, key);
        }
        return n;
    }
};

}  // namespace

TEST(X11HotKeys, PressesArriveOnTheMainThreadWhateverTheLocks) {
    LF_RUN_ON_XVFB();
    auto registrar = X11HotKeyRegistrar::open();
    ASSERT_TRUE(registrar);
    OtherClient other;
    ASSERT_TRUE(other.d);

    std::vector<std::uint32_t> presses;
    const auto mainThread = std::this_thread::get_id();
    bool offThread = false;
    registrar->setPressHandler([&](std::uint32_t id) {
        presses.push_back(id);
        offThread |= std::this_thread::get_id() != mainThread;
    });

    ASSERT_EQ(registrar->registerHotKey(1, kK, ctrlAlt), HotKeyResult::ok);
    ASSERT_EQ(registrar->registerHotKey(2, kF5, ModifierFlag::command | ModifierFlag::shift), HotKeyResult::ok);
    // Other flag bits (caps lock, function) are not part of a combination.
    ASSERT_EQ(registrar->registerHotKey(3, kSpace, ModifierFlag::control | 0x10000 | 0x800000), HotKeyResult::ok);

    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    ASSERT_TRUE(spinUntil([&] { return presses.size() == 1; }));
    other.tap({XK_Super_L, XK_Shift_L}, XK_F5);
    other.tap({XK_Control_L}, XK_space);
    ASSERT_TRUE(spinUntil([&] { return presses.size() == 3; }));
    EXPECT_EQ(presses, (std::vector<std::uint32_t>{1, 2, 3}));

    // Other modifiers, or none, are not the combination.
    other.tap({XK_Control_L}, XK_k);
    other.tap({XK_Control_L, XK_Alt_L, XK_Shift_L}, XK_k);
    spinFor(150);
    EXPECT_EQ(presses.size(), 3u);

    // With Num Lock, then Caps Lock as well, then only Caps Lock on.
    other.tap({}, XK_Num_Lock);
    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    other.tap({}, XK_Caps_Lock);
    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    other.tap({}, XK_Num_Lock);
    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    other.tap({}, XK_Caps_Lock);
    ASSERT_TRUE(spinUntil([&] { return presses.size() == 6; }));
    EXPECT_EQ(presses, (std::vector<std::uint32_t>{1, 2, 3, 1, 1, 1}));
    EXPECT_FALSE(offThread);

    // Unregistered: no more presses, and the combination is free for others.
    registrar->unregisterHotKey(1);
    registrar->unregisterHotKey(99);  // unknown: ignored
    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    spinFor(150);
    EXPECT_EQ(presses.size(), 6u);
    EXPECT_EQ(other.grab(XK_k, ControlMask | Mod1Mask), 0);
}

TEST(X11HotKeys, CombinationsHeldElsewhereAreRefusedAndLeaveNothingGrabbed) {
    LF_RUN_ON_XVFB();
    auto registrar = X11HotKeyRegistrar::open();
    ASSERT_TRUE(registrar);
    OtherClient holder, third;

    // Another application holds Ctrl+Alt+J.
    ASSERT_EQ(holder.grab(XK_j, ControlMask | Mod1Mask), 0);
    EXPECT_EQ(registrar->registerHotKey(1, kJ, ctrlAlt), HotKeyResult::heldByAnotherApplication);

    // It holds only the Caps Lock + Num Lock variant of Ctrl+Alt+K: the refusal undoes the variants that were
    // granted, so a third client can still take the plain one.
    ASSERT_EQ(holder.grab(XK_k, ControlMask | Mod1Mask | LockMask | Mod2Mask), 0);
    EXPECT_EQ(registrar->registerHotKey(2, kK, ctrlAlt), HotKeyResult::heldByAnotherApplication);
    EXPECT_EQ(third.grab(XK_k, ControlMask | Mod1Mask), 0);
    third.ungrab(XK_k, ControlMask | Mod1Mask);

    // Once released, the registration succeeds, and the registrar's grab is now what others run into.
    holder.ungrab(XK_j, ControlMask | Mod1Mask);
    EXPECT_EQ(registrar->registerHotKey(1, kJ, ctrlAlt), HotKeyResult::ok);
    EXPECT_EQ(third.grab(XK_j, ControlMask | Mod1Mask), BadAccess);
    EXPECT_EQ(third.grab(XK_j, ControlMask | Mod1Mask | Mod2Mask), BadAccess);

    // The same combination under a second id is refused too; moving id 1 to another key frees Ctrl+Alt+J.
    EXPECT_EQ(registrar->registerHotKey(3, kJ, ctrlAlt), HotKeyResult::heldByAnotherApplication);
    EXPECT_EQ(registrar->registerHotKey(1, kSpace, ctrlAlt), HotKeyResult::ok);
    EXPECT_EQ(third.grab(XK_j, ControlMask | Mod1Mask), 0);

    // Keys this keyboard map lacks, and codes outside the table, are invalid.
    EXPECT_EQ(registrar->registerHotKey(4, 0x34, ctrlAlt), HotKeyResult::invalid);
    EXPECT_EQ(registrar->registerHotKey(4, 0xFFFF, 0), HotKeyResult::invalid);

    // Closing the registrar releases everything it held.
    registrar.reset();
    EXPECT_EQ(third.grab(XK_space, ControlMask | Mod1Mask), 0);
}

TEST(X11HotKeys, AKeyboardMapChangeLetsGoOnlyOfWhatMovedAndOnlyOnceItIsGrabbedWhereItIsNow) {
    LF_RUN_ON_XVFB();
    auto registrar = X11HotKeyRegistrar::open();
    ASSERT_TRUE(registrar);
    OtherClient other;
    std::vector<std::uint32_t> presses;
    registrar->setPressHandler([&](std::uint32_t id) { presses.push_back(id); });
    ASSERT_EQ(registrar->registerHotKey(1, kK, ctrlAlt), HotKeyResult::ok);
    ASSERT_EQ(registrar->registerHotKey(2, kF5, ModifierFlag::command | ModifierFlag::shift), HotKeyResult::ok);
    const KeyCode spare = other.spareCode(), k = other.code(XK_k), f5 = other.code(XK_F5);
    ASSERT_NE(spare, 0);
    GrabRequests grabs;
    ASSERT_TRUE(grabs.record.recording());
    const unsigned ctrlAltMods = ControlMask | Mod1Mask;

    // Another key changes: the hot keys' grabs stay as they are (the press that follows shows the registrar has
    // read the change, which the server sent before it).
    other.mapKey(spare, XK_F20);
    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    ASSERT_TRUE(spinUntil([&] { return presses.size() == 1; }));
    EXPECT_EQ(grabs.take(), std::vector<GrabRequests::Request>{});

    // K moves to another key: every lock variant is grabbed there before the old key is let go, and F5 is not
    // touched.
    other.mapKey(spare, XK_k);
    other.mapKey(k, XK_F20);
    ASSERT_EQ(other.code(XK_k), spare);
    // Once the registrar has taken the change in (its grabs and releases), a press on the new key reaches it.
    ASSERT_TRUE(spinUntil([&] { return grabs.pending() >= 8; }));
    XTestFakeKeyEvent(other.d, other.code(XK_Control_L), True, 0);
    XTestFakeKeyEvent(other.d, other.code(XK_Alt_L), True, 0);
    XTestFakeKeyEvent(other.d, spare, True, 0);
    XTestFakeKeyEvent(other.d, spare, False, 0);
    XTestFakeKeyEvent(other.d, other.code(XK_Alt_L), False, 0);
    XTestFakeKeyEvent(other.d, other.code(XK_Control_L), False, 0);
    XSync(other.d, False);
    ASSERT_TRUE(spinUntil([&] { return presses.size() == 2; }));
    EXPECT_EQ(presses.back(), 1u);
    const auto requests = grabs.take();
    size_t grabbed = 0, firstRelease = requests.size();
    for (size_t i = 0; i < requests.size(); ++i) {
        const auto& r = requests[i];
        EXPECT_NE(r.code, f5) << "F5 did not move";
        EXPECT_EQ(r.mods & ~(LockMask | Mod2Mask), ctrlAltMods);
        if (r.grab) {
            EXPECT_EQ(r.code, spare);
            EXPECT_LT(i, firstRelease) << "a grab after the old key was let go";
            ++grabbed;
        } else {
            EXPECT_EQ(r.code, k);
            firstRelease = std::min(firstRelease, i);
        }
    }
    EXPECT_EQ(grabbed, 4u);
    EXPECT_EQ(requests.size() - firstRelease, 4u);
    EXPECT_EQ(other.grab(XK_F20, ctrlAltMods), 0) << "the old key is free";
    EXPECT_EQ(other.grab(XK_k, ctrlAltMods), BadAccess);
    EXPECT_EQ(other.grab(XK_k, ctrlAltMods | LockMask | Mod2Mask), BadAccess);

    // Num Lock moves from Mod2 to Mod3: with it on, the combination still arrives.
    grabs.take();  // the probes' own grabs
    XModifierKeymap* modmap = XGetModifierMapping(other.d);
    const int per = modmap->max_keypermod;
    const KeyCode numLock = other.code(XK_Num_Lock);
    for (int i = 0; i < per; ++i)
        if (modmap->modifiermap[Mod2MapIndex * per + i] == numLock) modmap->modifiermap[Mod2MapIndex * per + i] = 0;
    modmap = XInsertModifiermapEntry(modmap, numLock, Mod3MapIndex);
    ASSERT_EQ(XSetModifierMapping(other.d, modmap), MappingSuccess);
    XFreeModifiermap(modmap);
    XSync(other.d, False);
    ASSERT_TRUE(spinUntil([&] { return grabs.pending() >= 8; }));
    const auto moved = grabs.take();
    ASSERT_EQ(moved.size(), 8u);  // Mod3 variants of both combinations grabbed, then their Mod2 variants let go
    for (size_t i = 0; i < moved.size(); ++i) {
        EXPECT_EQ(moved[i].grab, i < 4);
        EXPECT_EQ(moved[i].mods & (Mod2Mask | Mod3Mask), i < 4 ? Mod3Mask : Mod2Mask);
    }
    other.tap({}, XK_Num_Lock);
    other.tap({XK_Control_L, XK_Alt_L}, XK_k);
    other.tap({}, XK_Num_Lock);
    ASSERT_TRUE(spinUntil([&] { return presses.size() == 3; }));
    EXPECT_EQ(presses.back(), 1u);
    EXPECT_EQ(other.grab(XK_k, ctrlAltMods | Mod2Mask), 0) << "the variant of the old Num Lock is let go";
}

TEST(X11HotKeys, APressWhileTheKeyboardMapChangesNeverReachesTheFocusedWindow) {
    LF_RUN_ON_XVFB();
    auto registrar = X11HotKeyRegistrar::open();
    ASSERT_TRUE(registrar);
    OtherClient mapper;
    FocusedWindow terminal;
    int presses = 0;
    registrar->setPressHandler([&](std::uint32_t) { ++presses; });
    ASSERT_EQ(registrar->registerHotKey(1, kK, ctrlAlt), HotKeyResult::ok);
    const KeyCode spare = mapper.spareCode();
    ASSERT_NE(spare, 0);

    // A person types the combination over and over while the map of another key changes (as a second keyboard,
    // or a layout switch, does) and the registrar takes in each change.
    std::atomic<bool> typing{true};
    std::atomic<int> typed{0};
    std::thread typist([&] {
        OtherClient keyboard;
        while (typing) {
            keyboard.tap({XK_Control_L, XK_Alt_L}, XK_k);
            ++typed;
        }
    });
    for (int i = 0; (i < 60 || typed < 60) && i < 6000; ++i) {
        mapper.mapKey(spare, i % 2 ? NoSymbol : XK_F20);
        spinFor(10);
    }
    typing = false;
    typist.join();
    EXPECT_GE(typed, 60);
    EXPECT_TRUE(spinUntil([&] { return presses == typed; })) << presses << " of " << typed.load();
    EXPECT_EQ(terminal.presses(XK_k), 0) << "a press reached the focused window";
}

TEST(X11HotKeys, NoDisplayMeansNoRegistrar) {
    EXPECT_EQ(X11HotKeyRegistrar::open(":4095"), nullptr);
    UnavailableHotKeyRegistrar unavailable;
    EXPECT_EQ(unavailable.registerHotKey(1, kK, ctrlAlt), HotKeyResult::unavailable);
}
