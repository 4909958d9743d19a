// Frames that only time changes (timelines, running animations) repaint only where something moves, and frames
// rebuilt for a change of state only where the views differ from those before; the kept picture must match a whole
// repaint pixel for pixel, and changes of state must still show everywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <set>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/CanvasShading.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/OpenURL.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "Platform/UI/detail/NodesShared.h"
#include "support/Pixels.h"

using namespace lf;
using lf::test::differingPixels;
using namespace lf::ui;

namespace {

// The pair every kept-against-whole comparison draws with: both rebuild only when what they observe changes and read
// the loop's clock; the second repaints whole at every frame.
void keepAndRepaintWhole(ViewGraph& kept, ViewGraph& whole, ManualMainLoop& loop) {
    whole.setRepaintsWhole(true);
    for (ViewGraph* g : {&kept, &whole}) {
        g->setRebuildOnlyWhenInvalidated(true);
        g->setClock([&loop] { return loop.clock().monotonic(); });
    }
}

struct Model : ObservableObject {
    Published<int> count{0, this};
};

// Text and shapes that stay, a spinner in the bottom-right corner, a ticking canvas top-left, a blurred dot sliding
// under a repeating animation, and a label that follows the model.
struct Scene {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        auto sliding = ctx.state(false);
        std::vector<View> rows;
        for (int i = 0; i < 6; ++i)
            rows.push_back(Text::verbatim("Row " + std::to_string(i) + " of a settled list").font(Font::system(13)));
        View dial = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            double angle = t.date * 2;
            return Canvas([angle](GraphicsContext& g, Size s) {
                Path hand;
                hand.move({s.width / 2, s.height / 2});
                hand.addLine({s.width / 2 + std::cos(angle) * 30, s.height / 2 + std::sin(angle) * 30});
                g.stroke(hand, Color::hex("#3B9EFF"), 3);
            });
        });
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")), VStack(4, HAlign::leading, rows).padding(20).offset(0, 90),
                       dial.frame(80, 80).offset(10, 10),
                       View(Circle().fill(Color::hex("#F5A524")))
                           .frame(24, 24)
                           .blur(4)
                           .offset(*sliding ? 200 : 120, 40)
                           .animation(Animation::easeInOut(0.5).repeatForever(true), *sliding)
                           .onAppear([sliding] { sliding.set(true); }),
                       Text::verbatim("count " + std::to_string(model->count.get()))
                           .font(Font::system(15, Weight::semibold))
                           .offset(20, 250),
                       ProgressView().offset(360, 260)})
            .frame(400, 300);
    }
};

// Dots moving over what lies under them, each dot's box (a point beyond its edge) one of its canvas's parts; `at`
// places dot i at a time.
View movingDots(int count, double radius, Color color, Point (*at)(int i, double date)) {
    return TimelineView(TimelineSchedule::animation(), [=](const TimelineContext& t) {
        return Canvas(
            [=](GraphicsContext& g, Size) {
                for (int i = 0; i < count; ++i) {
                    const Point p = at(i, t.date);
                    g.fill(Path::ellipse({p.x - radius, p.y - radius, 2 * radius, 2 * radius}), color);
                }
            },
            false,
            [=](Size) {
                CanvasParts parts{0, {}};
                const double r = radius + 1;
                for (int i = 0; i < count; ++i) {
                    const Point p = at(i, t.date);
                    parts.items.push_back({p.x - r, p.y - r, 2 * r, 2 * r});
                }
                return parts;
            });
    });
}

}  // namespace

TEST(IncrementalRender, KeptPictureMatchesAWholeRepaintAndStateChangesShow) {
    ManualMainLoop loop;
    Model model;
    const Size size{400, 300};
    // The same scene twice on one clock: one graph repaints what changed, the other the whole picture.
    ViewGraph kept, whole;
    whole.setRepaintsWhole(true);
    for (ViewGraph* g : {&kept, &whole}) {
        g->setClock([&loop] { return loop.clock().monotonic(); });
        g->setRoot([&model] { return View(Scene{&model}); });
    }
    Bitmap previous;
    double partialArea = 0;
    int partialFrames = 0;
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame == 25) model.count = 7;
        Bitmap a = kept.render(size, 2);
        whole.setRoot([&model] { return View(Scene{&model}); });
        Bitmap b = whole.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        Rect r = kept.lastRepainted();
        if (frame > 2 && frame != 25) {
            ++partialFrames;
            partialArea += kept.lastRepaintedArea();
        }
        if (frame == 25) {
            // The label that follows the model is repainted, not the whole window.
            EXPECT_LE(r.x, 20);
            EXPECT_LE(r.y, 252);
            EXPECT_GE(r.y + r.height, 266);
            EXPECT_LT(kept.lastRepaintedArea(), 0.5 * 400 * 300);
        }
        // Animations keep running: each frame differs from the one before.
        if (frame > 2) {
            EXPECT_GT(differingPixels(a, previous), 0u);
        }
        previous = std::move(a);
        loop.advance(1.0 / 60);
    }
    // The dial, the dot's path and the spinner, in separate pieces: a small part of the window.
    EXPECT_LT(partialArea / partialFrames, 0.25 * 400 * 300);
}

namespace {

// Tab-like buttons (a symbol over a clear or faint background, cut to a capsule) under a dot that sweeps across them,
// so each frame repaints another part of them; a line of shimmering text over a still one, faded at its edges by a
// gradient mask; a second masked box whose mask follows the model. The model changes what one tab shows, another's
// background, the second mask's stops, and the opaque background of a last tab.
struct LayeredScene {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        auto sweeping = ctx.state(false);
        const int n = model->count.get();
        auto tab = [&](const char* symbol, Color background) {
            return Image::systemName(symbol)
                .font(Font::system(13))
                .foregroundColor(Color::hex("#B0B5BE"))
                .frame(30, 22)
                .background(View(background))
                .clipShape(Capsule(RoundedCornerStyle::continuous));
        };
        // A wide one of several symbols: a dot crossing it repaints some of them and leaves the others out.
        std::vector<View> symbols;
        for (const char* name : {"bell", "bolt", "checkmark", "gearshape", "bell", "bolt"})
            symbols.push_back(Image::systemName(name).font(Font::system(13)).foregroundColor(Color::hex("#8E939C")));
        View wide = HStack(14, VAlign::center, std::move(symbols))
                        .frame(150, 22)
                        .background(View(Color::clear()))
                        .clipShape(Capsule(RoundedCornerStyle::continuous));
        View tabs = HStack(4, VAlign::center,
                           {tab("checkmark", Color::clear()), tab(n >= 1 ? "gearshape" : "bell", Color::clear()),
                            tab("bolt", n >= 2 ? Color::white().opacity(0.07) : Color::clear()),
                            tab("bell", Color::hex(n >= 4 ? "#2A2D33" : "#1D1F23")), wide});
        View shimmer = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            const double p = std::fmod(t.date, 2.2) / 2.2;
            return Text::verbatim("Bash make test")
                .font(Font::system(13, Weight::medium))
                .foregroundStyle(LinearGradient{Gradient({{Color::hex("#7c818a"), std::max(p - 0.3, 0.0)},
                                                          {Color::hex("#F2F3F5"), p},
                                                          {Color::hex("#7c818a"), std::min(p + 0.3, 1.0)}}),
                                                UnitPoint::leading(), UnitPoint::trailing()});
        });
        auto fade = [](double edge) {
            return View(LinearGradient{Gradient({{Color::clear(), 0}, {Color::black(), edge}, {Color::black(), 1 - edge},
                                                 {Color::clear(), 1}}),
                                       UnitPoint::top(), UnitPoint::bottom()});
        };
        View ticker = VStack(0, HAlign::leading,
                             {Text::verbatim("Read README.md").font(Font::system(11)).foregroundColor(Color::hex("#6B7079")),
                              shimmer})
                          .frame(FrameLimits{.minWidth = 200, .maxWidth = 200, .minHeight = 44, .maxHeight = 44,
                                             .alignment = Alignment::topLeading()})
                          .clipped()
                          .mask(fade(0.12));
        View still = Text::verbatim("Edit src/main.cpp")
                         .font(Font::system(13))
                         .foregroundColor(Color::hex("#C9CDD4"))
                         .frame(200, 44)
                         .mask(fade(n >= 3 ? 0.4 : 0.12));
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#141518")), tabs.offset(20, 14), ticker.offset(20, 60), still.offset(20, 110),
                       View(Circle().fill(Color::hex("#D97757")))
                           .frame(16, 16)
                           .offset(*sweeping ? 280 : 0, 16)
                           .animation(Animation::linear(1.3).repeatForever(true), *sweeping)
                           .onAppear([sweeping] { sweeping.set(true); }),
                       View(Circle().fill(Color::hex("#3B82F6")))
                           .frame(10, 10)
                           .offset(*sweeping ? 200 : 20, *sweeping ? 150 : 60)
                           .animation(Animation::easeInOut(0.9).repeatForever(true), *sweeping)})
            .frame(300, 170);
    }
};

}  // namespace

// Clip and mask layers kept from one frame to the next are the layers drawn anew: frame by frame, as a dot sweeps
// across the clipped tabs (another part of them repainted at each frame) and the masked line shimmers, the picture of
// a graph that keeps them matches, pixel for pixel, the same graph's painting that draws every layer anew; a change of
// what a clip holds, of its background, or of a mask's own picture shows; at another scale nothing kept at the first
// is drawn; and a change shown by a whole painting that fills a clip as its shape (keeping no layer) is not undone by
// a layer kept from before it.
TEST(IncrementalRender, KeptClipAndMaskLayersDrawWhatLayersDrawnAnewDraw) {
    ManualMainLoop loop;
    Model model;
    const Size size{300, 170};
    ViewGraph kept, whole;
    whole.graph().keepLayers = false;
    for (ViewGraph* g : {&kept, &whole}) {
        g->setClock([&loop] { return loop.clock().monotonic(); });
        g->setRoot([&model] { return View(LayeredScene{&model}); });
    }
    Bitmap before;
    for (int frame = 0; frame < 150; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame == 40) model.count = 1;  // a tab's symbol
        if (frame == 60) model.count = 2;  // a tab's background
        if (frame == 80) model.count = 3;  // the still line's mask
        // A whole painting, in which a clip over an opaque fill is filled as its shape (no layer), shows a change of
        // that fill; the frames after it draw no layer kept from before it.
        for (ViewGraph* g : {&kept, &whole}) g->setRepaintsWhole(frame == 130);
        if (frame == 130) model.count = 4;
        const double scale = frame >= 100 && frame < 120 ? 1 : 2;
        Bitmap a = kept.render(size, scale);
        Bitmap b = whole.render(size, scale);
        ASSERT_EQ(differingPixels(a, b), 0u);
        if (frame == 40 || frame == 60 || frame == 80 || frame == 130) EXPECT_GT(differingPixels(a, before), 0u);
        before = std::move(a);
        loop.advance(1.0 / 60);
    }
    // Kept layers were drawn back: the three tabs and the mask at most frames.
    EXPECT_GT(kept.graph().keptLayers().hits(), 3u * 100);
    EXPECT_EQ(whole.graph().keptLayers().hits(), 0u);
}

// A mask fading from top to bottom over moving content (a ticker's lines rolling up under its fade), composited only
// in the rows where it fades, draws pixel for pixel what the mask composited over its whole layer draws, at each
// phase of the roll, at scale 1 and 2, drawing the box whole and in part; most rows are left unmasked.
TEST(IncrementalRender, FadeMaskCompositedInItsBandsDrawsWhatTheWholeMaskDraws) {
    auto scene = [](double phase) {
        auto line = [](const char* text, double y, double opacity, ShapeStyle style) {
            return View(HStack(6, VAlign::center,
                               {View(Capsule().fill(Color::hex("#D97757").opacity(0.7))).frame(10, 6),
                                Text::verbatim(text).font(Font::system(13, Weight::medium)).foregroundStyle(style)}))
                .offset(3, y)
                .opacity(opacity);
        };
        const LinearGradient shimmer{Gradient({{Color::hex("#7c818a"), 0.2}, {Color::hex("#F2F3F5"), 0.45},
                                               {Color::hex("#7c818a"), 0.7}}),
                                     UnitPoint::leading(), UnitPoint::trailing()};
        View ticker =
            ZStack(Alignment::topLeading(),
                   {View(Color::hex("#5B6070").opacity(0.8)),
                    line("Read README.md", 2 - 22 * phase, 1 - phase, Color::hex("#6B7079")),
                    line("Bash make test", 22 - 22 * phase, 1, shimmer),
                    line("Edit src/main.cpp and more", 44 - 22 * phase, phase, Color::hex("#C9CDD4"))})
                .frame(FrameLimits{.minWidth = 200.3, .maxWidth = 200.3, .minHeight = 44, .maxHeight = 44,
                                   .alignment = Alignment::topLeading()})
                .clipped()
                .mask(View(LinearGradient{Gradient({{Color::clear(), 0}, {Color::black(), 0.12}, {Color::black(), 0.85},
                                                    {Color::clear(), 1}}),
                                          UnitPoint::top(), UnitPoint::bottom()}));
        return ZStack(Alignment::topLeading(),
                      {View(LinearGradient{Gradient({{Color::hex("#141518"), 0}, {Color::hex("#3A2E1F"), 1}}),
                                           UnitPoint::topLeading(), UnitPoint::bottomTrailing()}),
                       ticker.offset(20, 13.25)})
            .frame(240, 70);
    };
    for (double scale : {1.0, 2.0}) {
        ViewGraph bands, layered;
        layered.graph().fadeMasksInBands = false;
        uint64_t bandRows = 0, layeredRows = 0;
        Bitmap previous;
        size_t changes = 0;
        for (double p : {0.0, 0.04, 0.13, 0.29, 0.37, 0.5, 0.63, 0.71, 0.88, 0.97, 1.0, 0.5, 0.0}) {
            SCOPED_TRACE("scale " + std::to_string(int(scale)) + ", phase " + std::to_string(p));
            for (ViewGraph* g : {&bands, &layered}) g->setRoot(std::function<View()>([p, &scene] { return scene(p); }));
            uint64_t before = detail::maskRowsLeftAsTheyAre();
            const Bitmap a = bands.render({240, 70}, scale);
            bandRows += detail::maskRowsLeftAsTheyAre() - before;
            before = detail::maskRowsLeftAsTheyAre();
            const Bitmap b = layered.render({240, 70}, scale);
            layeredRows += detail::maskRowsLeftAsTheyAre() - before;
            ASSERT_EQ(differingPixels(a, b), 0u);
            changes += differingPixels(a, previous) > 0;
            previous = a;
        }
        EXPECT_GE(changes, 10u);  // the lines moved under the fade
        EXPECT_EQ(layeredRows, 0u);
        // Of the 44 points' rows of each frame's layer, the middle 73 % or so (some frames draw part of it).
        EXPECT_GT(bandRows, uint64_t(13 * 20 * scale));
    }
}

// The rows where a fade from top to bottom fades, scaled in place by their alpha, hold pixel for pixel what
// compositing the fade's picture onto them leaves, through a roll at scale 1 and 2: lines over part of the box, over a
// translucent fill, one cut at the box's far edge (whose last column the fade's edge cuts too), the box off whole
// pixels.
TEST(IncrementalRender, FadeRowsScaledByTheirAlphaDrawWhatCompositingTheFadeDraws) {
    struct Case {
        const char* name;
        double y;             // where the ticker lies
        bool filled;          // a translucent fill behind the lines
        const char* farLine;  // the third line's text
    };
    const Case cases[] = {
        {"lines over part of the box", 13, false, "Edit src/main.cpp"},
        {"lines over a translucent fill", 13, true, "Edit src/main.cpp"},
        {"a line cut at the far edge", 13, false, "Edit src/main.cpp, then the tests, then the notes and the rest"},
        {"off whole pixels", 13.25, true, "Edit src/main.cpp"},
    };
    for (const Case& c : cases) {
        auto scene = [&c](double phase) {
            auto line = [](const std::string& text, double x, double y, double opacity, ShapeStyle style) {
                return View(HStack(6, VAlign::center,
                                   {View(Capsule().fill(Color::hex("#D97757").opacity(0.7))).frame(10, 6),
                                    Text::verbatim(text).font(Font::system(13, Weight::medium)).foregroundStyle(style)}))
                    .offset(x, y)
                    .opacity(opacity);
            };
            const LinearGradient shimmer{Gradient({{Color::hex("#7c818a"), 0.2}, {Color::hex("#F2F3F5"), 0.45},
                                                   {Color::hex("#7c818a"), 0.7}}),
                                         UnitPoint::leading(), UnitPoint::trailing()};
            View ticker =
                ZStack(Alignment::topLeading(),
                       {c.filled ? View(Color::hex("#5B6070").opacity(0.8)) : View(Color::clear()),
                        line("Read README.md", 3 - 7 * phase, 2 - 22 * phase, 1 - phase, Color::hex("#6B7079")),
                        line("Bash make test", 3 - 10 * phase, 22 - 22 * phase, 1, shimmer),
                        line(c.farLine, 3, 44 - 22 * phase, phase, Color::hex("#C9CDD4"))})
                    .frame(FrameLimits{.minWidth = 200.3, .maxWidth = 200.3, .minHeight = 44, .maxHeight = 44,
                                       .alignment = Alignment::topLeading()})
                    .clipped()
                    .mask(View(LinearGradient{Gradient({{Color::clear(), 0}, {Color::black(), 0.12},
                                                        {Color::black(), 0.85}, {Color::clear(), 1}}),
                                              UnitPoint::top(), UnitPoint::bottom()}));
            return ZStack(Alignment::topLeading(),
                          {View(LinearGradient{Gradient({{Color::hex("#141518"), 0}, {Color::hex("#3A2E1F"), 1}}),
                                               UnitPoint::topLeading(), UnitPoint::bottomTrailing()}),
                           ticker.offset(20, c.y)})
                .frame(240, 70);
        };
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + ", scale " + std::to_string(int(scale)));
            ViewGraph scaled, composited;
            composited.graph().fadeMasksByRowAlpha = false;
            uint64_t scaledRows = 0, compositedRows = 0;
            Bitmap previous;
            size_t changes = 0;
            for (double p : {0.0, 0.04, 0.13, 0.29, 0.37, 0.5, 0.63, 0.71, 0.88, 0.97, 1.0, 0.5, 0.0}) {
                SCOPED_TRACE("phase " + std::to_string(p));
                for (ViewGraph* g : {&scaled, &composited})
                    g->setRoot(std::function<View()>([p, &scene] { return scene(p); }));
                uint64_t before = detail::maskRowsScaledInPlace();
                const Bitmap a = scaled.render({240, 70}, scale);
                scaledRows += detail::maskRowsScaledInPlace() - before;
                before = detail::maskRowsScaledInPlace();
                const Bitmap b = composited.render({240, 70}, scale);
                compositedRows += detail::maskRowsScaledInPlace() - before;
                ASSERT_EQ(differingPixels(a, b), 0u);
                changes += differingPixels(a, previous) > 0;
                previous = a;
            }
            EXPECT_GE(changes, 10u);  // the lines moved under the fade
            EXPECT_EQ(compositedRows, 0u);
            // Of the 44 points' rows of each frame's layer, the 27 % where it fades (some frames draw part of it).
            EXPECT_GT(scaledRows, uint64_t(5 * 13 * scale));
        }
    }
}

// A spinner alone in a big window repaints its own corner and nothing else.
TEST(IncrementalRender, SpinnerRepaintsOnlyItsCorner) {
    ManualMainLoop loop;
    ViewGraph g;
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setRoot(
        ZStack(Alignment::bottomTrailing(), {View(Color::hex("#1B1C1F")), ProgressView().padding(20)}).frame(900, 700));
    Bitmap last;
    for (int i = 0; i < 10; ++i) {
        Bitmap b = g.render({900, 700}, 1);
        if (i >= 3) {
            Rect r = g.lastRepainted();
            EXPECT_GT(r.width * r.height, 0);
            EXPECT_LT(r.width * r.height, 40 * 40);
            EXPECT_GE(r.minX(), 900 - 20 - 16 - 12);
            EXPECT_GE(r.minY(), 700 - 20 - 16 - 12);
            EXPECT_GT(differingPixels(b, last), 0u);
        }
        last = std::move(b);
        loop.advance(1.0 / 60);
    }
}

namespace {

// A thin bar whose width animates at the foot of a frame that fills the window (an auto-close countdown): each frame
// repaints the bar, not the whole frame around it, and the kept picture matches a whole repaint.
struct ShrinkingBar {
    Model* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const double w = model->count.get() == 0 ? 300 : 60;
        return ZStack({View(Color::hex("#1B1C1F")),
                       RoundedRectangle(2)
                           .fill(Color::white())
                           .frame(w, 2)
                           .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity,
                                              .alignment = Alignment::bottom()})})
            .frame(400, 300);
    }
};

}  // namespace

TEST(IncrementalRender, AnimatedFrameRepaintsItselfNotItsParent) {
    ManualMainLoop loop;
    Model model;
    const Size size{400, 300};
    ViewGraph kept, whole;
    whole.setRepaintsWhole(true);
    kept.graph().rebuildOnlyWhenInvalidated = true;
    for (ViewGraph* g : {&kept, &whole}) {
        g->setClock([&loop] { return loop.clock().monotonic(); });
        g->setRoot([&model] { return View(ShrinkingBar{&model}); });
    }
    int moving = 0;
    for (int frame = 0; frame < 50; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame == 3) withAnimation(Animation::linear(0.5), [&] { model.count = 1; });
        Bitmap a = kept.render(size, 2);
        Bitmap b = whole.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        if (frame > 4 && frame < 32) {
            ++moving;
            // The bar's old and new extent along the bottom edge, with a few points of margin.
            const Rect r = kept.lastRepainted();
            EXPECT_GE(r.y, 300 - 2 - 12);
            EXPECT_LT(kept.lastRepaintedArea(), 320 * 14);
        }
        loop.advance(1.0 / 60);
    }
    EXPECT_GT(moving, 0);
    // The bar ended where it was sent.
    Bitmap last = kept.render(size, 2);
    EXPECT_EQ(last.at(200, 299), Color::white());
    EXPECT_NE(last.at(100, 299), Color::white());
}

// Timelines that no one sees move nothing on screen: a paused one, one under no opacity, one in a hidden view and a
// periodic one between its dates repaint nothing, whatever the graph rebuilds; a running one repaints its corner.
TEST(IncrementalRender, UnseenAndPausedTimelinesRepaintNothing) {
    auto ticking = [](const char* colour) {
        return TimelineView(TimelineSchedule::animation(), [colour](const TimelineContext& t) {
            return View(Circle().fill(Color::hex(colour))).offset(std::fmod(t.date * 40, 40), 0);
        });
    };
    struct Case {
        const char* what;
        View quiet;  // drawn at the top left, 120 × 80
        bool rebuildOnlyWhenInvalidated;
    };
    const std::vector<Case> cases = {
        {"paused", TimelineView(TimelineSchedule::animation(0, true),
                                [](const TimelineContext& t) {
                                    return View(Circle().fill(Color::hex("#F5A524"))).offset(std::fmod(t.date, 1) * 40, 0);
                                }),
         true},
        {"under no opacity", ticking("#F5A524").opacity(0), true},
        {"hidden", ticking("#F5A524").hidden(), true},
        {"periodic between its dates",
         TimelineView(TimelineSchedule::periodic(0, 1000),
                      [](const TimelineContext& t) {
                          return Text::verbatim("at " + std::to_string(int64_t(t.date))).font(Font::system(13));
                      }),
         true},
        {"paused, tree built every frame", TimelineView(TimelineSchedule::animation(0, true),
                                                        [](const TimelineContext& t) {
                                                            return View(Circle().fill(Color::hex("#F5A524")))
                                                                .offset(std::fmod(t.date, 1) * 40, 0);
                                                        }),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ManualMainLoop loop;
        ViewGraph g;
        g.graph().rebuildOnlyWhenInvalidated = c.rebuildOnlyWhenInvalidated;
        g.setClock([&loop] { return loop.clock().monotonic(); });
        g.setRoot(ZStack(Alignment::topLeading(), {View(Color::hex("#1B1C1F")), c.quiet.frame(120, 80),
                                                   ticking("#3B9EFF").frame(40, 40).offset(500, 300)})
                      .frame(600, 400));
        for (int i = 0; i < 8; ++i) {
            g.render({600, 400}, 2);
            if (i >= 2) {
                // Only the running timeline's corner, never the top left.
                Rect r = g.lastRepainted();
                EXPECT_GT(r.width * r.height, 0) << "frame " << i;
                EXPECT_GE(r.minX(), 400) << "frame " << i;
                EXPECT_GE(r.minY(), 250) << "frame " << i;
            }
            loop.advance(1.0 / 60);
        }
    }
}

// A blurred view outside the part that frames repaint keeps its blurred picture: a change elsewhere does not draw
// it, and a whole repaint reuses it instead of blurring again.
TEST(IncrementalRender, BlurOutsideTheRepaintedPartIsKeptForTheNextChange) {
    ManualMainLoop loop;
    Model model;
    ViewGraph g;
    g.graph().rebuildOnlyWhenInvalidated = true;
    g.setClock([&loop] { return loop.clock().monotonic(); });
    auto root = [&model] {
        return View(ZStack(Alignment::topLeading(),
                           {View(Circle().fill(Color::hex("#F5A524"))).frame(60, 60).blur(6).offset(20, 20),
                            Text::verbatim("count " + std::to_string(model.count.get())).offset(20, 200),
                            TimelineView(TimelineSchedule::animation(),
                                         [](const TimelineContext& t) {
                                             return View(Circle().fill(Color::hex("#3B9EFF")))
                                                 .offset(std::fmod(t.date * 40, 40), 0);
                                         })
                                .frame(40, 40)
                                .offset(500, 300)})
                        .frame(600, 400));
    };
    g.setRoot(root);
    for (int i = 0; i < 10; ++i) {
        g.render({600, 400}, 2);
        loop.advance(1.0 / 60);
    }
    // A change elsewhere repaints where the label differs: the blurred view is not drawn again.
    const uint64_t layers = detail::layerPixelsAcquired();
    model.count = 1;
    g.setRoot(root);
    g.render({600, 400}, 2);
    EXPECT_EQ(detail::layerPixelsAcquired(), layers);
    EXPECT_GE(g.lastRepainted().minY(), 150);
    // A whole repaint blurs nothing again: the kept picture is reused.
    const uint64_t hits = g.graph().blurCache().hits();
    model.count = 2;
    g.setRoot(root);
    g.setRepaintsWhole(true);
    g.render({600, 400}, 2);
    EXPECT_EQ(g.graph().blurCache().hits(), hits + 1);
}

// A glow (blur and shadow) under an animation that moves over it: frames that only move the animation draw the
// kept blurred pictures without drawing what lies under the blur again, and match a whole repaint; a change of the
// blurred view itself draws it again.
namespace {
// Two glows (a blur, a shadow) with a dot moving over each; the glows' colour follows the model.
struct GlowScene {
    Model* model;
    int* glowDraws;
    View body(Context& ctx) const {
        ctx.observe(*model);
        int* draws = glowDraws;
        const int count = model->count.get();
        View glow = Canvas([draws, count](GraphicsContext& g, Size s) {
            ++*draws;
            g.fill(Path::ellipse({0, 0, s.width, s.height}), count ? Color::hex("#30A46C") : Color::hex("#F5A524"));
        });
        View dot = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            return View(Circle().fill(Color::hex("#3B9EFF"))).frame(16, 16).offset(std::fmod(t.date * 40, 40), 0);
        });
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")), glow.frame(80, 80).blur(6).offset(40, 40),
                       glow.frame(50, 50).shadow(Color::hex("#E5484D"), 8).offset(150, 60),
                       dot.frame(60, 20).offset(50, 70), dot.frame(60, 20).offset(145, 75)})
            .frame(260, 180);
    }
};
}  // namespace

// A glow (blur and shadow) under an animation that moves over it: frames that only move the animation draw the
// kept blurred pictures without drawing what lies under the blur again, and match a whole repaint; a change of the
// blurred view itself draws it again.
TEST(IncrementalRender, BlurUnderAnAnimationIsNotDrawnAgainWhileItsContentStays) {
    ManualMainLoop loop;
    Model model;
    int glowDraws = 0;
    auto scene = [&model, &glowDraws] { return View(GlowScene{&model, &glowDraws}); };
    ViewGraph kept, whole;
    whole.setRepaintsWhole(true);
    for (ViewGraph* g : {&kept, &whole}) {
        g->setClock([&loop] { return loop.clock().monotonic(); });
        g->graph().rebuildOnlyWhenInvalidated = true;
    }
    kept.setRoot(scene);
    for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame == 8) model.count = 1;
        const int before = glowDraws;
        Bitmap a = kept.render({260, 180}, 2);
        const int drawn = glowDraws - before;
        whole.setRoot(scene);
        Bitmap b = whole.render({260, 180}, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        if (frame >= 2 && frame != 8) {
            EXPECT_EQ(drawn, 0) << "the dots moved over the glows, which stayed";
            EXPECT_LT(kept.lastRepaintedArea(), 0.5 * 260 * 180);
        }
        if (frame == 8) {
            EXPECT_EQ(drawn, 2) << "the glows' colour changed";
        }
        loop.advance(1.0 / 60);
    }
}

namespace {
// The largest difference of one channel between two pictures, colours weighed by their opacity (an edge pixel
// all but transparent may carry any colour).
int worstDifference(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return 256;
    int worst = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        for (size_t ch = 0; ch < 4; ++ch) {
            int va = ch == 3 ? a.rgba[i + 3] : a.rgba[i + ch] * a.rgba[i + 3] / 255;
            int vb = ch == 3 ? b.rgba[i + 3] : b.rgba[i + ch] * b.rgba[i + 3] / 255;
            worst = std::max(worst, std::abs(va - vb));
        }
    return worst;
}

// The scene of the test above, counting how often its tree is built.
struct CountedScene {
    Model* model;
    int* builds;
    View body(Context&) const {
        ++*builds;
        return View(Scene{model});
    }
};
}  // namespace

// A graph that keeps its tree while nothing it observes changes builds the tree only on a change, yet draws what a
// graph building every frame draws: the timeline's dial and the animations move on, the state change shows.
TEST(IncrementalRender, KeptTreeBuildsOnlyOnChangesAndDrawsTheSame) {
    ManualMainLoop loop;
    Model model;
    const Size size{400, 300};
    int keptBuilds = 0, everyBuilds = 0;
    ViewGraph kept, every;
    every.setRepaintsWhole(true);
    kept.graph().rebuildOnlyWhenInvalidated = true;
    kept.setRoot([&] { return View(CountedScene{&model, &keptBuilds}); });
    every.setRoot([&] { return View(CountedScene{&model, &everyBuilds}); });
    for (ViewGraph* g : {&kept, &every}) g->setClock([&loop] { return loop.clock().monotonic(); });
    Bitmap previous;
    for (int frame = 0; frame < 40; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        if (frame == 25) model.count = 7;
        Bitmap a = kept.render(size, 2);
        Bitmap b = every.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        if (frame > 2) {
            EXPECT_GT(differingPixels(a, previous), 0u);
        }
        previous = std::move(a);
        loop.advance(1.0 / 60);
    }
    EXPECT_EQ(everyBuilds, 40);
    // The first frame, the dot's animation starting on appearance, the model's change.
    EXPECT_LE(keptBuilds, 4);
    EXPECT_GE(keptBuilds, 2);
}

// Clipping through a layer keeps exactly what the shape covers, with its edge: the same pixels as the shape
// filled, for outlines that take the cheap way and for shapes that cross themselves or have holes.
TEST(IncrementalRender, ClipShapesKeepWhatTheShapeCovers) {
    auto star = CustomShape([](Rect r) {
        Path p;
        for (int i = 0; i < 5; ++i) {
            double a = -M_PI / 2 + i * 4 * M_PI / 5;
            Point pt{r.midX() + std::cos(a) * r.width / 2, r.midY() + std::sin(a) * r.height / 2};
            if (i == 0)
                p.move(pt);
            else
                p.addLine(pt);
        }
        p.closeSubpath();
        return p;
    });
    auto ring = CustomShape([](Rect r) {
        Path p = Path::ellipse(r);
        p.addPath(Path::ellipse({r.x + 20, r.y + 20, r.width - 40, r.height - 40}));
        return p;
    });
    struct Case {
        const char* what;
        Shape shape;
    };
    const std::vector<Case> cases = {
        {"rounded rectangle", RoundedRectangle(18)},
        {"capsule", Capsule()},
        {"circle", Circle()},
        {"star crossing itself", star},
        {"one outline inside another", ring},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A background and a square over it: not a plain fill, so the clip goes through a layer and its mask.
        View clipped = ZStack({View(Color::hex("#E5484D")), View(Color::hex("#E5484D")).frame(10, 10)})
                           .frame(120, 90)
                           .clipShape(c.shape)
                           .padding(5);
        View filled = c.shape.fill(Color::hex("#E5484D")).frame(120, 90).padding(5);
        for (double scale : {1.0, 2.0}) {
            Bitmap a = renderToImage(clipped, {130, 100}, scale);
            Bitmap b = renderToImage(filled, {130, 100}, scale);
            EXPECT_LE(worstDifference(a, b), 3) << "scale " << scale;
        }
    }
}

