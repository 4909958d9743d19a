// Global hot keys on a private Xvfb: presses synthesized with XTest from a second connection, and combinations
// another client holds.
#include "Platform/Host/X11/X11HotKeyRegistrar.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <thread>

#include "Platform/Host/KeyCodes.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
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

TEST(X11HotKeys, NoDisplayMeansNoRegistrar) {
    EXPECT_EQ(X11HotKeyRegistrar::open(":4095"), nullptr);
    UnavailableHotKeyRegistrar unavailable;
    EXPECT_EQ(unavailable.registerHotKey(1, kK, ctrlAlt), HotKeyResult::unavailable);
}
