// Controls and input on the offscreen view layer: synthesized pointer and key events.
#include "Platform/UI/Controls.h"

#include <gtest/gtest.h>

#include <map>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "Platform/UI/detail/TextEditing.h"
#include "support/TempHome.h"

using namespace lf;
using namespace lf::ui;

namespace {

Point centerOf(ViewGraph& g, Size size, const std::string& tag) {
    auto r = frameOfTag(g.inspect(size), tag);
    EXPECT_TRUE(r) << "no view tagged " << tag;
    return r ? Point{r->midX(), r->midY()} : Point{-1, -1};
}

std::string textOf(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    for (const auto& f : frames)
        if (f.tag == tag) return f.text;
    ADD_FAILURE() << "no view tagged " << tag;
    return {};
}

KeyEvent chr(const std::string& t, Modifiers m = {}) {
    return {Key::character, t, m};
}
KeyEvent named(Key k, Modifiers m = {}) {
    return {k, "", m};
}

// A host for one root built from a closure, with state read back by the test.
struct Harness {
    ManualMainLoop loop;
    ViewGraph graph;
    Size size{320, 120};
    std::function<View()> root;
    explicit Harness(std::function<View()> r) : root(std::move(r)) {
        graph.setClock([this] { return loop.clock().monotonic(); });
        graph.setRoot(root);
        graph.inspect(size);
    }
    // Something outside the views changed: build again.
    void rebuild() {
        graph.setRoot(root);
        graph.inspect(size);
    }
    Point at(const std::string& tag) { return centerOf(graph, size, tag); }
    void frame() { graph.inspect(size); }
};

}  // namespace

TEST(Controls, ButtonsActOncePerClickNotWhenDisabledAndStylesSeeThePress) {
    int runs = 0;
    bool disabled = false;
    std::vector<bool> pressedSeen;
    CustomButtonStyle style = [&pressedSeen](const ButtonConfiguration& c) {
        pressedSeen.push_back(c.isPressed);
        return c.label.padding(6)
            .background(Color::white(1, c.isPressed ? 0.3 : 0.1))
            .scaleEffect(c.isPressed ? 0.94 : 1);
    };
    Harness h([&] {
        return VStack({Button([&] { ++runs; }, Text::verbatim("Go")).disabled(disabled).testTag("plain"),
                       Button([&] { ++runs; }, Text::verbatim("Custom")).buttonStyle(style).testTag("custom")});
    });
    Point p = h.at("plain");
    EXPECT_TRUE(h.graph.click(p));
    EXPECT_EQ(runs, 1);
    h.frame();
    EXPECT_TRUE(h.graph.click(p));
    EXPECT_EQ(runs, 2);
    // Pressed again at once, which the desktop counts as the second click of a double click: it acts again.
    EXPECT_TRUE(h.graph.click(p, 2));
    EXPECT_EQ(runs, 3);
    // Released outside: no action.
    h.frame();
    h.graph.pointerDown(p);
    h.graph.pointerMove({p.x + 200, p.y});
    h.graph.pointerUp({p.x + 200, p.y});
    EXPECT_EQ(runs, 3);
    disabled = true;
    h.rebuild();
    EXPECT_FALSE(h.graph.click(p));
    EXPECT_FALSE(h.graph.click(p, 2));
    EXPECT_EQ(runs, 3);
    // The custom style is asked with the pressed state while the pointer is down.
    Point c = h.at("custom");
    pressedSeen.clear();
    h.graph.pointerDown(c);
    h.frame();
    ASSERT_FALSE(pressedSeen.empty());
    EXPECT_TRUE(pressedSeen.back());
    Bitmap down = h.graph.render(h.size, 1);
    h.graph.pointerUp(c);
    h.frame();
    EXPECT_FALSE(pressedSeen.back());
    EXPECT_EQ(runs, 4);
    Bitmap up = h.graph.render(h.size, 1);
    EXPECT_GT(down.at(c.x - 20, c.y).red, up.at(c.x - 20, c.y).red - 0.01);
}

TEST(Controls, HoverDragAndSecondaryClick) {
    std::vector<std::string> events;
    std::vector<MenuItem> shown;
    int removed = 0;
    Harness h([&] {
        return VStack(
            0,
            {View(Color::white(1, 0.1))
                 .frame(100, 40)
                 .onHover([&](bool in) { events.push_back(in ? "enter" : "leave"); })
                 .testTag("hover"),
             View(Color::white(1, 0.2))
                 .frame(100, 40)
                 .onDragGesture(
                     [&](const DragValue& d) { events.push_back("drag " + std::to_string(int(d.translationWidth()))); },
                     [&](const DragValue& d) { events.push_back("end " + std::to_string(int(d.translationWidth()))); },
                     5)
                 .testTag("drag"),
             Text::verbatim("Row")
                 .contextMenu({MenuItem::button("Open", [] {}), MenuItem::divider(),
                               MenuItem::submenu("More", {MenuItem::button("Copy", [] {})}),
                               MenuItem::button("Remove", [&] { ++removed; }).destructiveRole(),
                               MenuItem::button("Locked", [] {}).disabledIf(true)})
                 .testTag("row")});
    });
    h.graph.setMenuPresenter([&](const std::vector<MenuItem>& items, Point) { shown = items; });
    Point hv = h.at("hover");
    h.graph.hover(hv);
    h.graph.hover(Point{hv.x + 1, hv.y});
    h.graph.hover(Point{hv.x, hv.y + 200});
    EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));
    events.clear();
    Point d = h.at("drag");
    h.graph.pointerDown(d);
    h.graph.pointerMove({d.x + 2, d.y});  // under the minimum distance
    h.graph.pointerMove({d.x + 20, d.y});
    h.graph.pointerMove({d.x + 30, d.y});
    h.graph.pointerUp({d.x + 30, d.y});
    EXPECT_EQ(events, (std::vector<std::string>{"drag 20", "drag 30", "end 30"}));
    // A secondary click opens the context menu; choosing an item runs it.
    EXPECT_TRUE(h.graph.secondaryClick(h.at("row")));
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[1].kind, MenuItem::Kind::divider);
    EXPECT_EQ(shown[2].children.front().title, "Copy");
    EXPECT_TRUE(shown[3].destructive);
    EXPECT_TRUE(shown[4].disabled);
    shown[3].action();
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(h.graph.secondaryClick(hv));  // nothing there has a menu
}