// A ticking canvas well inside a rounded card: frames that only move it repaint its corner without an offscreen layer
// for the card's shape (which cuts nothing there), and still match a whole repaint; one whose repainted part reaches
// the rounded corners still clips through a layer.
TEST(IncrementalRender, AnimationInsideAClipShapeNeedsNoLayerWhereTheShapeCutsNothing) {
    struct Case {
        const char* what;
        Point dial;
        bool layered;
    };
    for (const Case& c : {Case{"inside", {60, 40}, false}, Case{"over a rounded corner", {0, 0}, true}}) {
        SCOPED_TRACE(c.what);
        ManualMainLoop loop;
        auto scene = [&c] {
            View dial = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
                const double angle = t.date * 2;
                return Canvas([angle](GraphicsContext& g, Size s) {
                    Path hand;
                    hand.move({s.width / 2, s.height / 2});
                    hand.addLine({s.width / 2 + std::cos(angle) * 18, s.height / 2 + std::sin(angle) * 18});
                    g.stroke(hand, Color::hex("#3B9EFF"), 3);
                });
            });
            // Two views under the shape: not a plain fill, so the clip takes a layer when it cuts.
            return ZStack(Alignment::topLeading(), {View(Color::hex("#2A2B30")), View(Color::hex("#E5484D")).frame(20, 20),
                                                    dial.frame(40, 40).offset(c.dial.x, c.dial.y)})
                .frame(200, 140)
                .clipShape(RoundedRectangle(30))
                .padding(10);
        };
        ViewGraph kept, whole;
        whole.setRepaintsWhole(true);
    whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->graph().rebuildOnlyWhenInvalidated = true;
        }
        kept.setRoot(scene());
        for (int frame = 0; frame < 8; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const uint64_t before = detail::layerPixelsAcquired();
            Bitmap a = kept.render({220, 160}, 2);
            const uint64_t layered = detail::layerPixelsAcquired() - before;
            whole.setRoot(scene());
            Bitmap b = whole.render({220, 160}, 2);
            EXPECT_EQ(differingPixels(a, b), 0u);
            if (frame >= 2) {
                EXPECT_LT(kept.lastRepaintedArea(), 0.2 * 220 * 160) << "only the dial's corner";
                EXPECT_EQ(layered > 0, c.layered) << layered << " layer pixels";
            }
            loop.advance(1.0 / 60);
        }
    }
}

// A canvas drawing under a clip shows only inside the clip, wherever the clip lies in the canvas.
TEST(IncrementalRender, CanvasClipsShowOnlyInside) {
    for (Rect clip : {Rect{10, 10, 30, 20}, Rect{150, 70, 40, 25}, Rect{-20, -20, 40, 40}}) {
        SCOPED_TRACE(std::to_string(clip.x) + "," + std::to_string(clip.y));
        View v = Canvas([clip](GraphicsContext& g, Size s) {
                     g.clip(Path::roundedRect(clip, 6));
                     g.fill(Path::rect({0, 0, s.width, s.height}), Color::hex("#30A46C"));
                 }).frame(200, 100);
        View reference = Canvas([clip](GraphicsContext& g, Size) {
                             g.fill(Path::roundedRect(clip, 6), Color::hex("#30A46C"));
                         }).frame(200, 100);
        Bitmap a = renderToImage(v, {200, 100}, 2);
        Bitmap b = renderToImage(reference, {200, 100}, 2);
        EXPECT_LE(worstDifference(a, b), 3);
    }
}

namespace {
// A header with a link over a scrolled list of rows that follow the model; one row draws far below its frame
// (offset), one casts a wide shadow, one holds a spinner. Taps record the row, the link counts its openings.
struct ListScene {
    Model* model;
    int* builds;
    int* tapped;
    int* opened;
    View body(Context& ctx) const {
        ctx.observe(*model);
        ++*builds;
        int* tap = tapped;
        std::vector<View> rows;
        for (int i = 0; i < 60; ++i) {
            View row = Text::verbatim("Row " + std::to_string(i) + " version " + std::to_string(model->count.get()))
                           .font(Font::system(13))
                           .padding(8)
                           .background(RoundedRectangle(8).fill(Color::hex(i % 2 ? "#2A2B30" : "#3B82F6")))
                           .onTapGesture([tap, i] { *tap = i; });
            if (i == 12) row = ZStack(Alignment::topLeading(), {row, Text::verbatim("drawn lower").offset(120, 150)});
            if (i == 20) row = row.shadow(Color::hex("#F5A524"), 24);
            if (i == 30) row = HStack(8, VAlign::center, {row, ProgressView()});
            rows.push_back(row);
        }
        int* open = opened;
        OpenURLAction openURL = [open](const std::string&) { return ++*open, true; };
        return VStack(0, HAlign::leading,
                      {Text::key("[Help](https://example.com/help)")
                           .frame(300, 40)
                           .background(Color::hex("#111214"))
                           .environment(kOpenURL, openURL),
                       ScrollView(VStack(0, HAlign::leading, rows).padding(10)).frame(300, 200).testTag("list")})
            .frame(300, 260)
            .background(Color::hex("#202124"));
    }
};
}  // namespace

// The wheel in a graph that keeps its tree moves the list in place: no tree is built, only the list's viewport is
// repainted, and each frame is what a graph building every frame draws (rows coming into view, rows whose drawing
// reaches into view from outside it, content changed while rows were out of view); taps land on the row shown and
// the header's link, outside the part repainted, still opens.
TEST(IncrementalRender, WheelScrollsAKeptTreeInPlaceAndDrawsTheSame) {
    ManualMainLoop loop;
    Model model;
    const Size size{300, 260};
    int keptBuilds = 0, everyBuilds = 0, keptTap = -1, everyTap = -1, keptOpened = 0, everyOpened = 0;
    ViewGraph kept, every;
    every.setRepaintsWhole(true);
    kept.setRebuildOnlyWhenInvalidated(true);
    kept.setRoot([&] { return View(ListScene{&model, &keptBuilds, &keptTap, &keptOpened}); });
    every.setRoot([&] { return View(ListScene{&model, &everyBuilds, &everyTap, &everyOpened}); });
    for (ViewGraph* g : {&kept, &every}) g->setClock([&loop] { return loop.clock().monotonic(); });
    struct Step {
        double dy;
        bool change;
    };
    // Down past the offset, shadowed and spinning rows, a change of the model while far down, back up to rows
    // last drawn before the change, to the top.
    std::vector<Step> steps;
    for (int i = 0; i < 14; ++i) steps.push_back({70, false});
    steps.push_back({0, true});
    for (int i = 0; i < 5; ++i) steps.push_back({-170, false});
    steps.push_back({-2000, false});
    // Two frames to settle (the spinner starts on appearing).
    for (int i = 0; i < 2; ++i) {
        kept.render(size, 2);
        every.render(size, 2);
    }
    const int settledBuilds = keptBuilds;
    const Rect list = *frameOfTag(every.inspect(size), "list");
    int changes = 0;
    for (size_t s = 0; s < steps.size(); ++s) {
        SCOPED_TRACE("step " + std::to_string(s));
        if (steps[s].change) {
            model.count = model.count.get() + 1;
            ++changes;
        } else {
            EXPECT_TRUE(kept.scroll({150, 140}, 0, steps[s].dy));
            EXPECT_TRUE(every.scroll({150, 140}, 0, steps[s].dy));
        }
        loop.advance(1.0 / 60);
        Bitmap a = kept.render(size, 2);
        Bitmap b = every.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        if (!steps[s].change) {
            // The list's viewport (with the room left for overhangs), never the header.
            Rect r = kept.lastRepainted();
            EXPECT_GE(r.minY(), list.minY() - 6);
            EXPECT_LE(r.maxY(), list.maxY() + 6);
        }
        kept.click({40, list.midY()});
        every.click({40, list.midY()});
        EXPECT_NE(everyTap, -1);
        EXPECT_EQ(keptTap, everyTap);
        keptTap = everyTap = -1;
        kept.click({150, list.minY() - 20});
        every.click({150, list.minY() - 20});
        EXPECT_EQ(everyOpened, int(s) + 1);
        EXPECT_EQ(keptOpened, everyOpened);
    }
    EXPECT_EQ(keptBuilds, settledBuilds + changes);
}

namespace {
// A settings form in a scroll view: rows with a toggle, and rows whose text, colour, opacity or offset follow the
// model; rows can be inserted at the top and removed.
struct FormModel : ObservableObject {
    Published<std::vector<bool>> on{std::vector<bool>(30, false), this};
    Published<int> version{0, this};
    Published<double> fade{1, this};
    Published<double> nudge{0, this};
    Published<int> inserted{0, this};
};

struct FormScene {
    FormModel* m;
    View body(Context& ctx) const {
        ctx.observe(*m);
        FormModel* model = m;
        std::vector<std::pair<int, View>> rows;
        for (int i = 0; i < m->inserted.get(); ++i)
            rows.emplace_back(1000 + i, Text::verbatim("Inserted " + std::to_string(i)).padding(6));
        for (int i = 0; i < 30; ++i) {
            View row = HStack(8, VAlign::center,
                              {Text::verbatim("Setting " + std::to_string(i)).font(Font::system(13)), Spacer(),
                               Toggle(Text::verbatim(""),
                                      Binding<bool>([model, i] { return bool(model->on.get()[size_t(i)]); },
                                                    [model, i](bool v) {
                                                        model->on.mutate([&](std::vector<bool>& x) { x[size_t(i)] = v; });
                                                    }))
                                   .testTag("toggle " + std::to_string(i))})
                           .padding(6);
            if (i == 1) row = Text::verbatim("Version " + std::to_string(m->version.get())).padding(6);
            if (i == 2)
                row = row.background(RoundedRectangle(6).fill(m->version.get() % 2 ? Color::hex("#3B82F6")
                                                                                    : Color::hex("#2A2B30")));
            if (i == 4) row = row.opacity(m->fade.get());
            if (i == 5) row = row.offset(m->nudge.get(), 0);
            rows.emplace_back(i, row);
        }
        return ScrollView(VStack(0, HAlign::leading, {ForEach(rows, &std::pair<int, View>::first, [](const auto& r) {
                                                         return r.second;
                                                     })})
                              .padding(12))
            .frame(320, 260)
            .background(Color::hex("#1B1C1F"));
    }
};
}  // namespace

// A frame rebuilt for a change of state repaints where the views differ from those before, and draws what a whole
// repaint draws: a toggle flipped, a text, a colour, an opacity and an offset changed, rows inserted above and
// removed, the list scrolled between changes. The rows left unpainted still take clicks.
TEST(IncrementalRender, RebuiltFramesRepaintWhereTheViewsDiffer) {
    ManualMainLoop loop;
    FormModel km, wm;
    const Size size{320, 260};
    ViewGraph kept, whole;
    whole.setRepaintsWhole(true);
    kept.setRebuildOnlyWhenInvalidated(true);
    whole.setRebuildOnlyWhenInvalidated(true);
    kept.setRoot([&] { return View(FormScene{&km}); });
    whole.setRoot([&] { return View(FormScene{&wm}); });
    for (ViewGraph* g : {&kept, &whole}) g->setClock([&loop] { return loop.clock().monotonic(); });
    for (int i = 0; i < 2; ++i) {
        kept.render(size, 2);
        whole.render(size, 2);
    }
    struct Step {
        const char* what;
        std::function<void(FormModel&)> change;
        double scroll = 0;
        double maxArea = 320 * 260;  // what the repainted part may cover at most
    };
    auto toggle = [](int i) {
        return [i](FormModel& m) { m.on.mutate([&](std::vector<bool>& x) { x[size_t(i)] = !x[size_t(i)]; }); };
    };
    const std::vector<Step> steps = {
        {"toggle 3", toggle(3), 0, 60 * 40},
        {"toggle 3 back", toggle(3), 0, 60 * 40},
        {"text and colour", [](FormModel& m) { m.version = m.version.get() + 1; }, 0, 320 * 80},
        {"opacity", [](FormModel& m) { m.fade = 0.5; }, 0, 320 * 50},
        {"offset", [](FormModel& m) { m.nudge = 30; }, 0, 320 * 50},
        {"scrolled, then toggle 9", toggle(9), 90, 320 * 260},
        {"toggle 10", toggle(10), 0, 60 * 40},
        {"rows inserted", [](FormModel& m) { m.inserted = 2; }},
        {"a row removed", [](FormModel& m) { m.inserted = 1; }},
        {"toggle 6", toggle(6), 0, 60 * 40},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.scroll != 0) {
            EXPECT_TRUE(kept.scroll({160, 130}, 0, s.scroll));
            EXPECT_TRUE(whole.scroll({160, 130}, 0, s.scroll));
            loop.advance(1.0 / 60);
            kept.render(size, 2);
            whole.render(size, 2);
        }
        s.change(km);
        s.change(wm);
        loop.advance(1.0 / 60);
        Bitmap a = kept.render(size, 2);
        Bitmap b = whole.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        EXPECT_GT(kept.lastRepaintedArea(), 0);
        EXPECT_LE(kept.lastRepaintedArea(), s.maxArea);
    }
    // A click on the toggle of a row the last frames left unpainted flips it.
    const auto toggle8 = frameOfTag(whole.inspect(size), "toggle 8");
    ASSERT_TRUE(toggle8);
    EXPECT_TRUE(kept.click({toggle8->midX(), toggle8->midY()}));
    EXPECT_TRUE(km.on.get()[8]);
    toggle(8)(wm);
    loop.advance(1.0 / 60);
    EXPECT_EQ(differingPixels(kept.render(size, 2), whole.render(size, 2)), 0u);
}

namespace {
// Rows whose views stay the same from one change to the next, and a few that the model changes deep inside: a label
// that grows (the row shares its width anew), a colour, a toggle moved sideways by an offset, rows inserted above.
struct LayoutModel : ObservableObject {
    Published<std::string> label{"short", this};
    Published<bool> lit{false, this};
    Published<double> nudge{0, this};
    Published<int> inserted{0, this};
    Published<std::vector<bool>> on{std::vector<bool>(40, false), this};
};

struct LayoutScene {
    LayoutModel* m;
    View body(Context& ctx) const {
        ctx.observe(*m);
        LayoutModel* model = m;
        std::vector<std::pair<int, View>> rows;
        for (int i = 0; i < m->inserted.get(); ++i)
            rows.emplace_back(1000 + i, Text::verbatim("Inserted " + std::to_string(i)).padding(4));
        for (int i = 0; i < 40; ++i) {
            View label = Text::verbatim(i == 17 ? m->label.get() : "Setting " + std::to_string(i)).font(Font::system(12));
            View badge = Text::verbatim(std::to_string(i))
                             .font(Font::system(10))
                             .padding(EdgeInsets{1, 4, 1, 4})
                             .background(Capsule().fill(i == 9 && m->lit.get() ? Color::hex("#F5A524")
                                                                               : Color::hex("#3A3B40")));
            View toggle = Toggle(Text::verbatim("Switch " + std::to_string(i)),
                                 Binding<bool>([model, i] { return bool(model->on.get()[size_t(i)]); },
                                               [model, i](bool v) {
                                                   model->on.mutate([&](std::vector<bool>& x) { x[size_t(i)] = v; });
                                               }))
                              .offset(i == 23 ? m->nudge.get() : 0, 0);
            rows.emplace_back(i, HStack(6, VAlign::center,
                                        {VStack(2, HAlign::leading, {HStack(4, {label, badge}), Divider()}),
                                         Spacer(), toggle.frame(FrameLimits{std::nullopt, std::nullopt, 160})})
                                     .padding(4)
                                     .testTag("row " + std::to_string(i)));
        }
        return ScrollView(VStack(0, HAlign::leading, {ForEach(rows, &std::pair<int, View>::first, [](const auto& r) {
                                                         return r.second;
                                                     })})
                              .padding(10))
            .frame(360, 1400)
            .background(Color::hex("#1B1C1F"));
    }
};
}  // namespace

// A frame rebuilt for a change measures again only the views whose subtree changed; the others keep the sizes and
// places they had. It lays out and draws what a graph that never saw the frames before does, wherever the change
// lies, and assistive technology finds the controls where they are drawn.
TEST(IncrementalRender, RebuiltFramesMeasureOnlyWhatChangedAndLayOutAsAFreshGraph) {
    LayoutModel model;
    const Size size{360, 1400};
    ViewGraph kept;
    kept.setRebuildOnlyWhenInvalidated(true);
    kept.setRoot([&] { return View(LayoutScene{&model}); });
    kept.render(size, 2);
    const uint64_t firstMeasures = kept.graph().lastFrame()->measures;
    struct Step {
        const char* what;
        std::function<void()> change;
        bool local;  // only one row changes: few views are measured again
    };
    const std::vector<Step> steps = {
        {"toggle 5", [&] { model.on.mutate([](std::vector<bool>& x) { x[5] = true; }); }, true},
        {"colour of a badge", [&] { model.lit = true; }, true},
        {"a label grows", [&] { model.label = "Setting seventeen"; }, true},
        {"a label shrinks", [&] { model.label = "tiny"; }, true},
        // A taller row moves those below and offers them other heights: they are measured again.
        {"a label wraps onto two lines", [&] { model.label = "A label that has grown longer than its room"; }, false},
        {"and back", [&] { model.label = "short"; }, false},
        {"a toggle moved by an offset", [&] { model.nudge = -40; }, true},
        {"rows inserted above", [&] { model.inserted = 3; }, false},
        {"toggle 30 under them", [&] { model.on.mutate([](std::vector<bool>& x) { x[30] = true; }); }, true},
        {"a row removed", [&] { model.inserted = 2; }, false},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        s.change();
        Bitmap a = kept.render(size, 2);
        ViewGraph fresh;
        fresh.setRoot([&] { return View(LayoutScene{&model}); });
        Bitmap b = fresh.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        if (s.local) {
            EXPECT_LT(kept.graph().lastFrame()->measures, firstMeasures / 10);
        }
        auto keptTags = kept.inspect(size), freshTags = fresh.inspect(size);
        ASSERT_EQ(keptTags.size(), freshTags.size());
        for (size_t i = 0; i < keptTags.size(); ++i) {
            EXPECT_EQ(keptTags[i].tag, freshTags[i].tag);
            EXPECT_EQ(keptTags[i].frame, freshTags[i].frame) << keptTags[i].tag;
        }
        auto keptControls = kept.accessibilityElements(), freshControls = fresh.accessibilityElements();
        ASSERT_EQ(keptControls.size(), freshControls.size());
        for (size_t i = 0; i < keptControls.size(); ++i) {
            EXPECT_EQ(keptControls[i].name, freshControls[i].name);
            EXPECT_EQ(keptControls[i].frame, freshControls[i].frame) << keptControls[i].name;
        }
    }
    // The toggle moved by the offset still takes the click where it is drawn.
    std::optional<Rect> switch23;
    for (const auto& e : kept.accessibilityElements())
        if (e.name == "Switch 23") switch23 = e.frame;
    ASSERT_TRUE(switch23);
    EXPECT_TRUE(kept.click({switch23->maxX() - 10, switch23->midY()}));
    EXPECT_TRUE(model.on.get()[23]);
}

namespace {
// A long feed in a page with rounded corners: a window colour, the page's rounded fill, clip and border around a
// scroll view with indicators; an animated header at the top of the feed and in one row, a row clipped by
// its own rounded shape, headings among the rows (all as tall, so that the feed's estimated length does not depend
// on which rows were measured when); over the viewport a badge, a fade at its foot and a spinner.
struct FeedScene {
    View body(Context&) const {
        const Color panel = Color::hex("#1E1F24");
        View header = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            const double r = 14 + 8 * std::sin(t.date * 3);
            return Canvas([r](GraphicsContext& g, Size s) {
                const double k = std::min(1.0, s.height / 60);
                g.fill(Path::ellipse({s.width / 2 - r * k, s.height / 2 - r * k, 2 * r * k, 2 * r * k}),
                       Color::hex("#FB923C"));
            });
        });
        std::vector<View> rows;
        for (int i = 0; i < 240; ++i) {
            if (i % 25 == 0)
                rows.push_back(Text::verbatim("Day " + std::to_string(i / 25))
                                   .font(Font::system(12, Weight::semibold))
                                   .frame(FrameLimits{.minHeight = 36, .maxHeight = 36, .alignment = Alignment::bottomLeading()})
                                   .id("day" + std::to_string(i)));
            View row = Text::verbatim("Entry " + std::to_string(i) + ": remind the team about the review")
                           .font(Font::system(13))
                           .padding(Edges::horizontal, 10)
                           .frame(FrameLimits{.maxWidth = infinity, .minHeight = 36, .maxHeight = 36, .alignment = Alignment::leading()})
                           .background(RoundedRectangle(10).fill(Color::hex(i % 2 ? "#2A2B30" : "#30323A")));
            if (i == 7) row = HStack(8, VAlign::center, {row, header.frame(16, 16)});
            if (i == 12)
                row = row.background(LinearGradient{Gradient::colors({Color::hex("#3B82F6"), Color::hex("#F5A524")})},
                                     Rectangle())
                          .clipShape(RoundedRectangle(12));
            rows.push_back(row.id(i));
        }
        View feed = ScrollView(ScrollAxes::vertical, true,
                               VStack(12, HAlign::leading, {header.frame(std::nullopt, 60), LazyVStack(6, HAlign::leading, rows)})
                                   .padding(20));
        View fade = Rectangle()
                        .fill(LinearGradient{Gradient::colors({Color::clear(), panel})})
                        .frame(std::nullopt, 30)
                        .allowsHitTesting(false);
        View badge = Text::verbatim("Live")
                         .font(Font::system(11, Weight::bold))
                         .padding(6)
                         .background(Capsule().fill(Color::hex("#EF4444")))
                         .padding(18);
        return feed.background(RoundedRectangle(20).fill(panel))
            .clipShape(RoundedRectangle(20))
            .overlay(RoundedRectangle(20).strokeBorder(Color::white(1, 0.07), 1))
            .overlay(fade, Alignment::bottom())
            .overlay(badge, Alignment::topTrailing())
            .overlay(ProgressView().padding(16), Alignment::bottomLeading())
            .padding(10)
            .frame(420, 360)
            .background(Color::hex("#15161A"));
    }
};
}  // namespace

// The wheel moves a feed whose pixels can be moved in the kept picture: each frame is what a whole repaint draws,
// whichever way and by however much it moves (whole and part pixels, rows and headings coming into view, the
// animated header and row inside the viewport, the badge, fade and spinner over it), and whole-pixel steps down the
// feed repaint a small part of it.
TEST(IncrementalRender, ScrolledPixelsMoveInTheKeptPictureAndDrawTheSame) {
    struct Step {
        double dy;
        int times;
    };
    // Down past the header, part-pixel steps, odd whole steps, back up, a jump far down, to the top and into the
    // animated header again.
    const std::vector<Step> steps{{40, 14}, {0.25, 3}, {0.5, 3}, {13, 6}, {-40, 6}, {-7, 3},
                                  {900, 1}, {-3000, 1}, {25, 4}};
    for (const double scale : {2.0, 1.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        ManualMainLoop loop;
        const Size size{420, 360};
        ViewGraph kept, whole;
        whole.setRepaintsWhole(true);
        kept.setRebuildOnlyWhenInvalidated(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->setRoot([] { return View(FeedScene{}); });
        }
        for (int i = 0; i < 2; ++i) {
            kept.render(size, scale);
            whole.render(size, scale);
            loop.advance(1.0 / 60);
        }
        const double viewport = 400 * 340;
        double movedArea = 0;
        int movedSteps = 0;
        double at = 0;
        for (const Step& step : steps)
            for (int i = 0; i < step.times; ++i) {
                SCOPED_TRACE("step " + std::to_string(step.dy) + " at " + std::to_string(at));
                at = std::max(0.0, at + step.dy);
                kept.scroll({200, 180}, 0, step.dy);
                whole.scroll({200, 180}, 0, step.dy);
                loop.advance(1.0 / 60);
                Bitmap a = kept.render(size, scale);
                Bitmap b = whole.render(size, scale);
                ASSERT_EQ(differingPixels(a, b), 0u);
                const double pixels = step.dy * scale;
                if (at > 200 && at < 1500 && pixels == std::round(pixels) && std::abs(step.dy) < 100) {
                    movedArea += kept.lastRepaintedArea();
                    ++movedSteps;
                }
            }
        ASSERT_GT(movedSteps, 0);
        EXPECT_LT(movedArea / movedSteps, 0.4 * viewport);
    }
}

// Rows the wheel brings into view appear, whether a step moves the kept tree in place or, as rows that register an
// appearance cannot be built in place, builds the tree anew.
TEST(IncrementalRender, RowsTheWheelBringsIntoViewAppear) {
    ManualMainLoop loop;
    std::set<int> appeared;
    ViewGraph g;
    g.setRebuildOnlyWhenInvalidated(true);
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setRoot([&appeared] {
        std::vector<View> rows;
        for (int i = 0; i < 200; ++i)
            rows.push_back(Text::verbatim("Row " + std::to_string(i))
                               .frame(std::nullopt, 30)
                               .onAppear([&appeared, i] { appeared.insert(i); })
                               .id(i));
        return ScrollView(LazyVStack(0, HAlign::leading, rows)).frame(200, 300);
    });
    const Size size{200, 300};
    g.render(size, 1);
    for (int step = 1; step <= 30; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        EXPECT_TRUE(g.scroll({100, 150}, 0, 45));
        loop.advance(1.0 / 60);
        g.render(size, 1);
        for (int row = step * 45 / 30; row < (step * 45 + 300) / 30; ++row) EXPECT_TRUE(appeared.count(row)) << row;
    }
}

namespace {
// A sidebar of rows, one of them marked, beside a pane whose content belongs to the marked row: picking another
// row changes two rows of the sidebar and the whole pane, whose margins touch.
struct SplitModel : ObservableObject {
    Published<int> picked{0, this};
};

struct SplitScene {
    SplitModel* m;
    View body(Context& ctx) const {
        ctx.observe(*m);
        const int picked = m->picked.get();
        std::vector<View> rows;
        for (int i = 0; i < 4; ++i)
            rows.push_back(
                Text::verbatim("Section " + std::to_string(i))
                    .font(Font::system(13))
                    .padding(6)
                    .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                    .background(RoundedRectangle(5).fill(i == picked ? Color::hex("#3B82F6") : Color::clear())));
        std::vector<View> lines;
        for (int i = 0; i < 12; ++i)
            lines.push_back(Text::verbatim("Line " + std::to_string(i) + " of section " + std::to_string(picked))
                                .font(Font::system(12)));
        View sidebar = VStack(2, HAlign::leading, rows)
                           .padding(Edges::vertical, 8)
                           .frame(FrameLimits{.maxHeight = infinity, .alignment = Alignment::top()})
                           .frame(120)
                           .background(Color::hex("#1B1C20"));
        // The pane's content fills it, as a scroll view does.
        View pane =
            VStack(8, HAlign::leading,
                   {Text::verbatim("Section " + std::to_string(picked)).font(Font::system(17, Weight::semibold)),
                    VStack(4, HAlign::leading, lines)
                        .frame(FrameLimits{
                            .maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()})
                        .id(picked)})
                .frame(FrameLimits{.maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()});
        return HStack(0, VAlign::top, {sidebar, Rectangle().fill(Color::hex("#000000")).frame(1), pane})
            .background(Color::hex("#141518"))
            .frame(480, 320);
    }
};
}  // namespace

// Pieces of damage that only overlap at their margins stay apart: the rows that changed and the pane are repainted,
// not the box around them (the whole window), and the picture is the one a whole repaint draws.
TEST(IncrementalRender, SidebarRowsAndPaneChangedTogetherRepaintOnlyThem) {
    SplitModel km, wm;
    const Size size{480, 320};
    ViewGraph kept, whole;
    whole.setRepaintsWhole(true);
    kept.setRoot([&] { return View(SplitScene{&km}); });
    whole.setRoot([&] { return View(SplitScene{&wm}); });
    for (int i = 0; i < 2; ++i) {
        kept.render(size, 2);
        whole.render(size, 2);
    }
    for (int pick : {2, 1, 3, 0}) {
        SCOPED_TRACE("picked " + std::to_string(pick));
        km.picked = pick;
        wm.picked = pick;
        Bitmap a = kept.render(size, 2);
        Bitmap b = whole.render(size, 2);
        EXPECT_EQ(differingPixels(a, b), 0u);
        // The pane's content and two rows of the sidebar, each with its margin: well short of the window.
        EXPECT_GT(kept.lastRepaintedArea(), 0);
        EXPECT_LT(kept.lastRepaintedArea(), 0.85 * 480 * 320);
    }
}

namespace {

enum class Around { nothing, faded, roundedClip };

// On a clear window: a ticking canvas that may promise to cover its frame opaquely, a dial half over its right edge
// (so one damaged piece is partly covered), and a spinner and a label over it.
View opaqueCanvasScene(double x, Around around, bool promised, double alpha) {
    View backdrop = TimelineView(TimelineSchedule::animation(), [alpha, promised](const TimelineContext& t) {
        const double k = 0.5 + 0.5 * std::sin(t.date * 3);
        return Canvas([k, alpha](GraphicsContext& g, Size s) {
            g.fill(Path::rect({0, 0, s.width, s.height}), Color::rgb(0.1 + 0.6 * k, 0.2, 0.5 - 0.3 * k, alpha));
            g.fill(Path::ellipse({10 + 100 * k, 30, 24, 24}), Color::white().opacity(0.7));
        }, promised);
    });
    backdrop = backdrop.frame(160, 100);
    if (around == Around::faded) backdrop = backdrop.opacity(0.6);
    if (around == Around::roundedClip) backdrop = backdrop.clipShape(RoundedRectangle(18));
    View dial = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
        const double angle = t.date * 4;
        return Canvas([angle](GraphicsContext& g, Size s) {
            Path hand;
            hand.move({s.width / 2, s.height / 2});
            hand.addLine({s.width / 2 + std::cos(angle) * 28, s.height / 2 + std::sin(angle) * 28});
            g.stroke(hand, Color::hex("#F5A524"), 4);
        });
    });
    return ZStack(Alignment::topLeading(),
                  {backdrop.offset(x, 20), dial.frame(60, 60).offset(x + 130, 40),
                   ProgressView().offset(x + 20, 70),
                   Text::verbatim("over it").font(Font::system(13)).offset(x + 12, 26)})
        .frame(300, 200);
}

// A rounded card with text over an animated opaque canvas that tells its parts: dots sliding over a surface whose
// colour steps every quarter of a second.
View dotsCard() {
    return ZStack(Alignment::topLeading(),
                       {TimelineView(TimelineSchedule::animation(),
                                     [](const TimelineContext& t) {
                                         const long step = long(std::floor(t.date * 4));
                                         auto dot = [t](int i) {
                                             return Point{std::fmod(20 + 37.0 * i + 240 * t.date, 280) - 10, 12 + 17.0 * i};
                                         };
                                         return Canvas(
                                             [step, dot](GraphicsContext& g, Size s) {
                                                 g.fill(Path::rect({0, 0, s.width, s.height}),
                                                        Color::rgb(0.1 + 0.05 * double(step % 8), 0.15, 0.3));
                                                 for (int i = 0; i < 6; ++i) {
                                                     const Point c = dot(i);
                                                     g.fill(Path::ellipse({c.x - 3.3, c.y - 3.3, 6.6, 6.6}), Color::white().opacity(0.8));
                                                 }
                                             },
                                             true,
                                             [step, dot](Size) {
                                                 CanvasParts p{uint64_t(step), {}};
                                                 for (int i = 0; i < 6; ++i) {
                                                     const Point c = dot(i);
                                                     p.items.push_back({c.x - 4.3, c.y - 4.3, 8.6, 8.6});
                                                 }
                                                 return p;
                                             });
                                     }),
                        Text::verbatim("over the dots").font(Font::system(13)).offset(14, 40)})
        .frame(260, 120)
        .clipShape(RoundedRectangle(16));
}

