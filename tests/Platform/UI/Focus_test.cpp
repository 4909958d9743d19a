// Keyboard focus on the offscreen view layer: Tab order, keys that operate the focused control, the focus ring.
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Host/Panel.h"
#include "Platform/UI/Controls.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"
#include "support/Xvfb.h"

using namespace lf;
using namespace lf::ui;

namespace {

KeyEvent named(Key k, Modifiers m = {}) {
    return {k, k == Key::space ? " " : "", m};
}
const KeyEvent kTab = named(Key::tab);
const KeyEvent kBackTab = named(Key::tab, {.shift = true});

// A settings-like form whose values the test reads back.
struct FormModel {
    std::string name;
    bool notify = false;
    int mode = 0;
    double volume = 0.5;
    bool muteDisabled = true;
    bool mute = false;
    int saves = 0;
};

View form(FormModel& m) {
    auto bs = Binding<std::string>([&m] { return m.name; }, [&m](std::string v) { m.name = std::move(v); });
    auto bn = Binding<bool>([&m] { return m.notify; }, [&m](bool v) { m.notify = v; });
    auto bm = Binding<bool>([&m] { return m.mute; }, [&m](bool v) { m.mute = v; });
    auto bi = Binding<int>([&m] { return m.mode; }, [&m](int v) { m.mode = v; });
    auto bv = Binding<double>([&m] { return m.volume; }, [&m](double v) { m.volume = v; });
    return VStack(8, HAlign::leading,
                  {TextField("Name", bs).frame(200).testTag("name"),
                   Toggle(Text::verbatim("Notify"), bn).frame(200).testTag("notify"),
                   Toggle(Text::verbatim("Mute"), bm).disabled(m.muteDisabled),
                   PickerView(Text::verbatim("Mode"), {"Off", "Low", "High"}, bi, PickerStyle::segmented),
                   Slider(bv, 0, 1, 0.1).frame(160),
                   Button([&m] { ++m.saves; }, Text::verbatim("Save")).testTag("save")})
        .padding(12);
}

struct Harness : test::ViewHarness {
    explicit Harness(std::function<View()> root) : ViewHarness(std::move(root), {320, 260}) {}
};

}  // namespace

// Tab walks the form top to bottom (skipping the disabled toggle) and wraps; Shift+Tab walks back. Each stop is
// shown to have focus by what its own keys do.
TEST(Focus, TabWalksAFormInOrderAndEachControlAnswersItsKeys) {
    FormModel m;
    Harness h([&] { return form(m); });
    EXPECT_FALSE(h.graph.hasFocusedView());

    ASSERT_TRUE(h.key(kTab));  // the name field
    h.type("Ada");
    EXPECT_EQ(m.name, "Ada");

    ASSERT_TRUE(h.key(kTab));  // the notify toggle: Space flips it and types nothing
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_TRUE(m.notify);
    EXPECT_EQ(m.name, "Ada");
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_FALSE(m.notify);
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_TRUE(m.notify);

    ASSERT_TRUE(h.key(kTab));  // the segmented picker, past the disabled toggle
    ASSERT_TRUE(h.key(named(Key::right)));
    ASSERT_TRUE(h.key(named(Key::right)));
    ASSERT_TRUE(h.key(named(Key::right)));  // stays on the last choice
    EXPECT_EQ(m.mode, 2);
    ASSERT_TRUE(h.key(named(Key::left)));
    EXPECT_EQ(m.mode, 1);
    EXPECT_FALSE(m.mute);

    ASSERT_TRUE(h.key(kTab));  // the slider moves by its step
    ASSERT_TRUE(h.key(named(Key::right)));
    EXPECT_NEAR(m.volume, 0.6, 1e-9);
    ASSERT_TRUE(h.key(named(Key::end)));
    EXPECT_NEAR(m.volume, 1.0, 1e-9);
    ASSERT_TRUE(h.key(named(Key::down)));
    EXPECT_NEAR(m.volume, 0.9, 1e-9);

    ASSERT_TRUE(h.key(kTab));  // the button: Return and Space press it
    ASSERT_TRUE(h.key(named(Key::returnKey)));
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_EQ(m.saves, 2);

    ASSERT_TRUE(h.key(kTab));  // wraps to the field
    h.type("!");
    EXPECT_EQ(m.name, "Ada!");

    ASSERT_TRUE(h.key(kBackTab));  // back to the button
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_EQ(m.saves, 3);
    ASSERT_TRUE(h.key(kBackTab));
    ASSERT_TRUE(h.key(kBackTab));  // the picker
    ASSERT_TRUE(h.key(named(Key::left)));
    EXPECT_EQ(m.mode, 0);
    EXPECT_NEAR(m.volume, 0.9, 1e-9);

    // Enabled now, the mute toggle becomes a stop between notify and the picker.
    m.muteDisabled = false;
    h.graph.setRoot([&] { return form(m); });
    h.graph.inspect(h.size);
    ASSERT_TRUE(h.key(kBackTab));
    ASSERT_TRUE(h.key(named(Key::space)));
    EXPECT_TRUE(m.mute);
    EXPECT_TRUE(m.notify);
}