TEST(Controls, TextFieldTypesSelectsPastesSubmitsAndEscapes) {
    std::string text, secret;
    int submits = 0, exits = 0;
    bool focused = false;
    Harness h([&] {
        Binding<std::string> tb([&] { return text; }, [&](std::string v) { text = std::move(v); });
        Binding<std::string> sb([&] { return secret; }, [&](std::string v) { secret = std::move(v); });
        Binding<bool> fb([&] { return focused; }, [&](bool v) { focused = v; });
        return VStack({TextField("Your answer…", tb)
                           .focused(fb)
                           .onSubmit([&] { ++submits; })
                           .onExitCommand([&] { ++exits; })
                           .testTag("field"),
                       SecureField("Secret", sb).testTag("secret")});
    });
    EXPECT_EQ(textOf(h.graph.inspect(h.size), "field"), "Your answer…");  // the placeholder
    // Nothing focused: keys are not taken.
    EXPECT_FALSE(h.graph.key(chr("x")));
    h.graph.click(h.at("field"));
    h.frame();
    EXPECT_TRUE(focused);
    for (const char* c : {"h", "e", "l", "l", "o"}) {
        EXPECT_TRUE(h.graph.key(chr(c)));
        h.frame();
    }
    h.graph.insertText(" wörld");  // an input method commits text
    h.frame();
    EXPECT_EQ(text, "hello wörld");
    // Shift-left three times selects "rld"; copy, then replace the selection by typing.
    for (int i = 0; i < 3; ++i) h.graph.key(named(Key::left, {.shift = true}));
    h.graph.key(chr("c", {.control = true}));
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "rld");
    h.graph.key(chr("!"));
    h.frame();
    EXPECT_EQ(text, "hello wö!");
    h.graph.key(named(Key::backspace));
    h.graph.key(named(Key::home));
    h.graph.key(chr("v", {.control = true}));
    h.frame();
    EXPECT_EQ(text, "rldhello wö");
    EXPECT_EQ(textOf(h.graph.inspect(h.size), "field"), "rldhello wö");
    EXPECT_TRUE(h.graph.key(named(Key::returnKey)));
    EXPECT_EQ(submits, 1);
    EXPECT_TRUE(h.graph.key(named(Key::escape)));
    EXPECT_EQ(exits, 1);
    // Dropping the focus binding lets go of the keyboard.
    focused = false;
    h.rebuild();
    EXPECT_FALSE(h.graph.hasFocusedView());

    // The secure field shows bullets to inspection and never hands its text to the clipboard.
    Pasteboard::general().setString("before");
    h.graph.click(h.at("secret"));
    h.frame();
    for (const char* c : {"p", "4", "s", "s"}) h.graph.key(chr(c));
    h.frame();
    EXPECT_EQ(secret, "p4ss");
    auto frames = h.graph.inspect(h.size);
    EXPECT_EQ(textOf(frames, "secret"), "\u2022\u2022\u2022\u2022");
    h.graph.key(chr("a", {.control = true}));
    h.graph.key(chr("c", {.control = true}));
    h.graph.key(chr("x", {.control = true}));
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "before");
    EXPECT_EQ(secret, "p4ss");
}

namespace {
// Columns (points, at scale 1) inside a rect that hold the caret's accent colour.
std::vector<int> caretColumns(const Bitmap& b, Rect r) {
    std::vector<int> xs;
    for (int x = int(r.x); x < int(r.maxX()); ++x)
        for (int y = int(r.y); y < int(r.maxY()); ++y) {
            Color c = b.pixel(x, y);
            if (c.blue > 0.9 && c.red < 0.15 && c.green > 0.4 && c.green < 0.6) {
                xs.push_back(x);
                break;
            }
        }
    return xs;
}
// Whether text (light pixels) is drawn between two x positions inside a rect.
bool inkBetween(const Bitmap& b, Rect r, double x0, double x1) {
    for (int x = int(std::max(x0, r.x)); x < int(std::min(x1, r.maxX())); ++x)
        for (int y = int(r.y); y < int(r.maxY()); ++y)
            if (Color c = b.pixel(x, y); c.red > 0.5 && c.green > 0.5 && c.blue > 0.5) return true;
    return false;
}
}  // namespace

TEST(Controls, SingleLineFieldsScrollSidewaysToKeepTheCaretInView) {
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "secure field" : "text field");
        std::string text;
        Harness h([&] {
            Binding<std::string> tb([&] { return text; }, [&](std::string v) { text = std::move(v); });
            TextFieldOptions plain{TextFieldStyle::plain};
            View field = secure ? SecureField("Key", tb, plain) : TextField("Key", tb, plain);
            return field.frame(120).testTag("f").foregroundColor(Color::white()).padding(20).background(Color::black());
        });
        h.size = {160, 60};
        h.graph.click(h.at("f"));
        h.frame();
        Rect f = *frameOfTag(h.graph.inspect(h.size), "f");
        // A value far longer than the field, typed key by key: the caret and the text before it stay in sight.
        for (int i = 0; i < 60; ++i) {
            h.graph.key(chr(i % 10 == 9 ? "W" : "k"));
            h.frame();
        }
        Bitmap b = h.graph.render(h.size, 1);
        auto caret = caretColumns(b, f);
        ASSERT_FALSE(caret.empty()) << "the caret is out of sight";
        EXPECT_GE(caret.back(), f.maxX() - 6);
        EXPECT_TRUE(inkBetween(b, f, caret.back() - 20, caret.back()));
        // Home shows the start with the caret at the leading edge; End the end again.
        h.graph.key(named(Key::home));
        h.frame();
        b = h.graph.render(h.size, 1);
        caret = caretColumns(b, f);
        ASSERT_FALSE(caret.empty());
        EXPECT_LE(caret.front(), f.x + 2);
        EXPECT_TRUE(inkBetween(b, f, f.x, f.x + 20));
        h.graph.key(named(Key::end));
        h.frame();
        caret = caretColumns(h.graph.render(h.size, 1), f);
        ASSERT_FALSE(caret.empty());
        EXPECT_GE(caret.back(), f.maxX() - 6);
        // A click near the trailing edge of the scrolled line puts the caret there, not at the unscrolled spot.
        h.graph.click({f.maxX() - 30, f.midY()});
        h.graph.key(chr("!"));
        h.frame();
        EXPECT_GE(text.find('!'), text.size() - 12);
        EXPECT_LT(text.find('!'), text.size() - 1);
    }
}

TEST(Controls, PickersMenusTogglesAndShortcutsChooseTheRightValue) {
    enum class Gateway { gowa, openwa };
    Gateway gateway = Gateway::gowa;
    std::string model = "small";
    bool on = false;
    std::vector<std::string> picked;
    int defaults = 0, cancels = 0;
    std::vector<MenuItem> shown;
    Harness h([&] {
        Binding<Gateway> gb([&] { return gateway; }, [&](Gateway g) { gateway = g; });
        Binding<std::string> mb([&] { return model; }, [&](std::string m) { model = std::move(m); });
        Binding<bool> ob([&] { return on; }, [&](bool v) { on = v; });
        return VStack(
            {Picker(Text::verbatim("Gateway"), gb, {{Gateway::gowa, "GOWA"}, {Gateway::openwa, "OpenWA"}},
                    PickerStyle::segmented),
             Picker(Text::verbatim("Model"), mb, {{"small", "Small"}, {"large", "Large"}}).testTag("modelPicker"),
             Toggle(Text::verbatim("Respect Focus"), ob).testTag("toggle"),
             HStack({Button([&] { picked.push_back("one"); }, Text::verbatim("One"))
                         .keyboardShortcut(KeyboardShortcut::character_("1")),
                     Button([&] { picked.push_back("two"); }, Text::verbatim("Two"))
                         .keyboardShortcut(KeyboardShortcut::character_("2")),
                     Button([&] { ++defaults; }, Text::verbatim("Save"))
                         .keyboardShortcut(KeyboardShortcut::defaultAction()),
                     Button([&] { ++cancels; }, Text::verbatim("Cancel"))
                         .keyboardShortcut(KeyboardShortcut::cancelAction())}),
             Menu(Text::verbatim("Actions"), {MenuItem::button("Export", [&] { picked.push_back("export"); })})
                 .testTag("menu")});
    });
    h.graph.setMenuPresenter([&](const std::vector<MenuItem>& items, Point) { shown = items; });
    h.graph.click(h.at("segment.OpenWA"));
    EXPECT_EQ(gateway, Gateway::openwa);
    h.frame();
    h.graph.click(h.at("modelPicker"));
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].checked);
    shown[1].action();
    EXPECT_EQ(model, "large");
    h.frame();
    h.graph.click(h.at("toggle"));
    EXPECT_TRUE(on);
    h.frame();
    h.graph.click(h.at("toggle"));
    EXPECT_FALSE(on);
    h.frame();
    EXPECT_TRUE(h.graph.key(chr("2")));
    EXPECT_TRUE(h.graph.key(chr("1")));
    EXPECT_FALSE(h.graph.key(chr("3")));
    EXPECT_FALSE(h.graph.key(chr("1", {.control = true})));  // the shortcut has no modifiers
    EXPECT_TRUE(h.graph.key(named(Key::returnKey)));
    EXPECT_TRUE(h.graph.key(named(Key::escape)));
    EXPECT_EQ(defaults, 1);
    EXPECT_EQ(cancels, 1);
    h.graph.click(h.at("menu"));
    ASSERT_EQ(shown.size(), 1u);
    shown[0].action();
    EXPECT_EQ(picked, (std::vector<std::string>{"two", "one", "export"}));
    // A picker inside a menu: checkable items that set the binding.
    Binding<std::string> mb([&] { return model; }, [&](std::string m) { model = std::move(m); });
    auto items = pickerItems<std::string>(mb, {{"small", "Small"}, {"large", "Large"}});
    EXPECT_TRUE(items[1].checked);
    items[0].action();
    EXPECT_EQ(model, "small");
}

