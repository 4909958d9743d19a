// The hub's page table and router, its window controller, the wrapping layout, the light particles and the mascot
// troupe, on a manual clock and scripted random numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>

#include "App/Hub/FlowHubController.h"
#include "App/Hub/HubHero.h"
#include "App/Hub/HubPages.h"
#include "App/Hub/HubTheme.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using namespace ui;

TEST(HubPages, TableOfPagesAndSettingsSections) {
    struct Row {
        HubPage page;
        const char* raw;
        const char* title;
        const char* symbol;
        std::optional<std::string_view> section;
    };
    const Row rows[] = {
        {HubPage::dictation, "dictation", "hub.page.dictation", "mic", std::nullopt},
        {HubPage::notes, "notes", "hub.page.notes", "record.circle", std::nullopt},
        {HubPage::snippets, "snippets", "hub.page.snippets", "bolt", std::nullopt},
        {HubPage::settings, "settings", "hub.page.settings", "slider.horizontal.3", std::nullopt},
        {HubPage::general, "general", "General", "gearshape", "general"},
        {HubPage::pills, "pills", "Active pills", "square.grid.2x2", "activepills"},
        {HubPage::chat, "chat", "Chat", "bubble.left.and.bubble.right", "chat"},
        {HubPage::shortcuts, "shortcuts", "Shortcuts", "keyboard", "shortcuts"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(rawValue(r.page), r.raw);
        EXPECT_EQ(fromRaw<HubPage>(r.raw), r.page);
        EXPECT_EQ(hubPageTitleKey(r.page), r.title);
        EXPECT_EQ(hubPageSymbol(r.page), r.symbol);
        EXPECT_EQ(hubPageSettingsSection(r.page), r.section);
        EXPECT_EQ(hubPageNotchSubtitle(r.page).has_value(), r.section.has_value()) << r.raw;
    }
    // Every page has a symbol the icon set draws, and a title in both string tables.
    for (HubPage p : allCases<HubPage>()) EXPECT_TRUE(hasSymbol(std::string(hubPageSymbol(p)))) << rawValue(p);
    EXPECT_EQ(fromRaw<HubPage>("Notes"), std::nullopt);

    // Each settings page's section leads back to it; anything else is the general page.
    for (HubPage p : kHubNotchPages) EXPECT_EQ(hubPageForSettings(*hubPageSettingsSection(p)), p);
    for (const char* other : {"pills", "Voice", "", "settings"}) EXPECT_EQ(hubPageForSettings(other), HubPage::general);
}

// The window as the controller sees it: how often it was built and brought forward, and its visibility reports.
struct RecordedWindow final : HubWindowHost {
    int* creations;
    int fronts = 0;
    std::function<void(bool)> visibility;
    std::function<View()> root;
    Size minimum;
    std::string frameName;
    explicit RecordedWindow(int* c) : creations(c) {}
    void create(std::function<View()> r, Size, Size min, const std::string& name) override {
        ++*creations;
        root = std::move(r);
        minimum = min;
        frameName = name;
    }
    void bringToFront() override { ++fronts; }
    void watchVisibility(std::function<void(bool)> fn) override { visibility = std::move(fn); }
};

struct ControllerRig {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    int creations = 0;
    RecordedWindow* window = nullptr;
    std::vector<bool> policies;
    int activations = 0;
    FlowHubController controller{{&defaults,
                                  [this] {
                                      auto w = std::make_unique<RecordedWindow>(&creations);
                                      window = w.get();
                                      return w;
                                  },
                                  [this](bool regular) { policies.push_back(regular); }, [this] { ++activations; }}};
};

TEST(FlowHubController, OneWindowKeepsItsPageAndFollowsItsVisibility) {
    ControllerRig rig;
    EXPECT_FALSE(rig.controller.hasWindow());
    rig.controller.show();
    ASSERT_NE(rig.window, nullptr);
    EXPECT_EQ(*rig.controller.router.page, HubPage::dictation);
    EXPECT_EQ(rig.window->minimum, (Size{940, 600}));
    EXPECT_EQ(rig.window->frameName, "YarvoFlowWindow");

    rig.controller.router.page = HubPage::styles;  // the user walks to the styles page
    rig.window->visibility(false);                  // and closes the window
    EXPECT_FALSE(*rig.controller.windowState.visible);
    rig.controller.show();
    EXPECT_EQ(*rig.controller.router.page, HubPage::styles);
    rig.window->visibility(true);
    EXPECT_TRUE(*rig.controller.windowState.visible);
    rig.controller.show(HubPage::notes);
    EXPECT_EQ(*rig.controller.router.page, HubPage::notes);
    EXPECT_EQ(rig.creations, 1);
    EXPECT_EQ(rig.window->fronts, 3);
    EXPECT_EQ(rig.activations, 3);

    // An unchanged visibility publishes nothing.
    int published = 0;
    auto sub = rig.controller.windowState.visible.sink([&](bool) { ++published; });
    published = 0;
    rig.window->visibility(true);
    rig.controller.windowState.update(true);
    EXPECT_EQ(published, 0);
}

TEST(FlowHubController, LaunchPreferencesAreTrueUnlessAFalseIsStored) {
    ControllerRig rig;
    EXPECT_TRUE(rig.controller.showInDock());
    EXPECT_TRUE(rig.controller.openAtLaunch());
    rig.defaults.setString("vimbelShowInDock", "no");
    rig.defaults.setInteger("vimbelOpenAtLaunch", 0);
    EXPECT_TRUE(rig.controller.showInDock());
    EXPECT_TRUE(rig.controller.openAtLaunch());
    rig.defaults.setBool("vimbelOpenAtLaunch", false);
    EXPECT_FALSE(rig.controller.openAtLaunch());

    // The Dock switch keeps its setting and asks for the policy; only switching it on activates the app.
    rig.controller.setShowInDock(false);
    EXPECT_FALSE(rig.controller.showInDock());
    rig.controller.setShowInDock(true);
    EXPECT_TRUE(rig.defaults.boolValue("vimbelShowInDock", false));
    EXPECT_EQ(rig.policies, (std::vector<bool>{false, true}));
    EXPECT_EQ(rig.activations, 1);
}

struct Box {
    double w, h;
};
View boxes(const std::vector<Box>& items, double spacing) {
    std::vector<View> views;
    for (size_t i = 0; i < items.size(); ++i)
        views.push_back(View(Color::white()).frame(items[i].w, items[i].h).testTag("item" + std::to_string(i)));
    return HubWrap(spacing, std::move(views)).testTag("wrap");
}

TEST(HubWrap, SizesAndPlacesItemsInRows) {
    struct Case {
        const char* name;
        std::vector<Box> items;
        std::optional<double> width;
        Size size;
        std::vector<Point> origins;
    };
    const Case cases[] = {
        {"empty, unspecified", {}, std::nullopt, {0, 0}, {}},
        {"empty, proposed", {}, 200, {200, 0}, {}},
        {"unspecified width: one row", {{50, 10}, {30, 20}, {40, 5}}, std::nullopt, {50 + 30 + 40 + 16, 20}, {{0, 0}, {58, 0}, {96, 0}}},
        {"an edge exactly on the limit stays", {{50, 10}, {42, 10}}, 100, {100, 10}, {{0, 0}, {58, 0}}},
        {"one point more breaks", {{50, 10}, {43, 12}}, 100, {100, 30}, {{0, 0}, {0, 18}}},
        {"too wide alone on its row", {{20, 10}, {150, 10}, {20, 10}}, 100, {100, 46}, {{0, 0}, {0, 18}, {0, 36}}},
    };
    for (const Case& c : cases) {
        std::vector<Box> items = c.items;
        // Inside a frame of the proposed width, or at the wrap's own size.
        View v = boxes(items, 8).fixedSize(!c.width, true);
        if (c.width) v = v.frame(*c.width, std::nullopt, Alignment::topLeading());
        auto frames = inspect(ZStack(Alignment::topLeading(), {v}).frame(400, 300, Alignment::topLeading()), {400, 300});
        auto wrap = frameOfTag(frames, "wrap");
        ASSERT_TRUE(wrap) << c.name;
        EXPECT_EQ(wrap->width, c.size.width) << c.name;
        EXPECT_EQ(wrap->height, c.size.height) << c.name;
        for (size_t i = 0; i < c.origins.size(); ++i) {
            auto f = frameOfTag(frames, "item" + std::to_string(i));
            ASSERT_TRUE(f) << c.name;
            EXPECT_EQ(f->x - wrap->x, c.origins[i].x) << c.name << " item " << i;
            EXPECT_EQ(f->y - wrap->y, c.origins[i].y) << c.name << " item " << i;
            EXPECT_EQ(f->width, items[i].w);  // never shrunk or stretched
        }
    }
}

TEST(HubTheme, SpeakerColoursWrapAndNegativeIndexesCountAsZero) {
    EXPECT_EQ(HubTheme::speaker(-3), Color::hex("#3B9EFF"));
    EXPECT_EQ(HubTheme::speaker(7), Color::hex("#34D399"));
    EXPECT_EQ(HubTheme::speaker(5), Color::hex("#22D3EE"));
}

// Random numbers from a list, then the middle of the range.
struct ScriptedRandom final : RandomSource {
    std::deque<double> values;
    double next() override {
        if (values.empty()) return 0.5;
        double v = values.front();
        values.pop_front();
        return v;
    }
};

TEST(HubHeroLight, DotCountsFollowTheAreaWithinBounds) {
    struct Case {
        Size size;
        int count;
    };
    for (const Case& c : {Case{{1044, 170}, 49}, Case{{300, 100}, 18}, Case{{1200, 400}, 110}, Case{{1, 1}, 18}})
        EXPECT_EQ(HubHeroLight::particleCount(c.size), c.count) << c.size.width << "x" << c.size.height;

    HubHeroLight light(100, std::make_shared<SeededRandom>(7));
    light.step({0, 0}, 100);
    EXPECT_TRUE(light.particles.empty());  // a zero surface never lays out dots
    light.step({1044, 170}, 100.016);
    ASSERT_EQ(light.particles.size(), 49u);
    int white = 0;
    for (const auto& p : light.particles) {
        EXPECT_GE(p.depth, 0.4);
        EXPECT_LE(p.depth, 1.0);
        EXPECT_LT(p.vy, 0);  // every dot rises
        white += p.white;
    }
    EXPECT_LT(white, 20);
    const double firstX = light.particles[0].x;
    light.step({1045, 170}, 100.032);  // one point wider: a whole new field
    EXPECT_EQ(light.size.width, 1045);
    EXPECT_NE(light.particles[0].x, firstX);
}

TEST(HubHeroLight, PointerPushesNearDotsAwayAndFades) {
    HubHeroLight light(0, std::make_shared<SeededRandom>(3));
    light.step({600, 200}, 0.01);
    // Two dots placed by hand: one 40 points right of the pointer, one far away.
    light.particles.resize(2);
    light.particles[0] = {340, 100, 0, -5, 0, 0, 1, 0, 1, false};
    light.particles[1] = {40, 100, 0, -5, 0, 0, 1, 0, 1, false};
    light.target = Point{300, 100};
    double t = 0.01;
    light.step({600, 200}, t += 0.016);
    EXPECT_EQ(light.position, (Point{300, 100}));  // the first entry starts right at the pointer
    for (int i = 0; i < 20; ++i) light.step({600, 200}, t += 0.05);
    EXPECT_DOUBLE_EQ(light.strength, 1.0);
    EXPECT_GT(light.particles[0].px, 0);  // pushed away, to the right
    EXPECT_DOUBLE_EQ(light.particles[1].px, 0);
    EXPECT_GT(light.particles[0].x, 340);

    light.target.reset();
    for (int i = 0; i < 13; ++i) light.step({600, 200}, t += 0.05);
    EXPECT_DOUBLE_EQ(light.strength, 0);  // faded within about 0.6 s
    EXPECT_EQ(light.position, (Point{300, 100}));
    // A long pause counts as one 0.05 s step: nothing jumps.
    const double y = light.particles[1].y;
    light.step({600, 200}, t += 60);
    EXPECT_NEAR(light.particles[1].y, y - 5 * 0.05, 1e-9);
}

TEST(HubHeroLight, DotsWrapAroundTheEdges) {
    auto random = std::make_shared<ScriptedRandom>();
    HubHeroLight light(0, random);
    light.step({100, 100}, 0);
    light.particles.resize(3);
    light.particles[0] = {50, -6.5, 0, -1, 0, 0, 1, 0, 0.5, false};  // risen out at the top
    light.particles[1] = {-9, 50, 0, 0, 0, 0, 1, 0, 0.5, false};     // pushed out at the left
    light.particles[2] = {109, 50, 0, 0, 0, 0, 1, 0, 0.5, false};    // at the right
    random->values = {0.25};
    light.step({100, 100}, 0.0001);
    EXPECT_NEAR(light.particles[0].x, 25, 1e-9);
    EXPECT_DOUBLE_EQ(light.particles[0].y, 106);
    EXPECT_NEAR(light.particles[1].x, 106, 1e-3);
    EXPECT_NEAR(light.particles[2].x, -6, 1e-3);
}

// A canvas's parts and its drawing each step the light to the frame's time: the second step to the same moment
// leaves every dot where the first put it, while a pointer that came since still takes its first entry at once,
// and the next moment moves on from there as if stepped once.
TEST(HubHeroLight, SteppingAgainToTheSameMomentChangesNothingButAPointersEntry) {
    auto fields = [](const HubHeroLight& l) {
        std::vector<double> v;
        for (const auto& p : l.particles) v.insert(v.end(), {p.x, p.y, p.vx, p.vy, p.px, p.py, p.radius, p.phase, p.depth});
        return v;
    };
    const Size size{1044, 170};
    HubHeroLight once(10, std::make_shared<SeededRandom>(11)), twice(10, std::make_shared<SeededRandom>(11));
    double t = 10;
    for (int frame = 0; frame < 120; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        t += 1.0 / 60;
        // The pointer comes in at frame 30, moves at 60 and leaves at 90.
        for (HubHeroLight* l : {&once, &twice}) {
            if (frame == 30) l->target = Point{500, 80};
            if (frame == 60) l->target = Point{900, 20};
            if (frame == 90) l->target.reset();
        }
        once.step(size, t);
        twice.step(size, t);
        const std::vector<double> before = fields(twice);
        twice.step(size, t);
        ASSERT_EQ(fields(twice), before);
        ASSERT_EQ(fields(twice), fields(once));
        EXPECT_EQ(twice.position, once.position);
        EXPECT_EQ(twice.strength, once.strength);
        if (frame == 30) EXPECT_EQ(twice.position, (Point{500, 80}));
    }
    // A pointer's first entry within the frame's own moment starts at the pointer.
    twice.target = Point{200, 50};
    twice.position.reset();
    twice.step(size, t);
    EXPECT_EQ(twice.position, (Point{200, 50}));
}

// The backdrop drawn from its cached pictures (the surface at the glow's pulse step, dot pictures by size step)
// looks as drawing every shape anew: over a pulse cycle, with and without the pointer light, at both scales.
TEST(HubHeroLight, CachedPicturesLookAsDrawingEveryShape) {
    const Color orange = Color::hex("#FB923C");
    for (double scale : {1.0, 2.0}) {
        HubHeroLight light(0, std::make_shared<SeededRandom>(11));
        bool cached = true;
        double now = 0;
        View canvas = Canvas([&](GraphicsContext& g, Size size) { light.paint(g, size, orange, now, cached); });
        const Size size{520, 170};
        for (double t : {0.0, 0.9, 1.7, 2.6, 3.5, 4.4, 5.3, 6.2}) {
            now = t;
            light.target = t > 3 ? std::optional<Point>(Point{300, 90}) : std::nullopt;
            light.step(size, t);
            cached = true;
            const Bitmap a = renderToImage(canvas, size, scale);
            cached = false;
            const Bitmap b = renderToImage(canvas, size, scale);
            ASSERT_EQ(a.rgba.size(), b.rgba.size());
            double worst = 0, sum = 0;
            size_t off = 0;
            for (size_t i = 0; i < a.rgba.size(); ++i) {
                const double d = std::abs(double(a.rgba[i]) - b.rgba[i]);
                worst = std::max(worst, d);
                sum += d;
                off += d > 2;
            }
            SCOPED_TRACE(testing::Message() << "scale " << scale << " at " << t);
            // Levels of 255: the surface within about one everywhere; a dot's edge pixels by more (a scaled picture's
            // edge against an ellipse's), a few pixels only; a missing bright dot would differ by its full colour.
            EXPECT_LT(sum / double(a.rgba.size()), 0.3);
            EXPECT_LT(double(off), 0.003 * double(a.rgba.size()));
            EXPECT_LE(worst, 110);
            if (scale == 2 && t == 4.4) {
                a.savePNG(test::artifactsDir() / "hub-backdrop-cached.png");
                b.savePNG(test::artifactsDir() / "hub-backdrop-direct.png");
            }
        }
    }
}

// What the backdrop says changes from one frame to the next: between frames of one glow step, every pixel that
// differs lies in a dot's square of either frame (dots near the pointer light grown, dots wrapping round an edge);
// a new glow step changes the base, and the pixels it changes beyond those squares lie in the base's reach, which
// leaves out the far side of the surface. At both scales, with the pointer over the surface for part of the run.
TEST(HubHeroLight, PartsHoldEveryPixelAFrameChanges) {
    const Color orange = Color::hex("#FB923C");
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        HubHeroLight light(0, std::make_shared<SeededRandom>(5));
        double now = 0;
        const Size size{520, 170};
        View canvas = Canvas([&](GraphicsContext& g, Size s) { light.paint(g, s, orange, now); });
        light.step(size, now);
        CanvasParts before = light.parts(size, orange, now);
        Bitmap last = renderToImage(canvas, size, scale);
        int sameBase = 0, newBase = 0;
        double leastReach = size.width * size.height, mostReach = 0;
        for (int frame = 1; frame <= 150; ++frame) {
            now = frame / 60.0;
            light.target = frame > 40 && frame < 100 ? std::optional<Point>(Point{200 + 2.0 * frame, 80}) : std::nullopt;
            light.step(size, now);
            const CanvasParts parts = light.parts(size, orange, now);
            const Bitmap next = renderToImage(canvas, size, scale);
            const bool stepped = parts.base != before.base;
            newBase += stepped;
            sameBase += !stepped;
            {
                size_t outside = 0;
                for (int y = 0; y < next.height; ++y)
                    for (int x = 0; x < next.width; ++x) {
                        if (std::memcmp(&next.rgba[(size_t(y) * next.width + x) * 4], &last.rgba[(size_t(y) * last.width + x) * 4], 4) == 0)
                            continue;
                        const Rect px{x / scale, y / scale, 1 / scale, 1 / scale};
                        auto in = [&px](const std::vector<Rect>& list) {
                            return std::any_of(list.begin(), list.end(), [&px](const Rect& r) {
                                return px.x >= r.x && px.y >= r.y && px.x + px.width <= r.x + r.width &&
                                       px.y + px.height <= r.y + r.height;
                            });
                        };
                        outside += !in(parts.items) && !in(before.items) &&
                                   !(stepped && (in(parts.baseReach) || in(before.baseReach)));
                    }
                EXPECT_EQ(outside, 0u) << "frame " << frame << (stepped ? ", a new step of the glow" : "");
            }
            // The reach follows the pulse, and covers well under the whole surface.
            double reached = 0;
            for (const Rect& r : parts.baseReach) reached += r.width * r.height;
            EXPECT_GT(reached, 0.3 * size.width * size.height);
            EXPECT_LT(reached, 0.8 * size.width * size.height);
            leastReach = std::min(leastReach, reached);
            mostReach = std::max(mostReach, reached);
            before = parts;
            last = next;
        }
        // The glow steps a few times in two and a half seconds, and most frames keep it.
        EXPECT_GT(newBase, 3);
        EXPECT_GT(sameBase, 100);
        EXPECT_LT(leastReach, mostReach);
    }
}

