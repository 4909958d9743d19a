/*
 * Checks what the pill draws and how it answers the pointer, without a window system. The first
 * tests build a bare model and ask for the derived look, capsule size or clock text. The later
 * ones pass a model, audio bands and level smoother to a real view, then render it to a bitmap or
 * drive it through a view graph. Model fields must be set before the view is rendered, since
 * phase, edge, hover and note together decide the layout. Pixel positions are worked out from the
 * canvas size, so the geometry in the view and the offsets here have to change together.
 */
#include "App/Dictation/FlowPillView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "App/Dictation/FlowAudioBands.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/TextMetrics.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

namespace lf {
namespace {

using namespace ui;
using Phase = FlowPillModel::Phase;
using Look = FlowPillView::Look;

// One pill's full state. The view shares these objects by pointer, so a test can change the model
// after the view was made and the view reads the new values.
struct Pill {
    // Declared first, so it is constructed before the shared state below and destroyed after it.
    ManualMainLoop loop;
    std::shared_ptr<FlowPillModel> model = std::make_shared<FlowPillModel>();
    std::shared_ptr<FlowAudioBands> bands = std::make_shared<FlowAudioBands>();
    std::shared_ptr<FlowLevelSmoother> smoother = std::make_shared<FlowLevelSmoother>();