TEST(Controls, RendersOfEachControlInItsStates) {
    std::string filled = "Hello", empty;
    bool t = true, f = false;
    double level = 0.35;
    bool open = true;
    auto bs = [](std::string& s) { return Binding<std::string>([&s] { return s; }, [&s](std::string v) { s = v; }); };
    auto bb = [](bool& b) { return Binding<bool>([&b] { return b; }, [&b](bool v) { b = v; }); };
    View sheet =
        VStack(10, HAlign::leading,
               {HStack(8, {Button([] {}, Text::verbatim("Automatic")),
                           Button([] {}, Text::verbatim("Bordered")).buttonStyle(ButtonStyle::bordered),
                           Button([] {}, Text::verbatim("Prominent")).buttonStyle(ButtonStyle::borderedProminent),
                           Button([] {}, Text::verbatim("Borderless")).buttonStyle(ButtonStyle::borderless),
                           Button([] {}, Text::verbatim("Plain")).buttonStyle(ButtonStyle::plain),
                           Button([] {}, Text::verbatim("Disabled")).disabled(true)}),
                HStack(16, {Toggle(Text::verbatim("On"), bb(t)), Toggle(Text::verbatim("Off"), bb(f)),
                            Toggle(Text::verbatim("Checked"), bb(t), ToggleStyle::checkbox),
                            Toggle(Text::verbatim("Unchecked"), bb(f), ToggleStyle::checkbox)})
                    .frame(460),
                HStack(8, {TextField("Placeholder", bs(empty)).frame(140), TextField("", bs(filled)).frame(140),
                           SecureField("Password", bs(filled)).frame(140)}),
                HStack(12, {Slider(Binding<double>([&] { return level; }, [&](double v) { level = v; })).frame(140),
                            ProgressView(0.6).frame(140), ProgressView(), Label("Settings", "gearshape")}),
                HStack(12, {PickerView(Text::verbatim("Mode"), {"One", "Two", "Three"}, Binding<int>::constant(1),
                                       PickerStyle::segmented),
                            PickerView(Text::verbatim("Menu"), {"Alpha", "Beta"}, Binding<int>::constant(0),
                                       PickerStyle::menu)}),
                HStack(12, {GroupBox(Text::verbatim("Grouped content"), Text::verbatim("Group")).frame(160),
                            DisclosureGroup(Text::verbatim("Advanced"), bb(open), Text::verbatim("Hidden details")),
                            TextEditor(bs(filled)).frame(140)}),
                Divider()})
            .padding(12)
            .foregroundColor(Color::hex("#F1F2F4"))
            .font(Font::system(12))
            .background(Color::hex("#141518"));
    Size size{640, 300};
    Bitmap png = renderToImage(sheet, size, 2);
    ASSERT_TRUE(png.savePNG(test::artifactsDir() / "controls.png"));
    // Spot checks: the prominent button is filled with the accent colour, the "on" switch too.
    auto frames = inspect(sheet.testTag("sheet"), size);
    EXPECT_TRUE(frameOfTag(frames, "sheet"));
    int accent = 0;
    for (int y = 0; y < png.height; y += 2)
        for (int x = 0; x < png.width; x += 2) {
            Color c = png.pixel(x, y);
            if (c.blue > 0.9 && c.red < 0.1 && c.green > 0.45 && c.green < 0.6) ++accent;
        }
    EXPECT_GT(accent, 200);
}

namespace {
int g_rowBodies = 0;
struct Row {
    int index;
    View body(Context&) const {
        ++g_rowBodies;
        return Text::verbatim("Row " + std::to_string(index))
            .frame(FrameLimits{.maxWidth = infinity})
            .frame(std::nullopt, 20)
            .testTag("row" + std::to_string(index));
    }
};
bool visible(const std::vector<TaggedFrame>& frames, const std::string& tag, Rect viewport) {
    auto r = frameOfTag(frames, tag);
    return r && r->y >= viewport.y - 0.5 && r->maxY() <= viewport.maxY() + 0.5;
}
}  // namespace

TEST(Scrolling, LazyListBuildsOnlyVisibleRowsAndScrollsToTheLastRow) {
    for (bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "immediate");
        std::optional<ScrollViewProxy> proxy;
        Harness h([&] {
            return ScrollViewReader([&](ScrollViewProxy p) {
                proxy = p;
                return ScrollView(LazyVStack(0, HAlign::leading, {ForEach(0, 10000, [](int i) { return Row{i}; })}));
            });
        });
        g_rowBodies = 0;
        h.size = {200, 100};
        auto frames = h.graph.inspect(h.size);
        // 5 rows fit; a row beyond each end may be built, never thousands.
        EXPECT_GE(g_rowBodies, 5);
        EXPECT_LE(g_rowBodies, 8);
        EXPECT_TRUE(visible(frames, "row0", {0, 0, 200, 100}));
        EXPECT_FALSE(frameOfTag(frames, "row500"));
        g_rowBodies = 0;
        if (animated)
            withAnimation(Animation::easeInOut(0.3), [&] { proxy->scrollTo(9999, UnitPoint::bottom()); });
        else
            proxy->scrollTo(9999, UnitPoint::bottom());
        ASSERT_TRUE(h.graph.isDirty());
        frames = h.graph.inspect(h.size);
        if (animated) {
            h.loop.advance(0.5);
            frames = h.graph.inspect(h.size);
        }
        EXPECT_TRUE(visible(frames, "row9999", {0, 0, 200, 100}));
        EXPECT_NEAR(frameOfTag(frames, "row9999")->maxY(), 100, 0.5);
        EXPECT_LE(g_rowBodies, 30);
        // The wheel scrolls back up by its distance; at the top it lets go.
        EXPECT_TRUE(h.graph.scroll({50, 50}, 0, -40));
        frames = h.graph.inspect(h.size);
        EXPECT_NEAR(frameOfTag(frames, "row9999")->maxY(), 140, 0.5);
    }
}