// The glow's surface is kept at steps of its pulse: from one step to the next no colour moves by more than one
// level of 255, and each kept step shows what drawing the glow at that moment's own pulse shows within one level,
// through a whole swing of the pulse, in a pale colour and the page's orange, at both scales. Surfaces of another size
// (a page's lit cards beside its header, their lights started together) take most of their steps at other frames.
TEST(HubHeroLight, GlowStepsMoveNoColourByMoreThanALevelAndSurfacesStepApart) {
    struct Case {
        Color color;
        double scale;
    };
    const Size size{1044, 170};
    for (const Case& c : {Case{Color::hex("#F5F6F8"), 1}, Case{Color::hex("#FB923C"), 1}, Case{Color::hex("#F5F6F8"), 2}}) {
        SCOPED_TRACE(testing::Message() << "scale " << c.scale << ", " << c.color.red);
        HubHeroLight light(0);  // no dots until it steps: the surface alone
        double now = 0;
        bool cached = true;
        View canvas = Canvas([&](GraphicsContext& g, Size s) { light.paint(g, s, c.color, now, cached); });
        auto most = [](const Bitmap& a, const Bitmap& b) {
            int d = 0;
            for (size_t i = 0; i < a.rgba.size(); ++i) d = std::max(d, std::abs(int(a.rgba[i]) - int(b.rgba[i])));
            return d;
        };
        Bitmap last;
        int steps = 0;
        // From the fullest pulse (at 1.75 s) to the faintest (5.24 s), a step's worth of time apart at most.
        for (now = 1.75; now < 5.25; now += 0.04) {
            cached = true;
            const Bitmap kept = renderToImage(canvas, size, c.scale);
            cached = false;
            EXPECT_LE(most(kept, renderToImage(canvas, size, c.scale)), 1) << "at " << now;
            if (!last.rgba.empty()) {
                const int d = most(last, kept);
                EXPECT_LE(d, 1) << "at " << now;
                steps += d > 0;
            }
            last = kept;
        }
        EXPECT_GE(steps, 20) << "the pulse shows";
    }
    const Color orange = Color::hex("#FB923C");
    HubHeroLight header(0), card(0);
    const Size cardSize{806, 120};
    uint64_t headerBase = header.parts(size, orange, 0).base, cardBase = card.parts(cardSize, orange, 0).base;
    int headerSteps = 0, cardSteps = 0, together = 0;
    for (int frame = 1; frame <= 420; ++frame) {
        const double now = frame / 60.0;
        const uint64_t h = header.parts(size, orange, now).base, k = card.parts(cardSize, orange, now).base;
        headerSteps += h != headerBase;
        cardSteps += k != cardBase;
        together += h != headerBase && k != cardBase;
        headerBase = h;
        cardBase = k;
    }
    EXPECT_GT(headerSteps, 30);
    EXPECT_GT(cardSteps, 30);
    EXPECT_LT(together, headerSteps / 2);
}

