#include <gtest/gtest.h>

#include "Platform/Foundation/Localization.h"
#include "Platform/UI/Render.h"

using namespace lf::ui;

namespace {

Rect tagged(const View& root, Size size, const std::string& tag) {
    auto frames = inspect(root, size);
    auto f = frameOfTag(frames, tag);
    EXPECT_TRUE(f.has_value()) << "no frame tagged " << tag;
    return f.value_or(Rect{-1, -1, -1, -1});
}

void expectRect(const Rect& r, const Rect& want, const std::string& what) {
    EXPECT_NEAR(r.x, want.x, 0.01) << what << " x";
    EXPECT_NEAR(r.y, want.y, 0.01) << what << " y";
    EXPECT_NEAR(r.width, want.width, 0.01) << what << " width";
    EXPECT_NEAR(r.height, want.height, 0.01) << what << " height";
}

View box(double w, double h, const std::string& tag) {
    return View(Color::white()).frame(w, h).testTag(tag);
}

}  // namespace

TEST(Layout, HStackWithSpacerPushesFixedSizeTextToTheLeadingEdge) {
    Text hello = Text::verbatim("Hello there");
    Rect ideal = tagged(hello.fixedSize().testTag("t"), {1000, 100}, "t");
    ASSERT_GT(ideal.width, 20);
    View row = HStack({hello.fixedSize().testTag("t"), Spacer().testTag("s")}).testTag("row");
    Rect t = tagged(row, {300, 100}, "t"), s = tagged(row, {300, 100}, "s"), r = tagged(row, {300, 100}, "row");
    expectRect(r, {0, (100 - ideal.height) / 2, 300, ideal.height}, "row");
    expectRect(t, {0, r.y, ideal.width, ideal.height}, "text");
    // The spacer takes the rest after the default spacing of 8, and is 0 high in a row.
    expectRect(s, {ideal.width + 8, r.y + ideal.height / 2, 300 - ideal.width - 8, 0}, "spacer");

    // Explicit spacing and a minimum length: the spacer never shrinks below it.
    View tight = HStack(4, {box(280, 10, "a"), Spacer(30).testTag("s"), box(20, 10, "b")}).testTag("row");
    Rect sp = tagged(tight, {300, 50}, "s"), row2 = tagged(tight, {300, 50}, "row");
    EXPECT_NEAR(sp.width, 30, 0.01);
    EXPECT_NEAR(row2.width, 280 + 4 + 30 + 4 + 20, 0.01);
}

// A text beside a spacer takes its ideal width while the row has room for it and the spacer's minimum; spacers on
// both sides share the rest and centre it.
TEST(Layout, TextBesideASpacerKeepsItsIdealWidth) {
    Text title = Text::verbatim("VS Code Integration");
    Rect ideal = tagged(title.fixedSize().testTag("t"), {1000, 100}, "t");
    const double width = ideal.width + 12;  // room for the text and a spacer of at least 2, not for half-and-half
    Rect t = tagged(HStack(0, {View(title).testTag("t"), Spacer(2)}).frame(width, 100), {width, 100}, "t");
    EXPECT_NEAR(t.width, ideal.width, 0.01);
    EXPECT_NEAR(t.height, ideal.height, 0.01) << "the text wrapped";

    Rect c = tagged(HStack(0, {Spacer(), View(title).testTag("t"), Spacer()}).frame(width + 100, 100),
                    {width + 100, 100}, "t");
    EXPECT_NEAR(c.width, ideal.width, 0.01);
    EXPECT_NEAR(c.midX(), (width + 100) / 2, 0.01);
}