namespace {
// The tagged rows of a frame ("v<i>"), by index, with their frames.
std::map<int, Rect> rowFrames(const std::vector<TaggedFrame>& frames) {
    std::map<int, Rect> out;
    for (const auto& f : frames)
        if (f.tag.size() > 1 && f.tag[0] == 'v') out[std::stoi(f.tag.substr(1))] = f.frame;
    return out;
}
// Frames until nothing asks for another (lazy rows measured as they show settle within a few).
std::vector<TaggedFrame> settle(Harness& h) {
    auto frames = h.graph.inspect(h.size);
    for (int i = 0; i < 5 && h.graph.isDirty(); ++i) frames = h.graph.inspect(h.size);
    EXPECT_FALSE(h.graph.isDirty());
    return frames;
}
// Consecutive rows shown touch without overlap (no spacing), each at its own height.
void expectStacked(const std::map<int, Rect>& rows, const std::function<double(int)>& heightOf) {
    ASSERT_FALSE(rows.empty());
    for (auto it = rows.begin(); it != rows.end(); ++it) {
        EXPECT_NEAR(it->second.height, heightOf(it->first), 0.01) << "row " << it->first;
        auto next = std::next(it);
        if (next == rows.end()) break;
        EXPECT_EQ(next->first, it->first + 1) << "a row is missing after " << it->first;
        EXPECT_NEAR(next->second.y, it->second.maxY(), 0.01) << "rows " << it->first << " and " << next->first;
    }
}
}  // namespace

TEST(Scrolling, LazyRowsOfDifferentHeightsStackWithoutOverlap) {
    auto heightOf = [](int i) { return i % 2 ? 80.0 : 20.0; };
    std::optional<ScrollViewProxy> proxy;
    Harness h([&] {
        return ScrollViewReader([&](ScrollViewProxy p) {
            proxy = p;
            return ScrollView(LazyVStack(0, HAlign::leading, {ForEach(0, 400, [&](int i) {
                                             return View(Rectangle()).frame(100, heightOf(i)).testTag("v" + std::to_string(i));
                                         })}));
        });
    });
    h.size = {200, 300};
    auto rows = rowFrames(settle(h));
    EXPECT_NEAR(rows.at(0).y, 0, 0.01);
    expectStacked(rows, heightOf);
    EXPECT_TRUE(rows.count(5));  // 20+80+20+80+20 = 220 points: row 5 starts inside the viewport
    // Scrolled by the wheel, into the middle by id, and to the end: always stacked, each at its height.
    struct Step {
        const char* name;
        std::function<void()> act;
        int expectShown;
    };
    std::vector<Step> steps = {
        {"wheel", [&] { h.graph.scroll({50, 50}, 0, 130); }, 4},
        {"scrollTo middle", [&] { proxy->scrollTo(201, UnitPoint::top()); }, 201},
        {"scrollTo end", [&] { proxy->scrollTo(399, UnitPoint::bottom()); }, 399},
        {"wheel back", [&] { h.graph.scroll({50, 50}, 0, -500); }, 390},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        rows = rowFrames(settle(h));
        expectStacked(rows, heightOf);
        ASSERT_TRUE(rows.count(step.expectShown));
    }
    proxy->scrollTo(201, UnitPoint::top());
    EXPECT_NEAR(rowFrames(settle(h)).at(201).y, 0, 0.01);
    proxy->scrollTo(399, UnitPoint::bottom());
    EXPECT_NEAR(rowFrames(settle(h)).at(399).maxY(), 300, 0.01);
}

TEST(Scrolling, LazyAnchorRowStaysPutWhenRowsAboveGrow) {
    std::vector<double> heights(200, 30);
    std::optional<ScrollViewProxy> proxy;
    Harness h([&] {
        return ScrollViewReader([&](ScrollViewProxy p) {
            proxy = p;
            return ScrollView(LazyVStack(0, HAlign::leading, {ForEach(0, 200, [&](int i) {
                                             return View(Rectangle())
                                                 .frame(100, heights[size_t(i)])
                                                 .testTag("v" + std::to_string(i));
                                         })}));
        });
    });
    h.size = {200, 200};
    settle(h);
    proxy->scrollTo(50, UnitPoint::top());
    auto rows = rowFrames(settle(h));
    ASSERT_NEAR(rows.at(50).y, 0, 0.01);
    double before = rows.at(52).y;
    // The rows above the one at the top grow (as messages above expand): the one just above the viewport is
    // built and measured again at once, those further up when they come into view.
    for (int i = 40; i < 50; ++i) heights[size_t(i)] = 70;
    h.rebuild();
    rows = rowFrames(settle(h));
    auto heightOf = [&](int i) { return heights[size_t(i)]; };
    expectStacked(rows, heightOf);
    EXPECT_NEAR(rows.at(50).y, 0, 0.01);
    EXPECT_NEAR(rows.at(52).y, before, 0.01);
    // Scrolling up moves by the wheel's distance and shows the grown rows at their new heights.
    h.graph.scroll({50, 50}, 0, -150);
    rows = rowFrames(settle(h));
    expectStacked(rows, heightOf);
    EXPECT_TRUE(rows.count(48));
    EXPECT_NEAR(rows.at(50).y, 150, 0.01);
}

TEST(Scrolling, ScrollToAnIdInAPlainStackWithAnchors) {
    std::optional<ScrollViewProxy> proxy;
    Harness h([&] {
        return ScrollViewReader([&](ScrollViewProxy p) {
            proxy = p;
            std::vector<View> rows;
            for (int i = 0; i < 50; ++i) rows.push_back(View(Row{i}).id(i));
            return ScrollView(ScrollAxes::vertical, false, VStack(0, rows));
        });
    });
    h.size = {200, 100};
    proxy->scrollTo(20, UnitPoint::top());
    auto frames = h.graph.inspect(h.size);
    EXPECT_NEAR(frameOfTag(frames, "row20")->y, 0, 0.5);
    proxy->scrollTo(30, UnitPoint::center());
    frames = h.graph.inspect(h.size);
    EXPECT_NEAR(frameOfTag(frames, "row30")->midY(), 50, 0.5);
    proxy->scrollTo(2);  // no anchor: just into view at the nearest edge
    frames = h.graph.inspect(h.size);
    EXPECT_NEAR(frameOfTag(frames, "row2")->y, 0, 0.5);
    // Scrolling far past the top stops at the top.
    EXPECT_TRUE(h.graph.scroll({50, 50}, 0, -1000));
    frames = h.graph.inspect(h.size);
    EXPECT_NEAR(frameOfTag(frames, "row0")->y, 0, 0.5);
    EXPECT_FALSE(h.graph.scroll({50, 50}, 0, -10));
}

TEST(Presentation, AlertsSheetsAndPopoversArePresentedWhileTheirBindingHolds) {
    bool alertShown = false, popoverShown = false;
    int removed = 0;
    std::string name = "draft";
    std::vector<Presentation> presented;
    Harness h([&] {
        Binding<bool> ab([&] { return alertShown; }, [&](bool v) { alertShown = v; });
        Binding<bool> pb([&] { return popoverShown; }, [&](bool v) { popoverShown = v; });
        Binding<std::string> nb([&] { return name; }, [&](std::string v) { name = std::move(v); });
        View row = HStack({alertModifier(Text::verbatim("Remove"), "Remove this wallet?", ab,
                                         {{"Remove", AlertButton::Role::destructive, [&] { ++removed; }},
                                          {"Cancel", AlertButton::Role::cancel, nullptr}},
                                         "It stays on the chain.", std::make_pair(std::string("Name"), nb)),
                           popoverModifier(
                               Text::verbatim("Model").testTag("model"), pb, Edges::bottom,
                               [] { return Text::verbatim("Picker"); }, 300)});
        return row;
    });
    h.graph.setPresenter([&](const std::vector<Presentation>& list) { presented = list; });
    h.frame();
    EXPECT_TRUE(presented.empty());
    alertShown = true;
    popoverShown = true;
    h.rebuild();
    ASSERT_EQ(presented.size(), 2u);
    const Presentation& alert = presented[0];
    const Presentation& pop = presented[1];
    EXPECT_EQ(alert.kind, Presentation::Kind::alert);
    EXPECT_EQ(pop.kind, Presentation::Kind::popover);
    EXPECT_EQ(pop.arrowEdge, Edges::bottom);
    EXPECT_EQ(pop.width, 300);
    auto frames = h.graph.inspect(h.size);
    Rect model = *frameOfTag(frames, "model");
    EXPECT_NEAR(pop.anchor.x, model.x, 0.01);
    EXPECT_NEAR(pop.anchor.width, model.width, 0.01);

    // The alert's own window: its text field has the keyboard; Return presses the first button, Escape cancels.
    ViewGraph alertWindow;
    alertWindow.setRoot(alert.content);
    Size sz{300, 200};
    alertWindow.inspect(sz);
    alertWindow.inspect(sz);
    EXPECT_TRUE(alertWindow.key({Key::character, "!", {}}));
    EXPECT_EQ(name, "draft!");
    EXPECT_TRUE(alertWindow.key({Key::returnKey, "", {}}));  // a text field's Return: no submit action here
    auto af = alertWindow.inspect(sz);
    ASSERT_TRUE(frameOfTag(af, "alert.Remove"));
    Rect remove = *frameOfTag(af, "alert.Remove");
    EXPECT_TRUE(alertWindow.click({remove.midX(), remove.midY()}));
    EXPECT_EQ(removed, 1);
    EXPECT_FALSE(alertShown);
    h.rebuild();
    ASSERT_EQ(presented.size(), 1u);
    // Escape in the popover dismisses it through the exit command the host adds; here the dismiss action itself.
    presented[0].dismiss();
    EXPECT_FALSE(popoverShown);
    h.rebuild();
    EXPECT_TRUE(presented.empty());
}

