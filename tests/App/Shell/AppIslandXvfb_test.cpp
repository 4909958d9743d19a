// The main road, end to end: the built app on a private X server with a window manager and a terminal that holds
// the keyboard, the real relay started as Claude Code starts it (hook JSON on its standard input, in a VS Code
// terminal), the card found in the screen's pixels, and a person's click or key press through XTest; the relay then
// prints the hook output Claude Code reads. The island never takes the keyboard by itself and gives it back.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <QDrag>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>
#include <fstream>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/XRequestsFrom.h"
#include "support/Xvfb.h"

#include <X11/Xproto.h>

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// The island opens on hover and takes the mouse at its next poll (every 0.125 s while idle); a person's hover lasts
// longer than a few of those.
constexpr auto kHover = std::chrono::milliseconds(400);

// Hovers at (x, y) as a person does and waits until the island's panel takes the pointer there, so that a click
// lands on the island however late a loaded machine runs its poll.
bool hoverOnIsland(const ScreenProbe& screen, int x, int y) {
    screen.pointer(x, y);
    std::this_thread::sleep_for(kHover);
    return waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20);
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

// The app on the test's display, ready for relays.
struct AppOnDisplay {
    AppHome home;
    std::unique_ptr<AppProcess> app;

    AppOnDisplay() {
        home.display = std::getenv("DISPLAY");
        app = std::make_unique<AppProcess>(home);
    }
    bool ready() const {
        return waitFor([&] { return app->ready(); }, kAppStartLimit);
    }

    // The relay as Claude Code runs it from a hook command in VS Code's terminal.
    std::unique_ptr<ChildProcess> relay(const std::vector<std::string>& args, const json& hook) const {
        std::vector<std::string> argv = {"/bin/sh", home.relay().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return std::make_unique<ChildProcess>(
            argv,
            std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8",
                                     "TERM_PROGRAM=vscode"},
            hook.dump());
    }

    std::string log() const { return home.logText(); }

    // A hook event that only peeks the compact bar.
    void peek() const {
        const json hook = {{"session_id", "e2e-peek"},
                           {"transcript_path", "/nonexistent/e2e.jsonl"},
                           {"cwd", "/w/proj"},
                           {"hook_event_name", "UserPromptSubmit"},
                           {"prompt", "list the files"}};
        EXPECT_FALSE(relay({}, hook)->wait(30).timedOut);
    }

    void quit() {
        ::kill(app->pid(), SIGTERM);
        EXPECT_EQ(app->waitExit(kExitLimit), 0) << app->output();
    }
};

}  // namespace

