// The shortcuts page against a real hot-key centre on a scripted registrar, and the recorder in a view graph.
#include <gtest/gtest.h>

#include "App/Settings/ShortcutRecorderButton.h"
#include "App/Settings/ShortcutsSettingsView.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/UI/Render.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

using namespace lf;
using namespace lf::ui;
using A = ShortcutAction;
using Tag = ShortcutsSettingsView::Tag;

namespace {

struct Page {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter center{registrar, defaults};
    ShortcutsSettingsView view{&center, &defaults};
    ShortcutsSettingsView::Working w;
};

}  // namespace

TEST(ShortcutsPage, ConflictTagsSystemBeforeDuplicateAndReset) {
    Page p;
    p.center.start([](A) {});
    p.view.reload(p.w);
    EXPECT_FALSE(p.w.enabled[A::toggleIsland]);
    EXPECT_FALSE(p.w.enabled[A::talkToYarvo]);
    EXPECT_TRUE(p.w.enabled[A::openChat]);
    for (const auto& [a, raw] : RawCases<A>::table) EXPECT_EQ(ShortcutsSettingsView::conflictTag(p.w, a), Tag::none);
    // Showing the page saved every combination explicitly.
    EXPECT_TRUE(p.defaults.has(udKeyCode(A::openChat)));

    // openChat records goToAlert's combination, which goToAlert holds: openChat's registration is refused.
    ShortcutSpec alert = ShortcutLogic::defaults().at(A::goToAlert);
    p.registrar.heldElsewhere.insert({alert.keyCode, ShortcutLogic::carbonModifiers(alert.nsFlags)});
    p.w.specs[A::openChat] = alert;
    p.view.specChanged(p.w, A::openChat);
    EXPECT_EQ(ShortcutsSettingsView::conflictTag(p.w, A::openChat), Tag::system);
    EXPECT_EQ(ShortcutsSettingsView::conflictTag(p.w, A::goToAlert), Tag::duplicate);

    // Switching one of the pair off clears the duplicate at once; on again brings it back.
    p.view.toggleAction(p.w, A::goToAlert, false);
    EXPECT_EQ(ShortcutsSettingsView::conflictTag(p.w, A::goToAlert), Tag::none);
    EXPECT_FALSE(p.center.isRegistered(A::goToAlert));
    p.registrar.heldElsewhere.clear();  // nobody holds it while goToAlert is off
    p.view.toggleAction(p.w, A::goToAlert, true);
    EXPECT_EQ(ShortcutsSettingsView::conflictTag(p.w, A::goToAlert), Tag::duplicate);
    EXPECT_EQ(ShortcutsSettingsView::conflictTag(p.w, A::openChat), Tag::system);

    // Reset: defaults back, island toggle and talk off, the tags the defaults do not cause gone.
    p.view.toggleAction(p.w, A::toggleIsland, true);
    p.view.resetAll(p.w);
    EXPECT_EQ(ShortcutLogic::hotKey(A::openChat, p.defaults), ShortcutLogic::defaults().at(A::openChat));
    EXPECT_FALSE(ShortcutLogic::isEnabled(A::toggleIsland, p.defaults));
    EXPECT_FALSE(p.w.enabled[A::toggleIsland]);
    EXPECT_TRUE(p.w.internalDups.empty());
    EXPECT_TRUE(p.w.systemConflicts.empty());
    EXPECT_TRUE(p.center.isRegistered(A::openChat));
    EXPECT_FALSE(p.center.isRegistered(A::talkToYarvo));
}

TEST(ShortcutsPage, ADesktopWithoutGlobalShortcutsShowsTheCommandsToBindInstead) {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    UnavailableHotKeyRegistrar registrar;
    HotKeyCenter center{registrar, defaults};
    center.start([](A) {});
    ShortcutsSettingsView view{&center, &defaults};
    ViewGraph graph;
    graph.setRoot(View(view).frame(560, 760, Alignment::topLeading()));
    const Size size{560, 760};
    graph.render(size, 1);
    graph.render(size, 1);
    std::map<std::string, std::string> texts;
    for (auto& f : graph.inspect(size)) texts[f.tag] = f.text;
    EXPECT_EQ(texts["tag.command.captureScreen"], "ledgefinch --capture");
    EXPECT_EQ(texts["tag.command.openChat"], "ledgefinch --open-chat");
    EXPECT_FALSE(texts.contains("tag.command.toggleIsland"));  // off: nothing to bind
    EXPECT_FALSE(texts.contains("tag.system.captureScreen"));  // no other app is to blame
    EXPECT_NE(texts["note.unavailable"].find("keyboard settings"), std::string::npos) << texts["note.unavailable"];
}

