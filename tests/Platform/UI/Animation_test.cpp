#include "Platform/UI/Animation.h"

#include <gtest/gtest.h>

#include <cmath>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/NodesShared.h"

using namespace lf;
using namespace lf::ui;

namespace {
// The spring's equation of motion integrated numerically (RK4): x'' = -k (x - 1) - c x', mass 1.
double integrateSpring(double response, double damping, double t) {
    double k = std::pow(2 * M_PI / response, 2), c = 4 * M_PI * damping / response;
    double x = 0, v = 0, h = 1e-4;
    auto acc = [&](double xx, double vv) { return -k * (xx - 1) - c * vv; };
    for (double s = 0; s < t - 1e-12; s += h) {
        double k1x = v, k1v = acc(x, v);
        double k2x = v + h / 2 * k1v, k2v = acc(x + h / 2 * k1x, v + h / 2 * k1v);
        double k3x = v + h / 2 * k2v, k3v = acc(x + h / 2 * k2x, v + h / 2 * k2v);
        double k4x = v + h * k3v, k4v = acc(x + h * k3x, v + h * k3v);
        x += h / 6 * (k1x + 2 * k2x + 2 * k3x + k4x);
        v += h / 6 * (k1v + 2 * k2v + 2 * k3v + k4v);
    }
    return x;
}
}  // namespace

TEST(Animation, SpringsFollowTheirEquationOfMotion) {
    struct Case {
        double response, damping;
    };
    for (Case c : {Case{0.5, 0.72}, Case{0.25, 0.55}, Case{0.55, 1.0}, Case{0.4, 1.6}}) {
        Spring s{c.response, c.damping};
        EXPECT_NEAR(s.stiffness(), std::pow(2 * M_PI / c.response, 2), 1e-9);
        EXPECT_NEAR(s.damping(), 4 * M_PI * c.damping / c.response, 1e-9);
        for (double t : {0.0, 0.05, 0.1, 0.2, 0.3, 0.5, 0.8}) {
            SCOPED_TRACE(testing::Message() << "response " << c.response << " damping " << c.damping << " t " << t);
            EXPECT_NEAR(s.value(t), integrateSpring(c.response, c.damping, t), 1e-4);
        }
    }
    // Response 0.5, damping 0.72: one overshoot of about 3.7 %, settled within 0.1 % by 0.85 s.
    Spring s{0.5, 0.72};
    double peak = 0;
    for (double t = 0; t < 1; t += 0.001) peak = std::max(peak, s.value(t));
    EXPECT_NEAR(peak, 1 + std::exp(-M_PI * 0.72 / std::sqrt(1 - 0.72 * 0.72)), 1e-3);
    double settle = s.settlingDuration();
    EXPECT_GT(settle, 0.6);
    EXPECT_LT(settle, 0.9);
    for (double t = settle; t < settle + 2; t += 0.01) EXPECT_NEAR(s.value(t), 1, 1.1e-3);
    Animation a = Animation::spring(0.5, 0.72);
    EXPECT_FALSE(a.finished(settle - 0.05));
    EXPECT_TRUE(a.finished(settle + 0.01));
    EXPECT_DOUBLE_EQ(a.progress(settle + 0.01), 1);
}

TEST(Animation, CurvesDelaysAndRepeats) {
    // Known points of the CSS curves.
    EXPECT_NEAR(UnitCurve::easeInOut().value(0.5), 0.5, 1e-6);
    EXPECT_NEAR(UnitCurve::easeIn().value(0.5), 0.3153, 1e-3);
    EXPECT_NEAR(UnitCurve::easeOut().value(0.5), 0.6847, 1e-3);
    EXPECT_NEAR(UnitCurve::linear().value(0.37), 0.37, 1e-12);
    UnitCurve custom{0.2, 0.8, 0.3, 1.0};
    for (double x = 0.05; x < 1; x += 0.1) {
        EXPECT_GE(custom.value(x), x);  // a fast start stays above the diagonal
        EXPECT_LE(custom.value(x), 1.0);
    }
    Animation e = Animation::easeOut(0.3).delay(0.2);
    EXPECT_EQ(e.progress(0.1), 0);
    EXPECT_NEAR(e.progress(0.35), UnitCurve::easeOut().value(0.5), 1e-9);
    EXPECT_TRUE(e.finished(0.5));
    Animation r = Animation::easeInOut(0.45).repeatForever(true).delay(0.14);
    EXPECT_NEAR(r.progress(0.14 + 0.45), 1, 1e-9);
    EXPECT_NEAR(r.progress(0.14 + 0.45 + 0.225), 0.5, 1e-6);  // on its way back
    EXPECT_NEAR(r.progress(0.14 + 0.9), 0, 1e-9);
    EXPECT_FALSE(r.finished(1000));
    Animation once = Animation::linear(1).repeatForever(false);
    EXPECT_NEAR(once.progress(1.25), 0.25, 1e-9);  // no reverse: starts again
}