TEST(AppIslandOnX11, PermissionRequestIsAllowedByAClickOnTheCard) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    TerminalWindow terminal(screen);
    ASSERT_TRUE(terminal.hasKeyboard());
    AppOnDisplay app;
    ASSERT_TRUE(app.ready()) << app.app->output();
    EXPECT_FALSE(findAllowButton(screen.grab(kIslandPanelOn1280))) << "an Allow button before any request";
    EXPECT_TRUE(terminal.hasKeyboard()) << "the island took the keyboard at launch";
    app.peek();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_TRUE(terminal.hasKeyboard()) << "the island took the keyboard for a peek";

    const json hook = {{"session_id", "e2e-allow"},
                       {"transcript_path", "/nonexistent/e2e.jsonl"},
                       {"cwd", "/w/proj"},
                       {"permission_mode", "default"},
                       {"hook_event_name", "PermissionRequest"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "ls -la"}, {"description", "List files"}}}};
    auto relay = app.relay({}, hook);

    std::optional<ScreenRect> allow;
    ASSERT_TRUE(waitFor([&] { return (allow = findAllowButton(screen.grab(kIslandPanelOn1280))).has_value(); }, 20))
        << "no approval card on screen\n"
        << app.log();
    saveScreen(screen, "AppIslandOnX11-approval.png");
    const int x = kIslandPanelOn1280.x + allow->centreX(), y = kIslandPanelOn1280.y + allow->centreY();
    // The card's content column, right of the mascot, in the island's top rows.
    EXPECT_GT(x, 440);
    EXPECT_LT(y, 200);
    EXPECT_FALSE(relay->outputEnded()) << "the relay must wait for the decision";
    EXPECT_TRUE(terminal.hasKeyboard()) << "the card took the keyboard when it opened";

    ASSERT_TRUE(hoverOnIsland(screen, x, y)) << "the island never took the pointer";
    screen.click(x, y);
    const auto result = relay->wait(30);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    // Claude Code's PermissionRequest hook output for "allow", byte for byte as the relay prints it.
    EXPECT_EQ(result.out,
              "{\"hookSpecificOutput\": {\"hookEventName\": \"PermissionRequest\", \"decision\": {\"behavior\": "
              "\"allow\"}}}\n");

    // The card goes once the request is answered, and the app says how it ended; the click gave the island the
    // keyboard, and its closing gives it back to the terminal.
    EXPECT_TRUE(waitFor([&] { return !findAllowButton(screen.grab(kIslandPanelOn1280)); }, 20));
    screen.pointer(640, 700);
    EXPECT_TRUE(waitFor([&] { return terminal.hasKeyboard(); }, 20)) << "the keyboard stayed with the island";
    EXPECT_TRUE(waitFor(
        [&] {
            const std::string log = app.log();
            const auto at = log.find("Approval Bash closed after ");
            return at != std::string::npos && log.find(" s: answered from Yarvo\n", at) != std::string::npos;
        },
        20))
        << app.log();
    app.quit();
}

// Alt+F4 with no other window holding the keyboard, or a window manager's close request sent to the island itself,
// leaves the island in place: the next approval request still shows its card.
TEST(AppIslandOnX11, ACloseRequestLeavesTheIslandForTheNextCard) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    AppOnDisplay app;
    ASSERT_TRUE(app.ready()) << app.app->output();
    Display* d = screen.display();
    auto island = [&] {
        return processWindows(d, app.app->pid(), [](int w, int h) {
            return w == kIslandPanelOn1280.width && h == kIslandPanelOn1280.height;
        });
    };
    std::vector<ProcessWindow> shown;
    ASSERT_TRUE(waitFor([&] { return !(shown = island()).empty(); }, 20)) << "no island panel";

    const unsigned alt = XKeysymToKeycode(d, XK_Alt_L), f4 = XKeysymToKeycode(d, XK_F4);
    XTestFakeKeyEvent(d, alt, 1, 0);
    XTestFakeKeyEvent(d, f4, 1, 0);
    XTestFakeKeyEvent(d, f4, 0, 0);
    XTestFakeKeyEvent(d, alt, 0, 0);
    XSync(d, 0);
    requestClose(d, shown.front().id);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    EXPECT_FALSE(island().empty()) << "the island's panel went away";

    const json hook = {{"session_id", "e2e-closed"},
                       {"transcript_path", "/nonexistent/e2e.jsonl"},
                       {"cwd", "/w/proj"},
                       {"permission_mode", "default"},
                       {"hook_event_name", "PermissionRequest"},
                       {"tool_name", "Bash"},
                       {"tool_input", {{"command", "make"}, {"description", "Build"}}}};
    auto relay = app.relay({}, hook);
    EXPECT_TRUE(waitFor([&] { return findAllowButton(screen.grab(kIslandPanelOn1280)).has_value(); }, 20))
        << "no approval card after the close request\n"
        << app.log();
    EXPECT_FALSE(relay->outputEnded()) << "the request must wait on the card";
    app.quit();
}