TEST(ShortcutRecorder, LabelsAndKeyNames) {
    struct Case {
        std::uint64_t flags;
        std::uint16_t code;
        const char* want;
    };
    // Linux key names in a fixed order whatever the order of the bits; bits beyond the four are not drawn.
    const Case cases[] = {
        {0x120000, 45, "Shift+Super+N"}, {0xC0000, 49, "Ctrl+Alt+Space"},     {0xC0000, 30, "Ctrl+Alt+]"},
        {0x1E0000, 0, "Ctrl+Alt+Shift+Super+A"}, {0, 12, "Q"},               {0x130000, 45, "Shift+Super+N"},
        {0x100000, 96, "Super+F5"},      {0, 50, "`"},                       {0x100000, 27, "Super+-"},
        {0x40000, 0x53, "Ctrl+Keypad 1"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShortcutRecorderButton::shortcutLabel(c.flags, c.code), c.want) << c.want;
}

TEST(ShortcutRecorder, RecordsTheNextKeyWithAModifierOnTheShortcutsPage) {
    Page p;
    ViewGraph graph;
    // Drawn as the settings window shows it: light text on the dark window.
    graph.setRoot(ZStack(Alignment::topLeading(),
                         {View(ui::Color::hex("#1A1B1E")), View(p.view).foregroundColor(ui::Color::hex("#F5F6F8"))})
                      .frame(560, 720, Alignment::topLeading()));
    Size size{560, 720};
    graph.render(size, 1);
    graph.render(size, 1);
    auto frames = graph.inspect(size);
    auto text = [&](const std::string& tag) {
        for (auto& f : graph.inspect(size))
            if (f.tag == tag) return f.text;
        return std::string("?");
    };
    EXPECT_EQ(text("recorder.openChat"),
              ShortcutRecorderButton::shortcutLabel(ShortcutLogic::defaults().at(A::openChat).nsFlags,
                                                    ShortcutLogic::defaults().at(A::openChat).keyCode));
    Rect rec = *frameOfTag(frames, "recorder.openChat");
    ASSERT_TRUE(graph.click({rec.midX(), rec.midY()}));
    graph.render(size, 1);
    EXPECT_EQ(text("recorder.openChat"), "Press keys…");
    ASSERT_TRUE(graph.click({rec.midX(), rec.midY()}));  // a second click changes nothing
    graph.render(size, 1);

    // A plain letter passes on and the recording goes on; Command, Shift and K record.
    EXPECT_FALSE(graph.key(KeyEvent{Key::character, "k", {}}));
    graph.render(size, 1);
    EXPECT_EQ(text("recorder.openChat"), "Press keys…");
    EXPECT_TRUE(graph.key(KeyEvent{Key::character, "K", {.shift = true, .command = true}}));
    graph.render(size, 1);
    EXPECT_EQ(text("recorder.openChat"), "Shift+Super+K");
    EXPECT_EQ(ShortcutLogic::hotKey(A::openChat, p.defaults), (ShortcutSpec{40, 0x120000}));

    // A disabled row's recorder cannot be clicked.
    Rect island = *frameOfTag(graph.inspect(size), "recorder.toggleIsland");
    graph.click({island.midX(), island.midY()});
    graph.render(size, 1);
    EXPECT_NE(text("recorder.toggleIsland"), "Press keys…");

    Bitmap png = graph.render(size, 2);
    ASSERT_TRUE(png.savePNG(test::artifactsDir() / "settings-shortcuts.png"));
    // The dimmed, switched-off row is darker than a switched-on one.
    Rect offRow = *frameOfTag(graph.inspect(size), "row.toggleIsland");
    Rect onRow = *frameOfTag(graph.inspect(size), "row.openChat");
    auto brightest = [&](Rect r) {
        double m = 0;
        for (double x = r.x; x < r.x + 150; x += 0.5) m = std::max(m, png.at(x, r.midY()).red);
        return m;
    };
    EXPECT_GT(brightest(onRow), brightest(offRow) + 0.1);
}

// What the recorder takes from a key press: the four modifier bits and the key's code, also for function and keypad
// keys that type nothing; a press without a modifier records nothing.
TEST(ShortcutRecorder, FunctionAndKeypadKeysRecordTheirCode) {
    struct Case {
        const char* name;
        KeyEvent event;
        std::optional<std::uint64_t> flags;  // none: not recorded
        std::uint16_t code;
        const char* label;
    };
    const Case cases[] = {
        {"Command+F5", {Key::character, "", {.command = true}, 0xFFC2}, 0x100000, 0x60, "Super+F5"},
        {"Control+Option+keypad 1", {Key::character, "1", {.control = true, .option = true}, 0xFFB1}, 0xC0000, 0x53,
         "Ctrl+Alt+Keypad 1"},
        {"Shift+Command+K", {Key::character, "K", {.shift = true, .command = true}, 0x4B}, 0x120000, 40,
         "Shift+Super+K"},
        {"F5 alone", {Key::character, "", {}, 0xFFC2}, std::nullopt, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t flags = 0xDEAD;
        std::uint16_t code = 0xBEEF;
        test::ViewHarness h(
            [&] {
                return View(ShortcutRecorderButton{Binding<std::uint64_t>([&] { return flags; }, [&](auto f) { flags = f; }),
                                                   Binding<std::uint16_t>([&] { return code; }, [&](auto k) { code = k; })})
                    .testTag("recorder");
            },
            {200, 40});
        h.click("recorder");
        const bool taken = h.key(c.event);
        EXPECT_EQ(taken, c.flags.has_value());
        if (c.flags) {
            EXPECT_EQ(flags, *c.flags);
            EXPECT_EQ(code, c.code);
            EXPECT_EQ(ShortcutRecorderButton::shortcutLabel(flags, code), c.label);
        } else {
            EXPECT_EQ(flags, 0xDEADu);
        }
    }
}
