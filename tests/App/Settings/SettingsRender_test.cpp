// The settings window's sections drawn whole, saved as PNG for a person to look at, with the layout facts a reader
// would check: the sidebar beside the content, a review panel inside its box, the red status line.
#include <gtest/gtest.h>

#include "App/Installers/HookInstallers.h"
#include "App/Settings/SettingsView.h"
#include "App/Settings/StandardSettingsSections.h"
#include "App/State/AppState.h"
#include "App/State/HotKeyCenter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/FakeHotKeyRegistrar.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

using namespace lf;
using namespace lf::ui;

namespace {

// Builds the settings window without a desktop: a temporary home, a manual loop, a fake hot-key
// registrar, and the real state, sections and session drawn through a view harness. Each test
// makes its own window, clicks through it by tag, checks a few frames or pixels and saves a
// picture. Members are destroyed in reverse order, so the view goes before the session it points
// to, and the state before the loop and defaults it was given.
struct Window {
    test::TempHome home;
    Defaults defaults{home.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<AppState> state;
    test::FakeHotKeyRegistrar registrar;
    HotKeyCenter hotKeys{registrar, defaults};
    HookInstallers installers{HookInstallers::Options{.clock = &loop.manualClock()}};
    SettingsSections sections;
    std::unique_ptr<SettingsSession> session;
    std::unique_ptr<test::ViewHarness> view;

    explicit Window(Size size = {780, 900}) {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
        // The handler is empty because these tests only draw the shortcuts and never run one.
        hotKeys.start([](ShortcutAction) {});
        SettingsEnvironment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.loop = &loop;
        e.hotKeys = &hotKeys;
        e.installers = &installers;
        // The sections are filled in before the session is built from them.
        addStandardSettingsSections(sections, e);
        session = std::make_unique<SettingsSession>(defaults, sections);
        // The view's closure holds this plain pointer, so the session must outlive the harness;
        // its earlier declaration sees to that.
        SettingsSession* s = session.get();
        view = std::make_unique<test::ViewHarness>([s] { return View(SettingsView{s, std::nullopt}); }, size);
    }
    // The name becomes the file name in one shared folder, so two pictures with the same name
    // would overwrite each other. A failed save is reported but lets the test go on.
    void save(const std::string& name) {
        Bitmap png = view->graph.render(view->size, 2);
        std::filesystem::create_directories(test::artifactsDir() / "settings");
        EXPECT_TRUE(png.savePNG(test::artifactsDir() / "settings" / (name + ".png")));
    }
};

}  // namespace

TEST(SettingsRender, AgentsWithAReviewOpenAndARefusal) {
    Window w;
    w.view->click("sidebar.agents");
    w.view->click("agents.claude.install");
    Rect box = w.view->frame("agents.claude");
    Rect panel = w.view->frame("agents.claude.review.panel");
    EXPECT_GT(panel.minY(), box.minY());
    EXPECT_LT(panel.maxY(), box.maxY());
    EXPECT_GT(panel.width, 300);  // the panel takes the box's width, not its text's
    EXPECT_GT(w.view->frame("settings.content").minX(), w.view->frame("settings.sidebar").maxX());
    w.save("agents-review");

    // The message is set by hand: no install is attempted here, only the drawing of a refusal is
    // tested.
    w.session->setStatus("\u274C Write error: ~/.claude/settings.json changed since preview. Refresh and try again.");
    Rect status = w.view->frame("settings.status");
    Bitmap png = w.view->graph.render(w.view->size, 1);
    // Somewhere on the status line the text is drawn red.
    bool red = false;
    for (double x = status.minX(); x < status.maxX() && !red; x += 1)
        for (double y = status.minY(); y < status.maxY() && !red; y += 1) {
            ui::Color c = png.at(x, y);
            // Needs strong red with weak green and blue: white at 1, 1, 1 passes the first test
            // but fails the other two.
            red = c.red > 0.8 && c.green < 0.4 && c.blue < 0.4;
        }
    EXPECT_TRUE(red);
    w.save("agents-refused");
}

TEST(SettingsRender, Shortcuts) {
    Window w;
    w.view->click("sidebar.shortcuts");
    EXPECT_TRUE(w.view->frame("row.toggleIsland").width > 0);
    w.save("shortcuts");
}

TEST(SettingsRender, General) {
    Window w({780, 1500});
    // Switched on before the section opens, since the recorder measured below depends on it.
    w.state->hotkeyEnabled = true;
    w.view->click("sidebar.general");
    EXPECT_EQ(w.session->storedSection(), "general");
    // The shortcut row shows while the hot key is on, with the stored combination.
    EXPECT_GT(w.view->frame("general.recorder").width, 20);
    w.save("general");
}

TEST(SettingsRender, ActivePills) {
    Window w({780, 1700});
    w.view->click("sidebar.activepills");
    EXPECT_EQ(w.session->storedSection(), "activepills");
    // Nothing is asserted about this click; its result can only be seen in the picture.
    w.view->click("pill.swatch.integration_github");
    w.save("activepills");
}
