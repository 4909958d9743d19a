#pragma once
// The animated header of every hub page: a dark backdrop of rising light dots tinted with the page's colour, and a
// troupe of small mascots strolling along its bottom right. Also the standing mascot and the empty-list placeholder
// built from the same parts. Main thread only; the frame clock stops while the hub window cannot be seen.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Hub/HubPage.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/GraphicsContext.h"
#include "Platform/UI/View.h"
#include "YarvoKit/BotEngine.h"
#include "YarvoKit/RandomSource.h"

namespace lf {

// The dots of light and the light that follows the pointer. Times are seconds of the monotonic media clock.
class HubHeroLight {
  public:
    struct Particle {
        double x = 0, y = 0, vx = 0, vy = 0, px = 0, py = 0, radius = 0, phase = 0, depth = 0;
        bool white = false;
    };

    HubHeroLight(double now, std::shared_ptr<RandomSource> random = nullptr);

    std::optional<ui::Point> target;  // where the pointer is, written by the owning view
    std::optional<ui::Point> position;
    double strength = 0;
    std::vector<Particle> particles;
    ui::Size size;
    double last = 0;
    double start = 0;

    // Advances the light and the dots to `now`, laying out new dots when the size changed.
    void step(ui::Size size, double now);
    // The number of dots a surface gets: one per 60 × 60 points, 18 to 110.
    static int particleCount(ui::Size size);
    // The backdrop's drawing of one frame (after step). `cached`: the still surface and the dots come from pictures
    // drawn once (false draws every shape anew, the reference the pictures are checked against).
    void paint(ui::GraphicsContext& g, ui::Size size, ui::Color color, double now, bool cached = true) const;
    // What the cached drawing of one frame changes from frame to frame: the surface, at its step of the pulse, and
    // each dot's square.
    ui::CanvasParts parts(ui::Size size, ui::Color color, double now) const;
    // What the surface's kept glow steps take, and the budget new pictures get (0 keeps none).
    ui::PictureSteps::Use glowSteps() const { return pictures_.steps.use(); }
    // What the light keeps of its drawing between frames, in bytes: the wash, the surface, the dots' pictures, their
    // kept places and the glow's steps.
    size_t keptBytes() const;
    size_t glowStepsBudget;

  private:
    // How a dot shows at `t` seconds: its opacity and radius, the size step of its picture, whether that picture
    // draws it, and how far from its centre the drawing reaches.
    struct Look {
        double alpha, radius;
        int step;
        bool picture;
        double reach;
    };
    Look look(const Particle& p, double t) const;
    // The same look but for its opacity (left 0), which is all a dot's square needs: no twinkle to work out.
    // `boost`: how much the pointer's light lifts the dot (lift).
    Look shape(const Particle& p, double boost) const;
    double lift(const Particle& p) const;
    long pulseStep(ui::Size size, double now) const;
    void reset(ui::Size size);
    std::shared_ptr<RandomSource> random_;
    // The surface with the glow at one step of its pulse, and the dots' pictures by colour and size step.
    struct Pictures {
        ui::Size size;
        ui::Color color;
        double density = 0;
        long pulseStep = -1;
        ui::CachedPicture wash, surface;  // the still wash; with the glow
        std::vector<ui::CachedPicture> dots;
        ui::KeptDrawingSlots kept{0};  // the dots' pictures where they stand, a slot each
        ui::PictureSteps steps{0};     // the surface's pixels at the glow's steps
    };
    mutable Pictures pictures_;
    // Let go of while the hub is out of sight (its window is only hidden when closed).
    ui::HeldPictures held_{[this] { pictures_ = Pictures{}; }};
};

// The painted surface: a timeline that steps and paints a light, paused while the hub cannot be seen.
struct HubHeroBackdrop {
    ui::Color color;
    std::shared_ptr<HubHeroLight> light;
    double cornerRadius = 18;
    ui::View body(ui::Context& ctx) const;
};

// One mascot of a header's cast.
struct HubDudadSpec {
    std::string color;
    double size = 44;
    Outfit outfit = Outfit::none;
    BotState state = BotState::idle;
    bool roams = true;
    double start = 0.5;
    bool operator==(const HubDudadSpec&) const = default;
};

// A page's accent colour and mascots.
struct HubHeroTheme {
    ui::Color color;
    std::vector<HubDudadSpec> cast;
    static HubHeroTheme of(HubPage page);
};

// The mascots of one header: where they walk, rest and how they react. Places are fractions of the strip's free
// width (0 left, 1 right).
class HubDudadTroupe {
  public:
    struct Walker {
        explicit Walker(const HubDudadSpec& spec, const BotEngineDeps& deps);
        HubDudadSpec spec;
        std::unique_ptr<BotEngine> engine;
        double x = 0, target = 0, speed = 0.06;
        double restUntil = 0;
        double hop = 0;
        double lastHello = 0;
        bool still = false;  // it stands where it stood at the step before
    };