TEST(Animation, ValueKeyedAnimationInterpolatesAndPlainChangesJump) {
    ManualMainLoop loop;
    ViewGraph graph;
    graph.setClock([&] { return loop.clock().monotonic(); });
    struct Mover {
        bool animated;
        View body(Context& ctx) const {
            auto right = ctx.state(false);
            View box = View(Color::white()).frame(20, 20).testTag("box").offset(*right ? 100 : 0, 0);
            View v = HStack({box, Spacer()}).frame(200, 20).onTapGesture([right] { right.set(!*right); });
            return animated ? v.animation(Animation::linear(1.0), *right) : v;
        }
    };
    for (bool animated : {true, false}) {
        SCOPED_TRACE(animated ? "animated" : "plain");
        graph.setRoot(View(Mover{animated}));
        Size size{200, 20};
        graph.render(size, 1);
        ASSERT_TRUE(graph.click({10, 10}));
        EXPECT_TRUE(graph.isDirty());
        auto xAt = [&] {
            Bitmap b = graph.render(size, 1);
            for (int x = 0; x < 200; ++x)
                if (b.pixel(x, 10).alpha > 0.5) return double(x);
            return -1.0;
        };
        double start = xAt();
        loop.advance(0.25);
        double quarter = xAt();
        loop.advance(0.75);
        double end = xAt();
        if (animated) {
            EXPECT_NEAR(start, 0, 1);
            EXPECT_NEAR(quarter, 25, 1.5);
            EXPECT_NEAR(end, 100, 1);
        } else {
            EXPECT_NEAR(start, 100, 1);
            EXPECT_NEAR(quarter, 100, 1);
        }
        EXPECT_FALSE(graph.needsFrame());
        graph.click({110, 10});  // back to the start for the next round
        graph.render(size, 1);
        loop.advance(2);
        graph.render(size, 1);
    }
}

TEST(Animation, WithAnimationAnimatesTheChangesItMakesAndTransitionsFadeIn) {
    ManualMainLoop loop;
    ViewGraph graph;
    graph.setClock([&] { return loop.clock().monotonic(); });
    State<bool> shown;
    struct Root {
        State<bool>* out;
        View body(Context& ctx) const {
            auto s = ctx.state(false);
            *out = s;
            return ZStack({View(Color::black()).frame(40, 40),
                           *s ? View(Color::white()).frame(20, 20).transition(Transition::opacity()) : EmptyView()});
        }
    };
    graph.setRoot(View(Root{&shown}));
    graph.render({40, 40}, 1);
    withAnimation(Animation::linear(1), [&] { shown.set(true); });
    Bitmap b0 = graph.render({40, 40}, 1);
    EXPECT_NEAR(b0.at(20, 20).red, 0, 0.02);
    loop.advance(0.5);
    Bitmap b1 = graph.render({40, 40}, 1);
    EXPECT_NEAR(b1.at(20, 20).red, 0.5, 0.05);
    loop.advance(0.6);
    Bitmap b2 = graph.render({40, 40}, 1);
    EXPECT_NEAR(b2.at(20, 20).red, 1, 0.02);
    // Removal fades out the same way.
    withAnimation(Animation::linear(1), [&] { shown.set(false); });
    graph.render({40, 40}, 1);
    loop.advance(0.5);
    EXPECT_NEAR(graph.render({40, 40}, 1).at(20, 20).red, 0.5, 0.05);
    loop.advance(0.6);
    EXPECT_NEAR(graph.render({40, 40}, 1).at(20, 20).red, 0, 0.02);
}

