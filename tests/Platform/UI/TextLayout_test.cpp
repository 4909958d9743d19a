// Text as laid out, measured and drawn: line breaks, line limits, tab stops.
#include <gtest/gtest.h>
#include <malloc.h>

#include <QString>
#include <QTextBoundaryFinder>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "Platform/UI/Render.h"
#include "Platform/UI/detail/Core.h"
#include "Platform/UI/OpenURL.h"
#include "Platform/UI/View.h"
#include "support/Pixels.h"

using namespace lf::ui;

namespace {

const Font kBody = Font::system(13);
const Font kMono = Font::system(12, Weight::regular, FontDesign::monospaced);

Rect frameOf(const View& v, Size size = {600, 400}) {
    auto frames = inspect(v.testTag("t"), size);
    auto f = frameOfTag(frames, "t");
    EXPECT_TRUE(f.has_value());
    return f.value_or(Rect{});
}

// Bands of rows with ink, top to bottom: one per drawn line of text.
int inkBands(const View& v, Size size) {
    Bitmap b = renderToImage(v.foregroundColor(Color::white()), size, 2);
    int bands = 0;
    bool prev = false;
    for (int y = 0; y < b.height; ++y) {
        bool ink = false;
        for (int x = 0; x < b.width && !ink; ++x) ink = b.pixel(x, y).alpha > 0.4;
        if (ink && !prev) ++bands;
        prev = ink;
    }
    return bands;
}

double lineHeight(Font f) {
    return frameOf(Text::verbatim("Ag").font(f)).height;
}

}  // namespace

TEST(Text, LineBreaksMeasureAndDrawOneLinePerLine) {
    struct Case {
        const char* what;
        std::string text;
        std::optional<int> limit;
        int lines;  // measured
        int bands;  // drawn lines with ink (blank lines have none)
        bool ellipsis;
    };
    const std::vector<Case> cases = {
        {"one line", "cd /tmp/x", std::nullopt, 1, 1, false},
        {"two lines", "cd /tmp/x\nrm -rf build", std::nullopt, 2, 2, false},
        {"carriage return and line feed", "cd /tmp/x\r\nrm -rf build", std::nullopt, 2, 2, false},
        {"lone carriage return", "cd /tmp/x\rrm -rf build", std::nullopt, 2, 2, false},
        {"paragraph separator", "cd /tmp/x\u2029rm -rf build", std::nullopt, 2, 2, false},
        {"blank line between paragraphs", "First paragraph\n\nSecond paragraph", std::nullopt, 3, 2, false},
        {"limit above the count", "one\ntwo", 3, 2, 2, false},
        {"limit equal to the count", "one\ntwo\nthree", 3, 3, 3, false},
        {"limit counts lines after breaks", "one\ntwo\nthree\nfour", 2, 2, 2, true},
        {"limit of one", "cd /tmp/x\nrm -rf build", 1, 1, 1, true},
        {"limit cuts at a blank line", "one\n\nthree", 2, 2, 2, true},  // the ellipsis alone
        {"breaks at the end only add empty lines", "one\n", 1, 1, 1, false},
    };
    const double lh = lineHeight(kMono);
    ASSERT_GT(lh, 10);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        View v = Text::verbatim(k.text).font(kMono).lineLimit(k.limit);
        Rect f = frameOf(v);
        EXPECT_NEAR(f.height, k.lines * lh, 0.5);
        EXPECT_EQ(inkBands(v, {300, 120}), k.bands);
        // The widest line sets the width: lines are never glued together.
        double widest = 0;
        std::string line;
        std::vector<std::string> shown;
        for (char c : k.text + "\n") {
            if (c == '\n' || c == '\r') {
                shown.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        if (k.text.find("\u2029") != std::string::npos) shown = {"cd /tmp/x", "rm -rf build"};
        if (k.limit && int(shown.size()) > *k.limit) shown.resize(size_t(*k.limit));
        if (k.ellipsis) shown.back() += "\u2026";
        for (const auto& s : shown) widest = std::max(widest, frameOf(Text::verbatim(s).font(kMono)).width);
        EXPECT_NEAR(f.width, widest, 0.5);
    }
}

TEST(Text, WrappedLinesAndBreaksShareTheLineLimit) {
    // At 120 points the first paragraph wraps onto two lines; the limit counts those and the paragraphs after.
    const std::string text = "alpha beta gamma delta epsilon\nzeta\neta";
    const double lh = lineHeight(kBody);
    Rect all = frameOf(Text::verbatim(text).font(kBody).frame(FrameLimits{.maxWidth = 120}));
    int lines = int(std::lround(all.height / lh));
    EXPECT_GE(lines, 4);
    Rect three = frameOf(Text::verbatim(text).font(kBody).lineLimit(3).frame(FrameLimits{.maxWidth = 120}));
    EXPECT_NEAR(three.height, 3 * lh, 0.5);
    EXPECT_EQ(inkBands(Text::verbatim(text).font(kBody).lineLimit(3).frame(120, 200, Alignment::top()), {120, 200}),
              3);
}

TEST(Text, TabsInMonospacedTextStopOnCharacterCells) {
    const double cells9 = frameOf(Text::verbatim("12345678b").font(kMono)).width;
    const double cells17 = frameOf(Text::verbatim("1234567812345678b").font(kMono)).width;
    for (const char* s : {"a\tb", "abc\tb", "abcdefg\tb"}) {
        SCOPED_TRACE(s);
        EXPECT_NEAR(frameOf(Text::verbatim(s).font(kMono)).width, cells9, 0.5);
    }
    EXPECT_NEAR(frameOf(Text::verbatim("abcdefgh\tb").font(kMono)).width, cells17, 0.5);
    EXPECT_NEAR(frameOf(Text::verbatim("a\tb\nabc\tb").font(kMono)).width, cells9, 0.5);
}

TEST(Text, ALinkRunTakesClicksOverItsOwnGlyphsOnly) {
    struct Case {
        const char* what;
        Text text;
        std::string before;  // the text in front of the link on its line
        std::string label;
        int line;  // the link's line
    };
    const std::vector<Case> cases = {
        {"markdown", Text::key("Read [the guide](https://example.com/guide) first"), "Read ", "the guide", 0},
        {"after a break", Text::key("Two lines:\n[the guide](https://example.com/guide)"), "", "the guide", 1},
    };
    const double lh = lineHeight(kBody);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<std::string> opened;
        ViewGraph g;
        OpenURLAction open = [&](const std::string& url) {
            opened.push_back(url);
            return true;
        };
        g.setRoot(k.text.font(kBody).testTag("t").frame(400, 100, Alignment::topLeading()).environment(kOpenURL, open));
        auto f = frameOfTag(g.inspect({400, 100}), "t");
        ASSERT_TRUE(f.has_value());
        const double x0 = k.before.empty() ? 0 : frameOf(Text::verbatim(k.before).font(kBody)).width;
        const double w = frameOf(Text::verbatim(k.label).font(kBody)).width;
        const double y = f->y + (k.line + 0.5) * lh;
        EXPECT_FALSE(g.click({f->x + x0 + w + 8, y}));  // past the link
        EXPECT_FALSE(g.click({f->x + x0 + w / 2, y + (k.line ? -lh : lh)}));  // the line above or below
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(g.click({f->x + x0 + w / 2, y}));
        EXPECT_TRUE(g.click({f->x + x0 + 2, y}));
        EXPECT_EQ(opened, (std::vector<std::string>{"https://example.com/guide", "https://example.com/guide"}));
    }
}

