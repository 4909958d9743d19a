// The shortcut logic's registrar over a desktop backend: answers mapped to status codes, presses routed back, and the
// whole chain (hot-key centre, registrar, X11 grabs) on a private Xvfb with presses typed through XTest.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <map>

#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Host/HotKeyRegistrar.h"
#include "Platform/Host/X11/X11HotKeyRegistrar.h"
#include "Platform/Services/HotKeyRegistrar.h"
#include "support/TempHome.h"
#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace lf;

namespace {

// A desktop backend that answers what the test says and presses ids on demand.
class ScriptedBackend final : public host::HotKeyRegistrar {
  public:
    // Backend id to key code and flag bits. Only accepted registrations get in, so the map shows
    // what the registrar holds at the moment.
    std::map<std::uint32_t, std::pair<std::uint16_t, std::uint64_t>> held;
    host::HotKeyResult answer = host::HotKeyResult::ok;

    host::HotKeyResult registerHotKey(std::uint32_t id, std::uint16_t keyCode, std::uint64_t flags) override {
        if (answer == host::HotKeyResult::ok) held[id] = {keyCode, flags};
        return answer;
    }
    void unregisterHotKey(std::uint32_t id) override { held.erase(id); }
    // Does not look the id up in held, so a test can also press ids that were never registered or
    // are already released.
    void press(std::uint32_t id) { deliverPress(id); }
    // The registrar picks the backend ids itself; a test finds one by its key code, which works as
    // long as no two held combinations share a key.
    std::optional<std::uint32_t> idOf(std::uint16_t keyCode) const {
        for (const auto& [id, combo] : held)
            if (combo.first == keyCode) return id;
        return std::nullopt;
    }
};

// Modifier bits as callers of the registrar pass them. The backend gets different ones: control |
// option goes in as 4096 | 2048 and arrives as 0x40000 | 0x80000.
constexpr std::uint32_t cmd = 256, shift = 512, option = 2048, control = 4096;

}  // namespace

TEST(DesktopHotKeyRegistrar, AnswersBecomeStatusCodesAndPressesComeBackAsTheCombination) {
    ScriptedBackend backend;
    DesktopHotKeyRegistrar registrar(backend);
    std::vector<HotKeyIdentifier> pressed;
    registrar.installHandler([&](HotKeyIdentifier id) {
        pressed.push_back(id);
        return HotKeyStatus::noErr;
    });

    const std::pair<host::HotKeyResult, int> answers[] = {
        {host::HotKeyResult::heldByAnotherApplication, HotKeyStatus::eventHotKeyExistsErr},
        {host::HotKeyResult::invalid, HotKeyStatus::eventHotKeyInvalidErr},
        {host::HotKeyResult::unavailable, HotKeyStatus::unavailable},
    };
    for (auto [answer, status] : answers) {
        backend.answer = answer;
        // The same key and identifier are refused three times and then accepted further down, so a
        // refusal must leave nothing behind that blocks a later attempt.
        auto result = registrar.registerHotKey(46, control | option, {HotKeyCenter::kSignature, 7});
        EXPECT_EQ(result.status, status);
        EXPECT_FALSE(result.ref);
    }
    EXPECT_TRUE(backend.held.empty());

    backend.answer = host::HotKeyResult::ok;
    auto mute = registrar.registerHotKey(46, control | option, {HotKeyCenter::kSignature, 7});
    auto capture = registrar.registerHotKey(1, cmd | shift, {HotKeyCenter::kSignature, 11});
    ASSERT_TRUE(mute.ref && capture.ref);
    // The backend holds the stored flag bits: ⌃⌥ and ⌘⇧.
    EXPECT_EQ(backend.held[*backend.idOf(46)].second, 0x40000u | 0x80000u);
    EXPECT_EQ(backend.held[*backend.idOf(1)].second, 0x100000u | 0x20000u);

    backend.press(*backend.idOf(1));
    backend.press(*backend.idOf(46));
    backend.press(999);  // not ours
    // The handler gets the caller's identifiers (11, then 7) in the order of the presses, not the
    // backend's ids, and the unknown id adds nothing.
    EXPECT_EQ(pressed, (std::vector<HotKeyIdentifier>{{HotKeyCenter::kSignature, 11}, {HotKeyCenter::kSignature, 7}}));

    // Dropping one releases exactly its backend id.
    const auto muteId = *backend.idOf(46);
    // The backend id had to be read before this call, since idOf(46) finds nothing once the
    // combination is released.
    registrar.unregisterHotKey(*mute.ref);
    EXPECT_FALSE(backend.held.count(muteId));
    EXPECT_TRUE(backend.idOf(1).has_value());
    // A press that still arrives for the released id must not reach the handler, so the count
    // stays at 2.
    backend.press(muteId);
    EXPECT_EQ(pressed.size(), 2u);
}