// Keys that a focused control does not use go on to the window's shortcuts; with nothing to focus, Tab is not taken.
TEST(Focus, UnusedKeysReachShortcutsAndTabWithoutStopsIsNotTaken) {
    bool on = false;
    int defaults = 0;
    Harness h([&] {
        return VStack({Toggle(Text::verbatim("On"), Binding<bool>([&] { return on; }, [&](bool v) { on = v; })),
                       Button([&] { ++defaults; }, Text::verbatim("OK"))
                           .keyboardShortcut(KeyboardShortcut::defaultAction())});
    });
    ASSERT_TRUE(h.key(kTab));
    ASSERT_TRUE(h.key(named(Key::returnKey)));  // the toggle leaves Return to the default button
    EXPECT_EQ(defaults, 1);
    EXPECT_FALSE(on);

    Harness empty([] { return VStack({Text::verbatim("Nothing to focus"), View(Color::rgb(1, 0, 0)).frame(20, 20)}); });
    EXPECT_FALSE(empty.key(kTab));
    EXPECT_FALSE(empty.graph.hasFocusedView());

    // An explicit key handler sees Tab before traversal does (a shortcut recorder records it).
    int seen = 0;
    Harness recorder([&] {
        return VStack({Button([] {}, Text::verbatim("A")), Button([] {}, Text::verbatim("B"))})
            .onKeyPress([&](const KeyEvent& e) {
                if (e.key != Key::tab) return KeyPressResult::ignored;
                ++seen;
                return KeyPressResult::handled;
            });
    });
    EXPECT_TRUE(recorder.key(kTab));
    EXPECT_EQ(seen, 1);
    EXPECT_FALSE(recorder.graph.hasFocusedView());
}

// An editor types the Tab key, so Control+Tab leaves it (and Control+Shift+Tab goes back), as in other desktop
// editors: a person on the keyboard is never held in a note.
TEST(Focus, ControlTabLeavesAnEditorThatTypesTabs) {
    std::string name, note = "note";
    int saves = 0;
    Harness h([&] {
        return VStack(8, HAlign::leading,
                      {TextField("Name", Binding<std::string>([&] { return name; }, [&](std::string v) { name = v; }))
                           .frame(200),
                       TextEditor(Binding<std::string>([&] { return note; }, [&](std::string v) { note = v; }))
                           .frame(200, 60)
                           .accessibilityLabel("Note"),
                       Button([&] { ++saves; }, Text::verbatim("Save"))});
    });
    auto focused = [&] {
        for (const auto& e : h.graph.accessibilityElements())
            if (e.focused) return e.name;
        return std::string("none");
    };
    const KeyEvent controlTab = named(Key::tab, {.control = true});
    const KeyEvent controlBackTab = named(Key::tab, {.shift = true, .control = true});
    ASSERT_TRUE(h.key(kTab));
    ASSERT_TRUE(h.key(kTab));
    ASSERT_EQ(focused(), "Note");
    ASSERT_TRUE(h.key(kTab));
    EXPECT_EQ(focused(), "Note");
    EXPECT_NE(note.find('\t'), std::string::npos) << "the editor types Tab";
    // A field leaves Control+Tab to traversal as well.
    EXPECT_TRUE(h.key(controlTab));
    EXPECT_EQ(focused(), "Save");
    EXPECT_TRUE(h.key(controlBackTab));
    EXPECT_EQ(focused(), "Note");
    EXPECT_TRUE(h.key(controlBackTab));
    EXPECT_EQ(focused(), "Name");
    EXPECT_TRUE(h.key(controlTab));
    EXPECT_EQ(focused(), "Note");
    EXPECT_EQ(saves, 0);
}

