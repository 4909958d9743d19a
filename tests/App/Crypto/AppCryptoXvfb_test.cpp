// The crypto card end to end, on a private X server with the pixels read from the screen: the built app polls the
// exchange's market data (a loopback server standing in for it) for the default coins as soon as it starts with the
// crypto pill active, and a click on that pill in the open island shows the card with the coins' green changes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "App/Crypto/CryptoHosts.h"
#include "App/Shell/AppChild.h"
#include "App/Shell/IslandHand.h"
#include "App/Shell/LoopbackHostOverrides.h"
#include "Platform/Foundation/Defaults.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScreenProbe.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

constexpr QRgb kPillOrange = qRgb(0xF7, 0x93, 0x1A);

// Pixels close to the card's green (a rise) right of the card's text column.
int greenPixels(const QImage& panel) {
    int n = 0;
    for (int y = 40; y < std::min(panel.height(), 200); ++y)
        for (int x = 46 + 108; x < panel.width(); ++x) {
            QRgb p = panel.pixel(x, y);
            if (std::abs(qRed(p) - 0x22) < 40 && std::abs(qGreen(p) - 0xC5) < 40 && std::abs(qBlue(p) - 0x5E) < 40) ++n;
        }
    return n;
}

// The crypto pill's orange mascot in the open island's pill grid.
std::optional<ScreenRect> pillMascot(const QImage& panel) {
    std::optional<ScreenRect> largest;
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, kPillOrange, 3, 10))
        if (inPillGrid(b) && b.width >= 10 && (!largest || b.width * b.height > largest->width * largest->height))
            largest = b;
    return largest;
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

}  // namespace

TEST(AppCryptoOnX11, TheCryptoCardShowsTheQuotesOfTheLoopbackExchange) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());

    std::mutex mutex;
    std::vector<std::string> asked;
    LoopbackHttpServer exchange;  // after what its handlers touch, so it stops first
    exchange.server().Get(R"(/products/([A-Z]+)-EUR/(stats|candles))", [&](const httplib::Request& req, httplib::Response& res) {
        {
            std::lock_guard lock(mutex);
            asked.push_back(std::string(req.matches[1]) + " " + std::string(req.matches[2]));
        }
        if (req.matches[2] == "stats")
            res.set_content(R"({"last":"110.5","open":"100"})", "application/json");
        else
            res.set_content(R"([[0,0,0,0,110],[0,0,0,0,104],[0,0,0,0,107],[0,0,0,0,100]])", "application/json");
    });
    exchange.start();

    AppHome home;
    home.display = std::getenv("DISPLAY");
    home.extraEnvironment.push_back(std::string(kLoopbackHostsVariable) + "=" +
                                    std::string(CryptoHosts::coinbaseExchangeApi) + "=" + exchange.baseUrl());
    {
        std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
        Defaults prefs(home.home() / ".config/LedgeFinch/defaults.json");
        prefs.setBool("openOnHover", true);
        prefs.setCodable("activeIntegrations", std::vector<std::string>{"integration_crypto"});
    }

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    // Polling starts with the app: a ticker and a day of candles per default coin.
    ASSERT_TRUE(waitFor(
        [&] {
            std::lock_guard lock(mutex);
            return asked.size() >= 6;
        },
        20))
        << home.logText();
    {
        std::lock_guard lock(mutex);
        for (const char* coin : {"BTC stats", "ETH stats", "SOL stats", "BTC candles"})
            EXPECT_NE(std::find(asked.begin(), asked.end(), coin), asked.end()) << coin;
    }

    // Open the island on the crypto pill's card (a click on the pill brings it when another pill has the focus):
    // the three rises in green.
    const bool opened = hoverOpen(screen, [&] { return pillMascot(screen.grab(kIslandPanelOn1280)).has_value(); });
    saveScreen(screen, "AppCryptoOnX11-open.png");
    ASSERT_TRUE(opened) << "no crypto pill in the open island\n" << home.logText();
    const std::optional<ScreenRect> pill = settled([&] { return pillMascot(screen.grab(kIslandPanelOn1280)); });
    ASSERT_TRUE(pill) << "the crypto pill never came to rest";
    // One click, then as long as the card takes to show; a click that brought nothing in that time is made again.
    int green = 0;
    const bool shown = waitFor(
        [&] {
            if ((green = greenPixels(screen.grab(kIslandPanelOn1280))) > 40) return true;
            const int x = kIslandPanelOn1280.x + pill->centreX(), y = kIslandPanelOn1280.y + pill->centreY();
            screen.pointer(x, y);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            screen.click(x, y);
            return waitFor(
                [&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(100));
                    green = greenPixels(screen.grab(kIslandPanelOn1280));
                    return green > 40;
                },
                6);
        },
        30);
    saveScreen(screen, "AppCryptoOnX11-card.png");
    EXPECT_TRUE(shown) << "no green quotes on the crypto card (" << green << " green pixels)\n" << home.logText();
    EXPECT_EQ(home.logText().find("crypto prices and portfolio"), std::string::npos) << "the stand-in still reports";

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