TEST(AppIslandOnX11, QuestionIsAnsweredByADigitKey) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    TerminalWindow terminal(screen);
    ASSERT_TRUE(terminal.hasKeyboard());
    AppOnDisplay app;
    ASSERT_TRUE(app.ready()) << app.app->output();
    EXPECT_FALSE(showsQuestionWash(screen.grab(kIslandPanelOn1280)));

    const json questions = json::array({{{"question", "Which database should the service use?"},
                                         {"header", "Storage"},
                                         {"options", json::array({{{"label", "Postgres"}, {"description", ""}},
                                                                  {{"label", "SQLite"}, {"description", ""}},
                                                                  {{"label", "MySQL"}, {"description", ""}}})},
                                         {"multiSelect", false}}});
    // The PreToolUse hook Claude Code runs for its question tool (the installed command with "--ask").
    const json hook = {{"session_id", "e2e-question"},
                       {"transcript_path", "/nonexistent/e2e.jsonl"},
                       {"cwd", "/w/proj"},
                       {"permission_mode", "default"},
                       {"hook_event_name", "PreToolUse"},
                       {"tool_name", "AskUserQuestion"},
                       {"tool_input", {{"questions", questions}}}};
    auto relay = app.relay({"--ask"}, hook);

    ASSERT_TRUE(waitFor([&] { return showsQuestionWash(screen.grab(kIslandPanelOn1280)); }, 20))
        << "no question card on screen\n"
        << app.log();
    saveScreen(screen, "AppIslandOnX11-question.png");
    EXPECT_FALSE(relay->outputEnded()) << "the relay must wait for the answer";

    // The card opened without the keyboard: a digit typed now is the terminal's, and answers nothing.
    EXPECT_TRUE(terminal.hasKeyboard()) << "the card took the keyboard when it opened";
    ASSERT_TRUE(hoverOnIsland(screen, 640, 100)) << "the island never took the pointer";
    screen.key(XK_2);
    EXPECT_TRUE(waitFor([&] { return terminal.typed() == "2"; }, 20)) << terminal.typed();
    EXPECT_FALSE(relay->outputEnded());

    // A click into the card gives the island the keyboard; then the first option's digit.
    screen.click(640, 100);
    ASSERT_TRUE(waitFor([&] { return !terminal.hasKeyboard(); }, 20))
        << "the click did not give the island the keyboard";
    screen.key(XK_1);
    const auto result = relay->wait(30);
    EXPECT_FALSE(result.timedOut);
    EXPECT_EQ(result.exitStatus, 0);
    ASSERT_EQ(std::count(result.out.begin(), result.out.end(), '\n'), 1) << result.out;
    ASSERT_EQ(result.out.back(), '\n');
    // The tool's questions as asked, with the first option as the answer.
    EXPECT_EQ(
        json::parse(result.out),
        (json{{"hookSpecificOutput",
               {{"hookEventName", "PreToolUse"},
                {"permissionDecision", "allow"},
                {"updatedInput",
                 {{"questions", questions}, {"answers", {{"Which database should the service use?", "Postgres"}}}}}}}}))
        << result.out;

    EXPECT_TRUE(waitFor([&] { return !showsQuestionWash(screen.grab(kIslandPanelOn1280)); }, 20));
    screen.pointer(640, 700);
    EXPECT_TRUE(waitFor([&] { return terminal.hasKeyboard(); }, 20)) << "the keyboard stayed with the island";
    EXPECT_EQ(terminal.typed(), "2");
    app.quit();
}

