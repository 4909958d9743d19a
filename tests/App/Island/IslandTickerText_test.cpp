// The focused card's ticker on the open island: the current step's text as the row lays it out and draws it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <QImage>

#include "App/Island/IslandTree.h"
#include "App/Island/KeptPicture.h"
#include "Platform/UI/detail/Core.h"

using namespace lf;
using namespace lf::test;

namespace {

// The line a text element shows at a proposal: what it is drawn as at its frame (laid out as its cache holds it),
// or laid out anew at a width.
std::string shownAt(const ui::detail::Element* e, const ui::ProposedSize& p, bool cached) {
    const std::string s = ui::detail::textLayoutAt(e, p, cached);
    const std::string mark = "; shown as \"";
    const size_t at = s.find(mark);
    return at == std::string::npos ? std::string() : s.substr(at + mark.size(), s.size() - at - mark.size() - 1);
}

// The text elements showing `text` that start at the leading edge of `within` (root coordinates) and end in it (the
// rolling rows are moved up and down by offsets their elements' frames do not hold).
void textsShowing(const ui::detail::Element* e, ui::Point origin, const std::string& text, const ui::Rect& within,
                  std::vector<const ui::detail::Element*>& out) {
    const ui::Point at{origin.x + e->frame.x, origin.y + e->frame.y};
    if (!ui::detail::textLayoutAt(e, ui::ProposedSize{}).empty() && e->displayText() == text &&
        std::abs(at.x - within.x) < 0.01 && at.x + e->frame.width <= within.x + within.width + 0.5)
        out.push_back(e);
    std::vector<ui::detail::Element*> kids;
    e->children(kids);
    for (const auto* k : kids) textsShowing(k, at, text, within, out);
}

}  // namespace

// The row offers its text what is left beside the icon and its spacing (18 points); a step longer than that is cut
// at its tail to what fits there, and both of its texts (the shimmer and the plain one) are drawn cut so: the row
// measuring its text again at the narrower width the cut reported cut it one grapheme shorter each time, three
// times over ("--shard" drawn as "--sh" where the row offered 184 points).
TEST(IslandTickerText, TheCurrentStepIsCutToWhatFitsBesideItsIcon) {
    const std::vector<std::string> steps = {
        "Tests \u00b7 npm test -- --shard=25 --reporter=dot --bail",
        "Bash \u00b7 cd /w/proj && make -j8 test ARGS=--output-on-failure",
        "Read \u00b7 Platform/UI/detail/TextEditing.cpp lines 1-400",
        "Edit \u00b7 \u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0648\u0634\u0643\u0631\u0627 "
        "\u062c\u0632\u064a\u0644\u0627 \u0644\u0643\u0645 \u062c\u0645\u064a\u0639\u0627 ok",
    };
    for (const std::string& step : steps) {
        for (double panel : {720.0, 640.0}) {
            SCOPED_TRACE(step + " on a panel of " + std::to_string(panel));
            IslandTree t;
            t.view->size = {panel, 560};
            t.focusTask("claude", {"Read \u00b7 README.md", step});
            t.show(IslandView::overview);
            t.w.shell.loop.advance(2);
            t.view->refresh();
            t.view->graph.draw(t.view->size, 1);
            const std::optional<ui::Rect> row = t.view->frame("ticker.rowB");
            ASSERT_TRUE(row.has_value());
            ASSERT_NE(t.view->text("ticker.rowB").find(step), std::string::npos) << t.view->text("ticker.rowB");
            std::vector<const ui::detail::Element*> texts;
            textsShowing(t.view->graph.graph().rootElement(), {0, 0}, step,
                         ui::Rect{row->x + 12 + 6, row->y, row->width - 12 - 6, row->height}, texts);
            ASSERT_EQ(texts.size(), 2u);  // the shimmer and the plain text
            const double offered = row->width - 12 - 6;
            ASSERT_GT(offered, 100);
            const std::string fits = shownAt(texts.front(), ui::ProposedSize{offered, std::nullopt}, false);
            ASSERT_FALSE(fits.empty()) << "the step fits whole in " << offered;
            for (const auto* e : texts) {
                EXPECT_LE(e->frame.width, offered + 0.01);
                EXPECT_EQ(shownAt(e, ui::ProposedSize(e->frame.size()), true), fits) << "offered " << offered;
            }
        }
    }
}

// Steps cut at their tail rolling in, frame after frame: the ticker's kept picture holds what a whole repaint draws
// there, at scales 1, 1.5 and 2 (a cut line is measured on one thread, laid out for the width it measured, and
// painted on either).
TEST(IslandTickerText, CutStepsRollingInKeepThePixelsOfAWholeRepaint) {
    const std::vector<std::string> coming = {
        "Tests \u00b7 npm test -- --shard=25 --reporter=dot --bail",
        "Bash \u00b7 cd /w/proj && make -j8 test ARGS=--output-on-failure",
        "Edit \u00b7 office affine fjord efficient waffle fifty flows",
    };
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("at scale " + std::to_string(scale));
        // Two islands given the same steps at the same times: one painted kept, frame after frame, the other painted
        // whole at every frame, so what a partial painting leaves for the next frame is never mended by a whole one.
        IslandTree t, reference;
        std::vector<std::string> steps = {"Read \u00b7 README.md", "Grep \u00b7 survey|damage in Platform/UI/detail"};
        for (IslandTree* tree : {&t, &reference}) {
            tree->focusTask("claude", steps);
            tree->show(IslandView::overview);
        }
        ui::detail::Graph& g = t.view->graph.graph();
        ui::detail::Graph& wholeGraph = reference.view->graph.graph();
        const ui::Size size = t.view->size;
        const std::optional<ui::Rect> row = t.view->frame("ticker.rowB");
        ASSERT_TRUE(row.has_value());
        // The ticker's box, with the lines rolling out above it and in below it.
        const QRect box = QRectF((row->x - 2) * scale, (row->y - 30) * scale, (row->width + 4) * scale, 84 * scale)
                              .toAlignedRect();
        KeptPicture picture;
        for (const std::string& step : coming) {
            const QImage before = picture.image.copy(box);
            steps.push_back(step);
            t.focusTask("claude", steps);
            reference.focusTask("claude", steps);
            for (int f = 0; f < 45; ++f) {
                t.w.shell.loop.advance(1.0 / 60);
                reference.w.shell.loop.advance(1.0 / 60);
                picture.draw(g, size, scale);
                wholeGraph.frame(size);
                QImage whole(picture.image.size(), QImage::Format_ARGB32_Premultiplied);
                whole.setDevicePixelRatio(scale);
                ui::detail::paintFrame(wholeGraph, whole, size, scale, false);
                int differing = 0;
                for (int y = box.top(); y <= box.bottom(); ++y)
                    for (int x = box.left(); x <= box.right(); ++x)
                        differing += picture.image.pixel(x, y) != whole.pixel(x, y);
                EXPECT_EQ(differing, 0) << step << ", frame " << f;
            }
            EXPECT_NE(picture.image.copy(box), before) << step << " did not roll in";
        }
    }
}