// That card placed at `x` in a plain stack or in a scroll view's content.
View partsScene(double x, bool scrolled) {
    std::vector<View> rows{dotsCard().offset(x, 0)};
    // Rows below it: in the scroll view, past its viewport.
    for (int i = 0; i < (scrolled ? 8 : 2); ++i) rows.push_back(Text::verbatim("Row " + std::to_string(i)).font(Font::system(13)));
    View content = VStack(6, HAlign::leading, rows).padding(10);
    return ZStack(Alignment::topLeading(),
                  {View(Color::hex("#202124")), scrolled ? ScrollView(content).frame(300, 200) : content})
        .frame(300, 200);
}

// A scene drawn by two graphs on one clock: `kept`, as a window keeps its picture, and `whole`, repainted whole
// each frame to hold it to.
struct KeptAndWhole {
    ManualMainLoop loop;
    ViewGraph kept, whole;
    KeptAndWhole(const std::function<View()>& root, bool rebuildOnlyWhenInvalidated) {
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([this] { return loop.clock().monotonic(); });
            g->setRoot(root);
            if (rebuildOnlyWhenInvalidated) g->setRebuildOnlyWhenInvalidated(true);
        }
    }
    struct Frame {
        size_t differing;  // pixels where the kept picture is not the whole repaint
        double cleared;    // square points the kept graph cleared before painting
    };
    Frame render(Size size, double scale) {
        const uint64_t clearedBefore = detail::pixelsClearedBeforePainting();
        const Bitmap a = kept.render(size, scale);
        const double cleared = double(detail::pixelsClearedBeforePainting() - clearedBefore) / (scale * scale);
        const Bitmap b = whole.render(size, scale);
        return {differingPixels(a, b), cleared};
    }
};

}  // namespace

// An animated canvas that tells its parts repaints only its dots' squares while its base stays, and all of itself
// when the base steps; inside a scroll view as elsewhere its opaque surface is not cleared first, and the kept
// picture matches a whole repaint at every frame.
TEST(IncrementalRender, CanvasesThatTellTheirPartsRepaintOnlyThoseWhileTheirBaseStays) {
    struct Case {
        const char* name;
        double x;
        bool scrolled;
    };
    const Case cases[] = {{"in a stack", 0, false}, {"in a scroll view", 0, true}, {"at a fractional place in a scroll view", 0.4, true}, {"at a fractional place", 0.4, false}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            KeptAndWhole graphs([c] { return partsScene(c.x, c.scrolled); }, true);
            ViewGraph& kept = graphs.kept;
            ManualMainLoop& loop = graphs.loop;
            const Size size{300, 200};
            const double card = 260 * 120;
            int dotsOnly = 0, stepped = 0;
            long step = -1;
            for (int frame = 0; frame < 40; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const auto [differing, cleared] = graphs.render(size, scale);
                ASSERT_EQ(differing, 0u);
                const long now = long(std::floor(loop.clock().monotonic() * 4));
                if (frame >= 2) {
                    const double repainted = kept.lastRepaintedArea();
                    if (now == step) {
                        ++dotsOnly;
                        EXPECT_LT(repainted, 0.2 * card);
                        EXPECT_GT(repainted, 6 * 8.6 * 8.6);
                    } else {
                        ++stepped;
                        EXPECT_GE(repainted, card);
                    }
                    // Only the margins around the card's pieces and its cut corners are cleared.
                    EXPECT_LT(cleared, 0.1 * card);
                }
                step = now;
                loop.advance(1.0 / 60);
            }
            EXPECT_GT(dotsOnly, 25);
            EXPECT_GE(stepped, 2);
        }
}

namespace {
struct LabelText : ObservableObject {
    Published<std::string> text{"step 0", this};
};
// A label observed by itself (a change of it builds it alone, in place), in a cell of its own width.
struct LabelCell {
    LabelText* m;
    View body(Context& ctx) const {
        ctx.observe(*m, [m = m] { return m->text.get(); });
        return Text::verbatim(m->text.get())
            .font(Font::system(13))
            .foregroundColor(Color::white())
            .frame(120, 18, Alignment::leading());
    }
};
}  // namespace

// A label built again in place beside that card: the frame that shows it repaints the label and the card's dots'
// squares, as the frames between do, not the whole card (which drew nothing new).
TEST(IncrementalRender, AFrameBuiltInPlaceRepaintsOnlyThePartsOfACanvasThatTellsThem) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        LabelText model;  // both graphs observe it
        KeptAndWhole graphs(
            [&model] {
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#202124")), dotsCard().offset(10, 10),
                               View(LabelCell{&model}).offset(10, 150)})
                    .frame(300, 200);
            },
            true);
        ViewGraph& kept = graphs.kept;
        ManualMainLoop& loop = graphs.loop;
        const Size size{300, 200};
        const double card = 260 * 120;
        long step = -1;
        int inPlace = 0;
        for (int frame = 0; frame < 60; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const bool change = frame >= 4 && frame % 5 == 0;
            if (change) model.text = "step " + std::to_string(frame);
            const uint64_t builtInPlace = kept.graph().buildsInPlace();
            const auto [differing, cleared] = graphs.render(size, scale);
            ASSERT_EQ(differing, 0u);
            const long now = long(std::floor(loop.clock().monotonic() * 4));
            if (change && now == step) {
                EXPECT_EQ(kept.graph().buildsInPlace(), builtInPlace + 1);
                ++inPlace;
                EXPECT_LT(kept.lastRepaintedArea(), 0.2 * card + 130 * 26);
            }
            step = now;
            loop.advance(1.0 / 60);
        }
        EXPECT_GE(inPlace, 6);
    }
}

namespace {
// A card whose canvas copies an opaque picture of its own (a gradient recorded once, kept across frames) under a
// dozen dots that move: the dots' squares are the canvas's parts, so each frame copies the picture only there.
View opaquePictureCard(std::shared_ptr<CachedPicture> picture) {
    return TimelineView(TimelineSchedule::animation(), [picture](const TimelineContext& t) {
               auto dot = [t](int i) {
                   return Point{std::fmod(15 + 23.0 * i + 150 * t.date, 260) - 10, 9 + 9.0 * i};
               };
               return Canvas(
                   [picture, dot](GraphicsContext& g, Size s) {
                       if (picture->empty())
                           *picture = g.record(s, [s](GraphicsContext& r) {
                               r.fill(Path::rect({0, 0, s.width, s.height}),
                                      LinearGradient{Gradient::colors({Color::hex("#1B2A4A"), Color::hex("#7A3B12")}),
                                                     UnitPoint::topLeading(), UnitPoint::bottomTrailing()});
                               r.fill(Path::ellipse({30, 20, 90, 70}), Color::hex("#3B9EFF").opacity(0.5));
                           }, true);
                       g.draw(*picture, {0, 0, s.width, s.height});
                       for (int i = 0; i < 12; ++i) {
                           const Point c = dot(i);
                           g.fill(Path::ellipse({c.x - 2.7, c.y - 2.7, 5.4, 5.4}), Color::white().opacity(0.7));
                       }
                   },
                   true,
                   [dot](Size) {
                       CanvasParts p{1, {}};
                       for (int i = 0; i < 12; ++i) {
                           const Point c = dot(i);
                           p.items.push_back({c.x - 3.7, c.y - 3.7, 7.4, 7.4});
                       }
                       return p;
                   });
           })
        .frame(240, 120)
        .clipShape(RoundedRectangle(14));
}
}  // namespace

// Where only dots move over an opaque picture, the picture is copied within each of their squares (straight into the
// picture's pixels, however many they are): in a stack or a scroll view, at either scale, every frame matches a whole
// repaint and only the dots' squares are repainted.
TEST(IncrementalRender, AnOpaquePictureUnderMovingPartsIsCopiedAsAWholeRepaintDrawsIt) {
    for (const bool scrolled : {false, true})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(scrolled ? "in a scroll view" : "in a stack") + " at " + std::to_string(scale));
            // One picture for each graph, as each window keeps its own.
            auto scene = [scrolled] {
                auto picture = std::make_shared<CachedPicture>();
                return [scrolled, picture] {
                    std::vector<View> rows{opaquePictureCard(picture).offset(7, 0)};
                    for (int i = 0; i < 4; ++i) rows.push_back(Text::verbatim("Row " + std::to_string(i)).font(Font::system(13)));
                    View content = VStack(6, HAlign::leading, rows).padding(10);
                    return ZStack(Alignment::topLeading(), {View(Color::hex("#202124")),
                                                            scrolled ? ScrollView(content).frame(300, 200) : content})
                        .frame(300, 200);
                };
            };
            KeptAndWhole graphs(scene(), true);
            graphs.whole.setRoot(scene());
            const Size size{300, 200};
            const double card = 240 * 120;
            int dotsOnly = 0;
            for (int frame = 0; frame < 30; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const auto [differing, cleared] = graphs.render(size, scale);
                ASSERT_EQ(differing, 0u);
                if (frame >= 2 && graphs.kept.lastRepaintedArea() < 0.4 * card) ++dotsOnly;
                graphs.loop.advance(1.0 / 60);
            }
            EXPECT_GT(dotsOnly, 20);
        }
}

// Kept drawings in slots handed over together draw what they draw one after another: translucent dots that overlap
// and move by fractions of a pixel, some whose parts hold their pictures whole and some whose pictures reach past
// their parts or are cut by a rectangle around the canvas, over text, on whole and partial frames at both scales;
// under a clip of the canvas's own (drawn as layers there) too.
// Every frame matches the same scene drawing its dots one by one, and a whole repaint.
TEST(IncrementalRender, KeptDrawingsInSlotsDrawnTogetherDrawWhatOneAfterAnotherDraws) {
    constexpr int kDots = 14;
    auto at = [](int i, double date) {
        return Point{18 + 13.0 * i + 6 * std::sin(1.7 * date + i), 24 + 9.0 * (i % 4) + 5 * std::cos(1.1 * date + 0.5 * i)};
    };
    auto radius = [](int i) { return 2.5 + i % 3; };
    for (const bool clipped : {false, true})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(clipped ? "under a clip" : "unclipped") + " at " + std::to_string(scale));
            // Each graph its own slots, as each window's light keeps its own.
            auto scene = [=](bool together) {
                auto slots = std::make_shared<KeptDrawingSlots>(1 << 20);
                return [=] {
                    View dots = TimelineView(TimelineSchedule::animation(), [=](const TimelineContext& t) {
                        return Canvas(
                            [=](GraphicsContext& g, Size s) {
                                if (clipped) g.clip(Path::roundedRect({4, 4, s.width - 8, s.height - 8}, 12));
                                auto body = [&](GraphicsContext& r, size_t i) {
                                    const double q = radius(int(i));
                                    r.fill(Path::ellipse({-q, -q, 2 * q, 2 * q}), Color::hex("#FB923C"));
                                };
                                std::vector<GraphicsContext::KeptItem> items;
                                for (int i = 0; i < kDots; ++i) {
                                    const double q = radius(i) + 1;
                                    items.push_back({DrawKey{}.add(i % 3).value, at(i, t.date), 0.3 + 0.05 * (i % 9),
                                                     {-q, -q, 2 * q, 2 * q}, size_t(i)});
                                }
                                if (together) return g.drawKept(items, body, *slots, 8);
                                for (const GraphicsContext::KeptItem& item : items) {
                                    GraphicsContext d = g;
                                    d.opacity = item.opacity;
                                    d.translateBy(item.at.x, item.at.y);
                                    d.drawKept(item.key, item.bounds, [&](GraphicsContext& r) { body(r, item.slot); }, *slots,
                                               item.slot, 8);
                                }
                            },
                            false,
                            [=](Size) {
                                CanvasParts parts{0, {}};
                                for (int i = 0; i < kDots; ++i) {
                                    // Even dots' parts hold their pictures with room to spare, odd dots' only their ink.
                                    const double q = radius(i) + (i % 2 ? 1 : 3);
                                    const Point p = at(i, t.date);
                                    parts.items.push_back({p.x - q, p.y - q, 2 * q, 2 * q});
                                }
                                return parts;
                            });
                    });
                    return ZStack(Alignment::topLeading(),
                                  {View(Color::hex("#202124")),
                                   Text::verbatim("Dots pass over this line of text").font(Font::system(13)).padding(20),
                                   // Cut by a rectangle, which the dots on its right and bottom cross.
                                   View(dots).frame(180, 58, Alignment::topLeading()).clipped()})
                        .frame(220, 80);
                };
            };
            KeptAndWhole graphs(scene(true), true);
            graphs.whole.setRoot(scene(true));
            ViewGraph apart;
            apart.setClock([&graphs] { return graphs.loop.clock().monotonic(); });
            apart.setRoot(scene(false));
            apart.setRebuildOnlyWhenInvalidated(true);
            const Size size{220, 80};
            int partial = 0;
            for (int frame = 0; frame < 40; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const Bitmap oneByOne = apart.render(size, scale);
                const auto [differing, cleared] = graphs.render(size, scale);
                ASSERT_EQ(differing, 0u);
                ASSERT_EQ(differingPixels(graphs.kept.snapshot(), oneByOne), 0u);
                if (frame >= 2 && graphs.kept.lastRepaintedArea() < 0.5 * size.width * size.height) ++partial;
                graphs.loop.advance(1.0 / 60);
            }
            EXPECT_GT(partial, 30);
        }
}

// A canvas whose base says where it reaches (a patch on its right that changes colour four times a second) repaints
// there and its dots' squares at a new base, not all of itself, with text over both; each frame matches a whole
// repaint. Without a reach, a new base repaints the whole canvas.
// A scroll view's indicators are drawn again where a repainted part reaches them and left alone elsewhere: dots
// sweeping across its viewport, inside its content or over it, pass over and away from the indicator, and every
// frame matches a whole repaint.
TEST(IncrementalRender, ScrollIndicatorsUnderMovingPartsDrawTheSameAsAWholeRepaint) {
    struct Case {
        const char* name;
        ScrollAxes axes;
        bool dotsInside;
    };
    const Case cases[] = {{"vertical, dots in the content", ScrollAxes::vertical, true},
                          {"vertical, dots over the view", ScrollAxes::vertical, false},
                          {"horizontal, dots in the content", ScrollAxes::horizontal, true},
                          {"horizontal, dots over the view", ScrollAxes::horizontal, false}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            auto root = [c] {
                View dots = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
                    // Across the whole viewport and past its edges, where the indicators lie.
                    auto dot = [t](int i) {
                        return Point{std::fmod(7 + 37.0 * i + 80 * t.date, 210), std::fmod(5 + 23.0 * i + 130 * t.date, 170)};
                    };
                    return Canvas(
                        [dot](GraphicsContext& g, Size) {
                            for (int i = 0; i < 6; ++i) {
                                const Point p = dot(i);
                                g.fill(Path::ellipse({p.x - 5, p.y - 5, 10, 10}), Color::hex("#FB923C").opacity(0.6));
                            }
                        },
                        false,
                        [dot](Size) {
                            CanvasParts parts{0, {}};
                            for (int i = 0; i < 6; ++i) {
                                const Point p = dot(i);
                                parts.items.push_back({p.x - 6, p.y - 6, 12, 12});
                            }
                            return parts;
                        });
                });
                const bool vertical = c.axes == ScrollAxes::vertical;
                std::vector<View> rows;
                for (int i = 0; i < 12; ++i)
                    rows.push_back(Text::verbatim("Row " + std::to_string(i) + " of the list").font(Font::system(13)));
                View list = vertical ? View(VStack(8, HAlign::leading, rows)) : View(HStack(8, VAlign::center, rows));
                // The content is several viewports long, so that its indicator shows.
                View content = c.dotsInside ? View(ZStack(Alignment::topLeading(), {list, dots.frame(200, 160)})) : list;
                View scroller = ScrollView(c.axes, true, content.padding(4)).frame(200, 160);
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#101114")),
                               c.dotsInside ? scroller : View(ZStack(Alignment::topLeading(), {scroller, dots.frame(200, 160)}))})
                    .frame(220, 180);
            };
            KeptAndWhole graphs(root, true);
            for (int frame = 0; frame < 90; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                ASSERT_EQ(graphs.render({220, 180}, scale).differing, 0u);
                graphs.loop.advance(1.0 / 60);
            }
        }
}

TEST(IncrementalRender, ANewBaseRepaintsOnlyItsReach) {
    for (bool reaches : {true, false})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(testing::Message() << (reaches ? "with" : "without") << " a reach, at " << scale);
            auto root = [reaches] {
                View canvas = TimelineView(TimelineSchedule::animation(), [reaches](const TimelineContext& t) {
                    const long step = long(std::floor(t.date * 4));
                    auto dot = [t](int i) {
                        return Point{std::fmod(4 + 29.0 * i + 60 * t.date, 250), std::fmod(3 + 13.0 * i + 25 * t.date, 110)};
                    };
                    return Canvas(
                        [step, dot](GraphicsContext& g, Size s) {
                            g.fill(Path::rect({0, 0, s.width, s.height}), Color::hex("#101114"));
                            g.fill(Path::ellipse({170, -30, 110, 110}), Color::hex("#FB923C").opacity(0.1 + 0.05 * double(step % 5)));
                            for (int i = 0; i < 6; ++i) {
                                const Point p = dot(i);
                                g.fill(Path::ellipse({p.x - 3, p.y - 3, 6, 6}), Color::white().opacity(0.6));
                            }
                        },
                        true,
                        [step, dot, reaches](Size) {
                            CanvasParts parts{uint64_t(step), {}, {}};
                            for (int i = 0; i < 6; ++i) {
                                const Point p = dot(i);
                                parts.items.push_back({p.x - 4, p.y - 4, 8, 8});
                            }
                            if (reaches) parts.baseReach = {{169, 0, 81, 81}};
                            return parts;
                        });
                });
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#202124")),
                               ZStack(Alignment::topLeading(),
                                      {canvas, Text::verbatim("over the patch").font(Font::system(13)).offset(150, 30)})
                                   .frame(250, 110)
                                   .offset(10.5, 20)})
                    .frame(280, 150);
            };
            KeptAndWhole graphs(root, true);
            int steps = 0;
            long step = -1;
            for (int frame = 0; frame < 60; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                ASSERT_EQ(graphs.render({280, 150}, scale).differing, 0u);
                const long now = long(std::floor(graphs.loop.clock().monotonic() * 4));
                if (frame >= 2 && now != step) {
                    ++steps;
                    if (reaches)
                        EXPECT_LT(graphs.kept.lastRepaintedArea(), 0.5 * 250 * 110);
                    else
                        EXPECT_GE(graphs.kept.lastRepaintedArea(), 250 * 110);
                }
                step = now;
                graphs.loop.advance(1.0 / 60);
            }
            EXPECT_GE(steps, 3);
        }
}

// Dots that tell their parts slide over a shape filled with one colour, corners included: where the shape is
// opaque and on whole pixels its parts are filled as rectangles, elsewhere (a corner in a part, off the pixel grid,
// translucent) as the shape. Each frame matches a whole repaint.
TEST(IncrementalRender, FillsUnderMovingPartsDrawTheSameAsAWholeRepaint) {
    struct Case {
        const char* name;
        Shape shape;
        Color color;
        double x;
    };
    const Color opaque = Color::hex("#2A2F3A"), translucent = Color::hex("#2A2F3A").opacity(0.6);
    const Case cases[] = {{"rounded, opaque", RoundedRectangle(22), opaque, 10},
                          {"rounded, off the pixel grid", RoundedRectangle(22), opaque, 10.3},
                          {"rounded, translucent", RoundedRectangle(22), translucent, 10},
                          {"capsule", Capsule(), opaque, 10},
                          {"rectangle", Rectangle(), opaque, 10}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            auto root = [c] {
                View dots = movingDots(9, 4, Color::hex("#FB923C").opacity(0.7), [](int i, double date) {
                    return Point{std::fmod(4 + 29.0 * i + 90 * date, 250), std::fmod(3 + 13.0 * i + 35 * date, 110)};
                });
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#101114")),
                               ZStack({View(c.shape.fill(c.color)), dots, Text::verbatim("on the card").font(Font::system(13))})
                                   .frame(250, 110)
                                   .offset(c.x, 20)})
                    .frame(280, 150);
            };
            KeptAndWhole graphs(root, true);
            for (int frame = 0; frame < 40; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                ASSERT_EQ(graphs.render({280, 150}, scale).differing, 0u);
                if (frame >= 2) {
                    EXPECT_LT(graphs.kept.lastRepaintedArea(), 0.4 * 250 * 110);
                }
                graphs.loop.advance(1.0 / 60);
            }
        }
}

// The same fills where something cuts them: a scroll view's viewport, a clip shape or a rectangle clip, with the
// dots crossing the cut from outside it. Filled without the painter's clip, a part of the shape beyond the cut would
// show; each frame matches a whole repaint.
TEST(IncrementalRender, FillsCutByAViewportOrAClipUnderMovingPartsDrawTheSameAsAWholeRepaint) {
    struct Case {
        const char* name;
        std::function<View(View)> cut;  // around the card, showing 200 × 70 of its 250 × 110
    };
    const Case cases[] = {
        {"by a scroll view's viewport", [](View v) { return ScrollView(ScrollAxes::vertical, false, v).frame(200, 70); }},
        {"by a viewport at a fractional place",
         [](View v) { return ScrollView(ScrollAxes::both, false, v).frame(200, 70).offset(0.5, 0.25); }},
        {"by a rounded clip shape", [](View v) { return v.frame(200, 70, Alignment::topLeading()).clipShape(RoundedRectangle(16)); }},
        {"by a rectangle clip", [](View v) { return v.frame(200, 70, Alignment::topLeading()).clipped(); }}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            auto root = [c] {
                View dots = movingDots(9, 4, Color::hex("#FB923C").opacity(0.7), [](int i, double date) {
                    return Point{std::fmod(4 + 29.0 * i + 90 * date, 270), std::fmod(3 + 13.0 * i + 35 * date, 130)};
                });
                View card = View(RoundedRectangle(10).fill(Color::hex("#2A2F3A"))).frame(250, 110);
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#101114")), c.cut(card).offset(10, 20), dots.frame(280, 150)})
                    .frame(280, 150);
            };
            KeptAndWhole graphs(root, true);
            for (int frame = 0; frame < 40; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                ASSERT_EQ(graphs.render({280, 150}, scale).differing, 0u);
                graphs.loop.advance(1.0 / 60);
            }
        }
}

// Dots copied from kept pictures (as a light's are), at many opacities and on eighths of a pixel, moving across a
// rounded card's edge, a scroll view's viewport, a canvas's own bounds and a viewport under a turn (a clip by a path),
// over still copies, a picture copied whole and a card's stroked border that other views' pieces cut: a copy that
// lies inside the painter's clip goes without it, one that crosses its edges goes piece by piece within the parts,
// and every frame matches a whole repaint.
TEST(IncrementalRender, KeptCopiesCrossingClipsDrawTheSameAsAWholeRepaint) {
    auto dots = [](double w, double h) {
        return TimelineView(TimelineSchedule::animation(), [w, h](const TimelineContext& t) {
            // Every third dot stands still, where the others pass over it.
            auto at = [w, h, date = t.date](int i) {
                const double d = i % 3 ? date : 0;
                return Point{std::fmod(3 + 23.7 * i + 41.3 * d, w + 20) - 10, std::fmod(2 + 11.9 * i + 17.1 * d, h + 20) - 10};
            };
            constexpr int kDots = 14;
            return Canvas(
                [at](GraphicsContext& g, Size) {
                    for (int i = 0; i < kDots; ++i) {
                        const double q = 1.5 + (i % 4);
                        GraphicsContext d = g;
                        d.opacity = 0.12 + 0.88 * (i % 7) / 6;
                        d.translateBy(at(i).x, at(i).y);
                        d.drawKept(0xc0b1e000 + uint64_t(i % 4), {-2 * q, -2 * q, 4 * q, 4 * q}, [q](GraphicsContext& r) {
                            r.fill(Path::ellipse({-2 * q, -2 * q, 4 * q, 4 * q}), Color::hex("#FB923C").opacity(0.3));
                            r.fill(Path::ellipse({-q, -q, 2 * q, 2 * q}), Color::white());
                        });
                    }
                },
                false,
                [at](Size) {
                    CanvasParts parts{0, {}};
                    for (int i = 0; i < kDots; ++i) {
                        const double r = 2 * (1.5 + (i % 4)) + 2;
                        parts.items.push_back({at(i).x - r, at(i).y - r, 2 * r, 2 * r});
                    }
                    return parts;
                });
        });
    };
    struct Case {
        const char* name;
        std::function<View(View)> around;  // the dots' 220 × 100 canvas, over a card
    };
    const Case cases[] = {
        {"in a rounded card in a scroll view, off the pixel grid",
         [](View v) {
             return ScrollView(ScrollAxes::vertical, false, View(v.clipShape(RoundedRectangle(22))).padding(6))
                 .frame(200, 80)
                 .offset(10.5, 12.25);
         }},
        {"a canvas on whole pixels", [](View v) { return v.offset(10, 12); }},
        {"a canvas at a fractional place", [](View v) { return v.offset(10.375, 12.625); }},
        {"in a scroll view under a turn",
         [](View v) {
             return ScrollView(ScrollAxes::vertical, false, v.rotationEffect(Angle::degrees(-25)))
                 .frame(150, 70)
                 .rotationEffect(Angle::degrees(25))
                 .offset(40, 25);
         }}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            auto root = [c, dots] {
                View card = View(RoundedRectangle(14).fill(Color::hex("#2A2F3A")))
                                .overlay(RoundedRectangle(14).strokeBorder(Color::white(1, 0.5), 2))
                                .frame(240, 120);
                // Large dots under it all repaint pieces that reach past the clips around the kept copies.
                View under = movingDots(5, 16, Color::hex("#3B9EFF").opacity(0.5), [](int i, double date) {
                    return Point{std::fmod(20 + 53.0 * i + 60 * date, 260), std::fmod(10 + 29.0 * i + 25 * date, 140)};
                });
                // Still copies in a canvas that does not tick, repainted only where the pieces of others reach.
                View still = Canvas([](GraphicsContext& g, Size) {
                    // A picture copied whole at whole pixels, and kept copies.
                    const CachedPicture band = g.record({200, 30}, [](GraphicsContext& r) {
                        r.fill(Path::rect({0, 0, 200, 30}),
                               LinearGradient{Gradient::colors({Color::hex("#F472B6").opacity(0.8), Color::hex("#A78BFA").opacity(0.2)}),
                                              {0, 0}, {200, 30}});
                    });
                    g.draw(band, {30, 95, 200, 30});
                    for (int i = 0; i < 24; ++i) {
                        GraphicsContext d = g;
                        d.opacity = 0.3 + 0.1 * (i % 8);
                        d.translateBy(12.3 + 41.1 * (i % 6), 15.6 + 31.7 * (i / 6));
                        d.drawKept(0x5711c0 + uint64_t(i % 3), {-9, -9, 18, 18}, [](GraphicsContext& r) {
                            r.fill(Path::ellipse({-9, -9, 18, 18}), Color::hex("#34D399").opacity(0.6));
                        });
                    }
                });
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#101114")), card.offset(8, 8), still.frame(260, 140), under.frame(260, 140),
                               c.around(dots(220, 100).frame(220, 100))})
                    .frame(260, 140);
            };
            KeptAndWhole graphs(root, true);
            for (int frame = 0; frame < 50; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                ASSERT_EQ(graphs.render({260, 140}, scale).differing, 0u);
                graphs.loop.advance(1.0 / 60);
            }
        }
}

// Text under moving dots, drawn in part (only the glyphs that reach the repainted pieces) or whole where it carries
// more than coloured glyphs (a decoration, a gradient, an ellipsis), matches a whole repaint at every frame: runs of
// several fonts, weights and colours, tabular digits, wrapped lines, at whole and fractional places.
TEST(IncrementalRender, TextUnderMovingPartsDrawsTheSameAsAWholeRepaint) {
    struct Case {
        const char* name;
        std::function<View()> text;
        double x;
    };
    const Color accent = Color::hex("#FB923C");
    const Case cases[] = {
        {"one run", [] { return View(Text::verbatim("Hold Right Alt and speak; release to paste the text.").font(Font::system(13))); }, 10},
        {"large and bold, off the pixel grid",
         [] { return View(Text::verbatim("Hello there").font(Font::system(30, Weight::bold)).foregroundColor(Color::hex("#F4F4F5"))); },
         10.3},
        {"runs of their own colours and weights",
         [accent] {
             return View(Text(Text::verbatim("Hold ").foregroundColor(Color::hex("#A1A1AA")) +
                              Text::verbatim("Right Alt").bold().foregroundColor(accent) +
                              Text::verbatim(" in any app, ").foregroundColor(Color::hex("#FFFFFF").opacity(0.55)) +
                              Text::verbatim("and speak").italic().tracking(1.5))
                             .font(Font::system(14)));
         },
         10},
        {"tabular digits", [] { return View(Text::verbatim("12,345 words in 678 minutes").font(Font::system(16)).monospacedDigit()); }, 10.5},
        {"wrapped lines",
         [] {
             return View(Text::verbatim("Record a meeting and get its transcript, summary and to-dos, all of it kept on this computer.")
                             .font(Font::system(13)))
                 .frame(180);
         },
         10},
        {"lines broken by hand",
         [] { return View(Text::verbatim("First line of a note\nand the second one, longer").font(Font::system(13, Weight::medium))); },
         10},
        {"underlined, drawn whole",
         [accent] { return View(Text::verbatim("Open the settings page").font(Font::system(14)).underline(true, accent)); }, 10},
        {"a gradient, drawn whole",
         [accent] {
             return View(Text::verbatim("Turn dictation on").font(Font::system(18, Weight::semibold))
                             .foregroundStyle(LinearGradient{Gradient::colors({accent, Color::hex("#F472B6")}), UnitPoint::leading(), UnitPoint::trailing()}));
         },
         10},
        {"cut short with an ellipsis, drawn whole",
         [] {
             return View(Text::verbatim("Your dictations will show here. Hold Right Alt in any app and speak.").font(Font::system(13)))
                 .lineLimit(1)
                 .frame(170);
         },
         10}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            auto root = [c] {
                View dots = movingDots(10, 3, Color::hex("#FDBA74").opacity(0.8), [](int i, double date) {
                    return Point{std::fmod(4 + 31.0 * i + 70 * date, 300), std::fmod(3 + 11.0 * i + 45 * date, 90)};
                });
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#101114")), c.text().offset(c.x, 14), dots.frame(300, 90)})
                    .frame(300, 90);
            };
            KeptAndWhole graphs(root, true);
            for (int frame = 0; frame < 60; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                ASSERT_EQ(graphs.render({300, 90}, scale).differing, 0u);
                graphs.loop.advance(1.0 / 60);
            }
        }
}