// Many long texts drawn on one painting thread: its text caches stay within their bytes (and the heap they hold with
// them: the sizes they count are not below what the layouts take), and a text whose layouts went is measured and
// drawn as it was.
TEST(Text, TextCachesStayWithinTheirBytesAndAnEvictedTextDrawsAsBefore) {
    namespace d = lf::ui::detail;
    d::runOnPaintThread([] {
        auto page = [](int n) {
            std::string s = "Page " + std::to_string(n) + ":";
            const char* words[] = {"island", "card", "shadow", "layout", "glyph", "line", "break", "text"};
            for (int i = 0; s.size() < 5000; ++i) s += std::string(" ") + words[(i * 7 + n) % 8];
            return Text::verbatim(s).font(kBody).frame(420.0, std::nullopt, Alignment::topLeading());
        };
        const Size size{440, 1500};
        const Bitmap first = renderToImage(page(0), size, 2);
        const Rect firstFrame = frameOf(page(0), size);
        const size_t heapBefore = mallinfo2().uordblks;
        const int pages = 80;
        for (int n = 1; n <= pages; ++n) {
            renderToImage(page(n), size, 2);
            const d::CacheUse fit = d::textFitCacheUse(), painted = d::paintedTextCacheUse();
            ASSERT_LE(fit.bytes, fit.budget) << n;
            ASSERT_LE(painted.bytes, painted.budget) << n;
        }
        const d::CacheUse painted = d::paintedTextCacheUse();
        EXPECT_LT(painted.entries, size_t(pages));  // some went
        // Signed: the heap may end below where it started (a repeated run starts with full caches).
        const long long grown = (long long)mallinfo2().uordblks - (long long)heapBefore;
        EXPECT_LT(grown, (long long)(d::kTextFitCacheBudget + d::kPaintedTextCacheBudget + (size_t(2) << 20)));
        const Bitmap again = renderToImage(page(0), size, 2);
        size_t differing = 0;
        for (size_t i = 0; i < first.rgba.size(); ++i) differing += first.rgba[i] != again.rgba[i];
        EXPECT_EQ(differing, 0u);
        const Rect f = frameOf(page(0), size);
        EXPECT_EQ(f.width, firstFrame.width);
        EXPECT_EQ(f.height, firstFrame.height);
    });
}

