// The Chat section end to end: the built app on a private X server, its settings opened from the island's keys on
// the Chat section, scrolled to the local servers, and LM Studio's Connect clicked (found in the screen's pixels).
// The app asks the server (a loopback one standing at LM Studio's default address) for its models and remembers
// the address, which the chat then uses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>

#include "App/Shell/AppChild.h"
#include "App/Shell/LoopbackHostOverrides.h"
#include "Platform/Foundation/Defaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScreenProbe.h"
#include "support/WindowManager.h"
#include "support/Xvfb.h"

#include <X11/keysym.h>

using namespace lf;
using namespace lf::test;

namespace {

void wheelDown(Display* d, int clicks) {
    for (int i = 0; i < clicks; ++i) {
        XTestFakeButtonEvent(d, 5, 1, 0);
        XTestFakeButtonEvent(d, 5, 0, 0);
    }
    XSync(d, 0);
}

// Below the island's expanded panel, which may lie over the window's top.
constexpr int kIslandTop = 170;

// The lowest prominent (blue) button of the settings' content, right of the sidebar, in root coordinates.
std::optional<ScreenRect> lowestProminentButton(const ScreenProbe& screen, const ScreenRect& window) {
    QImage shot = screen.grab(window);
    std::optional<ScreenRect> lowest;
    for (ScreenRect b : ScreenProbe::solidBlobs(shot, qRgb(0x0A, 0x84, 0xFF), 24)) {
        if (b.x < 210) continue;
        b.x += window.x;
        b.y += window.y;
        if (b.y < kIslandTop) continue;
        if (!lowest || b.y > lowest->y) lowest = b;
    }
    return lowest;
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

std::string storedServer(const AppHome& home) {
    Defaults prefs(home.home() / ".config/LedgeFinch/defaults.json");
    return prefs.stringValue("lmstudioServerURL", "");
}

}  // namespace

TEST(AppChatSettingsOnX11, ConnectingLMStudioFromTheChatSectionRemembersTheServer) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    WindowManager wm(screen);
    ASSERT_TRUE(wm.running()) << "icewm did not start";
    std::atomic<int> asked{0};
    LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    server.server().Get("/v1/models", [&](const httplib::Request&, httplib::Response& res) {
        ++asked;
        res.set_content(R"({"data":[{"id":"qwen2.5-7b"},{"id":"text-embedding-nomic"}]})", "application/json");
    });
    server.start();
    AppHome home;
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back(std::string(kLoopbackHostsVariable) + "=http://127.0.0.1:1234=" + server.baseUrl());
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    {
        std::ofstream defaults(home.home() / ".config/LedgeFinch/defaults.json");
        defaults << R"({"settingsSection": "chat"})";
    }
    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();

    // The island drawn at the notch (its mascot and pills light the black band) before it is clicked.
    auto islandDrawn = [&] {
        QImage band = screen.grab({440, 0, 400, 30});
        for (int y = 0; y < band.height(); ++y)
            for (int x = 0; x < band.width(); ++x)
                if (qGray(band.pixel(x, y)) > 80) return true;
        return false;
    };
    ASSERT_TRUE(waitFor(islandDrawn, kAppStartLimit)) << home.logText();
    std::optional<ScreenRect> window;
    // A loaded machine may still be drawing the island's first frames: the notch is clicked again until the keys
    // reach it.
    // The island learns where the pointer is from its poll (eight times a second away from it) and takes a press
    // only over where the last poll saw the pointer: the pointer rests on the notch before the click.
    screen.pointer(640, 8);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (int attempt = 0; attempt < 5 && !window; ++attempt) {
        screen.click(640, 8);
        std::this_thread::sleep_for(std::chrono::milliseconds(600 + 400 * attempt));
        pressWithControl(screen.display(), XK_comma);
        waitFor([&] { return (window = windowNamed(screen.display(), DefaultRootWindow(screen.display()),
                                                   "Settings"))
                                 .has_value(); },
                8);
    }
    if (!window) saveScreen(screen, "AppChatSettingsOnX11-no-window.png");
    ASSERT_TRUE(window) << "no settings window\n" << home.logText();
    // Away from the island, over the content, then down to the end of the section.
    const int contentX = window->x + 210 + (window->width - 210) / 2;
    const int contentY = std::max(window->y + window->height / 2, kIslandTop + 60);
    screen.pointer(contentX, contentY);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    wheelDown(screen.display(), 40);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    saveScreen(screen, "AppChatSettingsOnX11-chat.png");

    // The section ends with LM Studio's Connect, the lowest blue button.
    std::optional<ScreenRect> connect;
    ASSERT_TRUE(waitFor([&] { return (connect = lowestProminentButton(screen, *window)).has_value(); }, 10));
    screen.click(connect->x + connect->width / 2, connect->y + connect->height / 2);
    ASSERT_TRUE(waitFor([&] { return asked.load() > 0; }, 15)) << "the server was not asked\n" << home.logText();
    EXPECT_TRUE(waitFor([&] { return storedServer(home) == "http://127.0.0.1:1234"; }, 15))
        << "stored: '" << storedServer(home) << "'\n"
        << home.logText();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    saveScreen(screen, "AppChatSettingsOnX11-connected.png");
}