// A glow step shown again is copied back from what was kept of it: over two swings of the pulse, forth and back,
// every frame of a light that keeps its steps shows the bytes of the same light keeping none, at scales 1, 1.5 and 2,
// the header's size and a card's, and most steps of the second swing come back from what was kept, within the budget.
TEST(HubHeroLight, GlowStepsCopiedBackShowWhatDrawingThemShows) {
    const Color orange = Color::hex("#FB923C");
    for (double scale : {1.0, 1.5, 2.0})
        for (Size size : {Size{1044, 170}, Size{806, 120}}) {
            SCOPED_TRACE(testing::Message() << "scale " << scale << ", " << size.width);
            HubHeroLight keeping(0, std::make_shared<SeededRandom>(9)), drawing(0, std::make_shared<SeededRandom>(9));
            drawing.glowStepsBudget = 0;
            double now = 0;
            View kept = Canvas([&](GraphicsContext& g, Size s) { keeping.paint(g, s, orange, now); });
            View drawn = Canvas([&](GraphicsContext& g, Size s) { drawing.paint(g, s, orange, now); });
            uint64_t hitsAfterFirstSwing = 0;
            for (int frame = 0; frame <= 840; frame += 3) {
                now = frame / 60.0;
                keeping.step(size, now);
                drawing.step(size, now);
                const Bitmap x = renderToImage(kept, size, scale), y = renderToImage(drawn, size, scale);
                ASSERT_EQ(x.rgba, y.rgba) << "frame " << frame;
                if (frame == 420) hitsAfterFirstSwing = keeping.glowSteps().hits;
            }
            const PictureSteps::Use use = keeping.glowSteps();
            EXPECT_GT(use.hits - hitsAfterFirstSwing, 30u);
            EXPECT_LE(use.bytes, use.budget);
            EXPECT_GT(use.steps, 20u);
            EXPECT_EQ(drawing.glowSteps().steps, 0u);
        }
}

