// The island on a real desktop: its panel, monitors and window lookup on a private Xvfb (the test plays the window
// manager where EWMH properties are needed), session events on a private D-Bus, and the unavailable paths offscreen.
#include "App/Island/IslandDesktop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QWindow>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Host/KeyCodes.h"
#include "Platform/Host/X11/X11WindowList.h"
#include "Platform/Host/X11Workspace.h"
#include "support/IslandRig.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Bool
#undef Status
#undef None
#undef KeyPress
#undef KeyRelease

using namespace lf;
using lf::test::spinFor;
using lf::test::spinUntil;
using test::IslandRig;

namespace {

// Drains the log writer before opening the file, so that counts taken from the text include lines
// logged just before the call. A log file that cannot be opened gives an empty string, in which no
// notice is found.
std::string appLogText() {
    AppLogWriter::drain();
    std::ifstream in(Paths::logsDir() / "lf.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search resumes one character after each match, so overlapping matches count too: "aa" occurs
// twice in "aaa". The notices counted here cannot overlap themselves, so for them the count is the
// number of times they were logged.
std::size_t occurrences(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
    return count;
}

// A client of its own on the test's X server: it makes windows, moves the pointer and plays the window manager.
struct Desktop {
    // Null when no X server can be reached. The methods below hand it to Xlib unchecked, so each
    // test asserts it before using anything else here.
    Display* d = XOpenDisplay(nullptr);
    ::Window root = d ? DefaultRootWindow(d) : 0;
    // Closing the connection also destroys the windows made through it, so no test has to destroy
    // its own.
    ~Desktop() {
        if (d) XCloseDisplay(d);
    }
    // False makes the server create an atom it does not know yet, so a property name works here
    // even before anyone else has used it.
    Atom atom(const char* name) { return XInternAtom(d, name, False); }
    // For format 32 Xlib reads an array of C longs, whatever their size, and not 32-bit integers.
    // The values must therefore stay a vector of long, also for atoms and window ids.
    void setCardinals(::Window w, const char* property, Atom type, std::vector<long> values) {
        XChangeProperty(d, w, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    }
    ::Window window(int x, int y, int w, int h, long events) {
        XSetWindowAttributes a{};
        a.event_mask = events;
        a.override_redirect = False;
        ::Window win = XCreateWindow(d, root, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), 0,
                                     CopyFromParent, InputOutput, CopyFromParent, CWEventMask, &a);
        XMapWindow(d, win);
        // The panel and the monitors talk to the server over other connections. Waiting until the
        // server has handled the requests means that they find the window already there.
        XSync(d, False);
        return win;
    }
    // Moves the real pointer of screen 0 to a position counted from the top left, as input from a
    // device would, so both window events and raw events follow from it.
    void pointer(int x, int y) {
        XTestFakeMotionEvent(d, 0, x, y, 0);
        XSync(d, False);
    }
    // A faked button goes to whatever lies under the pointer, so the pointer is moved first. Press
    // and release are both sent, which leaves no button held for the next step.
    void click(int x, int y) {
        pointer(x, y);
        XTestFakeButtonEvent(d, 1, True, 0);
        XTestFakeButtonEvent(d, 1, False, 0);
        XSync(d, False);
    }
    // Reads at most 64 items. A property that is absent, of another type or not in format 32 gives
    // an empty vector, which a caller cannot tell from a property that is present but empty.
    std::vector<unsigned long> cardinals(::Window w, const char* property, Atom type) {
        Atom actual = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::vector<unsigned long> out;
        if (XGetWindowProperty(d, w, atom(property), 0, 64, False, type, &actual, &format, &count, &after, &data) ==
                Success &&
            data && format == 32) {
            auto* values = reinterpret_cast<unsigned long*>(data);
            // Xlib delivers each 32-bit item in a long, which may arrive sign-extended where long
            // has 64 bits. The mask brings 0xFFFFFFFF back to that value, so it compares equal to
            // the constant in the tests.
            for (unsigned long i = 0; i < count; ++i) out.push_back(values[i] & 0xFFFFFFFFul);
        }
        if (data) XFree(data);
        return out;
    }
    // Takes the presses out of the queue as it counts them, so a second call reports only newer
    // ones and a caller that polls must add up the results. The window must have been made with
    // ButtonPressMask, or the count stays 0.
    int buttonPresses(::Window w) {
        XSync(d, False);
        int n = 0;
        XEvent e;
        while (XCheckWindowEvent(d, w, ButtonPressMask, &e)) ++n;
        return n;
    }
};

ui::View placeholder() {
    return ui::View(ui::Color::rgb(0.1, 0.1, 0.12));
}

}  // namespace

TEST(IslandDesktop, PanelSitsTopCentreOpensOnHoverAndLetsClicksThrough) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    // A window of another client under the whole top of the screen.
    ::Window below = desk.window(0, 0, 1280, 700, ButtonPressMask);

    // The panel and the events are declared before the rig because its controller is given
    // pointers to them: locals go in reverse order, so the controller is gone before what it
    // points to.
    IslandDesktopPanel panel(placeholder);
    IslandDesktopEvents events(host::EventMonitors::shared(), host::DesktopSession::shared(), Workspace::shared());
    IslandRig rig;
    rig.prepare();
    rig.state->openOnHover = true;
    IslandEnvironment env = rig.environment();
    env.panel = &panel;
    env.events = &events;
    env.screens = &ScreenProvider::system();
    // The environment is filled in completely before the controller is built from it: the desktop
    // panel, events and screens take the place of the rig's own.
    rig.island = std::make_unique<IslandWindowController>(env);
    rig.state->mode = IslandMode::hidden;
    panel.show();
    int localDowns = 0;
    auto downs = events.addLocalMouseMonitor(IslandMouseEvent::leftDown, [&] { ++localDowns; });

    // Top centre of the 1280 × 800 screen, in global (bottom-left) points and on the X server.
    EXPECT_EQ(panel.frame(), (ui::Rect{280, 240, 720, 560}));
    const ::Window id = panel.window().nativeId();
    // The window is mapped asynchronously and looked at here through another connection, so its
    // visibility has to be waited for.
    ASSERT_TRUE(spinUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(desk.d, id, &a) && a.map_state == IsViewable;
    }));
    int x = 0, y = 0;
    ::Window child;
    // Translating the window's own origin gives its place on the root even if a parent window lies
    // between them. X counts from the top: 280 is (1280 - 720) / 2, and y 0 is the same edge as
    // 240 + 560 = 800 in global points.
    XTranslateCoordinates(desk.d, id, desk.root, 0, 0, &x, &y, &child);
    EXPECT_EQ(x, 280);
    EXPECT_EQ(y, 0);
    // In EWMH this value stands for all desktops, so the panel stays when the user switches
    // workspace.
    EXPECT_EQ(desk.cardinals(id, "_NET_WM_DESKTOP", XA_CARDINAL), (std::vector<unsigned long>{0xFFFFFFFFul}));
    auto states = desk.cardinals(id, "_NET_WM_STATE", XA_ATOM);
    for (const char* s : {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        EXPECT_NE(std::find(states.begin(), states.end(), desk.atom(s)), states.end()) << s;
    EXPECT_TRUE(panel.window().ignoresMouseEvents());

    // The pointer at the hidden island (80 × 24 at the top centre) opens it.
    EXPECT_EQ(rig.mode(), IslandMode::hidden);
    // The hidden island spans x 600 to 680 and y 0 to 24 in X coordinates, so this point is well
    // inside it.
    desk.pointer(640, 10);
    ASSERT_TRUE(spinUntil([&] {
        rig.island->pointer().poll();
        return rig.mode() == IslandMode::expanded;
    }));
    EXPECT_FALSE(panel.window().ignoresMouseEvents());
    // A click on the island reaches the panel and its local monitors.
    desk.click(640, 10);
    EXPECT_TRUE(spinUntil([&] { return localDowns == 1; }));
    // The window below covers this point too, so a count of 0 shows that the panel kept the click
    // rather than sharing it.
    EXPECT_EQ(desk.buttonPresses(below), 0);

    // Outside the island, though still inside the panel's rectangle, a click reaches the window below.
    desk.pointer(290, 500);
    // The panel covers x 280 to 1000 and y 0 to 560 here, so only the poll, which compares the
    // pointer with the island itself, can make it let the mouse through. It has to run before the
    // click.
    rig.island->pointer().poll();
    EXPECT_TRUE(panel.window().ignoresMouseEvents());
    desk.click(290, 500);
    // Each look empties the queue, so the presses are summed over the rounds of waiting.
    int presses = 0;
    EXPECT_TRUE(spinUntil([&] { return (presses += desk.buttonPresses(below)) > 0; }));
    EXPECT_EQ(presses, 1);
    EXPECT_EQ(localDowns, 1);
}

TEST(IslandDesktop, RawMonitorsReportKeysPointerAndActiveWindowOnTheMainThread) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    auto monitors = host::EventMonitors::open();
    ASSERT_TRUE(monitors->globalAvailable());
    const auto mainThread = std::this_thread::get_id();

    std::vector<host::MonitoredKey> keys;
    // Gathered with |= so that a single call from another thread is remembered, whatever the later
    // calls do.
    bool offMain = false;
    auto k = monitors->addGlobalKeyMonitor([&](const host::MonitoredKey& key) {
        offMain |= std::this_thread::get_id() != mainThread;
        keys.push_back(key);
    });
    std::vector<std::string> mouse;
    std::vector<Subscription> subs;
    for (auto [kind, name] :
         {std::pair{host::MonitoredMouse::moved, "moved"}, std::pair{host::MonitoredMouse::leftDown, "down"},
          std::pair{host::MonitoredMouse::leftDragged, "dragged"}, std::pair{host::MonitoredMouse::leftUp, "up"}})
        subs.push_back(monitors->addGlobalMouseMonitor(kind, [&mouse, name = std::string(name)] {
            // One movement may be reported several times, so repeats in a row are folded into one
            // entry. The list then shows the order of the kinds and not their number.
            if (mouse.empty() || mouse.back() != name) mouse.push_back(name);
        }));
    int activations = 0;
    auto a = monitors->observeActiveWindow([&] { ++activations; });

    // Ctrl+Escape typed into another application.
    ::Window other = desk.window(10, 10, 100, 100, KeyPressMask);
    // X gives the focus only to a viewable window. No window manager runs here, so the window
    // became viewable when it was mapped, and nobody else would give it the focus.
    XSetInputFocus(desk.d, other, RevertToParent, CurrentTime);
    const ::KeyCode ctrl = XKeysymToKeycode(desk.d, XK_Control_L), esc = XKeysymToKeycode(desk.d, XK_Escape);
    XTestFakeKeyEvent(desk.d, ctrl, True, 0);
    XTestFakeKeyEvent(desk.d, esc, True, 0);
    XTestFakeKeyEvent(desk.d, esc, False, 0);
    XTestFakeKeyEvent(desk.d, ctrl, False, 0);
    XSync(desk.d, False);
    // Modifier keys alone are no key presses; they travel as flags.
    ASSERT_TRUE(spinUntil([&] { return !keys.empty(); }));
    // Four key events were sent, but only the press of Escape counts: both releases and the press
    // of Ctrl are left out, and Ctrl shows up in the flags alone.
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].keyCode, *host::virtualKeyForKeysym(XK_Escape));
    EXPECT_EQ(keys[0].modifierFlags, host::ModifierFlag::control);
    EXPECT_FALSE(offMain);
    // The other application still got its keys: raw events take nothing away.
    XEvent e;
    XSync(desk.d, False);
    EXPECT_TRUE(XCheckWindowEvent(desk.d, other, KeyPressMask, &e));

    desk.pointer(300, 300);
    XTestFakeButtonEvent(desk.d, 1, True, 0);
    desk.pointer(320, 320);
    XTestFakeButtonEvent(desk.d, 1, False, 0);
    XSync(desk.d, False);
    // The release is the last event sent, so once it has arrived the whole sequence can be
    // compared.
    ASSERT_TRUE(spinUntil([&] { return !mouse.empty() && mouse.back() == "up"; }));
    EXPECT_EQ(mouse, (std::vector<std::string>{"moved", "down", "dragged", "up"}));

    // A window manager would write this property on the root when the focus changes. None runs, so
    // the test writes it and the observer learns of it from the change.
    desk.setCardinals(desk.root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {static_cast<long>(other)});
    XSync(desk.d, False);
    EXPECT_TRUE(spinUntil([&] { return activations == 1; }));
}