// The focused control draws a ring around itself; the others do not.
TEST(Focus, TheFocusedControlShowsARing) {
    FormModel m;
    m.muteDisabled = false;
    Harness h([&] { return form(m).background(Color::black()); });
    auto frames = h.graph.inspect(h.size);
    auto save = frameOfTag(frames, "save");
    ASSERT_TRUE(save);
    // Just left of the button, in the gap the ring occupies.
    auto ringPixel = [&](const Bitmap& b) { return b.at(save->minX() - 2.5, save->midY()); };
    Bitmap unfocused = h.graph.render(h.size, 2);
    EXPECT_LT(ringPixel(unfocused).blue, 0.2);
    for (int i = 0; i < 6; ++i) h.key(kTab);  // field, notify, mute, picker, slider, save
    Bitmap focused = h.graph.render(h.size, 2);
    focused.savePNG(test::artifactsDir() / "focus-ring.png");
    Color c = ringPixel(focused);
    EXPECT_GT(c.blue, 0.6) << "no ring beside the focused button";
    EXPECT_LT(c.red, 0.3);
    // Tab again: the ring leaves the button.
    h.key(kTab);
    EXPECT_LT(ringPixel(h.graph.render(h.size, 2)).blue, 0.2);
}

// Tab to a control below or above what a scroll view shows scrolls it into view, whichever way Tab goes.
TEST(Focus, TabScrollsTheFocusedControlIntoView) {
    std::vector<std::string> values(12);
    test::ViewHarness h(
        [&] {
            std::vector<View> rows;
            for (size_t i = 0; i < values.size(); ++i)
                rows.push_back(TextField("Field " + std::to_string(i),
                                         Binding<std::string>([&values, i] { return values[i]; },
                                                              [&values, i](std::string v) { values[i] = v; }))
                                   .testTag("field" + std::to_string(i)));
            return VStack({Text::verbatim("Above the scroll view"),
                           ScrollView(VStack(10, HAlign::leading, rows).padding(8)).frame(220, 110).testTag("viewport")});
        },
        {240, 160});
    const Rect viewport = h.frame("viewport");
    auto shown = [&](size_t i) {
        Rect f = h.frame("field" + std::to_string(i));
        return f.minY() >= viewport.minY() - 0.5 && f.maxY() <= viewport.maxY() + 0.5;
    };
    EXPECT_FALSE(shown(values.size() - 1));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(h.key(kTab));
        EXPECT_TRUE(shown(i));
        h.type(std::to_string(i));
        EXPECT_EQ(values[i], std::to_string(i));
    }
    EXPECT_FALSE(shown(0));
    ASSERT_TRUE(h.key(kTab));  // wraps to the first, scrolled back up
    EXPECT_TRUE(shown(0));
    ASSERT_TRUE(h.key(kBackTab));  // and back down to the last
    EXPECT_TRUE(shown(values.size() - 1));
}

