// The integration pollers end to end, on a private X server with the pixels read from the screen: the built app
// reads the Vercel token from the desktop's Secret Service (a private session bus and keyring of the test's own),
// polls a loopback server standing in for Vercel with it, and the open island's Vercel card fills in with the
// deployments once the answer comes; the GitHub card gains its star count the same way.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "App/Integrations/PollerFrame.h"
#include "App/Shell/AppChild.h"
#include "App/Shell/IslandHand.h"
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

// The app's home for one service: its key `item` in the desktop's Secret Service (the keyring's session bus, which
// the app is given too), the service's requests sent to the loopback `base`, its pill on and the island opening on
// hover. False when the keyring refused the key.
bool prepareServiceHome(AppHome& home, const PrivateKeyring& keyring, const std::string& item, const std::string& key,
                        const char* origin, const std::string& base, const std::string& pill) {
    setenv("DBUS_SESSION_BUS_ADDRESS", keyring.address().c_str(), 1);
    if (LibsecretSecretBackend().save(item, key) != SecretStatus::success) return false;
    home.extraEnvironment.push_back("DBUS_SESSION_BUS_ADDRESS=" + keyring.address());
    home.extraEnvironment.push_back(std::string(kLoopbackHostsVariable) + "=" + origin + "=" + base);
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    Defaults prefs(home.home() / ".config/LedgeFinch/defaults.json");
    prefs.setBool("openOnHover", true);
    prefs.setCodable("activeIntegrations", std::vector<std::string>{pill});
    prefs.setString("whatsNewLastVersion", "999");  // no release notes over the pills
    return true;
}

// Opens the island by the pointer, then the card of the pill drawn in `colour` (a patch at least `minWidth` pixels
// wide in the open island's pill grid) by a click on it once the pill has come to rest. Where the pill was clicked
// (screen pixels), none when no such pill showed.
std::optional<std::pair<int, int>> openPillCard(const ScreenProbe& screen, QRgb colour, int minWidth,
                                                const std::string& png) {
    auto find = [&]() -> std::optional<ScreenRect> {
        std::optional<ScreenRect> pill;
        for (const ScreenRect& b : ScreenProbe::solidBlobs(screen.grab(kIslandPanelOn1280), colour, 3, 10))
            if (inPillGrid(b) && b.width >= minWidth) pill = b;
        return pill;
    };
    const bool opened = hoverOpen(screen, [&] { return find().has_value(); });
    const std::optional<ScreenRect> pill = opened ? settled(find) : std::nullopt;
    saveScreen(screen, png);
    if (!pill) return std::nullopt;
    const int x = kIslandPanelOn1280.x + pill->centreX(), y = kIslandPanelOn1280.y + pill->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    screen.click(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    return std::make_pair(x, y);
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
    ASSERT_TRUE(prepareServiceHome(home, keyring, "vercel-token", "vc_e2e_token", integration_api::vercel,
                                   vercel.baseUrl(), "integration_vercel"));

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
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
    const auto clicked = openPillCard(screen, kVercelPurple, 4, "AppIntegrationsOnX11-open.png");
    ASSERT_TRUE(clicked) << "no Vercel pill in the open island\n" << home.logText();
    const int x = clicked->first, y = clicked->second;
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

namespace {

// A GitHub API on loopback for the token "ghp_e2e": the user, their repositories' stars, the pulse, and a week of
// contributions.
struct LoopbackGitHub {
    std::mutex mutex;
    std::vector<std::string> asked;  // paths, and "activity" for the contribution calendar's query
    LoopbackHttpServer server;       // after what its handlers touch, so it stops first

    LoopbackGitHub() {
        auto authorised = [this](const httplib::Request& req, httplib::Response& res, const std::string& what) {
            std::lock_guard lock(mutex);
            asked.push_back(what);
            if (req.get_header_value("Authorization") == "Bearer ghp_e2e") return true;
            res.status = 401;
            res.set_content(R"({"message":"Bad credentials"})", "application/json");
            return false;
        };
        server.server().Get("/user", [authorised](const httplib::Request& req, httplib::Response& res) {
            if (authorised(req, res, req.path))
                res.set_content(R"({"login":"ada","public_repos":3,"owned_private_repos":1})", "application/json");
        });
        server.server().Get("/user/repos", [authorised](const httplib::Request& req, httplib::Response& res) {
            if (!authorised(req, res, req.path)) return;
            res.set_content(R"([{"name":"a","stargazers_count":15200},{"name":"b","stargazers_count":120},
                                {"name":"c","stargazers_count":0}])",
                            "application/json");
        });
        server.server().Post("/graphql", [authorised](const httplib::Request& req, httplib::Response& res) {
            if (req.body.find("contributionsCollection") != std::string::npos) {
                if (!authorised(req, res, "activity")) return;
                std::string days;
                for (int d = 1; d <= 7; ++d)
                    days += std::string(d > 1 ? "," : "") + R"({"date":"2026-12-0)" + std::to_string(d) +
                            R"(","contributionCount":3,"contributionLevel":"THIRD_QUARTILE","weekday":)" +
                            std::to_string(d - 1) + "}";
                res.set_content(R"({"data":{"viewer":{"login":"ada","contributionsCollection":{"contributionCalendar":)"
                                R"({"totalContributions":21,"weeks":[{"contributionDays":[)" + days + "]}]}}}}}",
                                "application/json");
                return;
            }
            if (!authorised(req, res, "pulse")) return;
            res.set_content(
                R"({"data":{"viewer":{"login":"ada",
                    "pullRequests":{"nodes":[{"number":7,"title":"Faster start","url":"https://github.com/ada/a/pull/7",
                        "isDraft":false,"reviewDecision":"REVIEW_REQUIRED",
                        "repository":{"nameWithOwner":"ada/a","url":"https://github.com/ada/a"},
                        "commits":{"nodes":[{"commit":{"oid":"s1","statusCheckRollup":{"state":"SUCCESS"}}}]}}]},
                    "repositories":{"nodes":[{"nameWithOwner":"ada/a","url":"https://github.com/ada/a","isArchived":false,
                        "defaultBranchRef":{"name":"main","target":{"oid":"m1","statusCheckRollup":{"state":"SUCCESS"}}}}]}},
                    "reviewRequested":{"issueCount":0,"nodes":[]}}})",
                "application/json");
        });
        server.start();
    }
    bool wasAsked(const std::string& what) {
        std::lock_guard lock(mutex);
        return std::find(asked.begin(), asked.end(), what) != asked.end();
    }
};

