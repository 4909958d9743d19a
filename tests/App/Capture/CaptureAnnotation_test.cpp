// The annotation editor: where drag points land, the marks' shapes, the picture handed back, and the editor's
// buttons and keys.
#include "App/Capture/CaptureAnnotationView.h"

#include <gtest/gtest.h>

#include <map>

#include "Platform/Foundation/ManualMainLoop.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using namespace ui;
using Tool = AnnotationMark::Tool;

Bitmap grey(int w, int h, double scale = 1) {
    Bitmap b;
    b.width = w;
    b.height = h;
    b.scale = scale;
    b.rgba.assign(static_cast<size_t>(w) * h * 4, 90);
    for (size_t i = 3; i < b.rgba.size(); i += 4) b.rgba[i] = 255;
    return b;
}

bool reddish(const Bitmap& b, int x, int y) {
    const uint8_t* p = &b.rgba[(static_cast<size_t>(y) * b.width + x) * 4];
    return p[0] > 200 && p[1] < 120 && p[2] < 120;
}

TEST(CaptureAnnotation, DragPointsAndTheShapesOfMarks) {
    const struct {
        ui::Point at;
        ui::Point p;
    } points[] = {{{50, 25}, {0.5, 0.25}}, {{-10, 30}, {0, 0.3}}, {{120, 80}, {1, 0.8}}, {{40, -5}, {0.4, 0}}};
    for (const auto& c : points) EXPECT_EQ(Annotation::normalised(c.at, {100, 100}), c.p);

    // The pen adds points; the arrow and the box move their second one.
    std::optional<AnnotationMark> pen, box;
    for (ui::Point p : {ui::Point{0.1, 0.1}, {0.2, 0.2}, {0.3, 0.1}}) {
        Annotation::drag(pen, Tool::pen, 2, p);
        Annotation::drag(box, Tool::box, 1, p);
    }
    EXPECT_EQ(pen->points.size(), 4u);  // the first point twice, then two more
    EXPECT_EQ(box->points, (std::vector<ui::Point>{{0.1, 0.1}, {0.3, 0.1}}));
    EXPECT_EQ(box->color, 1);

    // An arrow gets its head only when longer than 2.5 units.
    const ui::Size size{100, 100};
    const AnnotationMark shortArrow{Tool::arrow, 0, {{0.5, 0.5}, {0.57, 0.5}}};
    const AnnotationMark longArrow{Tool::arrow, 0, {{0.1, 0.5}, {0.9, 0.5}}};
    const Rect shaft = Annotation::path(shortArrow, 3, size).boundingRect();
    EXPECT_NEAR(shaft.height, 0, 1e-9);
    const Rect headed = Annotation::path(longArrow, 3, size).boundingRect();
    // The head's two lines, 15 long at pi/7 from the shaft, reach back and to both sides of the tip.
    EXPECT_NEAR(headed.height, 2 * 15 * std::sin(std::numbers::pi / 7), 1e-6);
    EXPECT_NEAR(headed.maxX(), 90, 1e-6);
    EXPECT_TRUE(Annotation::path(AnnotationMark{Tool::box, 0, {}}, 3, size).elements().empty());
}

TEST(CaptureAnnotation, ThePictureHandedBackKeepsItsSizeAndCarriesTheMarks) {
    ManualMainLoop loop;
    // No marks: the picture itself.
    const Bitmap small = grey(300, 200);
    const auto same = Annotation::render(small, {});
    ASSERT_TRUE(same);
    EXPECT_EQ(same->rgba, small.rgba);

    // A box on a 2x picture 3,200 pixels wide: drawn at its pixels with lines of 3,200 / 300 ≈ 10.7.
    const Bitmap big = grey(3200, 1000, 2);
    const AnnotationMark box{Tool::box, 0, {{0.25, 0.2}, {0.75, 0.8}}};
    const auto marked = Annotation::render(big, {box});
    ASSERT_TRUE(marked);
    EXPECT_EQ(marked->width, 3200);
    EXPECT_EQ(marked->height, 1000);
    EXPECT_EQ(marked->scale, 2);
    int run = 0;
    for (int x = 780; x < 820; ++x) run += reddish(*marked, x, 500);
    EXPECT_GE(run, 9);
    EXPECT_LE(run, 12);
    EXPECT_FALSE(reddish(*marked, 1600, 500));  // inside the box, the picture
    test::TempDir dir;
    EXPECT_TRUE(marked->savePNG(test::artifactsDir() / "annotation-export.png"));
}

