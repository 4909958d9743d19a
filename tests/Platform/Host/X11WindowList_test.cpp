// The window list on a private Xvfb. The test plays the window manager: it creates the windows, publishes the EWMH
// properties a manager would, and receives the activation requests.
#include "Platform/Host/X11/X11WindowList.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Platform/Host/EventMonitors.h"
#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace lf;
using namespace lf::host;

namespace {

// The connection that plays the manager, separate from the one the list opens for itself. Requests
// wait in Xlib's buffer here, so a test calls XSync after its last change and before it questions
// the list; create() does so itself. Tests check d before they use anything else.
struct Desktop {
    Display* d = XOpenDisplay(nullptr);
    Window root = d ? DefaultRootWindow(d) : 0;
    ~Desktop() {
        if (d) XCloseDisplay(d);
    }
    Atom atom(const char* name) { return XInternAtom(d, name, False); }
    // Serves any property of 32-bit items: numbers, atoms and window ids. For format 32 Xlib reads
    // an array of C longs, even where a long has 64 bits, hence the vector of long. The old value
    // is replaced, and nothing is flushed.
    void setCardinals(Window w, const char* property, Atom type, std::vector<long> values) {
        XChangeProperty(d, w, atom(property), type, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(values.data()), static_cast<int>(values.size()));
    }
    // Tests fill this with designated initializers, so the fields they name must come in the order
    // declared here. Whatever is left out sets no property at all, which is a case of its own for
    // the list.
    struct Spec {
        int x, y, w, h;
        // 0 means the window gets no _NET_WM_PID.
        long pid = 0;
        std::string instance, cls;
        // utf8Name becomes _NET_WM_NAME; legacyName becomes WM_NAME of type STRING, whose bytes
        // are Latin-1.
        std::optional<std::string> utf8Name, legacyName;
        std::optional<const char*> type;
        // Left, right, top, bottom, the order _NET_FRAME_EXTENTS has.
        std::vector<long> extents;
        std::optional<long> desktop;
        bool hidden = false;
        bool map = true;
    };
    Window create(const Spec& s) {
        XSetWindowAttributes attributes{};
        // The border is 0 wide, so the window covers exactly w by h pixels and expected frames
        // need no allowance for it.
        Window w = XCreateWindow(d, root, s.x, s.y, static_cast<unsigned>(s.w), static_cast<unsigned>(s.h), 0,
                                 CopyFromParent, InputOutput, CopyFromParent, 0, &attributes);
        if (s.pid) setCardinals(w, "_NET_WM_PID", XA_CARDINAL, {s.pid});
        if (!s.instance.empty() || !s.cls.empty()) {
            // WM_CLASS is two strings, each ended by a null byte: "code" and "Code" give 4 + 1 + 4
            // + 1 = 10 bytes. The length has to come from size(), since a C string function would
            // stop after the instance.
            std::string both = s.instance + '\0' + s.cls + '\0';
            XChangeProperty(d, w, XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(both.data()), static_cast<int>(both.size()));
        }
        if (s.utf8Name)
            XChangeProperty(d, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.utf8Name->data()),
                            static_cast<int>(s.utf8Name->size()));
        if (s.legacyName)
            XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(s.legacyName->data()),
                            static_cast<int>(s.legacyName->size()));
        if (s.type) setCardinals(w, "_NET_WM_WINDOW_TYPE", XA_ATOM, {static_cast<long>(atom(*s.type))});
        if (!s.extents.empty()) setCardinals(w, "_NET_FRAME_EXTENTS", XA_CARDINAL, s.extents);
        if (s.desktop) setCardinals(w, "_NET_WM_DESKTOP", XA_CARDINAL, {*s.desktop});
        if (s.hidden) setCardinals(w, "_NET_WM_STATE", XA_ATOM, {static_cast<long>(atom("_NET_WM_STATE_HIDDEN"))});
        // Mapping comes after the properties, so the window is complete by the time it shows.
        if (s.map) XMapWindow(d, w);
        // Waits until the server has carried out everything above; otherwise the list, asking over
        // another connection, could find the window half described.
        XSync(d, False);
        return w;
    }
};