// A text measured at several widths it fits in (a row or a frame trying it at each) is laid out on its ideal lines
// once and measures the same at each; one too narrow for it is wrapped. With a line limit too.
TEST(Text, ATextMeasuredAtWidthsItFitsIsLaidOutOnItsLinesOnce) {
    namespace d = lf::ui::detail;
    static int serial = 0;
    for (std::optional<int> limit : {std::optional<int>(), std::optional<int>(2)}) {
        SCOPED_TRACE(limit ? "two lines at most" : "no limit");
        const std::string words = "Bash make test of the island " + std::to_string(++serial);  // laid out before by none
        auto at = [&](double width) {
            Text t = Text::verbatim(words).font(kBody);
            const View text = limit ? View(t.lineLimit(*limit)) : View(t);
            auto f = frameOfTag(inspect(text.testTag("t").frame(width, 60.0, Alignment::topLeading()), {500, 100}), "t");
            EXPECT_TRUE(f.has_value());
            return f.value_or(Rect{});
        };
        const uint64_t before = d::textLayoutsMade();
        const Rect wide = at(400);
        EXPECT_EQ(d::textLayoutsMade() - before, 1u);
        for (double width : {330.0, 260.0}) {
            const Rect f = at(width);
            EXPECT_EQ(f.width, wide.width) << width;
            EXPECT_EQ(f.height, wide.height) << width;
        }
        EXPECT_EQ(d::textLayoutsMade() - before, 1u) << "laid out again at another width it fits in";
        ASSERT_LT(wide.width, 260);
        const Rect narrow = at(110);
        EXPECT_GT(d::textLayoutsMade() - before, 1u) << "wrapped";
        EXPECT_LE(narrow.width, 110);
        EXPECT_GT(narrow.height, 1.5 * wide.height);
    }
}

// Text filled with a gradient that moves at every frame (a shimmer's highlight sweeping across it) keeps its layout
// from frame to frame and fills its glyphs with each frame's gradient: pixel for pixel what a layout made anew for
// each gradient draws (one line, a line cut short with an ellipsis, lines wrapped, tabular digits in runs of their
// own), at scale 1 and 2, while the painted-text cache holds one entry for it instead of one per frame.
TEST(Text, TextFilledWithAMovingGradientKeepsItsLayoutAndDrawsAsOneLaidOutAnew) {
    namespace d = lf::ui::detail;
    struct Case {
        const char* what;
        std::function<View(const ShapeStyle&)> view;
        Size size;
    };
    const std::string words = "Edits the parser, then runs every test of the island and its cards";
    const std::vector<Case> cases = {
        {"one line",
         [](const ShapeStyle& s) { return Text::verbatim("Bash make test 40").font(Font::system(13, Weight::medium)).foregroundStyle(s); },
         {200, 30}},
        {"cut short",
         [&](const ShapeStyle& s) {
             return Text::verbatim(words)
                 .font(Font::system(13, Weight::medium))
                 .foregroundStyle(s)
                 .lineLimit(1)
                 .truncationMode(TruncationMode::tail)
                 .frame(140.0, std::nullopt, Alignment::leading());
         },
         {160, 30}},
        {"wrapped",
         [&](const ShapeStyle& s) {
             return Text::verbatim(words).font(kBody).foregroundStyle(s).frame(150.0, std::nullopt, Alignment::topLeading());
         },
         {170, 120}},
        {"tabular digits",
         [](const ShapeStyle& s) {
             return Text::verbatim("Run 1024 of 2048").font(Font::system(12).monospacedDigit()).foregroundStyle(s);
         },
         {200, 30}},
    };
    for (const Case& c : cases) {
        for (const double scale : {1.0, 2.0}) {
            SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(scale));
            double p = 0;
            const std::function<View()> root = [&] {
                const Color grey = Color::hex("#7c818a");
                Gradient band({{grey, std::max(p - 0.3, 0.0)},
                               {Color::hex("#F2F3F5"), std::min(std::max(p, 0.0), 1.0)},
                               {grey, std::min(p + 0.3, 1.0)}});
                return View(ZStack({View(Color::hex("#141518")),
                                    c.view(LinearGradient{band, UnitPoint::leading(), UnitPoint::trailing()})}));
            };
            ViewGraph kept, anew;
            anew.graph().keepTextLayoutAcrossFills = false;
            kept.setRoot(root);
            anew.setRoot(root);
            // On both threads that paint frames (the painting thread, and this one for a change of a few rows).
            auto entries = [] {
                size_t n = d::paintedTextCacheUse().entries;
                d::runOnPaintThread([&n] { n += d::paintedTextCacheUse().entries; });
                return n;
            };
            auto at = [](int f) { return -0.1 + 1.2 * f / 24; };
            const size_t before = entries();
            std::vector<Bitmap> frames;
            for (int f = 0; f <= 24; ++f) {
                p = at(f);
                kept.graph().invalidate();  // a new gradient
                frames.push_back(kept.render(c.size, scale));
                ASSERT_EQ(frames.back().width, int(c.size.width * scale));
            }
            const size_t afterKept = entries();
            EXPECT_LE(afterKept, before + 2);  // one layout, on each thread that painted it
            for (int f = 0; f <= 24; ++f) {
                p = at(f);
                anew.graph().invalidate();
                const Bitmap b = anew.render(c.size, scale);
                size_t differing = 0;
                for (size_t i = 0; i < b.rgba.size(); ++i) differing += frames[size_t(f)].rgba[i] != b.rgba[i];
                EXPECT_EQ(differing, 0u) << "at " << p;
            }
            // The layouts made anew: one per gradient (laid out in points, those of scale 1 serve scale 2).
            if (scale == 1) EXPECT_GE(entries(), afterKept + 20);
        }
    }
}