TEST(CaptureAnnotation, TheEditorDrawsUndoesAndAnswersDoneOrCancel) {
    ManualMainLoop loop;
    auto picture = std::make_shared<const Bitmap>(grey(600, 400));
    std::vector<std::optional<Bitmap>> answers;
    ViewGraph graph;
    graph.setRoot(View(CaptureAnnotationView{picture, [&](std::optional<Bitmap> b) { answers.push_back(std::move(b)); }})
                      .frame(600, 456));
    const ui::Size window{600, 456};
    graph.render(window);
    const Rect surface = *frameOfTag(graph.inspect(window), "annotate.surface");
    EXPECT_EQ(surface.width, 600);
    EXPECT_EQ(surface.height, 400);
    // An arrow, undone: Done hands back the picture as it was.
    auto dragOn = [&](ui::Point a, ui::Point b) {
        ASSERT_TRUE(graph.pointerDown({surface.x + a.x, surface.y + a.y}));
        graph.pointerMove({surface.x + (a.x + b.x) / 2, surface.y + (a.y + b.y) / 2});
        graph.pointerMove({surface.x + b.x, surface.y + b.y});
        graph.pointerUp({surface.x + b.x, surface.y + b.y});
        graph.render(window);
    };
    dragOn({100, 300}, {300, 120});
    auto click = [&](const char* tag) {
        const Rect r = *frameOfTag(graph.inspect(window), tag);
        return graph.click({r.midX(), r.midY()});
    };
    graph.key(KeyEvent{Key::character, "z", Modifiers{.command = true}});
    graph.render(window);
    ASSERT_TRUE(click("annotate.done"));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->rgba, picture->rgba);
    answers.clear();
    // Two arrows, the second dragged past the picture's edge, where it stops.
    dragOn({100, 300}, {300, 120});
    dragOn({350, 100}, {700, 300});
    graph.render(window, 2).savePNG(test::artifactsDir() / "annotation-editor.png");
    ASSERT_TRUE(click("annotate.done"));
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0]);
    EXPECT_EQ(answers[0]->width, 600);
    EXPECT_NE(answers[0]->rgba, picture->rgba);

    graph.key(KeyEvent{Key::escape});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_FALSE(answers[1]);
}

// The toolbar starts at the window's edge (there are no title-bar buttons to leave room for) and keeps every control
// whole and apart down to the narrowest editor window, 420 points, which every capture under 420 points gets.
TEST(CaptureAnnotation, TheToolbarFitsTheNarrowestWindow) {
    ManualMainLoop loop;
    auto picture = std::make_shared<const Bitmap>(grey(120, 80));
    const char* controls[] = {"annotate.tool.0", "annotate.tool.1", "annotate.tool.2", "annotate.colour.0",
                              "annotate.colour.3", "annotate.undo", "annotate.cancel", "annotate.done"};
    auto layout = [&](double width) {
        ViewGraph graph;
        graph.setRoot(View(CaptureAnnotationView{picture, [](std::optional<Bitmap>) {}}).frame(width, 56 + 80));
        const ui::Size window{width, 56 + 80};
        graph.render(window);
        std::map<std::string, Rect> frames;
        for (const char* tag : controls)
            if (auto f = frameOfTag(graph.inspect(window), tag)) frames[tag] = *f;
        if (width == 420) graph.render(window, 2).savePNG(test::artifactsDir() / "annotation-toolbar-420.png");
        return frames;
    };
    const auto wide = layout(1100);
    ASSERT_EQ(wide.size(), std::size(controls));
    for (double width : {420.0, 520.0, 700.0}) {
        SCOPED_TRACE(width);
        const auto frames = layout(width);
        ASSERT_EQ(frames.size(), std::size(controls));
        EXPECT_LE(frames.at("annotate.tool.0").x, 20);
        double previousRight = 0;
        for (const char* tag : controls) {
            const Rect& r = frames.at(tag);
            EXPECT_GE(r.x, previousRight) << tag << " overlaps the control before it";
            EXPECT_LE(r.maxX(), width) << tag << " runs past the window";
            EXPECT_NEAR(r.width, wide.at(tag).width, 0.5) << tag << " is squeezed";
            previousRight = r.maxX();
        }
    }
}

}  // namespace
}  // namespace lf
