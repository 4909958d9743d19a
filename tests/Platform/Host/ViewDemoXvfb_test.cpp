// The view layer's demo window, end to end: the built demo on a private X server with a window manager, driven by a
// person's keys and wheel through XTest. Tab walks the list and then the form in order, keys operate the controls,
// typing goes into the long note, the wheel scrolls the lazy list of messages; a screenshot is saved for a person to
// look at.
#include <gtest/gtest.h>

#include <QImage>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/TempHome.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

using namespace lf::test;

namespace {

// The demo in a home of its own, as the app's tests run the app, following its reports.
class Demo {
  public:
    explicit Demo(const AppHome& home)
        : process_(std::make_unique<AppProcess>(home, LF_VIEW_DEMO_EXECUTABLE)) {}

    bool started() const { return process_->pid() > 0; }
    pid_t pid() const { return process_->pid(); }
    std::string output() const { return process_->output(); }
    std::optional<int> exitStatus(double seconds) { return process_->waitExit(seconds); }
    // The "[Demo] " reports so far, without that prefix.
    std::vector<std::string> reports() const {
        std::vector<std::string> out;
        std::istringstream in(output());
        for (std::string line; std::getline(in, line);)
            if (line.rfind("[Demo] ", 0) == 0) out.push_back(line.substr(7));
        return out;
    }
    // The first report from index `from` on that starts with `prefix`, waiting up to `seconds` for it (a bound for
    // a failing run only).
    std::optional<std::string> next(const std::string& prefix, size_t& from, double seconds = 20) {
        std::optional<std::string> found;
        waitFor(
            [&] {
                auto all = reports();
                for (size_t i = from; i < all.size(); ++i)
                    if (all[i].rfind(prefix, 0) == 0) {
                        found = all[i];
                        from = i + 1;
                        return true;
                    }
                return false;
            },
            seconds);
        return found;
    }

  private:
    std::unique_ptr<AppProcess> process_;
};

// Where the window's top-left corner shows on the screen.
ScreenRect onScreen(const ScreenProbe& screen, unsigned long window) {
    ::Window root = 0, child = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XGetGeometry(screen.display(), window, &root, &x, &y, &w, &h, &border, &depth);
    XTranslateCoordinates(screen.display(), window, root, 0, 0, &x, &y, &child);
    return {x, y, int(w), int(h)};
}

std::optional<ScreenRect> windowReport(const std::string& line, unsigned long& id) {
    ScreenRect r;
    if (std::sscanf(line.c_str(), "window %lu %d %d %d %d", &id, &r.x, &r.y, &r.width, &r.height) != 5)
        return std::nullopt;
    return r;
}

std::string savedFrame(const AppHome& home) {
    std::ifstream in(home.home() / ".config/LedgeFinch/defaults.json");
    std::stringstream text;
    text << in.rdbuf();
    auto at = text.str().find("\"NSWindow Frame ViewDemoWindow\": \"");
    if (at == std::string::npos) return "";
    auto start = text.str().find(": \"", at) + 3;
    return text.str().substr(start, text.str().find('"', start) - start);
}

// The text on the desktop's clipboard, asked of its owner as another application would; empty when there is none
// within a few seconds.
std::string clipboardText(const ScreenProbe& screen) {
    Display* d = screen.display();
    const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(d, "CLIPBOARD", 0), utf8 = XInternAtom(d, "UTF8_STRING", 0),
               into = XInternAtom(d, "LF_TEST_CLIPBOARD", 0);
    XConvertSelection(d, clipboard, utf8, into, w, CurrentTime);
    XFlush(d);
    std::string text;
    waitFor(
        [&] {
            XEvent e;
            if (!XCheckTypedWindowEvent(d, w, SelectionNotify, &e)) return false;
            if (e.xselection.property == 0) return true;  // no owner, or no text
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(d, w, into, 0, 1 << 20, 1, AnyPropertyType, &type, &format, &count, &after,
                                   &data) == Success &&
                data) {
                text.assign(reinterpret_cast<const char*>(data), count);
                XFree(data);
            }
            return true;
        },
        5);
    XDestroyWindow(d, w);
    return text;
}