TEST(ViewState, StateFollowsIdentityAndLifecycleFires) {
    ManualMainLoop loop;
    ViewGraph graph;
    std::vector<std::string> events;
    struct Counter {
        std::string name;
        std::vector<std::string>* events;
        View body(Context& ctx) const {
            auto n = ctx.state(0);
            auto* ev = events;
            std::string nm = name;
            return Text::verbatim(nm + std::to_string(*n))
                .onTapGesture([n] { n.set(*n + 1); })
                .onAppear([ev, nm] { ev->push_back("appear " + nm); })
                .onDisappear([ev, nm] { ev->push_back("disappear " + nm); })
                .onChange<int>(*n,
                               [ev, nm](const int& o, const int& v) {
                                   ev->push_back("change " + nm + " " + std::to_string(o) + "->" + std::to_string(v));
                               })
                .testTag(nm + std::to_string(*n));
        }
    };
    std::vector<std::string> ids = {"a", "b"};
    graph.setRoot([&] {
        return VStack({ForEach(
            ids, [](const std::string& s) { return s; },
            [&](const std::string& s) {
                return Counter{s, &events};
            })});
    });
    Size size{100, 100};
    auto frames = graph.inspect(size);
    EXPECT_EQ(events, (std::vector<std::string>{"appear a", "appear b"}));
    Rect b0 = *frameOfTag(frames, "b0");
    EXPECT_TRUE(graph.click({b0.midX(), b0.midY()}));
    frames = graph.inspect(size);
    EXPECT_TRUE(frameOfTag(frames, "b1"));
    EXPECT_EQ(events.back(), "change b 0->1");
    // Reordering keeps state with the id; removing drops it.
    ids = {"b", "a"};
    frames = graph.inspect(size);
    EXPECT_TRUE(frameOfTag(frames, "b1"));
    EXPECT_LT(frameOfTag(frames, "b1")->y, frameOfTag(frames, "a0")->y);
    ids = {"a"};
    graph.inspect(size);
    EXPECT_EQ(events.back(), "disappear b");
    ids = {"a", "b"};
    frames = graph.inspect(size);
    EXPECT_TRUE(frameOfTag(frames, "b0"));  // a new identity starts afresh
    EXPECT_EQ(events.back(), "appear b");
}

TEST(ViewState, ObservedObjectsAndEnvironmentReRender) {
    ManualMainLoop loop;
    struct Model : ObservableObject {
        Published<int> count{0, this};
    } model;
    const EnvironmentKey<bool> islandViewActive{"islandViewActive", false};
    struct Reader {
        Model* model;
        const EnvironmentKey<bool>* key;
        View body(Context& ctx) const {
            ctx.observe(*model);
            bool active = ctx.environment(*key);
            return Text::verbatim(std::to_string(model->count.get())).testTag(active ? "active" : "inactive");
        }
    };
    ViewGraph graph;
    int invalidations = 0;
    graph.setOnInvalidate([&] { ++invalidations; });
    graph.setRoot(View(Reader{&model, &islandViewActive}).environment(islandViewActive, true));
    auto frames = graph.inspect({100, 40});
    EXPECT_TRUE(frameOfTag(frames, "active"));
    EXPECT_FALSE(graph.isDirty());
    int before = invalidations;
    model.count = 5;
    EXPECT_TRUE(graph.isDirty());
    EXPECT_EQ(invalidations, before + 1);
    model.count = 6;  // one notice per frame
    EXPECT_EQ(invalidations, before + 1);
    graph.inspect({100, 40});
    EXPECT_FALSE(graph.isDirty());
    EXPECT_FALSE(graph.needsFrame());  // idle: nothing changed, nothing animates
}

namespace {
// A 10 x 10 box offset by a state value; reports its x through inspect().
struct Slider1D {
    State<double>* out;
    View body(Context& ctx) const {
        auto x = ctx.state(0.0);
        *out = x;
        return ZStack(Alignment::topLeading(), {View(Color::clear()).frame(400, 10),
                                                View(Color::white()).frame(10, 10).testTag("box").offset(*x, 0)});
    }
};
}  // namespace