namespace {

// The text element a graph of `v` laid out, at the root or under it.
const lf::ui::detail::Element* textElementIn(const lf::ui::detail::Element* e) {
    if (!lf::ui::detail::textLayoutAt(e, ProposedSize{}).empty()) return e;
    std::vector<lf::ui::detail::Element*> kids;
    e->children(kids);
    for (const auto* k : kids)
        if (const auto* t = textElementIn(k)) return t;
    return nullptr;
}

}  // namespace

// A text of one line measured at many widths (a row asks its least width, its share, then what it took, each
// narrower than the last as the text is cut shorter) is shaped once for them all: each width's layout (size, line
// metrics and extent, the cut line's text) is the one a layout made anew at that width gives, whatever widths came
// before, for scripts, runs of several fonts, tabs, spaces at the ends, breaks, and widths in and out of order; and
// so is its line unwrapped (no width). Measured at no width (its size alone) and then drawn there, it is drawn as
// laid out anew.
TEST(Text, ALineMeasuredAtManyWidthsIsLaidOutAsLaidOutAnewAtEach) {
    namespace d = lf::ui::detail;
    struct Reset {
        ~Reset() { d::setOpenLineLayouts(true); }
    } reset;
    const std::vector<std::pair<const char*, Text>> texts = {
        {"a step", Text::verbatim("Tests \u00b7 npm test -- --shard=25").font(Font::system(13, Weight::medium))},
        {"one letter", Text::verbatim("a").font(kBody)},
        {"spaces only", Text::verbatim("     ").font(kBody)},
        {"spaces at the ends", Text::verbatim("  make  test   ").font(kBody)},
        {"one long word", Text::verbatim("averylongwordwithoutanyspacewhatsoever").font(kBody)},
        {"ligatures", Text::verbatim("office fifty flows --> waffle").font(Font::system(15))},
        {"a break", Text::verbatim("first line\nsecond line").font(kBody)},
        {"a break at the end", Text::verbatim("first line\n").font(kBody)},
        {"tabs", Text::verbatim("make\ttest\t--all").font(kMono)},
        {"ideographs", Text::verbatim("\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059").font(kBody)},
        {"right to left", Text::verbatim("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ok")
                              .font(kBody)},
        {"emoji", Text::verbatim("done \U0001F600 with \U0001F44D\U0001F3FD it").font(kBody)},
        {"runs of fonts", Text::verbatim("Edit ").font(Font::system(11)) +
                              Text::verbatim("Graph.cpp").font(Font::system(17, Weight::bold)) +
                              Text::verbatim(" +12").font(Font::system(10, Weight::medium, FontDesign::monospaced))},
        {"tracked digits", Text::verbatim("1234567890 items").font(kBody).tracking(1.5).monospacedDigit()},
    };
    const std::vector<std::optional<double>> widths = {400,  0,    184,    175.55, 166.88,       162.71, 0.5, 3,
                                                       17,   60.25, 1000, 166.88, std::nullopt, 90,     0};
    for (const auto& entry : texts) {
        SCOPED_TRACE(entry.first);
        const Text& text = entry.second;
        for (bool middle : {false, true}) {
            ViewGraph g;
            g.setRoot([&text, middle] {
                return middle ? View(text.lineLimit(1).truncationMode(TruncationMode::middle)) : View(text.lineLimit(1));
            });
            (void)g.render({500, 80}, 1);
            const d::Element* t = textElementIn(g.graph().rootElement());
            ASSERT_NE(t, nullptr);
            std::vector<std::string> anew, open, kept;
            d::setOpenLineLayouts(false);
            for (auto w : widths) anew.push_back(d::textLayoutAt(t, ProposedSize{w, std::nullopt}));
            d::setOpenLineLayouts(true);
            for (auto w : widths) open.push_back(d::textLayoutAt(t, ProposedSize{w, std::nullopt}));
            // Measured first (at no width, its size alone), then drawn: the whole layout.
            for (auto w : widths) kept.push_back(d::textLayoutAt(t, ProposedSize{w, std::nullopt}, true));
            for (size_t i = 0; i < widths.size(); ++i) {
                EXPECT_EQ(open[i], anew[i]) << "at width " << widths[i].value_or(-1);
                EXPECT_EQ(kept[i], anew[i]) << "measured, then drawn, at width " << widths[i].value_or(-1);
            }
            // Cut at no width: the layouts compared hold what measuring them differs in.
            EXPECT_NE(anew[0], anew[1]);
        }
    }
}