struct TroupeRig {
    ManualMainLoop loop;
    std::shared_ptr<ScriptedRandom> random = std::make_shared<ScriptedRandom>();
    BotEngineDeps deps() {
        BotEngineDeps d;
        d.loop = &loop;
        d.random = std::make_shared<SeededRandom>(1);
        return d;
    }
    double now() { return loop.clock().monotonic(); }
};

TEST(HubDudadTroupe, ArrivalsReactAndGreetNeighboursOnceInTwelveSeconds) {
    TroupeRig rig;
    rig.random->values = {0, 0};  // both rest 0.5 s
    HubDudadTroupe troupe({{"#F5F6F8", 60, Outfit::none, BotState::idle, true, 0.5},
                           {"#FB923C", 46, Outfit::none, BotState::sleeping, false, 0.55}},
                          rig.now(), rig.random, rig.deps());
    EXPECT_TRUE(troupe.walkers[0]->engine->isMini);
    EXPECT_EQ(troupe.walkers[1]->engine->state, BotState::sleeping);

    rig.loop.advance(0.6);
    // Arrival: rest 1.2 + 0 s, a target, a speed, the reaction roll 9 (none); the standing neighbour is greeted.
    rig.random->values = {0, 0.9, 0, 0.95};
    troupe.step(rig.now());
    const auto& walker = *troupe.walkers[0];
    const auto& standing = *troupe.walkers[1];
    EXPECT_DOUBLE_EQ(walker.restUntil, rig.now() + 1.2);
    EXPECT_NEAR(walker.target, 0.05 + 0.9 * 0.9, 1e-9);
    EXPECT_EQ(walker.lastHello, rig.now());
    EXPECT_EQ(standing.lastHello, rig.now());
    EXPECT_EQ(standing.engine->eyeOverride, EyeShape::happy);
    EXPECT_TRUE(standing.engine->isLocked("blush"));

    // Arriving again beside it within 12 s greets nobody.
    const double greeted = walker.lastHello;
    troupe.walkers[0]->target = troupe.walkers[0]->x;
    rig.loop.advance(5);
    rig.random->values = {0, 0.9, 0, 0.95};
    troupe.step(rig.now());
    EXPECT_EQ(walker.lastHello, greeted);
}