TEST(Controls, SelectableTextCopiesWhatItShows) {
    Harness h([] {
        return VStack({Text::verbatim("Transcript line one").textSelection().testTag("line"),
                       Text::verbatim("Not selectable").testTag("plain")});
    });
    Pasteboard::general().setString("old");
    EXPECT_FALSE(h.graph.key({Key::character, "c", {.control = true}}));  // nothing selected yet
    h.graph.click(h.at("line"));
    h.frame();
    EXPECT_TRUE(h.graph.hasFocusedView());
    EXPECT_FALSE(h.graph.key({Key::character, "c", {.control = true}}));  // a click places the caret only
    EXPECT_TRUE(h.graph.key({Key::character, "a", {.control = true}}));
    h.frame();
    EXPECT_TRUE(h.graph.key({Key::character, "c", {.control = true}}));
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "Transcript line one");
    // A click elsewhere deselects; the plain text is not selectable.
    h.graph.click(h.at("plain"));
    h.frame();
    EXPECT_FALSE(h.graph.hasFocusedView());
    Pasteboard::general().setString("old");
    EXPECT_FALSE(h.graph.key({Key::character, "c", {.control = true}}));
    EXPECT_EQ(Pasteboard::general().string().value_or(""), "old");
}

namespace {
// An editor on a dark ground in monospaced type (so columns line up), with its text read back.
struct EditorHarness {
    std::string text;
    int submits = 0;
    std::unique_ptr<Harness> h;
    Rect frame;
    EditorHarness(std::string initial, Size size, std::function<View(Binding<std::string>)> make) {
        text = std::move(initial);
        h = std::make_unique<Harness>([this, make] {
            Binding<std::string> tb([this] { return text; }, [this](std::string v) { text = std::move(v); });
            return make(tb)
                .font(Font::system(12).monospaced())
                .foregroundColor(Color::white())
                .onSubmit([this] { ++submits; })
                .testTag("ed")
                .padding(10)
                .background(Color::black());
        });
        h->size = size;
        frame = *frameOfTag(h->graph.inspect(size), "ed");
    }
    // Where the first character of a line (0-based) of the editor starts, inside its border and padding.
    Point lineStart(int line, double column = 0) {
        double ch = 12 * 0.6, lh = 12 * 1.25;  // roughly one monospaced cell
        return {frame.x + 6 + 1 + column * ch, frame.y + 4 + lh * (line + 0.5)};
    }
    void keys(std::initializer_list<KeyEvent> ks) {
        for (const auto& k : ks) {
            h->graph.key(k);
            h->frame();
        }
    }
    void type(const std::string& s) {
        for (char c : s) keys({c == '\n' ? named(Key::returnKey) : c == ' ' ? named(Key::space) : chr(std::string(1, c))});
    }
};
}  // namespace

TEST(Editor, ArrowsMoveAcrossLinesAndByWords) {
    EditorHarness e("alpha beta\ngamma\ndelta epsilon", {320, 160}, [](Binding<std::string> t) { return TextEditor(t); });
    e.h->graph.click(e.lineStart(0, 0.2));
    e.h->frame();
    struct Step {
        std::vector<KeyEvent> keys;
        const char* typed;
        const char* expected;
    };
    Modifiers ctrl{.control = true};
    std::vector<Step> steps = {
        {{named(Key::right), named(Key::right), named(Key::right), named(Key::down)}, "1",
         "alpha beta\ngam1ma\ndelta epsilon"},
        {{named(Key::down)}, "2", "alpha beta\ngam1ma\ndelt2a epsilon"},             // the column is kept
        {{named(Key::up), named(Key::up)}, "3", "alpha3 beta\ngam1ma\ndelt2a epsilon"},
        {{named(Key::right, ctrl)}, "4", "alpha3 4beta\ngam1ma\ndelt2a epsilon"},    // to the next word
        {{named(Key::left, ctrl), named(Key::left, ctrl)}, "5", "5alpha3 4beta\ngam1ma\ndelt2a epsilon"},
        {{named(Key::up)}, "6", "65alpha3 4beta\ngam1ma\ndelt2a epsilon"},          // above the first line: its start
        {{named(Key::end)}, "7", "65alpha3 4beta7\ngam1ma\ndelt2a epsilon"},
        {{named(Key::right)}, "8", "65alpha3 4beta7\n8gam1ma\ndelt2a epsilon"},      // across the line end
        {{named(Key::down), named(Key::down)}, "9", "65alpha3 4beta7\n8gam1ma\ndelt2a epsilon9"},
        {{named(Key::home, ctrl)}, "0", "065alpha3 4beta7\n8gam1ma\ndelt2a epsilon9"},
        {{named(Key::down), named(Key::right, {.shift = true, .control = true})}, "X",
         "065alpha3 4beta7\n8X\ndelt2a epsilon9"},  // a word selected with the keys, replaced
        {{named(Key::backspace), named(Key::backspace), named(Key::backspace)}, "", "065alpha3 4beta7\ndelt2a epsilon9"},
    };
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("step " + std::to_string(i));
        for (const auto& k : steps[i].keys) EXPECT_TRUE(e.h->graph.key(k));
        e.h->frame();
        e.type(steps[i].typed);
        EXPECT_EQ(e.text, steps[i].expected);
    }
}

namespace {
// Pixels inside a rect that show the selection (the accent at partial strength over the dark ground).
int selectionPixels(const Bitmap& b, Rect r) {
    int n = 0;
    for (int y = int(r.y); y < int(r.maxY()); ++y)
        for (int x = int(r.x); x < int(r.maxX()); ++x)
            if (Color c = b.pixel(x, y); c.blue > 0.3 && c.blue < 0.7 && c.red < 0.2 && c.blue > c.green + 0.1) ++n;
    return n;
}
}  // namespace

