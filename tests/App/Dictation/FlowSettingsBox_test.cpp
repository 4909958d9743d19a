/*
 * Checks which rows and controls the dictation settings box offers as dictation, permission and
 * key choice change. Each test sets up a real dictation object on fake services, changes its
 * observable fields, and then lays out a new box to see which tagged rows exist. Buttons are found
 * by role and localized name and pressed through accessibility actions, so no screen positions are
 * involved. The permission check is a function reading a plain flag, which lets a test grant
 * access halfway through.
 */
#include "App/Dictation/FlowSettingsBox.h"

#include <gtest/gtest.h>

#include "App/Dictation/FlowDictation.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Services/DictationKeyEvents.h"
#include "Platform/UI/Render.h"
#include "support/FakeDictation.h"
#include "support/FakeWorkspace.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using namespace ui;

// A key source that reports itself available but never delivers an event. It is here for its
// answer on whether Right Alt acts as AltGr.
struct NoKeys final : DictationKeyEvents {
    Subscription subscribe(std::function<void(const DictationKeyEvent&)>) override { return {}; }
    bool available() const override { return true; }
    bool rightAltIsAltGr() const override { return altGr; }
    bool altGr = false;
};

// The dictation object with its services. The services are passed as pointers to these members, so
// the object using them is declared last and destroyed first.
struct World {
    ManualMainLoop loop;
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    test::RecordingPill pill;
    test::FakeWorkspace workspace;
    NoKeys keys;
    bool trusted = false;
    int trustChecks = 0;
    int prompts = 0;
    int hubs = 0;
    std::unique_ptr<FlowDictation> flow;

    explicit World(bool altGr = false, std::optional<std::string> savedKey = std::nullopt) {
        keys.altGr = altGr;
        // The saved key and the AltGr answer must be in place before the dictation object is built
        // below, as its starting key depends on both.
        if (savedKey) defaults.setString("flowDictationKey", *savedKey);
        FlowDictationServices s;
        s.defaults = &defaults;
        s.pill = &pill;
        s.workspace = &workspace;
        s.keys = &keys;
        s.checkTrust = [this](bool prompt) {
            ++trustChecks;
            // Adds one only when the desktop is really asked; silent checks raise just the other
            // counter.
            prompts += prompt;
            return trusted;
        };
        flow = std::make_unique<FlowDictation>(std::move(s));
    }
    View box() { return FlowSettingsBox{flow.get(), [this] { ++hubs; }}; }
    // Lays out a new box on every call, so the result follows the current state and not an earlier
    // layout. Showing a box may also check the permission again.
    std::vector<TaggedFrame> frames() { return inspect(box(), {420, 400}); }
    bool has(const std::string& tag) { return frameOfTag(frames(), tag).has_value(); }
    void render(const std::string& name) {
        Bitmap b = renderToImage(
            ZStack({View(Color::hex("#1C1D21")), box().padding(10)}).frame(440, 320).foregroundColor(Color::hex("#F5F6F8")),
            {440, 320}, 2);
        EXPECT_TRUE(b.savePNG(test::artifactsDir() / name));
    }
};

TEST(FlowSettingsBox, OffDisablesTheKeyAndShowsNoPermissionRow) {
    World w;
    EXPECT_FALSE(*w.flow->isEnabled);
    EXPECT_FALSE(w.has("flow.access-ok"));
    EXPECT_FALSE(w.has("flow.accessibility"));
    EXPECT_TRUE(w.has("flow.key-row"));
    // The key picker cannot be used while off.
    ViewGraph g;
    g.setRoot(w.box());
    g.inspect({420, 400});
    bool pickerEnabled = false;
    for (const auto& e : g.accessibilityElements())
        if (e.role == AccessibilityRole::picker) pickerEnabled = e.enabled;
    EXPECT_FALSE(pickerEnabled);
    w.render("flow-settings-off.png");
}

TEST(FlowSettingsBox, OnWithoutPermissionOffersTheSettingsThenTurnsGreen) {
    World w;
    w.flow->isEnabled = true;
    EXPECT_TRUE(w.has("flow.accessibility"));
    w.render("flow-settings-no-access.png");
    ViewGraph g;
    g.setRoot(w.box());
    g.inspect({420, 400});
    // Only prompts after this point should count, since switching dictation on or showing the box
    // may have checked the permission already.
    const int asked = w.prompts;
    for (const auto& e : g.accessibilityElements())
        if (e.role == AccessibilityRole::button && e.name == ui::localized("flow.accessibility-open"))
            g.performAccessibilityAction(e.id, AccessibilityAction::press);
    EXPECT_EQ(w.prompts - asked, 1) << "the button asks the desktop again";
    // Granted meanwhile: the box rechecks when it comes on screen again.
    w.trusted = true;
    // Taken after the flag changes and before the second graph exists, so the increase comes from
    // showing the box anew.
    const int before = w.trustChecks;
    ViewGraph again;
    again.setRoot(w.box());
    again.inspect({420, 400});
    EXPECT_GT(w.trustChecks, before);
    EXPECT_TRUE(*w.flow->trusted);
    EXPECT_TRUE(w.has("flow.access-ok"));
    EXPECT_FALSE(w.has("flow.accessibility"));
    w.render("flow-settings-on.png");
}

TEST(FlowSettingsBox, TheFunctionKeyAddsItsHelp) {
    World w;
    w.flow->isEnabled = true;
    EXPECT_FALSE(w.has("flow.fn-help"));
    w.flow->key = FlowKey::fn;
    // The help row follows the key at once, and goes again when another key is chosen.
    EXPECT_TRUE(w.has("flow.fn-help"));
    w.render("flow-settings-fn.png");
    w.flow->key = FlowKey::rightControl;
    EXPECT_FALSE(w.has("flow.fn-help"));
}

TEST(FlowSettingsBox, WhereRightAltIsAltGrRightCtrlIsTheDefaultAndTheBoxSaysWhy) {
    struct Case {
        bool altGr;
        std::optional<std::string> saved;
        FlowKey key;
        bool help;
    };
    // The AltGr answer decides the default only when no key is saved. The help row depends on that
    // answer alone, so it shows even beside a chosen key that isn't Right Alt, and while dictation
    // is off.
    const Case cases[] = {
        {false, std::nullopt, FlowKey::rightOption, false},
        {true, std::nullopt, FlowKey::rightControl, true},
        {true, "rightCommand", FlowKey::rightCommand, true},  // a chosen key stays chosen
        {true, "rightOption", FlowKey::rightOption, true},
        {false, "rightControl", FlowKey::rightControl, false},
    };
    for (const Case& c : cases) {
        World w(c.altGr, c.saved);
        EXPECT_EQ(*w.flow->key, c.key) << c.altGr << " " << c.saved.value_or("-");
        EXPECT_EQ(w.has("flow.altgr-help"), c.help) << c.altGr << " " << c.saved.value_or("-");
    }
    World german(true);
    german.flow->isEnabled = true;
    german.render("flow-settings-altgr.png");
}

TEST(FlowSettingsBox, TheHubButtonOpensTheHub) {
    World w;
    ViewGraph g;
    g.setRoot(w.box());
    g.inspect({420, 400});
    for (const auto& e : g.accessibilityElements())
        if (e.role == AccessibilityRole::button && e.name == ui::localized("hub.open"))
            g.performAccessibilityAction(e.id, AccessibilityAction::press);
    // Exactly one call: laying out the box doesn't open the hub, and one press opens it once.
    EXPECT_EQ(w.hubs, 1);
}

}  // namespace
}  // namespace lf