TEST(HubDudadTroupe, ArrivalReactionsByTheRoll) {
    struct Case {
        double roll;
        bool happy, rolls;
    };
    for (const Case& c : {Case{0.05, true, false}, Case{0.35, false, true}, Case{0.7, false, false}}) {
        TroupeRig rig;
        rig.random->values = {0};
        HubDudadTroupe troupe({{"#F5F6F8", 60, Outfit::none, BotState::idle, true, 0.5}}, rig.now(), rig.random, rig.deps());
        rig.loop.advance(0.6);
        rig.random->values = {0, 0.5, 0, c.roll};
        troupe.step(rig.now());
        const BotEngine& e = *troupe.walkers[0]->engine;
        EXPECT_EQ(e.eyeOverride == EyeShape::happy, c.happy) << c.roll;
        EXPECT_EQ(e.isLocked("roll"), c.rolls) << c.roll;
    }
}

// The engines move on by time, not by frames: a window drawing 30 or 144 frames a second ages a mascot's particles
// as far in the same time as one drawing 60 (update time runs at three times media time, one 0.05 s step a frame
// at 60 frames a second).
TEST(HubDudadTroupe, EnginesAdvanceByTimeWhateverTheFrameRate) {
    for (const double fps : {30.0, 60.0, 144.0}) {
        TroupeRig rig;
        rig.random->values = {0};
        HubDudadTroupe troupe({{"#F5F6F8", 60, Outfit::none, BotState::idle, false, 0.5}}, rig.now(), rig.random,
                              rig.deps());
        BotEngine& e = *troupe.walkers[0]->engine;
        e.emit(Particle::ParticleType::heart, 1);
        ASSERT_EQ(e.particles.size(), 1u);
        const int frames = int(std::lround(0.3 * fps));
        for (int i = 0; i < frames; ++i) {
            rig.loop.advance(1.0 / fps);
            troupe.step(rig.now());
        }
        ASSERT_EQ(e.particles.size(), 1u) << fps;
        EXPECT_NEAR(e.particles[0].age, 3 * frames / fps, 1e-6) << "at " << fps << " frames a second";
    }
}