TEST(Editor, MouseSelectsByCharactersWordsAndLinesAndTheSelectionIsPainted) {
    EditorHarness e("first line here\nsecond line\nthird", {320, 160},
                    [](Binding<std::string> t) { return TextEditor(t); });
    auto copied = [&] {
        Pasteboard::general().setString("");
        e.h->graph.key(chr("c", {.control = true}));
        return Pasteboard::general().string().value_or("");
    };
    Rect line1{e.frame.x + 7, e.lineStart(1).y - 6, e.frame.width - 14, 12};
    // A click puts the caret; nothing is selected or painted.
    e.h->graph.click(e.lineStart(1, 3.2));
    e.h->frame();
    EXPECT_EQ(copied(), "");
    EXPECT_EQ(selectionPixels(e.h->graph.render(e.h->size, 1), line1), 0);
    // Double click: the word under the pointer; triple: the whole line.
    e.h->loop.advance(1);
    e.h->graph.click(e.lineStart(1, 8.5), 1);
    e.h->graph.click(e.lineStart(1, 8.5), 2);
    e.h->frame();
    EXPECT_EQ(copied(), "line");
    Bitmap b = e.h->graph.render(e.h->size, 1);
    EXPECT_GT(selectionPixels(b, {e.lineStart(1, 7).x, line1.y, 4 * 7.2, 12}), 20);
    EXPECT_EQ(selectionPixels(b, {e.lineStart(1, 0).x, line1.y, 6 * 7.2, 12}), 0);  // "second" is not selected
    e.h->graph.click(e.lineStart(1, 8.5), 1);
    e.h->frame();
    EXPECT_EQ(copied(), "second line");
    // A drag from inside the first line into the third selects across the lines, painted on each.
    e.h->loop.advance(1);
    e.h->graph.pointerDown(e.lineStart(0, 6.2));
    e.h->graph.pointerMove(e.lineStart(1, 3));
    e.h->graph.pointerMove(e.lineStart(2, 2.2));
    e.h->graph.pointerUp(e.lineStart(2, 2.2));
    e.h->frame();
    EXPECT_EQ(copied(), "line here\nsecond line\nth");
    b = e.h->graph.render(e.h->size, 1);
    EXPECT_GT(selectionPixels(b, line1), 100);
    // Typing replaces the selection; the selection is gone from the picture.
    e.type("X");
    EXPECT_EQ(e.text, "first Xird");
    Rect inside{e.frame.x + 3, e.frame.y + 3, e.frame.width - 6, e.frame.height - 6};  // within the border
    EXPECT_EQ(selectionPixels(e.h->graph.render(e.h->size, 1), inside), 0);
}

// Lines in view keep their shaped glyphs from frame to frame: after each edit (typed in a line, undone, a line
// split, the bound text replaced from outside) the editor draws what a fresh editor holding that text draws.
TEST(Editor, EditedLinesDrawTheirNewTextLikeAFreshEditor) {
    std::string note;
    for (int i = 0; i < 30; ++i) note += "line " + std::to_string(i) + " of the note\n";
    const Size size{240, 170};
    auto make = [](Binding<std::string> t) { return TextEditor(t); };
    EditorHarness e(note, size, make);
    struct Step {
        const char* name;
        std::function<void()> act;
    };
    auto focusAt = [&](int line, double column) {
        e.h->graph.click(e.lineStart(line, column));
        e.h->frame();
    };
    std::vector<Step> steps = {
        {"typed", [&] { focusAt(2, 4), e.type("XYZ"); }},
        {"undone", [&] { focusAt(2, 1), e.keys({chr("z", {.control = true})}); }},
        {"split", [&] { focusAt(4, 2), e.type("ab\ncd"); }},
        {"replaced", [&] {
             e.text = "other text\n" + e.text.substr(e.text.find('\n') + 1);
             e.h->rebuild();
         }},
    };
    e.h->graph.render(size, 2);
    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.act();
        // Without the caret: a click on nothing ends editing.
        e.h->graph.click({2, 2});
        Bitmap kept = e.h->graph.render(size, 2);
        EditorHarness fresh(e.text, size, make);
        Bitmap drawn = fresh.h->graph.render(size, 2);
        ASSERT_EQ(kept.rgba.size(), drawn.rgba.size());
        EXPECT_TRUE(kept.rgba == drawn.rgba);
    }
    EXPECT_NE(e.text.find("liab\ncdne 4"), std::string::npos);
    EXPECT_EQ(e.text.substr(0, 10), "other text");
}

// An edit in a long note lays out again only the lines it touched; the lines below keep their layout and move, and
// clicks, the caret, selections and undo find the right lines afterwards.
TEST(Editor, EditsInALongNoteLayOutOnlyTheLinesTheyTouch) {
    std::string note;
    for (int i = 0; i < 3000; ++i) note += "line " + std::to_string(i) + "\n";
    EditorHarness e(note, {320, 200}, [](Binding<std::string> t) { return TextEditor(t); });
    auto lineOf = [&](int n) {
        size_t at = 0;
        for (int i = 0; i < n; ++i) at = e.text.find('\n', at) + 1;
        return e.text.substr(at, e.text.find('\n', at) - at);
    };
    auto copied = [&] {
        Pasteboard::general().setString("");
        e.h->graph.key(chr("c", {.control = true}));
        return Pasteboard::general().string().value_or("");
    };
    Modifiers ctrl{.control = true};
    struct Step {
        const char* name;
        std::function<void()> act;
        uint64_t maxLaidOut;
        std::function<void()> check;
    };
    std::vector<Step> steps = {
        {"typed", [&] { e.h->graph.click(e.lineStart(2, 4.2)), e.h->frame(), e.type("X"); }, 1,
         [&] { EXPECT_EQ(lineOf(2), "lineX 2"); }},
        {"split", [&] { e.type("\n"); }, 2,
         [&] {
             EXPECT_EQ(lineOf(2), "lineX");
             EXPECT_EQ(lineOf(3), " 2");
             EXPECT_EQ(lineOf(4), "line 3");
         }},
        {"clicked below the split", [&] { e.h->graph.click(e.lineStart(5, 0)), e.h->frame(), e.type("Y"); }, 1,
         [&] { EXPECT_EQ(lineOf(5), "Yline 4"); }},
        {"undone twice", [&] { e.keys({chr("z", ctrl), chr("z", ctrl)}); }, 4,
         [&] {
             EXPECT_EQ(lineOf(2), "lineX 2");
             EXPECT_EQ(lineOf(4), "line 4");
         }},
        {"selected down", [&] { e.keys({named(Key::down, {.shift = true})}); }, 0,
         [&] { EXPECT_EQ(copied(), " 2\nline "); }},  // the caret's column kept
        {"joined", [&] { e.keys({named(Key::home), named(Key::backspace)}); }, 1,
         [&] {
             EXPECT_EQ(lineOf(2), "lineX 2line 3");
             EXPECT_EQ(lineOf(3), "line 4");
             EXPECT_EQ(e.text.size(), note.size());  // one "X" more, one line break less
         }},
        {"end of note", [&] { e.keys({named(Key::end, ctrl)}), e.type("Z"); }, 1,
         [&] { EXPECT_EQ(e.text.substr(e.text.size() - 11), "line 2999\nZ"); }},
    };
    for (auto& step : steps) {
        SCOPED_TRACE(step.name);
        const uint64_t before = detail::editorBlockLayouts();
        step.act();
        EXPECT_LE(detail::editorBlockLayouts() - before, step.maxLaidOut);
        step.check();
    }
}