TEST(Layout, FramesOverlaysAndPaddingFollowTheFrameworkRules) {
    struct Case {
        const char* name;
        View view;
        Size window;
        const char* tag;
        Rect want;
    };
    std::vector<Case> cases = {
        {"maxWidth infinity, leading",
         box(50, 20, "b").frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}),
         {300, 100},
         "b",
         {0, 40, 50, 20}},
        {"maxWidth infinity, trailing",
         box(50, 20, "b").frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::trailing()}),
         {300, 100},
         "b",
         {250, 40, 50, 20}},
        {"maxWidth infinity frame size",
         box(50, 20, "b").frame(FrameLimits{.maxWidth = infinity}).testTag("f"),
         {300, 100},
         "f",
         {0, 40, 300, 20}},
        {"min width grows a small child",
         box(50, 20, "b").frame(FrameLimits{.minWidth = 120}).testTag("f"),
         {300, 100},
         "f",
         {90, 40, 120, 20}},
        {"max height caps a flexible child",
         View(Color::white()).frame(FrameLimits{.maxHeight = 30}).testTag("f"),
         {300, 100},
         "f",
         {0, 35, 300, 30}},
        {"ideal width used when the proposal is unspecified",
         View(Color::white()).frame(FrameLimits{.idealWidth = 70, .maxWidth = 100}).fixedSize(true, false).testTag("f"),
         {300, 100},
         "f",
         {115, 0, 70, 100}},
        {"overlay takes the base size, aligned",
         box(100, 40, "base").overlay(box(20, 20, "o"), Alignment::bottomTrailing()),
         {300, 100},
         "o",
         {180, 50, 20, 20}},
        {"a larger overlay does not grow the base",
         box(100, 40, "base").overlay(box(200, 200, "o")).testTag("all"),
         {300, 100},
         "all",
         {100, 30, 100, 40}},
        {"background is offered the base size",
         box(100, 40, "base").background(View(Color::black()).testTag("bg")),
         {300, 100},
         "bg",
         {100, 30, 100, 40}},
        {"padding per edge",
         box(10, 10, "b").padding(EdgeInsets{1, 2, 3, 4}).testTag("p"),
         {100, 100},
         "p",
         {42, 43, 16, 14}},
        {"padding insets the child",
         box(10, 10, "b").padding(EdgeInsets{1, 2, 3, 4}),
         {100, 100},
         "b",
         {44, 44, 10, 10}},
        {"offset moves the drawing only",
         HStack(0, {box(10, 10, "a").offset(5, 7), box(10, 10, "b")}),
         {100, 100},
         "b",
         {50, 45, 10, 10}},
        {"position centres the child on the point",
         box(10, 10, "b").position(20, 30),
         {100, 100},
         "b",
         {15, 25, 10, 10}},
        {"zstack aligns children",
         ZStack(Alignment::topLeading(), {box(60, 60, "a"), box(10, 10, "b")}),
         {100, 100},
         "b",
         {20, 20, 10, 10}},
        {"vstack default spacing", VStack({box(10, 10, "a"), box(30, 10, "b")}), {100, 100}, "b", {35, 54, 30, 10}},
        {"vstack leading alignment",
         VStack(2, HAlign::leading, {box(10, 10, "a"), box(30, 10, "b")}),
         {100, 100},
         "a",
         {35, 39, 10, 10}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        expectRect(tagged(c.view, c.window, c.tag), c.want, c.name);
    }
}

TEST(Layout, LayoutPriorityDecidesWhichTextTruncates) {
    Text a = Text::verbatim("The first label is fairly long indeed");
    Text b = Text::verbatim("Second label, also long");
    double aIdeal = tagged(a.fixedSize().testTag("x"), {1000, 100}, "x").width;
    double bIdeal = tagged(b.fixedSize().testTag("x"), {1000, 100}, "x").width;
    double width = 260;
    ASSERT_GT(aIdeal + bIdeal + 8, width);
    // Without priority both are cut; the flexible share of each is half of what is left.
    View plain = HStack({a.lineLimit(1).testTag("a"), b.lineLimit(1).testTag("b")});
    Rect pa = tagged(plain, {width, 50}, "a"), pb = tagged(plain, {width, 50}, "b");
    EXPECT_LT(pb.width, bIdeal);
    EXPECT_LT(pa.width, aIdeal);
    EXPECT_LE(pb.width, (width - 8) / 2 + 0.01);  // the less flexible one is offered half first
    EXPECT_LE(pa.width + pb.width + 8, width + 0.01);
    // With priority the second gets its full width and the first gets the rest.
    View prio = HStack({a.lineLimit(1).testTag("a"), b.lineLimit(1).layoutPriority(1).testTag("b")});
    Rect qa = tagged(prio, {width, 50}, "a"), qb = tagged(prio, {width, 50}, "b");
    EXPECT_NEAR(qb.width, bIdeal, 0.01);
    // The first is cut to the rest (a cut text reports the width of what it shows).
    EXPECT_LE(qa.width, width - 8 - bIdeal + 0.01);
    EXPECT_GT(qa.width, width - 8 - bIdeal - 15);
    EXPECT_NEAR(qb.x, qa.x + qa.width + 8, 0.01);
}

