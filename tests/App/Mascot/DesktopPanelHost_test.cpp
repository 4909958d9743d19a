// The desktop mascot's panel on a host window: its flights follow their timing curves.
#include "App/Mascot/DesktopPanelHost.h"

#include <gtest/gtest.h>

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <algorithm>

#include "Platform/Host/Panel.h"

using namespace lf;

namespace {

struct Sample {
    double t, x;
};

// Animation time that moves only when the test moves it, so a flight is sampled at known times however slowly a
// loaded machine runs the loop.
class SteppedAnimationTime final : public QAnimationDriver {
  public:
    SteppedAnimationTime() { install(); }
    ~SteppedAnimationTime() override { uninstall(); }
    qint64 elapsed() const override { return now_; }
    void step(qint64 ms) {
        now_ += ms;
        advance();
    }

  private:
    qint64 now_ = 0;
};

// The panel's left edge, sampled as the window shows it, from the start of the flight until a little after its end.
std::vector<Sample> fly(HostDesktopPanel& panel, ui::Rect to, double duration, DesktopMascotPanel::Curve curve) {
    SteppedAnimationTime time;
    std::vector<Sample> samples;
    panel.animate(to, std::nullopt, duration, curve);
    QCoreApplication::processEvents();  // animations start from the loop
    constexpr int kStepMs = 4;
    for (int ms = kStepMs; ms <= int((duration + 0.3) * 1000); ms += kStepMs) {
        time.step(kStepMs);
        QCoreApplication::processEvents();
        samples.push_back({ms / 1000.0, panel.panel().frame().x});
    }
    return samples;
}

}  // namespace

TEST(DesktopPanelHost, FlightsFollowTheirTimingCurves) {
    struct Case {
        const char* name;
        DesktopMascotPanel::Curve curve;
        ui::UnitCurve expected;
        double overshoot;  // beyond the destination, as a share of the way
    };
    const Case cases[] = {
        // The landing of a dropped ghost: past the drop point by up to 7.7 % of the way, then back.
        {"landing", DesktopMascotPanel::Curve::landing, {0.17, 0.67, 0.38, 1.3}, 0.0768},
        {"ease in ease out", DesktopMascotPanel::Curve::easeInEaseOut, {0.42, 0, 0.58, 1}, 0},
    };
    const double from = 100, to = 500, duration = 1.0, slack = 0.04;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostDesktopPanel panel({from, 300, 120, 120});
        panel.orderFront();
        const auto samples = fly(panel, {to, 300, 120, 120}, duration, c.curve);
        ASSERT_GT(samples.size(), 20u);
        // The flight starts at an animation tick a little after the call: the curve is compared from the start that
        // fits the samples best (within 0.2 s).
        auto placeAt = [&](double t) { return from + (to - from) * c.expected.value(t / duration); };
        auto worst = [&](double start) {
            double w = 0;
            for (const auto& s : samples)
                if (s.t > start && s.t < start + duration) w = std::max(w, std::abs(s.x - placeAt(s.t - start)));
            return w;
        };
        double start = 0;
        for (double d = 0; d <= 0.2; d += 0.002)
            if (worst(d) < worst(start)) start = d;
        double furthest = from;
        for (const auto& s : samples) {
            furthest = std::max(furthest, s.x);
            const double t = s.t - start;
            if (t < 0 || t > duration) continue;
            // Where the curve puts the panel within the timing slack of this sample (frames land on display ticks).
            double lo = to, hi = from;
            for (double u = t - slack; u <= t + slack; u += 0.002) {
                lo = std::min(lo, placeAt(u));
                hi = std::max(hi, placeAt(u));
            }
            EXPECT_TRUE(s.x >= lo - 2 && s.x <= hi + 2)
                << "at " << t << " s: x " << s.x << ", expected " << lo << "…" << hi;
        }
        EXPECT_NEAR(furthest, to + (to - from) * c.overshoot, 4);
        EXPECT_EQ(samples.back().x, to);
        EXPECT_EQ(panel.frame(), (ui::Rect{to, 300, 120, 120}));
    }
}

// The shared controller on the desktop: host panels, the host's mouse monitors, and the double click as long as the
// desktop's setting says.
TEST(DesktopPanelHost, TheDesktopControllerIsBuiltOnTheDesktopsPartsAndSetting) {
    QStyleHints* hints = qGuiApp->styleHints();
    const int before = hints->mouseDoubleClickInterval();
    for (int ms : {250, 700}) {
        hints->setMouseDoubleClickInterval(ms);
        const DesktopDudadEnvironment e = DesktopDudadController::desktopEnvironment();
        EXPECT_DOUBLE_EQ(e.doubleClickInterval, ms / 1000.0);
        EXPECT_NE(dynamic_cast<HostMouseMonitors*>(e.mouse), nullptr);
        ASSERT_TRUE(e.makePanel);
        EXPECT_NE(dynamic_cast<HostDesktopPanel*>(e.makePanel({0, 0, 120, 120}).get()), nullptr);
    }
    hints->setMouseDoubleClickInterval(before);
}