// In a window that builds its tree only when invalidated, a keystroke repaints only the lines it changed (and the
// caret), yet each picture is what painting the whole window shows.
TEST(Editor, KeystrokesRepaintOnlyWhatTheyChanged) {
    std::string note;
    for (int i = 0; i < 60; ++i) note += "line " + std::to_string(i) + " of the note\n";
    const Size size{240, 170};
    EditorHarness e(note, size, [](Binding<std::string> t) { return TextEditor(t); });
    ViewGraph& g = e.h->graph;
    g.setRebuildOnlyWhenInvalidated(true);
    g.render(size, 2);
    g.click(e.lineStart(2, 4));
    g.render(size, 2);
    Modifiers shift{.shift = true};
    struct Step {
        const char* name;
        std::vector<KeyEvent> keys;
        bool small;  // repaints only a line or two
    };
    std::vector<Step> steps = {
        {"typed", {chr("X")}, true},
        {"typed again", {chr("Y")}, true},
        {"caret moved", {named(Key::right)}, true},
        {"caret to the line below", {named(Key::down)}, true},
        {"selected", {named(Key::right, shift), named(Key::right, shift)}, true},
        {"selection replaced", {chr("Z")}, true},
        {"split", {named(Key::returnKey)}, false},
        {"joined", {named(Key::backspace)}, false},
        {"scrolled to the end", {named(Key::end, {.control = true})}, false},
        {"typed at the end", {chr("W")}, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        for (const auto& k : step.keys) EXPECT_TRUE(g.key(k));
        Bitmap kept = g.render(size, 2);
        const double area = g.lastRepaintedArea();
        if (step.small) {
            EXPECT_LT(area, size.width * size.height / 4);
        }
        g.render(size, 1);  // another scale: the next picture is painted whole
        Bitmap whole = g.render(size, 2);
        ASSERT_EQ(kept.rgba.size(), whole.rgba.size());
        EXPECT_TRUE(kept.rgba == whole.rgba);
    }
    EXPECT_EQ(e.text.substr(0, 77), "line 0 of the note\nline 1 of the note\nlineXY 2 of the note\nline 3 Z the note\n");
    EXPECT_EQ(e.text.substr(e.text.size() - 2), "\nW");
}

TEST(Editor, UndoAndRedoStepThroughEdits) {
    EditorHarness e("", {320, 160}, [](Binding<std::string> t) { return TextEditor(t); });
    e.h->graph.click(e.lineStart(0));
    e.h->frame();
    Modifiers ctrl{.control = true};
    e.type("hello");
    e.keys({named(Key::returnKey)});
    Pasteboard::general().setString("pasted");
    e.keys({chr("v", ctrl)});
    e.keys({named(Key::backspace, ctrl)});  // the word before the caret
    ASSERT_EQ(e.text, "hello\n");
    std::vector<std::string> seen{e.text};
    for (int i = 0; i < 10 && !e.text.empty(); ++i) {
        e.keys({chr("z", ctrl)});
        seen.push_back(e.text);
    }
    // Each undo takes one edit back, in reverse order, down to the empty note.
    ASSERT_EQ(e.text, "");
    EXPECT_EQ(seen[1], "hello\npasted");
    EXPECT_NE(std::find(seen.begin(), seen.end(), "hello"), seen.end());
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[i - 1]) << "an undo that changed nothing";
    // Redo walks forward again to the last text; a new edit after an undo ends the redo history.
    for (size_t i = seen.size() - 1; i > 0; --i) {
        e.keys({chr("z", {.shift = true, .control = true})});
        EXPECT_EQ(e.text, seen[i - 1]);
    }
    e.keys({chr("z", ctrl)});
    EXPECT_EQ(e.text, "hello\npasted");
    e.type("!");
    e.keys({chr("y", ctrl)});
    EXPECT_EQ(e.text, "hello\npasted!");
    // Text set from outside is taken as it is.
    e.text = "from outside";
    e.h->rebuild();
    e.type("?");
    EXPECT_EQ(e.text, "from outside?");
}

TEST(Editor, TypingAtTheEndOfALongNoteOrLineKeepsTheCaretInView) {
    std::string note;
    for (int i = 0; i < 40; ++i) note += "line " + std::to_string(i) + "\n";
    note += "last";
    EditorHarness e(note, {220, 110}, [](Binding<std::string> t) { return TextEditor(t); });
    Rect inside{e.frame.x + 3, e.frame.y + 3, e.frame.width - 6, e.frame.height - 6};  // within the border
    auto caretShown = [&] { return !caretColumns(e.h->graph.render(e.h->size, 1), inside).empty(); };
    e.h->graph.click(e.lineStart(0, 2));
    e.h->frame();
    EXPECT_TRUE(caretShown());
    // To the end of the note: it scrolls down to the caret, the first line goes out of view.
    e.keys({named(Key::end, {.control = true})});
    EXPECT_TRUE(caretShown());
    e.type(" and a line long enough to wrap over several rows of the editor");
    EXPECT_TRUE(caretShown());
    EXPECT_EQ(e.text.substr(e.text.size() - 6), "editor");
    // Back to the top, then typing at the end of the first line, which wraps: still in view.
    e.keys({named(Key::home, {.control = true}), named(Key::end)});
    EXPECT_TRUE(caretShown());
    e.type(" words words words words words words words words words words");
    EXPECT_TRUE(caretShown());
    EXPECT_EQ(e.text.substr(0, 12), "line 0 words");
    // The wheel scrolls the note away from the caret, and typing brings it back.
    EXPECT_TRUE(e.h->graph.scroll({inside.midX(), inside.midY()}, 0, 400));
    e.h->frame();
    EXPECT_FALSE(caretShown());
    e.type("!");
    EXPECT_TRUE(caretShown());
}

TEST(Editor, VerticalFieldGrowsToItsLineRangeAndSubmitsOnReturn) {
    // Both where every frame builds the tree and where only invalidations do (a field that grows is laid out anew).
    for (bool keptTree : {false, true}) {
        SCOPED_TRACE(keptTree ? "tree kept" : "tree built every frame");
        EditorHarness e("", {320, 200}, [](Binding<std::string> t) {
            return TextField("Message", t, {TextFieldStyle::roundedBorder, Axis::vertical, {1, 3}});
        });
        e.h->graph.setRebuildOnlyWhenInvalidated(keptTree);
        auto height = [&] { return frameOfTag(e.h->graph.inspect(e.h->size), "ed")->height; };
        EXPECT_EQ(textOf(e.h->graph.inspect(e.h->size), "ed"), "Message");
        double one = height();
        e.h->graph.click({e.frame.midX(), e.frame.midY()});
        e.h->frame();
        e.type("first");
        e.keys({named(Key::returnKey)});
        EXPECT_EQ(e.submits, 1);
        EXPECT_EQ(e.text, "first");
        e.keys({named(Key::returnKey, {.shift = true})});
        e.type("second");
        EXPECT_EQ(e.text, "first\nsecond");
        double two = height();
        EXPECT_GT(two, one + 8);
        for (const char* l : {"third", "fourth", "fifth"}) {
            e.keys({named(Key::returnKey, {.option = true})});
            e.type(l);
        }
        double three = height();
        EXPECT_NEAR(three - two, two - one, 0.5);  // one more line, then no more
        EXPECT_EQ(e.text, "first\nsecond\nthird\nfourth\nfifth");
        // Tab is not typed into a field: it is left for moving the focus.
        e.keys({named(Key::tab)});
        EXPECT_EQ(e.text, "first\nsecond\nthird\nfourth\nfifth");
    }
}