TEST(Animation, InterruptedSpringsKeepTheirVelocityAndBlend) {
    // A spring sent to 100 and, mid-flight, to 300 moves on smoothly: no jump in position or in speed.
    struct Case {
        double blend;
    };
    for (Case c : {Case{0}, Case{0.3}}) {
        SCOPED_TRACE(testing::Message() << "blend " << c.blend);
        ManualMainLoop loop;
        ViewGraph graph;
        graph.setClock([&] { return loop.clock().monotonic(); });
        State<double> x;
        graph.setRoot(View(Slider1D{&x}));
        Size size{400, 10};
        auto xAt = [&] { return frameOfTag(graph.inspect(size), "box")->x; };
        xAt();
        withAnimation(Animation::spring(0.5, 0.8), [&] { x.set(100); });
        xAt();
        const double h = 0.0005;
        loop.advance(0.1 - h);
        double a = xAt();
        loop.advance(h);
        double b = xAt();
        double speedBefore = (b - a) / h;
        ASSERT_GT(speedBefore, 200);  // well under way
        withAnimation(Animation::spring(0.3, 0.9, c.blend), [&] { x.set(300); });
        double atRetarget = xAt();
        EXPECT_NEAR(atRetarget, b, 1e-6);
        loop.advance(h);
        double after = xAt();
        double speedAfter = (after - atRetarget) / h;
        // The speed carries over (a spring restarted from rest would start near 0).
        EXPECT_NEAR(speedAfter, speedBefore, speedBefore * 0.2);
        loop.advance(3);
        EXPECT_NEAR(xAt(), 300, 0.5);
        EXPECT_FALSE(graph.needsFrame());
    }
    // A spring that starts moving runs ahead of one at rest and still comes to rest at its target.
    Animation s = Animation::spring(0.4, 1.0);
    EXPECT_GT(s.progress(0.01, 20), s.progress(0.01, 0) + 0.1);
    EXPECT_NEAR(s.progress(5, 20), 1, 1e-9);
    EXPECT_TRUE(s.finished(5, 20));
}

namespace {
struct Knobs : ObservableObject {
    Published<double> x{20, this};
    Published<int> label{0, this};
    Published<bool> hidden{false, this};
};
// A box whose width (its frame's records) or offset (an effect's record) follows `x`, under no opacity while
// `hidden`.
struct KnobBox {
    Knobs* k;
    bool byWidth;
    View body(Context& ctx) const {
        ctx.observe(*k, [k = k] { return std::pair(k->x.get(), k->hidden.get()); });
        View box = View(Color::white()).testTag("box");
        box = byWidth ? box.frame(k->x.get(), 10) : box.frame(10, 10).offset(k->x.get(), 0);
        return box.opacity(k->hidden.get() ? 0 : 1);
    }
};
// A swatch beside it, of one size: a change of its colour builds it alone, in place, and moves nothing.
struct KnobLabel {
    Knobs* k;
    View body(Context& ctx) const {
        ctx.observe(*k, [k = k] { return k->label.get(); });
        return View(k->label.get() % 2 ? Color::white() : Color::black()).frame(40, 10);
    }
};
// The box and the swatch in a 400 x 10 strip, every view walked at each painting (no painting of parts skips one);
// `value()` paints and reads the box's width or offset.
struct KnobStrip {
    ManualMainLoop loop;
    ViewGraph graph;
    Knobs k;
    bool byWidth;
    const Size size{400, 10};
    explicit KnobStrip(bool byWidth) : byWidth(byWidth) {
        graph.setClock([this] { return loop.clock().monotonic(); });
        graph.graph().rebuildOnlyWhenInvalidated = true;
        graph.setRepaintsWhole(true);
        graph.setRoot([this] {
            return ZStack(Alignment::topLeading(), {View(Color::clear()).frame(400, 10), View(KnobBox{&k, this->byWidth}),
                                                    View(KnobLabel{&k}).offset(340, 0)});
        });
    }
    double value() {
        graph.render(size, 1);
        const Rect f = *frameOfTag(graph.inspect(size), "box");
        return byWidth ? f.width : f.x;
    }
};
}  // namespace