// Lines rolling through a clipped box, as the agents' status line rolls (one sliding out above, one up into its place
// and one in from below, the last with a highlight sweeping across it), repaint only inside the box: nothing drawn
// under a clip to its frame shows outside it, though the lines start and end beyond it. With text above and below
// the box, in a rectangle and a rounded one, at both scales, every frame matches a whole repaint.
TEST(IncrementalRender, LinesRollingThroughAClippedBoxRepaintOnlyInsideIt) {
    struct Rolling {
        Model* model;
        bool rounded;
        View body(Context& ctx) const {
            ctx.observe(*model);
            const int n = model->count.get();
            auto line = [](const std::string& text, double y) {
                return View(Text::verbatim(text).font(Font::system(13, Weight::medium)).foregroundColor(Color::hex("#C9CDD4")))
                    .frame(200, 22, Alignment::leading())
                    .offset(0, y);
            };
            View sweeping = TimelineView(TimelineSchedule::animation(), [n](const TimelineContext& t) {
                const double p = std::fmod(t.date, 2.2) / 2.2 * 1.2 - 0.1;
                const Color grey = Color::hex("#7c818a");
                Gradient band({{grey, std::max(p - 0.3, 0.0)},
                               {Color::hex("#F2F3F5"), std::min(std::max(p, 0.0), 1.0)},
                               {grey, std::min(p + 0.3, 1.0)}});
                return View(Text::verbatim("Bash make test " + std::to_string(n))
                                .font(Font::system(13, Weight::medium))
                                .foregroundStyle(LinearGradient{band, UnitPoint::leading(), UnitPoint::trailing()}));
            });
            View rows = ZStack(Alignment::topLeading(),
                               {line("Read README.md", n % 2 ? -22 : 0), line("Edit parser.cpp", n % 2 ? 0 : 22),
                                View(sweeping).frame(200, 22, Alignment::leading()).offset(0, n % 2 ? 22 : 44)})
                            .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), n)
                            .frame(200, 44, Alignment::topLeading());
            View box = rounded ? rows.clipShape(RoundedRectangle(8)) : rows.clipped();
            return ZStack(Alignment::topLeading(),
                          {View(Color::hex("#17181B")),
                           Text::verbatim("Claude Code · proj").font(Font::system(12)).foregroundColor(Color::white()).offset(20, 12),
                           box.offset(20.3, 40),
                           Text::verbatim("2 other agents").font(Font::system(11)).foregroundColor(Color::white()).offset(20, 100)})
                .frame(260, 130);
        }
    };
    for (bool rounded : {false, true})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(rounded ? "rounded" : "rectangle") + " at " + std::to_string(scale));
            Model km, wm;
            KeptAndWhole graphs([&] { return View(Rolling{&km, rounded}); }, true);
            graphs.whole.setRoot([&] { return View(Rolling{&wm, rounded}); });
            int rolling = 0;
            for (int frame = 0; frame < 90; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                if (frame == 5 || frame == 50) {
                    km.count = km.count.get() + 1;
                    wm.count = wm.count.get() + 1;
                }
                ASSERT_EQ(graphs.render({260, 130}, scale).differing, 0u);
                // The frames of the roll but the change's own (the rebuilt frame differs from the one before).
                if ((frame > 5 && frame < 30) || (frame > 50 && frame < 75)) {
                    ++rolling;
                    // (Within a point or so of the box: the repainted pixels are widened for smoothing.)
                    const Rect r = graphs.kept.lastRepainted();
                    EXPECT_GE(r.x, 18.5);
                    EXPECT_GE(r.y, 38.5);
                    EXPECT_LE(r.maxX(), 222);
                    EXPECT_LE(r.maxY(), 85.5);
                }
                graphs.loop.advance(1.0 / 60);
            }
            EXPECT_EQ(rolling, 48);
        }
}

// Rectangles a frame repaints go as fewer, larger ones: those near each other become their bounds when that adds
// little to what they cover, and every rectangle given lies inside one returned.
TEST(PaintPieces, NearOnesMergeWhereThatAddsLittleAndFarOnesStayApart) {
    struct Case {
        const char* name;
        std::vector<QRect> rects;
        double slack;
        int gap;
        size_t pieces;
    };
    const Case cases[] = {
        {"overlapping, no slack", {QRect(0, 0, 10, 10), QRect(5, 0, 10, 10)}, 0, 0, 1},
        {"apart, no slack", {QRect(0, 0, 10, 10), QRect(20, 0, 10, 10)}, 0, 0, 2},
        {"crossing, no slack: their bounds would add", {QRect(0, 4, 30, 2), QRect(14, 0, 2, 30)}, 0, 0, 2},
        {"within the gap and the slack", {QRect(0, 0, 10, 10), QRect(20, 0, 10, 10)}, 100, 10, 1},
        {"within the gap, past the slack", {QRect(0, 0, 10, 10), QRect(20, 20, 10, 10)}, 100, 10, 2},
        {"past the gap", {QRect(0, 0, 10, 10), QRect(40, 0, 10, 10)}, 1000, 10, 2},
        {"a row of dots", {QRect(0, 0, 8, 8), QRect(12, 2, 8, 8), QRect(24, 0, 8, 8), QRect(36, 1, 8, 8)}, 100, 4, 1},
        {"side by side, no slack", {QRect(0, 0, 10, 10), QRect(10, 0, 10, 10)}, 0, 0, 1},
        {"two clusters far apart",
         {QRect(0, 0, 8, 8), QRect(10, 0, 8, 8), QRect(500, 400, 8, 8), QRect(510, 402, 8, 8)}, 200, 16, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<QRect> out = detail::mergedNear(c.rects, c.slack, c.gap);
        EXPECT_EQ(out.size(), c.pieces);
        for (const QRect& r : c.rects)
            EXPECT_TRUE(std::any_of(out.begin(), out.end(), [&](const QRect& o) { return o.contains(r); }))
                << r.x() << "," << r.y() << " is in no piece";
        // Nothing beyond the bounds of what was given.
        QRect bounds;
        for (const QRect& r : c.rects) bounds |= r;
        for (const QRect& o : out) EXPECT_TRUE(bounds.contains(o));
    }
}

// The pieces of scattered rectangles (the dots of lights, hundreds of them) are those of trying every pair in their
// order, pass after pass until none merges: the pair merged takes the first one's place and the last one the
// second's, and the grown one is tried again against those after it. The frame's clip, and so what is repainted,
// follows from that order.
TEST(PaintPieces, ScatteredRectanglesMergeAsEveryPairTriedInOrderMerges) {
    auto byPairs = [](std::vector<QRect> rects, double slack, int gap) {
        auto area = [](const QRect& r) { return double(r.width()) * r.height(); };
        for (bool merged = true; merged;) {
            merged = false;
            for (size_t i = 0; i < rects.size(); ++i)
                for (size_t j = i + 1; j < rects.size();) {
                    const QRect a = rects[i], b = rects[j];
                    const bool near = a.left() - gap <= b.right() + 1 && b.left() <= a.right() + 1 + gap &&
                                      a.top() - gap <= b.bottom() + 1 && b.top() <= a.bottom() + 1 + gap;
                    const QRect both = a | b;
                    if (near && area(both) <= area(a) + area(b) + slack) {
                        rects[i] = both;
                        rects[j] = rects.back();
                        rects.pop_back();
                        merged = true;
                        j = i + 1;
                    } else {
                        ++j;
                    }
                }
        }
        return rects;
    };
    struct Case {
        const char* name;
        int count, spread, size;
        double slack;
        int gap;
    };
    // A frame's pieces at scales 1 and 2, and the window's copies of them.
    const Case cases[] = {{"dots over a header", 80, 400, 14, 3000, 16},
                          {"dots at scale 2", 160, 800, 28, 12000, 32},
                          {"pieces shown by the window", 60, 1000, 60, 20000, 50},
                          {"no slack or gap", 120, 300, 20, 0, -1}};
    uint32_t seed = 52;
    auto next = [&seed](int below) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(below));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round < 20; ++round) {
            std::vector<QRect> rects;
            for (int i = 0; i < c.count; ++i)
                rects.emplace_back(next(c.spread), next(c.spread / 2), 1 + next(c.size), 1 + next(c.size));
            EXPECT_EQ(detail::mergedNear(rects, c.slack, c.gap), byPairs(rects, c.slack, c.gap)) << "round " << round;
        }
    }
}

namespace {

// Device pixels on one of the parts' edges at scale k, or a pixel off them; `otherwise` where the part picked has no
// area. (Rounded: a product a hair off a whole pixel, 11.000000000000002 for 10 at 1.1, is on it.)
template <class Next>
QRect onAScaledPartsEdges(const std::vector<QRectF>& parts, double k, Next& next, QRect otherwise) {
    const QRectF& p = parts[size_t(next(int(parts.size())))];
    if (std::isnan(p.width()) || std::isnan(p.height()) || p.width() <= 0 || p.height() <= 0) return otherwise;
    const int x0 = int(std::lround(p.x() * k)), y0 = int(std::lround(p.y() * k));
    const int x1 = int(std::lround((p.x() + p.width()) * k)), y1 = int(std::lround((p.y() + p.height()) * k));
    const int j = next(3) ? 0 : 1;
    return QRect(QPoint(x0 + j * (next(3) - 1), y0 + j * (next(3) - 1)),
                 QPoint(std::max(x0, x1 - 1 + j * (next(3) - 1)), std::max(y0, y1 - 1 + j * (next(3) - 1))));
}

}  // namespace

// A canvas leaves out a drawing that overlaps none of the parts being painted, and copies a kept picture without the
// clip when it lies within one of them: both answers are those of each part asked on its own (overlaps, and the
// part scaled to device pixels as a rectangle of its own), for parts and drawings whose edges meet, that are empty,
// turned inside out (negative sizes) or not numbers, at the scales a screen has.
TEST(PaintPieces, PartsAskedTogetherAnswerAsEachAskedAlone) {
    uint32_t seed = 52;
    auto next = [&seed](int below) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(below));
    };
    // On quarters of a point, so that edges meet often; now and then no size, a negative one, or not a number.
    auto coordinate = [&](int spread) { return next(4 * spread) / 4.0; };
    auto size = [&](int most) {
        switch (next(20)) {
            case 0: return 0.0;
            case 1: return -next(4 * most) / 4.0;
            case 2: return std::nan("");
            default: return 0.25 + next(4 * most) / 4.0;
        }
    };
    auto rect = [&](int spread, int most) { return QRectF(coordinate(spread), coordinate(spread), size(most), size(most)); };
    int overlapping = 0, within = 0, asked = 0;
    for (int round = 0; round < 400; ++round) {
        std::vector<QRectF> parts;
        for (int i = 0, n = next(40); i < n; ++i) parts.push_back(rect(100, 30));
        for (int q = 0; q < 40; ++q) {
            const QRectF b = rect(100, 12);
            const bool alone = std::any_of(parts.begin(), parts.end(), [&](const QRectF& p) { return detail::overlaps(p, b); });
            ASSERT_EQ(detail::anyOverlaps(parts, b), alone) << "round " << round << " drawing " << q;
            overlapping += alone;
        }
        for (double k : {1.0, 1.1, 1.25, 1.5, 2.0, 3.0}) {
            constexpr double e = 1e-6;
            for (int q = 0; q < 20; ++q) {
                // Device pixels on or near a part's scaled edges, or anywhere.
                QRect at(next(300), next(300), 1 + next(20), 1 + next(20));
                if (!parts.empty() && next(2)) at = onAScaledPartsEdges(parts, k, next, at);
                const bool alone = std::any_of(parts.begin(), parts.end(), [&](const QRectF& p) {
                    const QRectF r(p.x() * k, p.y() * k, p.width() * k, p.height() * k);
                    return at.left() >= r.left() - e && at.top() >= r.top() - e && at.left() + at.width() <= r.right() + e &&
                           at.top() + at.height() <= r.bottom() + e;
                });
                ASSERT_EQ(detail::withinAnyScaled(parts, k, e, at), alone) << "round " << round << " scale " << k;
                within += alone;
                ++asked;
            }
        }
    }
    // Both answers came out both ways many times.
    EXPECT_GT(overlapping, 2000) << "of " << 400 * 40;
    EXPECT_LT(overlapping, 400 * 40 - 2000);
    EXPECT_GT(within, 1000) << "of " << asked;
    EXPECT_LT(within, asked - 1000);
}

// The parts indexed by bands of rows give every answer that asking each part gives (whether a drawing overlaps any,
// whether device pixels lie within one, and what of a view shows, the same numbers in the same order), over a few
// parts and hundreds (more than a word of the index), close together and spread over more rows than it has bands,
// with edges that meet, empty and negative sizes, and parts or drawings whose edges are not numbers (not indexed).
TEST(PaintPieces, PartsIndexedByRowsAnswerAsEachAskedAlone) {
    uint32_t seed = 7;
    auto next = [&seed](int below) {
        seed = seed * 1664525u + 1013904223u;
        return int((seed >> 8) % uint32_t(below));
    };
    struct Layout {
        int count, spread, most;
        bool nan;
    };
    const Layout layouts[] = {{3, 100, 30, false},   {40, 100, 30, false},  {200, 1100, 40, false},
                              {150, 20000, 60, false}, {300, 400, 8, false}, {40, 100, 30, true}};
    int found = 0, asked = 0;
    for (const Layout& l : layouts) {
        auto coordinate = [&](int spread) { return next(4 * spread) / 4.0 - spread / 8; };
        auto size = [&](int most) {
            switch (next(20)) {
                case 0: return 0.0;
                case 1: return -next(4 * most) / 4.0;
                case 2: return l.nan ? std::nan("") : 1.0;
                default: return 0.25 + next(4 * most) / 4.0;
            }
        };
        auto rect = [&](int spread, int most) { return QRectF(coordinate(spread), coordinate(spread), size(most), size(most)); };
        for (int round = 0; round < 30; ++round) {
            std::vector<QRectF> parts;
            for (int i = 0; i < l.count; ++i) parts.push_back(rect(l.spread, l.most));
            detail::PartsIndex index;
            index.assign(&parts);
            // (By rows: a part whose width is not a number is indexed, and asked as before.)
            ASSERT_EQ(index.indexes(&parts),
                      std::none_of(parts.begin(), parts.end(), [](const QRectF& p) { return std::isnan(p.height()); }));
            for (int q = 0; q < 60; ++q) {
                const QRectF b = rect(l.spread, q % 3 ? 20 : l.spread / 2);
                const bool alone = std::any_of(parts.begin(), parts.end(), [&](const QRectF& p) { return detail::overlaps(p, b); });
                ASSERT_EQ(detail::anyPartOverlaps(parts, &index, b), alone) << l.count << " parts, round " << round;
                found += alone;
                // What of `b` the parts show, united in their order: the same numbers.
                QRectF seen, seenAlone;
                detail::anyPartAcross(parts, &index, b, [&](const QRectF& p) {
                    if (detail::overlaps(b, p)) seen |= b & p;
                    return false;
                });
                for (const QRectF& p : parts)
                    if (detail::overlaps(b, p)) seenAlone |= b & p;
                ASSERT_TRUE(std::memcmp(&seen, &seenAlone, sizeof seen) == 0) << l.count << " parts, round " << round;
                for (double k : {1.0, 1.5, 2.0}) {
                    constexpr double e = 1e-6;
                    QRect at(int(std::floor(b.x() * k)), int(std::floor(b.y() * k)), 1 + next(30), 1 + next(30));
                    if (!parts.empty() && next(2)) at = onAScaledPartsEdges(parts, k, next, at);
                    const bool within = detail::withinAnyScaled(parts, k, e, at);
                    ASSERT_EQ(detail::withinAnyPartScaled(parts, &index, k, e, at), within) << l.count << " parts, scale " << k;
                    found += within;
                    ++asked;
                }
                ++asked;
            }
        }
    }
    // Both answers came out both ways many times.
    EXPECT_GT(found, asked / 10) << "of " << asked;
    EXPECT_LT(found, asked - asked / 10);
}

// What an opaque canvas covers is not cleared before it is drawn again, and the picture is the same as one cleared
// everywhere: where the promise holds (whole or fractional place, a rounded clip) and where it cannot (faded, or no
// promise for translucent paint) it is cleared.
TEST(IncrementalRender, OpaqueCanvasesAreNotClearedUnderAndDrawTheSame) {
    struct Case {
        const char* name;
        double x;
        Around around;
        bool promised;
        double alpha;
        bool skips;
    };
    const Case cases[] = {
        {"whole points", 20, Around::nothing, true, 1, true},
        {"a fractional place", 20.3, Around::nothing, true, 1, true},
        {"under a rounded clip", 21, Around::roundedClip, true, 1, true},
        {"faded", 20, Around::faded, true, 1, false},
        {"translucent, no promise", 20, Around::nothing, false, 0.5, false},
    };
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            KeptAndWhole graphs([c] { return opaqueCanvasScene(c.x, c.around, c.promised, c.alpha); }, false);
            ViewGraph& kept = graphs.kept;
            ManualMainLoop& loop = graphs.loop;
            const Size size{300, 200};
            for (int frame = 0; frame < 24; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const auto [differing, cleared] = graphs.render(size, scale);
                ASSERT_EQ(differing, 0u);
                if (frame < 2) {
                    loop.advance(1.0 / 60);
                    continue;
                }
                const double repainted = kept.lastRepaintedArea();
                EXPECT_GE(repainted, 160 * 100);
                if (c.skips) {
                    // The dial's half beside the canvas is still cleared; the canvas's frame is not.
                    EXPECT_GE(cleared, 28 * 56);
                    EXPECT_LT(cleared, repainted - 0.7 * 160 * 100);
                } else {
                    EXPECT_EQ(cleared, repainted);
                }
                loop.advance(1.0 / 60);
            }
        }
}

namespace {

// On a clear window: a card filled with one colour (or faded) under a ticking canvas that draws across the card's
// frame, through its corners, in a colour that changes at every frame.
View shapeFillScene(const Shape& shape, double x, Color fill, bool faded) {
    View card = View(shape.fill(fill)).frame(160, 100);
    if (faded) card = card.opacity(0.6);
    View over = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
        const double k = 0.5 + 0.5 * std::sin(t.date * 3);
        return Canvas([k](GraphicsContext& g, Size) {
            g.stroke(Path::rect({20, 20, 160, 100}), Color::rgb(k, 0.8 - 0.5 * k, 0.3, 0.6), 8);
            g.fill(Path::ellipse({10 + 150 * k, 10 + 90 * k, 24, 24}), Color::white().opacity(0.7));
        });
    });
    return ZStack(Alignment::topLeading(), {card.offset(x + 20, 20), over.frame(200, 140).offset(x, 0)})
        .frame(300, 200);
}

}  // namespace

// A fill of one opaque colour (a card's background) is not cleared under before it is drawn again, clear of its
// corners; where it does not cover (its rounded corners, translucent, faded) what lies there is cleared, and the
// picture is the same as one cleared everywhere.
TEST(IncrementalRender, OpaqueFillsAreNotClearedUnderWhereTheyCover) {
    struct Case {
        const char* name;
        Shape shape;
        double x;
        double alpha;
        bool faded;
        double uncleared;  // at least this share of the card is not cleared
    };
    const Case cases[] = {
        {"a rectangle", Rectangle(), 20, 1, false, 0.97},
        {"a rectangle at a fractional place", Rectangle(), 20.3, 1, false, 0.97},
        {"a rounded rectangle", RoundedRectangle(18, RoundedCornerStyle::continuous), 21, 1, false, 0.8},
        // (Only the band between its round ends.)
        {"a capsule at a fractional place", Capsule(), 20.3, 1, false, 0.35},
        {"translucent", RoundedRectangle(18), 20, 0.5, false, 0},
        {"faded", Rectangle(), 20, 1, true, 0},
    };
    const double card = 160 * 100;
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            KeptAndWhole graphs(
                [c] { return shapeFillScene(c.shape, c.x, Color::rgb(0.08, 0.08, 0.1, c.alpha), c.faded); }, false);
            ManualMainLoop& loop = graphs.loop;
            for (int frame = 0; frame < 24; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const auto [differing, cleared] = graphs.render({300, 200}, scale);
                ASSERT_EQ(differing, 0u);
                if (frame >= 2) {
                    const double repainted = graphs.kept.lastRepaintedArea();
                    EXPECT_GE(repainted, 200 * 140);
                    if (c.uncleared > 0) {
                        EXPECT_GE(cleared, repainted - card);
                        EXPECT_LE(cleared, repainted - c.uncleared * card);
                    } else {
                        EXPECT_EQ(cleared, repainted);
                    }
                }
                loop.advance(1.0 / 60);
            }
        }
}

namespace {

// An opaque card that stays and one sliding to and fro under a repeating animation, under a canvas that changes at
// every frame over both.
struct SlidingCardScene {
    View body(Context& ctx) const {
        auto sliding = ctx.state(false);
        View over = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            const double k = 0.5 + 0.5 * std::sin(t.date * 3);
            return Canvas([k](GraphicsContext& g, Size) {
                g.stroke(Path::rect({10, 10, 280, 180}), Color::rgb(k, 0.8 - 0.5 * k, 0.3, 0.6), 6);
                g.fill(Path::ellipse({10 + 250 * k, 10 + 150 * k, 24, 24}), Color::white().opacity(0.7));
            });
        });
        View still = View(Rectangle().fill(Color::rgb(0.08, 0.08, 0.1))).frame(120, 70).offset(20, 20);
        View moving = View(Rectangle().fill(Color::rgb(0.3, 0.1, 0.1)))
                          .frame(120, 70)
                          .offset(*sliding ? 170 : 120, 110)
                          .animation(Animation::linear(0.3).repeatForever(true), *sliding)
                          .onAppear([sliding] { sliding.set(true); });
        return ZStack(Alignment::topLeading(), {std::move(still), std::move(moving), over.frame(300, 200)})
            .frame(300, 200);
    }
};

}  // namespace

// Two opaque cards under a canvas that changes at every frame, one of them sliding to and fro: what each card covers
// is worked out once a frame (the clear before painting and the painting that leaves out what lies under it ask
// the same), found again where the card has moved to, and the kept picture is the whole repaint at every frame.
TEST(IncrementalRender, WhatOpaqueCardsCoverIsFoundOnceAFrameWhereTheyAreNow) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("at " + std::to_string(scale));
        KeptAndWhole graphs([] { return View(SlidingCardScene{}); }, false);
        ManualMainLoop& loop = graphs.loop;
        for (int frame = 0; frame < 30; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            const uint64_t walks = detail::coverWalks();
            const uint64_t cleared = detail::pixelsClearedBeforePainting();
            const Bitmap a = graphs.kept.render({300, 200}, scale);
            const uint64_t keptWalks = detail::coverWalks() - walks;
            const double keptCleared = double(detail::pixelsClearedBeforePainting() - cleared) / (scale * scale);
            const Bitmap b = graphs.whole.render({300, 200}, scale);
            ASSERT_EQ(differingPixels(a, b), 0u);
            if (frame >= 2) {
                // The canvas repaints its whole box: both cards lie in what is painted.
                EXPECT_GE(graphs.kept.lastRepaintedArea(), 300 * 200);
                EXPECT_EQ(keptWalks, 2u);
                EXPECT_LE(keptCleared, 300 * 200 - 2 * 120 * 70 + 2 * (120 + 70) * 2);
            }
            loop.advance(1.0 / 60);
        }
    }
}

namespace {

struct StillCardModel : ObservableObject {
    Published<double> x{20, this};
    Published<double> alpha{1, this};
};

// A card where and in what colour the model says, under a timeline whose content is an opaque bar sliding to and
// fro under a canvas that changes at every frame over both; with `sliding`, beside a translucent card that slides
// under a repeating animation (the frames then walk the animated views too).
struct StillCardScene {
    StillCardModel* m;
    bool sliding;
    View body(Context& ctx) const {
        ctx.observe(*m);
        auto slide = ctx.state(false);
        View over = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            const double k = 0.5 + 0.5 * std::sin(t.date * 3);
            View bar = View(Rectangle().fill(Color::rgb(0.2, 0.3, 0.5))).frame(90, 40).offset(20 + 160 * k, 140);
            View strokes = Canvas([k](GraphicsContext& g, Size) {
                g.stroke(Path::rect({10, 10, 280, 180}), Color::rgb(k, 0.8 - 0.5 * k, 0.3, 0.6), 6);
                g.fill(Path::ellipse({10 + 250 * k, 10 + 150 * k, 24, 24}), Color::white().opacity(0.7));
            });
            return ZStack(Alignment::topLeading(), {std::move(bar), std::move(strokes)});
        });
        View still = View(RoundedRectangle(10).fill(Color::rgb(0.08, 0.08, 0.1, m->alpha.get())))
                         .frame(120, 70)
                         .offset(m->x.get(), 20);
        std::vector<View> views{std::move(still)};
        if (sliding)
            views.push_back(View(Rectangle().fill(Color::rgb(0.3, 0.1, 0.1, 0.85)))
                                .frame(60, 40)
                                .offset(*slide ? 230 : 170, 60)
                                .animation(Animation::linear(0.3).repeatForever(true), *slide)
                                .onAppear([slide] { slide.set(true); }));
        views.push_back(over.frame(300, 200));
        return ZStack(Alignment::topLeading(), std::move(views)).frame(300, 200);
    }
};

}  // namespace

// In frames where only time moves (the tree and its layout kept) what the still card covers is kept from one frame
// to the next, and only the bar's is found again, where it has moved to. What the still card covers is found anew
// once it moves, turns translucent or the picture's scale changes: the kept picture is the whole repaint at every
// frame.
TEST(IncrementalRender, WhatAStillOpaqueCardCoversIsKeptWhileOnlyTimeMoves) {
    struct Case {
        const char* name;
        std::function<void(StillCardModel&, double& scale)> change;
    };
    const Case cases[] = {
        {"nothing changes", [](StillCardModel&, double&) {}},
        {"the still card moves", [](StillCardModel& m, double&) { m.x.set(36); }},
        {"the still card moves off whole pixels", [](StillCardModel& m, double&) { m.x.set(20.25); }},
        {"the still card turns translucent", [](StillCardModel& m, double&) { m.alpha.set(0.5); }},
        {"the scale changes", [](StillCardModel&, double& scale) { scale = scale == 1 ? 2 : 1; }},
    };
    constexpr int kChange = 20;
    for (const Case& c : cases)
        for (bool sliding : {false, true})
            for (double first : {1.0, 2.0}) {
                SCOPED_TRACE(std::string(c.name) + (sliding ? " beside a sliding card" : "") + " from " +
                             std::to_string(first));
                StillCardModel model;
                KeptAndWhole graphs([&model, sliding] { return View(StillCardScene{&model, sliding}); }, true);
                double scale = first;
                for (int frame = 0; frame < 40; ++frame) {
                    SCOPED_TRACE("frame " + std::to_string(frame));
                    if (frame == kChange) c.change(model, scale);
                    const uint64_t walks = detail::coverWalks();
                    const Bitmap a = graphs.kept.render({300, 200}, scale);
                    const uint64_t keptWalks = detail::coverWalks() - walks;
                    const Bitmap b = graphs.whole.render({300, 200}, scale);
                    ASSERT_EQ(differingPixels(a, b), 0u);
                    // (The frames of a change, as those of the slide starting, and the one after them find both.)
                    if (frame >= 4 && (frame < kChange || frame >= kChange + 3))
                        EXPECT_EQ(keptWalks, 1u) << "what the still card covers was not kept, or the bar's was";
                    graphs.loop.advance(1.0 / 60);
                }
            }
}

// A rounded card over an animated opaque canvas, on stripes that show through its corners: the kept picture is
// drawn without a layer for the card, its corners cut as a layer's would be, and matches a whole repaint (which
// draws the card through a layer) at every frame; off whole pixels the card takes its layer again.
TEST(IncrementalRender, RoundedCardOverAnOpaqueCanvasCutsOnlyItsCorners) {
    for (double x : {24.0, 24.25})
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE("x " + std::to_string(x) + " at " + std::to_string(scale));
            ManualMainLoop loop;
            auto root = [x] {
                std::vector<View> stripes;
                for (int i = 0; i < 12; ++i)
                    stripes.push_back(View(Rectangle().fill(i % 2 ? Color::hex("#3B9EFF") : Color::hex("#F5A524"))).frame(300, 10));
                View backdrop = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
                    const double k = 0.5 + 0.5 * std::sin(t.date * 3);
                    return Canvas([k](GraphicsContext& g, Size s) {
                        g.fill(Path::rect({0, 0, s.width, s.height}), Color::rgb(0.1 + 0.6 * k, 0.2, 0.5 - 0.3 * k));
                        g.fill(Path::ellipse({10 + 150 * k, 4, 30, 30}), Color::white().opacity(0.7));
                    }, true);
                });
                View card = ZStack(Alignment::topLeading(),
                                   {backdrop, Text::verbatim("over it").font(Font::system(13)).offset(14, 60)})
                                .frame(200, 100)
                                .clipShape(RoundedRectangle(22))
                                .overlay(RoundedRectangle(22).strokeBorder(Color::white(1, 0.3), 1));
                return ZStack(Alignment::topLeading(), {VStack(0, HAlign::leading, std::move(stripes)), card.offset(x, 10)})
                    .frame(300, 120);
            };
            ViewGraph kept, whole;
            whole.setRepaintsWhole(true);
            for (ViewGraph* g : {&kept, &whole}) {
                g->setClock([&loop] { return loop.clock().monotonic(); });
                g->setRoot(root);
            }
            for (int frame = 0; frame < 12; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const uint64_t layers = detail::layerPixelsAcquired();
                Bitmap a = kept.render({300, 120}, scale);
                const uint64_t keptLayers = detail::layerPixelsAcquired() - layers;
                Bitmap b = whole.render({300, 120}, scale);
                ASSERT_EQ(differingPixels(a, b), 0u);
                if (frame >= 2) {
                    EXPECT_LT(kept.lastRepaintedArea(), 300 * 120);
                    if (x == 24.0)
                        EXPECT_EQ(keptLayers, 0u);
                    else
                        EXPECT_GT(keptLayers, uint64_t(200 * 100 * scale * scale / 2));
                }
                loop.advance(1.0 / 60);
            }
        }
}

// Narrowing a clip leaves the pixels a fill reaches as Qt's own intersection does, whether the clip already lies inside
// the rectangle (left as it is) or not: a clip of pieces, a plain rectangle or a path, under a move or a scale, and
// rectangles on whole pixels, off them, just inside or just outside the clip's edges.
TEST(IncrementalRender, NarrowingAClipReachesThePixelsQtsIntersectionReaches) {
    struct Case {
        const char* name;
        double scale;
        QPointF move;
        int clip;  // 0: pieces (a region), 1: a rectangle, 2: a path (a rounded square, its left side at x 20)
        QRectF narrowTo;
    };
    const Case cases[] = {
        {"pieces inside", 1, {0, 0}, 0, {0, 0, 100, 80}},
        {"pieces touching every edge", 1, {0, 0}, 0, {10, 5, 75, 60}},
        {"pieces cut on the left", 1, {0, 0}, 0, {11, 0, 90, 80}},
        {"pieces cut at the bottom", 1, {0, 0}, 0, {0, 0, 100, 64}},
        {"pieces inside, off whole pixels", 1, {0, 0}, 0, {9.6, 4.6, 80, 70}},
        {"pieces inside a rectangle just short of a pixel", 1, {0, 0}, 0, {10.4, 5, 74.6, 60}},
        {"pieces inside, moved", 1, {3, -2}, 0, {5, 5, 90, 70}},
        {"pieces inside at scale 2", 2, {0, 0}, 0, {5, 2.5, 37.5, 30}},
        {"pieces cut at scale 2", 2, {0, 0}, 0, {5.5, 2.5, 37.5, 30}},
        {"pieces at scale 2, a half point off", 2, {0, 0}, 0, {4.75, 2.5, 40, 30}},
        {"rectangle inside", 1, {0, 0}, 1, {0, 0, 100, 80}},
        {"rectangle cut", 1, {0, 0}, 1, {30, 30, 20, 20}},
        {"path inside", 1, {0, 0}, 2, {0, 0, 100, 80}},
        {"path inside, its box off whole pixels", 1, {0, 0}, 2, {19.5, 9.5, 61, 61}},
        {"path with a side a fraction of a pixel inside the rectangle's", 1, {0, 0}, 2, {20.4, 0, 79.6, 80}},
        {"path cut", 1, {0, 0}, 2, {40, 0, 60, 80}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        auto draw = [&](bool ours) {
            QImage img(int(100 * k.scale), int(80 * k.scale), QImage::Format_ARGB32_Premultiplied);
            img.fill(Qt::transparent);
            QPainter p(&img);
            p.setRenderHint(QPainter::Antialiasing, true);
            // The clip in device pixels, as a frame sets its pieces'.
            if (k.clip == 0) {
                QRegion pieces;
                for (const QRect& r : {QRect(10, 5, 30, 20), QRect(60, 5, 25, 10), QRect(20, 40, 50, 25)})
                    pieces += QRect(int(r.x() * k.scale), int(r.y() * k.scale), int(r.width() * k.scale), int(r.height() * k.scale));
                p.setClipRegion(pieces);
            }
            p.scale(k.scale, k.scale);
            p.translate(k.move);
            if (k.clip == 1) p.setClipRect(QRectF(20, 10, 50, 40));
            if (k.clip == 2) {
                QPainterPath square;
                square.addRoundedRect(QRectF(20, 10, 60, 60), 12, 12);
                p.setClipPath(square);
            }
            if (ours)
                detail::narrowClip(p, k.narrowTo);
            else
                p.setClipRect(k.narrowTo, Qt::IntersectClip);
            // A fill over everything, a smooth shape and text: whatever reaches a pixel the clip lets through.
            p.fillRect(QRectF(-10, -10, 200, 200), QColor(40, 120, 220, 200));
            p.setBrush(QColor(250, 200, 40, 180));
            p.setPen(Qt::NoPen);
            p.drawEllipse(QRectF(5.3, 3.7, 80, 60));
            p.setPen(Qt::white);
            p.drawText(QPointF(12, 30), QStringLiteral("clip"));
            return img;
        };
        const QImage ours = draw(true), qts = draw(false);
        ASSERT_EQ(ours.size(), qts.size());
        int differing = 0;
        for (int y = 0; y < ours.height(); ++y)
            differing += std::memcmp(ours.constScanLine(y), qts.constScanLine(y), size_t(ours.bytesPerLine())) != 0;
        EXPECT_EQ(differing, 0);
    }
}

// Rounded cards of one corner size, one inside another and one beside them, each over an opaque canvas of its own
// colours that moves: the corners of each are taken aside while what lies inside is drawn (the inner card's among
// them), and each card's must come back as its own at every frame, as a whole repaint draws them.
TEST(IncrementalRender, RoundedCardsInsideEachOtherPutBackTheirOwnCorners) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("at " + std::to_string(scale));
        ManualMainLoop loop;
        auto root = [] {
            auto backdrop = [](double phase, Color base) {
                return TimelineView(TimelineSchedule::animation(), [phase, base](const TimelineContext& t) {
                    const double k = 0.5 + 0.5 * std::sin(t.date * 3 + phase);
                    return Canvas([k, base](GraphicsContext& g, Size s) {
                        g.fill(Path::rect({0, 0, s.width, s.height}), base);
                        // A dot crossing every corner's box in turn.
                        g.fill(Path::ellipse({-10 + (s.width - 10) * k, -10 + (s.height - 10) * k, 30, 30}),
                               Color::white().opacity(0.8));
                    }, true);
                });
            };
            auto card = [](View inside, double w, double h) {
                return View(std::move(inside)).frame(w, h).clipShape(RoundedRectangle(16));
            };
            std::vector<View> stripes;
            for (int i = 0; i < 16; ++i)
                stripes.push_back(View(Rectangle().fill(i % 2 ? Color::hex("#3B9EFF") : Color::hex("#F5A524"))).frame(320, 10));
            View inner = card(backdrop(1, Color::hex("#2E7D32")), 90, 60);
            View outer = card(ZStack(Alignment::topLeading(), {backdrop(0, Color::hex("#6A1B9A")), inner.offset(30, 40)}), 180, 130);
            View beside = card(backdrop(2, Color::hex("#B71C1C")), 90, 60);
            return ZStack(Alignment::topLeading(), {VStack(0, HAlign::leading, std::move(stripes)), outer.offset(10, 10),
                                                    beside.offset(210, 40)})
                .frame(320, 160);
        };
        ViewGraph kept, whole;
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            g->setRoot(root);
        }
        for (int frame = 0; frame < 40; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            Bitmap a = kept.render({320, 160}, scale);
            Bitmap b = whole.render({320, 160}, scale);
            ASSERT_EQ(differingPixels(a, b), 0u);
            if (frame >= 2) EXPECT_LT(kept.lastRepaintedArea(), 320 * 160);
            loop.advance(1.0 / 60);
        }
    }
}

