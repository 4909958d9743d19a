/*
 * Paints the file-drop scene and lays two real buttons over its painted pills. On an animation
 * tick, body asks the engine for a USFrame, or takes the idle one, and drawScene paints that frame
 * from back to front without remembering anything between redraws. The parts change opacity, clip
 * and transform on copies of the graphics context, so nothing leaks into what is drawn next.
 * Positions are fixed canvas coordinates, so a pill and the transparent button over it have to be
 * moved together.
 */
#include "App/Mascot/UploadCanvasView.h"

#include <algorithm>
#include <cmath>

#include "App/Mascot/SceneEasing.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Animation.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/CanvasShading.h"

namespace lf {

using ui::GraphicsContext;
using ui::Path;
using ui::Rect;
using ui::UnitPoint;
using UColor = ui::Color;

namespace {

using scene::clamp01;
using scene::win;
constexpr auto& eo = scene::easeOut;
constexpr auto& eio = scene::easeInOut;

// Caps the radius at half of the shorter side, so very short shapes stay valid. A bar fill 2 wide
// and 6 high asked for radius 3 gets min(3, 1, 3) = 1.
Path rrect(Rect r, double radius) {
    return Path::roundedRect(r, std::min({radius, r.width / 2, r.height / 2}), true);
}

ui::Text label(ui::Text t, double size, ui::Weight w, UColor c) {
    return t.font(ui::Font::system(size, w)).foregroundColor(c);
}

void drawDropText(GraphicsContext& ctx, const USFrame& f) {
    GraphicsContext g = ctx;
    g.opacity *= f.textAlpha;
    g.draw(label(ui::Text::key("Drop your files here"), 13, ui::Weight::medium, UColor::hex("#D5D7DB")), {196, 90},
           UnitPoint::leading());
    double x = 196;
    for (const char* name : {"PDF", "Images", "Code", "Docs"}) {
        // The chip width is estimated from the number of characters, not measured: "PDF" gives 3 *
        // 6.5 + 16 = 35.5, so the next chip starts at 196 + 35.5 + 6 = 237.5. This fits only short
        // ASCII names, as size() counts bytes.
        double w = double(std::string_view(name).size()) * 6.5 + 16;
        g.fill(rrect({x, 103, w, 18}, 9), UColor::white(1, 0.07));
        g.draw(label(ui::Text::verbatim(name), 11, ui::Weight::medium, UColor::hex("#B9BDC4")), {x + 8, 112},
               UnitPoint::leading());
        x += w + 6;
    }
}

void drawProgressBar(GraphicsContext& ctx, const USFrame& f, const UploadSceneInput& in) {
    GraphicsContext c = ctx;
    // The caller also comes here when only barReveal has started, and the floor then keeps the
    // opacity factor above zero.
    c.opacity *= std::max(0.001, f.barAlpha);
    c.draw(label(ui::Text::verbatim(L("Uploading %@", in.name)), 12.5, ui::Weight::medium, UColor::hex("#A9ADB5")),
           {46, 88}, UnitPoint::leading());
    // The tick takes the place of the percentage. Moving the origin to the badge's centre before
    // scaling makes it grow from its middle instead of sliding in from the canvas corner.
    if (f.check > 0) {
        GraphicsContext b = c;
        b.translateBy(512, 88);
        b.scaleBy(f.check, f.check);
        b.fill(Path::ellipse({-8, -8, 16, 16}), UColor::hex("#34D399"));
        Path tick;
        tick.move({-3.6, 0.2});
        tick.addLine({-1, 2.8});
        tick.addLine({3.8, -2.6});
        ui::StrokeStyle st;
        st.lineWidth = 2;
        st.lineCap = ui::LineCap::round;
        st.lineJoin = ui::LineJoin::round;
        b.stroke(tick, UColor::rgb(0.027, 0.075, 0.055), st);
    } else {
        // The cast cuts off the fraction, so 0.999 still reads 99 and 100 appears only at full
        // progress.
        long long pct = (long long)(f.progress * 100);
        c.draw(label(ui::Text::verbatim(L("%lld %", pct)), 12.5, ui::Weight::medium, UColor::hex("#A9ADB5"))
                   .monospacedDigit(),
               {520, 88}, UnitPoint::trailing());
    }
    if (474 * f.barReveal > 0) c.fill(rrect({46, 115, 474 * f.barReveal, 6}, 3), UColor::white(1, 0.08));
    // Right edge of the fill: progress 0.5 gives 46 + 237 = 283. Nothing is filled until it is
    // more than one point long.
    double end = 46 + 474 * f.progress;
    if (end > 47) {
        // As flash goes from 0 to 1 the tip brightens from (0.204, 0.827, 0.6) to (0.431, 0.906,
        // 0.718), which is also the colour of the moving highlight below.
        UColor tip = UColor::rgb(0.204 + 0.227 * f.flash, 0.827 + 0.079 * f.flash, 0.6 + 0.118 * f.flash);
        ui::fillLinearGradient(c, rrect({46, 115, end - 46, 6}, 3), ui::Gradient::colors({UColor::hex("#1FA87A"), tip}),
                               {46, 0}, {end, 0});
    }
    if (f.progress > 0.01 && f.progress < 1) {
        // The highlight's length follows the bar's speed, found by evaluating the progress curve
        // at t and 0.01 later. A speed of 0.5 per second gives 0.5 * 40 + 8 = 28 points; the clamp
        // holds it between 8 and 34. The start time 3.25 has to match the one behind f.progress,
        // or the length and the motion drift apart.
        auto p = [&](double u) { return u < 3.25 ? 0.0 : usProgressCurve(win(u, 3.25, f.progEnd)); };
        double gw = std::clamp((p(f.t + 0.01) - p(f.t)) / 0.01 * 40 + 8, 8.0, 34.0);
        GraphicsContext h = c;
        h.addBlur(3);
        ui::fillLinearGradient(
            h, rrect({end - gw, 114, gw, 8}, 4),
            ui::Gradient({{UColor::rgb(0.204, 0.831, 0.6, 0), 0}, {UColor::rgb(0.431, 0.906, 0.718, 0.6), 1}}),
            {end - gw, 0}, {end, 0});
    }
}

void drawChooseView(GraphicsContext& ctx, const USFrame& f, const UploadSceneInput& in) {
    GraphicsContext g = ctx;
    g.opacity *= f.chooseAlpha;
    // The block starts 4 points low and rises into place as it fades in.
    g.translateBy(0, (1 - f.chooseAlpha) * 4);
    g.draw(label(ui::Text::verbatim(L("%@ is ready.", in.name)), 14, ui::Weight::semibold, UColor::hex("#F5F6F8")),
           {114, 80}, UnitPoint::leading());
    g.draw(label(ui::Text::key("What do you want to do with it?"), 12.5, ui::Weight::regular, UColor::hex("#9398A1")),
           {114, 100}, UnitPoint::leading());
    // This pill is centred on (198, 126) and the next one on (350, 126). The clickable areas in
    // UploadCanvasView::body repeat these centres and the sizes 168 × 26 and 120 × 26.
    g.fill(rrect({114, 113, 168, 26}, 13), UColor::hex("#F5F6F8"));
    g.draw(label(ui::Text::key("Ask a question about it"), 12.5, ui::Weight::medium, UColor::rgb(0.043, 0.047, 0.055)),
           {198, 126}, UnitPoint::center());
    g.fill(rrect({290, 113, 120, 26}, 13), UColor::white(1, 0.09));
    g.draw(label(ui::Text::key("Send by email"), 12.5, ui::Weight::medium, UColor::hex("#F1F2F4")), {350, 126},
           UnitPoint::center());
}

void drawDudad(GraphicsContext& ctx, const USFrame& f) {
    // At morph 0 usBodyPath makes the half width 1.04 * R, so this division makes the resting body
    // exactly f.d wide before squash.
    double R = f.d * 0.5 / 1.04;
    double m = clamp01(f.morph);
    GraphicsContext b = ctx;
    // The origin goes to the body's centre first, so that tilt and squash turn and stretch the
    // body about its middle. All face coordinates below are relative to that point.
    b.translateBy(f.x, f.y + f.hop);
    b.rotate(ui::Angle::rad(f.tilt));
    b.scaleBy(f.sx, f.sy);
    USBodyPath body = usBodyPath(f.morph, R);
    double rx = body.rx, ry = body.ry;
    ui::fillLinearGradient(b, body.path, ui::Gradient::colors({UColor::hex("#EDEDEF"), UColor::hex("#C4C5CA")}),
                           {0.7 * rx, -0.9 * ry}, {-0.8 * rx, 0.9 * ry});
    ui::fillRadialGradient(b, body.path,
                           ui::Gradient({{UColor::clear(), 0}, {UColor::clear(), 0.62}, {UColor{0, 0, 0, 0.12}, 1}}),
                           {0, 0}, 0.2 * R, 1.3 * R);
    // Mouth, eyes and highlight are drawn through the body's outline, so a wide glance or a big
    // mouth cannot spill over the edge.
    GraphicsContext inside = b;
    inside.clip(body.path);
    // The top highlight belongs to the squarer shape: it is absent up to morph 0.3, has opacity
    // 0.3 at 0.65 and reaches 0.6 at 1.
    if (m > 0.3) {
        Path line;
        line.move({-0.72 * rx, 0.9 - ry});
        line.addLine({0.72 * rx, 0.9 - ry});
        ui::StrokeStyle st;
        st.lineWidth = 1.2;
        st.lineCap = ui::LineCap::round;
        inside.stroke(line, UColor::white(1, 0.6 * (m - 0.3) / 0.7), st);
    }
    // Multiplying by the morph keeps the round body mouthless whatever f.mouth says. Openings of
    // 0.3 points or less are skipped, and the lip line waits until the opening is higher than 4.
    double h = f.mouth * R * m;
    if (h > 0.3) {
        double W = 2 * rx - 0.24 * R, left = -W / 2, top = 0.1 * R - ry;
        double cr = std::min(h / 2, W / 2);
        ui::fillLinearGradient(
            inside, Path::roundedRect({left, top, W, h}, std::min({W / 2, cr, h / 2}), true),
            ui::Gradient::colors({UColor::rgb(0.012, 0.012, 0.016), UColor::rgb(0.063, 0.067, 0.078)}), {0, top},
            {0, top + h});
        if (h > 4) {
            Path lip;
            lip.move({left + cr, top + 0.5});
            lip.addLine({left + W - cr, top + 0.5});
            ui::StrokeStyle st;
            st.lineWidth = 1;
            st.lineCap = ui::LineCap::round;
            inside.stroke(lip, UColor::white(1, 0.55), st);
        }
    }
    UColor ink = UColor::rgb(0.055, 0.059, 0.071);
    // With the morph the eyes get shorter (0.62 R to 0.46 R), sit lower (0.02 R to 0.30 R) and
    // wander less, which leaves them less travel inside the squarer body.
    double ew = 0.25 * R, eh = (0.62 - 0.16 * m) * R;
    double cy = (0.28 * m + 0.02) * R + (0.16 - 0.09 * m) * R * f.lookY;
    for (double s : {-1.0, 1.0}) {
        double cx = s * 0.3 * R + (0.34 - 0.08 * m) * R * f.lookX;
        GraphicsContext e = inside;
        e.translateBy(cx, cy);
        switch (f.eye) {
            case USEyeShape::pill:
                e.fill(Path::roundedRect({-ew / 2, -eh / 2, ew, eh}, ew / 2, true), ink);
                break;
            case USEyeShape::cup: {
                Path cup;
                // Centre of the round bottom, set so that the curve ends at 0.275 * eh. The cup
                // thus reaches equally far above and below the eye's centre and is 0.55 * eh high.
                double yb = 0.275 * eh - ew / 2;
                cup.move({-ew / 2, -0.275 * eh});
                cup.addLine({ew / 2, -0.275 * eh});
                cup.addLine({ew / 2, yb});
                cup.addArc({0, yb}, ew / 2, ui::Angle::rad(0), ui::Angle::rad(M_PI), false);
                cup.closeSubpath();
                e.fill(cup, ink);
                break;
            }
            case USEyeShape::content: {
                Path arc;
                arc.addArc({0, -0.12 * eh}, 0.85 * ew, ui::Angle::rad(0.15 * M_PI), ui::Angle::rad(0.85 * M_PI), false);
                ui::StrokeStyle st;
                st.lineWidth = ew / 2;
                st.lineCap = ui::LineCap::round;
                e.stroke(arc, ink, st);
                break;
            }
        }
    }
}

// A sheet with its top right corner cut off diagonally by fold and the other three rounded by 2.
// The caller fills the cut with a triangle to show the folded flap.
Path documentOutline(double x, double y, double w, double h, double fold) {
    Path p;
    p.move({x + 2, y});
    p.addLine({x + w - fold, y});
    p.addLine({x + w, y + fold});
    p.addLine({x + w, y + h - 2});
    p.addQuadCurve({x + w - 2, y + h}, {x + w, y + h});
    p.addLine({x + 2, y + h});
    p.addQuadCurve({x, y + h - 2}, {x, y + h});
    p.addLine({x, y + 2});
    p.addQuadCurve({x + 2, y}, {x, y});
    p.closeSubpath();
    return p;
}

Path triangle(ui::Point a, ui::Point b, ui::Point c) {
    Path p;
    p.move(a);
    p.addLine(b);
    p.addLine(c);
    p.closeSubpath();
    return p;
}

const UColor kPaper = UColor::rgb(0.957, 0.957, 0.965);
const UColor kFold = UColor::rgb(0.835, 0.839, 0.859);
const UColor kStripe = UColor::rgb(0.231, 0.51, 0.961);

// Until the gulp starts a flat document hangs at the cursor. Once suck is above 0 the file is
// painted as 28 horizontal strips with widths of their own, which bends its straight sides into a
// funnel towards the mouth.
void drawFile(GraphicsContext& ctx, const USFrame& f, const UploadSceneInput& in) {
    if (f.suck <= 0) {
        GraphicsContext g = ctx;
        g.opacity *= 0.92;
        // The 34 × 42 sheet is centred 14 points below the cursor. The sparks further down start
        // around that same centre.
        ui::Point p{f.cursorX - 17, f.cursorY + 14 - 21};
        {
            GraphicsContext s = g;
            s.addShadow(UColor{0, 0, 0, 0.45}, 8, 0, 3);
            s.fill(documentOutline(p.x, p.y, 34, 42, 8), kPaper);
        }
        g.fill(triangle({p.x + 26, p.y}, {p.x + 26, p.y + 8}, {p.x + 34, p.y + 8}), kFold);
        // The stripe uses the same proportions as the one in the strips: 0.18 and 0.64 of the
        // width 34, 0.58 and 0.16 of the height 42.
        g.fill(Path::roundedRect({p.x + 6.12, p.y + 24.36, 21.76, 6.72}, 2, true), kStripe);
        return;
    }
    double c = f.suck;
    const USMouthRect& mr = f.mouthRect;
    double mcx = mr.x + mr.w / 2, mcy = mr.y + mr.h / 2;
    double g = eio(c);
    double r0 = f.cursorY + 14 - 21;
    // The top edge travels from its place at the cursor to 2 points above the mouth, while the
    // height shrinks from 42 * 1.08 = 45.36 to 42 * 0.55 = 23.1.
    double top = r0 + ((mr.y - 2) - r0) * g;
    double hs = 1.08 - 0.53 * g;
    double H = 42 * hs;
    double cx = f.cursorX + (mcx - f.cursorX) * eo(c);
    // A wobble to both sides that is zero at the start and dies out by the end, so the file enters
    // the mouth upright.
    double rot = (1 - c * c * c) * 0.1 * std::sin(2 * M_PI * c);
    GraphicsContext clipped = ctx;
    // Whatever passes the middle of the mouth is cut off, which makes the file seem to go inside
    // although it is painted over the mascot.
    clipped.clip(Path::rect({0, 0, 640, mcy}));
    // Chosen so that at the end the strip width runs from 0.92 at the top towards 0.22 of the
    // mouth's width at the bottom, before the common shrink of 0.55. For a mouth 34 wide, k is
    // -0.7 and the widths go from 34 * 0.506 = 17.2 to about 4.1.
    double k = 0.22 * mr.w / 34 - 0.92;
    for (int j = 0; j < 28; ++j) {
        double u = j / 28.0;
        double s = (1 + eo(c) * (0.92 + std::pow(u, 1.2) * k - 1)) * (1 - 0.45 * c * c * c);
        double y0 = top + u * H;
        GraphicsContext slice = clipped;
        slice.translateBy(cx, y0);
        slice.rotate(ui::Angle::rad(rot));
        // Strips are 0.6 higher than their share, so neighbours overlap and no seams show between
        // them.
        slice.clip(Path::rect({-17 * s, 0, 34 * s, H / 28 + 0.6}));
        // Moving back restores canvas coordinates, now turned about the strip's top centre. The
        // whole file can then be drawn at this strip's width, with the clip letting only the strip
        // through.
        slice.translateBy(-cx, -y0);
        if (in.fileIcon) {
            // The icon upright, its shadow falling below it.
            GraphicsContext sh = slice;
            sh.addShadow(UColor{0, 0, 0, 0.45}, 8, 0, 3);
            sh.draw(*in.fileIcon, {cx - 17 * s, top, 34 * s, H});
        } else {
            double left = cx - 17 * s, Wd = 34 * s, fold = 8 * std::min(hs, s);
            {
                GraphicsContext sh = slice;
                sh.addShadow(UColor{0, 0, 0, 0.45}, 8, 0, 3);
                sh.fill(documentOutline(left, top, Wd, H, fold), kPaper);
            }
            slice.fill(triangle({left + Wd - fold, top}, {left + Wd - fold, top + fold}, {left + Wd, top + fold}),
                       kFold);
            slice.fill(Path::rect({left + 0.18 * Wd, top + 0.58 * H, 0.64 * Wd, 0.16 * H}), kStripe);
        }
    }
    for (int i = 0; i < 4; ++i) {
        // Four sparks leave 0.08 apart and fly for 0.7 of the gulp: the first covers 0 to 0.7, the
        // last 0.24 to 0.94. Outside its window a spark is not drawn.
        double b = clamp01((c - 0.08 * i) / 0.7);
        if (!(b > 0 && b < 1)) continue;
        double a = i * M_PI / 2 + 0.6;
        ui::Point start{f.cursorX + 24 * std::cos(a), f.cursorY + 14 + 24 * std::sin(a)};
        ui::Point target{mcx, mr.y + 0.3 * mr.h};
        // The power makes the spark leave quickly and arrive slowly. The sine lifts its path by up
        // to 6 points halfway, and it halves in size and fades out on the way.
        double e = std::pow(b, 0.7);
        double x = start.x + (target.x - start.x) * e;
        double y = start.y + (target.y - start.y) * e - 6 * std::sin(M_PI * b);
        double r = 2.2 * (1 - 0.5 * b);
        ctx.fill(Path::ellipse({x - r, y - r, 2 * r, 2 * r}), UColor::rgb(0.204, 0.831, 0.6, 1 - b));
    }
}

}  // namespace

// Builds a superellipse from 96 short lines. The exponent runs from 2.15, almost an ellipse, to
// 5.5, a rounded square: at 45 degrees the outline lies at 0.72 of the half width for m = 0 and at
// 0.88 for m = 1. The power is taken of the absolute value and the sign put back, because a
// fractional power of a negative number is NaN.
USBodyPath usBodyPath(double m, double R) {
    double mm = clamp01(m);
    double n = 2.15 + 3.35 * mm;
    USBodyPath out;
    out.rx = R * (1.04 - 0.04 * mm);
    out.ry = R * (0.97 - 0.03 * mm);
    auto sgn = [](double v) { return v > 0 ? 1.0 : v < 0 ? -1.0 : 0.0; };
    out.path.move({out.rx, 0});
    for (int i = 1; i <= 96; ++i) {
        double th = 2 * M_PI * i / 96;
        double c = std::cos(th), s = std::sin(th);
        out.path.addLine(
            {sgn(c) * out.rx * std::pow(std::abs(c), 2 / n), sgn(s) * out.ry * std::pow(std::abs(s), 2 / n)});
    }
    out.path.closeSubpath();
    return out;
}

void drawScene(GraphicsContext& ctx, const USFrame& f, double wallTime, const UploadSceneInput& in) {
    ctx.fill(Path::rect({0, 0, 640, 176}), UColor::black());
    {
        GraphicsContext card = ctx;
        card.clip(Path::roundedRect({10, 42, 620, 124}, 20, true));
        card.fill(Path::rect({10, 42, 620, 124}), UColor::rgb(0.051, 0.055, 0.063));
        if (f.greenWash > 0) {
            UColor g = UColor::rgb(0.157, 0.831, 0.51);
            ui::fillRadialGradient(
                card, Path::rect({10, 42, 620, 124}),
                ui::Gradient(
                    {{g.opacity(0.9 * f.greenWash), 0}, {g.opacity(0.3 * f.greenWash), 0.55}, {g.opacity(0), 1}}),
                {320, 166}, 0, 186);
        }
    }
    if (f.zoneAlpha > 0) {
        GraphicsContext z = ctx;
        z.opacity *= f.zoneAlpha;
        ui::StrokeStyle st;
        st.lineWidth = 1.5;
        st.dash = {6, 5};
        // One dash and gap are 11 points, so at 20 points a second the pattern repeats every 0.55
        // seconds. Wall time keeps it moving even while the frame stands still.
        st.dashPhase = wallTime * 20;
        UColor c = f.zoneOver ? UColor::rgb(0.204, 0.831, 0.6, 0.55) : UColor::white(1, 0.14);
        // Inset by half of the 1.5 line width, so the whole stroke stays on the card.
        z.stroke(Path::roundedRect({10.75, 42.75, 618.5, 122.5}, 19.5, true), c, st);
        if (f.textAlpha > 0) drawDropText(ctx, f);
    }
    if (f.barAlpha > 0 || f.barReveal > 0) drawProgressBar(ctx, f, in);
    if (f.chooseAlpha > 0) drawChooseView(ctx, f, in);
    drawDudad(ctx, f);
    if (f.fileVisible) drawFile(ctx, f, in);
}

ui::View UploadCanvasView::body(ui::Context& ctx) const {
    using namespace ui;
    ctx.observe(*state);
    const MascotEnvironment& en = env ? *env : MascotEnvironment::shared();
    UploadSequenceEngine* e = engine ? engine : &UploadSequenceEngine::shared();
    auto icon = ctx.state<std::shared_ptr<const Bitmap>>(nullptr);
    const auto& dropped = state->droppedFile.get();
    std::string url = dropped ? dropped->url : std::string();
    UploadSceneInput input;
    input.name = dropped ? dropped->name : std::string("file");
    input.fileIcon = icon.get();
    AppState* st = state;
    // The environment is captured by reference and has to outlive the view's callbacks. An empty
    // URL leaves the present icon as it is.
    auto loadIcon = [icon, &en](const std::string& u) {
        if (u.empty() || !en.fileIcon) return;
        icon.set(en.fileIcon(u));
    };
    MainLoop* loop = &en.mainLoop();
    auto choose = [st, e, loop](IslandView page) {
        return [st, e, loop, page] {
            withAnimation(Animation::easeInOut(0.22), [&] { st->view = page; });
            // The engine stays active until the 0.22 second page change is over. Switching it off
            // at once would put the idle frame on screen in the middle of the transition. The
            // delayed task keeps a plain pointer, so the engine must still exist when it runs.
            loop->postAfter(0.22, [e] {
                e->isActive = false;
                e->dropWallTime.reset();
            });
        };
    };
    auto button = [](double w, std::function<void()> action, double cx) {
        return Button(std::move(action), View(UColor::clear()).frame(w, 26).contentShape(Rectangle()))
            .buttonStyle(ButtonStyle::plain)
            .position(cx, 126);
    };
    return TimelineView(
               TimelineSchedule::animation(),
               [e, input, button, choose](const TimelineContext&) {
                   double wallTime = e->now();
                   USFrame f = e->isActive ? e->advance(wallTime) : USFrame::idle();
                   std::vector<View> layers;
                   layers.push_back(Canvas([f, wallTime, input](GraphicsContext& g, Size) {
                                        drawScene(g, f, wallTime, input);
                                    }).frame(640, 176));
                   // The click areas come and go with the painted pills and accept clicks only
                   // when these are more than half visible.
                   if (f.chooseAlpha > 0)
                       layers.push_back(ZStack(Alignment::topLeading(), {button(168, choose(IslandView::prompt), 198),
                                                                         button(120, choose(IslandView::mail), 350)})
                                            .frame(640, 176, Alignment::topLeading())
                                            .opacity(f.chooseAlpha)
                                            .allowsHitTesting(f.chooseAlpha > 0.5));
                   return ZStack(Alignment::topLeading(), std::move(layers));
               })
        .frame(640, 176)
        .onAppear([loadIcon, url] { loadIcon(url); })
        .onChange<std::string>(url, [loadIcon](const std::string&, const std::string& n) {
            if (!n.empty()) loadIcon(n);
        });
}

}  // namespace lf