// Another running process to own the "other application's" windows.
struct OtherProcess {
    // Both processes go on into the constructor body from here. The parent holds the child's id,
    // the child holds 0 and stays there until it is killed.
    pid_t pid = fork();
    OtherProcess() {
        if (pid == 0) {
            pause();
            // _exit and not exit or a return: the child must not go on into the test, nor run the
            // exit handlers and flush the buffers it copied from the parent.
            _exit(0);
        }
    }
    ~OtherProcess() {
        kill(pid, SIGKILL);
        // Collects the killed child, so no zombie is left for the rest of the run.
        waitpid(pid, nullptr, 0);
    }
};

std::vector<std::string> titles(const std::vector<WindowInfo>& windows) {
    std::vector<std::string> out;
    for (const auto& w : windows) out.push_back(w.title);
    return out;
}

}  // namespace

// Of the eleven windows made here five are expected back. Each of the others has one reason to be
// left out: a dock, our own process, hidden, on another desktop, not mapped, or with neither a pid
// nor a class.
TEST(X11WindowList, ListsOtherApplicationsWindowsFrontToBack) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    OtherProcess other;
    const long otherPid = other.pid;
    const long ownPid = getpid();

    Window editor = desk.create({.x = 100,
                                 .y = 100,
                                 .w = 400,
                                 .h = 300,
                                 .pid = otherPid,
                                 .instance = "code",
                                 .cls = "Code",
                                 .utf8Name = "main.cpp — Éditeur",
                                 .type = "_NET_WM_WINDOW_TYPE_NORMAL",
                                 .extents = {2, 3, 30, 4}});
    Window dock = desk.create({.x = 0,
                               .y = 0,
                               .w = 1280,
                               .h = 40,
                               .pid = otherPid,
                               .instance = "panel",
                               .cls = "Panel",
                               .utf8Name = "panel",
                               .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    // Lies wholly inside the editor and above it in the stacking list, so the hit test at (200,
    // 200) has to look through it.
    Window mine = desk.create({.x = 150,
                               .y = 150,
                               .w = 100,
                               .h = 100,
                               .pid = ownPid,
                               .instance = "ledgefinch",
                               .cls = "LedgeFinch",
                               .utf8Name = "hub"});
    Window dialog = desk.create({.x = 600,
                                 .y = 100,
                                 .w = 200,
                                 .h = 100,
                                 .pid = otherPid,
                                 .instance = "code",
                                 .cls = "Code",
                                 .utf8Name = "Save?",
                                 .type = "_NET_WM_WINDOW_TYPE_DIALOG"});
    // 0xe9 is é in Latin-1 and not valid UTF-8 by itself; the title expected below is UTF-8
    // "café", so the list has to convert it.
    Window legacy = desk.create({.x = 900,
                                 .y = 500,
                                 .w = 100,
                                 .h = 80,
                                 .pid = otherPid,
                                 .instance = "xterm",
                                 .cls = "XTerm",
                                 .legacyName = std::string("caf\xe9")});
    // xterm sets no _NET_WM_PID: its WM_CLASS names it all the same.
    Window oldXterm =
        desk.create({.x = 1000, .y = 300, .w = 80, .h = 60, .instance = "xterm", .cls = "XTerm",
                     .utf8Name = "old xterm"});
    // Still mapped: only the hidden state in _NET_WM_STATE tells it from a visible window.
    Window minimized =
        desk.create({.x = 100, .y = 100, .w = 50, .h = 50, .pid = otherPid, .utf8Name = "minimized", .hidden = true});
    Window elsewhere =
        desk.create({.x = 100, .y = 100, .w = 50, .h = 50, .pid = otherPid, .utf8Name = "desk 2", .desktop = 1});
    // 0xFFFFFFFF is the EWMH value for a window on all desktops, so it is listed though the
    // current desktop is 0.
    Window sticky = desk.create(
        {.x = 1200, .y = 700, .w = 50, .h = 50, .pid = otherPid, .utf8Name = "sticky", .desktop = 0xFFFFFFFF});
    Window unmapped =
        desk.create({.x = 100, .y = 100, .w = 50, .h = 50, .pid = otherPid, .utf8Name = "unmapped", .map = false});
    // Without a pid and without WM_CLASS nothing tells whose window it is. The old xterm lacks
    // only the pid and is listed.
    Window nobody = desk.create({.x = 100, .y = 100, .w = 50, .h = 50, .utf8Name = "no pid"});
    // Makes desktop 1 another desktop. Windows that have no _NET_WM_DESKTOP are expected in the
    // list all the same.
    desk.setCardinals(desk.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
    // Bottom to top, as the manager publishes it.
    desk.setCardinals(desk.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW,
                      {long(editor), long(dock), long(mine), long(dialog), long(legacy), long(oldXterm), long(minimized),
                       long(elsewhere), long(sticky), long(unmapped), long(nobody)});
    XSync(desk.d, False);

    auto list = X11WindowList::open();
    ASSERT_TRUE(list);
    auto windows = list->windows();
    // The published order reversed, with the left-out windows gone.
    EXPECT_EQ(titles(windows),
              (std::vector<std::string>{"sticky", "old xterm", "café", "Save?", "main.cpp — Éditeur"}));
    ASSERT_EQ(windows.size(), 5u);
    // The old xterm: a pid of 0 stands for an owner that is not known.
    EXPECT_EQ(windows[1].pid, 0);
    EXPECT_EQ(windows[1].wmClass, "XTerm");
    const WindowInfo& e = windows[4];
    EXPECT_EQ(e.id, editor);
    EXPECT_EQ(e.pid, otherPid);
    EXPECT_EQ(e.wmInstance, "code");
    EXPECT_EQ(e.wmClass, "Code");
    // The frame includes the decorations: left 2, right 3, top 30, bottom 4.
    EXPECT_EQ(e.frame, (ui::Rect{98, 70, 405, 334}));

    // The window under a point: our own window and the dock above the editor do not count; the title bar does.
    struct Case {
        ui::Point point;
        std::optional<std::uint64_t> window;
    };
    // The editor's frame starts at 100 - 2 = 98 and 100 - 30 = 70 and measures 400 + 2 + 3 = 405
    // by 300 + 30 + 4 = 334. Its right and bottom edges, 503 and 404, are outside: (502, 403)
    // hits, (503, 404) does not. (99, 71) is on the decorations, (97, 71) just left of them, and
    // (20, 20) on the dock alone.
    const Case cases[] = {
        {{200, 200}, editor}, {{20, 20}, std::nullopt}, {{99, 71}, editor},   {{97, 71}, std::nullopt},
        {{650, 150}, dialog}, {{950, 550}, legacy},     {{502, 403}, editor}, {{503, 404}, std::nullopt},
        {{1010, 310}, oldXterm},
    };
    for (const auto& c : cases) {
        auto hit = list->windowAtPoint(c.point);
        EXPECT_EQ(hit ? std::optional<std::uint64_t>(hit->id) : std::nullopt, c.window)
            << c.point.x << "," << c.point.y;
    }

    // The active window is reported whoever owns it.
    EXPECT_EQ(list->activeWindow(), std::nullopt);
    // The root has no _NET_ACTIVE_WINDOW yet, which means no active window.
    EXPECT_EQ(list->activeWindowId(), std::nullopt);
    desk.setCardinals(desk.root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(mine)});
    XSync(desk.d, False);
    auto active = list->activeWindow();
    ASSERT_TRUE(active);
    EXPECT_EQ(active->id, mine);
    EXPECT_EQ(list->activeWindowId(), std::optional<std::uint64_t>(mine));
    EXPECT_EQ(active->pid, ownPid);
    EXPECT_EQ(active->title, "hub");

    // A window that is gone is skipped, not an error.
    XDestroyWindow(desk.d, dialog);
    // The stacking list is not published again, so it still names the destroyed dialog and the
    // list meets an id that no longer exists.
    XSync(desk.d, False);
    EXPECT_EQ(titles(list->windows()), (std::vector<std::string>{"sticky", "old xterm", "café", "main.cpp — Éditeur"}));

    // Without the manager's stacking list, the root's children in stacking order serve.
    XDeleteProperty(desk.d, desk.root, desk.atom("_NET_CLIENT_LIST_STACKING"));
    // Root children come bottom to top, in order of creation until one is raised. The raise puts
    // the editor last, hence first in the result, and the same windows as before are left out.
    XRaiseWindow(desk.d, editor);
    XSync(desk.d, False);
    EXPECT_EQ(titles(list->windows()),
              (std::vector<std::string>{"main.cpp — Éditeur", "sticky", "old xterm", "café"}));
}

// Which way activate() takes depends on the root's _NET_SUPPORTED: absent in the first half,
// naming _NET_ACTIVE_WINDOW in the second.
TEST(X11WindowList, ActivationGoesThroughTheWindowManager) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    OtherProcess other;
    Window a = desk.create({.x = 0, .y = 0, .w = 100, .h = 100, .pid = other.pid, .utf8Name = "a"});
    Window b = desk.create({.x = 50, .y = 50, .w = 100, .h = 100, .pid = other.pid, .utf8Name = "b"});
    auto list = X11WindowList::open();
    ASSERT_TRUE(list);

    // No manager: the window is raised and focused directly.
    ASSERT_TRUE(list->activate(a));
    Window focus = 0;
    int revert = 0;
    // Asked at once and without a retry, so the focus change must have reached the server by the
    // time activate() returned.
    XGetInputFocus(desk.d, &focus, &revert);
    EXPECT_EQ(focus, a);
    Window r = 0, p = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(desk.d, desk.root, &r, &p, &children, &n));
    ASSERT_GE(n, 2u);
    // XQueryTree gives the children bottom to top: the last one is the topmost.
    EXPECT_EQ(children[n - 1], a);
    // Xlib allocated the array; the caller frees it.
    XFree(children);

    // With a manager that supports it, the request goes to the manager as a pager's.
    desk.setCardinals(desk.root, "_NET_SUPPORTED", XA_ATOM, {long(desk.atom("_NET_ACTIVE_WINDOW"))});
    // Messages to a manager are sent to the root for clients that select this mask, so the test
    // has to select it to receive the request. The XSync below puts the selection in place before
    // activate() runs.
    XSelectInput(desk.d, desk.root, SubstructureRedirectMask);
    XSync(desk.d, False);
    ASSERT_TRUE(list->activate(b));
    XEvent event{};
    bool received = false;
    // Up to 200 rounds with 5 ms of sleep, about a second. XPending does not block, where a bare
    // XNextEvent would hang the test if no message came.
    for (int i = 0; i < 200 && !received; ++i) {
        while (XPending(desk.d)) {
            XNextEvent(desk.d, &event);
            if (event.type == ClientMessage && event.xclient.message_type == desk.atom("_NET_ACTIVE_WINDOW"))
                received = true;
        }
        if (!received) usleep(5000);
    }
    ASSERT_TRUE(received);
    EXPECT_EQ(event.xclient.window, b);
    // The message's source field: 2 marks a pager, that is, a direct wish of the user, where 1
    // would be an ordinary application.
    EXPECT_EQ(event.xclient.data.l[0], 2);
}

