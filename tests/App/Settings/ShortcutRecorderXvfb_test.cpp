// The shortcuts page in a real window on an X server, with keys typed as a person types them: each modifier goes down
// as a key press of its own before the key it modifies. What it records is grabbed from the desktop at once, and
// typing that combination afterwards runs the action.
#include <gtest/gtest.h>

#include <QApplication>

#include "App/Settings/ShortcutRecorderButton.h"
#include "App/Settings/ShortcutsSettingsView.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/QtMainLoop.h"
#include "Platform/Host/Panel.h"
#include "Platform/Host/X11/X11HotKeyRegistrar.h"
#include "Platform/Services/HotKeyRegistrar.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef Status

using namespace lf;
using namespace lf::ui;
using lf::test::spinFor;
using lf::test::spinUntil;

namespace {

Display* display() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->display();
}

void keyEvent(KeySym sym, bool down) {
    XTestFakeKeyEvent(display(), XKeysymToKeycode(display(), sym), down, 0);
    XSync(display(), 0);
    spinFor(30);  // a hand takes a moment between keys
}

// Modifiers down in order, the key down and up, the modifiers up in reverse order.
void typeCombination(const std::vector<KeySym>& modifiers, KeySym key) {
    for (KeySym m : modifiers) keyEvent(m, true);
    keyEvent(key, true);
    keyEvent(key, false);
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) keyEvent(*it, false);
}

}  // namespace

TEST(ShortcutRecorderXvfb, ModifierPressesWaitForTheKeyAndTheRecordedKeyFires) {
    LF_RUN_ON_XVFB();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    QtMainLoop loop;
    test::TempDir dir;
    Defaults defaults(dir.path() / "defaults.json");
    auto x11 = host::X11HotKeyRegistrar::open();
    ASSERT_TRUE(x11);
    DesktopHotKeyRegistrar registrar(*x11);
    HotKeyCenter center(registrar, defaults);
    std::vector<ShortcutAction> fired;
    center.start([&](ShortcutAction a) { fired.push_back(a); });
    ShortcutsSettingsView page{&center, &defaults};

    host::Window window("Shortcuts");
    const Size size{560, 720};
    window.setRoot(ZStack(Alignment::topLeading(),
                          {View(ui::Color::hex("#1A1B1E")), View(page).foregroundColor(ui::Color::hex("#F5F6F8"))})
                       .frame(size.width, size.height, Alignment::topLeading()));
    window.setFrame({40, 40, size.width, size.height});
    window.show();
    window.makeKey();
    ASSERT_TRUE(spinUntil([&] { return window.paintCount() > 0 && window.isKey(); }));
    auto label = [&] {
        for (const auto& f : window.graph().inspect(size))
            if (f.tag == "recorder.openChat") return f.text;
        return std::string("?");
    };
    auto startRecording = [&] {
        const auto rec = frameOfTag(window.graph().inspect(size), "recorder.openChat");
        EXPECT_TRUE(rec);
        if (!rec) return false;
        const ui::Rect frame = window.frame();
        XTestFakeMotionEvent(display(), -1, int(frame.x + rec->midX()), int(frame.y + rec->midY()), 0);
        XSync(display(), 0);
        // At a person's pace: two clicks in quick succession make a double click.
        spinFor(700);
        XTestFakeButtonEvent(display(), 1, 1, 0);
        XTestFakeButtonEvent(display(), 1, 0, 0);
        XSync(display(), 0);
        return spinUntil([&] { return label() == "Press keys\u2026"; }, 5000);
    };
    auto stored = [&] { return ShortcutLogic::hotKey(ShortcutAction::openChat, defaults); };

    struct Case {
        const char* name;
        std::vector<KeySym> modifiers;
        KeySym key;
        ShortcutSpec want;
        const char* label;
    };
    const Case cases[] = {
        {"Ctrl", {XK_Control_L}, XK_j, {38, 0x40000}, "Ctrl+J"},
        {"Alt", {XK_Alt_L}, XK_j, {38, 0x80000}, "Alt+J"},
        {"Shift", {XK_Shift_L}, XK_k, {40, 0x20000}, "Shift+K"},
        {"Super", {XK_Super_L}, XK_k, {40, 0x100000}, "Super+K"},
        {"Super and Shift", {XK_Super_L, XK_Shift_L}, XK_u, {32, 0x120000}, "Shift+Super+U"},
        {"Ctrl and Alt, right hand", {XK_Control_R, XK_Alt_R}, XK_o, {31, 0xC0000}, "Ctrl+Alt+O"},
        {"a function key", {XK_Control_L}, XK_F5, {0x60, 0x40000}, "Ctrl+F5"},
        {"Escape with a modifier", {XK_Control_L}, XK_Escape, {0x35, 0x40000}, "Ctrl+Esc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(startRecording()) << label();
        typeCombination(c.modifiers, c.key);
        ASSERT_TRUE(spinUntil([&] { return label() == c.label; }, 5000)) << label();
        EXPECT_EQ(stored(), c.want);
        EXPECT_TRUE(center.isRegistered(ShortcutAction::openChat));
    }

    // Modifiers alone, one after the other and together, and Escape alone record nothing: the recording goes on.
    ASSERT_TRUE(startRecording());
    typeCombination({}, XK_Control_L);
    typeCombination({XK_Shift_L}, XK_Super_L);
    typeCombination({}, XK_Alt_L);
    typeCombination({}, XK_Escape);
    spinFor(150);
    EXPECT_EQ(label(), "Press keys\u2026");
    EXPECT_EQ(stored(), (ShortcutSpec{0x35, 0x40000}));
    // The next key with a modifier ends it: Ctrl+J, grabbed from the desktop at once.
    typeCombination({XK_Control_L}, XK_j);
    ASSERT_TRUE(spinUntil([&] { return label() == "Ctrl+J"; }, 5000)) << label();
    EXPECT_EQ(stored(), (ShortcutSpec{38, 0x40000}));
    fired.clear();
    typeCombination({XK_Control_L}, XK_j);
    ASSERT_TRUE(spinUntil([&] { return !fired.empty(); }, 5000));
    EXPECT_EQ(fired, std::vector<ShortcutAction>{ShortcutAction::openChat});
}
