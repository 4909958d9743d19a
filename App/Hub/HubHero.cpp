#include "App/Hub/HubHero.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "App/Hub/HubPages.h"
#include "App/Hub/HubRouter.h"
#include "App/Hub/HubTheme.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/UI/Canvas.h"
#include "YarvoKit/ColorHex.h"

namespace lf {

using namespace ui;

namespace {
constexpr double kTwoPi = 2 * std::numbers::pi;
// What a surface's kept glow steps take at most (about 28 steps in a swing of the pulse).
constexpr size_t kGlowStepsBytes = size_t(4) << 20;

std::shared_ptr<RandomSource> orSystem(std::shared_ptr<RandomSource> r) {
    return r ? std::move(r) : std::make_shared<SeededRandom>();
}
}  // namespace

double hubMediaTime() {
    return Clock::shared().monotonic();
}

// ---- Light

HubHeroLight::HubHeroLight(double now, std::shared_ptr<RandomSource> random)
    : last(now), start(now), glowStepsBudget(kGlowStepsBytes), random_(orSystem(std::move(random))) {}

int HubHeroLight::particleCount(Size s) {
    return int(std::clamp(s.width * s.height / 3600.0, 18.0, 110.0));
}

void HubHeroLight::reset(Size s) {
    size = s;
    particles.clear();
    const int n = particleCount(s);
    RandomSource& r = *random_;
    for (int i = 0; i < n; ++i) {
        Particle p;
        p.depth = r.uniform(0.4, 1.0);
        p.x = r.uniform(0, std::max(s.width, 1.0));
        p.y = r.uniform(0, std::max(s.height, 1.0));
        p.phase = r.uniform(0, kTwoPi);
        p.vx = p.depth * r.uniform(-3, 3);
        p.vy = p.depth * r.uniform(-13, -3);
        p.radius = (0.6 + 0.7 * p.depth) * r.uniform(0.5, 1.5);
        p.white = int(r.next() * 9) == 0;
        particles.push_back(p);
    }
}

void HubHeroLight::step(Size s, double now) {
    const double dt = std::clamp(now - last, 0.0, 0.05);
    last = now;
    if (s.width != size.width || s.height != size.height) reset(s);
    if (!target) {
        strength = std::max(strength - 1.6 * dt, 0.0);
    } else {
        const Point from = position.value_or(*target);
        const double k = std::min(9 * dt, 1.0);
        position = Point{from.x + (target->x - from.x) * k, from.y + (target->y - from.y) * k};
        strength = std::min(strength + 3.5 * dt, 1.0);
    }
    // Stepped again to the same moment (the canvas's parts and its drawing each step to the frame's time): the dots
    // stand where the last step left them, inside the edges.
    if (particles.empty() || dt == 0) return;
    const double t = (now - start) * 0.7;
    const double damping = std::max(1 - 2.2 * dt, 0.0);
    const double W = s.width, H = s.height;
    for (Particle& p : particles) {
        if (position && strength > 0.01) {
            const double dx = p.x - position->x, dy = p.y - position->y;
            const double r = std::max(std::hypot(dx, dy), 1.0);
            if (r < 120) {
                const double f = strength * std::pow(1 - r / 120, 2) * 220 * p.depth * dt;
                p.px += f * dx / r;
                p.py += f * dy / r;
            }
        }
        p.px *= damping;
        p.py *= damping;
        p.x += (p.vx + 5 * p.depth * std::sin(p.phase + t)) * dt + 6 * p.px * dt;
        p.y += p.vy * dt + 6 * p.py * dt;
        if (p.y < -6) {
            p.x = random_->uniform(0, std::max(W, 1.0));
            p.y = H + 6;
        }
        if (p.x < -8) p.x = W + 6;
        if (p.x > W + 8) p.x = -6;
        if (p.y > H + 8) p.y = -4;
    }
}

namespace {
// The glow's pulse is shown in steps small enough to change no colour by more than one level of 255 from one step
// to the next (its brightest part moves by under half a level per frame at 60 frames a second).
constexpr double kPulseStep = 0.011;
// Where a surface's steps fall, as a fraction of a step: surfaces of other sizes (a page's header and its lit cards,
// whose lights start together) step at other frames, rather than all of them at the same frame.
double pulseShift(Size s) {
    const double v = s.width * 0.6180339887 + s.height * 0.4142135624;
    return v - std::floor(v);
}
// Dot pictures are made for radii in steps of a quarter point and drawn scaled by at most an eighth.
constexpr double kDotStep = 0.25;
constexpr int kDotSteps = 16;
// What a dot's kept pictures take, at its 64 places across a point (most dots are under 15 by 15 pixels at 1x; at
// 2x they are four times that, at 16 places).
constexpr size_t kDotKeptBytes = 64 * (15 * 15 * 4 + 64);

// The near-black surface and the wash from the top-right corner in one opaque fill: the wash's colour at 10 % over
// the surface, fading to the surface itself.
void paintWash(GraphicsContext& g, Size s, Color color) {
    const double W = s.width, H = s.height;
    const Color base = Color::hex("#020203");
    const Color washed = Color::mix(base, color.opacity(1), 0.10);
    g.fill(Path::rect({0, 0, W, H}), LinearGradient{Gradient::colors({washed.opacity(1), base}), {W, 0}, {0.35 * W, H}},
           GradientSpace::context);
}

// The glow's disc at `pulse` (at most 1), from just above the top-right corner.
struct GlowDisc {
    Point centre;
    double radius;
};
GlowDisc glowDisc(Size s, double pulse) {
    return {{0.92 * s.width, -0.15 * s.height}, 0.55 * std::max(s.width, s.height) * pulse};
}

// Where the glow draws at `pulse`: its disc with a pixel for its smoothed edge and another to spare, within the
// surface (beyond it the surface is the wash).
Rect glowReach(Size s, double pulse) {
    const GlowDisc disc = glowDisc(s, pulse);
    const double reach = disc.radius + 2;
    const double x0 = std::clamp(disc.centre.x - reach, 0.0, s.width), y0 = std::clamp(disc.centre.y - reach, 0.0, s.height);
    const double x1 = std::clamp(disc.centre.x + reach, 0.0, s.width), y1 = std::clamp(disc.centre.y + reach, 0.0, s.height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// The glow at `pulse`, from the top-right corner.
void paintGlow(GraphicsContext& g, Size s, Color color, double pulse) {
    // The glow is clear beyond its radius: only its disc is filled.
    const auto [centre, radius] = glowDisc(s, pulse);
    g.fill(Path::ellipse({centre.x - radius, centre.y - radius, 2 * radius, 2 * radius}),
           RadialGradient{Gradient::colors({color.opacity(0.3 * pulse), color.opacity(0.08), Color::clear()}),
                          {centre.x, centre.y}, 0, radius},
           GradientSpace::context);
}

// A dot of radius q around (x, y) at opacity a: a faint halo for the larger ones, then the dot.
void paintDot(GraphicsContext& g, double x, double y, double q, Color c, double a) {
    if (q > 1.1) g.fill(Path::ellipse({x - 2.6 * q, y - 2.6 * q, 5.2 * q, 5.2 * q}), c.opacity(a * 0.12));
    g.fill(Path::ellipse({x - q, y - q, 2 * q, 2 * q}), c.opacity(a));
}
}  // namespace

double HubHeroLight::lift(const Particle& p) const {
    if (!position || !(strength > 0.01)) return 0;
    const double r = std::hypot(p.x - position->x, p.y - position->y);
    return r < 200 ? strength * (1 - r / 200) : 0;
}

HubHeroLight::Look HubHeroLight::shape(const Particle& p, double k) const {
    const double q = k > 0 ? p.radius * (1 + 0.8 * k) : p.radius;
    Look l{0, q, std::clamp(int(std::lround(q / kDotStep)), 1, kDotSteps), false, 0};
    // Halo or not, as drawn directly; the nearest size step's picture otherwise.
    l.picture = !(q > double(kDotSteps) * kDotStep || (q > 1.1) != (l.step * kDotStep > 1.1));
    const double qn = l.step * kDotStep;
    l.reach = l.picture ? q / qn * (qn > 1.1 ? 2.6 * qn + 1 : qn + 1) : (q > 1.1 ? 2.6 * q : q);
    return l;
}

HubHeroLight::Look HubHeroLight::look(const Particle& p, double t) const {
    const double k = lift(p);
    Look l = shape(p, k);
    const double a = p.depth * (0.22 + 0.5 * (0.5 + 0.5 * std::sin((p.depth + 1.2) * t + p.phase)));
    l.alpha = std::min(k > 0 ? a + 0.6 * k : a, 1.0);
    return l;
}

long HubHeroLight::pulseStep(Size s, double now) const {
    return std::lround((0.85 + 0.15 * std::sin(0.9 * (now - start)) - 0.7) / kPulseStep + pulseShift(s));
}

namespace {
// The pulse the surface's glow is drawn at for a step.
double stepPulse(Size s, long step) {
    return std::clamp(0.7 + (double(step) - pulseShift(s)) * kPulseStep, 0.7, 1.0);
}
}  // namespace

ui::CanvasParts HubHeroLight::parts(Size s, Color color, double now) const {
    ui::CanvasParts out;
    // The still surface: the wash and the glow at its step of the pulse, for this size and colour.
    const long step = pulseStep(s, now);
    uint64_t base = uint64_t(step);
    for (double v : {s.width, s.height, color.red, color.green, color.blue, color.alpha})
        base = base * 1'000'003 ^ std::hash<double>{}(v);
    out.base = base;
    // Where this step's surface differs from the wash: the glow's disc at its pulse (with a pixel for its smoothed
    // edge and the picture's own smoothing), in bands of rows, each as wide as the disc in it. Two steps' surfaces
    // differ only within the larger of their discs, which the two reaches together hold.
    const double W = s.width, H = s.height;
    const GlowDisc disc = glowDisc(s, stepPulse(s, step));
    const Point centre = disc.centre;
    const double reach = disc.radius + 2;
    constexpr int kBands = 5;
    for (int i = 0; i < kBands; ++i) {
        const double y0 = H * i / kBands, y1 = H * (i + 1) / kBands;
        const double dy = std::max({y0 - centre.y, centre.y - y1, 0.0});
        if (dy >= reach) continue;
        const double half = std::sqrt(reach * reach - dy * dy);
        const double x0 = std::max(centre.x - half, 0.0), x1 = std::min(centre.x + half, W);
        if (x1 > x0) out.baseReach.push_back({x0, y0, x1 - x0, y1 - y0});
    }
    out.items.reserve(particles.size());
    // A dot's picture is drawn scaled with smoothing, which may reach one pixel past it.
    for (const Particle& p : particles) {
        const double r = shape(p, lift(p)).reach + 1;
        out.items.push_back({p.x - r, p.y - r, 2 * r, 2 * r});
    }
    return out;
}

void HubHeroLight::paint(GraphicsContext& g, Size s, Color color, double now, bool cached) const {
    const double W = s.width, H = s.height, t = now - start;
    double pulse = 0.85 + 0.15 * std::sin(0.9 * t);
    Pictures& pics = pictures_;
    if (cached) {
        held_.drawn();
        const long step = pulseStep(s, now);
        pulse = stepPulse(s, step);
        const double density = g.pixelDensity();
        if (pics.size.width != W || pics.size.height != H || !(pics.color == color) || pics.density != density) {
            pics = Pictures{s, color, density};
            pics.dots.resize(2 * kDotSteps);
            // Room for every dot at every eighth of a point.
            pics.kept = KeptDrawingSlots(particles.size() * kDotKeptBytes);
            pics.steps = PictureSteps(glowStepsBudget);
        }
        if (pics.wash.empty()) pics.wash = g.record(s, [&](GraphicsContext& r) { paintWash(r, s, color); }, true);
        if (pics.pulseStep != step || pics.surface.empty()) {
            // From step to step only the glow changes, within the larger of its two discs: the wash around them stays
            // as the first recording drew it. A step comes back at every swing of the pulse: its pixels within the
            // fullest disc are kept, and copied back rather than drawn again.
            const double within = pics.pulseStep < 0 ? 1.0 : std::max(pulse, stepPulse(s, pics.pulseStep));
            g.redrawStep(pics.surface, s, glowReach(s, 1.0), step, pics.steps, [&] {
                g.redrawWithin(pics.surface, s, glowReach(s, within), [&](GraphicsContext& r) {
                    r.draw(pics.wash, {0, 0, W, H});
                    paintGlow(r, s, color, pulse);
                }, true);
            });
            pics.pulseStep = step;
        }
        g.draw(pics.surface, {0, 0, W, H});
    } else {
        paintWash(g, s, color);
        paintGlow(g, s, color, pulse);
    }
    // Dots stand on eighths of a point: eighths of a pixel at 1x, quarters at 2x.
    const int phases = std::max(1, int(std::lround(8 / std::max(g.pixelDensity(), 1e-3))));
    // The dots drawn from their pictures go to the painter together (their copies share its state), up to one drawn
    // directly, which keeps its place among them.
    struct Shown {
        const CachedPicture* picture;
        Rect box;
    };
    thread_local std::vector<GraphicsContext::KeptItem> items;
    thread_local std::vector<Shown> shown;
    items.clear();
    shown.clear();
    auto copyDots = [&] {
        if (items.empty()) return;
        g.drawKept(items, [&](GraphicsContext& r, size_t i) { r.draw(*shown[i].picture, shown[i].box); }, pics.kept, phases);
        items.clear();
        shown.clear();
    };
    for (size_t i = 0; i < particles.size(); ++i) {
        const Particle& p = particles[i];
        const Look l = look(p, t);
        const double a = l.alpha, q = l.radius;
        const int n = l.step;
        const Color c = p.white ? Color::white() : color;
        if (!cached || !l.picture) {
            copyDots();
            paintDot(g, p.x, p.y, q, c, a);
            continue;
        }
        CachedPicture& pic = pics.dots[size_t((p.white ? kDotSteps : 0) + n - 1)];
        const double qn = n * kDotStep, half = n * kDotStep > 1.1 ? 2.6 * qn + 1 : qn + 1;
        if (pic.empty())
            pic = g.record({2 * half, 2 * half}, [&](GraphicsContext& r) { paintDot(r, half, half, qn, c, 1); });
        const double k = q / qn;
        // The picture drawn scaled is itself kept at each eighth of a point where the dot stands, and copied from
        // there at the dot's opacity: a dot drifts by fractions of a pixel a frame and comes back to each eighth.
        const Rect box{-k * half, -k * half, 2 * k * half, 2 * k * half};
        items.push_back({DrawKey{}.add(uint64_t(0xd075)).add(p.white).add(n).add(k).add(c).value, {p.x, p.y}, a, box, i});
        shown.push_back({&pic, box});
    }
    copyDots();
}

size_t HubHeroLight::keptBytes() const {
    const Pictures& pics = pictures_;
    auto bytesOf = [](const CachedPicture& p) {
        return p.empty() ? size_t(0)
                         : size_t(std::ceil(p.size.width * p.density - 1e-6)) * size_t(std::ceil(p.size.height * p.density - 1e-6)) * 4;
    };
    size_t bytes = bytesOf(pics.wash) + bytesOf(pics.surface) + pics.kept.use().bytes + pics.steps.use().bytes;
    for (const CachedPicture& d : pics.dots) bytes += bytesOf(d);
    return bytes;
}

View HubHeroBackdrop::body(Context& ctx) const {
    const bool visible = ctx.environment(kHubVisible);
    auto l = light;
    const Color c = color;
    // One canvas for every entry, told each entry's moment (stepping twice to the same moment changes nothing).
    auto now = std::make_shared<double>(0);
    // The wash covers the whole frame opaquely. From frame to frame only the dots move, but for the glow's steps.
    return TimelineCanvas(
        TimelineSchedule::animation(0, !visible), [now](const TimelineContext& tc) { *now = tc.date; },
        [l, c, now](GraphicsContext& g, Size size) {
            if (!l) return;
            l->step(size, *now);
            l->paint(g, size, c, *now);
        },
        l != nullptr,
        [l, c, now](Size size) {
            if (!l) return CanvasParts{};
            l->step(size, *now);
            return l->parts(size, c, *now);
        });
}

// ---- Casts

HubHeroTheme HubHeroTheme::of(HubPage page) {
    using O = Outfit;
    using S = BotState;
    auto m = [](const char* color, double size, double start, O outfit = O::none, S state = S::idle,
                bool roams = true) { return HubDudadSpec{color, size, outfit, state, roams, start}; };
    switch (page) {
        case HubPage::dictation:
            return {Color::hex("#FB923C"), {m("#F5F6F8", 66, 0.2), m("#FB923C", 52, 0.65), m("#F472B6", 44, 0.95, O::bow)}};
        case HubPage::notes:
            return {Color::hex("#3B9EFF"),
                    {m("#3B9EFF", 58, 0.1, O::roundGlasses), m("#34D399", 50, 0.5), m("#A78BFA", 46, 0.9)}};
        case HubPage::insights:
            return {Color::hex("#34D399"), {m("#F7B32B", 62, 0.3, O::crown), m("#34D399", 48, 0.75), m("#F5F6F8", 40, 1)}};
        case HubPage::dictionary:
            return {Color::hex("#A78BFA"), {m("#A78BFA", 60, 0.2, O::roundGlasses), m("#F5F6F8", 48, 0.8, O::beanie)}};
        case HubPage::snippets:
            return {Color::hex("#F7B32B"),
                    {m("#F7B32B", 56, 0.15, O::none, S::working), m("#FB923C", 46, 0.6), m("#F5F6F8", 40, 0.95)}};
        case HubPage::styles:
            return {Color::hex("#F472B6"), {m("#F472B6", 60, 0.25, O::sunglasses), m("#F5F6F8", 48, 0.7, O::bow),
                                            m("#22D3EE", 42, 1, O::partyHat)}};
        case HubPage::settings:
            return {Color::hex("#8E939C"), {m("#F5F6F8", 56, 0.3), m("#8E939C", 46, 0.95, O::none, S::sleeping, false)}};
        case HubPage::general:
            return {Color::hex("#8E939C"), {m("#F5F6F8", 60, 0.4, O::scarf), m("#FB923C", 46, 0.85)}};
        case HubPage::pills:
            return {Color::hex("#F5A524"), {m("#F5A524", 44, 0.05), m("#3B9EFF", 44, 0.3), m("#34D399", 44, 0.55),
                                            m("#E07950", 44, 0.8), m("#A78BFA", 44, 1)}};
        case HubPage::agents:
            return {Color::hex("#3B9EFF"), {m("#3B9EFF", 56, 0.1, O::none, S::working, false),
                                            m("#E07950", 50, 0.5, O::none, S::thinking, false), m("#34D399", 50, 0.9)}};
        case HubPage::chat:
            return {Color::hex("#E07950"), {m("#E07950", 58, 0.3, O::none, S::thinking, false), m("#F5F6F8", 48, 0.85)}};
        case HubPage::integrations:
            return {Color::hex("#7C5CFF"), {m("#7C5CFF", 54, 0.15), m("#22D3EE", 46, 0.55), m("#F7B32B", 42, 0.95)}};
        case HubPage::voice:
            return {Color::hex("#F97316"), {m("#F97316", 60, 0.3), m("#F5F6F8", 48, 0.85, O::roundGlasses)}};
        case HubPage::shortcuts:
            return {Color::hex("#6366F1"), {m("#6366F1", 56, 0.2, O::sunglasses), m("#F5F6F8", 46, 0.8)}};
    }
    return {};
}

// ---- Troupe

HubDudadTroupe::Walker::Walker(const HubDudadSpec& s, const BotEngineDeps& deps)
    : spec(s), engine(std::make_unique<BotEngine>(deps)) {
    engine->isMini = true;
    if (auto c = cgColorFromHex(s.color)) engine->bodyColor = BotColor::from(*c);
    if (s.outfit != Outfit::none) engine->setOutfit(s.outfit, false);
    if (s.state != BotState::idle) engine->setState(s.state, true);
    x = target = s.start;
}

HubDudadTroupe::HubDudadTroupe(const std::vector<HubDudadSpec>& cast, double now, std::shared_ptr<RandomSource> random,
                               BotEngineDeps deps)
    : last(now), random_(orSystem(std::move(random))) {
    if (!deps.random) deps.random = random_;
    for (const auto& spec : cast) {
        auto w = std::make_unique<Walker>(spec, deps);
        w->restUntil = now + random_->uniform(0.5, 3.0);
        walkers.push_back(std::move(w));
    }
}

void HubDudadTroupe::step(double now) {
    // A frame asks for its parts and then draws, both at its moment: stepping again to it changes nothing.
    if (steppedTo_ == now) return;
    steppedTo_ = now;
    const double dt = std::clamp(now - last, 0.0, 0.05);
    last = now;
    for (auto& wp : walkers) {
        Walker& w = *wp;
        w.engine->update(kEngineTimePerSecond * dt);
        w.still = !w.spec.roams;
        if (!w.spec.roams) continue;
        const double x0 = w.x, hop0 = w.hop;
        if (now < w.restUntil) {
            w.hop = std::max(w.hop - 4 * dt, 0.0);
        } else if (std::abs(w.target - w.x) < 0.004) {
            arrive(w, now);
        } else {
            const double d = std::min(w.speed * dt, std::abs(w.target - w.x));
            w.x += w.target > w.x ? d : -d;
            w.hop += 9 * dt;
        }
        w.still = w.x == x0 && w.hop == 0 && hop0 == 0;
    }
}

void HubDudadTroupe::happyBlush(Walker& w, double now) {
    w.engine->eyeOverride = EyeShape::happy;
    w.engine->eyeOverrideUntil = now + 1.8;
    w.engine->startTween("blush", {{0.6, 200, easeOutCubic}, {0, 600, easeInOutCubic}});
}

void HubDudadTroupe::arrive(Walker& w, double now) {
    RandomSource& r = *random_;
    w.hop = 0;
    w.restUntil = now + r.uniform(1.2, 5.0);
    w.target = r.uniform(rangeLow, rangeHigh);
    w.speed = r.uniform(0.035, 0.08);
    const int roll = std::min(int(r.next() * 10), 9);
    if (roll <= 1) {
        happyBlush(w, now);
    } else if (roll == 2) {
        w.engine->triggerEmote(BotEmote::wink, 1.8, false);
    } else if (roll == 3) {
        BotEngine* e = w.engine.get();
        e->roll = 0;
        e->rollTurns = 1;
        e->startTween("roll", {{kTwoPi, 900, easeInOutCubic}}, [e] {
            e->roll = 0;
            e->squash();
        });
    }
    for (auto& other : walkers) {
        if (other.get() == &w || std::abs(other->x - w.x) >= 0.09) continue;
        if (w.lastHello < now - 12) {
            w.lastHello = other->lastHello = now;
            w.engine->triggerEmote(BotEmote::love, 1.8, false);
            happyBlush(*other, now);
        }
        break;
    }
}

Point HubDudadTroupe::centre(const Walker& w, Size size) {
    const double s = w.spec.size;
    return {std::max(size.width - s, 0.0) * w.x + s / 2, size.height - 0.45 * s};
}

void HubDudadTroupe::poke(Point at, Size size, double now) {
    Walker* nearest = nullptr;
    double best = 0;
    for (auto& w : walkers) {
        const Point c = centre(*w, size);
        const double d = std::hypot(at.x - c.x, at.y - c.y);
        if (!nearest || d < best) {
            nearest = w.get();
            best = d;
        }
    }
    if (!nearest || best >= 0.6 * nearest->spec.size) return;
    nearest->engine->triggerEmote(BotEmote::love, 1.8, false);
    nearest->engine->squash();
    nearest->restUntil = now + 2;
}

namespace {
// Where a walker of size s stands: its centre across, and how high it is lifted by its hop.
double walkerX(const HubDudadTroupe::Walker& w, double W) {
    return std::max(W - w.spec.size, 0.0) * w.x + w.spec.size / 2;
}
double walkerLift(const HubDudadTroupe::Walker& w) {
    return w.spec.roams ? std::abs(std::sin(w.hop)) * 0.07 * w.spec.size : 0;
}
}  // namespace

bool HubDudadTroupe::castsShadow(double height, double size) const {
    // A lone mascot whose box fills the canvas (a standing icon) has none.
    return height > 1.05 * size || walkers.size() >= 2;
}

CanvasParts HubDudadTroupe::parts(Size size) const {
    CanvasParts out;
    out.items.reserve(walkers.size());
    for (const auto& w : walkers) {
        // The body where it stands now and its shadow, with a point for their smoothed edges (and the shadow's kept
        // picture's place on an eighth of a pixel).
        const double s = w->spec.size, cx = walkerX(*w, size.width);
        Rect box = w->engine->bodyReach({s, s});
        box.x += cx - s / 2;
        box.y += size.height - 0.92 * s - walkerLift(*w);
        if (castsShadow(size.height, s)) {
            const double x0 = std::min(box.x, cx - 0.26 * s), x1 = std::max(box.maxX(), cx + 0.26 * s);
            const double y0 = std::min(box.y, size.height - 0.12 * s), y1 = std::max(box.maxY(), size.height - 0.03 * s);
            box = {x0, y0, x1 - x0, y1 - y0};
        }
        out.items.push_back(box.insetBy(-1, -1));
    }
    return out;
}

namespace {
// What a still walker's kept pictures take at a pixel density: its body at every level of the deepest breathing
// (a sixteenth of a point apart over 7 % of its height either way), each as large as at the deepest breath, and
// its shadow.
size_t stillWalkerBytes(double size, double density) {
    const double R = 0.3 * size, grow = 1.08;
    const double w = 2 * (1.14 * R + 0.05 * R) * grow * density + 3, h = 2 * (0.94 * R + 0.05 * R) * grow * density + 3;
    const double levels = std::ceil(2 * 0.07 * 0.94 * R * grow * 16) + 2;
    // The shadow at each of its eight places across a pixel (where a walking one passes).
    const double shadow = (0.52 * size * density + 3) * (0.09 * size * density + 3);
    return size_t(levels * (w * h * 4 + 64) + 8 * (shadow * 4 + 64));
}
}  // namespace

void HubDudadTroupe::draw(GraphicsContext& g, Size size) const {
    if (const double density = g.pixelDensity(); !pictures_ || density != picturesDensity_) {
        size_t bytes = 0;
        for (const auto& w : walkers) bytes += stillWalkerBytes(w->spec.size, density);
        pictures_ = std::make_shared<KeptDrawingStore>(bytes);
        picturesDensity_ = density;
    }
    std::vector<const Walker*> order;
    for (const auto& w : walkers) order.push_back(w.get());
    std::stable_sort(order.begin(), order.end(), [](const Walker* a, const Walker* b) { return a->spec.size < b->spec.size; });
    const double W = size.width, H = size.height;
    for (const Walker* w : order) {
        const double s = w->spec.size;
        const double cx = walkerX(*w, W);
        const double b = walkerLift(*w);
        const bool still = w->still;
        if (castsShadow(H, s)) {
            // One picture of the shadow at full strength, copied at the strength it has under the hop: a walking
            // walker's shadow stands at a new place each frame and comes back to the same eighths of a pixel (filled
            // anew, its small ellipse took Qt's rasterizer some 60,000 instructions at each frame).
            GraphicsContext at = g;
            at.translateBy(cx, H);
            at.opacity *= 0.28 - b / s;
            const Rect box{-0.26 * s, -0.12 * s, 0.52 * s, 0.09 * s};
            at.drawKept(DrawKey{}.add(uint64_t(0x5ad1)).add(s).value, box,
                        [&](GraphicsContext& r) { r.fill(Path::ellipse(box), Color::black()); }, *pictures_, 8);
        }
        GraphicsContext c = g;
        c.translateBy(cx - s / 2, H - 0.92 * s - b);
        w->engine->stillPictures = still ? pictures_ : nullptr;
        w->engine->draw(c, {s, s});
    }
}

KeptDrawingStore::Use HubDudadTroupe::picturesUse() const {
    return pictures_ ? pictures_->use() : KeptDrawingStore::Use{};
}

// ---- Views

View HubDudadScene::body(Context& ctx) const {
    struct Holder {
        std::shared_ptr<HubDudadTroupe> troupe;
        Size size;
        double now = 0;
    };
    auto holder = ctx.state(std::make_shared<Holder>());
    std::shared_ptr<Holder> h = holder.get();
    if (!h->troupe) {
        const BotEngineDeps& deps = HubNeighbours::shared().engineDeps;
        h->troupe = std::make_shared<HubDudadTroupe>(cast, ctx.now(), deps.random, deps);
        h->troupe->rangeLow = rangeLow;
        h->troupe->rangeHigh = rangeHigh;
    }
    const bool visible = ctx.environment(kHubVisible);
    // One canvas for every entry, told each entry's moment. Only the walkers' boxes change from frame to frame
    // (stepping twice to the same moment changes nothing).
    return TimelineCanvas(
               TimelineSchedule::animation(0, !visible), [h](const TimelineContext& tc) { h->now = tc.date; },
               [h](GraphicsContext& g, Size size) {
                   h->size = size;
                   h->troupe->step(h->now);
                   h->troupe->draw(g, size);
               },
               false,
               [h](Size size) {
                   h->troupe->step(h->now);
                   return h->troupe->parts(size);
               })
        .contentShape(Rectangle())
        .onTapGestureAt([h](Point p) { h->troupe->poke(p, h->size, h->troupe->last); });
}

View HubHero::body(Context& ctx) const {
    const HubHeroTheme theme = HubHeroTheme::of(page);
    auto lightState = ctx.state(std::shared_ptr<HubHeroLight>());
    if (!*lightState) lightState.set(std::make_shared<HubHeroLight>(ctx.now(), HubNeighbours::shared().engineDeps.random));
    std::shared_ptr<HubHeroLight> light = *lightState;

    std::vector<View> column{Text::verbatim(title)
                                 .font(Font::system(compact ? 24 : 30, Weight::bold))
                                 .tracking(-0.6)
                                 .foregroundColor(HubTheme::text())
                                 .testTag("hub.hero.title")};
    if (subtitle)
        column.push_back(Text::verbatim(*subtitle)
                             .font(Font::system(14))
                             .foregroundColor(Color::hex("#B7BBC2"))
                             .fixedSize(false, true)
                             .frame(FrameLimits{.maxWidth = 420, .alignment = Alignment::leading()}));
    column.push_back(Spacer(0));
    column.push_back(trailing);

    return ZStack(Alignment::bottomTrailing(),
                  {
                      View(HubHeroBackdrop{theme.color, light, 18}).allowsHitTesting(false),
                      View(HubDudadScene{theme.cast, 0, 1})
                          .id(rawValue(page))
                          .frame(compact ? 280 : 340, compact ? 92 : 128)
                          .padding(EdgeInsets{0, 0, 6, 18})
                          .testTag("hub.hero.scene"),
                      HStack(0, VAlign::top,
                             {VStack(8, HAlign::leading, std::move(column)).padding(compact ? 20 : 26),
                              Spacer(compact ? 290 : 350)})
                          .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()}),
                  })
        .frame(FrameLimits{.maxWidth = infinity, .minHeight = compact ? 116.0 : 170.0, .maxHeight = compact ? 116.0 : 170.0})
        .clipShape(RoundedRectangle(18))
        .overlay(RoundedRectangle(18).strokeBorder(theme.color.opacity(0.16), 1))
        .onContinuousHover([light](std::optional<Point> p) { light->target = p; })
        .testTag("hub.hero");
}

View HubLiveDudad::body(Context&) const {
    const double box = size / 0.68;
    return View(HubDudadScene{{HubDudadSpec{color, box, outfit, state, false, 0.5}}, 0.05, 0.95})
        .frame(box, box)
        .frame(size, 0.75 * size);
}

View HubEmptyState::body(Context&) const {
    return VStack(10, HAlign::center,
                  {
                      View(HubLiveDudad{color, 54, state, Outfit::none}).frame(std::nullopt, 54),
                      Text::verbatim(text)
                          .font(Font::system(13.5))
                          .foregroundColor(HubTheme::secondary())
                          .multilineTextAlignment(TextAlignment::center)
                          .fixedSize(false, true)
                          .frame(FrameLimits{.maxWidth = 380}),
                  })
        .frame(FrameLimits{.maxWidth = infinity})
        .padding(Edges::vertical, 22);
}

}  // namespace lf
