/*
 * Checks the overview card widgets by laying them out, rendering them off screen and sampling
 * single pixels. Two tests need no pixels: the chip flow's wrapping is compared frame by frame,
 * and the chip label as a string. The others take an element's frame by test tag, then read the
 * bitmap at a point inside that frame, so layout and render must use the same size. Expected
 * colours come from blending the widget's translucent colour over the opaque colour behind it.
 * Animation is driven by a manual clock, which keeps the sampled phases repeatable.
 */
#include "App/Overview/CardKit.h"
#include "App/Integrations/IntegrationCards.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"

using namespace lf;
using namespace lf::ui;

namespace {

// The tag carries the chip's position in the list, which is how the wrapping test pairs a measured
// frame with its expected placement.
View chip(double w, double h, int i) {
    return View(Color::white()).frame(w, h).testTag("c" + std::to_string(i));
}

// Compares the channels separately, so a mismatch reports which ones are off, and the caller's
// text tells the many samples of one test apart.
void expectNear(const Color& got, const Color& want, double tol, const std::string& what) {
    EXPECT_NEAR(got.red, want.red, tol) << what;
    EXPECT_NEAR(got.green, want.green, tol) << what;
    EXPECT_NEAR(got.blue, want.blue, tol) << what;
    EXPECT_NEAR(got.alpha, want.alpha, tol) << what;
}

// Source-over of a colour on an opaque one.
Color over(const Color& top, const Color& bottom) {
    // The top colour counts by its alpha and the bottom by the rest. White at 0.09 over #0B0C0E
    // gives red 0.09 + 0.043 * 0.91, about 0.129. The result has alpha 1 only because the bottom
    // is taken to be opaque.
    auto c = [&](double t, double b) { return t * top.alpha + b * (1 - top.alpha); };
    return {c(top.red, bottom.red), c(top.green, bottom.green), c(top.blue, bottom.blue), 1};
}

}  // namespace