TEST(DesktopHotKeyRegistrar, TheHotKeyCentreHearsKeysTypedOnTheDesktop) {
    LF_RUN_ON_XVFB();
    auto x11 = host::X11HotKeyRegistrar::open();
    ASSERT_TRUE(x11);
    DesktopHotKeyRegistrar registrar(*x11);
    test::TempDir dir;
    // The store's file is in a fresh temporary folder, so no saved shortcuts change the
    // combinations typed below.
    Defaults store(dir.path() / "defaults.json");
    HotKeyCenter center(registrar, store);
    std::vector<ShortcutAction> actions;
    // The centre registers its shortcuts here, so the grabs are in place before any key is typed.
    center.start([&](ShortcutAction a) { actions.push_back(a); });
    EXPECT_TRUE(center.conflicts().empty());
    EXPECT_TRUE(center.isRegistered(ShortcutAction::muteToggle));

    // A second connection to the same display, separate from the registrar's, plays the keyboard.
    Display* typist = XOpenDisplay(nullptr);
    ASSERT_TRUE(typist);
    // Modifiers go down first and come up last, in reverse order, so they are all held while the
    // key is struck. XTest takes key codes, hence the lookup from key symbols. XSync sends the
    // requests and waits until the server has handled them.
    auto tap = [&](std::vector<KeySym> mods, KeySym key) {
        auto code = [&](KeySym s) { return XKeysymToKeycode(typist, s); };
        for (KeySym m : mods) XTestFakeKeyEvent(typist, code(m), True, 0);
        XTestFakeKeyEvent(typist, code(key), True, 0);
        XTestFakeKeyEvent(typist, code(key), False, 0);
        for (auto it = mods.rbegin(); it != mods.rend(); ++it) XTestFakeKeyEvent(typist, code(*it), False, 0);
        XSync(typist, False);
    };
    // Presses arrive through Qt's event loop, so waiting has to process events rather than sleep;
    // it gives up after 20 seconds.
    auto spinUntil = [](const std::function<bool()>& done) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    };

    tap({XK_Control_L, XK_Alt_L}, XK_m);             // ⌃⌥M
    tap({XK_Super_L, XK_Shift_L}, XK_s);             // ⌘⇧S
    tap({XK_Control_L, XK_Alt_L}, XK_bracketright);  // ⌃⌥]
    ASSERT_TRUE(spinUntil([&] { return actions.size() == 3; })) << actions.size();
    // The order matters as well: the actions must follow the order in which the keys were typed.
    EXPECT_EQ(actions, (std::vector<ShortcutAction>{ShortcutAction::muteToggle, ShortcutAction::captureScreen,
                                                    ShortcutAction::nextPill}));

    // After termination's unregisterAll nothing reaches the centre.
    center.unregisterAll();
    tap({XK_Control_L, XK_Alt_L}, XK_m);
    // A press that must not come cannot be waited for, so events are processed for a fixed 150 ms
    // and the count must still be 3.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(actions.size(), 3u);
    XCloseDisplay(typist);
}