TEST(HubDudadTroupe, WalkingNeverPassesTheTargetAndPausesJumpNothing) {
    TroupeRig rig;
    rig.random->values = {0};
    HubDudadTroupe troupe({{"#F5F6F8", 60, Outfit::none, BotState::idle, true, 0.2}}, rig.now(), rig.random, rig.deps());
    auto& w = *troupe.walkers[0];
    w.restUntil = 0;
    w.target = 0.3;
    w.speed = 0.08;
    for (int i = 0; i < 10; ++i) {
        rig.loop.advance(0.05);
        troupe.step(rig.now());
    }
    EXPECT_NEAR(w.x, 0.24, 1e-9);
    EXPECT_GT(w.hop, 0);
    rig.loop.advance(60);  // a minute hidden: one step of 0.05 s
    troupe.step(rig.now());
    EXPECT_NEAR(w.x, 0.244, 1e-9);
    w.target = 0.2465;
    for (int i = 0; i < 3; ++i) {
        rig.loop.advance(0.05);
        troupe.step(rig.now());
        EXPECT_LE(w.x, 0.2465 + 1e-12);
    }
    // Within 0.004 of the target: arrived, resting from here, a new target drawn.
    EXPECT_GT(w.restUntil, rig.now());
    EXPECT_EQ(w.hop, 0);
}