TEST(Layout, FixedSizeVerticalLetsTextWrapBeyondItsFrame) {
    Text t = Text::verbatim("A sentence long enough to wrap onto several lines at a hundred points");
    Rect oneLine = tagged(t.fixedSize().testTag("t"), {1000, 100}, "t");
    View v = t.fixedSize(false, true).testTag("t").frame(100, 20);
    Rect r = tagged(v, {300, 300}, "t");
    EXPECT_LE(r.width, 100.01);
    int lines = int(std::round(r.height / oneLine.height));
    EXPECT_GE(lines, 4);
    EXPECT_NEAR(r.height, lines * oneLine.height, 0.5);
    // Centred on the 20-point frame: it overflows above and below.
    EXPECT_NEAR(r.y + r.height / 2, 150, 0.01);
    // Without fixedSize the frame's height cuts the text to the lines that fit.
    Rect cut = tagged(t.testTag("t").frame(100, 20), {300, 300}, "t");
    EXPECT_NEAR(cut.height, oneLine.height, 0.5);
}

TEST(Layout, LazyGridWithTwoFlexibleColumnsSplitsTheWidth) {
    std::vector<View> cells;
    for (int i = 0; i < 5; ++i)
        cells.push_back(View(Color::white()).frame(std::nullopt, 30.0).testTag("c" + std::to_string(i)));
    View grid = LazyVGrid({GridItem::flexible(), GridItem::flexible()}, HAlign::center, 10, cells).testTag("g");
    auto frames = inspect(grid, {300, 200});
    Rect g = *frameOfTag(frames, "g");
    EXPECT_NEAR(g.width, 300, 0.01);
    EXPECT_NEAR(g.height, 30 * 3 + 10 * 2, 0.01);
    expectRect(*frameOfTag(frames, "c0"), {0, g.y, 146, 30}, "c0");
    expectRect(*frameOfTag(frames, "c1"), {154, g.y, 146, 30}, "c1");
    expectRect(*frameOfTag(frames, "c2"), {0, g.y + 40, 146, 30}, "c2");
    expectRect(*frameOfTag(frames, "c4"), {0, g.y + 80, 146, 30}, "c4");
}

TEST(Layout, GeometryReaderAndCustomLayoutSeeTheirSpace) {
    View reader = GeometryReader([](const GeometryProxy& p) {
        return View(Color::white()).frame(p.size.width / 2, p.size.height / 4).testTag("half");
    });
    expectRect(tagged(reader.frame(200, 100), {300, 300}, "half"), {50, 100, 100, 25}, "half");

    // The reader's frame in the root includes offsets above it, as the drawing does.
    std::optional<Rect> seen;
    View offsetReader = GeometryReader([&seen](const GeometryProxy& p) {
                            seen = p.frameInRoot;
                            return View(Color::white());
                        })
                            .frame(100, 50)
                            .offset(20, -10);
    inspect(VStack(0, {View(Color::white()).frame(10, 30), offsetReader}).frame(200, 200, Alignment::topLeading()),
            {200, 200});
    ASSERT_TRUE(seen);
    expectRect(*seen, {20, 20, 100, 50}, "offset reader");

    // A layout that stacks its subviews diagonally at their ideal sizes.
    struct Diagonal : Layout {
        Size sizeThatFits(ProposedSize, const LayoutSubviews& s) const override {
            Size total;
            for (auto& v : s) {
                Size i = v.sizeThatFits(ProposedSize::unspecified());
                total.width += i.width, total.height += i.height;
            }
            return total;
        }
        void placeSubviews(Rect b, ProposedSize, const LayoutSubviews& s) const override {
            Point at{b.x, b.y};
            for (auto& v : s) {
                Size i = v.sizeThatFits(ProposedSize::unspecified());
                v.place(at);
                at = {at.x + i.width, at.y + i.height};
            }
        }
    };
    View diag = LayoutView(std::make_shared<Diagonal>(), {box(10, 20, "a"), box(30, 5, "b")});
    auto frames = inspect(diag, {100, 100});
    expectRect(*frameOfTag(frames, "a"), {30, 37.5, 10, 20}, "a");
    expectRect(*frameOfTag(frames, "b"), {40, 57.5, 30, 5}, "b");
}