    Pill() { model->keyLabel = "Right Alt"; }
    View view() const { return FlowPillView{model, bands, smoother}; }
    // Follows the model's current edge: a side edge needs a differently shaped canvas, so the edge
    // must be set before this is read.
    Size canvas() const { return FlowPillController::size(*model->edge); }
    // Speech-like levels: a few bands lit by a chord.
    void speak() {
        // One buffer of 1024 samples at 48 kHz. Each tone makes a whole number of cycles in it, so
        // its energy stays in one frequency bin; bin 4, for example, is 4 * 48000 / 1024 = 187.5
        // Hz.
        AudioPCMBuffer b{48000, {std::vector<float>(1024)}};
        for (size_t i = 0; i < 1024; ++i) {
            double v = 0;
            // Five tones of amplitude 0.02 add up to 0.1 at most, far from clipping.
            for (double bin : {4.0, 9.0, 18.0, 30.0, 55.0}) v += 0.02 * std::sin(2 * std::numbers::pi * bin * double(i) / 1024);
            b.channels[0][i] = float(v);
        }
        // The bands must have their levels before a frame is drawn, because the smoother moves the
        // bars towards them.
        bands->consume(b);
        // As if the bars had run for a while: the next frame reaches its goals.
        smoother->last = Clock::shared().now() - 1;
    }
    Bitmap render(const std::string& name) const {
        const Size size = canvas();
        // The mid-grey backdrop lets checks tell darker fill from lighter rims. At scale 2 each
        // point covers two pixels, while Bitmap::at is still given positions in points.
        Bitmap b = renderToImage(ZStack({View(Color::hex("#5A6170")), view()}).frame(size.width, size.height), size, 2);
        EXPECT_TRUE(b.savePNG(test::artifactsDir() / name)) << name;
        return b;
    }
};

TEST(FlowPillView, LookFollowsPhaseNoteAndHover) {
    struct Case {
        Phase phase;
        bool note, hovered;
        Look look;
    };
    // The order of precedence: any phase other than idle decides the look alone, then a running
    // note wins over hover, and hover opens the toolbar only on an idle pill without a note.
    const Case cases[] = {
        {Phase::idle, false, false, Look::resting},   {Phase::idle, false, true, Look::toolbar},
        {Phase::idle, true, true, Look::note},        {Phase::listening, false, false, Look::live},
        {Phase::thinking, true, true, Look::live},    {Phase::locked, false, true, Look::handsFree},
        {Phase::failed, false, false, Look::message}, {Phase::pastedAgain, true, false, Look::message},
    };
    for (const auto& c : cases) {
        FlowPillModel m;
        m.phase = c.phase;
        m.hovered = c.hovered;
        // For the look it only matters that a start time is set, so any number will do.
        if (c.note) m.noteStartedAt = 1000.0;
        EXPECT_EQ(FlowPillView::look(m), c.look) << int(c.phase) << c.note << c.hovered;
    }
}

TEST(FlowPillView, CapsuleSizesAlongAndAcrossTheEdge) {
    struct Case {
        Phase phase;
        bool note, hovered, hours;
        Size bottom, side;
    };
    const double empty = FlowPillView::messageWidth("");
    EXPECT_EQ(empty, 59);
    // A message capsule is as wide as its text, rounded up to a whole point, plus 59 for
    // everything around it. Text 60.2 points wide would give 61 + 59 = 120.
    const double failed = FlowPillView::messageWidth(*FlowPillView::messageText(Phase::failed));
    EXPECT_EQ(failed, std::ceil(textWidth(L("flow.failed"), Font::system(12, Weight::medium))) + 59);
    // Sizes are width by height, so on a side edge the long dimension moves to the height. Two
    // looks don't simply swap: a note is 128 long there with or without hours, against 136 or 152
    // along the bottom, and a failure takes a fixed 76 instead of the width of its text.
    const Case cases[] = {
        {Phase::idle, false, false, false, {44, 8}, {8, 44}},
        {Phase::idle, false, true, false, {150, 34}, {34, 150}},
        {Phase::idle, true, false, false, {136, 34}, {34, 128}},
        {Phase::idle, true, false, true, {152, 34}, {34, 128}},
        {Phase::listening, false, false, false, {118, 34}, {34, 118}},
        {Phase::locked, false, false, false, {158, 34}, {34, 158}},
        {Phase::failed, false, false, false, {failed, 34}, {34, 76}},
    };
    for (const auto& c : cases) {
        FlowPillModel m;
        m.phase = c.phase;
        m.hovered = c.hovered;
        m.noteHours = c.hours;
        if (c.note) m.noteStartedAt = 1000.0;
        EXPECT_EQ(FlowPillView::capsuleSize(m), c.bottom) << int(c.phase);
        // The model starts on the bottom edge, so the first size is taken before this line and the
        // second after it.
        m.edge = FlowPillEdge::left;
        EXPECT_EQ(FlowPillView::capsuleSize(m), c.side) << int(c.phase);
    }
}

TEST(FlowPillView, NoteClockText) {
    // Negative times are held at zero, fractions are dropped, and the hour field appears from 3600
    // on. 37230.5 is 10 * 3600 + 20 * 60 + 30.5, hence 10:20:30.
    const std::pair<double, std::string> cases[] = {
        {-5, "0:00"}, {0, "0:00"}, {59.9, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {37230.5, "10:20:30"},
    };
    for (const auto& [s, text] : cases) EXPECT_EQ(flowNoteClock(s), text) << s;
}

// One PNG per look and edge, for a person to look at; the pixels checked are the ones the looks are known by.
TEST(FlowPillView, RendersEveryLookOnTheBottomAndSideEdges) {
    for (FlowPillEdge edge : kAllFlowPillEdges) {
        const std::string e = rawValue(edge);
        // Each picture gets a new pill, so no phase, tip or smoother state carries over. The edge
        // is set before the arrangement runs, and the returned pointer keeps the pill alive until
        // the render call chained to it has finished.
        auto make = [&](auto arrange) {
            auto p = std::make_unique<Pill>();
            p->model->edge = edge;
            arrange(*p);
            return p;
        };
        const Size size = FlowPillController::size(edge);
        // The capsule's centre, 2 points off the edge.
        const Point centre = edge == FlowPillEdge::bottom ? Point{size.width / 2, size.height - 2 - 17}
                             : edge == FlowPillEdge::left ? Point{2 + 17, size.height / 2}
                                                          : Point{size.width - 2 - 17, size.height / 2};

        // The arrangement is empty: an untouched model is idle, without hover or note, which is
        // the resting look.
        Bitmap resting = make([](Pill&) {})->render("pill-" + e + "-resting.png");
        // The same 2-point gap as above, but only 4 points to the middle, because the resting bar
        // is 8 points thick instead of 34.
        const Point restingCentre = edge == FlowPillEdge::bottom ? Point{size.width / 2, size.height - 2 - 4}
                                    : edge == FlowPillEdge::left ? Point{2 + 4, size.height / 2}
                                                                 : Point{size.width - 2 - 4, size.height / 2};
        // A faint bar: darker than the backdrop, far lighter than an open capsule.
        EXPECT_LT(resting.at(restingCentre.x, restingCentre.y).green, 0.4) << e;
        EXPECT_GT(resting.at(restingCentre.x, restingCentre.y).green, 0.2) << e;
        // Its bright rim along the long side, 0.6 points inside the bar, lighter than the backdrop (green 0.38):
        // what shows the resting pill on a dark desktop.
        const Point restingRim = edge == FlowPillEdge::bottom ? Point{size.width / 2, size.height - 2 - 8 + 0.6}
                                 : edge == FlowPillEdge::left ? Point{2 + 8 - 0.6, size.height / 2}
                                                              : Point{size.width - 2 - 8 + 0.6, size.height / 2};
        EXPECT_GT(resting.at(restingRim.x, restingRim.y).green, 0.5) << e << ": no rim on the resting bar";

        make([](Pill& p) { p.model->hovered = true; })->render("pill-" + e + "-toolbar.png");
        // 754 seconds is 12 * 60 + 34, so the picture shows a clock at about 12:34.
        make([](Pill& p) { p.model->noteStartedAt = Clock::shared().now() - 754; })->render("pill-" + e + "-note.png");

        Bitmap live = make([](Pill& p) {
                          p.model->phase = Phase::listening;
                          p.speak();
                      })->render("pill-" + e + "-listening.png");
        // Somewhere along the capsule a bar rises well above a dot's height.
        int whitish = 0;
        // Samples a line parallel to the capsule, 6 points off its middle. The capsule is 118
        // points long here, 59 to each end, so 50 each way stays inside it. Bar positions needn't
        // be known: more than two bright samples are enough.
        for (int i = -50; i <= 50; ++i) {
            const double along = double(i);
            const Point at = edge == FlowPillEdge::bottom ? Point{centre.x + along, centre.y - 6}
                                                          : Point{centre.x - 6, centre.y + along};
            if (live.at(at.x, at.y).green > 0.8) ++whitish;
        }
        EXPECT_GT(whitish, 2) << e;

        Bitmap handsFree = make([](Pill& p) {
                               p.model->phase = Phase::locked;
                               p.speak();
                           })->render("pill-" + e + "-handsfree.png");
        // The orange ring along the capsule's long side.
        const Point rim = edge == FlowPillEdge::bottom ? Point{centre.x, centre.y - 16.3}
                                                       : Point{centre.x - 16.3, centre.y};
        // The sample lies 0.7 points inside the capsule's outer edge, since half its thickness is
        // 17. High red with low blue singles out orange: a dark fill would fail the first check
        // and a white line the second.
        const Color ring = handsFree.at(rim.x, rim.y);
        EXPECT_GT(ring.red, 0.6) << e;
        EXPECT_LT(ring.blue, 0.4) << e;

        make([](Pill& p) { p.model->phase = Phase::thinking; })->render("pill-" + e + "-thinking.png");
        make([](Pill& p) { p.model->phase = Phase::failed; })->render("pill-" + e + "-failed.png");
        make([](Pill& p) { p.model->phase = Phase::pastedAgain; })->render("pill-" + e + "-pasted-again.png");
        // The tip is put into the model directly, so the bubble can be drawn without moving a
        // pointer over a button.
        make([](Pill& p) {
            p.model->hovered = true;
            p.model->tooltip = L("flow.tip.note");
        })->render("pill-" + e + "-tooltip.png");
        make([](Pill& p) {
            p.model->phase = Phase::failed;
            p.model->announcement = FlowAnnouncement::make("mic.slash.fill", "#FF6B6B", L("flow.ann.mic"), L("flow.ann.settings"));
        })->render("pill-" + e + "-announcement.png");
    }
}

TEST(FlowPillView, PillButtonTipsFollowThePointer) {
    Pill p;
    p.model->hovered = true;
    int dictated = 0;
    p.model->dictate = [&] { ++dictated; };
    // The harness builds its view from p through a reference, so p has to be declared first and
    // outlive it.
    test::ViewHarness h([&] { return p.view(); }, p.canvas());
    const Size size = p.canvas();
    // The toolbar's buttons sit in a row on the capsule: mascot, dictate, note, hub.
    const double y = size.height - 2 - 17;
    // Half the 150-point toolbar is 75. On a canvas 520 wide this gives 260 - 75 + 10 + 22 + 5 + 4
    // = 226, the left side of the dictate button.
    const double left = size.width / 2 - 75 + 10 + 22 + 5 + 4;  // after the inset, the mascot and its gap
    // Buttons are 28 wide with 4 between them, so the two middles fall at 240 and 272.
    const Point dictate{left + 14, y}, note{left + 28 + 4 + 14, y};
    h.graph.hover(dictate);
    EXPECT_EQ(*p.model->tooltip, std::optional<std::string>(L("flow.tip.dictate %@", std::string("Right Alt"))));
    h.graph.hover(note);
    EXPECT_EQ(*p.model->tooltip, std::optional<std::string>(L("flow.tip.note")));
    // A corner of the canvas, far from the capsule: leaving the button takes down the tip it put
    // up.
    h.graph.hover(Point{5, 5});
    EXPECT_EQ(*p.model->tooltip, std::nullopt);
    // A tip another view set meanwhile stays when the pointer leaves.
    h.graph.hover(dictate);
    // Replaces the button's tip while the pointer is still on it, so the button must compare
    // before clearing instead of clearing blindly.
    p.model->tooltip = "someone else";
    h.graph.hover(Point{5, 5});
    EXPECT_EQ(*p.model->tooltip, std::optional<std::string>("someone else"));

    EXPECT_TRUE(h.graph.click(dictate));
    EXPECT_EQ(dictated, 1);
    // An unset hook: the button takes the click and does nothing.
    h.graph.click(note);
    EXPECT_EQ(dictated, 1);
}

TEST(FlowPillView, AnnouncementCardWrapsLongTextAndDropsTheActionButtonWithoutAnAction) {
    // Much wider than any card, so it is the card's own text limit and not the canvas that makes
    // long text wrap.
    const Size canvas{900, 400};
    int n = 0;
    // Lays the card out alone at the top left, where it takes its natural size, and returns its
    // frame by tag. The counter gives every picture its own name.
    auto measure = [&](FlowAnnouncement a) {
        ViewGraph g;
        g.setRoot(View(ZStack(Alignment::topLeading(), {View(FlowAnnouncementView{a, [] {}, [] {}}).testTag("card")})));
        g.render(canvas, 1).savePNG(test::artifactsDir() / ("pill-card-" + std::to_string(n++) + ".png"));
        return *frameOfTag(g.inspect(canvas), "card");
    };
    Rect shortCard = measure(FlowAnnouncement::make("lock.fill", "#FB923C", "Short", std::nullopt));
    Rect longCard = measure(FlowAnnouncement::make("lock.fill", "#FB923C",
                                                         "many words that go on and on and on and on and on and on "
                                                         "and on and on and on and on and on and on and on"));
    Rect withAction = measure(FlowAnnouncement::make("lock.fill", "#FB923C", "Short", "Allow"));
    const double shortText = textWidth("Short", Font::system(13, Weight::medium));
    // Everything around the text is equally wide in both cards and cancels out, leaving the
    // 270-point limit minus the short text's rounded width.
    EXPECT_NEAR(longCard.width - shortCard.width, 270 - std::ceil(shortText), 1) << "the text column stops at 270";
    EXPECT_GT(longCard.height, shortCard.height + 10) << "wrapped onto more lines";
    EXPECT_GT(withAction.width, shortCard.width + 40);
}

}  // namespace
}  // namespace lf
