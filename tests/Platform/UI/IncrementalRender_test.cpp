// Frames that only time changes (timelines, running animations) repaint only where something moves; the kept
// picture must match a whole repaint pixel for pixel, and changes of state must still show everywhere.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Canvas.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"

using namespace lf;
using namespace lf::ui;

namespace {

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
                      {View(Color::hex("#202124")),
                       VStack(4, HAlign::leading, rows).padding(20).offset(0, 90),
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

size_t differingPixels(const Bitmap& a, const Bitmap& b) {
    if (a.width != b.width || a.height != b.height) return SIZE_MAX;
    size_t n = 0;
    for (size_t i = 0; i < a.rgba.size(); i += 4)
        n += std::memcmp(&a.rgba[i], &b.rgba[i], 4) != 0;
    return n;
}

}  // namespace

TEST(IncrementalRender, KeptPictureMatchesAWholeRepaintAndStateChangesShow) {
    ManualMainLoop loop;
    Model model;
    const Size size{400, 300};
    // The same scene twice on one clock: one graph repaints what moved, the other is told everything changed.
    ViewGraph kept, whole;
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
            EXPECT_EQ(r, (Rect{0, 0, 400, 300}));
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

// A spinner alone in a big window repaints its own corner and nothing else.
TEST(IncrementalRender, SpinnerRepaintsOnlyItsCorner) {
    ManualMainLoop loop;
    ViewGraph g;
    g.setClock([&loop] { return loop.clock().monotonic(); });
    g.setRoot(ZStack(Alignment::bottomTrailing(),
                     {View(Color::hex("#1B1C1F")), ProgressView().padding(20)})
                  .frame(900, 700));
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
