// The plan gauges, end to end, on a private X server with the pixels read from the screen. The Codex plan: the built
// app finds a Codex program in the user's home and runs its app server when the island shows the Codex header pill;
// the pill and, after a click on it, the plan card show what the program answered. The Claude plan: Claude Code's
// status line runs the relay, whose reading reaches the pill and the card, is stored, and shows again after a
// restart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Defaults.h"
#include "support/ScreenProbe.h"
#include "support/Xvfb.h"
#include "App/Shell/IslandHand.h"

using namespace lf;
using namespace lf::test;

namespace {

// The gauge colour of a plan at 85 %.
constexpr QRgb kRed = qRgb(0xF4, 0x50, 0x5E);

// The pill's dot: a small red disc in the open island's header, left of its buttons. The compact island's grid of
// pills, whose GitHub mascot has the same red, lies further left (x < 460 in the panel).
std::optional<ScreenRect> findPillDot(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, kRed, 3, 8))
        if (b.x > 460 && b.y > 8 && b.y < 45 && b.width >= 4 && b.width <= 9 && b.height >= 4 && b.height <= 9)
            return b;
    return std::nullopt;
}

// A gauge bar's red fill: a thin run some 40 px long in the card's gauge column. The card's mascot, left of that
// column (the card starts at x 46 of the panel, its text 108 px further), has the same red, and as it moves a thin
// band of its body can match too (a 72-px "bar" was read so).
std::optional<ScreenRect> findRedBar(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, kRed, 30, 8))
        if (b.height <= 6 && b.x >= 46 + 108) return b;
    return std::nullopt;
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
}

// Clicks the header pill beside its dot once the opening island has brought it to rest, and waits for the plan
// card's red bar.
std::optional<ScreenRect> openCardFromPill(const ScreenProbe& screen) {
    const std::optional<ScreenRect> dot = settled([&] { return findPillDot(screen.grab(kIslandPanelOn1280)); });
    if (!dot) return std::nullopt;
    const int x = kIslandPanelOn1280.x + dot->centreX() + 20, y = kIslandPanelOn1280.y + dot->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen.click(x, y);
    std::optional<ScreenRect> bar;
    waitFor([&] { return (bar = findRedBar(screen.grab(kIslandPanelOn1280))).has_value(); }, 20);
    return bar;
}

std::optional<ScreenRect> waitForPillDot(const ScreenProbe& screen) {
    std::optional<ScreenRect> dot;
    waitFor([&] { return (dot = findPillDot(screen.grab(kIslandPanelOn1280))).has_value(); }, 20);
    return dot;
}

void writePreferences(const AppHome& home, const std::string& json) {
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json", json));
}

}  // namespace

TEST(AppPlanOnX11, TheCodexPlanCardShowsWhatTheCodexProgramAnswers) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    AppHome home;
    home.display = std::getenv("DISPLAY");
    namespace fs = std::filesystem;
    // The Codex pill in the island's header, as the user's switch sets it; the island opens on hover.
    writePreferences(home, R"({"showCodexPlanInNotch": true, "openOnHover": true})");
    // The Codex program where its installer puts it: it notes each run and answers the rate-limit request.
    const fs::path runs = home.home() / "codex-runs";
    const fs::path codex = home.home() / ".local/bin/codex";
    fs::create_directories(codex.parent_path());
    ASSERT_FALSE(writeFileAtomically(
        codex,
        "#!/bin/sh\n"
        "echo \"$*\" >> '" + runs.string() + "'\n"
        "IFS= read -r a; IFS= read -r b; IFS= read -r c\n"
        "echo '{\"id\":1,\"result\":{}}'\n"
        "now=$(date +%s)\n"
        "echo '{\"id\":2,\"result\":{\"rateLimits\":{\"planType\":\"plus\",\"primary\":{\"usedPercent\":85,"
        "\"resetsAt\":'$((now + 7200))',\"windowDurationMins\":300},\"secondary\":{\"usedPercent\":20,"
        "\"resetsAt\":'$((now + 400000))',\"windowDurationMins\":10080}}}}'\n"
        "exec sleep 30\n"));
    ::chmod(codex.c_str(), 0755);

    AppProcess app(home);
    ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();

    // The island opens on its overview, whose header shows the Codex pill; showing it asks Codex.
    const bool ran = hoverOpen(screen, [&] { return readFile(runs).value_or("") == "app-server\n"; });
    saveScreen(screen, "AppPlanOnX11-open.png");
    ASSERT_TRUE(ran)
        << "the app never ran the Codex program\n"
        << home.logText();
    std::optional<ScreenRect> dot = waitForPillDot(screen);
    ASSERT_TRUE(dot) << "no red Codex pill in the header\n" << home.logText();
    EXPECT_FALSE(findRedBar(screen.grab(kIslandPanelOn1280))) << "a plan card before the pill was clicked";
    saveScreen(screen, "AppPlanOnX11-pill.png");

    // The pill opens the Codex card: its five-hour bar at 85 % in red.
    std::optional<ScreenRect> bar = openCardFromPill(screen);
    ASSERT_TRUE(bar) << "no Codex plan card on screen\n" << home.logText();
    saveScreen(screen, "AppPlanOnX11-codex-card.png");
    EXPECT_NEAR(bar->width, 42, 3) << "85 % of the 50-point bar";
    // Read at most once a minute: the pill and the card asked again, the program ran once.
    EXPECT_EQ(readFile(runs).value_or(""), "app-server\n");

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}