// The caret of the focused field or editor, where an input method opens its candidates: after the text typed in a
// field (also when the field has slid its line), on the editor's line; none without a caret.
TEST(Focus, TheCaretIsWhereInputMethodsShowTheirCandidates) {
    const Font mono = Font::system(12, Weight::regular, FontDesign::monospaced);
    std::string field = "abc", note = "one\ntwo";
    bool toggled = false;
    test::ViewHarness h(
        [&] {
            return VStack(10, HAlign::leading,
                          {TextField("Field", Binding<std::string>([&] { return field; },
                                                                   [&](std::string v) { field = std::move(v); }))
                               .frame(160)
                               .testTag("field"),
                           Toggle(Text::verbatim("On"), Binding<bool>([&] { return toggled; }, [&](bool v) { toggled = v; })),
                           TextEditor(Binding<std::string>([&] { return note; }, [&](std::string v) { note = std::move(v); }))
                               .frame(200, 80)
                               .testTag("note")})
                .font(mono)
                .padding(10);
        },
        {320, 220});
    auto width = [&](const std::string& s) {
        return frameOfTag(inspect(Text::verbatim(s).font(mono).testTag("w"), {600, 100}), "w")->width;
    };
    EXPECT_FALSE(h.graph.caretRect());
    ASSERT_TRUE(h.key(kTab));
    const Rect f = h.frame("field");
    auto caret = h.graph.caretRect();
    ASSERT_TRUE(caret);
    EXPECT_NEAR(caret->x, f.x + 6 + width("abc"), 1);
    EXPECT_GE(caret->y, f.y);
    EXPECT_LE(caret->maxY(), f.maxY() + 0.5);
    h.type("def");
    EXPECT_NEAR(h.graph.caretRect()->x, f.x + 6 + width("abcdef"), 1);
    // Longer than the field: the line slides and the caret stays at its right edge.
    h.type("ghijklmnopqrstuvwxyz0123456789");
    caret = h.graph.caretRect();
    EXPECT_LE(caret->x, f.maxX());
    EXPECT_GT(caret->x, f.maxX() - 12);

    ASSERT_TRUE(h.key(kTab));  // the toggle has no caret
    EXPECT_FALSE(h.graph.caretRect());
    ASSERT_TRUE(h.key(kTab));  // the note, its caret at the end of the second line
    const Rect n = h.frame("note");
    caret = h.graph.caretRect();
    ASSERT_TRUE(caret);
    EXPECT_NEAR(caret->x, n.x + 6 + width("two"), 1.5);
    const double second = caret->y;
    EXPECT_GT(second, n.y + caret->height * 0.8);
    ASSERT_TRUE(h.key(named(Key::up)));
    EXPECT_NEAR(h.graph.caretRect()->y, second - caret->height, 1);
}

// A window answers the input method's question for the caret with the focused view's caret.
TEST(Focus, AWindowTellsTheInputMethodWhereTheCaretIs) {
    std::string text;
    host::Window window("Caret");
    window.setRoot([&] {
        return TextField("Type here", Binding<std::string>([&] { return text; }, [&](std::string v) { text = v; }))
            .frame(200)
            .padding(20);
    });
    window.setFrame({10, 10, 260, 80});
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0; }));
    QWidget& w = host::hostWidget(window);
    EXPECT_FALSE(w.inputMethodQuery(Qt::ImEnabled).toBool());
    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
    QApplication::sendEvent(&w, &tab);
    for (const char* k : {"h", "i"}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (k[0] - 'a'), Qt::NoModifier, k);
        QApplication::sendEvent(&w, &press);
    }
    ASSERT_TRUE(test::spinUntil([&] { return text == "hi" && window.graph().caretRect().has_value(); }));
    ASSERT_TRUE(test::spinUntil([&] { return !window.graph().isDirty(); }));
    EXPECT_TRUE(w.inputMethodQuery(Qt::ImEnabled).toBool());
    const QRectF asked = w.inputMethodQuery(Qt::ImCursorRectangle).toRectF();
    const Rect caret = *window.graph().caretRect();
    EXPECT_DOUBLE_EQ(asked.x(), caret.x);
    EXPECT_DOUBLE_EQ(asked.y(), caret.y);
    EXPECT_DOUBLE_EQ(asked.height(), caret.height);
    EXPECT_GT(asked.x(), 20 + 6);  // after the two letters
}

// A scroll view beside the focused control, not around it, stays where the user left it.
TEST(Focus, TabLeavesOtherScrollViewsAlone) {
    std::string name;
    test::ViewHarness h(
        [&] {
            std::vector<View> rows;
            for (int i = 0; i < 30; ++i) rows.push_back(Text::verbatim("Row " + std::to_string(i)).testTag("row" + std::to_string(i)));
            return HStack({ScrollView(VStack(rows)).frame(100, 120),
                           TextField("Name", Binding<std::string>([&] { return name; }, [&](std::string v) { name = v; }))
                               .frame(120)});
        },
        {260, 140});
    ASSERT_TRUE(h.graph.scroll({50, 60}, 0, 200));
    h.graph.inspect(h.size);
    const Rect before = h.frame("row20");
    ASSERT_TRUE(h.key(kTab));
    h.type("x");
    EXPECT_EQ(name, "x");
    EXPECT_NEAR(h.frame("row20").y, before.y, 0.01);
}

