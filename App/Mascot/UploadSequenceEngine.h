#pragma once
// The file-drop scene's model: fixed phase times plus a small spring simulation of the mascot following the dragged
// file. The island's drag handlers call enterZone() and updateCursor(); the file-drop handler announces the drop by
// writing uploadDuration = 2.4, dropWallTime = now() and sim.t = 1.95; the island container and the choice buttons
// end the scene with isActive = false and dropWallTime = none. Coordinates are island points (x from the left of
// the 640-point island area, y down). Main thread only.
#include <functional>
#include <optional>
#include "App/State/Installed.h"

#include "Platform/Foundation/Published.h"

namespace lf {

struct USSpring {
    double v = 0;
    double vel = 0;
};

struct USSimState {
    double t = 0;
    USSpring bx{140, 0};
    USSpring by{104, 0};
    double tilt = 0;
    USSpring mouth{0, 0};
    bool locked = false;
    double lockAt = -9;
    double entered = -9;
};

enum class USEyeShape { pill, cup, content };

struct USMouthRect {
    double x = 0, y = 0, w = 0, h = 0;
};

struct USFrame {
    double t = 0;
    double cursorX = 600, cursorY = 280;
    double morph = 0;
    double x = 140, y = 104, d = 62;
    double sx = 1, sy = 1;
    double tilt = 0;
    double hop = 0;
    double mouth = 0;
    USMouthRect mouthRect;
    USEyeShape eye = USEyeShape::pill;
    double lookX = 0, lookY = 0;
    bool fileVisible = true;
    double suck = 0;
    bool zoneOver = false;
    double zoneAlpha = 1, textAlpha = 1;
    double barReveal = 0, barAlpha = 0, progress = 0, flash = 0, check = 0, greenWash = 0, chooseAlpha = 0;
    double uploadDuration = 2.4;
    double progEnd = 5.65, growStart = 5.9, growEnd = 5.65 + 0.7;

    // The fixed frame an inactive engine shows.
    static USFrame idle() { return {}; }
};

double usSqueezeX(double t);
double usSqueezeY(double t);
double usProgressCurve(double x);

// Observable: the island shows the scene while it is active, so starting and ending it is a change its views see.
class UploadSequenceEngine : public ObservableObject {
  public:
    // The engine's clock: seconds of a monotonic clock; now() is what enterZone(), the drop and the redraws use.
    explicit UploadSequenceEngine(std::function<double()> clock = {});
    // The process's own, installed by the composition root at start-up.
    static UploadSequenceEngine& shared();
    static Installed<UploadSequenceEngine>& installed();

    double uploadDuration = 2.4;
    Published<bool> isActive{false, this};
    double entryWallTime = 0;
    std::optional<double> dropWallTime;
    USSimState sim;
    double cursorX = 600, cursorY = 280;
    double prevCursorX = 600, prevCursorY = 280;
    double prevCursorTime = 0;
    double cursorSpeed = 0;

    double now() const;
    void enterZone(double x, double y);
    void updateCursor(double x, double y);
    // The clock procedure of a redraw at `wallTime`: advances the simulation to the scene time and returns the
    // frame. After a long pause only the last second of the gap is simulated.
    USFrame advance(double wallTime);
    void stepOnce(double dt);
    USFrame computeFrame(double t) const;

  private:
    std::function<double()> clock_;
};

}  // namespace lf