namespace {

// Drags a file out of a window of this process along a path of screen points, as a person's hand would: press on
// the window, move in steps, linger at the end until `arrived` holds and the target accepts the drag, a little
// longer, release. Qt sends the drag over XDND to whichever client's window lies under the pointer. Like any source
// application, this one goes on answering the target's requests for the file's data after the release, until
// `handled` holds. Returns the action the target answered with.
Qt::DropAction dragFileAlong(const ScreenProbe& screen, const QUrl& file, const std::vector<QPoint>& path,
                             const std::function<bool()>& arrived, const std::function<bool()>& handled) {
    QWidget source;
    source.setGeometry(20, 640, 100, 100);
    source.show();
    spinUntil([&] { return source.isVisible() && source.windowHandle() && source.windowHandle()->isExposed(); });
    spinFor(200);
    Display* d = screen.display();
    XTestFakeMotionEvent(d, -1, 70, 690, 0);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XFlush(d);
    spinFor(100);
    size_t step = 0;
    int lingered = 0;       // small moves in a row with `arrived` holding and the drag accepted
    bool accepted = false;  // the target's last answer to where the drag is
    bool released = false;
    QTimer hand;
    QObject::connect(&hand, &QTimer::timeout, [&] {
        // Small moves at the end: the island lets the mouse in at its next poll, then takes the drag. A loaded
        // machine may run that poll and the answers late; the hand gives up after some 18 s.
        if (step < path.size()) {
            XTestFakeMotionEvent(d, -1, path[step].x(), path[step].y(), 0);
        } else if (lingered < 12 && step < path.size() + 300) {
            lingered = accepted && arrived() ? lingered + 1 : 0;
            const QPoint& end = path.back();
            XTestFakeMotionEvent(d, -1, end.x() + int(step % 2), end.y(), 0);
        } else {
            saveScreen(screen, "AppIslandOnX11-file-drag.png");
            XTestFakeButtonEvent(d, 1, 0, 0);
            hand.stop();
            released = true;
        }
        XFlush(d);
        ++step;
    });
    Qt::DropAction result = Qt::IgnoreAction;
    QTimer::singleShot(0, &source, [&] {
        auto* drag = new QDrag(&source);
        QObject::connect(drag, &QDrag::actionChanged, [&](Qt::DropAction a) { accepted = a == Qt::CopyAction; });
        auto* mime = new QMimeData;
        mime->setUrls({file});
        drag->setMimeData(mime);
        hand.start(60);
        result = drag->exec(Qt::CopyAction);
    });
    spinUntil([&] { return released; }, 60000);
    // The target reads the dropped file's name from this process once more.
    spinUntil(handled);
    return result;
}

// Pixels of the drop scene's "Drop your files here" (#D5D7DB): its first words, left of where the mascot stands.
int dropSceneTextPixels(const QImage& panel) {
    int n = 0;
    for (int y = 80; y < 100 && y < panel.height(); ++y)
        for (int x = 230; x < 300 && x < panel.width(); ++x) {
            QColor c = panel.pixelColor(x, y);
            n += std::abs(c.red() - 0xD5) < 24 && std::abs(c.green() - 0xD7) < 24 && std::abs(c.blue() - 0xDB) < 24;
        }
    return n;
}

}  // namespace

// A file dragged from another application onto the island: the drop scene and the upload page open while it is
// over the island, and the dropped file is copied into the app's inbox.
TEST(AppIslandOnX11, AFileDraggedOntoTheIslandOpensTheUploadPageAndIsDropped) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    AppOnDisplay app;
    ASSERT_TRUE(app.ready()) << app.app->output();
    spinFor(500);
    EXPECT_EQ(dropSceneTextPixels(screen.grab(kIslandPanelOn1280)), 0);

    const std::filesystem::path file = app.home.home() / "report.txt";
    std::ofstream(file) << "quarterly numbers\n";
    // From the source window up to the compact island at the top of the screen's middle.
    std::vector<QPoint> path;
    for (int i = 1; i <= 10; ++i) path.emplace_back(70 + (640 - 70) * i / 10, 690 - (690 - 14) * i / 10);
    const std::filesystem::path copy = app.home.home() / ".local/share/LedgeFinch/inbox/report.txt";
    bool sceneSeen = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (dropSceneTextPixels(screen.grab(kIslandPanelOn1280)) > 10) sceneSeen = true;
    });
    watch.start(50);
    const Qt::DropAction action = dragFileAlong(
        screen, QUrl::fromLocalFile(QString::fromStdString(file.string())), path,
        [&] { return sceneSeen && screen.windowUnderPointer() == kIslandPanelOn1280; },
        [&] { return std::filesystem::exists(copy); });
    watch.stop();
    EXPECT_TRUE(sceneSeen) << "no drop scene on screen while the file was over the island\n" << app.log();
    EXPECT_EQ(action, Qt::CopyAction) << "the island did not take the drop";
    // The handler copies the file into the private inbox and, after the upload scene, asks what to do with it.
    EXPECT_TRUE(waitFor([&] { return readFile(copy) == std::optional<std::string>("quarterly numbers\n"); }, 20))
        << app.log();
    app.quit();
}