TEST(IslandDesktop, FindsAnotherApplicationsWindowUnderItsOwnPanels) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    // Another process's ordinary window, partly under the island's panel.
    ::Window editor = desk.window(100, 50, 500, 300, 0);
    // The lookup has to skip the windows of its own process, so the editor needs the id of a
    // different one. The parent's serves, as it is a real process and not this one.
    const pid_t otherPid = getppid();
    desk.setCardinals(editor, "_NET_WM_PID", XA_CARDINAL, {otherPid});
    desk.setCardinals(editor, "_NET_WM_WINDOW_TYPE", XA_ATOM,
                      {static_cast<long>(desk.atom("_NET_WM_WINDOW_TYPE_NORMAL"))});
    // WM_CLASS holds two strings, the instance and then the class, each ended by a zero byte.
    // Adding the zeros as characters keeps them in the string, and size() counts them.
    const std::string cls = std::string("editor") + '\0' + "Editor" + '\0';
    XChangeProperty(desk.d, editor, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(cls.data()), static_cast<int>(cls.size()));
    const std::string title = "notes.txt — Editor";
    XChangeProperty(desk.d, editor, desk.atom("_NET_WM_NAME"), desk.atom("UTF8_STRING"), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));

    IslandDesktopPanel panel(placeholder);
    panel.setFrame({280, 240, 720, 560});
    panel.show();
    ASSERT_TRUE(spinUntil([&] {
        XWindowAttributes a;
        return XGetWindowAttributes(desk.d, panel.window().nativeId(), &a) && a.map_state == IsViewable;
    }));
    // Our panel on top in the stacking order, as a manager would list it.
    desk.setCardinals(desk.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW,
                      {static_cast<long>(editor), static_cast<long>(panel.window().nativeId())});
    // The stacking list runs from bottom to top, so the panel, named last, covers the editor. The
    // sync puts it on the server before the window list opens its own connection.
    XSync(desk.d, False);

    auto list = host::X11WindowList::open();
    ASSERT_TRUE(list);
    // The workspace and the drag below use the list without owning it, so it is declared first and
    // outlives them.
    host::X11Workspace workspace({.windows = list.get()});
    IslandDesktopDrag drag(
        *list, [&](const host::WindowInfo& w) { return workspace.applicationOf(w); },
        [](double) { return placeholder(); });

    // (300, 100) on the desktop is (300, 700) in global points: inside both the panel and the editor.
    auto found = drag.windowBoundsAtScreenPoint({300, 700});
    ASSERT_TRUE(found);
    // The editor's top is at 50 and its height 300 on a screen 800 high, so its lower edge in
    // global points is 800 - 50 - 300 = 450.
    EXPECT_EQ(found->first, (ui::Rect{100, 450, 500, 300}));
    EXPECT_EQ(found->second, otherPid);
    auto context = drag.windowContextAtPoint({300, 700});
    ASSERT_TRUE(context);
    const auto& window = std::get<prompt_context::Window>(*context);
    EXPECT_EQ(window.appName, "Editor");
    EXPECT_EQ(window.title, title);
    EXPECT_FALSE(window.url);
    // Outside the editor only our own panel is there: nothing.
    EXPECT_FALSE(drag.windowBoundsAtScreenPoint({900, 700}));

    // The ghost and the outline float above and below the island and let the mouse through.
    drag.showGhost({300, 700, 200.0 / 3, 200.0 / 3});
    drag.showHighlight(found->first);
    ASSERT_TRUE(drag.ghost() && drag.highlight());
    // The ghost is two levels above the outline, so it stays visible while it is dragged over the
    // outlined window.
    EXPECT_EQ(drag.ghost()->level(), host::WindowLevel::mainMenu + 4);
    EXPECT_EQ(drag.highlight()->level(), host::WindowLevel::mainMenu + 2);
    EXPECT_TRUE(drag.ghost()->ignoresMouseEvents());
    EXPECT_TRUE(drag.highlight()->ignoresMouseEvents());
    EXPECT_TRUE(spinUntil([&] { return drag.ghost()->alpha() > 0.99 && drag.highlight()->alpha() > 0.99; }));
    // The outline was given the global rectangle with y 450, but the host window's frame counts
    // from the top: 800 - 450 - 300 = 50, the editor's own position on the desktop.
    EXPECT_EQ(drag.highlight()->frame(), (ui::Rect{100, 50, 500, 300}));
}

