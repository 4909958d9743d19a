// Containers and compound controls on the offscreen view layer: steppers, search fields, forms.
#include <gtest/gtest.h>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

using namespace lf;
using namespace lf::ui;

namespace {

KeyEvent named(Key k, Modifiers m = {}) {
    return {k, k == Key::space ? " " : "", m};
}
const KeyEvent kTab = named(Key::tab);

struct Harness : test::ViewHarness {
    explicit Harness(std::function<View()> root) : ViewHarness(std::move(root), {320, 200}) {}
};

Binding<double> bind(double& v) {
    return Binding<double>([&v] { return v; }, [&v](double n) { v = n; });
}

}  // namespace

// The buttons step by the step and stop at the range's ends.
TEST(Stepper, ButtonsStepAndStopAtTheEnds) {
    double v = 2;
    Harness h([&] { return Stepper(Text::verbatim("Copies"), bind(v), 0, 3).padding(10); });
    ASSERT_TRUE(h.click("stepper.plus"));
    EXPECT_EQ(v, 3);
    h.click("stepper.plus");  // at the top: nothing moves
    EXPECT_EQ(v, 3);
    for (int i = 0; i < 5; ++i) h.click("stepper.minus");
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(h.click("stepper.plus"));
    EXPECT_EQ(v, 1);
    // − sits left of +.
    EXPECT_LT(h.frame("stepper.minus").maxX(), h.frame("stepper.plus").minX() + 0.5);
}

// Focused by Tab, the arrows step the value; Home and End go to the ends. A value outside the range comes back
// into it instead of moving further out.
TEST(Stepper, ArrowsStepTheFocusedStepperWithinItsRange) {
    struct Case {
        double start;
        Key key;
        double expected;
    } cases[] = {
        {1.0, Key::up, 1.5},     {1.0, Key::right, 1.5}, {1.0, Key::down, 0.5}, {1.0, Key::left, 0.5},
        {2.0, Key::up, 2.0},     {-1.0, Key::down, -1.0}, {1.0, Key::home, -1.0}, {1.0, Key::end, 2.0},
        {7.0, Key::down, 2.0},   {-9.0, Key::up, -1.0},   {1.75, Key::up, 2.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " key " << int(c.key));
        double v = c.start;
        int other = 0;
        Harness h([&] {
            return VStack({Stepper(Text::verbatim("Gain"), bind(v), 2, -1, 0.5),  // bounds given either way round
                           Button([&] { ++other; }, Text::verbatim("Other"))});
        });
        ASSERT_TRUE(h.key(kTab));
        ASSERT_TRUE(h.key(named(c.key)));
        EXPECT_DOUBLE_EQ(v, c.expected);
        EXPECT_EQ(other, 0);
    }
}

// Disabled, it neither takes focus nor answers its buttons; keys it does not use go on (Tab moves past it).
TEST(Stepper, DisabledStepperIgnoresClicksAndFocus) {
    double v = 1;
    int pressed = 0;
    Harness h([&] {
        return VStack({Stepper(Text::verbatim("Gain"), bind(v), 0, 5).disabled(true),
                       Button([&] { ++pressed; }, Text::verbatim("Go"))});
    });
    h.click("stepper.plus");
    EXPECT_EQ(v, 1);
    ASSERT_TRUE(h.key(kTab));  // straight to the button
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(v, 1);

    double w = 1;
    Harness enabled([&] {
        return VStack({Stepper(Text::verbatim("Gain"), bind(w), 0, 5), Button([&] { ++pressed; }, Text::verbatim("Go"))});
    });
    ASSERT_TRUE(enabled.key(kTab));
    EXPECT_FALSE(enabled.key(named(Key::space)));  // Space is not the stepper's, and no default button takes it
    EXPECT_EQ(pressed, 1);
    ASSERT_TRUE(enabled.key(kTab));
    ASSERT_TRUE(enabled.key(named(Key::space)));
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(w, 1);
}

// Assistive technology sees a stepper named by its label with its value, and its increment and decrement requests
// step it within the range.
TEST(Stepper, IsAnAccessibleStepperNamedByItsLabel) {
    double v = 4;
    Harness h([&] { return Stepper(Text::verbatim("Retries"), bind(v), 0, 5).padding(10); });
    auto find = [&] {
        for (const auto& e : h.graph.accessibilityElements())
            if (e.role == AccessibilityRole::stepper) return std::optional(e);
        return std::optional<AccessibilityElement>();
    };
    auto el = find();
    ASSERT_TRUE(el);
    EXPECT_EQ(el->name, "Retries");
    EXPECT_EQ(el->value, "4");
    EXPECT_TRUE(el->focusable);
    ASSERT_TRUE(h.graph.performAccessibilityAction(el->id, AccessibilityAction::increment));
    h.graph.inspect(h.size);
    ASSERT_TRUE(h.graph.performAccessibilityAction(el->id, AccessibilityAction::increment));
    EXPECT_EQ(v, 5);
    h.graph.inspect(h.size);
    EXPECT_EQ(find()->value, "5");
    ASSERT_TRUE(h.graph.performAccessibilityAction(el->id, AccessibilityAction::decrement));
    EXPECT_EQ(v, 4);
}

namespace {
struct SearchModel {
    std::string query;
    int exits = 0;
};
View searchWindow(SearchModel& m) {
    auto q = Binding<std::string>([&m] { return m.query; }, [&m](std::string v) { m.query = std::move(v); });
    return VStack({SearchField("Search", q).frame(200).testTag("search"), Text::verbatim("rows")})
        .padding(10)
        .background(Color::black())
        .onExitCommand([&m] { ++m.exits; });
}
}  // namespace