namespace {

struct CutAt {
    double measured = 0;
    bool cut = false;
    std::string shown;
};

// A text's layout at a width (laid out anew): its measured width and, when cut, the line it shows.
CutAt cutAt(const lf::ui::detail::Element* t, double w) {
    const std::string s = lf::ui::detail::textLayoutAt(t, ProposedSize{w, std::nullopt});
    CutAt out;
    out.measured = std::strtod(s.c_str() + std::strlen("measured "), nullptr);
    const std::string mark = "; shown as \"";
    if (const size_t at = s.find(mark); at != std::string::npos) {
        out.cut = true;
        out.shown = s.substr(at + mark.size(), s.size() - at - mark.size() - 1);
    }
    return out;
}

}  // namespace

// A line cut at its tail shows as much as fits in the width offered, and offered the width its cut form measures
// (as a row offers its text what it took) it keeps that cut: the engine's cut kept a grapheme only while what came
// before it was strictly narrower than the room, so each measuring again at the reported width lost one more
// ("--shard" shown as "--sh" in 184 points). For scripts, ligatures, emoji, tabs and fonts, at many widths; at the
// head and in the middle the cut holds the same way.
TEST(Text, ALineCutToAWidthShowsWhatFitsAndKeepsItsCutAtTheWidthItMeasures) {
    struct Case {
        const char* what;
        std::string text;
        Font font;
        bool grapheme = true;  // its cut form measures as a text of the same characters does (no tab stops)
    };
    const std::vector<Case> cases = {
        {"a step", "Tests \u00b7 npm test -- --shard=25 --reporter=dot --bail", Font::system(13, Weight::medium)},
        {"words", "Edits the parser, then runs every test of the island and its cards", kBody},
        {"ligatures", "office fifty flows --> waffle affine fjord efficient", Font::system(15)},
        {"right to left", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 \u0648\u0634\u0643\u0631\u0627 ok",
         kBody},
        {"emoji", "done \U0001F600 with \U0001F44D\U0001F3FD it \U0001F468\u200D\U0001F469\u200D\U0001F467 all", kBody},
        {"ideographs", "\u65e5\u672c\u8a9e\u306e\u30c6\u30ad\u30b9\u30c8\u3067\u3059\u306d\u3001\u9577\u3044", kBody},
        {"tabs", "make\ttest\t--all\t--verbose\tnow", kMono, false},
        {"bold and large", "Graph.cpp: surveys, damage and kept trees", Font::system(17, Weight::bold)},
        {"small monospaced", "build/tests/lf_tests_Platform_UI --gtest_filter=Text.*", Font::system(10, Weight::regular,
                                                                                                   FontDesign::monospaced)},
    };
    struct Reset {
        ~Reset() { lf::ui::detail::setKeepCutWidths(true); }
    } reset;
    const uint64_t reusedBefore = lf::ui::detail::cutWidthsReused();
    int cuts = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (TruncationMode mode : {TruncationMode::tail, TruncationMode::head, TruncationMode::middle}) {
            ViewGraph g;
            g.setRoot([&] { return View(Text::verbatim(c.text).font(c.font).lineLimit(1).truncationMode(mode)); });
            (void)g.render({500, 80}, 1);
            const lf::ui::detail::Element* t = textElementIn(g.graph().rootElement());
            ASSERT_NE(t, nullptr);
            for (double w = 14.5; w < 420; w += 9.37) {
                SCOPED_TRACE("at width " + std::to_string(w) + ", mode " + std::to_string(int(mode)));
                const CutAt first = cutAt(t, w);
                if (!first.cut) continue;
                ++cuts;
                EXPECT_LE(first.measured, std::ceil(w * 100) / 100);
                // Measured again at what it reported, three times over (a row's passes), and drawn there.
                CutAt again = first;
                for (int pass = 0; pass < 3; ++pass) {
                    again = cutAt(t, again.measured);
                    EXPECT_EQ(again.shown, first.shown) << "pass " << pass;
                    EXPECT_EQ(again.measured, first.measured) << "pass " << pass;
                }
                // Its layout, whose cuts measure each string once (the cut at the width it measured, which checks
                // that it keeps its cut there, measures what the first cut did): as when each cut measures anew.
                const std::string once = lf::ui::detail::textLayoutAt(t, ProposedSize{w, std::nullopt});
                lf::ui::detail::setKeepCutWidths(false);
                EXPECT_EQ(once, lf::ui::detail::textLayoutAt(t, ProposedSize{w, std::nullopt}));
                lf::ui::detail::setKeepCutWidths(true);
                // Measured (kept), then laid out at what it measured: as laid out anew there.
                (void)lf::ui::detail::textLayoutAt(t, ProposedSize{w, std::nullopt}, true);
                EXPECT_EQ(lf::ui::detail::textLayoutAt(t, ProposedSize{first.measured, 16.0}, true),
                          lf::ui::detail::textLayoutAt(t, ProposedSize{first.measured, std::nullopt}));
                if (mode != TruncationMode::tail || !c.grapheme) continue;
                // What it shows fits, and one grapheme more of the text would not.
                const QString whole = QString::fromStdString(c.text), shown = QString::fromStdString(first.shown);
                ASSERT_TRUE(shown.endsWith(QChar(0x2026))) << first.shown;
                QString kept = shown.chopped(1);
                if (kept.endsWith(QChar(0x200D))) kept.chop(1);  // a joining letter cut keeps its joined form
                ASSERT_TRUE(whole.startsWith(kept)) << first.shown;
                auto widthOf = [&](const QString& s) { return frameOf(Text::verbatim(s.toStdString()).font(c.font)).width; };
                EXPECT_LE(widthOf(shown), w + 0.01);
                QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, whole);
                graphemes.setPosition(int(kept.size()));
                const int next = int(graphemes.toNextBoundary());
                ASSERT_GT(next, int(kept.size()));
                EXPECT_GT(widthOf(whole.left(next) + QChar(0x2026)), w) << "one more: " << whole.left(next).toStdString();
            }
        }
    }
    EXPECT_GT(cuts, 200);
    // Each layout's check of its cut at the width it measured finds what the cut itself measured.
    EXPECT_GT(lf::ui::detail::cutWidthsReused() - reusedBefore, uint64_t(cuts));
}