TEST(Animation, AValueAtRestThroughWholePaintingsAnimatesFromWhereItStoodWhenRetargeted) {
    // Records standing still are stepped without being changed; whole paintings (here of a swatch built alone, in
    // place, the box kept) let go of records no walk stepped. A record kept only at rest must survive them, and a later animated change must start from where it stood (a
    // record let go would start anew at its target), for a spring as for a curve.
    struct Case {
        const char* name;
        bool byWidth;
        bool spring;
    };
    for (Case c : {Case{"width, linear", true, false}, Case{"width, spring", true, true},
                   Case{"offset, linear", false, false}, Case{"offset, spring", false, true}}) {
        SCOPED_TRACE(c.name);
        KnobStrip strip(c.byWidth);
        ManualMainLoop& loop = strip.loop;
        ViewGraph& graph = strip.graph;
        Knobs& k = strip.k;
        const Size size = strip.size;
        auto value = [&strip] { return strip.value(); };
        EXPECT_EQ(value(), 20);
        // An animation that settles, then frames at rest, some of them built anew (whole paintings).
        withAnimation(Animation::linear(0.2), [&] { k.x = 100; });
        EXPECT_NEAR(value(), 20, 1e-9);
        loop.advance(0.5);
        EXPECT_EQ(value(), 100);
        for (int i = 0; i < 4; ++i) {
            loop.advance(1.0 / 60);
            if (i % 2) k.label = i;
            EXPECT_EQ(value(), 100);
        }
        EXPECT_FALSE(graph.needsFrame());
        // The change comes at the first walk after such paintings (a record let go there would be made anew at it).
        for (int label : {98, 99}) {
            loop.advance(1.0 / 60);
            k.label = label;
            graph.render(size, 1);
        }
        const Animation a = c.spring ? Animation::spring(0.5, 1.0) : Animation::linear(1.0);
        withAnimation(a, [&] { k.x = 300; });
        EXPECT_NEAR(value(), 100, 1e-9);
        loop.advance(0.1);
        const double early = value();
        EXPECT_GT(early, 100.5);
        EXPECT_LT(early, 299.5);
        if (!c.spring) EXPECT_NEAR(early, 120, 1e-6);
        loop.advance(3);
        EXPECT_NEAR(value(), 300, 0.5);
        EXPECT_FALSE(graph.needsFrame());
    }
}

TEST(Animation, AValueHiddenThroughWholePaintingsAnimatesFromWhereItStoodWhenShownAndRetargeted) {
    // A subtree under no opacity that walked once at rest is left out of the walks that follow, its records kept
    // for when it shows; whole paintings (a swatch beside it built alone, in place) let go of the records no walk
    // kept. Shown again with an animated change, it must start from where it stood: a record let go would start
    // anew at its target.
    for (bool byWidth : {true, false}) {
        SCOPED_TRACE(byWidth ? "width" : "offset");
        KnobStrip strip(byWidth);
        ManualMainLoop& loop = strip.loop;
        ViewGraph& graph = strip.graph;
        Knobs& k = strip.k;
        const Size size = strip.size;
        auto value = [&strip] { return strip.value(); };
        EXPECT_EQ(value(), 20);
        withAnimation(Animation::linear(0.2), [&] { k.x = 100; });
        EXPECT_NEAR(value(), 20, 1e-9);
        loop.advance(0.5);
        EXPECT_EQ(value(), 100);
        k.hidden = true;
        graph.render(size, 1);
        const uint64_t skipped = graph.graph().hiddenSkips();
        for (int i = 0; i < 8; ++i) {
            loop.advance(1.0 / 60);
            k.label = i;
            graph.render(size, 1);
        }
        // (The hidden subtree's walk was left out at those paintings: what this holds rests on its records alone.)
        EXPECT_GE(graph.graph().hiddenSkips(), skipped + 4);
        loop.advance(1.0 / 60);
        withAnimation(Animation::linear(1.0), [&] {
            k.hidden = false;
            k.x = 300;
        });
        EXPECT_NEAR(value(), 100, 1e-9);
        loop.advance(0.1);
        EXPECT_NEAR(value(), 120, 1e-6);
        loop.advance(3);
        EXPECT_EQ(value(), 300);
        EXPECT_FALSE(graph.needsFrame());
    }
}