// The active window id is kept between questions; whatever the manager changes before a question is what it answers,
// also when the change's notice was read during another question (the window list) or came among other changes.
TEST(X11WindowList, TheActiveWindowFollowsEveryChangeTheManagerMakes) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    OtherProcess other;
    Window a = desk.create({.x = 0, .y = 0, .w = 100, .h = 100, .pid = other.pid, .utf8Name = "a"});
    Window b = desk.create({.x = 50, .y = 50, .w = 100, .h = 100, .pid = other.pid, .utf8Name = "b"});
    desk.setCardinals(desk.root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW, {long(a), long(b)});
    XSync(desk.d, False);
    auto list = X11WindowList::open();
    ASSERT_TRUE(list);
    // Asked before the property exists, so the list starts with "none" as its kept answer and the
    // first step has to replace it.
    EXPECT_EQ(list->activeWindowId(), std::nullopt);

    // How the list is questioned after a step's changes: for the id at once, for the windows first
    // and then the id, or for the full description of the active window.
    enum class Then { ask, listFirst, describe };
    struct Step {
        const char* what;
        std::vector<std::optional<Window>> changes;  // nullopt: the property deleted
        Then then;
        std::optional<Window> expected;
    };
    // The steps share one list and one root, so each starts from what the one before left:
    // "unchanged" writes nothing and still expects a. A property that holds window 0 and a deleted
    // one both count as no active window.
    const Step steps[] = {
        {"first set", {a}, Then::ask, a},
        {"unchanged", {}, Then::ask, a},
        {"another window", {b}, Then::ask, b},
        {"seen while listing", {a}, Then::listFirst, a},
        {"several in a row, the last counts", {b, a, b}, Then::ask, b},
        {"none active", {Window(0)}, Then::ask, std::nullopt},
        {"deleted, then set", {std::nullopt, a}, Then::describe, a},
        {"deleted", {std::nullopt}, Then::ask, std::nullopt},
        {"back again", {b}, Then::describe, b},
    };
    for (const Step& step : steps) {
        for (const auto& change : step.changes) {
            if (change)
                desk.setCardinals(desk.root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(*change)});
            else
                XDeleteProperty(desk.d, desk.root, desk.atom("_NET_ACTIVE_WINDOW"));
            // Other root properties change around it, as a manager's do.
            desk.setCardinals(desk.root, "_NET_CURRENT_DESKTOP", XA_CARDINAL, {0});
        }
        // By the time this returns the server has applied all the step's changes, so an older
        // answer from the list is a stale one and not a matter of timing.
        XSync(desk.d, False);
        std::optional<std::uint64_t> seen;
        // Only listing happens here; the id is still asked for in the else branch below.
        if (step.then == Then::listFirst) {
            EXPECT_EQ(list->windows().size(), 2u) << step.what;
        }
        if (step.then == Then::describe) {
            // With no active window seen stays empty, which is compared with the expectation like
            // any other answer.
            if (auto active = list->activeWindow()) {
                seen = active->id;
                EXPECT_EQ(active->title, active->id == a ? "a" : "b") << step.what;
            }
        } else {
            seen = list->activeWindowId();
        }
        EXPECT_EQ(seen, step.expected ? std::optional<std::uint64_t>(*step.expected) : std::nullopt) << step.what;
    }
}