// What an input method composes shows in a single-line field at the caret, with the caret in it, until committed; a
// composition over a selection replaces it; leaving the field drops the composition and keeps the text.
TEST(Focus, ATextFieldShowsWhatAnInputMethodComposes) {
    const Font mono = Font::system(12, Weight::regular, FontDesign::monospaced);
    std::string value = "abc", other;
    test::ViewHarness h(
        [&] {
            return VStack(10, {TextField("Field", Binding<std::string>([&] { return value; },
                                                                      [&](std::string v) { value = std::move(v); }))
                                   .frame(200)
                                   .testTag("field"),
                               TextField("Other", Binding<std::string>([&] { return other; },
                                                                       [&](std::string v) { other = std::move(v); }))
                                   .frame(200)})
                .font(mono);
        },
        {260, 120});
    auto shown = [&] {
        for (const auto& f : h.graph.inspect(h.size))
            if (f.tag == "field") return f.text;
        return std::string("<none>");
    };
    auto width = [&](const std::string& s) {
        return frameOfTag(inspect(Text::verbatim(s).font(mono).testTag("w"), {600, 100}), "w")->width;
    };
    ASSERT_TRUE(h.key(kTab));
    const Rect f = h.frame("field");
    h.graph.setPreedit("xyz", 1);
    EXPECT_EQ(shown(), "abcxyz");
    EXPECT_EQ(value, "abc") << "composing is not typing";
    EXPECT_NEAR(h.graph.caretRect()->x, f.x + 6 + width("abcx"), 1);
    h.type("XY");  // committed
    h.graph.setPreedit("", 0);
    EXPECT_EQ(value, "abcXY");
    EXPECT_EQ(shown(), "abcXY");
    EXPECT_NEAR(h.graph.caretRect()->x, f.x + 6 + width("abcXY"), 1);

    ASSERT_TRUE(h.key({Key::character, "a", {.control = true}}));
    h.graph.setPreedit("q", 1);
    EXPECT_EQ(value, "");
    EXPECT_EQ(shown(), "q");
    ASSERT_TRUE(h.key(kTab));  // to the other field: the composition goes, the text stays
    EXPECT_EQ(value, "");
    EXPECT_EQ(shown(), "Field") << "the placeholder again";
    h.type("o");
    EXPECT_EQ(other, "o");
}

namespace {
// A page that opens with a field asking for the focus as it appears, as the island's chat page does.
struct EarlyKeysPage : ObservableObject {
    Published<bool> open{false, this};
    Published<bool> focus{false, this};
    std::string text;
};
struct EarlyKeysView {
    EarlyKeysPage* p;
    View body(Context& ctx) const {
        ctx.observe(*p);
        if (!p->open.get()) return Text::verbatim("Closed").padding(20);
        EarlyKeysPage* page = p;
        return TextField("Ask", Binding<std::string>([page] { return page->text; },
                                                     [page](std::string v) { page->text = std::move(v); }))
            .focused(Binding<bool>([page] { return page->focus.get(); }, [page](bool v) { page->focus = v; }))
            .onAppear([page] { page->focus = true; })
            .frame(200)
            .padding(20);
    }
};
}  // namespace

// Keys typed right after the page opened, before its frame came round, go into the field it focuses.
TEST(Focus, KeysTypedBeforeTheFrameThatFocusesAFieldReachIt) {
    EarlyKeysPage page;
    host::Window window("Early keys");
    window.setRoot([&page] { return View(EarlyKeysView{&page}); });
    window.setFrame({10, 10, 260, 80});
    window.show();
    ASSERT_TRUE(test::spinUntil([&] { return window.paintCount() > 0 && !window.graph().isDirty(); }));
    QWidget& w = host::hostWidget(window);
    page.open = true;  // its frame is due, not built yet
    for (const char* k : {"h", "i"}) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A + (k[0] - 'a'), Qt::NoModifier, k);
        QApplication::sendEvent(&w, &press);
    }
    EXPECT_EQ(page.text, "hi");
    EXPECT_TRUE(page.focus.get());
    test::spinFor(100);
    EXPECT_EQ(page.text, "hi");
}