// Steps that differ only past where they are cut (a command's shard, as a ticker shows one after another) cut to the
// same strings, which each layout's cuts then take from what an earlier layout measured: every layout is the one its
// cuts measuring anew make, for the same text in fonts that measure it differently (size, weight, design, tracking),
// laid out in turns, so the strings one font measured stand beside another's.
TEST(Text, StepsCutWhereTheOnesBeforeWereAreLaidOutAsWhenEachCutMeasuresAnew) {
    namespace d = lf::ui::detail;
    struct Reset {
        ~Reset() { d::setKeepCutWidths(true); }
    } reset;
    const std::vector<std::pair<const char*, std::function<Text(Text)>>> looks = {
        {"the ticker's", [](Text t) { return t.font(Font::system(13, Weight::medium)); }},
        {"larger", [](Text t) { return t.font(Font::system(13.5, Weight::medium)); }},
        {"bold", [](Text t) { return t.font(Font::system(13, Weight::bold)); }},
        {"monospaced", [](Text t) { return t.font(Font::system(13, Weight::medium, FontDesign::monospaced)); }},
        {"tracked", [](Text t) { return t.font(Font::system(13, Weight::medium)).tracking(0.4); }},
    };
    const uint64_t keptBefore = d::cutWidthsKeptAcrossLayouts();
    int cuts = 0, cutAsBefore = 0;
    for (TruncationMode mode : {TruncationMode::tail, TruncationMode::middle})
        for (const double w : {96.5, 141.25, 175.55, 184.0}) {
            std::map<const char*, std::string> firstShown;
            for (int shard = 1; shard <= 4; ++shard)
                for (const auto& named : looks) {
                    const std::function<Text(Text)>& look = named.second;
                    SCOPED_TRACE(std::string(named.first) + " font, shard " + std::to_string(shard) + ", at width " +
                                 std::to_string(w) + ", mode " + std::to_string(int(mode)));
                    const std::string step = "Tests \u00b7 npm test -- --shard=" + std::to_string(shard) + " --reporter=dot";
                    ViewGraph g;
                    g.setRoot([&] { return View(look(Text::verbatim(step)).lineLimit(1).truncationMode(mode)); });
                    (void)g.render({500, 80}, 1);
                    const d::Element* t = textElementIn(g.graph().rootElement());
                    ASSERT_NE(t, nullptr);
                    const std::string kept = d::textLayoutAt(t, ProposedSize{w, std::nullopt});
                    d::setKeepCutWidths(false);
                    const std::string anew = d::textLayoutAt(t, ProposedSize{w, std::nullopt});
                    d::setKeepCutWidths(true);
                    EXPECT_EQ(kept, anew);
                    const size_t shownAt = anew.find("; shown as ");
                    if (shownAt == std::string::npos) continue;
                    ++cuts;
                    const std::string shown = anew.substr(shownAt);
                    if (shard == 1)
                        firstShown[named.first] = shown;
                    else if (firstShown[named.first] == shown)
                        ++cutAsBefore;
                }
        }
    ASSERT_GT(cuts, 60);
    ASSERT_GT(cutAsBefore, 20);
    // Each step cut as the first shard's was measured at least its cut from what an earlier layout kept.
    EXPECT_GE(d::cutWidthsKeptAcrossLayouts() - keptBefore, uint64_t(cutAsBefore));
}