TEST(AppPlanOnX11, AClaudeStatusLineReadingShowsOnThePillAndCardAndOutlivesARestart) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    AppHome home;
    home.display = std::getenv("DISPLAY");
    writePreferences(home, R"({"showPlanInNotch": true, "openOnHover": true})");
    // Claude Code's settings run the relay as the status line (what the installer writes).
    std::filesystem::create_directories(home.home() / ".claude");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".claude/settings.json",
                                     nlohmann::json{{"statusLine",
                                                     {{"type", "command"},
                                                      {"command", "\"" + home.relay().string() + "\" --statusline"}}}}
                                         .dump()));

    const double now = double(std::time(nullptr));
    {
        AppProcess app(home);
        ASSERT_TRUE(waitFor([&] { return app.ready(); }, kAppStartLimit)) << app.output();
        // Claude Code runs its status line with its rate limits on standard input.
        const nlohmann::json status = {
            {"session_id", "e2e-plan"},
            {"model", {{"display_name", "Opus"}}},
            {"rate_limits",
             {{"five_hour", {{"used_percentage", 85}, {"resets_at", int64_t(now) + 7200}}},
              {"seven_day", {{"used_percentage", 20.5}, {"resets_at", int64_t(now) + 400000}}}}}};
        ChildProcess relay({"/bin/sh", home.relay().string(), "--statusline"},
                           {"PATH=/usr/bin:/bin", "HOME=" + home.home().string(), "LANG=C.UTF-8"}, status.dump());
        EXPECT_FALSE(relay.wait(30).timedOut);

        // Stored as the reading's JSON, its dates counted from 1 January 2001.
        const std::filesystem::path prefs = home.home() / ".config/LedgeFinch/defaults.json";
        std::optional<nlohmann::json> stored;
        ASSERT_TRUE(waitFor(
            [&] {
                auto data = Defaults(prefs).findData("claudePlanUsage");
                if (data) stored = nlohmann::json::parse(*data, nullptr, false);
                return stored.has_value();
            },
            20))
            << home.logText();
        EXPECT_EQ((*stored)["fiveHour"]["usedPct"], 85);
        EXPECT_NEAR((*stored)["fiveHour"]["resetsAt"].get<double>(), now + 7200 - 978'307'200, 1);
        EXPECT_NEAR((*stored)["updatedAt"].get<double>(), now - 978'307'200, 60);

        ASSERT_TRUE(hoverOpen(screen, [&] { return findPillDot(screen.grab(kIslandPanelOn1280)).has_value(); }))
            << "no red Claude pill in the header\n"
            << home.logText();
        saveScreen(screen, "AppPlanOnX11-claude-pill.png");
        ASSERT_TRUE(openCardFromPill(screen)) << "no Claude plan card on screen\n" << home.logText();
        saveScreen(screen, "AppPlanOnX11-claude-card.png");
        ::kill(app.pid(), SIGTERM);
        EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
    }

    // Started again, the stored reading is on the pill at once.
    AppProcess again(home);
    ASSERT_TRUE(waitFor([&] { return again.ready(); }, kAppStartLimit)) << again.output();
    ASSERT_TRUE(hoverOpen(screen, [&] { return findPillDot(screen.grab(kIslandPanelOn1280)).has_value(); }))
        << "the stored reading is not on the pill after a restart\n"
        << home.logText();
    ::kill(again.pid(), SIGTERM);
    EXPECT_EQ(again.waitExit(kExitLimit), 0) << again.output();
}