// The event monitors learn of a change on a connection of their own and their observers ask the list at once: the
// list answers the new window then, whichever of the two connections the server told first.
TEST(X11WindowList, ObserversOfTheActiveWindowAreAnsweredTheNewOne) {
    LF_RUN_ON_XVFB();
    Desktop desk;
    ASSERT_TRUE(desk.d);
    OtherProcess other;
    Window a = desk.create({.x = 0, .y = 0, .w = 100, .h = 100, .pid = other.pid, .utf8Name = "a"});
    Window b = desk.create({.x = 50, .y = 50, .w = 100, .h = 100, .pid = other.pid, .utf8Name = "b"});
    auto list = X11WindowList::open();
    ASSERT_TRUE(list);
    auto monitors = EventMonitors::open();
    ASSERT_TRUE(monitors->globalAvailable());
    std::vector<std::optional<std::uint64_t>> answered;
    // The question is put from inside the callback, the earliest moment a stale answer could show.
    // The subscription is declared last and so destroyed first, before the list and the vector the
    // callback refers to.
    auto subscription = monitors->observeActiveWindow([&] { answered.push_back(list->activeWindowId()); });
    // Gives the list an answer to keep before the first change.
    EXPECT_EQ(list->activeWindowId(), std::nullopt);

    // Neighbours differ, so each write is a real change and the answer kept from the one before
    // would be wrong.
    const Window order[] = {a, b, a, b};
    for (std::size_t i = 0; i < std::size(order); ++i) {
        desk.setCardinals(desk.root, "_NET_ACTIVE_WINDOW", XA_WINDOW, {long(order[i])});
        XSync(desk.d, False);
        // The next window is not set until the observer has run for this one, so each answer
        // belongs to a known write.
        ASSERT_TRUE(lf::test::spinUntil([&] { return answered.size() == i + 1; })) << i;
        EXPECT_EQ(answered.back(), std::optional<std::uint64_t>(order[i])) << i;
    }
}