// Walkers' shadows are copied from kept pictures, walking or standing, at the strength of each one's hop: over six
// seconds of a header's troupe strolling and resting, at scales 1, 1.5 and 2, every frame shows the bytes of the same
// troupe drawing all its pictures anew, and most shadows of walking walkers are copies.
TEST(HubDudadTroupe, ShadowsCopiedFromKeptPicturesShowWhatDrawingThemShows) {
    const Size scene{340, 128};
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(testing::Message() << "scale " << scale);
        TroupeRig rig;
        const std::vector<HubDudadSpec> cast = HubHeroTheme::of(HubPage::dictation).cast;
        HubDudadTroupe keeping(cast, rig.now(), std::make_shared<SeededRandom>(5), rig.deps());
        HubDudadTroupe drawing(cast, rig.now(), std::make_shared<SeededRandom>(5), rig.deps());
        View kept = Canvas([&](GraphicsContext& g, Size s) { keeping.draw(g, s); });
        View drawn = Canvas([&](GraphicsContext& g, Size s) {
            drawing.releasePictures();
            drawing.draw(g, s);
        });
        int walking = 0;
        for (int frame = 1; frame <= 360; ++frame) {
            rig.loop.advance(1.0 / 60);
            keeping.step(rig.now());
            drawing.step(rig.now());
            for (const auto& w : keeping.walkers) walking += w->still ? 0 : 1;
            const Bitmap x = renderToImage(kept, scene, scale), y = renderToImage(drawn, scene, scale);
            ASSERT_EQ(x.rgba, y.rgba) << "frame " << frame;
        }
        // Walkers walking at that many frames; most of what the troupe drew came from its pictures, within their budget.
        EXPECT_GT(walking, 150);
        const KeptDrawingStore::Use use = keeping.picturesUse();
        EXPECT_GT(use.hits, 3 * use.misses);
        EXPECT_LE(use.bytes, use.budget);
    }
}