namespace {

// One frame each of two graphs of one root, `with` drawn after use(true) and `without` after use(false); each lets go
// of its texts on the painting thread after its frame, so that the other's painting lays out its own. The pixels in
// which they differ.
size_t differingWithAndWithout(ViewGraph& with, ViewGraph& without, Size size, double scale, void (*use)(bool)) {
    namespace d = lf::ui::detail;
    auto letGo = [](ViewGraph& g) {
        d::runOnPaintThread([owner = g.graph().pictureOwnerBit()] { d::releaseTextOf(owner); });
    };
    with.graph().invalidate();
    without.graph().invalidate();
    use(true);
    const Bitmap a = with.render(size, scale);
    letGo(with);
    use(false);
    const Bitmap b = without.render(size, scale);
    letGo(without);
    return lf::test::differingPixels(a, b);
}

}  // namespace

// Steps shown one after another, each twice (its shimmer, a moving gradient, and its plain copy, at a fading
// opacity) and cut alike roll after roll, draw their cut line from layouts shared by the texts cut to the same
// string in the same font: every frame, at scales 1, 1.5 and 2, is the one texts each drawing from their own layout
// paint, with plain copies of another colour, another font, and a line cut at its middle beside them.
TEST(Text, StepsCutAlikeDrawTheirCutLineAsFromLayoutsOfTheirOwn) {
    namespace d = lf::ui::detail;
    struct Reset {
        ~Reset() { d::setShareCutLineLayouts(true); }
    } reset;
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        int frame = 0;
        const std::function<View()> root = [&] {
            const std::string step = "Tests \u00b7 npm test -- --shard=" + std::to_string(frame / 3 + 1) + " --bail";
            const double p = std::fmod(frame * 0.07, 1.2) - 0.1;
            const LinearGradient band{Gradient({{Color::hex("#7c818a"), std::max(p - 0.3, 0.0)},
                                                {Color::hex("#F2F3F5"), std::clamp(p, 0.0, 1.0)},
                                                {Color::hex("#7c818a"), std::min(p + 0.3, 1.0)}}),
                                      UnitPoint::leading(), UnitPoint::trailing()};
            const Font font = Font::system(13, Weight::medium);
            auto line = [](View t) { return t.lineLimit(1).frame(150, 22, Alignment::leading()); };
            std::vector<View> column = {
                View(ZStack(Alignment::leading(),
                            {line(Text::verbatim(step).font(font).foregroundStyle(band)).opacity(1 - 0.04 * (frame % 24)),
                             line(Text::verbatim(step).font(font).foregroundColor(Color::hex("#C9CDD4")))
                                 .opacity(0.04 * (frame % 24))})),
                line(Text::verbatim(step).font(font).foregroundColor(Color::hex("#6B7079"))),
                line(Text::verbatim(step).font(Font::system(13, Weight::bold)).foregroundColor(Color::hex("#C9CDD4"))),
                line(Text::verbatim(step).font(font).foregroundColor(Color::hex("#C9CDD4")).truncationMode(TruncationMode::middle)),
            };
            return View(ZStack(Alignment::topLeading(),
                               {View(Color::hex("#141518")), VStack(2, HAlign::leading, std::move(column))}));
        };
        ViewGraph shared, own;
        shared.setRoot(root);
        own.setRoot(root);
        const Size size{170, 100};
        const uint64_t before = d::cutLineLayoutsShared();
        for (frame = 0; frame < 30; ++frame) {
            SCOPED_TRACE("frame " + std::to_string(frame));
            ASSERT_EQ(differingWithAndWithout(shared, own, size, scale, d::setShareCutLineLayouts), 0u);
        }
        // The shimmer took the layout its plain copy had made, and each later frame's lines those of the one before.
        EXPECT_GE(d::cutLineLayoutsShared() - before, 60u);
    }
}

