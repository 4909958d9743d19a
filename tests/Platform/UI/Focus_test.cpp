// Keyboard focus on the offscreen view layer: Tab order, keys that operate the focused control, the focus ring.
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