void type(const ScreenProbe& screen, const std::string& text) {
    for (char c : text) screen.key(c == ' ' ? XK_space : static_cast<unsigned long>(c));
}

}  // namespace

TEST(ViewDemoOnX11, TabWalksTheFormTypingEditsTheNoteAndTheListScrolls) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    AppHome home;
    home.display = std::getenv("DISPLAY");
    auto demo = std::make_unique<Demo>(home);
    ASSERT_TRUE(demo->started());

    size_t at = 0;
    auto window = demo->next("window ", at, 15);
    ASSERT_TRUE(window) << demo->output();
    unsigned long id = 0;
    auto shown = windowReport(*window, id);
    ASSERT_TRUE(shown) << *window;
    const ScreenRect frame = *shown;
    EXPECT_EQ(frame.width, 1000);
    EXPECT_EQ(frame.height, 680);
    ASSERT_TRUE(demo->next("focus none", at)) << demo->output();
    // The window holds the keyboard before the keys are typed.
    ASSERT_TRUE(waitFor(
        [&] {
            ::Window focus = 0;
            int revert = 0;
            XGetInputFocus(screen.display(), &focus, &revert);
            return focus == id;
        },
        20));

    // Tab by Tab through the form, operating each control on the way.
    struct Stop {
        const char* focus;  // the focused control as assistive technology names it
        std::vector<std::pair<unsigned long, const char*>> steps;  // a key the person then presses, what it changes
    } stops[] = {
        {"tab Compose", {{XK_Right, "tab 1"}, {XK_Left, "tab 0"}}},
        {"textField Your name", {{XK_a, "name a"}, {XK_n, "name an"}}},
        {"secureField Key", {{XK_x, "key 1"}, {XK_y, "key 2"}}},
        {"toggle Sync notes", {{XK_space, "sync off"}}},
        {"picker Theme", {{XK_Right, "theme 1"}}},
        {"stepper Copies: 2", {{XK_Up, "copies 3"}}},
        {"slider Volume", {{XK_Right, "volume 0.6"}}},
        {"button Save", {{XK_space, "saved"}}},
    };
    // Focus reports that a step causes (the tab bar's tab renamed) are not the next Tab's.
    auto settle = [&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        at = demo->reports().size();
    };
    // The sidebar's list comes first: its arrows move the selection.
    screen.key(XK_Tab);
    screen.key(XK_Down);
    ASSERT_TRUE(demo->next("selected 0", at)) << demo->output();
    for (const auto& s : stops) {
        SCOPED_TRACE(s.focus);
        settle();
        screen.key(XK_Tab);
        // Matched by name: a control renamed by the last step (the tab bar, once its frame is built, which may come
        // late on a loaded machine) reports its focus again first.
        ASSERT_TRUE(demo->next(std::string("focus ") + s.focus, at)) << demo->output();
        for (const auto& [key, report] : s.steps) {
            screen.key(key);
            EXPECT_TRUE(demo->next(report, at)) << "no \"" << report << "\"\n" << demo->output();
        }
        // What is typed in the name field is copied to the desktop's clipboard, where other applications read it.
        if (std::string(s.focus) == "textField Your name") {
            pressWithControl(screen.display(), XK_a);
            pressWithControl(screen.display(), XK_c);
            // The copy is taken once the app has read both keys, which a loaded machine may delay.
            std::string copied;
            waitFor([&] { return (copied = clipboardText(screen)) == "an"; }, 20);
            EXPECT_EQ(copied, "an");
        }
    }

    // On into the note: typing goes in at the caret, at its end.
    settle();
    screen.key(XK_Tab);
    ASSERT_TRUE(demo->next("focus textEditor", at)) << demo->output();
    type(screen, "hello xvfb ");
    // The note as it stands once the last key arrived: a report per key, however slowly they come.
    std::optional<std::string> note;
    waitFor(
        [&] {
            for (std::optional<std::string> r; (r = demo->next("note ", at, 0));) note = r;
            return note && note->ends_with("hello xvfb ");
        },
        20);
    ASSERT_TRUE(note) << demo->output();
    EXPECT_EQ(note->substr(note->size() - 13), "\\nhello xvfb ") << *note;
    EXPECT_NE(note->find(" Line 1: "), std::string::npos) << "the note's start is kept: " << *note;

    // The wheel over the list scrolls it: rows far down are built as they come into view.
    const int listX = frame.x + 150, listY = frame.y + 400;
    const QImage before = screen.grab({frame.x, frame.y + 60, 290, 560});
    screen.pointer(listX, listY);
    for (int i = 0; i < 80; ++i) {
        XTestFakeButtonEvent(screen.display(), 5, 1, 0);
        XTestFakeButtonEvent(screen.display(), 5, 0, 0);
        XSync(screen.display(), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(8));
    }
    int deepest = 0;
    waitFor(
        [&] {
            for (const auto& r : demo->reports()) {
                int row = 0;
                if (std::sscanf(r.c_str(), "row %d shown", &row) == 1) deepest = std::max(deepest, row);
            }
            return deepest >= 40;
        },
        20);
    EXPECT_GE(deepest, 40) << "the list did not scroll far";
    EXPECT_TRUE(waitFor(
        [&] {
            return screen.grab({frame.x, frame.y + 60, 290, 560}) != before;
        },
        20))
        << "the list looks the same after scrolling";

    // A row clicked is selected; the divider dragged by a person widens the sidebar by the drag.
    settle();
    screen.click(listX, listY);
    EXPECT_TRUE(demo->next("selected ", at)) << demo->output();
    const int gripX = frame.x + 300, gripY = frame.y + 200;
    screen.pointer(gripX, gripY);
    XTestFakeButtonEvent(screen.display(), 1, 1, 0);
    for (int step = 1; step <= 6; ++step) {
        screen.pointer(gripX + 10 * step, gripY + step);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    XTestFakeButtonEvent(screen.display(), 1, 0, 0);
    XSync(screen.display(), 0);
    EXPECT_TRUE(demo->next("sidebar 360", at)) << demo->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / "ViewDemo-xvfb.png").string()));

    // Moved by the person through the window manager, the window's frame is kept; a termination request ends the
    // demo cleanly, and the next launch opens the window where it was left.
    const std::string first = savedFrame(home);
    EXPECT_FALSE(first.empty()) << "the frame shown is saved";
    XMoveWindow(screen.display(), id, 180, 70);
    XSync(screen.display(), 0);
    ASSERT_TRUE(waitFor([&] { return savedFrame(home) != first; }, 20)) << first;
    const ScreenRect moved = onScreen(screen, id);
    ::kill(demo->pid(), SIGTERM);
    EXPECT_EQ(demo->exitStatus(30), 0) << demo->output();

    demo = std::make_unique<Demo>(home);
    at = 0;
    window = demo->next("window ", at, 15);
    ASSERT_TRUE(window) << demo->output();
    ASSERT_TRUE(windowReport(*window, id));
    ASSERT_TRUE(demo->next("focus none", at)) << demo->output();
    // Where the window manager put it once it settled there; a wrong place still fails below.
    waitFor(
        [&] {
            const ScreenRect r = onScreen(screen, id);
            return std::abs(r.x - moved.x) <= 2 && std::abs(r.y - moved.y) <= 2;
        },
        20);
    const ScreenRect again = onScreen(screen, id);
    EXPECT_NEAR(again.x, moved.x, 2) << savedFrame(home);
    EXPECT_NEAR(again.y, moved.y, 2) << savedFrame(home);
    EXPECT_EQ(again.width, 1000);
    EXPECT_EQ(again.height, 680);
    ::kill(demo->pid(), SIGTERM);
    EXPECT_EQ(demo->exitStatus(30), 0) << demo->output();
}