    HubDudadTroupe(const std::vector<HubDudadSpec>& cast, double now, std::shared_ptr<RandomSource> random = nullptr,
                   BotEngineDeps deps = {});

    std::vector<std::unique_ptr<Walker>> walkers;
    double last = 0;
    double rangeLow = 0.05, rangeHigh = 0.95;

    // Advances the walkers and their engines to `now`. The engines' update time runs at the pace of one step of
    // 0.05 s per frame at 60 frames a second, whatever the frame rate: a slower or faster window moves its mascots
    // as far in a second.
    void step(double now);
    static constexpr double kEngineTimePerSecond = 0.05 * 60;
    void draw(ui::GraphicsContext& g, ui::Size size) const;
    // What draw draws, for a canvas that tells its parts: each walker's box, shadow included, over nothing.
    ui::CanvasParts parts(ui::Size size) const;
    void poke(ui::Point at, ui::Size size, double now);
    // A walker's centre on a scene of that size.
    static ui::Point centre(const Walker& w, ui::Size size);
    // What the kept pictures hold and how often they were copied; letting them go makes the next draw draw anew.
    ui::KeptDrawingStore::Use picturesUse() const;
    void releasePictures() const { pictures_.reset(); }

  private:
    void arrive(Walker& w, double now);
    bool castsShadow(double height, double size) const;
    void happyBlush(Walker& w, double now);
    std::shared_ptr<RandomSource> random_;
    std::optional<double> steppedTo_;
    // The walkers' pictures (still bodies at each level of their breathing, shadows), made for one pixel density.
    mutable std::shared_ptr<ui::KeptDrawingStore> pictures_;
    mutable double picturesDensity_ = 0;
};

// The canvas that runs a troupe; a click pokes the nearest mascot.
struct HubDudadScene {
    std::vector<HubDudadSpec> cast;
    double rangeLow = 0.05, rangeHigh = 0.95;
    ui::View body(ui::Context& ctx) const;
};

// The header: backdrop, troupe, title, subtitle and an accessory under them.
struct HubHero {
    HubPage page = HubPage::dictation;
    std::string title;
    std::optional<std::string> subtitle;
    bool compact = false;
    ui::View trailing;
    ui::View body(ui::Context& ctx) const;
};

// One standing mascot as an animated icon: `size` wide, 0.75 × `size` high.
struct HubLiveDudad {
    std::string color = "#F5F6F8";
    double size = 28;
    BotState state = BotState::idle;
    Outfit outfit = Outfit::none;
    ui::View body(ui::Context& ctx) const;
};

// A list's placeholder: a small mascot over a short centred text.
struct HubEmptyState {
    std::string text;
    BotState state = BotState::idle;
    std::string color = "#F5F6F8";
    ui::View body(ui::Context& ctx) const;
};

// The monotonic media clock the hub's animations step on.
double hubMediaTime();

}  // namespace lf
