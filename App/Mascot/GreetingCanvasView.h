#pragma once
// The launch greeting: a self-drawn scene in a 640 × 150 canvas (origin top-left, y down, island centre line at
// x = 320). The island container frames GreetingCanvasView to 640 × 150 centred on the island while it is in its
// greeting state; the view posts "ledgeFinch.greetComplete" once when the greeting is over, and plays a short exit
// into the resting compact island after "ledgeFinch.greetingInterrupt".
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "App/Mascot/MascotEnvironment.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"

namespace lf {

class AppState;

// The compact island at rest: W = notch width + 160, H = notch height.
struct IslandRestingLayout {
    double width = 0;
    double height = 0;
};

// Everything one frame of the greeting draws.
struct GreetPose {
    double size = 0;
    double x = 0, y = 0;
    double scaleX = 1, scaleY = 1;
    double rotation = 0;
    int expression = 0;  // 0 round eyes, 1 arcs bulging up, 2 arcs bulging down
    double eyeOpen = 1;
    double eyeLift = 0;
    double gazeX = 0, gazeY = 0;
    double leftHand = 0, rightHand = 0;
    double waveTime = -1;
    double bubble = 0;
    double tint = 0;
    double glow = 0;
    double glowShift = 0;
    double minis = 0;
    double sparkle = 1;
    double backdrop = 0;
    double spread = 0;
};

// The scripted greeting at time t (seconds since it began).
GreetPose greetPose(double t, const IslandRestingLayout& layout);
// The frame to draw: the greeting until the cut time tc (+infinity while not cut), then the exit.
GreetPose pose(double t, double tc, const IslandRestingLayout& layout);

// The drawing of one frame.
void drawGreeting(ui::GraphicsContext& context, double t, double tc, const IslandRestingLayout& layout);

namespace greeting {
struct GWarpStreak {
    double xNorm, speed, len, thick, alpha, t0;
};
struct GRingDot {
    double a, j, s, al;
};
struct Particles {
    std::vector<GWarpStreak> warps;  // 70
    std::vector<GRingDot> ring;      // 90
};
// Built once from a fixed pseudo-random sequence.
const Particles& greetParticles();
void drawParticles(ui::GraphicsContext& context, double t, const GreetPose& p);
void drawMinis(ui::GraphicsContext& context, double scale, const IslandRestingLayout& layout);
void drawDudad(ui::GraphicsContext& context, const GreetPose& p);
// The superellipse body outline (exponent 3.2, 96 steps) centred on the origin.
ui::Path dudadPath(double hw, double hh);
ui::Color gHex(const char* text, double alpha);
}  // namespace greeting

// The clock, the cut time and the completion of one showing of the greeting. Times are the main loop clock's
// monotonic seconds. Completion ("ledgeFinch.greetComplete") is announced exactly once per showing: when the
// greeting has played out, or at the moment it is cut short, so that what waits for it still runs.
class GreetingController {
  public:
    explicit GreetingController(const MascotEnvironment& env);
    ~GreetingController();

    void appear();
    void disappear();
    void hover();
    void interrupt();
    // Called on every frame with the frame's time since the start.
    void frame(double t);
    void fireGreetComplete();
    // Whether the picture at time t stays as it is until the cut time changes: the played-out greeting (from
    // 4.15 s) or a finished exit. Its view draws no frames then.
    bool stillAt(double t) const;
    // The view shows the still picture of time t and draws no frames after it.
    void restsAt(double t);
    // Called when the picture stops moving or the cut time changes: the view chooses again whether it runs.
    void setOnChange(std::function<void()> fn) { onChange_ = std::move(fn); }

    double startDate() const { return startDate_; }
    double tc() const { return tc_; }
    bool greetFired() const { return greetFired_; }
    double now() const;

  private:
    const MascotEnvironment& env_;
    double startDate_ = 0;
    double tc_;
    bool greetFired_ = false;
    bool ready_ = false;
    std::optional<CancelHandle> doneWork_;
    // Without frames once still, these stand in for what the frames did: the frame check at 4.6 s, and telling the
    // view when its picture comes to rest.
    std::optional<CancelHandle> readyWork_;
    std::optional<CancelHandle> stillWork_;
    std::function<void()> onChange_;
    void armStill(double at);
    void changed();
    std::vector<Subscription> subs_;
    std::shared_ptr<GreetingController*> alive_;
};

struct GreetingCanvasView {
    AppState* state = nullptr;
    // The greeting restarts from its appearance.
    const MascotEnvironment* env = nullptr;

    ui::View body(ui::Context& ctx) const;
};

}  // namespace lf
