#pragma once
#include <array>
#include <vector>

#include "Platform/UI/GraphicsContext.h"
#include "YarvoKit/Outfit.h"

namespace lf {

// The head's size and pose for the outfits' 3-D head model.
struct DudadH {
    double R = 0;   // size unit, points
    double rx = 0;  // half-width of the head outline, 1.14 R
    double ry = 0;  // half-height, 0.88 R
    double yaw = 0;
    double pitch = 0;
    double pitchBias = -0.3;  // hats are seen slightly from above
    double physDx = 0;
    double physDy = 0;
    double roll = 0;
    bool keep = false;  // the pose holds from frame to frame: parts that do not move are drawn from kept pictures
};

// A projected model point: x, y in points from the head centre (y down), z the depth in model units (+ = towards
// the viewer).
struct P3 {
    double x = 0, y = 0, z = 0;
};

// Where one eye sits on the head.
struct EyeFrame {
    double sd = 0;  // -1 left, +1 right
    double x = 0, y = 0;
    double fx = 1, fy = 1;  // foreshortening, at least 0.18
    bool visible = true;
    double w = 0, h = 0;
};

// The ring radius of the head model (|x|^2.7 + |y|^2.7 = 1) at height y.
double headRingRadius(double y);

P3 mProj(const DudadH& H, double x, double y, double z);
// With the roll added to the tilt angle.
P3 mProjRoll(const DudadH& H, double x, double y, double z);
// The visible front half of the ring at height y, radius scaled by s, from its leftmost to its rightmost point.
std::vector<P3> mFrontArc(const DudadH& H, double y, double s);
std::vector<P3> mFrontArcRoll(const DudadH& H, double y, double s);
// The run of a closed ring between its leftmost and rightmost points that faces the viewer.
std::vector<P3> frontSilhouetteArc(const std::vector<P3>& ring);
// The region above the front ring at height y, used to clip what a hat covers.
ui::Path mCapClip(const DudadH& H, double y, double s, double extraTop);
// A soft furry band along an arc (the Santa hat's trim).
// `keep`: drawn from a picture kept by the arc, thickness and colours.
void drawFuzzyBand(ui::GraphicsContext& ctx, const std::vector<P3>& arc, double thick, ui::Color base, ui::Color shade,
                   bool keep = false);
// The two eye frames, left first.
std::array<EyeFrame, 2> mEyeFrames(const DudadH& H);
// The head outline the outfits are clipped to: a 96-segment superellipse of order 2.7 from (rx, 0) clockwise.
ui::Path dudadOutfitPath(double rx, double ry);

// The outfits, each drawn in a context whose origin is the head centre (y down).
void drawPartyHatFront(ui::GraphicsContext& ctx, const DudadH& H, bool simplified);
void drawBeaniesFront(ui::GraphicsContext& ctx, const DudadH& H, const ui::Path& bodyPath, bool simplified);
void drawSantaHatFront(ui::GraphicsContext& ctx, const DudadH& H, const ui::Path& bodyPath);
void drawCrownPart(ui::GraphicsContext& ctx, const DudadH& H, double side, bool simplified);
void drawWitchHatFront(ui::GraphicsContext& ctx, const DudadH& H, const ui::Path& bodyPath);
void drawWitchHatBack(ui::GraphicsContext& ctx, const DudadH& H);
std::vector<P3> witchBrimPts(const DudadH& H);
void drawSunglassesFront(ui::GraphicsContext& ctx, const DudadH& H, const ui::Path& bodyPath);
void drawRoundGlassesFront(ui::GraphicsContext& ctx, const DudadH& H, const ui::Path& bodyPath);
void drawScarfFront(ui::GraphicsContext& ctx, const DudadH& H);
void drawBowFront(ui::GraphicsContext& ctx, const DudadH& H);
void drawPumpkinFront(ui::GraphicsContext& ctx, const DudadH& H, const ui::Path& bodyPath, bool simplified);
void drawBunnyEarsBack(ui::GraphicsContext& ctx, const DudadH& H, double rollProgress);

// The two outfit passes: behind the body and in front of it. `roll` is the roll the outfit follows (also in H).
void drawOutfitFrontStatic(ui::GraphicsContext context, Outfit outfit, const DudadH& H, double cx, double cy,
                           double tilt, double sx, double sy, double roll, double morph, bool isMini, double presence,
                           double rollTurns);
void drawOutfitBehindStatic(ui::GraphicsContext context, Outfit outfit, const DudadH& H, double cx, double cy,
                            double tilt, double sx, double sy, double roll, double morph, bool isMini, double presence,
                            double rollTurns);

// The opacity, pop curve and roll progress of an outfit pass; nothing is drawn when `draws` is false.
struct OutfitPassLook {
    bool draws = false;
    double opacity = 0;
    double M = 0, N = 0;
    double rollProgress = 0;
};
OutfitPassLook outfitPassLook(Outfit outfit, double roll, double morph, bool isMini, double presence, double rollTurns);

}  // namespace lf
