// The built app after an update, on an X display: the island opens on the release notes by itself once it is
// free, Next turns to the figures so far, and OK closes the island and clears the notes.
#include <gtest/gtest.h>

#include <QImage>
#include <csignal>
#include <thread>

#include "App/Shell/AppChild.h"
#include "Platform/Foundation/Files.h"
#include "support/ScreenProbe.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::test;

namespace {

// The step dots of the card's header: the current page's dot is the wide blue one (#3B82F6).
std::optional<ScreenRect> currentStepDot(const QImage& panel) {
    for (const ScreenRect& b : ScreenProbe::solidBlobs(panel, qRgb(0x3B, 0x82, 0xF6), 8, 6))
        if (b.width >= 10 && b.width <= 20 && b.height >= 3 && b.height <= 8) return b;
    return std::nullopt;
}

}  // namespace

TEST(AppWhatsNewOnX11, AfterAnUpdateTheIslandShowsTheNotesThenTheFiguresAndOKClosesIt) {
    LF_RUN_ON_XVFB();
    ScreenProbe screen;
    ASSERT_TRUE(screen.connected());
    AppHome home;
    home.display = std::getenv("DISPLAY");
    // The previous launch ran an older version.
    std::filesystem::create_directories(home.home() / ".config/LedgeFinch");
    ASSERT_FALSE(writeFileAtomically(home.home() / ".config/LedgeFinch/defaults.json",
                                     R"({"whatsNewLastVersion": "0.0.9"})"));
    AppProcess app(home);

    ASSERT_TRUE(waitFor([&] { return home.logText().find("[WhatsNew] updated from 0.0.9 to ") != std::string::npos; },
                        kAppStartLimit))
        << home.logText() << app.output();
    // The first test comes 4 s after launch, then every 15 s while the greeting holds the island.
    std::optional<ScreenRect> dot;
    ASSERT_TRUE(waitFor([&] { return (dot = currentStepDot(screen.grab(kIslandPanelOn1280))).has_value(); }, 45))
        << "no What's New card on the island\n" << home.logText();
    // The card's one primary capsule, Next, once the opening spring has brought it to rest (late on a loaded
    // machine): found at the same place twice in a row.
    QImage panel;
    std::optional<ScreenRect> next, seen;
    ASSERT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            panel = screen.grab(kIslandPanelOn1280);
            next = findCardPrimaryButton(panel);
            const bool still = next && seen && next->x == seen->x && next->y == seen->y;
            seen = next;
            return still;
        },
        20))
        << "no Next button on the card";
    panel.save(QString::fromStdString((artifactsDir() / "AppWhatsNewOnX11-notes.png").string()));
    dot = currentStepDot(panel);
    ASSERT_TRUE(dot);
    const int firstDotX = dot->x;

    // Over the island and click Next: the wide dot moves to the second step.
    // The island takes the mouse at its next poll once the pointer is over it, as for a person's hover.
    screen.pointer(kIslandPanelOn1280.x + next->centreX(), next->centreY());
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitFor([&] { return screen.windowUnderPointer() == kIslandPanelOn1280; }, 20));
    screen.click(kIslandPanelOn1280.x + next->centreX(), next->centreY());
    ASSERT_TRUE(waitFor(
        [&] {
            auto d = currentStepDot(screen.grab(kIslandPanelOn1280));
            return d && d->x > firstDotX + 4;
        },
        10))
        << "Next did not turn the page";
    std::optional<ScreenRect> ok;
    seen.reset();
    ASSERT_TRUE(waitFor(
        [&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            panel = screen.grab(kIslandPanelOn1280);
            ok = findCardPrimaryButton(panel);
            const bool still = ok && seen && ok->x == seen->x && ok->y == seen->y;
            seen = ok;
            return still;
        },
        20))
        << "no OK button on the figures page";
    panel.save(QString::fromStdString((artifactsDir() / "AppWhatsNewOnX11-figures.png").string()));
    screen.click(kIslandPanelOn1280.x + ok->centreX(), ok->centreY());
    // OK closes the island: the card goes.
    EXPECT_TRUE(waitFor([&] { return !currentStepDot(screen.grab(kIslandPanelOn1280)); }, 10))
        << "the card stayed after OK";

    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.waitExit(kExitLimit), 0) << app.output();
    // The version of this launch is stored, so the next launch shows nothing.
    EXPECT_EQ(readFile(home.home() / ".config/LedgeFinch/defaults.json").value_or("").find("0.0.9"), std::string::npos);
}