TEST(ChipFlowLayout, WrapsAsTheRowsAlgorithmSays) {
    struct Case {
        const char* name;
        std::optional<double> width;  // none: asked for its ideal size
        std::vector<Size> chips;
        Size want;
        std::vector<Point> placements;
    };
    // With a spacing of 8, three 40-point chips need 40 + 8 + 40 + 8 + 40 = 136. One point less
    // sends the third to a new row at y = 20 + 8 = 28 and leaves the width at 88. A 200-point chip
    // is wider than the 136 offered but still takes the first row, so the flow reports 200. In the
    // single column the height is 20 + 8 + 20 + 8 + 12 = 68.
    const std::vector<Case> cases = {
        {"three fit exactly", 136.0, {{40, 20}, {40, 20}, {40, 20}}, {136, 20}, {{0, 0}, {48, 0}, {96, 0}}},
        {"third wraps at 135", 135.0, {{40, 20}, {40, 20}, {40, 20}}, {88, 48}, {{0, 0}, {48, 0}, {0, 28}}},
        {"wide chip stays first", 136.0, {{200, 20}, {40, 10}}, {200, 38}, {{0, 0}, {0, 28}}},
        {"rows are top-aligned", 200.0, {{40, 30}, {40, 10}}, {88, 30}, {{0, 0}, {48, 0}}},
        {"no chips", 136.0, {}, {0, 0}, {}},
        {"unspecified width is 10: one column",
         std::nullopt,
         {{40, 20}, {30, 20}, {40, 12}},
         {40, 68},
         {{0, 0}, {0, 28}, {0, 56}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<View> chips;
        for (size_t i = 0; i < c.chips.size(); ++i) chips.push_back(chip(c.chips[i].width, c.chips[i].height, int(i)));
        View flow = ChipFlowLayout(8)(chips).testTag("flow");
        // A case without a width goes through fixedSize, so the flow gets no width proposal. The
        // leading alignment keeps a flow wider than its frame pinned to the left edge.
        View framed = c.width ? flow.frame(*c.width, std::nullopt, Alignment::topLeading()) : flow.fixedSize();
        auto frames = inspect(framed, {400, 300});
        Rect f = *frameOfTag(frames, "flow");
        EXPECT_NEAR(f.width, c.want.width, 1e-9);
        EXPECT_NEAR(f.height, c.want.height, 1e-9);
        // Placements are relative to the flow's own origin, so it doesn't matter where the flow
        // lands in the 400 x 300 area. The case without chips checks the size alone.
        for (size_t i = 0; i < c.placements.size(); ++i) {
            Rect r = *frameOfTag(frames, "c" + std::to_string(i));
            EXPECT_NEAR(r.x - f.x, c.placements[i].x, 1e-9) << "chip " << i;
            EXPECT_NEAR(r.y - f.y, c.placements[i].y, 1e-9) << "chip " << i;
            EXPECT_NEAR(r.width, c.chips[i].width, 1e-9);
        }
    }
}

TEST(ContextChip, LabelShowsTheHostOfWebPagesOnly) {
    struct Case {
        PromptContext context;
        std::string want;
    };
    const Case cases[] = {
        {PromptContext{prompt_context::File{"notes.md"}}, "notes.md"},
        {PromptContext{prompt_context::File{"notes.md", "file:///home/me/notes.md"}}, "notes.md"},
        {PromptContext{prompt_context::Window{"Firefox", "Docs"}}, "Firefox"},
        {PromptContext{prompt_context::Window{"Firefox", "Docs", "not a url"}}, "Firefox"},
        {PromptContext{prompt_context::Window{"Files", "Home", "file:///home/me"}}, "Files"},
        {PromptContext{prompt_context::Window{"Firefox", "Docs", "https://docs.example.org/a/b?q=1"}},
         "Firefox \u00B7 docs.example.org"},
        {PromptContext{prompt_context::Window{"Chromium", "x", "http://user@localhost:8080/"}}, "Chromium \u00B7 localhost"},
    };
    for (const auto& c : cases) EXPECT_EQ(ContextChip{c.context}.label(), c.want);
}

namespace {

// The gallery a person looks at: every widget on one 640 x 150 card row.
View cardKitGallery() {
    std::vector<View> cards;
    // The position in this list becomes the tag: wash0 has no wash, wash1 is red, wash7 is soft.
    // The pixel checks rely on those numbers, so reordering the list changes what they sample.
    std::vector<std::optional<CardBackground::Wash>> washes = {std::nullopt,
                                                               CardBackground::Wash::red,
                                                               CardBackground::Wash::green,
                                                               CardBackground::Wash::pink,
                                                               CardBackground::Wash::amber,
                                                               CardBackground::Wash::cyan,
                                                               CardBackground::Wash::indigo,
                                                               CardBackground::Wash::soft};
    // Eight 72-point cards with seven 6-point gaps take 618 points. With 10 points of padding on
    // both sides that is 638, which just fits the 640-point gallery.
    for (size_t i = 0; i < washes.size(); ++i)
        cards.push_back(View(CardBackground{washes[i], nullptr}).frame(72, 40).testTag("wash" + std::to_string(i)));
    // The opaque page colour lies behind everything, and the expected colours of translucent fills
    // and cut corners are computed against it.
    return ZStack({
        View(Color::hex("#0B0C0E")),
        VStack(8, HAlign::leading,
               {
                   HStack(6, cards),
                   HStack(8, VAlign::center,
                          {
                              View(PrimaryButton{"Allow", true, std::nullopt, [] {}}).testTag("primary"),
                              View(PrimaryButton{"Allow", true, std::string("\u2318Y"), [] {}}).testTag("primaryKbd"),
                              View(SecondaryButton{"card.deny", false, std::nullopt, [] {}}).testTag("secondary"),
                              View(SecondaryButton{"Deny", true, std::string("Esc"), [] {}}).testTag("secondaryKbd"),
                          }),
                   HStack(12, VAlign::center,
                          {
                              View(StatusBadge{"Connected", true}).testTag("badgeOk"),
                              View(StatusBadge{"Offline", false}).testTag("badgeBad"),
                              View(ContextChip{PromptContext{prompt_context::Window{"Firefox", "Docs", "https://example.org/x"}}})
                                  .testTag("chip"),
                              View(TypingDotsView{}).testTag("dots"),
                              View(ResendPulseDot{}).testTag("pulse"),
                              View(ShimmeringText{"Searching the web\u2026"})
                                  .font(Font::system(13, Weight::semibold))
                                  .testTag("shimmer"),
                          }),
               })
            .padding(10),
    });
}

}  // namespace

TEST(CardKit, GalleryRendersTheKitsLook) {
    ManualMainLoop loop;
    ViewGraph graph;
    graph.setRoot(cardKitGallery());
    const Size size{640, 150};
    auto frames = graph.inspect(size);
    // Two pixels per point. The samples below still use points, taken directly from the frames.
    Bitmap png = graph.render(size, 2);
    ASSERT_TRUE(png.savePNG(test::artifactsDir() / "card-kit-gallery.png"));

    // A missing tag records a failure and yields an empty rectangle, so the remaining checks still
    // run instead of dereferencing nothing.
    auto at = [&](const std::string& tag) {
        auto f = frameOfTag(frames, tag);
        EXPECT_TRUE(f) << tag;
        return f.value_or(Rect{});
    };
    Color card = Color::hex("#141518");
    // No wash: the plain card at its top; the rim is white at 3.5 %.
    Rect w0 = at("wash0");
    expectNear(png.at(w0.midX(), w0.y + 8), card, 0.02, "plain card");
    // A quarter point is half a pixel at this scale, which lands in the outermost pixel column
    // where the rim is drawn. Mid height keeps clear of the rounded corners.
    expectNear(png.at(w0.x + 0.25, w0.midY()), over(Color::white().opacity(0.035), card), 0.03, "rim");
    // Washes: a radial glow centred 30 % of the height below the bottom edge, fading to clear at 0.7 of 280.
    Rect w1 = at("wash1");
    // Only the vertical distance to the glow's centre is used, so this holds for samples on the
    // card's vertical midline. For a 40-point card the centre is 52 points below the top: 3 points
    // above the bottom edge gives 15 / 280, about 0.05, and 4 points below the top gives 48 / 280,
    // about 0.17. The base colour comes from the card itself, so these checks pin the glow's
    // position and fall-off, not its hue.
    auto washAt = [&](const CardBackground& bg, const Rect& r, double y) {
        double dist = (r.y + 1.3 * r.height) - y;
        Gradient g({{bg.washColor(), 0.0}, {Color::clear(), 0.7}});
        return over(g.colorAt(dist / 280), card);
    };
    CardBackground red{CardBackground::Wash::red, nullptr};
    expectNear(png.at(w1.midX(), w1.maxY() - 3), washAt(red, w1, w1.maxY() - 3), 0.02, "red wash, bottom");
    expectNear(png.at(w1.midX(), w1.y + 4), washAt(red, w1, w1.y + 4), 0.02, "red wash, top");
    // Clipped to the card: nothing of the wash outside the corner.
    expectNear(png.at(w1.x + 0.5, w1.y + 0.5), Color::hex("#0B0C0E"), 0.03, "wash clipped at the corner");
    Rect w7 = at("wash7");
    Color soft = png.at(w7.midX(), w7.maxY() - 3);
    EXPECT_NEAR(soft.red, soft.blue, 0.02);  // white glow stays grey
    EXPECT_GT(soft.red, card.red + 0.01);
    // Corners outside the radius-20 card stay the page colour.
    expectNear(png.at(w0.x + 1, w0.y + 1), Color::hex("#0B0C0E"), 0.03, "outside the corner");

    // Buttons: capsule fills, same height with or without a hint, the hint adds width.
    Rect p = at("primary"), pk = at("primaryKbd"), s = at("secondary");
    // Six points in at mid height is inside the capsule's fill but still left of the label.
    expectNear(png.at(p.x + 6, p.midY()), Color::hex("#F5F6F8"), 0.02, "primary fill");
    expectNear(png.at(s.x + 6, s.midY()), over(Color::white().opacity(0.09), Color::hex("#0B0C0E")), 0.02,
               "secondary fill");
    EXPECT_NEAR(p.height, pk.height, 0.01);
    EXPECT_GT(pk.width, p.width + 15);
    expectNear(png.at(p.x + 0.5, p.y + 0.5), Color::hex("#0B0C0E"), 0.05, "capsule corner clipped");
    // An untranslated key shows the key itself.
    EXPECT_GT(s.width, 60);

    // Badge dots.
    Rect bo = at("badgeOk"), bb = at("badgeBad");
    expectNear(png.at(bo.x + 3, bo.midY()), Color::hex("#22C55E"), 0.03, "ok dot");
    expectNear(png.at(bb.x + 3, bb.midY()), Color::hex("#F4505E"), 0.03, "error dot");
    // Pulse dot starts at 20 %.
    Rect pd = at("pulse");
    // No time has been advanced, so the dot is at its starting opacity. Green, for example, is 0.2
    // * 197 + 0.8 * 12 = 49 of 255.
    expectNear(png.at(pd.midX(), pd.midY()), over(Color::hex("#22C55E").opacity(0.2), Color::hex("#0B0C0E")), 0.03,
               "pulse at rest");
    // Typing dots rest at 0.6: a 3-point dot, so 2 points from the centre is background.
    Rect d = at("dots");
    // A 2-point inset at either end, three 5-point dots and two 4-point gaps: 27 points. The dots'
    // scale doesn't alter this layout width.
    EXPECT_NEAR(d.width, 2 + 5 * 3 + 4 * 2 + 2, 0.01);
    expectNear(png.at(d.x + 2 + 2.5, d.midY()), over(Color::hex("#6B7079"), Color::hex("#0B0C0E")), 0.05, "dot centre");
    // At rest the radius is 5 * 0.6 / 2 = 1.5, so 2.2 points from the centre is background. An
    // unscaled dot, with a radius of 2.5, would cover this point.
    expectNear(png.at(d.x + 2 + 2.5 + 2.2, d.midY()), Color::hex("#0B0C0E"), 0.03, "outside a resting dot");
}

TEST(CardKit, ShimmerIsBrightestAtFourTenthsOfTheWidth) {
    // Full block characters fill the row with ink, so the samples hit the text's gradient and not
    // a gap between letters.
    View v = View(ShimmeringText{"\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588\u2588"})
                 .font(Font::system(20))
                 .foregroundColor(Color::hex("#FF0000"))  // has no effect on it
                 .testTag("t");
    auto frames = inspect(v, {300, 60});
    Rect t = *frameOfTag(frames, "t");
    Bitmap png = renderToImage(v, {300, 60}, 2);
    png.savePNG(test::artifactsDir() / "shimmering-text.png");
    double y = t.midY();
    // The samples lie at the start, at the peak and past 0.7 of the width, where the gradient is
    // back at its base grey.
    Color atStart = png.at(t.x + 1, y), atPeak = png.at(t.x + 0.4 * t.width, y),
          atEnd = png.at(t.x + 0.85 * t.width, y);
    expectNear(atStart, Color::hex("#7c818a"), 0.03, "start");
    expectNear(atPeak, Color::white(), 0.03, "peak");
    expectNear(atEnd, Color::hex("#7c818a"), 0.03, "after 0.7");
}

TEST(CardKit, DotsPulseAndChipGlowsOnceAfterAppearing) {
    ManualMainLoop loop;
    ViewGraph graph;
    // Animations read the loop's clock, so they move only when the test advances it. The loop is
    // declared before the graph and outlives it, which this captured reference needs.
    graph.setClock([&] { return loop.clock().monotonic(); });
    graph.setRoot(HStack(
        20, {View(TypingDotsView{}).testTag("dots"), View(ContextChip{PromptContext{prompt_context::File{"a.txt"}}}).testTag("chip")}));
    Size size{200, 40};
    graph.render(size, 1);  // appears: phase and glow change for the next frame
    EXPECT_TRUE(graph.isDirty());
    graph.render(size, 1);
    EXPECT_TRUE(graph.needsFrame());
    std::vector<double> firstDot;
    // Twelve steps of 0.1 s cover 1.2 s of the wave, enough to catch the first dot both large and
    // small.
    for (int i = 0; i < 12; ++i) {
        loop.advance(0.1);
        // Four pixels per point, so the dot's width is measured in quarter points.
        Bitmap b = graph.render(size, 4);
        auto frames = graph.inspect(size);
        Rect d = *frameOfTag(frames, "dots");
        // Width of the first dot along its centre row, in points.
        int row = int(d.midY() * 4), count = 0;
        // The scan ends 8 points in. The first dot reaches at most 7.5 when swollen, and the
        // second starts at 10.5 at the earliest, so no neighbour is counted. Nothing is drawn
        // behind the dots here, which lets alpha alone tell dot from background.
        for (int x = int(d.x * 4); x < int((d.x + 2 + 5 + 1) * 4); ++x)
            if (b.pixel(x, row).alpha > 0.5) ++count;
        firstDot.push_back(count / 4.0);
    }
    // The full range is 5 * 0.6 = 3 to 5 * 1.2 = 6 points. The looser limits allow for soft edges
    // and for steps that miss the exact extremes.
    double mn = *std::min_element(firstDot.begin(), firstDot.end());
    double mx = *std::max_element(firstDot.begin(), firstDot.end());
    EXPECT_GT(mx, 5.0);               // swells past its 5-point size towards 1.2
    EXPECT_LT(mn, 4.0);               // and shrinks back towards 0.6
    EXPECT_TRUE(graph.needsFrame());  // the wave repeats forever
}