TEST(IslandDesktop, OffscreenEveryDesktopFacilityIsUnavailableButLocalInputWorks) {
    // The rest of the test expects the facilities to be missing, which holds only off X11, so it
    // stops at once on the xcb platform.
    ASSERT_NE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    auto monitors = host::EventMonitors::open();
    EXPECT_FALSE(monitors->globalAvailable());
    // An address that leads nowhere, with the system bus turned off, keeps the result independent
    // of any bus running on the machine.
    host::DesktopSession session({.sessionBusAddress = "unix:path=/nonexistent/bus", .useSystemBus = false});
    EXPECT_FALSE(session.available());
    IslandDesktopEvents events(*monitors, session, Workspace::shared());
    int fired = 0;
    std::vector<Subscription> subs;
    subs.push_back(events.addGlobalKeyMonitor([&](const IslandKeyEvent&) { ++fired; }));
    subs.push_back(events.addGlobalMouseMonitor(IslandMouseEvent::moved, [&] { ++fired; }));
    subs.push_back(events.observeActivatedApplication([&](const RunningApplication&) { ++fired; }));
    subs.push_back(events.observeDesktop(DesktopEvent::sessionLocked, [&] { ++fired; }));
    subs.push_back(events.observeDesktop(DesktopEvent::screensDidSleep, [&] { ++fired; }));
    const std::string log = appLogText();
    // Two global monitors and two desktop events were asked for above, yet each notice may appear
    // only once. Asking still returns subscriptions, so callers need no special case.
    EXPECT_EQ(occurrences(log, "[EventMonitor] global event monitors unavailable on this platform\n"), 1u);
    EXPECT_EQ(occurrences(log, "[Desktop] session events unavailable on this platform\n"), 1u);

    // The app's own keys still reach the local monitors, which may swallow them before any window sees them.
    IslandDesktopPanel panel(placeholder);
    panel.show();
    std::vector<IslandKeyEvent> seen;
    bool swallow = true;
    subs.push_back(events.addLocalKeyMonitor([&](const IslandKeyEvent& k) {
        seen.push_back(k);
        return swallow;
    }));
    int downs = 0;
    subs.push_back(events.addLocalMouseMonitor(IslandMouseEvent::leftDown, [&] { ++downs; }));
    QWindow* window = nullptr;
    for (QWindow* w : QGuiApplication::topLevelWindows())
        if (w->isVisible()) window = w;
    ASSERT_TRUE(window);
    // sendEvent delivers before it returns, so nothing has to be waited for. The monitor returns
    // true, and that answer shows up as the event being accepted.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_TRUE(QCoreApplication::sendEvent(window, &escape) && escape.isAccepted());
    QKeyEvent n(QEvent::KeyPress, Qt::Key_N, Qt::MetaModifier | Qt::ShiftModifier, "N");
    QCoreApplication::sendEvent(window, &n);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].keyCode, *host::virtualKeyForKeysym(XK_Escape));
    EXPECT_EQ(seen[0].modifierFlags, host::ModifierFlag::control);
    // The code names the key and not the character typed: with Shift held the text is "N", but the
    // key is still the one for XK_n. Qt's Meta modifier arrives as command.
    EXPECT_EQ(seen[1].keyCode, *host::virtualKeyForKeysym(XK_n));
    EXPECT_EQ(seen[1].modifierFlags, host::ModifierFlag::command | host::ModifierFlag::shift);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &press);
    EXPECT_EQ(downs, 1);
    // The keys and the press above went to the app's own window, and none of them may reach the
    // global observers.
    EXPECT_EQ(fired, 0);

    // Browser addresses have no source here: absent, said once.
    RunningApplication firefox{"org.mozilla.firefox", "Firefox", 1};
    EXPECT_FALSE(WindowContextCapture::browserURL(firefox));
    EXPECT_FALSE(WindowContextCapture::browserURL(firefox));
    EXPECT_FALSE(WindowContextCapture::browserURL({"org.example.Other", "Other", 2}));
    EXPECT_EQ(occurrences(appLogText(), "[WindowContext] browser scripting unavailable on this platform\n"), 1u);
}