// A view removed with a fade is drawn from the frame it stood in until the fade ends, which the painting thread finds;
// that frame's elements are freed on the thread that builds the tree, whose element pool reuses them: a card opened
// and closed again and again takes no more of the heap after the first few times.
TEST(Animation, AFadedOutViewLeavesItsElementsToThePoolThatBuildsTheTree) {
    ManualMainLoop loop;
    ViewGraph graph;
    graph.setClock([&] { return loop.clock().monotonic(); });
    State<bool> shown;
    struct Root {
        State<bool>* out;
        View body(Context& ctx) const {
            auto s = ctx.state(true);
            *out = s;
            std::vector<View> rows;
            for (int i = 0; i < 150; ++i) rows.push_back(View(Color::rgb(i / 150.0, 0.5, 0.5)).frame(100, 1));
            return ZStack({View(Color::black()).frame(200, 200),
                           *s ? View(VStack(0, HAlign::leading, std::move(rows))).transition(Transition::opacity())
                              : EmptyView()});
        }
    };
    graph.setRoot(View(Root{&shown}));
    graph.render({200, 200}, 1);
    bool on = true;
    auto openOrClose = [&] {
        on = !on;
        withAnimation(Animation::linear(0.2), [&] { shown.set(on); });
        for (int i = 0; i < 20; ++i) {
            loop.advance(1.0 / 60);
            graph.render({200, 200}, 1);
        }
    };
    for (int i = 0; i < 6; ++i) openOrClose();
    const size_t pooled = lf::ui::detail::elementPoolBytes();
    for (int i = 0; i < 40; ++i) openOrClose();
    EXPECT_LE(lf::ui::detail::elementPoolBytes() - pooled, size_t(64) << 10) << "20 fades";
}

TEST(Animation, RemovedViewsFadeOutInTheirZOrderPlace) {
    // A red square removed with a fade stays below the blue square painted after it: in a graph that builds every
    // frame, and in one that keeps its tree between changes while a timeline ticks beside the squares (its frames
    // only move time on, and the removal comes with the rebuild the change asks for). The fade takes the change's
    // animation, or with none that of the nearest view around it still shown that animates on the value.
    for (bool keptTree : {false, true})
        for (bool byAncestor : {false, true}) {
            SCOPED_TRACE(std::string(keptTree ? "kept tree" : "built every frame") +
                         (byAncestor ? ", animated by the stack around it" : ", animated by the change"));
            ManualMainLoop loop;
            ViewGraph graph;
            graph.setRebuildOnlyWhenInvalidated(keptTree);
            graph.setClock([&] { return loop.clock().monotonic(); });
            State<bool> shown;
            struct Root {
                State<bool>* out;
                bool byAncestor;
                View body(Context& ctx) const {
                    auto s = ctx.state(true);
                    *out = s;
                    View dot = TimelineView(TimelineSchedule::animation(), [](const TimelineContext& t) {
                        return View(Color::white().opacity(0.5 + 0.4 * std::sin(t.date))).frame(4, 4);
                    });
                    View squares = ZStack(Alignment::topLeading(),
                                          {View(Color::black()).frame(40, 40),
                                           *s ? View(Color::rgb(1, 0, 0)).frame(30, 30).transition(Transition::opacity())
                                              : EmptyView(),
                                           View(Color::rgb(0, 0, 1)).frame(20, 20).offset(10, 10), dot.offset(34, 34)});
                    return byAncestor ? ZStack({squares.animation(Animation::linear(1), *s)}) : squares;
                }
            };
            graph.setRoot(View(Root{&shown, byAncestor}));
            for (int i = 0; i < 5; ++i) {
                graph.render({40, 40}, 1);
                loop.advance(1.0 / 60);
            }
            if (byAncestor)
                shown.set(false);
            else
                withAnimation(Animation::linear(1), [&] { shown.set(false); });
            graph.render({40, 40}, 1);
            for (int i = 0; i < 30; ++i) {
                loop.advance(1.0 / 60);
                graph.render({40, 40}, 1);
            }
            Bitmap mid = graph.render({40, 40}, 1);
            EXPECT_NEAR(mid.at(20, 20).blue, 1, 0.02);  // the blue square stays on top
            EXPECT_NEAR(mid.at(20, 20).red, 0, 0.02);
            EXPECT_NEAR(mid.at(7, 7).red, 0.5, 0.06);  // the fading red square still shows around it
            loop.advance(0.6);
            Bitmap end = graph.render({40, 40}, 1);
            EXPECT_NEAR(end.at(7, 7).red, 0, 0.02);
            EXPECT_TRUE(graph.needsFrame());  // the timeline still ticks
        }
}