TEST(Editor, TabsAndComposedTextAreTyped) {
    EditorHarness e("ab", {320, 160}, [](Binding<std::string> t) { return TextEditor(t); });
    e.h->graph.click(e.lineStart(0, 5));
    e.h->frame();
    EXPECT_TRUE(e.h->graph.key(named(Key::tab)));
    EXPECT_EQ(e.text, "ab\t");
    e.keys({named(Key::tab, {.shift = true})});  // moves the focus back instead
    EXPECT_EQ(e.text, "ab\t");
    e.h->graph.click(e.lineStart(0, 5));
    e.h->frame();
    // An input method's composition shows in place but is not text until committed.
    Rect line0{e.frame.x + 7, e.lineStart(0).y - 7, e.frame.width - 14, 14};
    auto ink = [&] {
        Bitmap b = e.h->graph.render(e.h->size, 1);
        int n = 0;
        for (int x = int(line0.x); x < int(line0.maxX()); ++x)
            for (int y = int(line0.y); y < int(line0.maxY()); ++y)
                if (Color c = b.pixel(x, y); c.red > 0.5 && c.green > 0.5) ++n;
        return n;
    };
    int before = ink();
    e.h->graph.setPreedit("nihon", 5);
    e.h->frame();
    EXPECT_EQ(e.text, "ab\t");
    EXPECT_GT(ink(), before + 20);
    e.h->graph.setPreedit("", 0);
    e.h->frame();
    EXPECT_EQ(ink(), before);
    e.h->graph.setPreedit("nihon", 2);
    e.h->graph.insertText("日本");
    e.h->frame();
    EXPECT_EQ(e.text, "ab\t日本");
    e.type("!");
    EXPECT_EQ(e.text, "ab\t日本!");
}

TEST(Scrolling, ListSelectsByClickAndArrowsAndKeepsTheSelectionInView) {
    std::vector<int> items;
    for (int i = 0; i < 200; ++i) items.push_back(i * 10);
    std::optional<int> selection;
    Harness h([&] {
        Binding<std::optional<int>> sel([&] { return selection; }, [&](std::optional<int> v) { selection = v; });
        return List(items, [](int v) { return v; }, sel, [](int v) {
            return View(Text::verbatim("Item " + std::to_string(v))).frame(std::nullopt, v % 20 ? 40.0 : 16.0)
                .testTag("v" + std::to_string(v / 10));
        });
    });
    h.size = {200, 200};
    settle(h);
    EXPECT_FALSE(h.graph.key(named(Key::down, {.shift = true})));  // not a list key
    h.graph.click(h.at("v3"));
    settle(h);
    EXPECT_EQ(selection, 30);
    struct Step {
        Key key;
        int times;
        int expected;
    };
    for (auto [key, times, expected] : std::vector<Step>{{Key::down, 2, 50}, {Key::up, 1, 40}, {Key::up, 9, 0},
                                                          {Key::down, 30, 300}, {Key::down, 180, 1990}}) {
        for (int i = 0; i < times; ++i) {
            EXPECT_TRUE(h.graph.key(named(key)));
            h.frame();
        }
        auto frames = settle(h);
        EXPECT_EQ(selection, expected);
        auto r = frameOfTag(frames, "v" + std::to_string(expected / 10));
        ASSERT_TRUE(r) << "the selected row is not shown";
        EXPECT_GE(r->y, -0.5);
        EXPECT_LE(r->maxY(), 200.5);
    }
    // Moving the selection changes what is painted under the rows: the selected one is tinted.
    Bitmap b = h.graph.render(h.size, 1);
    auto r = *frameOfTag(h.graph.inspect(h.size), "v199");
    EXPECT_GT(b.at(r.maxX() + 2, r.midY()).blue, 0.2);
    auto above = *frameOfTag(h.graph.inspect(h.size), "v198");
    EXPECT_LT(b.at(above.maxX() + 2, above.midY()).blue, 0.1);
}

// Beside a note being edited, as in a notes window: a row clicked takes the keys from the editor, so the arrows move
// the selection rather than the editor's caret.
TEST(Scrolling, AClickedListTakesTheArrowsFromAFocusedEditor) {
    std::vector<int> items{0, 1, 2, 3, 4};
    std::optional<int> selection;
    std::string note = "first\nsecond\nthird";
    Harness h([&] {
        Binding<std::optional<int>> sel([&] { return selection; }, [&](std::optional<int> v) { selection = v; });
        return HStack(0, {List(items, [](int v) { return v; }, sel,
                               [](int v) {
                                   return View(Text::verbatim("Item " + std::to_string(v)))
                                       .frame(std::nullopt, 20.0)
                                       .testTag("row" + std::to_string(v));
                               })
                              .frame(150),
                          TextEditor(Binding<std::string>([&] { return note; }, [&](std::string v) { note = v; }))
                              .frame(150)
                              .testTag("note")});
    });
    h.size = {300, 200};
    settle(h);
    h.graph.click(h.at("note"));
    settle(h);
    ASSERT_TRUE(h.graph.hasFocusedView());
    h.graph.key({Key::character, "x", {}});
    ASSERT_NE(note.find('x'), std::string::npos) << "the editor did not take the click";
    const std::string typed = note;

    h.graph.click(h.at("row1"));
    settle(h);
    EXPECT_EQ(selection, 1);
    EXPECT_TRUE(h.graph.key(named(Key::down)));
    settle(h);
    EXPECT_EQ(selection, 2);
    h.graph.key({Key::character, "y", {}});
    EXPECT_EQ(note, typed) << "keys still reach the editor";
}

// The keyboard alone reaches a list: Tab stops at it (a ring shows around it), its arrows move the selection, and
// Tab goes on past it.
TEST(Scrolling, TabStopsAtAListWhoseArrowsMoveTheSelection) {
    std::vector<int> items{0, 1, 2, 3, 4};
    std::optional<int> selection;
    std::string name;
    int pressed = 0;
    Harness h([&] {
        Binding<std::optional<int>> sel([&] { return selection; }, [&](std::optional<int> v) { selection = v; });
        return VStack(8, HAlign::leading,
                      {TextField("Name", Binding<std::string>([&] { return name; }, [&](std::string v) { name = v; }))
                           .frame(150),
                       List(items, [](int v) { return v; }, sel,
                            [](int v) { return View(Text::verbatim("Item " + std::to_string(v))).frame(std::nullopt, 20.0); })
                           .frame(150, 80)
                           .testTag("list"),
                       Button([&] { ++pressed; }, Text::verbatim("After"))})
            .padding(10)
            .background(Color::black());
    });
    h.size = {300, 220};
    settle(h);
    auto list = *frameOfTag(h.graph.inspect(h.size), "list");
    auto ringAt = [&] {
        Bitmap b = h.graph.render(h.size, 1);
        return b.at(list.minX() - 1.5, list.midY()).blue;  // just outside the list, where a ring is drawn
    };
    EXPECT_LT(ringAt(), 0.2);
    ASSERT_TRUE(h.graph.key(named(Key::tab)));  // the field
    h.graph.insertText("a");
    settle(h);
    EXPECT_EQ(name, "a");
    ASSERT_TRUE(h.graph.key(named(Key::tab)));  // the list
    settle(h);
    EXPECT_GT(ringAt(), 0.5) << "no ring around the focused list";
    h.graph.insertText("b");
    EXPECT_EQ(name, "a") << "typing still reaches the field";
    EXPECT_TRUE(h.graph.key(named(Key::down)));
    settle(h);
    EXPECT_EQ(selection, 0);
    EXPECT_TRUE(h.graph.key(named(Key::down)));
    settle(h);
    EXPECT_EQ(selection, 1);
    ASSERT_TRUE(h.graph.key(named(Key::tab)));  // the button
    settle(h);
    EXPECT_LT(ringAt(), 0.2);
    EXPECT_TRUE(h.graph.key(named(Key::space)));
    EXPECT_EQ(pressed, 1);
    ASSERT_TRUE(h.graph.key(named(Key::tab, {.shift = true})));  // back to the list
    settle(h);
    EXPECT_TRUE(h.graph.key(named(Key::up)));
    settle(h);
    EXPECT_EQ(selection, 0);
}