namespace {
// A card as islands draw them: an outline of its own with a shadow, a badge shown with a transition since the first
// frame, a still drawing whose key says what it shows, and a line of text; the model also holds a number nothing
// shows.
struct CardModel : ObservableObject {
    Published<int> unseen{0, this};
    Published<std::string> line{"first", this};
    Published<int> pose{1, this};
};

struct CardScene {
    CardModel* m;
    View body(Context& ctx) const {
        ctx.observe(*m);
        (void)m->unseen.get();
        const int pose = m->pose.get();
        Shape notch = CustomShape([](Rect r) {
            Path p;
            p.move({r.x, r.y});
            p.addLine({r.maxX(), r.y});
            p.addLine({r.maxX() - 12, r.maxY()});
            p.addLine({r.x + 12, r.maxY()});
            p.closeSubpath();
            return p;
        });
        View still = TimelineView(TimelineSchedule::animation(0, true), [pose](const TimelineContext&) {
            return Canvas(uint64_t(pose), [pose](GraphicsContext& g, Size s) {
                g.fill(Path::ellipse({0, 0, s.width, s.height}), Color::hex(pose == 1 ? "#F5A524" : "#3B82F6"));
            });
        });
        return ZStack({notch.fill(Color::hex("#2A2B30")).shadow(Color::hex("#000000"), 6, 0, 2),
                       VStack(6, {Text::verbatim("badge").transition(Transition::opacity()),
                                  still.frame(30, 30), Text::verbatim(m->line.get())})})
            .frame(200, 120)
            .padding(20)
            .background(Color::hex("#101114"));
    }
};
}  // namespace

// A rebuild that changes nothing drawn paints nothing, however the tree was made (outlines of their own, settled
// transitions, keyed drawings, a change inside an animation, wrappers that draw nothing around the whole picture, as
// a window's drop target is, or the anchor of a closed popover, sheet or alert); one that changes a line repaints a
// part around it, and the kept picture stays what a whole repaint draws. An anchor opened by a rebuild that changes
// nothing drawn still presents, and closed again, presents nothing.
TEST(IncrementalRender, RebuiltFramesThatDrawTheSamePaintNothing) {
    auto open = std::make_shared<bool>(false);
    const Binding<bool> isOpen([open] { return *open; }, [open](bool v) { *open = v; });
    auto panel = [] { return View(Text::verbatim("More")).frame(120, 60); };
    struct Wrapping {
        const char* what;
        std::function<View(View)> wrap;
        std::optional<Presentation::Kind> presents;
    } wrappings[] = {
        {"bare", [](View v) { return v; }, std::nullopt},
        {"in a drop target", [](View v) { return v.onDrop({DropType::fileURL}, DropDelegate{}); }, std::nullopt},
        {"under a popover's anchor",
         [=](View v) { return popoverModifier(std::move(v), isOpen, Edges::top, panel); }, Presentation::Kind::popover},
        {"under a sheet's anchor", [=](View v) { return sheetModifier(std::move(v), isOpen, panel); },
         Presentation::Kind::sheet},
        {"under an alert's anchor",
         [=](View v) { return alertModifier(std::move(v), "Remove?", isOpen, {}, "", std::nullopt); },
         Presentation::Kind::alert},
    };
    for (const Wrapping& w : wrappings) {
        SCOPED_TRACE(w.what);
        *open = false;
        ManualMainLoop loop;
        CardModel km, wm;
        const Size size{240, 160};
        ViewGraph kept, whole;
        whole.setRepaintsWhole(true);
        std::vector<Presentation> presented;
        kept.setPresenter([&presented](const std::vector<Presentation>& p) { presented = p; });
        for (ViewGraph* g : {&kept, &whole}) {
            g->setRebuildOnlyWhenInvalidated(true);
            g->setClock([&loop] { return loop.clock().monotonic(); });
        }
        kept.setRoot([&] { return w.wrap(View(CardScene{&km})); });
        whole.setRoot([&] { return w.wrap(View(CardScene{&wm})); });
        for (int i = 0; i < 40; ++i) {  // the badge's insertion ends
            kept.render(size, 2);
            whole.render(size, 2);
            loop.advance(1.0 / 60);
        }
        struct Step {
            const char* what;
            std::function<void(CardModel&)> change;
            bool animated;
            double maxArea;
        } steps[] = {
            {"a number nothing shows", [](CardModel& m) { m.unseen = m.unseen.get() + 1; }, false, 0},
            {"the same, inside an animation", [](CardModel& m) { m.unseen = m.unseen.get() + 1; }, true, 0},
            // What changed and the column it stands in, well under the whole picture.
            {"a new line", [](CardModel& m) { m.line = "second line"; }, false, 240 * 160 / 4},
            {"a new line inside an animation", [](CardModel& m) { m.line = "third"; }, true, 240 * 160 / 4},
            {"the still drawing's key", [](CardModel& m) { m.pose = 2; }, false, 240 * 160 / 4},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            for (CardModel* m : {&km, &wm}) {
                if (s.animated) {
                    withAnimation(Animation::easeInOut(0.2), [&] { s.change(*m); });
                } else {
                    s.change(*m);
                }
            }
            loop.advance(1.0 / 60);
            EXPECT_EQ(differingPixels(kept.render(size, 2), whole.render(size, 2)), 0u);
            EXPECT_LE(kept.lastRepaintedArea(), s.maxArea);
            if (s.maxArea > 0) {
                EXPECT_GT(kept.lastRepaintedArea(), 0);
            }
        }
        EXPECT_TRUE(presented.empty());
        if (!w.presents) continue;
        // The anchor around a line that gathers nothing, beside a spinner whose frames repaint only itself.
        CardModel anchorModel;
        ViewGraph beside;
        beside.setPresenter([&presented](const std::vector<Presentation>& p) { presented = p; });
        beside.setRebuildOnlyWhenInvalidated(true);
        beside.setClock([&loop] { return loop.clock().monotonic(); });
        struct Beside {
            CardModel* m;
            std::function<View(View)> wrap;
            View body(Context& ctx) const {
                ctx.observe(*m);
                (void)m->unseen.get();
                return HStack(8, {wrap(Text::verbatim("Model")), ProgressView().frame(80)}).frame(240, 40);
            }
        };
        beside.setRoot(View(Beside{&anchorModel, w.wrap}));
        for (int i = 0; i < 10; ++i, loop.advance(1.0 / 60)) beside.render({240, 40}, 1);
        for (bool opened : {true, false, true}) {
            SCOPED_TRACE(opened ? "opened" : "closed");
            *open = opened;
            for (CardModel* m : {&km, &wm, &anchorModel}) m->unseen = m->unseen.get() + 1;
            loop.advance(1.0 / 60);
            EXPECT_EQ(differingPixels(kept.render(size, 2), whole.render(size, 2)), 0u);
            for (ViewGraph* g : {&kept, &beside}) {
                g->render(g == &kept ? size : Size{240, 40}, 1);
                ASSERT_EQ(presented.size(), opened ? 1u : 0u);
                if (opened) {
                    EXPECT_EQ(presented[0].kind, *w.presents);
                }
            }
            // The spinner's frames after it keep it presented.
            for (int i = 0; i < 3; ++i) {
                loop.advance(1.0 / 60);
                beside.render({240, 40}, 1);
                EXPECT_EQ(presented.size(), opened ? 1u : 0u);
            }
        }
    }
}

// Borders around animations: a pulsing dot well inside a stroked shape leaves its line alone, one beside the line
// or across it (a side, the top or the bottom) draws the line again, and every kept frame matches a whole repaint,
// for each kind of stroke and shape that may be left alone. (Two dots: a frame repaints them as parts of the
// picture, not as a lone timeline's box.)
TEST(IncrementalRender, BordersAroundAnAnimationDrawTheSameWhereverItIs) {
    const Shape shapes[] = {Rectangle(), RoundedRectangle(16), Capsule(), Circle()};
    for (const Shape& shape : shapes)
        for (bool border : {true, false})
            for (Point at : {Point{100, 53}, Point{156, 53}, Point{158, 53}, Point{160, 53}, Point{162, 53},
                             Point{172, 53}, Point{93, -6}, Point{93, 110}})
                for (double scale : {1.0, 2.0}) {
                    SCOPED_TRACE(std::to_string(int(shape.kind)) + (border ? " border" : " stroke") + " dot at " +
                                 std::to_string(at.x) + ", " + std::to_string(at.y) + " scale " + std::to_string(scale));
                    ManualMainLoop loop;
                    auto root = [shape, border, at] {
                        View dot = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
                            return View(Circle().fill(Color::hex("#F5A524").opacity(0.5 + 0.5 * std::sin(t.date * 5))));
                        });
                        View line = border ? View(shape.strokeBorder(Color::white(1, 0.6), 3))
                                           : View(shape.stroke(Color::white(1, 0.6), 3));
                        return ZStack(Alignment::topLeading(),
                                      {View(Color::hex("#18191C")), dot.frame(14, 14).offset(at.x, at.y),
                                       dot.frame(14, 14).offset(60, 53), line.frame(160, 120).offset(20, 0)})
                            .frame(200, 120);
                    };
                    ViewGraph kept, whole;
                    whole.setRepaintsWhole(true);
                    for (ViewGraph* g : {&kept, &whole}) {
                        g->setClock([&loop] { return loop.clock().monotonic(); });
                        g->setRoot(root);
                    }
                    for (int frame = 0; frame < 12; ++frame) {
                        SCOPED_TRACE("frame " + std::to_string(frame));
                        Bitmap a = kept.render({200, 120}, scale);
                        Bitmap b = whole.render({200, 120}, scale);
                        ASSERT_EQ(differingPixels(a, b), 0u);
                        if (frame >= 2) {
                            EXPECT_LT(kept.lastRepaintedArea(), 2 * 40 * 40);
                        }
                        loop.advance(1.0 / 60);
                    }
                }
}

// A border copied from the pictures of its corners and edges sets every pixel as stroking it does, over an opaque or
// a translucent picture, whole or through a clip, at any offset within a pixel; and only where the line lies.
TEST(StrokePieces, DrawTheSamePixelsAsStroking) {
    using detail::ShapeMode;
    struct Case {
        Shape shape;
        ShapeMode mode;
        double line;
    };
    const Case cases[] = {{Rectangle(), ShapeMode::strokeBorder, 1},      {Rectangle(), ShapeMode::stroke, 3},
                          {RoundedRectangle(14), ShapeMode::strokeBorder, 1}, {RoundedRectangle(20), ShapeMode::stroke, 2},
                          {RoundedRectangle(8, RoundedCornerStyle::circular), ShapeMode::strokeBorder, 1.5},
                          {Capsule(), ShapeMode::strokeBorder, 1}};
    const Size size{180, 90};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0})
            for (double offset : {0.0, 0.25, 0.5})
                for (bool opaque : {true, false})
                    for (bool clipped : {false, true}) {
                        SCOPED_TRACE(testing::Message() << "kind " << int(c.shape.kind) << " mode " << int(c.mode)
                                                        << " line " << c.line << " scale " << scale << " offset "
                                                        << offset << (opaque ? " opaque" : " translucent")
                                                        << (clipped ? " clipped" : ""));
                        auto paint = [&](bool pieces) {
                            QImage img(int(220 * scale), int(130 * scale), QImage::Format_ARGB32_Premultiplied);
                            img.setDevicePixelRatio(scale);
                            img.fill(opaque ? QColor(0x18, 0x19, 0x1C) : QColor(40, 90, 200, 90));
                            QPainter p(&img);
                            p.setRenderHint(QPainter::Antialiasing, true);
                            if (clipped) p.setClipRect(QRectF(60, 10, 90, 110));
                            p.translate(20 + offset, 20 + offset);
                            const Rect r{0, 0, size.width, size.height};
                            const StrokeStyle stroke{c.line};
                            const Color color = Color::white(1, 0.35);
                            auto outline = [&] {
                                return detail::toQPath(c.mode == ShapeMode::strokeBorder ? c.shape.insetPath(r, c.line / 2)
                                                                                         : c.shape.path(r));
                            };
                            if (!pieces) {
                                p.strokePath(outline(), detail::toPen(color, stroke, QRectF(0, 0, size.width, size.height)));
                            } else if (!detail::strokeFromPieces(p, c.shape, c.mode, stroke, color, size, outline)) {
                                ADD_FAILURE() << "not drawn from pieces";
                            }
                            p.end();
                            return img;
                        };
                        const QImage direct = paint(false), copied = paint(true);
                        int worst = 0, differing = 0;
                        for (int y = 0; y < direct.height(); ++y)
                            for (int x = 0; x < direct.width(); ++x) {
                                const QRgb a = direct.pixel(x, y), b = copied.pixel(x, y);
                                const int d = std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                        std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                                worst = std::max(worst, d);
                                differing += d > 0;
                            }
                        if (c.line * scale > 1) {
                            EXPECT_EQ(differing, 0) << "worst " << worst;
                        } else {
                            // A line of one device pixel or less is drawn segment by segment, and the pixels where
                            // two segments meet are blended twice: over the picture, or over the clear piece that is
                            // then drawn over it, which rounds a level apart.
                            EXPECT_LE(worst, 1);
                            EXPECT_LT(differing, 80);
                        }
                    }
    EXPECT_GT(detail::strokePiecesBytes(), 0u);
    EXPECT_LT(detail::strokePiecesBytes(), size_t(8) << 20);
}

// A translucent radial gradient fill on whole pixels copied from a picture of it (a card's glow, fading out inside the
// card; a radial fill cut by its shape) sets every pixel as filling it does, over an opaque or a translucent picture,
// within a clip around it; the picture is made the second time it is asked for. Off whole pixels, where a clip cuts
// into it, and a linear or opaque gradient anywhere (a top-to-bottom wash), it is filled as it is.
TEST(GradientFillPictures, DrawTheSamePixelsAsFilling) {
    const Size size{320, 98};
    const Gradient fade({{Color::hex("#F5A524").opacity(0.5), 0.0}, {Color::clear(), 0.7}});
    const ShapeStyle styles[] = {
        RadialGradient{fade, UnitPoint{0.5, 1.3}, 0, 180},
        LinearGradient{Gradient({{Color::hex("#18191C").opacity(0.9), 0}, {Color::hex("#0E0F11"), 1}}),
                       UnitPoint::top(), UnitPoint::bottom()},
        RadialGradient{Gradient({{Color::white(), 0}, {Color::hex("#3B82F6").opacity(0.6), 1}}), UnitPoint::center(),
                       10, 200},
    };
    const Shape shapes[] = {RoundedRectangle(20, RoundedCornerStyle::continuous), Capsule()};
    int style = 0;
    for (const ShapeStyle& st : styles) {
        ++style;
        for (const Shape& shape : shapes)
            for (double scale : {1.0, 2.0})
                for (double offset : {0.0, 0.5, 0.3})
                    for (bool opaque : {true, false})
                        for (bool clipped : {false, true}) {
                            SCOPED_TRACE(testing::Message()
                                         << "style " << style << " kind " << int(shape.kind) << " scale " << scale
                                         << " offset " << offset << (opaque ? " opaque" : " translucent")
                                         << (clipped ? " clipped" : ""));
                            const QPainterPath path = detail::toQPath(shape.path({0, 0, size.width, size.height}));
                            const QBrush brush = detail::toBrush(st, QRectF(0, 0, size.width, size.height));
                            // `asked`: how many times the picture is asked for (0: filled as it is).
                            auto paint = [&](int asked) {
                                QImage img(int(360 * scale), int(130 * scale), QImage::Format_ARGB32_Premultiplied);
                                img.setDevicePixelRatio(scale);
                                img.fill(opaque ? QColor(0x14, 0x15, 0x18) : QColor(40, 90, 200, 90));
                                QPainter p(&img);
                                p.setRenderHint(QPainter::Antialiasing, true);
                                // Around it, or cutting into it.
                                p.setClipRect(clipped ? QRectF(60, 10, 150, 110) : QRectF(0, 0, 360, 130));
                                p.translate(20 + offset, 16 + offset);
                                bool copied = false;
                                for (int i = 0; i < asked && !copied; ++i)
                                    copied = detail::fillGradientFromPicture(p, path, brush);
                                if (!copied) p.fillPath(path, brush);
                                p.end();
                                return std::pair{img, copied};
                            };
                            const QImage direct = paint(0).first;
                            // Of the rows that differ only in what lies under the fill or in the clip around it, the
                            // first sees it for the first time (the half point at scale 2 is the whole one's).
                            const bool kept = std::holds_alternative<RadialGradient>(st) &&
                                              std::fmod((20 + offset) * scale, 1) == 0 && !clipped;
                            const bool firstSight = opaque && !(scale == 2 && offset == 0.5);
                            EXPECT_EQ(paint(1).second, kept && !firstSight) << "copied from its second sight on";
                            const auto [copied, fromPicture] = paint(1);
                            ASSERT_EQ(fromPicture, kept);
                            int worst = 0, differing = 0;
                            for (int y = 0; y < direct.height(); ++y)
                                for (int x = 0; x < direct.width(); ++x) {
                                    const QRgb a = direct.pixel(x, y), b = copied.pixel(x, y);
                                    const int d =
                                        std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)),
                                                  std::abs(qBlue(a) - qBlue(b)), std::abs(qAlpha(a) - qAlpha(b))});
                                    worst = std::max(worst, d);
                                    differing += d > 0;
                                }
                            EXPECT_EQ(differing, 0) << "worst " << worst;
                        }
    }
    EXPECT_GT(detail::gradientFillBytes(), 0u);
    QImage img(200, 120, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QPainterPath card = detail::toQPath(RoundedRectangle(12).path({0, 0, 180, 100}));
    const QBrush solid = detail::toBrush(
        RadialGradient{Gradient({{Color::white(), 0}, {Color::hex("#3B82F6"), 1}}), UnitPoint::center(), 0, 120},
        QRectF(0, 0, 180, 100));
    for (int asked = 0; asked < 3; ++asked) EXPECT_FALSE(detail::fillGradientFromPicture(p, card, solid));
}

// A border built by a change under an animation (a card shown as its page comes): once nothing of its own moves, it
// is copied from pictures of its corners and edges like any other, from its second painting on; one whose card slides
// under the animation is stroked at each step instead of filling pictures for places it leaves. Every frame of the
// still card matches a whole repaint (the sliding one is painted once a frame: a second painting of each step would
// be a second sight of it).
namespace {
struct Shown : ObservableObject {
    Published<int> round{0, this};
};
struct ShownCard {
    Shown* model;
    bool slides;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int round = model->round.get();
        // The background's colour changes with each round, so the whole card is painted again at every step; the
        // card comes with the first.
        const Color back = round % 2 ? Color::hex("#202124") : Color::hex("#141518");
        const View border = View(RoundedRectangle(18, RoundedCornerStyle::continuous).stroke(Color::white(1, 0.35), 1));
        return ZStack(Alignment::topLeading(),
                      {View(back), round == 0 ? EmptyView()
                                              : border.frame(173.25, 61.5).offset(slides ? 9.3 * round : 12.0, 10)})
            .frame(240, 90)
            .animation(Animation::easeInOut(0.3), round);
    }
};
}  // namespace

TEST(StrokePieces, ABorderBuiltUnderAnAnimationIsCopiedOnceItHoldsStill) {
    for (bool slides : {false, true}) {
        SCOPED_TRACE(slides ? "sliding" : "still");
        ManualMainLoop loop;
        Shown model;
        ViewGraph kept, whole;
        whole.setRepaintsWhole(true);
        for (ViewGraph* g : {&kept, &whole}) {
            g->setClock([&loop] { return loop.clock().monotonic(); });
            // As the island keeps its tree: its views keep what they were built with until a change builds them.
            g->setRebuildOnlyWhenInvalidated(true);
            g->setRoot(View(ShownCard{&model, slides}));
        }
        auto paint = [&] {
            Bitmap a = kept.render({240, 90}, 2);
            if (!slides) ASSERT_EQ(differingPixels(a, whole.render({240, 90}, 2)), 0u);
        };
        for (int frame = 0; frame < 3; ++frame, loop.advance(1.0 / 60)) paint();
        size_t grewInMotion = 0;
        const size_t before = detail::strokePiecesBytes();
        for (int round = 1; round <= 3; ++round) {
            model.round = round;
            for (int frame = 0; frame < 30; ++frame, loop.advance(1.0 / 60)) {
                SCOPED_TRACE(testing::Message() << "round " << round << " frame " << frame);
                const size_t bytes = detail::strokePiecesBytes();
                paint();
                // (It comes at its place in the first round; its last steps are within a pixel of where it stops.)
                if (round > 1 && frame < 12 && detail::strokePiecesBytes() > bytes) ++grewInMotion;
            }
        }
        if (slides) {
            EXPECT_EQ(grewInMotion, 0u);
        } else {
            EXPECT_GT(detail::strokePiecesBytes(), before);
        }
    }
}

// A canvas that ticks alone (a mascot waiting on its card) repaints over a kept picture of what lies under it, and
// only it is walked; each frame matches a whole repaint pixel for pixel. Where something is drawn over it, or its
// content moves about inside its timeline, or a shape with corners clips it, the frame is painted as any other. A
// change of what lies under it shows, and taps gathered before keep working in the frames that walk it alone.
namespace {
struct Under : ObservableObject {
    Published<int> tone{0, this};
    Published<int> taps{0, this};
};
struct ObservedRoot {
    Under* model;
    std::function<View()> make;
    View body(Context& ctx) const {
        ctx.observe(*model);
        return make();
    }
};
}  // namespace

TEST(IncrementalRender, ALoneTickingCanvasRepaintsOverWhatLiesUnderItAsAWholeRepaintWould) {
    // Translucent, antialiased and different at every frame: a bobbing ball with a soft shadow and a highlight.
    // `kept`: the ball (not its shadow) drawn from a kept picture, copied at the eighths of a pixel it comes back to.
    auto ball = [](double date, bool kept) {
        return Canvas([date, kept](GraphicsContext& g, Size s) {
            const double y = s.height / 2 + 9 * std::sin(date * 7);
            g.fill(Path::ellipse({s.width / 2 - 22, s.height - 14, 44, 9}), Color::rgb(0, 0, 0, 0.25));
            auto body = [](GraphicsContext& b) {
                b.fill(Path::ellipse({-18, -18, 36, 36}),
                       RadialGradient{Gradient({{Color::hex("#FFD08A"), 0}, {Color::hex("#D97757"), 1}}),
                                      UnitPoint{0.35, 0.3}, 0, 30});
                b.fill(Path::ellipse({-8, -12, 10, 7}), Color::rgb(1, 1, 1, 0.5));
            };
            GraphicsContext at = g;
            at.translateBy(s.width / 2, y);
            if (kept)
                at.drawKept(0xba11, {-18, -18, 36, 36}, body);
            else
                body(at);
        });
    };
    struct Case {
        const char* what;
        std::function<View(View)> around;  // the ticking view, placed over the card
        bool alone;
        bool kept = false;
    };
    auto ticking = [ball](bool kept) {
        return TimelineView(TimelineSchedule::animation(), [ball, kept](const TimelineContext& t) { return ball(t.date, kept); });
    };
    auto moving = [ball](bool kept) {
        return TimelineView(TimelineSchedule::animation(), [ball, kept](const TimelineContext& t) {
            // Sliding well past the timeline's own frame: it draws somewhere else at every frame.
            return ball(t.date, kept).frame(60, 70).offset(std::fmod(t.date * 60, 100), 0);
        });
    };
    const std::vector<Case> cases = {
        {"over a card and a blurred glow", [](View v) { return v; }, true},
        {"under an opaque rectangle mask",
         [](View v) { return v.mask(Rectangle().fill(Color::black()).frame(200, 160)); }, true},
        {"with a translucent view over it",
         [](View v) {
             return ZStack({v, View(Rectangle().fill(Color::rgb(0.2, 0.6, 1, 0.3))).frame(30, 30)});
         },
         false},
        {"in a rounded clip that cuts it",
         [](View v) { return v.clipShape(RoundedRectangle(30)); }, false},
        {"drawing from a kept picture", [](View v) { return v; }, true, true},
    };
    for (const Case& c : cases) {
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(int(scale)));
            for (bool moves : {false, true}) {
                SCOPED_TRACE(moves ? "moving in its timeline" : "in place");
                ManualMainLoop loop;
                Under km, wm;
                ViewGraph kept, whole;
                whole.setRepaintsWhole(true);
                auto root = [&](Under& m) {
                    View content = moves ? moving(c.kept) : ticking(c.kept);
                    return ZStack(Alignment::topLeading(),
                                  {View(LinearGradient{Gradient({{Color::hex("#1B1C1F"), 0}, {Color::hex("#2A2F3A"), 1}}),
                                                       UnitPoint::top(), UnitPoint::bottom()}),
                                   View(RoundedRectangle(18).fill(m.tone.get() ? Color::hex("#3A2E1F")
                                                                               : Color::hex("#24262B")))
                                       .frame(180, 120)
                                       .offset(20, 20)
                                       .onTapGesture([&m] { m.taps = m.taps.get() + 1; }),
                                   View(Circle().fill(Color::hex("#F5A524").opacity(0.6))).frame(70, 70).blur(6).offset(60, 40),
                                   c.around(View(content).frame(80, 90)).offset(55, 30),
                                   Text::verbatim("taps " + std::to_string(m.taps.get())).font(Font::system(12)).offset(220, 20)})
                        .frame(300, 200);
                };
                for (ViewGraph* g : {&kept, &whole}) {
                    g->setRebuildOnlyWhenInvalidated(true);
                    g->setClock([&loop] { return loop.clock().monotonic(); });
                }
                kept.setRoot([&] { return View(ObservedRoot{&km, [&] { return root(km); }}); });
                whole.setRoot([&] { return View(ObservedRoot{&wm, [&] { return root(wm); }}); });
                const uint64_t before = kept.graph().tickerAloneFrames();
                const detail::CacheUse keptBefore = detail::keptDrawingCacheUse();
                uint64_t afterChange = 0;
                for (int frame = 0; frame < 50; ++frame) {
                    SCOPED_TRACE("frame " + std::to_string(frame));
                    if (frame == 20) km.tone = 1, wm.tone = 1;  // the card under it changes colour
                    if (frame == 30) {
                        EXPECT_TRUE(kept.click({40, 100}));  // on the card, beside the ball
                        EXPECT_EQ(km.taps.get(), 1);
                        wm.taps = 1;
                    }
                    if (frame == 35) afterChange = kept.graph().tickerAloneFrames();
                    const Bitmap a = kept.render({300, 200}, scale);
                    const Bitmap b = whole.render({300, 200}, scale);
                    ASSERT_EQ(differingPixels(a, b), 0u);
                    loop.advance(1.0 / 60);
                }
                const uint64_t alone = kept.graph().tickerAloneFrames() - before;
                if (c.kept) {
                    // Both graphs, 50 frames each: the bob comes back to the same eighths of a pixel.
                    const detail::CacheUse use = detail::keptDrawingCacheUse();
                    EXPECT_GE(use.hits - keptBefore.hits, 60u);
                    EXPECT_LE(use.misses - keptBefore.misses, 40u);
                }
                if (c.alone && !moves) {
                    // Every steady frame but those that record what lies under it (after the start and each change).
                    EXPECT_GE(alone, 40u);
                    EXPECT_GT(kept.graph().tickerAloneFrames(), afterChange);
                    EXPECT_LE(kept.lastRepaintedArea(), 96.0 * 106);
                } else {
                    EXPECT_EQ(alone, 0u);
                }
            }
        }
    }
}

// Several ticking canvases, each repainted only when its drawing changes (the compact island's mascot and the grid of
// the others' mascots): once what lies under them is kept, with none of them in it, each frame copies back only the
// pixels that change and paints the canvases there over it, in their order. A canvas under an offset that takes it
// far from its parent's frame, one cut by a rectangle mask at a fractional height, three scaled down with boxes that
// overlap, one over nothing. Where something drawn after them reaches them (a translucent view over one, a cut through
// one that changes nothing of what lies under it) they are painted as any other frame. Each frame is the whole repaint.
TEST(IncrementalRender, TickingCanvasesPaintOverWhatLiesUnderThemAsAWholeRepaintWould) {
    struct Case {
        const char* what;
        int over;  // 0: nothing over them; 1: a translucent view over one; 2: a cut through the one over nothing
    };
    const Case cases[] = {{"with nothing over them", 0}, {"with a translucent view over one", 1},
                          {"with a cut through the one over nothing", 2}};
    auto step = std::make_shared<int>(0);
    // Each steps every third or fourth frame, at its own frame, so that frames change one, several or none of them.
    auto mascot = [step](int i) {
        return View(TimelineView(TimelineSchedule::animation(), [step, i](const TimelineContext&) {
            return Canvas(
                [step, i](GraphicsContext& g, Size s) {
                    const int at = ((*step + i) / (3 + i % 2)) % 3;
                    g.fill(Path::ellipse({s.width * (0.05 + 0.12 * at), s.height * 0.05, s.width * 0.7, s.height * 0.9}),
                           Color::rgb(0.95, 0.3 + 0.1 * i, 0.8 - 0.12 * i));
                    g.fill(Path::ellipse({s.width * 0.3, s.height * (0.2 + 0.1 * at), s.width * 0.2, s.height * 0.2}),
                           Color::white());
                },
                CanvasRepaint::whenDrawingChanges);
        }));
    };
    for (const Case& c : cases)
        for (double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(c.what) + " at scale " + std::to_string(scale));
            *step = 0;
            KeptAndWhole graphs(
                [mascot, c] {
                    std::vector<View> views{
                        View(RoundedRectangle(14).fill(Color::hex("#24262B"))).frame(200, 100).offset(6, 6),
                        View(Circle().fill(Color::hex("#F5A524").opacity(0.5))).frame(50, 50).blur(5).offset(60, 40),
                        mascot(0).frame(40, 40).offset(60, 50),
                        mascot(1)
                            .frame(40, 40)
                            .mask(Rectangle()
                                      .fill(Color::black())
                                      .frame(40, 23)
                                      .frame(FrameLimits{
                                          .maxWidth = infinity, .maxHeight = infinity, .alignment = Alignment::topLeading()}))
                            .offset(120, 20),
                        ZStack(Alignment::topLeading(),
                               {mascot(2).frame(12, 12), mascot(3).frame(12, 12).offset(16, 0),
                                mascot(4).frame(12, 12).offset(0, 16)})
                            .frame(28, 28, Alignment::topLeading())
                            .scaleEffect(0.7)
                            .offset(170, 70),
                        mascot(5).frame(40, 40).offset(250, 40)};
                    if (c.over == 1)
                        views.push_back(View(Rectangle().fill(Color::rgb(1, 1, 1, 0.3))).frame(20, 20).offset(70, 60));
                    if (c.over == 2)
                        views.push_back(
                            View(Circle().fill(Color::black())).frame(16, 16).blendMode(BlendMode::destinationOut).offset(262, 52));
                    return ZStack(Alignment::topLeading(), views).frame(320, 120, Alignment::topLeading());
                },
                true);
            const uint64_t before = graphs.kept.graph().tickerAloneFrames();
            int painted = 0;
            for (int frame = 0; frame < 40; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                *step = frame;
                ASSERT_EQ(graphs.render({320, 120}, scale).differing, 0u);
                painted += graphs.kept.lastRepaintedArea() > 0;
                graphs.loop.advance(1.0 / 60);
            }
            const uint64_t over = graphs.kept.graph().tickerAloneFrames() - before;
            // Kept pieces are painted at whole scales only; all frames but the first few there.
            if (c.over == 0 && scale != 1.5) {
                EXPECT_GE(over, 34u);
                EXPECT_GT(painted, 10);
            } else {
                EXPECT_EQ(over, 0u);
            }
        }
}