TEST(Layout, StacksAlignTextBaselines) {
    // Texts of 10 and 24 points share their baseline; a box without text sits on it with its bottom.
    auto row = [](VAlign a) {
        return HStack(4, a,
                      {Text::verbatim("Small").font(Font::system(10)).testTag("small"),
                       VStack(0, {Text::verbatim("Big").font(Font::system(24)).testTag("big"),
                                  Text::verbatim("second").font(Font::system(10)).testTag("second")}),
                       View(Color::white()).frame(6, 6).testTag("box")});
    };
    auto first = inspect(row(VAlign::firstTextBaseline), {300, 100});
    Rect small = *frameOfTag(first, "small"), big = *frameOfTag(first, "big"), box = *frameOfTag(first, "box");
    auto center = inspect(row(VAlign::center), {300, 100});
    // Centred, the small text sits in the middle; on the first baseline it moves down to the big text's line.
    EXPECT_GT(small.y, big.y + 5);
    double ascentSmall = small.height * 0.8, ascentBig = big.height * 0.8;  // Inter: ascent about 0.8 of the line
    EXPECT_NEAR(small.y + ascentSmall, big.y + ascentBig, 1.5);
    EXPECT_NEAR(box.maxY(), big.y + ascentBig, 1.5);
    EXPECT_NE(frameOfTag(center, "small")->y, small.y);
    // On the last baseline the small text lines up with "second", the last line of the column.
    auto last = inspect(row(VAlign::lastTextBaseline), {300, 100});
    Rect small2 = *frameOfTag(last, "small"), second = *frameOfTag(last, "second");
    EXPECT_NEAR(small2.y, second.y, 0.5);
}

TEST(Layout, RoundedDesignUsesItsOwnFace) {
    auto width = [](FontDesign d) {
        auto f = inspect(Text::verbatim("Rounded corners 123").font(Font::system(14, Weight::regular, d)).testTag("t"),
                         {400, 40});
        return frameOfTag(f, "t")->width;
    };
    EXPECT_NE(width(FontDesign::rounded), width(FontDesign::standard));
}

// A key is looked up in the app's string tables unless another lookup is installed; verbatim text never is.
TEST(Text, KeysAreLocalizedThroughTheStringTables) {
    auto textOf = [](View v) {
        for (auto& f : inspect(v.testTag("t"), {300, 50}))
            if (f.tag == "t") return f.text;
        return std::string("?");
    };
    lf::setAppLanguage("en");
    EXPECT_EQ(textOf(Text("shortcut.reset-defaults")), "Reset to defaults");
    EXPECT_EQ(textOf(Text::verbatim("shortcut.reset-defaults")), "shortcut.reset-defaults");
    EXPECT_EQ(textOf(Text("no.such.key")), "no.such.key");
    setLocalizer([](const std::string& k) { return "<" + k + ">"; });
    EXPECT_EQ(textOf(Text("shortcut.reset-defaults")), "<shortcut.reset-defaults>");
    setLocalizer(nullptr);
    EXPECT_EQ(textOf(Text("shortcut.reset-defaults")), "Reset to defaults");
    lf::setAppLanguage("");
}

// A text after a fixed image in a row (a tab's symbol and title) gets all the room the image leaves: offered exactly
// the row's ideal width or more, it keeps its whole title on one line.
TEST(Layout, TextAfterAnImageGetsTheRoomTheImageLeaves) {
    for (Weight weight : {Weight::medium, Weight::semibold})
        for (const char* title : {"Compose", "About", "Meeting notes"}) {
            SCOPED_TRACE(title);
            Text t = Text::key(title).font(Font::system(12, weight));
            const Rect ideal = tagged(t.fixedSize().testTag("t"), {1000, 100}, "t");
            View row = HStack(5, {Image::systemName("pencil").font(Font::system(11)).testTag("i"), t.testTag("t")})
                           .testTag("row");
            const Rect natural = tagged(row.fixedSize(), {1000, 100}, "row");
            EXPECT_NEAR(natural.width, tagged(row, {1000, 100}, "i").width + 5 + ideal.width, 0.01);
            for (double room : {1000.0, natural.width + 0.5, natural.width}) {
                SCOPED_TRACE(room);
                const Rect text = tagged(row.frame(room, 100, Alignment::leading()), {1000, 100}, "t");
                EXPECT_NEAR(text.width, ideal.width, 0.01);
                EXPECT_NEAR(text.height, ideal.height, 0.01) << "one line";
            }
        }
}