// Typing shows the clear button; clicking it empties the field and hides it again.
TEST(SearchField, ClearButtonShowsOnlyWithTextAndClears) {
    SearchModel m;
    Harness h([&] { return searchWindow(m); });
    EXPECT_FALSE(frameOfTag(h.graph.inspect(h.size), "search.clear"));
    ASSERT_TRUE(h.key(kTab));
    h.graph.insertText("ledger");
    EXPECT_EQ(m.query, "ledger");
    Rect clear = h.frame("search.clear");
    Rect field = h.frame("search");
    EXPECT_GT(clear.midX(), field.midX()) << "the clear button sits at the trailing end";
    EXPECT_TRUE(field.contains({clear.midX(), clear.midY()}));
    ASSERT_TRUE(h.click("search.clear"));
    EXPECT_EQ(m.query, "");
    EXPECT_FALSE(frameOfTag(h.graph.inspect(h.size), "search.clear"));
}

// Escape in a field with text clears it and goes no further; in an empty field it reaches the window's exit command.
TEST(SearchField, EscapeClearsFirstThenReachesTheWindow) {
    SearchModel m;
    Harness h([&] { return searchWindow(m); });
    ASSERT_TRUE(h.key(kTab));
    h.graph.insertText("abc");
    h.graph.inspect(h.size);
    ASSERT_TRUE(h.key(named(Key::escape)));
    EXPECT_EQ(m.query, "");
    EXPECT_EQ(m.exits, 0);
    ASSERT_TRUE(h.key(named(Key::escape)));
    EXPECT_EQ(m.exits, 1);
    // Still focused after clearing: typing goes on into it.
    h.graph.insertText("x");
    EXPECT_EQ(m.query, "x");
}

// Drawn as a light rounded field with the magnifier at its leading end, placeholder after it.
TEST(SearchField, DrawsARoundedFieldWithTheMagnifier) {
    SearchModel m;
    Size size{240, 60};
    auto frames = inspect(searchWindow(m), size);
    auto field = frameOfTag(frames, "search");
    ASSERT_TRUE(field);
    Bitmap b = renderToImage(searchWindow(m), size, 2);
    b.savePNG(test::artifactsDir() / "search-field.png");
    auto lum = [](Color c) { return c.red + c.green + c.blue; };
    // The fill inside, the black window at the rounded corner.
    EXPECT_GT(lum(b.at(field->midX(), field->minY() + 2)), lum(b.at(field->minX() + 0.5, field->minY() + 0.5)) + 0.1);
    // Some bright magnifier pixels in the first 20 points, none of the fill's brightness beyond them there.
    double brightest = 0;
    for (double x = field->minX() + 4; x < field->minX() + 20; x += 0.5)
        for (double y = field->minY() + 2; y < field->maxY() - 2; y += 0.5) brightest = std::max(brightest, lum(b.at(x, y)));
    EXPECT_GT(brightest, 1.0) << "no magnifier drawn at the leading end";
}

// A section stacks header, rows and footer in that order; rows share one background with a divider line between
// them, and the sections of a form follow one another without overlapping.
TEST(Form, SectionsGroupRowsBetweenHeaderAndFooterWithDividers) {
    Size size{300, 260};
    auto row = [](const std::string& t) { return Text::verbatim(t).frame(std::nullopt, 20).testTag(t); };
    View form = Form({Section(Text::verbatim("GENERAL").testTag("header"), {row("one"), row("two"), row("three")},
                              Text::verbatim("Applies to new windows.").testTag("footer")),
                      Section(Text::verbatim("SOUND").testTag("header2"), {row("four")})})
                    .frame(300, 260, Alignment::topLeading())
                    .background(Color::black());
    auto frames = inspect(form, size);
    auto at = [&](const std::string& t) {
        auto r = frameOfTag(frames, t);
        EXPECT_TRUE(r) << t;
        return r.value_or(Rect{});
    };
    Rect header = at("header"), one = at("one"), two = at("two"), three = at("three"), footer = at("footer");
    EXPECT_LE(header.maxY(), one.minY());
    EXPECT_LT(one.maxY(), two.minY()) << "rows are padded apart";
    EXPECT_LT(two.maxY(), three.minY());
    EXPECT_LE(three.maxY(), footer.minY());
    EXPECT_LT(footer.maxY(), at("header2").minY());
    EXPECT_LT(at("header2").maxY(), at("four").minY());

    Bitmap b = renderToImage(form, size, 2);
    b.savePNG(test::artifactsDir() / "form-sections.png");
    auto lum = [](Color c) { return c.red + c.green + c.blue; };
    double x = one.minX() + 40;
    double gap = (one.maxY() + two.minY()) / 2;
    // The gap between rows has the group's fill on either side of a brighter divider line in its middle.
    double fill = lum(b.at(x, one.maxY() + 1.5));
    double line = 0;
    for (double y = gap - 1.5; y <= gap + 1.5; y += 0.5) line = std::max(line, lum(b.at(x, y)));
    EXPECT_GT(fill, 0.05) << "rows sit on a lit group background";
    EXPECT_GT(line, fill + 0.1) << "no divider between the rows";
    // No divider inside the group above the first row (its border is 7 points up, past the row's padding).
    double aboveFirst = 0;
    for (double y = one.minY() - 5; y < one.minY() - 0.5; y += 0.5) aboveFirst = std::max(aboveFirst, lum(b.at(x, y)));
    EXPECT_LT(aboveFirst, line - 0.1);
}