TEST(HubDudadTroupe, AClickPokesOnlyTheNearestMascotWithinReach) {
    TroupeRig rig;
    HubDudadTroupe troupe({{"#F5F6F8", 40, Outfit::none, BotState::idle, true, 0},
                           {"#F5F6F8", 100, Outfit::none, BotState::idle, true, 0.3},
                           {"#F5F6F8", 40, Outfit::none, BotState::idle, false, 1}},
                          rig.now(), rig.random, rig.deps());
    const Size scene{340, 128};
    // The last mascot stands with its box against the right edge.
    EXPECT_EQ(HubDudadTroupe::centre(*troupe.walkers[2], scene), (Point{320, 128 - 18}));
    const Point small = HubDudadTroupe::centre(*troupe.walkers[0], scene);
    const double smallRest = troupe.walkers[0]->restUntil, bigRest = troupe.walkers[1]->restUntil;
    // 0.7 × 40 from the small one, though inside the big one's reach: nobody reacts.
    troupe.poke({small.x + 28, small.y}, scene, rig.now() + 10);
    EXPECT_EQ(troupe.walkers[0]->restUntil, smallRest);
    EXPECT_EQ(troupe.walkers[1]->restUntil, bigRest);
    EXPECT_FALSE(troupe.walkers[0]->engine->isLocked("sy"));
    troupe.poke({small.x + 10, small.y}, scene, rig.now() + 10);
    EXPECT_DOUBLE_EQ(troupe.walkers[0]->restUntil, rig.now() + 12);
    EXPECT_TRUE(troupe.walkers[0]->engine->isLocked("sy"));  // the squash
}

TEST(HubHeroTheme, EveryPageHasItsAccentAndATroupeOfTwoToFive) {
    for (HubPage p : allCases<HubPage>()) {
        const auto theme = HubHeroTheme::of(p);
        EXPECT_GE(theme.cast.size(), 2u) << rawValue(p);
        EXPECT_LE(theme.cast.size(), 5u) << rawValue(p);
    }
    EXPECT_EQ(HubHeroTheme::of(HubPage::insights).color, Color::hex("#34D399"));
    EXPECT_EQ(HubHeroTheme::of(HubPage::pills).cast.back(), (HubDudadSpec{"#A78BFA", 44, Outfit::none, BotState::idle, true, 1}));
    EXPECT_FALSE(HubHeroTheme::of(HubPage::settings).cast[1].roams);
}

TEST(HubLiveDudad, LaysOutThreeQuartersOfItsSize) {
    ManualMainLoop loop;
    const BotEngineDeps saved = HubNeighbours::shared().engineDeps;
    HubNeighbours::shared().engineDeps.loop = &loop;
    auto frames = inspect(View(HubLiveDudad{"#F5F6F8", 28}).testTag("live").fixedSize(), {200, 200});
    auto f = frameOfTag(frames, "live");
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 28);
    EXPECT_EQ(f->height, 21);
    HubNeighbours::shared().engineDeps = saved;
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

using namespace ui;

TEST(HubPageScaffold, HeaderAndBlocksStand22ApartInAColumnOfAtMost1100) {
    ManualMainLoop loop;
    const BotEngineDeps saved = HubNeighbours::shared().engineDeps;
    HubNeighbours::shared().engineDeps.loop = &loop;
    auto block = [](const char* tag, double h) { return View(Color::white()).frame(FrameLimits{.maxWidth = infinity, .minHeight = h, .maxHeight = h}).testTag(tag); };
    struct Case {
        double width;
        double column;
    };
    for (const Case& c : {Case{1400, 1044}, Case{900, 844}}) {
        const View page = View(HubPageScaffold{"Title", std::nullopt, EmptyView(), {block("a", 40), block("b", 60), block("c", 10)}})
                              .environment(kHubPage, HubPage::snippets);
        const auto frames = inspect(page, {c.width, 900});
        const auto hero = frameOfTag(frames, "hub.hero");
        const auto a = frameOfTag(frames, "a"), b = frameOfTag(frames, "b"), cc = frameOfTag(frames, "c");
        ASSERT_TRUE(hero && a && b && cc) << c.width;
        EXPECT_EQ(hero->x, 28) << c.width;
        EXPECT_EQ(hero->y, 24);
        EXPECT_EQ(hero->width, c.column) << c.width;
        EXPECT_EQ(hero->height, 170);
        EXPECT_EQ(a->y, hero->maxY() + 22);
        EXPECT_EQ(b->y, a->maxY() + 22);
        EXPECT_EQ(cc->y, b->maxY() + 22);
        EXPECT_EQ(a->width, c.column);
    }
    HubNeighbours::shared().engineDeps = saved;
}

TEST(HubControls, RowsGrowWithTheirDetailAndLabelsUpperCase) {
    const auto plain = frameOfTag(inspect(View(HubRow{"Title", std::nullopt, View(Color::white()).frame(20, 10)}).testTag("row"), {300, 400}), "row");
    const auto detailed = frameOfTag(
        inspect(View(HubRow{"Title", std::string(400, 'x').replace(50, 1, " ").replace(120, 1, " ").replace(200, 1, " ").replace(300, 1, " "),
                            View(Color::white()).frame(20, 10)})
                    .testTag("row"),
                {300, 600}),
        "row");
    ASSERT_TRUE(plain && detailed);
    EXPECT_GT(detailed->height, plain->height + 30);  // the detail wraps onto several lines, never truncated
    EXPECT_EQ(hubUppercased("straße"), "STRASSE");
}

}  // namespace
}  // namespace lf