TEST(IslandDesktop, ScreenSaverSignalsLockAndUnlockTheSession) {
    // The daemon forks into the background once it has printed its address and process id, so
    // pclose returns while the bus keeps running.
    FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
    ASSERT_TRUE(out);
    char line[512] = {};
    std::string address, pidText;
    if (fgets(line, sizeof line, out)) address = line;
    if (fgets(line, sizeof line, out)) pidText = line;
    pclose(out);
    // popen succeeds even if the shell cannot find the program; only the missing output tells, and
    // then the test is skipped instead of failed.
    if (address.empty()) GTEST_SKIP() << "no dbus-daemon";
    address.erase(address.find_last_not_of("\n") + 1);
    const pid_t daemon = static_cast<pid_t>(std::stol(pidText));
    // The forked daemon is no child of the test and would outlive it. A destructor stops it on
    // each way out, including the early return of a failed ASSERT.
    struct Stop {
        pid_t pid;
        ~Stop() { kill(pid, SIGTERM); }
    } stop{daemon};

    {
        // A named connection separate from the session's own, so the signals really travel over
        // the bus. The block matters: Qt closes a named connection only once no QDBusConnection
        // object refers to it, so this one must be gone before disconnectFromBus below.
        QDBusConnection saver = QDBusConnection::connectToBus(QString::fromStdString(address), "saver");
        ASSERT_TRUE(saver.isConnected());
        ASSERT_TRUE(saver.registerService("org.freedesktop.ScreenSaver"));

        host::DesktopSession session({.sessionBusAddress = address, .useSystemBus = false});
        EXPECT_TRUE(session.available());
        std::vector<std::string> seen;
        bool offMain = false;
        const auto mainThread = std::this_thread::get_id();
        std::vector<Subscription> subs;
        subs.push_back(session.observe(host::SessionEvent::sessionLocked, [&] {
            offMain |= std::this_thread::get_id() != mainThread;
            seen.push_back("locked");
        }));
        subs.push_back(session.observe(host::SessionEvent::sessionUnlocked, [&] { seen.push_back("unlocked"); }));
        // The signal's one argument tells whether the saver is active: true has to be heard as a
        // lock, then false as an unlock.
        for (bool active : {true, false}) {
            QDBusMessage signal = QDBusMessage::createSignal("/org/freedesktop/ScreenSaver",
                                                             "org.freedesktop.ScreenSaver", "ActiveChanged");
            signal << active;
            ASSERT_TRUE(saver.send(signal));
        }
        EXPECT_TRUE(spinUntil([&] { return seen.size() == 2; }));
        EXPECT_EQ(seen, (std::vector<std::string>{"locked", "unlocked"}));
        EXPECT_FALSE(offMain);
        // An ended subscription hears nothing more.
        subs.clear();
        QDBusMessage again = QDBusMessage::createSignal("/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged");
        again << true;
        saver.send(again);
        // There is no event to wait for, so the condition never holds and the loop runs to its
        // limit, giving a stray delivery time to show up in the list.
        spinUntil([] { return false; }, 100);
        EXPECT_EQ(seen.size(), 2u);
    }
    QDBusConnection::disconnectFromBus("saver");
}
