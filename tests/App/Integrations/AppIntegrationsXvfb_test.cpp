// The integration pollers end to end, on a private X server with the pixels read from the screen: the built app
// reads the Vercel token from the desktop's Secret Service (a private session bus and keyring of the test's own),
// polls a loopback server standing in for Vercel with it, and the open island's Vercel card fills in with the
// deployments once the answer comes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "App/Integrations/PollerFrame.h"
#include "App/Shell/AppChild.h"
#include "App/Shell/LoopbackHostOverrides.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Services/SecretBackend.h"
#include "support/LoopbackHttpServer.h"
#include "support/PrivateKeyring.h"
#include "support/ScreenProbe.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

constexpr QRgb kVercelPurple = qRgb(0x7C, 0x5C, 0xFF);

// Pixels close to the card's green (a ready deployment) in the card's text column.
int greenPixels(const QImage& panel) {
    int n = 0;
    for (int y = 40; y < std::min(panel.height(), 200); ++y)
        for (int x = 46 + 108; x < panel.width(); ++x) {
            QRgb p = panel.pixel(x, y);
            if (std::abs(qRed(p) - 0x22) < 40 && std::abs(qGreen(p) - 0xC5) < 40 && std::abs(qBlue(p) - 0x5E) < 40) ++n;
        }
    return n;
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

}  // namespace

TEST(AppIntegrationsOnX11, TheVercelCardFillsInFromTheLoopbackService) {
    LF_RUN_ON_XVFB();
    if (!onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") || !onPath("dbus-send"))
        GTEST_SKIP() << "no session bus or keyring daemon to hold the token";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());

    // The service holds its answer until the test has seen the card without it.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    std::vector<std::string> tokens;
    LoopbackHttpServer vercel;  // after what its handlers touch, so it stops first
    vercel.server().Get("/v6/deployments", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        tokens.push_back(req.get_header_value("Authorization"));
        released.wait_for(lock, std::chrono::seconds(40), [&] { return release; });
        res.set_content(
            R"({"deployments":[
                {"uid":"d3","name":"shop","state":"READY","url":"shop.vercel.app","createdAt":1767225600000},
                {"uid":"d2","name":"docs","state":"READY","createdAt":1767225500000},
                {"uid":"d1","name":"api","state":"READY","createdAt":1767225400000}]})",
            "application/json");
    });
    vercel.start();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    PrivateKeyring keyring(home);
    if (!keyring.ready()) GTEST_SKIP() << "the private keyring did not start";
    {
        // The token goes where the app's Keychain store reads it: the Secret Service on the app's session bus.
        setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
        LibsecretSecretBackend secrets;
        ASSERT_EQ(secrets.save("vercel-token", "vc_e2e_token"), SecretStatus::success);
    }
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring.address());
    home.extraEnvironment.push_back(std::string(kLoopbackHostsVariable) + "=" + integration_api::vercel + "=" +
                                    vercel.baseUrl());
    {
        std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
        Defaults prefs(home.home() / ".config/LedgeFinch/defaults.json");
        prefs.setBool("openOnHover", true);
        prefs.setCodable("activeIntegrations", std::vector<std::string>{"integration_vercel"});
    }

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return accepts(home.hookSocket()); }, kAppStartLimit)) << app.output();
    // The first poll, five seconds after the launch, carries the token from the keyring.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return !tokens.empty();
        },
        30))
        << home.logText();
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(tokens.front(), "Bearer vc_e2e_token");
    }

    // Open the island on the Vercel pill's card.
    std::optional<ScreenRect> pill;
    const bool opened = waitFor(
        [&] {
            screen.pointer(640, 400);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            screen.pointer(640, 12);
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            for (const ScreenRect& b : ScreenProbe::solidBlobs(screen.grab(kIslandPanelOn1280), kVercelPurple, 3, 10))
                if (b.width >= 4) pill = b;
            return pill.has_value();
        },
        40);
    saveScreen(screen, "AppIntegrationsOnX11-open.png");
    ASSERT_TRUE(opened) << "no Vercel pill in the open island\n" << home.logText();
    const int x = kIslandPanelOn1280.x + pill->centreX(), y = kIslandPanelOn1280.y + pill->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    screen.click(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const int before = greenPixels(screen.grab(kIslandPanelOn1280));
    saveScreen(screen, "AppIntegrationsOnX11-before.png");
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();

    // The answer lands: three ready deployments, each with its green dot, the newest on a green tint.
    int after = 0;
    const bool filled = waitFor(
        [&] {
            after = greenPixels(screen.grab(kIslandPanelOn1280));
            if (after >= before + 20) return true;  // three 5-point dots and the tint of the newest row
            screen.pointer(x, y + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return false;
        },
        30);
    saveScreen(screen, "AppIntegrationsOnX11-card.png");
    EXPECT_TRUE(filled) << "the Vercel card did not fill in (" << before << " then " << after << " green pixels)\n"
                        << home.logText();
    EXPECT_EQ(home.logText().find("integration pollers"), std::string::npos) << "the stand-in still reports";

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