// A lone ticking canvas that cannot be painted alone over a kept picture of what lies under it (a clip that cuts
// it, a view drawn over it): once that is found, its frames paint what lies around it once each, as any other
// frame, not three times over to find it again; a change of the tree looks again. It shows what a whole repaint
// shows.
TEST(IncrementalRender, ALoneTickerThatCannotBeDrawnAloneCostsOnePaintAFrame) {
    const std::vector<std::pair<const char*, std::function<View(View)>>> cases = {
        {"in a rounded clip that cuts it", [](View v) { return v.clipShape(RoundedRectangle(30)); }},
        {"with a translucent view over it",
         [](View v) { return ZStack({v, View(Rectangle().fill(Color::rgb(1, 1, 1, 0.3))).frame(30, 30)}); }},
    };
    for (const auto& [what, around] : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(what) + " at scale " + std::to_string(int(scale)));
            ManualMainLoop loop;
            Under m;
            int under = 0;
            auto root = [&, around = around](int* count) {
                View ticking = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
                    const double k = 0.5 + 0.4 * std::sin(t.date * 7);
                    return Canvas([k](GraphicsContext& c, Size s) {
                        c.fill(Path::rect({0, 0, s.width, s.height}), Color::rgb(0.2, k, 0.3, 0.8));
                    });
                });
                return ZStack(Alignment::topLeading(),
                              {View(Canvas([count, tone = m.tone.get()](GraphicsContext& c, Size s) {
                                   if (count) ++*count;
                                   c.fill(Path::rect({0, 0, s.width, s.height}),
                                          Color::hex(tone ? "#3A2E1F" : "#202124"));
                               })),
                               around(View(ticking).frame(120, 80)).offset(20, 20)})
                    .frame(200, 140);
            };
            ViewGraph g, whole;
            whole.setRepaintsWhole(true);
            for (ViewGraph* v : {&g, &whole}) {
                v->setRebuildOnlyWhenInvalidated(true);
                v->setClock([&loop] { return loop.clock().monotonic(); });
            }
            g.setRoot([&] { return View(ObservedRoot{&m, [&] { return root(&under); }}); });
            whole.setRoot([&] { return View(ObservedRoot{&m, [&] { return root(nullptr); }}); });
            auto paintsUnder = [&](int frames) {
                const int before = under;
                for (int i = 0; i < frames; ++i) {
                    loop.advance(1.0 / 60);
                    const Bitmap a = g.render({200, 140}, scale);
                    EXPECT_EQ(differingPixels(a, whole.render({200, 140}, scale)), 0u);
                }
                return under - before;
            };
            paintsUnder(5);
            EXPECT_LE(paintsUnder(30), 30);
            m.tone = 1;
            paintsUnder(5);
            EXPECT_LE(paintsUnder(30), 30);
        }
}

// Effects that change nothing (a shadow of no colour, no brightening, full saturation) draw their child as it draws
// alone, at a place off the pixel grid too; a change inside repaints that change, not the effect's whole box and a
// shadow's reach; under an opacity the child still fades as one picture (its fill does not show through its text).
TEST(IncrementalRender, EffectsThatChangeNothingDrawTheirChildAsItIs) {
    using Wrap = View (*)(View);
    const std::pair<const char*, Wrap> effects[] = {
        {"shadow of no colour", [](View v) { return v.shadow(Color::clear(), 10, 0, 2); }},
        {"no brightening", [](View v) { return v.brightness(0); }},
        {"full saturation", [](View v) { return v.saturation(1); }},
    };
    const Size size{300, 160};
    auto pill = [](int n) {
        return ZStack({View(Capsule().fill(Color::hex("#0E0F11"))),
                       View(Capsule().stroke(Color::hex("#10A37F").opacity(0.3), 1)),
                       Text::verbatim("step " + std::to_string(n)).font(Font::system(11)).foregroundColor(Color::white())})
            .frame(120.5, 28);
    };
    // Off the pixel grid; the faded case on it, where a layer drawn back is not resampled.
    auto placed = [size](View v, double x = 30.25, double y = 40.5) {
        return ZStack(Alignment::topLeading(), {v.offset(x, y)}).frame(size.width, size.height, Alignment::topLeading());
    };
    for (const auto& [name, wrap] : effects) {
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(name) + " at scale " + std::to_string(scale));
            const Bitmap alone = renderToImage(placed(pill(1)), size, scale);
            EXPECT_EQ(differingPixels(renderToImage(placed(wrap(pill(1))), size, scale), alone), 0u);

            auto n = std::make_shared<int>(1);
            const Wrap w = wrap;  // a plain variable: the root below captures it
            ViewGraph g;
            g.setRoot([n, w, pill, placed] { return placed(w(pill(*n))); });
            g.render(size, scale);
            *n = 2;
            g.setRoot([n, w, pill, placed] { return placed(w(pill(*n))); });
            const Bitmap changed = g.render(size, scale);
            EXPECT_EQ(differingPixels(changed, renderToImage(placed(pill(2)), size, scale)), 0u);
            EXPECT_LT(g.lastRepaintedArea(), 0.6 * 120.5 * 28);  // the changed text, not the pill and beyond

            const Bitmap whole = renderToImage(placed(pill(1), 30, 40), size, scale);
            const Bitmap faded = renderToImage(placed(wrap(pill(1)).opacity(0.5), 30, 40), size, scale);
            int checked = 0;
            for (int y = 0; y < alone.height; ++y)
                for (int x = 0; x < alone.width; ++x) {
                    const Color a = whole.pixel(x, y), f = faded.pixel(x, y);
                    if (a.alpha < 0.99) continue;
                    ++checked;
                    ASSERT_NEAR(f.alpha, 0.5, 2.5 / 255) << x << "," << y;
                    ASSERT_NEAR(f.red, a.red, 4.0 / 255) << x << "," << y;
                    ASSERT_NEAR(f.green, a.green, 4.0 / 255) << x << "," << y;
                }
            EXPECT_GT(checked, 100);
        }
    }
}

// Several timelines tick at once and nothing else moves: a frame learns what to repaint by walking those timelines
// alone, from where the last survey of the whole tree found them (in a scroll view's content, off the pixel grid,
// unseen, one whose content slides about in it, one that shows a new entry only now and then). Each frame matches a
// whole repaint; a wheel scroll, a rebuild for a change and typing into an editor each move more than timelines,
// and those frames survey the whole tree again.
namespace {
struct Tone : ObservableObject {
    Published<int> tone{0, this};
};

// A scene over a model of its own in a kept graph and in one repainting whole, both on one loop's clock.
struct TonePair {
    ManualMainLoop loop;
    Tone km, wm;
    ViewGraph kept, whole;
    template <class Make>
    explicit TonePair(Make make) {
        keepAndRepaintWhole(kept, whole, loop);
        kept.setRoot([this, make] { return make(&km); });
        whole.setRoot([this, make] { return make(&wm); });
    }
    void step() {
        km.tone = km.tone.get() + 1;
        wm.tone = wm.tone.get() + 1;
    }
    // Draws a frame in both and holds them pixel for pixel; `alone` tells whether the kept graph surveyed its moving
    // views alone for it.
    ::testing::AssertionResult draw(Size size, double scale, bool* alone = nullptr) {
        const uint64_t movers = kept.graph().moverSurveys();
        const Bitmap a = kept.render(size, scale);
        const Bitmap b = whole.render(size, scale);
        if (alone) *alone = kept.graph().moverSurveys() > movers;
        const size_t off = differingPixels(a, b);
        if (off == 0) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << off << " pixels differ from the whole painting";
    }
};
struct ManyTimelines {
    Tone* model;
    std::string* note;
    View body(Context& ctx) const {
        ctx.observe(*model);
        auto dial = [](double speed) {
            return TimelineView(TimelineSchedule::animation(), [speed](const TimelineContext& t) {
                const double angle = t.date * speed;
                return Canvas([angle](GraphicsContext& g, Size s) {
                    Path hand;
                    hand.move({s.width / 2, s.height / 2});
                    hand.addLine({s.width / 2 + std::cos(angle) * s.width * 0.4, s.height / 2 + std::sin(angle) * s.height * 0.4});
                    g.stroke(hand, Color::hex("#F5A524"), 3);
                });
            });
        };
        std::vector<View> rows{dotsCard(), dial(3).frame(60, 60)};
        for (int i = 0; i < 8; ++i) rows.push_back(Text::verbatim("Row " + std::to_string(i)).font(Font::system(13)));
        View sliding = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            return View(Circle().fill(Color::hex("#34D399"))).frame(24, 24).offset(std::fmod(t.date * 40, 60), 0);
        });
        View periodic = TimelineView(TimelineSchedule::periodic(0, 0.25), [](const TimelineContext& t) {
            return Text::verbatim(std::to_string(long(t.date * 4) % 10)).font(Font::system(12)).frame(30, 18);
        });
        Tone* m = model;
        std::string* n = note;
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")),
                       ScrollView(VStack(6, HAlign::leading, rows).padding(10)).frame(290, 160).testTag("list"),
                       dial(5).frame(40, 40).offset(300.4, 10.3),
                       dial(7).frame(40, 40).opacity(0).offset(300, 60),
                       periodic.offset(305, 110),
                       sliding.frame(90, 30).offset(0, 170),
                       TextEditor(Binding<std::string>([n] { return *n; }, [n](std::string v) { *n = std::move(v); }))
                           .frame(200, 50)
                           .offset(100, 200)
                           .testTag("editor"),
                       Text::verbatim("tone")
                           .foregroundColor(m->tone.get() ? Color::hex("#F472B6") : Color::white())
                           .offset(310, m->tone.get() ? 180 : 160)
                           .animation(Animation::easeInOut(0.3), m->tone.get())})
            .frame(360, 260);
    }
};
}  // namespace

TEST(IncrementalRender, TimelinesWalkedAloneFindWhatAWholeSurveyWould) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Tone km, wm;
        std::string kn = "a note", wn = "a note";
        ViewGraph kept, whole;
        keepAndRepaintWhole(kept, whole, loop);
        kept.setRoot([&] { return View(ManyTimelines{&km, &kn}); });
        whole.setRoot([&] { return View(ManyTimelines{&wm, &wn}); });
        const Size size{360, 260};
        int alone = 0, quiet = 0;
        for (int frame = 0; frame < 70; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            bool event = true;
            if (frame == 15) {
                ASSERT_TRUE(kept.scroll({150, 80}, 0, 40));
                ASSERT_TRUE(whole.scroll({150, 80}, 0, 40));
            } else if (frame == 25) {
                // A rebuild that starts a label's animation, which moves it for 0.3 s.
                km.tone = 1;
                wm.tone = 1;
            } else if (frame == 50) {
                // Into the editor, which lays its text out again in place.
                for (ViewGraph* g : {&kept, &whole}) g->click({200, 225});
            } else if (frame == 51 || frame == 58) {
                kept.insertText(" and more");
                whole.insertText(" and more");
            } else {
                event = frame > 25 && frame <= 25 + 18;
            }
            const uint64_t before = kept.graph().tickerSurveys();
            const Bitmap a = kept.render(size, scale);
            const Bitmap b = whole.render(size, scale);
            ASSERT_EQ(differingPixels(a, b), 0u);
            const bool walkedAlone = kept.graph().tickerSurveys() > before;
            if (event) {
                EXPECT_FALSE(walkedAlone);
            }
            if (!event && frame >= 2) {
                ++quiet;
                alone += walkedAlone;
            }
            loop.advance(1.0 / 60);
        }
        EXPECT_EQ(kn, wn);
        EXPECT_NE(kn.find("and more and more"), std::string::npos);
        // Every quiet frame but the one after each event, which surveys the whole tree to find its timelines again.
        EXPECT_GE(alone, quiet - 5);
    }
}

// A tree built anew around a text that changed (as at an agent's step): views that draw nothing of their own (a
// grid, a geometry reader) or draw as they did (a symbol, a picture, a divider) repaint nothing, and a change inside
// them repaints them. Every frame is the whole repaint's picture.
TEST(IncrementalRender, ViewsOfARebuiltTreeThatDrawAsBeforeRepaintNothing) {
    auto picture = [](uint8_t red) {
        auto b = std::make_shared<Bitmap>();
        b->width = b->height = 8;
        b->rgba.assign(8 * 8 * 4, 255);
        for (size_t i = 0; i < b->rgba.size(); i += 8) b->rgba[i] = red;
        return std::shared_ptr<const Bitmap>(b);
    };
    const std::shared_ptr<const Bitmap> pictures[] = {picture(20), picture(200)};
    struct Case {
        const char* name;
        std::function<View(int inside)> view;
    } cases[] = {
        {"a grid", [](int inside) {
             std::vector<View> cells;
             for (int i = 0; i < 4; ++i)
                 cells.push_back(Text::verbatim(i == 2 ? "cell " + std::to_string(inside) : "cell")
                                     .font(Font::system(12))
                                     .padding(4)
                                     .background(Capsule().fill(Color::hex("#1D1F23"))));
             return LazyVGrid({GridItem::flexible(), GridItem::flexible()}, HAlign::leading, 6, cells).frame(180);
         }},
        {"a symbol", [](int inside) {
             return View(Image::systemName(inside ? "arrow.up" : "arrow.right")).font(Font::system(20));
         }},
        {"a picture", [pictures](int inside) {
             return View(Image::bitmap(pictures[inside % 2]).resizable()).frame(40.5, 30);
         }},
        {"a divider", [](int inside) {
             return VStack(4, HAlign::leading, {Text::verbatim("above"), Divider(), Text::verbatim("below")})
                 .frame(inside ? 120 : 150);
         }},
        {"a geometry reader", [](int inside) {
             return GeometryReader([inside](const GeometryProxy& g) {
                        return View(Text::verbatim(std::to_string(int(g.size.width)) + (inside ? "!" : "")));
                    })
                 .frame(100, 30);
         }},
    };
    const Size size{240, 160};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            ManualMainLoop loop;
            ViewGraph kept, whole;
            whole.setRepaintsWhole(true);
            auto scene = [&](const std::string& label, int inside) {
                return VStack(10, HAlign::leading,
                              {c.view(inside).offset(0.25, 0.5), Text::verbatim(label).font(Font::system(13)).frame(80, 20)})
                    .padding(12)
                    .frame(size.width, size.height, Alignment::topLeading())
                    .background(Color::hex("#0E0F11"));
            };
            auto frame = [&](const std::string& label, int inside) {
                for (ViewGraph* g : {&kept, &whole}) {
                    g->setClock([&loop] { return loop.clock().monotonic(); });
                    g->setRoot(scene(label, inside));
                }
                loop.advance(1.0 / 60);
                EXPECT_EQ(differingPixels(kept.render(size, scale), whole.render(size, scale)), 0u);
                return kept.lastRepaintedArea();
            };
            frame("step 1", 0);
            frame("step 1", 0);
            // The label's frame and the room left around a view for what it draws past it.
            EXPECT_LE(frame("step 2", 0), (80 + 8) * (20 + 8));
            EXPECT_GT(frame("step 2", 1), 0);
        }
}

// Fills of one colour drawn from kept pictures of their shapes (from a shape's second painting on) are the fills
// themselves: over a table of outlines, sizes, colours, scales and places off the pixel grid, every frame is what
// filling the path with QPainter draws, and a frame repainted in part is what a whole repaint draws.
TEST(IncrementalRender, FillsFromKeptPicturesAreTheFillsThemselves) {
    const Shape notch = CustomShape([](Rect r) {
        Path p;
        p.move({r.x, r.y});
        p.addLine({r.x + r.width, r.y});
        p.addCurve({r.x + r.width - 24, r.y + r.height}, {r.x + r.width - 20, r.y + r.height}, {r.x + r.width, r.y + r.height});
        p.addLine({r.x + 24, r.y + r.height});
        p.addQuadCurve({r.x, r.y + r.height - 20}, {r.x, r.y + r.height});
        p.closeSubpath();
        return p;
    });
    struct Case {
        const char* name;
        Shape shape;
        Size size;
        Point at;
    } cases[] = {
        {"a card", RoundedRectangle(20), {322, 98}, {10, 8}},
        {"a tall panel", RoundedRectangle(16), {300, 290}, {6, 4.5}},
        {"a card off the grid", RoundedRectangle(9), {141.3, 57.6}, {10.25, 7.7}},
        {"a card with circular corners", RoundedRectangle(12, RoundedCornerStyle::circular), {120, 70}, {4.5, 3}},
        {"square corners", RoundedRectangle(0), {60.5, 30}, {3.3, 2}},
        {"a pill", Capsule(), {134, 28}, {12, 9.5}},
        {"a pill off the grid", Capsule(), {90.4, 21.3}, {6.6, 4.15}},
        {"a dot", Circle(), {16, 16}, {30.5, 20.25}},
        {"an ellipse", Ellipse(), {70, 30}, {8, 8}},
        {"a custom outline", notch, {300, 80}, {5.5, 6}},
    };
    const Color colours[] = {Color::hex("#141518"), Color::rgb(1, 1, 1, 0.07), Color::rgb(0.54, 0.36, 0.96, 0.6)};
    int n = 0;
    for (const Case& c : cases)
        for (double scale : {1.0, 1.5, 2.0})
            for (const Color& base : colours) {
                SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) + " colour " + std::to_string(&base - colours));
                // A colour of its own for each case: no case finds another's picture.
                const Color colour = base.opacity(base.alpha * (1 - 0.001 * ++n));
                // Whole pixels at every scale: the background covers the picture.
                auto even = [](double v) { return 2 * std::ceil(v / 2); };
                const Size size{even(c.size.width + c.at.x + 20), even(c.size.height + c.at.y + 20)};
                const Color under = Color::hex("#2A4060");
                const View view = ZStack(Alignment::topLeading(),
                                         {View(under), c.shape.fill(colour).frame(c.size.width, c.size.height).offset(c.at.x, c.at.y)})
                                      .frame(size.width, size.height);
                QImage truth(int(std::ceil(size.width * scale)), int(std::ceil(size.height * scale)),
                             QImage::Format_ARGB32_Premultiplied);
                truth.fill(detail::toQColor(under));
                {
                    QPainter p(&truth);
                    p.setRenderHint(QPainter::Antialiasing, true);
                    p.scale(scale, scale);
                    p.translate(c.at.x, c.at.y);
                    p.fillPath(detail::toQPath(c.shape.path({0, 0, c.size.width, c.size.height})), detail::toQColor(colour));
                }
                const Bitmap expected = detail::fromQImage(truth, scale);
                ViewGraph g;
                g.setRepaintsWhole(true);
                g.setRoot(view);
                const size_t keptBefore = detail::fillPiecesBytes();
                for (int frame = 0; frame < 3; ++frame) {
                    SCOPED_TRACE("frame " + std::to_string(frame));
                    EXPECT_EQ(differingPixels(g.render(size, scale), expected), 0u);
                }
                EXPECT_NE(detail::fillPiecesBytes(), keptBefore);  // drawn from its picture since its second frame
            }
    // In part: a dot moving over a card and a pill repaints around itself, clipped, as a whole repaint draws.
    auto x = std::make_shared<double>(0);
    auto scene = [x] {
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#0E0F11")),
                       RoundedRectangle(18).fill(Color::hex("#141518")).frame(220, 200).offset(10.5, 10),
                       Capsule().fill(Color::rgb(1, 1, 1, 0.09)).frame(120, 28).offset(30, 40.25),
                       Circle().fill(Color::hex("#D97757")).frame(14, 14).offset(*x, 20 + *x * 0.9)})
            .frame(240, 220);
    };
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("in part at " + std::to_string(scale));
        KeptAndWhole graphs(scene, false);
        for (int i = 0; i < 24; ++i) {
            *x = 9.3 * i;
            for (ViewGraph* g : {&graphs.kept, &graphs.whole}) g->setRoot(scene());
            EXPECT_EQ(graphs.render({240, 220}, scale).differing, 0u) << i;
            graphs.loop.advance(1.0 / 60);
        }
    }
}

namespace {
struct GateModel : ObservableObject {
    Published<bool> open{true, this};
};
struct GatedButton {
    GateModel* m;
    int* runs;
    View body(Context& ctx) const {
        ctx.observe(*m);
        int* r = runs;
        return View(Button([r] { ++*r; }, Text::verbatim("Go")).frame(80, 30).allowsHitTesting(m->open.get()))
            .frame(200, 100);
    }
};
}  // namespace

// Taps are gathered by the painting: a view let through again, which draws as it drew while shut, must still be
// walked so that its button takes clicks (a rebuilt frame that paints nothing kept the taps of the shut one).
TEST(IncrementalRender, AViewLetThroughAgainTakesClicksThoughItDrawsTheSame) {
    ManualMainLoop loop;
    GateModel m;
    int runs = 0;
    ViewGraph g;
    g.setRebuildOnlyWhenInvalidated(true);
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setRoot([&] { return View(GatedButton{&m, &runs}); });
    const Size size{200, 100};
    auto frames = [&] {
        for (int i = 0; i < 10; ++i) {
            g.draw(size, 2);
            loop.advance(1.0 / 60);
        }
    };
    const Point centre{100, 50};
    frames();
    EXPECT_TRUE(g.click(centre));
    EXPECT_EQ(runs, 1);
    m.open = false;
    frames();
    EXPECT_FALSE(g.click(centre));
    EXPECT_EQ(runs, 1);
    m.open = true;
    frames();
    EXPECT_TRUE(g.click(centre)) << "the button let through again took no click";
    EXPECT_EQ(runs, 2);
}

namespace {
// Counts the paintings that walk into the view it wraps.
struct WalkCounter : detail::WrapperElement {
    int* walks = nullptr;
    void paint(detail::PaintCtx& c, Size) override {
        if (c.draw && !c.surveying) ++*walks;
        detail::paintChild(child, c);
    }
    bool drawsLike(const detail::Element&, bool) const override { return true; }
    bool laysOutLike(const detail::Element&) const override { return true; }
};
View counted(const View& v, int* walks) {
    return detail::wrap<WalkCounter>(v, 0x3A1C, [walks](WalkCounter& w, detail::BuildCtx&) { w.walks = walks; });
}

struct PlaceModel : ObservableObject {
    Published<double> y{150, this};
};

// Buttons and a scroll view of buttons beside dots that move: one button the dots never reach, one they cross, and
// one that moves when the model says.
struct TargetsScene {
    PlaceModel* m;
    std::vector<int>* runs;
    int *farWalks, *crossedWalks, *listWalks;
    View body(Context& ctx) const {
        ctx.observe(*m);
        std::vector<int>* r = runs;
        auto button = [r](int i, const char* label) {
            return View(Button([r, i] { ++(*r)[size_t(i)]; }, Text::verbatim(label).font(Font::system(13))))
                .frame(90, 28);
        };
        std::vector<View> rows;
        for (int i = 0; i < 8; ++i)
            rows.push_back(button(3 + i, "Row").help("row " + std::to_string(i)).frame(120, 30));
        View dots = movingDots(3, 6, Color::hex("#FB923C"), [](int i, double date) {
            // The first crosses the second button's column; the others stay right of everything.
            if (i == 0) return Point{150 + 30 * std::sin(date * 3), 20 + std::fmod(60 * date, 60)};
            return Point{360 + 15.0 * i, 20 + std::fmod(40 * date + 30 * i, 200)};
        });
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#16181C")),
                       counted(button(0, "Far").contentShape(Capsule()), farWalks).offset(10, 10),
                       counted(button(1, "Crossed").onHover([](bool) {}), crossedWalks).offset(110, 10),
                       button(2, "Moves").offset(10, m->y.get()),
                       counted(ScrollView(ScrollAxes::vertical, true, VStack(4, HAlign::leading, rows)).frame(140, 120),
                               listWalks)
                           .offset(210, 160),
                       dots.frame(400, 300)})
            .frame(400, 300);
    }
};

// The input and scroll targets as hit testing reads them: identity, place and area of each, in order.
std::vector<std::string> targetsOf(ViewGraph& g) {
    std::vector<std::string> out;
    const detail::Frame& f = *g.graph().lastFrame();
    auto place = [](const QTransform& t, const QRectF& r) {
        const QRectF b = t.inverted().mapRect(r);
        char text[128];
        std::snprintf(text, sizeof text, "%.3f,%.3f %.3fx%.3f", b.x(), b.y(), b.width(), b.height());
        return std::string(text);
    };
    for (const detail::TapTarget& t : f.taps)
        out.push_back("tap " + std::to_string(t.key) + " " + place(t.toLocal, t.region.boundingRect()) + " " +
                      t.tooltip + (t.action ? " acts" : "") + (t.hover ? " hovers" : ""));
    for (const detail::Frame::ScrollTarget& s : f.scrolls) out.push_back("scroll " + place(s.toLocal, s.region));
    return out;
}
}  // namespace

// A subtree that takes input, left out of a painting of part of the picture (the dots are elsewhere), is not walked
// again for its input targets: those of the painting before stand, the same targets in the same order as a whole
// repaint gathers, at every frame (the dots cross one of them now and then), after a wheel moves a scroll view's
// rows and after a change moves a button; every click, tooltip and wheel still lands.
TEST(IncrementalRender, TargetsOfViewsOutsideTheRepaintedPartStandWithoutWalkingThem) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        PlaceModel model;
        std::vector<int> runs(11, 0);
        int far = 0, crossed = 0, list = 0;
        int farWhole = 0, crossedWhole = 0, listWhole = 0;
        std::vector<int> runsWhole(11, 0);
        PlaceModel wholeModel;
        KeptAndWhole graphs([&] { return View(TargetsScene{&model, &runs, &far, &crossed, &list}); }, true);
        // The reference walks its own counters and actions.
        graphs.whole.setRoot([&] { return View(TargetsScene{&wholeModel, &runsWhole, &farWhole, &crossedWhole, &listWhole}); });
        ViewGraph& kept = graphs.kept;
        const Size size{400, 300};
        auto frames = [&](int n, const char* when) {
            for (int i = 0; i < n; ++i) {
                SCOPED_TRACE(std::string(when) + ", frame " + std::to_string(i));
                ASSERT_EQ(graphs.render(size, scale).differing, 0u);
                ASSERT_EQ(targetsOf(kept), targetsOf(graphs.whole));
                // What the frame before gathered goes with the painting that took from it, on its thread.
                ASSERT_EQ(kept.graph().setAsideTargets(), 0u) << "the targets set aside were left for the next frame";
                graphs.loop.advance(1.0 / 60);
            }
        };
        frames(5, "settling");
        const int farBefore = far, crossedBefore = crossed, listBefore = list;
        frames(60, "idle");
        EXPECT_EQ(far, farBefore) << "the button the dots never reach was walked again";
        EXPECT_EQ(list, listBefore) << "the scroll view the dots never reach was walked again";
        EXPECT_GT(crossed, crossedBefore) << "the button the dots cross was never repainted";
        EXPECT_LT(crossed - crossedBefore, 60) << "the button the dots cross was walked at every frame";

        EXPECT_TRUE(kept.click({55, 24}));
        EXPECT_TRUE(kept.click({155, 24}));
        EXPECT_TRUE(kept.click({55, model.y.get() + 14}));
        EXPECT_TRUE(kept.click({270, 175}));
        EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
        EXPECT_EQ(kept.tooltipAt({270, 210}), "row 1");

        // The wheel moves the rows in place: their targets follow.
        EXPECT_TRUE(kept.scroll({270, 220}, 0, 68));
        EXPECT_TRUE(graphs.whole.scroll({270, 220}, 0, 68));
        frames(30, "after the wheel");
        EXPECT_TRUE(kept.click({270, 175}));
        EXPECT_EQ(runs[5], 1) << "a click on the row the wheel brought there";
        EXPECT_EQ(kept.tooltipAt({270, 175}), "row 2");

        // A change moves a button: it takes clicks where it now is, not where it was.
        model.y = 240;
        wholeModel.y = 240;
        frames(30, "after the move");
        EXPECT_FALSE(kept.click({55, 164}));
        EXPECT_TRUE(kept.click({55, 254}));
        EXPECT_EQ(runs[2], 2);
        EXPECT_TRUE(kept.click({55, 24}));
        EXPECT_EQ(runs[0], 2);
    }
}

namespace {
// Two rows of buttons that a small square crosses once, as the view appears, beside a spinner that ticks on alone.
struct ButtonRows {
    std::vector<int>* runs;
    View body(Context& ctx) const {
        auto crossed = ctx.state(false);
        std::vector<View> buttons;
        std::vector<int>* r = runs;
        for (int i = 0; i < 4; ++i)
            buttons.push_back(View(Button([r, i] { ++(*r)[size_t(i)]; }, Text::verbatim("Go").font(Font::system(13))))
                                  .frame(60, 28));
        View spinner = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
            return Canvas([a = t.date * 3](GraphicsContext& g, Size s) {
                Path hand;
                hand.move({s.width / 2, s.height / 2});
                hand.addLine({s.width / 2 + std::cos(a) * 16, s.height / 2 + std::sin(a) * 16});
                g.stroke(hand, Color::hex("#3B9EFF"), 3);
            });
        });
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#16181C")),
                       View(VStack(6, HAlign::leading, {HStack(6, VAlign::center, {buttons[0], buttons[1]}),
                                                        HStack(6, VAlign::center, {buttons[2], buttons[3]})}))
                           .padding(10),
                       View(Rectangle().fill(Color::hex("#FB923C")))
                           .frame(8, 8)
                           .offset(*crossed ? 140 : 10, 20)
                           .animation(Animation::linear(0.4), *crossed)
                           .onAppear([crossed] { crossed.set(true); }),
                       spinner.frame(40, 40).offset(200, 100)})
            .frame(300, 160);
    }
};
}  // namespace

// Once the square has crossed the first row, the frame that finds what lies under the spinner, a lone timeline,
// paints three times, and the frames after it paint the timeline alone over its kept underlay: what the rows and
// each button gathered stands through both, the same targets as a whole repaint, and every button takes its click.
TEST(IncrementalRender, TargetsStandThroughThePaintingsOfALoneTimelinesUnderlay) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        std::vector<int> runs(4, 0), runsWhole(4, 0);
        KeptAndWhole graphs([&] { return View(ButtonRows{&runs}); }, true);
        graphs.whole.setRoot([&] { return View(ButtonRows{&runsWhole}); });
        const uint64_t aloneBefore = graphs.kept.graph().tickerAloneFrames();
        for (int i = 0; i < 60; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            ASSERT_EQ(graphs.render({300, 160}, scale).differing, 0u);
            ASSERT_EQ(targetsOf(graphs.kept), targetsOf(graphs.whole));
            graphs.loop.advance(1.0 / 60);
        }
        EXPECT_GT(graphs.kept.graph().tickerAloneFrames(), aloneBefore + 20) << "the spinner was not painted alone";
        for (const Point at : {Point{40, 24}, Point{106, 24}, Point{40, 58}, Point{106, 58}}) EXPECT_TRUE(graphs.kept.click(at));
        EXPECT_EQ(runs, (std::vector<int>{1, 1, 1, 1}));
    }
}

