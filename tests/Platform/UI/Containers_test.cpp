// Containers and compound controls on the offscreen view layer: steppers, search fields, forms.
#include <gtest/gtest.h>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Containers.h"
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

namespace {
View panel(const std::string& tag, Color c) {
    return View(c).testTag(tag);
}
}  // namespace

// A fixed column takes exactly its width over the full height, the detail the rest after a 1-point divider, and no
// grip offers a drag.
TEST(NavigationSplitView, FixedColumnTakesItsWidthAndTheDetailTheRest) {
    test::ViewHarness h(
        [] {
            return NavigationSplitView(panel("side", Color::black()), panel("detail", Color::hex("#18191C")),
                                       SidebarColumn::fixed(228));
        },
        {600, 300});
    Rect side = h.frame("side"), detail = h.frame("detail");
    EXPECT_EQ(side, (Rect{0, 0, 228, 300}));
    EXPECT_EQ(detail, (Rect{229, 0, 371, 300}));
    EXPECT_FALSE(frameOfTag(h.graph.inspect(h.size), "splitview.grip"));
    h.graph.pointerDown({228.5, 150});
    h.graph.pointerMove({300, 150});
    h.graph.pointerUp({300, 150});
    EXPECT_EQ(h.frame("side").width, 228);
}

// The divider drags the column from where the drag began, held between its minimum and maximum; the width lives in
// the binding when one is given (a width outside the limits is shown within them).
TEST(NavigationSplitView, DividerDragsTheColumnWithinItsLimits) {
    struct Case {
        double stored;
        std::vector<double> drags;  // successive drags, each by this many points
        double expected;
    } cases[] = {
        {220, {60}, 280}, {220, {-100}, 180}, {220, {400}, 320}, {220, {30, 30, -10}, 270},
        {220, {-30, 200}, 320}, {1000, {}, 320}, {1000, {-50}, 270}, {10, {5}, 185},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "stored " << c.stored << ", " << c.drags.size() << " drags");
        double width = c.stored;
        test::ViewHarness h(
            [&] {
                return NavigationSplitView(panel("side", Color::black()), panel("detail", Color::white()),
                                           SidebarColumn{180, 220, 320}, bind(width));
            },
            {700, 300});
        for (double d : c.drags) {
            Rect grip = h.frame("splitview.grip");
            double x = grip.midX();
            EXPECT_NEAR(x, h.frame("side").maxX() + 0.5, 0.01) << "the grip sits over the divider";
            ASSERT_TRUE(h.graph.pointerDown({x, 100}));
            // Several moves: the grip follows the pointer, the width follows the drag's whole translation.
            for (int step = 1; step <= 4; ++step) {
                h.graph.pointerMove({x + d * step / 4, 100.0 + step});
                h.graph.inspect(h.size);
            }
            h.graph.pointerUp({x + d, 104});
            h.graph.inspect(h.size);
        }
        EXPECT_EQ(h.frame("side").width, c.expected);
        EXPECT_EQ(h.frame("detail").minX(), c.expected + 1);
        if (!c.drags.empty()) {
            EXPECT_EQ(width, c.expected);
        }
    }
    // Without a binding the view keeps the width itself, starting from the ideal one.
    test::ViewHarness own(
        [] {
            return NavigationSplitView(panel("side", Color::black()), panel("detail", Color::white()),
                                       SidebarColumn{180, 220, 320});
        },
        {700, 300});
    EXPECT_EQ(own.frame("side").width, 220);
    double x = own.frame("splitview.grip").midX();
    own.graph.pointerDown({x, 50});
    own.graph.pointerMove({x + 40, 50});
    own.graph.pointerUp({x + 40, 50});
    EXPECT_EQ(own.frame("side").width, 260);
}

namespace {
struct Tabs {
    int selected = 0;
    int other = 0;
    View view() {
        auto sel = Binding<int>([this] { return selected; }, [this](int v) { selected = v; });
        return VStack({TabView({{"Alpha", "gearshape.fill", panel("content.0", Color::hex("#202020"))},
                                {"Beta", "", panel("content.1", Color::hex("#303030"))},
                                {"Gamma", "", panel("content.2", Color::hex("#404040"))}},
                               sel),
                       Button([this] { ++other; }, Text::verbatim("Other"))})
            .foregroundColor(Color::white())
            .background(Color::black());
    }
};
bool shows(test::ViewHarness& h, const std::string& tag) {
    return frameOfTag(h.graph.inspect(h.size), tag).has_value();
}
}  // namespace