// With no session bus in its environment (and none at $XDG_RUNTIME_DIR/bus) the app launches none. Qt's tray probe
// at launch would otherwise autolaunch one through dbus-launch, which marks it on the display with a selection and
// keeps it running after the app has quit.
TEST(AppIslandOnX11, WithoutASessionBusNoneIsLaunched) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    std::string machineId;
    for (const char* file : {"/etc/machine-id", "/var/lib/dbus/machine-id"})
        if (machineId.empty()) std::getline(std::ifstream(file), machineId);
    ASSERT_FALSE(machineId.empty());
    const passwd* user = ::getpwuid(::getuid());
    ASSERT_NE(user, nullptr);
    const std::string selection = "_DBUS_SESSION_BUS_SELECTION_" + std::string(user->pw_name) + "_" + machineId;
    const Atom marker = XInternAtom(screen.display(), selection.c_str(), False);
    ASSERT_EQ(XGetSelectionOwner(screen.display(), marker), ::Window{0}) << "a bus was launched on this display before the app";

    AppOnDisplay app;
    ASSERT_TRUE(app.ready()) << app.app->output();  // the tray was probed before the hook socket listens
    // The log's writer runs on a thread of its own: on a busy machine the line can reach the file after the launch.
    EXPECT_TRUE(waitFor([&] { return app.log().find("[App] no session bus") != std::string::npos; }, 10)) << app.log();
    EXPECT_EQ(XGetSelectionOwner(screen.display(), marker), ::Window{0}) << "the app launched a session bus";
    app.quit();
}

// The island's pointer poll, with another window holding the keyboard: the island takes the pointer when it comes
// onto it and lets it through to what lies below when it goes, and while the pointer rests the app does not keep
// asking the X server where it is (the poll runs eight times a second or more). A pointer moved by another program
// without any motion of the device is still seen.
TEST(AppIslandOnX11, ThePointerPollSeesEntriesAndExitsAndAsksTheServerOnlyAfterThePointerMoved) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    TerminalWindow terminal(screen);
    ASSERT_TRUE(terminal.hasKeyboard());
    Display* d = screen.display();
    screen.pointer(640, 760);
    AppOnDisplay app;
    ASSERT_TRUE(app.ready()) << app.app->output();
    const auto panels = processWindows(d, app.app->pid(), [](int w, int h) { return w == 720 && h == 560; });
    ASSERT_FALSE(panels.empty()) << "no island panel";
    XRequestsFrom asked(app.home.display.c_str(), panels.front().id, X_QueryPointer);
    ASSERT_TRUE(asked.recording()) << "the X server records no requests (RECORD extension)";

    // Moving, the pointer is asked for.
    const uint64_t atStart = asked.count();
    for (int step = 0; step < 10; ++step) {
        screen.pointer(600 + 10 * step, 760);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    EXPECT_TRUE(waitFor([&] { return asked.count() > atStart; }, 20)) << "the moving pointer was never asked for";

    // Resting, about once a second at most.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uint64_t resting = asked.count();
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_LE(asked.count() - resting, 6u) << "asked where the resting pointer is at every poll";

    ASSERT_TRUE(hoverOnIsland(screen, 640, 12)) << "the island never took the pointer";
    screen.pointer(640, 760);
    EXPECT_TRUE(waitFor([&] { return screen.windowUnderPointer() != kIslandPanelOn1280; }, 20))
        << "the island kept the pointer after it left";
    EXPECT_TRUE(terminal.hasKeyboard()) << "the island took the keyboard on hover";

    // Warped onto the island: no motion of the device tells of it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    XWarpPointer(d, 0, DefaultRootWindow(d), 0, 0, 0, 0, 640, 12);
    XSync(d, False);
    EXPECT_TRUE(waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20))
        << "the island never saw the warped pointer";
    screen.pointer(640, 760);
    app.quit();
}