// The painting thread draws each text as the thread whose frame it paints fitted it (cut, wrapped, shrunk to fit),
// read from that thread's fits instead of fitting it again: every frame, at scales 1, 1.5 and 2, is the one a painting
// thread that fits every text itself draws, for rows offering their texts another width at each frame (cut at the
// tail, the head and the middle; scripts, ligatures, emoji, runs of fonts, tabs; two lines; shrunk to fit; filled
// with a gradient).
TEST(Text, APaintingThreadDrawsTheFitsOfTheFrameItPaintsAsItWouldFitThem) {
    namespace d = lf::ui::detail;
    struct Reset {
        ~Reset() { d::setReadLentTextFits(true); }
    } reset;
    const LinearGradient band{Gradient({{Color::hex("#7c818a"), 0.1}, {Color::hex("#F2F3F5"), 0.4}, {Color::hex("#7c818a"), 0.7}}),
                              UnitPoint::leading(), UnitPoint::trailing()};
    const std::string words = "Edits the parser, then runs every test of the island and its cards";
    const std::vector<View> texts = {
        Text::verbatim("Tests \u00b7 npm test -- --shard=25").font(Font::system(13, Weight::medium)).lineLimit(1),
        Text::verbatim("Tests \u00b7 npm test -- --shard=25")
            .font(Font::system(13, Weight::medium))
            .foregroundStyle(band)
            .lineLimit(1),
        Text::verbatim("office fifty flows --> waffle").font(Font::system(15)).lineLimit(1).truncationMode(TruncationMode::head),
        Text::verbatim("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645 ok and more")
            .font(kBody)
            .lineLimit(1)
            .truncationMode(TruncationMode::middle),
        Text::verbatim("done \U0001F600 with \U0001F44D\U0001F3FD it, and then some").font(kBody).lineLimit(1),
        (Text::verbatim("Edit ").font(Font::system(11)) + Text::verbatim("Graph.cpp").font(Font::system(17, Weight::bold)) +
         Text::verbatim(" +12 \u2212 3").font(Font::system(10, Weight::medium, FontDesign::monospaced)))
            .lineLimit(1),
        Text::verbatim("make\ttest\t--all\t--verbose").font(kMono).lineLimit(1),
        Text::verbatim(words).font(kBody).lineLimit(2),
        Text::verbatim(words).font(kBody).lineLimit(1).minimumScaleFactor(0.6),
    };
    for (const double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        double width = 0;
        const std::function<View()> root = [&] {
            std::vector<View> rows{View(Color::hex("#141518"))};
            std::vector<View> column;
            for (const View& t : texts)
                column.push_back(
                    HStack(6, VAlign::center, {View(Color::hex("#F5A524")).frame(8, 8), t, Text::verbatim("+3").font(kBody)})
                        .frame(width, std::nullopt, Alignment::leading()));
            rows.push_back(VStack(4, HAlign::leading, std::move(column)));
            return View(ZStack(Alignment::topLeading(), std::move(rows)));
        };
        ViewGraph lent, own;
        lent.setRoot(root);
        own.setRoot(root);
        const Size size{320, 260};
        const uint64_t before = d::lentTextFitsRead();
        for (int f = 0; f < 24; ++f) {
            // Widths of this scale alone: what the painting thread fitted itself at another scale is not there.
            width = 90 + 9.3 * f + 0.37 * scale;
            SCOPED_TRACE("width " + std::to_string(width));
            ASSERT_EQ(differingWithAndWithout(lent, own, size, scale, d::setReadLentTextFits), 0u);
        }
        // The lines cut at the width drawn read from the frame's fits (the gradient and the plain copy of the step
        // share theirs), not fitted again.
        EXPECT_GE(d::lentTextFitsRead() - before, 60u);
    }
}