// A click chooses a tab and only its content shows; the bar is one Tab stop whose arrows, Home and End choose tabs
// without wrapping, and keys it does not use go on.
TEST(TabView, ClicksAndKeysChooseTheTabShown) {
    Tabs t;
    test::ViewHarness h([&] { return t.view(); }, {420, 260});
    EXPECT_TRUE(shows(h, "content.0"));
    EXPECT_FALSE(shows(h, "content.1"));
    ASSERT_TRUE(h.click("tab.1"));
    EXPECT_EQ(t.selected, 1);
    EXPECT_TRUE(shows(h, "content.1"));
    EXPECT_FALSE(shows(h, "content.0"));
    EXPECT_LT(h.frame("tab.0").maxX(), h.frame("tab.1").minX());
    EXPECT_LT(h.frame("tab.1").maxY(), h.frame("content.1").minY()) << "the tabs sit above the content";

    ASSERT_TRUE(h.key(kTab));
    struct Step {
        Key key;
        int expected;
    } steps[] = {{Key::right, 2}, {Key::right, 2}, {Key::left, 1}, {Key::home, 0},
                 {Key::left, 0},  {Key::end, 2},   {Key::up, 2}};
    for (const auto& s : steps) {
        SCOPED_TRACE(int(s.key));
        bool taken = h.key(named(s.key));
        EXPECT_EQ(taken, s.key != Key::up);
        EXPECT_EQ(t.selected, s.expected);
        EXPECT_TRUE(shows(h, "content." + std::to_string(s.expected)));
    }
    ASSERT_TRUE(h.key(kTab));  // on to the button: the arrows are no longer the bar's
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_EQ(t.other, 1);
    h.key(named(Key::left));
    EXPECT_EQ(t.selected, 2);
}

// Assistive technology sees one tab per tab, named by its title, checked while chosen; pressing one chooses it, and
// only the chosen tab takes the keyboard (the bar's focus).
TEST(TabView, EachTabIsAnAccessibleTab) {
    Tabs t;
    test::ViewHarness h([&] { return t.view(); }, {420, 260});
    auto tabs = [&] {
        std::vector<AccessibilityElement> out;
        for (const auto& e : h.graph.accessibilityElements())
            if (e.role == AccessibilityRole::tab) out.push_back(e);
        return out;
    };
    auto list = tabs();
    ASSERT_EQ(list.size(), 3u);
    const char* names[] = {"Alpha", "Beta", "Gamma"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].name, names[i]);
        EXPECT_EQ(list[i].checked, std::optional<bool>(i == 0));
        EXPECT_EQ(list[i].focusable, i == 0);
        EXPECT_FALSE(list[i].focused);
        EXPECT_EQ(list[i].frame, h.frame("tab." + std::to_string(i)));
    }
    ASSERT_TRUE(h.graph.performAccessibilityAction(list[2].id, AccessibilityAction::press));
    EXPECT_EQ(t.selected, 2);
    h.graph.inspect(h.size);
    ASSERT_TRUE(h.key(kTab));
    list = tabs();
    ASSERT_EQ(list.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i].checked, std::optional<bool>(i == 2));
        EXPECT_EQ(list[i].focused, i == 2);
    }
    // The focus action on the chosen tab focuses the bar: the arrows then choose.
    h.key(kTab);
    ASSERT_TRUE(h.graph.performAccessibilityAction(list[2].id, AccessibilityAction::focus));
    h.key(named(Key::left));
    EXPECT_EQ(t.selected, 1);
}

// Drawn: the chosen tab is lit on the bar, the others are not; a sidebar split shows its divider line.
TEST(TabView, DrawsTheChosenTabLitInASplitWindow) {
    Tabs t;
    t.selected = 1;
    Size size{640, 300};
    auto window = [&] {
        return NavigationSplitView(VStack(HAlign::leading, {Text::verbatim("General"), Text::verbatim("Voice")})
                                       .padding(12)
                                       .foregroundColor(Color::white()),
                                   t.view(), SidebarColumn{160, 200, 260})
            .background(Color::black());
    };
    auto frames = inspect(window(), size);
    Bitmap b = renderToImage(window(), size, 2);
    b.savePNG(test::artifactsDir() / "split-and-tabs.png");
    auto lum = [](Color c) { return c.red + c.green + c.blue; };
    auto t0 = *frameOfTag(frames, "tab.0"), t1 = *frameOfTag(frames, "tab.1"), t2 = *frameOfTag(frames, "tab.2");
    // Corners of each tab's face, inside its padding where no text is.
    auto face = [&](Rect r) { return lum(b.at(r.minX() + 4, r.minY() + 2)); };
    EXPECT_GT(face(t1), face(t0) + 0.3);
    EXPECT_GT(face(t1), face(t2) + 0.3);
    EXPECT_NEAR(face(t0), face(t2), 0.05);
    // The divider at x = 200..201 is lighter than the black on both sides (beside the tab bar).
    EXPECT_GT(lum(b.at(200.5, 20)), lum(b.at(198, 20)) + 0.1);
    EXPECT_GT(lum(b.at(200.5, 20)), lum(b.at(203, 20)) + 0.1);
}