namespace {
// A tab-like outline: square top corners, rounded bottom ones, from its parameters (width, height, radius), not the
// rectangle it is asked in.
Shape tabShape(double w, double h, double r) {
    return AnimatableShape({w, h, r}, [](Rect, const std::vector<double>& d) {
        Path p;
        p.move({0, 0});
        p.addLine({d[0], 0});
        p.addLine({d[0], d[1] - d[2]});
        p.addArc({d[0] - d[2], d[1] - d[2]}, d[2], Angle::degrees(0), Angle::degrees(90), false);
        p.addLine({d[2], d[1]});
        p.addArc({d[2], d[1] - d[2]}, d[2], Angle::degrees(90), Angle::degrees(180), false);
        p.closeSubpath();
        return p;
    });
}
}  // namespace

// How far a custom shape's corners reach is read from its outline: one that runs once around its frame's sides,
// leaving them only within boxes at the corners, reaches as far as those boxes; any other outline, or one whose
// corners leave no straight stretch across or down, reaches nowhere. Corners past half the height of a wide shape
// leave it inside its frame only across, between them.
TEST(IncrementalRender, ACustomShapesCornersReachAsFarAsItsOutlineLeavesTheSides) {
    const QRectF frame(30, 40, 200, 80);  // where it lies does not matter, only its size
    struct Case {
        const char* name;
        Shape shape;
        std::optional<double> reach;
    };
    const Case cases[] = {
        {"rounded bottom corners", tabShape(200, 80, 16), 16.0},
        {"square corners", tabShape(200, 80, 0), 0.0},
        {"a rectangle in the rectangle asked", CustomShape([](Rect r) { return Path::rect(r); }), 0.0},
        {"another size than the frame's", tabShape(180, 80, 16), std::nullopt},
        {"corners reaching past half the height", tabShape(200, 80, 50), 50.0},
        {"a corner cut past half the width and the height", CustomShape([](Rect r) {
             Path p;
             p.addLines({{0, 70}, {120, 0}, {r.width, 0}, {r.width, r.height}, {0, r.height}});
             p.closeSubpath();
             return p;
         }),
         std::nullopt},
        {"an ellipse", CustomShape([](Rect r) { return Path::ellipse(r); }), std::nullopt},
        {"a notch in the top side", CustomShape([](Rect r) {
             Path p;
             p.addLines({{0, 0}, {90, 0}, {100, 10}, {110, 0}, {r.width, 0}, {r.width, r.height}, {0, r.height}});
             p.closeSubpath();
             return p;
         }),
         std::nullopt},
        {"a hole", CustomShape([](Rect r) {
             Path p = Path::rect(r);
             p.addRect({80, 20, 40, 40});
             return p;
         }),
         std::nullopt},
        {"the top side run twice", CustomShape([](Rect r) {
             Path p;
             p.addLines({{0, 0}, {r.width, 0}, {0, 0}, {r.width, 0}, {r.width, r.height}, {0, r.height}});
             p.closeSubpath();
             return p;
         }),
         std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<double> reach = detail::cornerReach(c.shape, frame);
        ASSERT_EQ(reach.has_value(), c.reach.has_value()) << c.name;
        if (reach) EXPECT_NEAR(*reach, *c.reach, 1e-6) << c.name;
    }
    // Across between corners past half its height: all of that band is inside; nothing down its sides is known to
    // be (where a band down them would lie, had the corners left room, the outline curves).
    const Shape low = tabShape(200, 80, 50);
    const struct {
        QRectF r;
        bool inside;
    } bands[] = {
        {QRectF(80, 40, 100, 80), true},  // in the frame's coordinates (from 30, 40): 50 to 150 of its 200
        {QRectF(90, 80, 60, 40), true},
        {QRectF(31, 70, 20, 20), false},  // at the left end, between 30 and 50 of its height
        {QRectF(60, 70, 20, 20), false},
        {QRectF(200, 60, 20, 20), false},
    };
    for (const auto& b : bands)
        EXPECT_EQ(detail::insideClearOfCorners(low, frame, b.r), b.inside)
            << b.r.x() << ", " << b.r.y() << " " << b.r.width() << " x " << b.r.height();
}

// Content over a colour, clipped by a custom shape with rounded corners (the island's black and its pages, and the
// compact island's low bar without a notch, whose rounded ends reach past half its height): frames that repaint part
// of it cut only its corners, without a layer of its size, and each matches a whole repaint, at whole and at
// part-pixel places (where it takes its layer); the colour keeps the edge of the shape filled alone.
TEST(IncrementalRender, ContentOverAColourCutByACustomShapeNeedsNoLayerOfItsSize) {
    // (On the low bar the dot is its height, as the compact island's mascot, whose repaints run across the bar.)
    struct Bar {
        double height, radius, dotY, dot;
    };
    for (const Bar bar : {Bar{80, 16, 44, 12}, Bar{24, 14, 0, 24}})
    for (const double x : {20.0, 20.25})
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE("at " + std::to_string(x) + ", scale " + std::to_string(scale) + ", " +
                         std::to_string(int(bar.height)) + " high");
            auto root = [x, bar] {
                View dot = TimelineView(TimelineSchedule::animation(), [bar](const TimelineContext& t) {
                    return View(Circle().fill(Color::hex("#3B9EFF")))
                        .frame(bar.dot, bar.dot)
                        .offset(std::fmod(t.date * 60, 80), 0);
                });
                View content = ZStack(Alignment::topLeading(),
                                      {Text::verbatim("waiting for you").font(Font::system(13)).offset(20, 16),
                                       dot.frame(100 + bar.dot - 12, bar.dot).offset(40, bar.dotY)});
                const Shape shape = tabShape(200, bar.height, bar.radius);
                return View(ZStack(Alignment::topLeading(),
                                   {content.frame(200, bar.height, Alignment::topLeading())
                                        .background(View(Color::hex("#000000")))
                                        .clipShape(shape)
                                        .offset(x, 10)}))
                    .frame(260, 110, Alignment::topLeading());
            };
            KeptAndWhole graphs(root, true);
            // The shape filled alone: where its edge lets the picture show through.
            const Bitmap alone = renderToImage(
                View(ZStack(Alignment::topLeading(), {tabShape(200, bar.height, bar.radius)
                                                          .fill(Color::hex("#000000"))
                                                          .frame(200, bar.height)
                                                          .offset(x, 10)}))
                    .frame(260, 110, Alignment::topLeading()),
                {260, 110}, scale);
            for (int frame = 0; frame < 12; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                // The kept graph's layers alone: a whole repaint of the low bar cuts its corners in a layer.
                const uint64_t layers = detail::layerPixelsAcquired();
                const Bitmap kept = graphs.kept.render({260, 110}, scale);
                const double keptLayers = double(detail::layerPixelsAcquired() - layers);
                EXPECT_EQ(differingPixels(kept, graphs.whole.render({260, 110}, scale)), 0u);
                if (frame >= 2 && x == std::round(x)) EXPECT_LT(keptLayers, 0.2 * 200 * bar.height * scale * scale);
                graphs.loop.advance(1.0 / 60);
            }
            const Bitmap kept = graphs.kept.snapshot();
            ASSERT_EQ(kept.rgba.size(), alone.rgba.size());
            int worst = 0;
            for (size_t i = 3; i < kept.rgba.size(); i += 4) worst = std::max(worst, std::abs(int(kept.rgba[i]) - int(alone.rgba[i])));
            EXPECT_LE(worst, 2) << "the outline's coverage";
        }
}

// Animations run in a few views of a tree that otherwise holds still (as a card's ticker rolls its lines): after the
// first frame of the change, which surveys the whole tree, a frame learns what to repaint by walking the animated
// views and the timelines alone, from where that survey found them. Moves, fades, a frame that grows, a spring,
// an animation inside a moving view, a timeline inside a moving view, one that ends before the others, a timeline
// whose content moves far at each tick, and a
// change that starts animations again in the middle; each frame matches a whole repaint.
namespace {
struct Rolling {
    Tone* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        auto shimmer = [](const std::string& text) {
            return TimelineView(TimelineSchedule::animation(), [text](const TimelineContext& c) {
                const double p = std::fmod(c.date, 2.2) / 2.2 * 1.2 - 0.1;
                const Color grey = Color::hex("#7c818a");
                Gradient band({{grey, std::max(p - 0.3, 0.0)},
                               {Color::hex("#F2F3F5"), std::min(std::max(p, 0.0), 1.0)},
                               {grey, std::min(p + 0.3, 1.0)}});
                return Text::verbatim(text).font(Font::system(13, Weight::medium)).foregroundStyle(
                    LinearGradient{band, UnitPoint::leading(), UnitPoint::trailing()});
            });
        };
        std::vector<View> still;
        for (int i = 0; i < 12; ++i)
            still.push_back(Text::verbatim("Still row " + std::to_string(i)).font(Font::system(12)).foregroundColor(Color::white()));
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")),
                       VStack(4, HAlign::leading, still).padding(8).offset(0, 90),
                       // A line moving up and fading in, shimmering as it goes, its icon fading on its own.
                       HStack(6, VAlign::center,
                              {View(Circle().fill(Color::hex("#8E939C"))).frame(8, 8).opacity(t % 2 ? 0.2 : 1)
                                   .animation(Animation::easeOut(0.2), t),
                               shimmer("Edits parser.cpp")})
                           .offset(t % 2 ? 200 : 10, t % 2 ? 10 : 60)
                           .opacity(t % 2 ? 1 : 0.3)
                           .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t),
                       View(RoundedRectangle(6).fill(Color::hex("#3B82F6")))
                           .frame(t % 2 ? 300 : 40, 20)
                           .animation(Animation::easeInOut(0.5), t)
                           .offset(20, 120),
                       View(Circle().fill(Color::hex("#F472B6")))
                           .frame(30, 30)
                           .scaleEffect(t % 2 ? 2.5 : 0.5)
                           .animation(Animation::spring(0.4, 0.6), t)
                           .offset(300, 200),
                       shimmer("Still shimmering").offset(120, 250),
                       // A timeline whose content moves far at each tick.
                       TimelineView(TimelineSchedule::animation(),
                                    [](const TimelineContext& c) {
                                        return View(Circle().fill(Color::hex("#34D399")))
                                            .frame(16, 16)
                                            .offset(std::fmod(c.date * 600, 300), 0);
                                    })
                           .frame(320, 16)
                           .offset(0, 230)})
            .frame(360, 280);
    }
};
}  // namespace

TEST(IncrementalRender, AnimatedViewsWalkedAloneFindWhatAWholeSurveyWould) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        TonePair p([](Tone* m) { return View(Rolling{m}); });
        const Size size{360, 280};
        int alone = 0, animating = 0;
        double quietBefore = 0, quietAfter = 0;  // the largest part repainted while only the timelines tick
        for (int frame = 0; frame < 160; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            if (frame == 10 || frame == 30) p.step();
            bool walkedAlone = false;
            ASSERT_TRUE(p.draw(size, scale, &walkedAlone));
            if (frame >= 3 && frame < 10) quietBefore = std::max(quietBefore, p.kept.lastRepaintedArea());
            if (frame >= 150) quietAfter = std::max(quietAfter, p.kept.lastRepaintedArea());
            if (frame == 10 || frame == 30) EXPECT_FALSE(walkedAlone);  // built anew
            // The frames of the animations, bar the change's own and the one after it (the whole survey).
            const bool running = (frame > 11 && frame < 30) || (frame > 31 && frame < 30 + 30);
            if (running) {
                ++animating;
                alone += walkedAlone;
            }
            p.loop.advance(1.0 / 60);
        }
        EXPECT_GE(animating, 40);
        EXPECT_GE(alone, animating - 3);
        // Once the animations end, the timelines are walked where they are now (the line's shimmer where it moved
        // to), not where the survey before the animations found them, which repaints both places (3.5 times as
        // much as before the changes; a whole survey at each frame of the animations leaves 1.25 times).
        EXPECT_GT(quietBefore, 0);
        EXPECT_LE(quietAfter, quietBefore * 1.4);
    }
}

namespace {
// A ticker's line at one of its three places (above, here, unseen below), rolling there when `t` changes.
View rolledTo(View line, int place, int t) {
    return line.offset(place == 0 ? -10 : 4, 4 + place * 22.0)
        .opacity(place == 2 ? 0 : 1)
        .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t);
}
View threeLines(const std::function<View(int)>& line) {
    return ZStack(Alignment::topLeading(), {View(Color::hex("#202124")), line(0), line(1), line(2)}).frame(240, 80);
}
// The frames at which the rolling lines' model steps, and a frame's length (one in seven longer, as a late frame).
bool rollStarts(int frame) {
    return frame == 10 || frame == 45 || frame == 83;
}
double rollFrameLength(int frame) {
    return frame % 7 == 3 ? 1.0 / 45 : 1.0 / 60;
}

// Lines that roll up as a ticker's do: each moves, shrinks and fades as a whole (the one coming in from unseen) while
// what it holds stands still in it (a label, a mark drawn past what the line lays out, a badge drawn opaque) but for a
// dot moving on its own, the middle one holding a timeline that shows a new entry every 0.1 s (a bar of another width
// and colour in the same box), which it may show during the roll or not.
struct RollingLines {
    Tone* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        auto line = [&](int i) -> View {
            const int place = (i + t) % 3;
            View entries = EmptyView();
            if (i == 1)
                entries = TimelineView(TimelineSchedule::periodic(0, 0.1), [](const TimelineContext& c) {
                              const int n = int(std::floor(c.date * 10 + 1e-6));
                              const Color bar = n % 2 ? Color::hex("#F472B6") : Color::hex("#34D399");
                              return ZStack(Alignment::leading(),
                                            {View(Rectangle().fill(bar)).frame(6 + n % 5 * 8, 10)})
                                  .frame(40, 10, Alignment::leading());
                          }).padding(1);
            View row = HStack(6, VAlign::center,
                              {// Moving in its line for longer than the roll, from where it stood while no one saw it.
                               View(Circle().fill(Color::hex("#8E939C")))
                                   .frame(8, 8)
                                   .offset(0, t % 2 ? -5 : 5)
                                   .animation(Animation::easeOut(0.7), t),
                               Text::verbatim("Line " + std::to_string(i))
                                   .font(Font::system(13))
                                   .foregroundColor(Color::white()),
                               // Drawn past what the line lays out.
                               View(Capsule().fill(Color::hex("#F5A524"))).frame(14, 6).offset(i == 2 ? 110 : 0, 9),
                               Canvas([](GraphicsContext& g, Size s) {
                                   g.fill(Path::rect({0, 0, s.width, s.height}), Color::hex("#3B82F6"));
                               }, true).frame(20, 12),
                               entries});
            return rolledTo(row.scaleEffect(place == 0 ? 23.0 / 26 : 1, UnitPoint::leading()), place, t)
                .id(i);
        };
        return threeLines(line);
    }
};
}  // namespace

// A survey of the moving views alone takes what stands still in each of them where it lies now, what it drew moved with
// the view, without walking it: every frame as a whole painting's (a mark drawn past its line's layout repainted where
// it moves to), through rolls that start on and between the timeline's entries and the frames after them.
TEST(IncrementalRender, StillViewsInMovingOnesAreTakenWhereTheyMoveWithoutWalkingThem) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        TonePair p([](Tone* m) { return View(RollingLines{m}); });
        const Size size{240, 80};
        const uint64_t skipsBefore = p.kept.graph().stillSkips();
        int alone = 0;
        for (int frame = 0; frame < 150; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            if (rollStarts(frame)) p.step();
            bool walkedAlone = false;
            ASSERT_TRUE(p.draw(size, scale, &walkedAlone));
            alone += walkedAlone;
            p.loop.advance(rollFrameLength(frame));
        }
        // The rolls' frames were surveyed by walking the moving lines, and what stands still in them was not walked.
        EXPECT_GE(alone, 40);
        EXPECT_GE(p.kept.graph().stillSkips() - skipsBefore, uint64_t(alone) * 3);
    }
}

namespace {
// Lines rolling through a clipped box as a ticker's do (each moving, shrinking and fading as a whole, one with a shadow
// and one with a mark drawn past what it lays out, the middle one shimmering by a timeline that ticks at every frame,
// during the roll and after it), under a rectangle clip and a mask, or a rounded clip; beside the box a label moves far
// at each frame with no clip around it, a mark of it drawing past its frame (no shadow, whose bounds reach far enough
// to hide a frame's step).
struct ClippedRoll {
    Tone* model;
    bool rounded;
    // The line leaving goes far out of the box sideways (at each frame far from where it was), or stays in it.
    bool far;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        auto line = [&](int i) -> View {
            const int place = (i + t) % 3;
            View text = Text::verbatim("Line " + std::to_string(i)).font(Font::system(13)).foregroundColor(Color::white());
            if (place == 1)
                text = TimelineView(TimelineSchedule::animation(), [i](const TimelineContext& c) {
                    const double p = std::fmod(c.date, 1.1) / 1.1;
                    Gradient band({{Color::hex("#7c818a"), std::max(p - 0.3, 0.0)},
                                   {Color::hex("#F2F3F5"), p},
                                   {Color::hex("#7c818a"), std::min(p + 0.3, 1.0)}});
                    return View(Text::verbatim("Line " + std::to_string(i))
                                    .font(Font::system(13))
                                    .foregroundStyle(LinearGradient{band, UnitPoint::leading(), UnitPoint::trailing()}));
                });
            View row = HStack(6, VAlign::center,
                              {View(Circle().fill(Color::hex("#8E939C"))).frame(8, 8), text,
                               View(Capsule().fill(Color::hex("#F5A524"))).frame(14, 6).offset(i == 2 ? 150 : 0, 9)});
            if (i == 0) row = row.shadow(Color::hex("#F472B6"), 4, 0, 6);
            return row.scaleEffect(place == 0 ? 23.0 / 26 : 1, UnitPoint::leading())
                .offset(place == 0 ? (far ? -70 : -10) : place == 1 ? 4 : 90, 4 + place * 22.0)
                .opacity(place == 2 ? 0 : 1)
                .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t)
                .id(i);
        };
        View lines = ZStack(Alignment::topLeading(), {line(0), line(1), line(2)}).frame(180, 44, Alignment::topLeading());
        View box = rounded ? lines.clipShape(RoundedRectangle(8))
                           : lines.clipped().mask(View(LinearGradient{
                                 Gradient({{Color::clear(), 0}, {Color::black(), 0.15}, {Color::black(), 0.85},
                                           {Color::clear(), 1}}),
                                 UnitPoint::top(), UnitPoint::bottom()}));
        View beside = View(Text::verbatim("beside").font(Font::system(12)).foregroundColor(Color::white()))
                          .overlay(View(Capsule().fill(Color::hex("#3B82F6"))).frame(12, 6).offset(70, 0))
                          .offset(t % 2 ? 300 : 0, t % 2 ? -6 : 0)
                          .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t);
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")), box.offset(10.3, 6), View(beside).frame(60, 16).offset(10, 84)})
            .frame(420, 110);
    }
};
}  // namespace

// A survey of the moving views takes a moving view under a clip as the clip's box instead of walking it, and walks one
// with no clip around it: every frame as a whole painting's, through the rolls (which start between frames of the
// timeline) and the frames after them, when the shimmer that moved with its line is found where it now is.
TEST(IncrementalRender, ViewsMovingInAClippedBoxAreTakenAsTheBoxWithoutWalkingThem) {
    for (int shape = 0; shape < 4; ++shape)
        for (double scale : {1.0, 2.0}) {
            const bool rounded = shape & 1, far = shape & 2;
            SCOPED_TRACE(std::string(rounded ? "rounded" : "rectangle and mask") + (far ? ", far" : ", near") +
                         " at scale " + std::to_string(int(scale)));
            TonePair p([rounded, far](Tone* m) { return View(ClippedRoll{m, rounded, far}); });
            const Size size{420, 110};
            const uint64_t clippedBefore = p.kept.graph().clippedSkips();
            int alone = 0;
            // The largest part repainted before the first roll and after the last, when only the shimmer moves.
            double quietBefore = 0, quietAfter = 0;
            for (int frame = 0; frame < 150; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                if (rollStarts(frame)) p.step();
                bool walkedAlone = false;
                ASSERT_TRUE(p.draw(size, scale, &walkedAlone));
                alone += walkedAlone;
                if (frame >= 3 && frame < 10) quietBefore = std::max(quietBefore, p.kept.lastRepaintedArea());
                if (frame >= 120) quietAfter = std::max(quietAfter, p.kept.lastRepaintedArea());
                p.loop.advance(rollFrameLength(frame));
            }
            EXPECT_GE(alone, 40);
            // Each roll's lines, all three, at most of its frames.
            EXPECT_GE(p.kept.graph().clippedSkips() - clippedBefore, 3u * 3 * 15);
            // At rest again the shimmer repaints where it is now, not also where its line was when the roll began.
            EXPECT_GT(quietBefore, 0);
            EXPECT_LE(quietAfter, quietBefore * 1.2);
        }
}

namespace {
// A timeline showing a new entry every 0.1 s whose entries hold a dot moving by its own animation for longer than an
// entry shows: each entry builds the dot anew (the one before goes), and between entries the timeline does not tick.
// Beside it a line rolls, so that the frames of the animations walk the moving views alone.
struct MovingInEntries {
    Tone* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        View entries = TimelineView(TimelineSchedule::periodic(0, 0.1), [t](const TimelineContext& c) {
            const int n = int(std::floor(c.date * 10 + 1e-6));
            return ZStack(Alignment::leading(),
                          {View(Rectangle().fill(n % 2 ? Color::hex("#F472B6") : Color::hex("#34D399"))).frame(12, 10),
                           View(Circle().fill(Color::hex("#8E939C")))
                               .frame(8, 8)
                               .offset(t % 2 ? 40 : 16, t % 2 ? -4 : 4)
                               .animation(Animation::easeOut(0.9), t)})
                .frame(60, 18, Alignment::leading());
        });
        View line = View(Text::verbatim("Line").font(Font::system(13)).foregroundColor(Color::white()))
                        .offset(t % 2 ? 60 : 0, 0)
                        .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t);
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")), View(entries).offset(10, 8), View(line).offset(10, 40)})
            .frame(160, 64);
    }
};
}  // namespace

// The frames of an animation inside a timeline's entries, between and on its entries (each built anew), are surveyed by
// walking what moves alone and draw what a whole painting draws: the view that moved is found in the entry shown now.
TEST(IncrementalRender, AViewMovingInATimelinesEntriesIsFoundInTheEntryShownNow) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        TonePair p([](Tone* m) { return View(MovingInEntries{m}); });
        const Size size{160, 64};
        int alone = 0;
        for (int frame = 0; frame < 140; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            if (frame == 10 || frame == 70) p.step();
            bool walkedAlone = false;
            ASSERT_TRUE(p.draw(size, scale, &walkedAlone));
            alone += walkedAlone;
            p.loop.advance(1.0 / 60);
        }
        // The animations' frames, entries shown among them, were surveyed by walking what moves.
        EXPECT_GE(alone, 60);
    }
}

namespace {
// Lines that roll up as a ticker's do (or stand where they are), the middle one holding a timeline that shows a new
// entry every 0.1 s in a bar of another size, growing and shrinking, so that the line lays out anew around it (the
// mark beside it moves when the bar comes first).
struct ResizingEntryLines {
    Tone* model;
    bool entriesFirst;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        auto line = [&](int i) -> View {
            const int place = (i + t) % 3;
            View mark = View(RoundedRectangle(3).fill(Color::hex("#E8EAED"))).frame(30, 12);
            std::vector<View> parts{mark};
            if (i == 1) {
                View entries = TimelineView(TimelineSchedule::periodic(0, 0.1), [](const TimelineContext& c) {
                    const int n = int(std::floor(c.date * 10 + 1e-6));
                    const Color bar = n % 2 ? Color::hex("#F472B6") : Color::hex("#34D399");
                    return View(Rectangle().fill(bar)).frame(6 + n % 5 * 8, 4 + n % 3 * 3);
                });
                parts.insert(entriesFirst ? parts.begin() : parts.end(), entries);
            }
            return rolledTo(HStack(6, VAlign::center, parts), place, t).id(i);
        };
        return threeLines(line);
    }
};
}  // namespace

// A timeline's entry of another size cannot take its place in the kept tree: the frame is built anew, and where the
// entry before drew is repainted with where the new one draws, whether the lines rolled or stood still before it.
// Every frame as a whole painting's.
TEST(IncrementalRender, TimelineEntriesOfAnotherSizeRepaintWhereTheEntryBeforeDrew) {
    for (bool rolls : {true, false})
        for (bool entriesFirst : {false, true})
            for (double scale : {1.0, 2.0}) {
                SCOPED_TRACE(std::string(rolls ? "rolling" : "standing") + (entriesFirst ? ", bar first" : ", mark first") +
                             ", scale " + std::to_string(int(scale)));
                TonePair p([entriesFirst](Tone* m) { return View(ResizingEntryLines{m, entriesFirst}); });
                const Size size{240, 80};
                const uint64_t builds = p.kept.graph().builds();
                std::set<int> entries;
                for (int frame = 0; frame < 150; ++frame) {
                    SCOPED_TRACE("frame " + std::to_string(frame));
                    if (rolls && rollStarts(frame)) p.step();
                    entries.insert(int(std::floor(p.loop.clock().monotonic() * 10 + 1e-6)));
                    ASSERT_TRUE(p.draw(size, scale));
                    p.loop.advance(rollFrameLength(frame));
                }
                // Each entry after the first (each of another size) and each roll built the tree anew; the frames
                // between them kept it. (The count of entries seen here may be one more than the graph's, where the
                // last frame falls on a new entry's date within rounding.)
                ASSERT_GE(entries.size(), 20u);
                EXPECT_GE(p.kept.graph().builds() - builds, entries.size() - 1);
                EXPECT_LE(p.kept.graph().builds() - builds, entries.size() + (rolls ? 3 : 0));
            }
}

namespace {
struct Pages : ObservableObject {
    Published<int> page{0, this};
    Published<int> step{0, this};
    Published<bool> row{true, this};
    Published<double> slide{0, this};
    Published<double> inner{0, this};
};
// Two pages that fade into each other, as the island's do, beside a dot that never rests; the second page's text, its
// rows (one with a transition), its place and a view in it that slides change while it is hidden.
struct PagesScene {
    Pages* m;
    View body(Context& ctx) const {
        ctx.observe(*m);
        auto sliding = ctx.state(false);
        const int page = m->page.get();
        std::vector<View> rows{Text::verbatim("Step " + std::to_string(m->step.get())).font(Font::system(13)),
                               View(Capsule().fill(Color::hex("#3B9EFF")))
                                   .frame(120, 18)
                                   .offset(m->inner.get(), 0)
                                   .animation(Animation::easeInOut(0.25), m->inner.get())};
        if (m->row.get())
            rows.push_back(Text::verbatim("a row that goes").font(Font::system(12)).transition(Transition::opacity()));
        View first = VStack(6, HAlign::leading,
                            {Text::verbatim("First page").font(Font::system(14)),
                             View(Circle().fill(Color::hex("#F5A524"))).frame(30, 30)})
                         .padding(12);
        View second = VStack(6, HAlign::leading, rows).padding(12);
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#202124")),
                       first.opacity(page == 0 ? 1 : 0).animation(Animation::easeInOut(0.2), page),
                       second.opacity(page == 1 ? 1 : 0)
                           .animation(Animation::easeInOut(0.2), page)
                           .offset(m->slide.get(), 0)
                           .animation(Animation::easeInOut(0.25), m->slide.get()),
                       // Something moving beside them, as the island's mascots: every frame walks the tree.
                       View(Circle().fill(Color::hex("#34D399")))
                           .frame(12, 12)
                           .offset(*sliding ? 220 : 180, 120)
                           .animation(Animation::easeInOut(0.4).repeatForever(true), *sliding)
                           .onAppear([sliding] { sliding.set(true); })})
            .frame(240, 140);
    }
};
}  // namespace

// A page under an opacity of 0 that rests is walked once and then left out; shown again, or changed while hidden
// (its text, a row with a transition going, its place sliding), it draws what a tree built anew each frame and
// painted whole draws.
TEST(IncrementalRender, HiddenPagesLeftUnwalkedDrawTheSameWhenShown) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Pages km, wm;
        ViewGraph kept, whole;
        whole.setRepaintsWhole(true);
        kept.setRebuildOnlyWhenInvalidated(true);
        for (ViewGraph* g : {&kept, &whole}) g->setClock([&loop] { return loop.clock().monotonic(); });
        kept.setRoot([&km] { return View(PagesScene{&km}); });
        const Size size{240, 140};
        struct Change {
            int frame;
            std::function<void(Pages&)> apply;
        } changes[] = {
            {20, [](Pages& m) { m.page = 1; }},     // shown after resting hidden
            {60, [](Pages& m) { m.page = 0; }},
            {90, [](Pages& m) { m.step = 5; }},     // its text changes while hidden
            {100, [](Pages& m) { m.slide = 40; }},  // it slides while hidden
            {120, [](Pages& m) { m.inner = 30; }},  // a view in it slides, still sliding as it shows
            {130, [](Pages& m) { m.row = false, m.page = 1; }},  // a row goes as it shows
            {170, [](Pages& m) { m.page = 0; }},
            {190, [](Pages& m) { m.row = true; }},
            {200, [](Pages& m) { m.page = 1; }},
        };
        uint64_t skippedBefore = 0;
        for (int frame = 0; frame < 240; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            for (const Change& c : changes)
                if (c.frame == frame) {
                    c.apply(km);
                    c.apply(wm);
                }
            if (frame == 19 || frame == 129) {
                // The rest before: the hidden page was left out.
                EXPECT_GT(kept.graph().hiddenSkips(), skippedBefore + 5);
                skippedBefore = kept.graph().hiddenSkips();
            }
            const Bitmap a = kept.render(size, scale);
            whole.setRoot([&wm] { return View(PagesScene{&wm}); });
            const Bitmap b = whole.render(size, scale);
            ASSERT_EQ(differingPixels(a, b), 0u);
            loop.advance(1.0 / 60);
        }
    }
}

// A ticking canvas repainted only when what it draws changes paints nothing while its drawing stays, and its whole
// self at the first frame any of what it is drawn with changes, however little: each case changes one of them at
// the fourth frame and back at the sixth. Every frame matches a whole repaint. One that draws text is painted at
// every frame.
// Mascots at rest between their steps: a frame whose timelines, walked alone, changed nothing on screen ends without
// a painting and keeps what the last painting gathered. Input still reaches the views around the timelines at every
// frame after such frames, and each frame is the whole repaint.
TEST(IncrementalRender, AFrameWhoseTimelinesChangedNothingKeepsWhatTheLastPaintingGathered) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("at " + std::to_string(scale));
        auto step = std::make_shared<int>(0);
        auto taps = std::make_shared<std::array<int, 2>>();
        // Each draws anew every fourth frame, the other a frame later, so some frames change nothing.
        auto mascot = [step](int late) {
            return View(TimelineView(TimelineSchedule::animation(), [step, late](const TimelineContext&) {
                       return Canvas(
                           [step, late](GraphicsContext& g, Size) {
                               g.fill(Path::ellipse({8 + double(((*step + late) / 4) % 3), 8, 20, 20}),
                                      Color::hex("#F4505E"));
                           },
                           CanvasRepaint::whenDrawingChanges);
                   }))
                .frame(40, 40);
        };
        KeptAndWhole graphs(
            [mascot, taps] {
                return ZStack(Alignment::topLeading(),
                              {View(Color::hex("#202124")),
                               View(RoundedRectangle(12).fill(Color::hex("#2A2F3A")))
                                   .frame(100, 50)
                                   .onTapGesture([taps] { ++(*taps)[0]; })
                                   .offset(10, 100),
                               View(Capsule().fill(Color::hex("#3B9EFF")))
                                   .frame(60, 24)
                                   .onTapGesture([taps] { ++(*taps)[1]; })
                                   .offset(90, 60),
                               mascot(0).offset(10, 10), mascot(1).offset(60, 10)})
                    .frame(160, 170);
            },
            true);
        const uint64_t keptBefore = graphs.kept.graph().quietFramesKept();
        int clicks = 0;
        for (int frame = 0; frame < 48; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            *step = frame;
            const uint64_t before = graphs.kept.graph().quietFramesKept();
            ASSERT_EQ(graphs.render({160, 170}, scale).differing, 0u);
            const bool keptQuiet = graphs.kept.graph().quietFramesKept() > before;
            if (keptQuiet) EXPECT_EQ(graphs.kept.lastRepaintedArea(), 0);
            // After a frame kept so and after one painted, each target is hit where it lies, and nothing beside them.
            if (frame >= 8 && frame % 3 == 0) {
                EXPECT_TRUE(graphs.kept.click({50, 125})) << (keptQuiet ? "after a frame kept quiet" : "after a painting");
                EXPECT_TRUE(graphs.kept.click({120, 72}));
                EXPECT_FALSE(graphs.kept.click({150, 160}));
                ++clicks;
                EXPECT_EQ((*taps)[0], clicks);
                EXPECT_EQ((*taps)[1], clicks);
            }
            graphs.loop.advance(1.0 / 60);
        }
        // Of each four frames, the two where neither mascot draws anew (once the first frames have painted it all).
        EXPECT_GE(graphs.kept.graph().quietFramesKept() - keptBefore, 18u);
    }
}