// The GitHub card's header row in the open island: the text between the "GitHub" label and the contribution strip.
struct GitHubHeader {
    int strip = -1;  // x of the strip's first square (panel pixels), -1 when none shows
    int grey = 0;    // pixels of the star text's grey (#8E939C) left of the strip
};

GitHubHeader readHeader(const QImage& panel) {
    GitHubHeader h;
    // The header's 7-point red dot, left of the card's "GitHub".
    std::optional<ScreenRect> dot;
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0xF4, 0x50, 0x5E), 2, 12))
        if (b.width >= 5 && b.width <= 9 && b.height >= 5 && b.height <= 9 && b.y < 200) dot = b;
    if (!dot) return h;
    const int top = dot->y - 4, bottom = dot->y + dot->height + 4;
    for (int x = dot->x + 50; x < std::min(panel.width(), dot->x + 260) && h.strip < 0; ++x)
        for (int y = top; y < bottom; ++y) {
            const QRgb p = panel.pixel(x, y);
            if (qGreen(p) > 120 && qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 40) {
                h.strip = x;
                break;
            }
        }
    const int end = h.strip >= 0 ? h.strip : std::min(panel.width(), dot->x + 260);
    for (int y = top; y < bottom; ++y)
        for (int x = dot->x + 50; x < end; ++x) {
            const QRgb p = panel.pixel(x, y);
            h.grey += std::abs(qRed(p) - 0x8E) < 30 && std::abs(qGreen(p) - 0x93) < 30 && std::abs(qBlue(p) - 0x9C) < 30;
        }
    return h;
}

}  // namespace

// The built app polls a loopback GitHub with the token from the keyring; once the stars are counted, the card's
// header shows "★ 15.3k" left of the contribution strip. (A count held back until the card is open can outlast the
// app's 15 s request limit on a loaded machine, so the count is answered at once: the card opens on loaded
// statistics, as a user's does.)
TEST(AppIntegrationsOnX11, TheGitHubCardsHeaderShowsTheStarsOnceTheyAreCounted) {
    LF_RUN_ON_XVFB();
    if (!onPath("dbus-daemon") || !onPath("gnome-keyring-daemon") || !onPath("dbus-send"))
        GTEST_SKIP() << "no session bus or keyring daemon to hold the token";
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    LoopbackGitHub github;

    AppHome home;
    home.display = std::getenv("DISPLAY");
    PrivateKeyring keyring(home);
    if (!keyring.ready()) GTEST_SKIP() << "the private keyring did not start";
    ASSERT_TRUE(prepareServiceHome(home, keyring, "github-token", "ghp_e2e", integration_api::github,
                                   github.server.baseUrl(), "integration_github"));

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
    // The statistics ask at 7 s, the pulse at 10 s, the contributions at 15 s.
    ASSERT_TRUE(waitFor([&] { return github.wasAsked("activity") && github.wasAsked("pulse") &&
                                     github.wasAsked("/user/repos"); },
                        45))
        << home.logText();
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The pill's mascot is the GitHub red; the header's dot, once a card shows, is smaller.
    const auto clicked = openPillCard(screen, qRgb(0xF4, 0x50, 0x5E), 12, "AppGitHubOnX11-open.png");
    ASSERT_TRUE(clicked) << "no GitHub pill in the open island\n" << home.logText();
    const int x = clicked->first, y = clicked->second;
    GitHubHeader header;
    const bool starred = waitFor(
        [&] {
            header = readHeader(screen.grab(kIslandPanelOn1280));
            if (header.strip >= 0 && header.grey >= 30) return true;
            screen.pointer(x, y + 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return false;
        },
        20);
    saveScreen(screen, "AppGitHubOnX11-card.png");
    EXPECT_TRUE(starred) << "no star count in the header (strip at " << header.strip << ", " << header.grey
                         << " grey pixels)\n"
                         << home.logText();

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
