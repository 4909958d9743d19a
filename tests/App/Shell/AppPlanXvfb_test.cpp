// The Codex plan, end to end: the built app on a private X server finds a Codex program in the user's home, runs its
// app server when the island shows the Codex header pill, and the pill and, after a click on it, the plan card show
// what the program answered, found in the screen's pixels.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "App/Shell/AppChild.h"
#include "support/ScreenProbe.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

// The gauge colour of a plan at 85 %.
constexpr QRgb kRed = qRgb(0xF4, 0x50, 0x5E);

// The pill's dot: a small red disc in the island's header rows.
std::optional<ScreenRect> findPillDot(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, kRed, 3, 8))
        if (b.y < 60 && b.width >= 4 && b.width <= 9 && b.height >= 4 && b.height <= 9) return b;
    return std::nullopt;
}

// A gauge bar's red fill: a thin run some 40 px long.
std::optional<ScreenRect> findRedBar(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, kRed, 30, 8))
        if (b.height <= 6) return b;
    return std::nullopt;
}

void saveScreen(const ScreenProbe& screen, const std::string& name) {
    screen.grab({0, 0, 1280, 800}).save(QString::fromStdString((artifactsDir() / name).string()));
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
    fs::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     R"({"showCodexPlanInNotch": true, "openOnHover": true})"));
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
    ASSERT_TRUE(waitFor([&] { return accepts(home.hookSocket()); }, kAppStartLimit)) << app.output();

    // Hovering opens the island on its overview, whose header shows the Codex pill; showing it asks Codex. The
    // greeting at launch holds the island for a while, so the pointer comes back until the island opens.
    const bool ran = waitFor(
        [&] {
            screen.pointer(640, 400);
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            screen.pointer(640, 12);
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
            return readFile(runs).value_or("") == "app-server\n";
        },
        40);
    saveScreen(screen, "AppPlanOnX11-open.png");
    ASSERT_TRUE(ran)
        << "the app never ran the Codex program\n"
        << home.logText();
    std::optional<ScreenRect> dot;
    ASSERT_TRUE(waitFor([&] { return (dot = findPillDot(screen.grab(kIslandPanelOn1280))).has_value(); }, 20))
        << "no red Codex pill in the header\n"
        << home.logText();
    EXPECT_FALSE(findRedBar(screen.grab(kIslandPanelOn1280))) << "a plan card before the pill was clicked";
    saveScreen(screen, "AppPlanOnX11-pill.png");

    // The pill opens the Codex card: its five-hour bar at 85 % in red.
    const int x = kIslandPanelOn1280.x + dot->centreX() + 20, y = kIslandPanelOn1280.y + dot->centreY();
    screen.pointer(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    screen.click(x, y);
    std::optional<ScreenRect> bar;
    ASSERT_TRUE(waitFor([&] { return (bar = findRedBar(screen.grab(kIslandPanelOn1280))).has_value(); }, 20))
        << "no Codex plan card on screen\n"
        << home.logText();
    saveScreen(screen, "AppPlanOnX11-codex-card.png");
    EXPECT_NEAR(bar->width, 42, 3) << "85 % of the 50-point bar";
    // Read at most once a minute: the pill and the card asked again, the program ran once.
    EXPECT_EQ(readFile(runs).value_or(""), "app-server\n");

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
}