TEST(IncrementalRender, ACanvasRepaintedWhenItsDrawingChangesPaintsOnlyFramesWhereItDoes) {
    using Draw = std::function<void(GraphicsContext&, int)>;
    const Color red = Color::hex("#F4505E");
    auto disc = [red](GraphicsContext& g) { g.fill(Path::ellipse({20, 20, 30, 30}), red); };
    auto kept = [](uint64_t key) {
        return [key](GraphicsContext& g) {
            g.drawKept(key, {0, 0, 30, 30}, [](GraphicsContext& r) { r.fill(Path::rect({4, 4, 22, 22}), Color::hex("#3B9EFF")); });
        };
    };
    struct Case {
        const char* name;
        Draw draw;
    };
    const Case cases[] = {
        {"a path's point", [&](GraphicsContext& g, int v) { g.fill(Path::ellipse({20 + v / 64.0, 20, 30, 30}), red); }},
        {"a colour", [&](GraphicsContext& g, int v) { g.fill(Path::ellipse({20, 20, 30, 30}), red.opacity(1 - v / 128.0)); }},
        {"a gradient's stop",
         [](GraphicsContext& g, int v) {
             fillLinearGradient(g, Path::rect({10, 10, 60, 40}),
                                Gradient({{Color::white(), 0}, {Color::black(), 0.5 + v / 100.0}}), {10, 10}, {70, 10});
         }},
        {"a radial gradient's radius",
         [](GraphicsContext& g, int v) {
             fillRadialGradient(g, Path::rect({10, 10, 60, 40}), Gradient({{Color::white(), 0}, {Color::clear(), 1}}),
                                {40, 30}, 0, 20 + v / 16.0);
         }},
        {"a fill shown within a rectangle",
         [&](GraphicsContext& g, int v) {
             g.fillShown(Path::ellipse({20, 20, 30, 30}), red, GradientSpace::pathBounds, {20, 20, 15 + v / 8.0, 30});
         }},
        {"a stroke's width",
         [&](GraphicsContext& g, int v) { g.stroke(Path::ellipse({20, 20, 30, 30}), red, 2 + v / 32.0); }},
        {"a stroke's dashes",
         [&](GraphicsContext& g, int v) {
             StrokeStyle s;
             s.lineWidth = 2;
             s.dash = {4, 2.0 + v};
             g.stroke(Path::ellipse({20, 20, 30, 30}), red, s);
         }},
        {"a rounded rectangle's radius",
         [&](GraphicsContext& g, int v) { g.fillRoundedRect({10, 10, 60, 40}, 6 + v / 8.0, red); }},
        {"the transform",
         [&](GraphicsContext& g, int v) {
             g.translateBy(v / 64.0, 0);
             disc(g);
         }},
        {"the opacity",
         [&](GraphicsContext& g, int v) {
             g.opacity = 1 - v / 64.0;
             disc(g);
         }},
        {"the blend mode",
         [&](GraphicsContext& g, int v) {
             g.blendMode = v ? BlendMode::screen : BlendMode::normal;
             disc(g);
         }},
        {"the clip",
         [&](GraphicsContext& g, int v) {
             g.clip(Path::ellipse({10 + v / 32.0, 10, 40, 40}));
             g.fill(Path::rect({10, 10, 60, 40}), red);
         }},
        {"a filter",
         [&](GraphicsContext& g, int v) {
             g.addBlur(2 + v / 8.0);
             disc(g);
         }},
        {"what a layer draws",
         [&](GraphicsContext& g, int v) {
             g.opacity = 0.8;
             g.drawLayer([&](GraphicsContext& l) { l.fill(Path::ellipse({20 + v / 64.0, 20, 30, 30}), red); });
         }},
        {"a kept drawing's key", [&](GraphicsContext& g, int v) { kept(uint64_t(7 + v))(g); }},
        {"where a kept drawing is copied to (an eighth of a point)",
         [&](GraphicsContext& g, int v) {
             g.translateBy(10 + v / 8.0, 10);
             kept(7)(g);
         }},
        {"where a kept drawing is copied to (a whole point)",
         [&](GraphicsContext& g, int v) {
             g.translateBy(10 + v, 10);
             kept(7)(g);
         }},
        {"how a kept drawing is composited",
         [&](GraphicsContext& g, int v) {
             g.opacity = 1 - v / 64.0;
             kept(7)(g);
         }},
        {"a kept drawing under a turn",
         [&](GraphicsContext& g, int v) {
             g.translateBy(40, 30);
             g.rotate(Angle::rad(0.3 + v / 256.0));
             kept(7)(g);
         }},
    };
    for (double scale : {1.0, 2.0})
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            auto variant = std::make_shared<int>(0);
            const Draw draw = c.draw;
            KeptAndWhole graphs(
                [variant, draw] {
                    View ticking = TimelineView(TimelineSchedule::animation(), [variant, draw](const TimelineContext&) {
                        return Canvas([variant, draw](GraphicsContext& g, Size) { draw(g, *variant); },
                                      CanvasRepaint::whenDrawingChanges);
                    });
                    return ZStack(Alignment::topLeading(),
                                  {View(Color::hex("#202124")), ticking.frame(80, 60).offset(13, 9)})
                        .frame(120, 90);
                },
                true);
            for (int frame = 0; frame < 8; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                *variant = frame >= 3 && frame < 5 ? 1 : 0;
                const auto [differing, cleared] = graphs.render({120, 90}, scale);
                ASSERT_EQ(differing, 0u);
                const double repainted = graphs.kept.lastRepaintedArea();
                if (frame == 3 || frame == 5)
                    EXPECT_GE(repainted, 80 * 60);
                else if (frame >= 1)
                    EXPECT_EQ(repainted, 0);
                graphs.loop.advance(1.0 / 60);
            }
        }
    // Text is not summed up: drawn at every frame.
    KeptAndWhole graphs(
        [] {
            View ticking = TimelineView(TimelineSchedule::animation(), [](const TimelineContext&) {
                return Canvas([](GraphicsContext& g, Size) { g.draw(Text::verbatim("z"), {20, 20}); },
                              CanvasRepaint::whenDrawingChanges);
            });
            return ZStack(Alignment::topLeading(), {View(Color::hex("#202124")), ticking.frame(80, 60)}).frame(120, 90);
        },
        true);
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_EQ(graphs.render({120, 90}, 1).differing, 0u);
        if (frame >= 1) EXPECT_GE(graphs.kept.lastRepaintedArea(), 80 * 60);
        graphs.loop.advance(1.0 / 60);
    }
}

// A timeline showing one canvas stepped at each entry (TimelineCanvas) draws and repaints, frame by frame, what a
// timeline whose content builds that canvas anew at each entry does, and its step runs at the same entries: at rest,
// moving, in a stack, leaving with a fade and coming back, paused and running again, on a periodic schedule; a
// canvas repainted when its drawing changes, and an opaque one that tells its parts (a dot over a surface whose
// shade steps, repainting the dot's square between the steps and the surface's lit corner at them).
TEST(IncrementalRender, ATimelineCanvasDrawsAndRepaintsAsATimelineBuildingItsCanvasAnew) {
    struct Scene {
        bool shown = true;
        double x = 13;
        bool paused = false;
    };
    struct Stepped {
        int steps = 0;
        double date = -1;
    };
    enum class Form { rebuilt, stepped };
    enum class Kind { summed, inParts };
    auto timeline = [](Form form, Kind kind, TimelineSchedule schedule, std::shared_ptr<Stepped> st) {
        auto step = [st](const TimelineContext& t) {
            ++st->steps;
            st->date = t.date;
        };
        if (kind == Kind::inParts) {
            // A dot sliding a third of a point a frame over a surface whose top-left corner changes its shade
            // every ten frames.
            auto shade = [st] { return long(std::floor(st->date * 6 + 1e-9)) % 2; };
            auto dot = [st] { return Rect{4 + std::fmod(st->date * 20, 16), 14, 10, 10}; };
            auto draw = [shade, dot](GraphicsContext& g, Size s) {
                g.fill(Path::rect({0, 0, s.width, s.height}), Color::hex("#303134"));
                g.fill(Path::rect({0, 0, 12, 12}), shade() ? Color::hex("#5C6BC0") : Color::hex("#3949AB"));
                g.fill(Path::ellipse(dot()), Color::hex("#F4505E").opacity(0.7));
            };
            auto parts = [shade, dot](Size) {
                const Rect d = dot();
                return CanvasParts{uint64_t(shade()), {{d.x - 1, d.y - 1, d.width + 2, d.height + 2}}, {{0, 0, 12, 12}}};
            };
            if (form == Form::stepped) return TimelineCanvas(schedule, step, draw, true, parts);
            return TimelineView(schedule, [step, draw, parts](const TimelineContext& t) {
                step(t);
                return Canvas(draw, true, parts);
            });
        }
        // Moves every fourth frame: the frames between repaint nothing.
        auto draw = [st](GraphicsContext& g, Size) {
            const double at = 8 + double(long(std::floor(st->date * 15 + 1e-9)) % 3);
            g.fill(Path::ellipse({at, 8, 20, 20}), Color::hex("#F4505E"));
        };
        if (form == Form::stepped) return TimelineCanvas(schedule, step, draw, CanvasRepaint::whenDrawingChanges);
        return TimelineView(schedule, [step, draw](const TimelineContext& t) {
            step(t);
            return Canvas(draw, CanvasRepaint::whenDrawingChanges);
        });
    };
    struct Case {
        const char* name;
        bool periodic, inStack;
        std::function<void(Scene&, int frame)> change;
    };
    const Case cases[] = {
        {"at rest", false, false, [](Scene&, int) {}},
        {"moving", false, false,
         [](Scene& s, int f) {
             if (f == 6 || f == 30) s.x = f == 6 ? 70 : 13;
         }},
        {"in a stack", false, true,
         [](Scene& s, int f) {
             if (f == 6) s.x = 40;
         }},
        {"leaving with a fade and coming back", false, false,
         [](Scene& s, int f) {
             if (f == 8 || f == 24) s.shown = f == 24;
         }},
        {"paused and running again", false, false,
         [](Scene& s, int f) {
             if (f == 8 || f == 20) s.paused = f == 8;
         }},
        {"on a periodic schedule", true, false, [](Scene&, int) {}},
    };
    for (Kind kind : {Kind::summed, Kind::inParts})
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale) +
                         (kind == Kind::inParts ? ", in parts" : ", summed"));
            auto scene = std::make_shared<Scene>();
            ManualMainLoop loop;
            ViewGraph rebuilt, stepped, whole;
            whole.setRepaintsWhole(true);
            std::shared_ptr<Stepped> steps[3];
            ViewGraph* graphs[3] = {&rebuilt, &stepped, &whole};
            auto root = [&](int i) {
                return [timeline, scene, st = steps[i], form = i == 0 ? Form::rebuilt : Form::stepped, kind, c] {
                    const TimelineSchedule schedule = c.periodic ? TimelineSchedule::periodic(0, 0.1)
                                                                 : TimelineSchedule::animation(0, scene->paused);
                    View t = timeline(form, kind, schedule, st).frame(40, 40);
                    if (c.inStack) t = HStack(4, {Text::verbatim("agent").font(Font::system(11)), t});
                    std::vector<View> layers{View(Color::hex("#202124"))};
                    if (scene->shown)
                        layers.push_back(t.offset(scene->x, 10)
                                             .animation(Animation::easeInOut(0.2), scene->x)
                                             .transition(Transition::opacity()));
                    return ZStack(Alignment::topLeading(), layers)
                        .animation(Animation::easeInOut(0.2), scene->shown)
                        .frame(160, 70);
                };
            };
            for (int i = 0; i < 3; ++i) {
                steps[i] = std::make_shared<Stepped>();
                graphs[i]->setClock([&loop] { return loop.clock().monotonic(); });
                graphs[i]->setRebuildOnlyWhenInvalidated(true);
                graphs[i]->setRoot(root(i));
            }
            int quiet = 0, painted = 0;
            for (int frame = 0; frame < 40; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const Scene before = *scene;
                c.change(*scene, frame);
                if (before.shown != scene->shown || before.x != scene->x || before.paused != scene->paused)
                    for (int i = 0; i < 3; ++i) graphs[i]->setRoot(root(i));
                const Bitmap a = rebuilt.render({160, 70}, scale), b = stepped.render({160, 70}, scale),
                             w = whole.render({160, 70}, scale);
                ASSERT_EQ(differingPixels(a, b), 0u);
                ASSERT_EQ(differingPixels(b, w), 0u);
                EXPECT_EQ(rebuilt.lastRepaintedArea(), stepped.lastRepaintedArea());
                EXPECT_EQ(steps[0]->steps, steps[1]->steps);
                EXPECT_EQ(steps[0]->date, steps[1]->date);
                if (frame >= 2 && kind == Kind::summed) (stepped.lastRepaintedArea() == 0 ? quiet : painted) += 1;
                // In parts: the dot's square alone (12 by 12) between the shade's steps, with the lit corner at them.
                if (frame >= 2 && kind == Kind::inParts && !scene->paused && before.x == scene->x &&
                    before.shown == scene->shown && scene->shown && stepped.lastRepaintedArea() > 0)
                    (stepped.lastRepaintedArea() <= 2 * 12 * 12 + 1e-9 ? quiet : painted) += 1;
                // Halfway through its fade, the leaving canvas shows, faded.
                if (frame == 14 && !scene->shown && kind == Kind::summed) {
                    const Color disc = b.at(33, 28), red = Color::hex("#F4505E");
                    EXPECT_LT(disc.red, red.red - 0.2);
                    EXPECT_GT(disc.red, Color::hex("#202124").red + 0.1);
                }
                loop.advance(1.0 / 60);
            }
            EXPECT_EQ(rebuilt.graph().quietFramesKept(), stepped.graph().quietFramesKept());
            if (kind == Kind::summed) {
                // The drawing's sum holds between its steps, and changes at them.
                EXPECT_GE(quiet, 8);
                EXPECT_GE(painted, 4);
            } else if (!c.periodic) {
                // Its parts alone while it stands, and the lit corner too at the shade's steps.
                EXPECT_GE(quiet, 6);
                EXPECT_GE(painted, 2);
            }
        }
}

// A card whose scale springs back to 1 (a hover let go) is drawn at each scale it passes while that is more than 5 %
// from 1, as without layers; nearer, from a layer of its own size drawn scaled, close to drawing each scale; at rest
// as it is.
TEST(IncrementalRender, AScaleNearOneIsDrawnFromALayerOfItsOwnSizeCloseToDrawingEachScale) {
    auto grown = std::make_shared<bool>(true);
    const Animation spring = Animation::spring(0.4, 0.8);
    auto scene = [grown, spring] {
        return ZStack({View(Color::hex("#0E0F11")),
                       ZStack({RoundedRectangle(14).fill(Color::hex("#2A2D34")),
                               VStack(6, HAlign::leading,
                                      {Text::verbatim("Allow make test").font(Font::system(15, Weight::semibold)),
                                       Capsule().fill(Color::hex("#F5F6F8")).frame(90, 26)})})
                           .frame(220, 90)
                           .scaleEffect(*grown ? 1.2 : 1.0)
                           .animation(spring, *grown)})
            .frame(320, 160);
    };
    ManualMainLoop loop;
    ViewGraph layered, exact;
    exact.graph().scalesThroughLayers = false;
    for (ViewGraph* g : {&layered, &exact}) {
        g->setClock([&loop] { return loop.clock().monotonic(); });
        g->setRoot(scene());
    }
    constexpr double scale = 2;
    for (int i = 0; i < 5; ++i) {
        layered.render({320, 160}, scale), exact.render({320, 160}, scale);
        loop.advance(1.0 / 60);
    }
    *grown = false;
    for (ViewGraph* g : {&layered, &exact}) g->setRoot(scene());
    int near = 0, layeredFrames = 0;
    for (int i = 0; i < 90; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i));
        const Bitmap a = layered.render({320, 160}, scale), b = exact.render({320, 160}, scale);
        loop.advance(1.0 / 60);
        const double progress = spring.progress(i / 60.0);
        const double now = 1.2 - 0.2 * std::min(progress, 1.0);
        if (now > 1.06 || spring.finished(i / 60.0)) {
            EXPECT_EQ(differingPixels(a, b), 0u) << "scale " << now;
            continue;
        }
        if (now > 1.04) continue;  // (either side of the limit)
        ++near;
        // Over the card's box: the mean difference of a channel, and the pixels with one more than 48 levels off.
        double sum = 0;
        int pixels = 0, far = 0;
        for (int y = int(28 * scale); y < int(132 * scale); ++y)
            for (int x = int(40 * scale); x < int(280 * scale); ++x) {
                const size_t at = (size_t(y) * size_t(a.width) + size_t(x)) * 4;
                int most = 0;
                for (size_t k = 0; k < 4; ++k) {
                    const int d = std::abs(int(a.rgba[at + k]) - int(b.rgba[at + k]));
                    sum += d;
                    most = std::max(most, d);
                }
                far += most > 48;
                ++pixels;
            }
        // (The largest seen: a mean of 0.2 levels and no pixel so far off; a layer drawn a pixel off lies 0.6 to 1.1
        // levels and 0.2 to 0.6 % off.)
        EXPECT_LT(sum / (4.0 * pixels), 0.4) << "scale " << now;
        EXPECT_LT(double(far) / pixels, 0.001) << "scale " << now;
        layeredFrames += differingPixels(a, b) > 0;
    }
    EXPECT_GT(near, 5);
    EXPECT_GT(layeredFrames, 0) << "no frame near 1 drawn from a layer";
}

namespace {
// Lines of text that roll as a ticker's do, each to a place where it crosses the picture's left or top edge and
// back, so that their glyphs stand on both sides of the edge at offsets off whole pixels.
struct RollingTextLines {
    Tone* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        static constexpr std::array<Point, 3> places{{{-12, -11}, {4, 16}, {-3, 38}}};
        auto line = [&](int i) -> View {
            const Point at = places[size_t((i + t) % 3)];
            return View(Text::verbatim("Line " + std::to_string(i) + " edits src/main.cpp").font(Font::system(13)))
                .foregroundColor(Color::hex("#E8EAED"))
                .offset(at.x, at.y)
                .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t)
                .id(i);
        };
        // A line that stands a hair left of a whole pixel, where the others roll over it.
        View standing = View(Text::verbatim("Standing line").font(Font::system(13)))
                            .foregroundColor(Color::hex("#9AA0A6"))
                            .offset(std::nextafter(2.0, 0.0), 30);
        return ZStack(Alignment::topLeading(), {View(Color::hex("#202124")), standing, line(0), line(1), line(2)})
            .frame(240, 64);
    }
};
}  // namespace

// Text that moves is drawn in part (only the glyphs that reach the repainted part) where a whole painting draws its
// layout: each glyph lands where the layout would place it, on the same subpixel, at every frame of the rolls, at
// scale 1 and 2.
TEST(IncrementalRender, MovingTextDrawnInPartPlacesItsGlyphsAsTheWholeLayout) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(int(scale)));
        ManualMainLoop loop;
        Tone km, wm;
        ViewGraph kept, whole;
        keepAndRepaintWhole(kept, whole, loop);
        kept.setRoot([&] { return View(RollingTextLines{&km}); });
        whole.setRoot([&] { return View(RollingTextLines{&wm}); });
        const Size size{240, 64};
        for (int frame = 0; frame < 130; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            if (frame == 5 || frame == 45 || frame == 85) {
                km.tone = km.tone.get() + 1;
                wm.tone = wm.tone.get() + 1;
            }
            const Bitmap a = kept.render(size, scale);
            const Bitmap b = whole.render(size, scale);
            ASSERT_EQ(differingPixels(a, b), 0u);
            loop.advance(frame % 7 == 3 ? 1.0 / 45 : 1.0 / 60);
        }
    }
}

namespace {
// Lines of text over an opaque canvas that tells its parts: fifteen small dots sliding along the lines' rows at
// speeds of their own, so that each frame's clip is some thirty squares (each dot's old and new), most cutting glyphs,
// some holding whole ones. In a rounded card, and in a scroll view at a place off whole points.
View textUnderManyDots(double x, bool scrolled) {
    View dots = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
        auto dot = [t](int i) {
            return Point{6 + std::fmod(17.0 * i + (40 + 9 * (i % 5)) * t.date, 226), 8 + 3.7 * i};
        };
        return Canvas(
            [dot](GraphicsContext& g, Size s) {
                g.fill(Path::rect({0, 0, s.width, s.height}), Color::rgb(0.12, 0.16, 0.28));
                for (int i = 0; i < 15; ++i) {
                    const Point c = dot(i);
                    g.fill(Path::ellipse({c.x - 2, c.y - 2, 4, 4}), Color::white().opacity(0.7));
                }
            },
            true,
            [dot](Size) {
                CanvasParts p{0, {}};
                for (int i = 0; i < 15; ++i) {
                    const Point c = dot(i);
                    p.items.push_back({c.x - 3, c.y - 3, 6, 6});
                }
                return p;
            });
    });
    View lines = VStack(2, HAlign::leading,
                        {View(Text::verbatim("Hold Right Alt and speak").font(Font::system(22, Weight::semibold)))
                             .foregroundColor(Color::hex("#E8EAED")),
                         View(Text::verbatim("Your dictations will appear here")).foregroundColor(Color::hex("#9AA0A6")),
                         View(Text::verbatim("Record a meeting and get notes").font(Font::system(12)))
                             .foregroundColor(Color::hex("#8AB4F8"))})
                     .padding(8);
    View card = ZStack(Alignment::topLeading(), {dots, lines}).frame(240, 70).clipShape(RoundedRectangle(14));
    View content = VStack(6, HAlign::leading, {card.offset(x, 0), View(Text::verbatim("Below"))}).padding(10);
    return ZStack(Alignment::topLeading(),
                  {View(Color::hex("#202124")), scrolled ? ScrollView(content).frame(280, 120) : content})
        .frame(280, 120);
}
}  // namespace

// Text under a clip of dozens of pieces, drawn only where they reach it (the dots' squares), is the text drawn whole
// there: every frame of the dots' slide matches a whole repaint, in a card and in a scroll view, at scale 1 and 2.
TEST(IncrementalRender, TextUnderAClipOfManyPiecesIsDrawnAsWhole) {
    struct Case {
        const char* name;
        double x;
        bool scrolled;
    };
    const Case cases[] = {{"in a stack", 0, false}, {"in a scroll view off whole points", 0.4, true}};
    for (const Case& c : cases)
        for (double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(scale));
            KeptAndWhole graphs([c] { return textUnderManyDots(c.x, c.scrolled); }, true);
            const Size size{280, 120};
            int inPart = 0;
            for (int frame = 0; frame < 60; ++frame) {
                SCOPED_TRACE("frame " + std::to_string(frame));
                const auto [differing, cleared] = graphs.render(size, scale);
                ASSERT_EQ(differing, 0u);
                // Only the dots' squares: the lines are drawn in part.
                if (frame >= 2 && graphs.kept.lastRepaintedArea() < 0.3 * 240 * 70) ++inPart;
                graphs.loop.advance(1.0 / 60);
            }
            EXPECT_GT(inPart, 50);
        }
}

namespace {
// A ticker's box: lines roll up through it as the model steps, the one leaving fading out above its top and the one
// coming in fading in from below its bottom (plain glyphs and glyphs filled with a gradient, as a shimmer's), the box
// clipped and faded at top and bottom by a mask. Around it stand lines that never move: just past each edge (an
// italic one leaning in, one whose shadow reaches in, ones whose underlined trailing spaces reach in), and inside it,
// lines at opacities on either side of the raster engine's least step (a 256th).
struct UnseenTextScene {
    Tone* model;
    View body(Context& ctx) const {
        ctx.observe(*model);
        const int t = model->tone.get();
        const LinearGradient shimmer{
            Gradient({{Color::hex("#7c818a"), 0.2}, {Color::hex("#F2F3F5"), 0.5}, {Color::hex("#7c818a"), 0.8}}),
            UnitPoint::leading(), UnitPoint::trailing()};
        auto line = [&](int i) -> View {
            const int place = (i + t) % 4;  // 0: gone above, 1: the step before, 2: the current one, 3: coming in
            Text text = Text::verbatim("Tests \u00b7 npm test -- --shard=" + std::to_string(i)).font(Font::system(13));
            text = i % 2 ? text.foregroundStyle(shimmer) : text.foregroundColor(Color::white());
            return View(text.lineLimit(1))
                .offset(place == 0 ? -10 : 0, 22.0 * (place - 1) + 3.25)
                .opacity(place == 0 || place == 3 ? 0 : 1)
                .animation(Animation::timingCurve(0.4, 0, 0.2, 1, 0.38), t)
                .id(i);
        };
        std::vector<View> lines{View(Color::hex("#202124"))};
        for (int i = 0; i < 4; ++i) lines.push_back(line(i));
        const std::vector<double> opacities{0.0005, 0.0039, 0.00391, 0.0045};
        for (size_t i = 0; i < opacities.size(); ++i) {
            Text faint = Text::verbatim("faint").font(Font::system(13, Weight::bold));
            faint = i % 2 ? faint.foregroundStyle(shimmer) : faint.foregroundColor(Color::white());
            lines.push_back(View(faint).offset(150 + 12.0 * double(i), 2 + 10.0 * double(i)).opacity(opacities[i]));
        }
        // Left of the box, the underline of their trailing spaces reaching into it by a point or two.
        for (int i = 0; i < 6; ++i)
            lines.push_back(View(Text::verbatim("ab          ").font(Font::system(15)).underline().foregroundColor(
                                     Color::hex("#F472B6")))
                                .offset(-59 + 0.5 * i, 4 + 5 * i));
        LinearGradient fade{Gradient({{Color::clear(), 0}, {Color::black(), 0.12}, {Color::black(), 0.85},
                                      {Color::clear(), 1}}),
                            UnitPoint::top(), UnitPoint::bottom()};
        View box = ZStack(Alignment::topLeading(), std::move(lines)).frame(200, 44).clipped().mask(View(fade));
        const Font edge = Font::system(15);
        return ZStack(Alignment::topLeading(),
                      {View(Color::hex("#101114")),
                       // Just past the box's top and bottom edges, and an italic one past its right edge.
                       View(Text::verbatim("above the box").font(edge).foregroundColor(Color::white()))
                           .offset(20, 30 - 19.4),
                       View(Text::verbatim("below the box").font(edge).foregroundColor(Color::white()))
                           .offset(20, 30 + 44.6),
                       View(Text::verbatim("fff").font(edge).italic().foregroundColor(Color::white()))
                           .offset(12.5 + 200 + 0.3, 40),
                       View(box).offset(12.5, 30),
                       // Below a clipped strip, its shadow cast up into it.
                       ZStack(Alignment::topLeading(),
                              {View(Text::verbatim("shadowed").font(edge).foregroundColor(Color::white()))
                                   .shadow(Color::hex("#F5A524"), 2, 0, -12)
                                   .offset(60, 23)})
                           .frame(200, 20)
                           .clipped()
                           .offset(12.5, 80)})
            .frame(240, 110);
    }
};
}  // namespace

// A text whose drawing would change no pixel is left undrawn: one rolled out of the clip around it (a ticker's lines
// leaving above its box and coming in below it, plain and filled with a gradient), one outside the part of the
// picture drawn, and one at an opacity the raster engine takes to none. Every frame, whole and in part, at scales 1,
// 1.5 and 2, is the whole painting that draws them all: no glyph leaning in past an edge, no underline of spaces, no
// shadow cast in by a text outside, no text at the least opacity that shows is left out.
TEST(IncrementalRender, TextThatWouldChangeNoPixelIsLeftUndrawn) {
    struct Reset {
        ~Reset() { detail::setLeaveUnseenText(true); }
    } reset;
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        TonePair p([](Tone* m) { return View(UnseenTextScene{m}); });
        const Size size{240, 110};
        const uint64_t before = detail::textsLeftUndrawn();
        for (int frame = 0; frame < 130; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            if (rollStarts(frame) || frame == 110) p.step();
            detail::setLeaveUnseenText(true);
            const Bitmap left = p.kept.render(size, scale);
            detail::setLeaveUnseenText(false);
            const Bitmap drawn = p.whole.render(size, scale);
            ASSERT_EQ(differingPixels(left, drawn), 0u);
            p.loop.advance(rollFrameLength(frame));
        }
        // The lines past the box's edges at rest and in the rolls' frames, and the faintest lines.
        EXPECT_GE(detail::textsLeftUndrawn() - before, 200u);
    }
}

// A window at rest (its layout as at the frame before, only its animations moving) has its kept frames painted on
// the thread that asks, however many rows they repaint, while that hands no fill to Qt's pool (the painting thread
// is that pool's one thread, and each fill handed to it costs a wake-up of it and a wait): a card's tall border
// under dots running down its side is copied in bands too few rows for Qt to split. A tall gradient under them is
// handed to the pool, and its frames go back to the painting thread after the first. Every frame is a whole
// repaint's, at scales 1, 1.5 and 2.
TEST(IncrementalRender, KeptFramesAtRestArePaintedHereWhileTheyHandNothingToQtsPool) {
    struct Case {
        const char* what;
        bool gradient;
    };
    const Case cases[] = {{"a tall border", false}, {"a tall gradient", true}};
    auto down = [](int i, double date) { return Point{21 + 2 * std::sin(date * 4 + i), 30 + 19.0 * i}; };
    for (const Case& c : cases)
        for (double scale : {1.0, 1.5, 2.0}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(scale));
            ManualMainLoop loop;
            const bool gradient = c.gradient;
            auto root = [gradient, down] {
                View under = gradient ? View(Rectangle().fill(LinearGradient{
                                            Gradient::colors({Color::hex("#3B9EFF"), Color::hex("#F5A524").opacity(0.4)}),
                                            UnitPoint::leading(), UnitPoint::trailing()}))
                                      : View(RoundedRectangle(16).strokeBorder(Color::white(1, 0.6), 3));
                return ZStack(Alignment::topLeading(),
                              {under.frame(200, 220).offset(20, 10),
                               movingDots(10, 6, Color::hex("#7CFC9A"), +down).frame(260, 240)})
                    .frame(260, 240);
            };
            const int frames = 24;
            // One run of the scene: its kept frames' counts. The painting thread still winding down the frame before
            // (under load) also moves its processor time, which reads as a hand-off: a scene that hands nothing off
            // is run again then, one that does refuses in every run.
            auto run = [&] {
                ViewGraph kept, whole;
                keepAndRepaintWhole(kept, whole, loop);
                kept.setRoot(root);
                whole.setRoot(root);
                for (int f = 0; f < frames; ++f) {
                    SCOPED_TRACE("frame " + std::to_string(f));
                    const Bitmap a = kept.render({260, 240}, scale);
                    const Bitmap b = whole.render({260, 240}, scale);
                    EXPECT_EQ(differingPixels(a, b), 0u);
                    loop.advance(1.0 / 60);
                }
                return std::pair{kept.graph().restingFramesRefused(), kept.graph().restingFramesHere()};
            };
            auto [refused, here] = run();
            // (At 1.5 this scene's frames are painted whole: nothing is kept to paint here.)
            if (scale == 1.5) continue;
            if (!gradient) {
                for (int again = 0; again < 2 && refused != 0; ++again) std::tie(refused, here) = run();
                EXPECT_EQ(refused, 0u);
                EXPECT_GE(here, uint64_t(frames - 4));
            } else {
                // The first tried here, the rest on the painting thread.
                EXPECT_EQ(refused, 1u);
                EXPECT_EQ(here, 0u);
            }
        }
}
