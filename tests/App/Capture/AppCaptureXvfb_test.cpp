// The built app on an X display: the capture hot key opens our zone picker over the desktop, a dragged zone is
// kept in the private captures folder and shown on the island, and Paste puts the picture into the application
// that had the keyboard.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <sys/stat.h>
#include <thread>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "support/PasteTarget.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

void keyDown(Display* d, unsigned long keysym, bool down) {
    XTestFakeKeyEvent(d, XKeysymToKeycode(d, keysym), down, 0);
    XSync(d, 0);
}

bool logHas(const AppHome& home, const std::string& line) {
    return home.logText().find(line) != std::string::npos;
}

// A desktop background where no two nearby pixels are alike, so a picture shifted by a few rows or columns shows.
void paintPattern(Display* d) {
    const ::Window root = DefaultRootWindow(d);
    const int w = DisplayWidth(d, DefaultScreen(d)), h = DisplayHeight(d, DefaultScreen(d));
    const unsigned depth = unsigned(DefaultDepth(d, DefaultScreen(d)));
    XImage* image = XCreateImage(d, DefaultVisual(d, DefaultScreen(d)), depth, ZPixmap, 0,
                                 static_cast<char*>(std::malloc(size_t(w) * size_t(h) * 4)), unsigned(w), unsigned(h), 32, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            XPutPixel(image, x, y, (((x * 7) & 255u) << 16) | (((y * 5) & 255u) << 8) | ((x ^ (y * 3)) & 255u));
    const Pixmap pixmap = XCreatePixmap(d, root, unsigned(w), unsigned(h), depth);
    GC gc = XCreateGC(d, pixmap, 0, nullptr);
    XPutImage(d, pixmap, gc, image, 0, 0, 0, 0, unsigned(w), unsigned(h));
    XFreeGC(d, gc);
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(d, root, pixmap);
    XFreePixmap(d, pixmap);
    XClearWindow(d, root);
    XSync(d, 0);
}

}  // namespace

TEST(AppCaptureOnX11, TheHotKeyPicksAZoneAndPasteSendsItToTheFrontApplication) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    Display* d = screen.display();
    paintPattern(d);

    PasteTarget target;
    ASSERT_TRUE(target.started());
    ASSERT_TRUE(WindowManager::waitUntil([&] { return target.find("ready ").has_value(); }, 30));
    const ::Window field = std::stoull(*target.find("ready "));

    AppHome home;
    home.display = std::getenv("DISPLAY");
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit))
        << app.output() << home.logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // the launch greeting ends

    XSetInputFocus(d, field, RevertToParent, CurrentTime);
    XSync(d, 0);
    // The screen as it is when the capture begins: the kept picture must be exactly the part of it dragged over.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const QImage screenBefore = screen.grab({0, 0, 1280, 800});

    // Super+Shift+S, the capture key. In a loaded full run the first press now and then never reached the app (no
    // "shortcut pressed" line; cause not found), so it is pressed again, as a person would, until the picker starts.
    bool started = false;
    for (int attempt = 0; attempt < 4 && !started; ++attempt) {
        keyDown(d, XK_Super_L, true);
        keyDown(d, XK_Shift_L, true);
        keyDown(d, XK_s, true);
        keyDown(d, XK_s, false);
        keyDown(d, XK_Shift_L, false);
        keyDown(d, XK_Super_L, false);
        started = waitFor([&] { return logHas(home, "[Capture] selection started"); }, 5);
    }
    ASSERT_TRUE(started) << home.logText();
    // The picker covers the screen; a person drags out a zone.
    screen.pointer(200, 300);
    ASSERT_TRUE(waitFor([&] { return screen.windowUnderPointer() && screen.windowUnderPointer()->width >= 1280; }, 20))
        << "no picker over the screen\n" << home.logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    screen.pointer(200, 300);
    XTestFakeButtonEvent(d, 1, 1, 0);
    XSync(d, 0);
    for (int i = 1; i <= 10; ++i) {
        screen.pointer(200 + 20 * i, 300 + 15 * i);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / "AppCaptureOnX11-picker.png").string()));
    XTestFakeButtonEvent(d, 1, 0, 0);
    XSync(d, 0);
    ASSERT_TRUE(waitFor([&] { return logHas(home, "[Capture] selection ended, image: yes"); }, 20)) << home.logText();

    // Kept in the private folder, 200 × 150.
    const auto folder = home.home() / ".cache/LedgeFinch/Captures";
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    std::optional<std::filesystem::path> file;
    for (const auto& e : std::filesystem::directory_iterator(folder)) file = e.path();
    ASSERT_TRUE(file);
    const QImage kept(QString::fromStdString(file->string()));
    EXPECT_EQ(kept.width(), 200);
    EXPECT_EQ(kept.height(), 150);
    int differing = 0;
    for (int y = 0; y < std::min(kept.height(), 150); ++y)
        for (int x = 0; x < std::min(kept.width(), 200); ++x)
            differing += (kept.pixel(x, y) & 0xFFFFFF) != (screenBefore.pixel(200 + x, 300 + y) & 0xFFFFFF);
    EXPECT_EQ(differing, 0) << "the kept picture is not the dragged part of the screen";
    // The plain dark desktop again, against which the card is found below.
    XSetWindowBackground(d, DefaultRootWindow(d), BlackPixel(d, DefaultScreen(d)));
    XClearWindow(d, DefaultRootWindow(d));
    XSync(d, 0);

    // The island's capture card: Paste, the first button under the hint, once the card has come to rest (a loaded
    // machine draws it late).
    const int pasteX = kIslandPanelOn1280.x + 50 + 246, pasteY = 35 + 71;
    const ScreenRect button{pasteX - 20, pasteY - 8, 40, 16};
    QImage before;
    ASSERT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const QImage now = screen.grab(button);
            const bool settled = now == before && qGray(now.pixel(2, 8)) > 20;  // the grey capsule, not the night
            before = now;
            return settled;
        },
        20))
        << "no capture card\n" << home.logText();
    screen.grab(kIslandPanelOn1280)
        .save(QString::fromStdString((artifactsDir() / "AppCaptureOnX11-card.png").string()));
    screen.pointer(pasteX, pasteY);
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20));
    screen.click(pasteX, pasteY);
    EXPECT_TRUE(waitFor([&] { return target.find("image ").has_value(); }, 20))
        << "the picture never reached the other application\n" << home.logText();
    EXPECT_EQ(target.find("image ").value_or(""), "200x150");
    // Passing through the clipboard: marked for clipboard managers to leave out of their history.
    EXPECT_NE(target.find("clipboard ").value_or("").find("x-kde-passwordManagerHint=secret"), std::string::npos)
        << target.find("clipboard ").value_or("");
    EXPECT_TRUE(waitFor([&] { return logHas(home, "[Capture] pasted"); }, 10)) << home.logText();

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
