// The settings view's shell: which section a stored or embedded key shows, the sidebar's pick and the status line.
#include <gtest/gtest.h>

#include "App/Settings/SettingsView.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/UI/Controls.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

using namespace lf;
using namespace lf::ui;

namespace {

// A registry whose sections each show one text naming them.
SettingsSections filled(std::initializer_list<const char*> keys) {
    SettingsSections sections;
    // Each block owns a std::string copy of its key, because it runs later, when the view is
    // built, and by then the loop variable is gone.
    for (const char* key : keys)
        sections.addBlock(key, 0, [k = std::string(key)](SettingsSession&) {
            return View(Text::verbatim("content of " + k).testTag("content." + k));
        });
    return sections;
}

// Member order matters: the defaults file needs the directory's path, and the session is built
// from defaults and sections. Members are initialised in declaration order, so the constructor's
// argument has been moved into sections before the session receives it.
struct Shell {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    SettingsSections sections;
    SettingsSession session{defaults, sections};
    explicit Shell(SettingsSections s) : sections(std::move(s)) {}
};

bool hasTag(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    return frameOfTag(frames, tag).has_value();
}

// The first frame with the tag wins. A missing tag gives a readable placeholder instead of an
// empty string, so a failed comparison tells a line that is absent from one that is drawn empty.
std::string textOfTag(const std::vector<TaggedFrame>& frames, const std::string& tag) {
    for (const auto& f : frames)
        if (f.tag == tag) return f.text;
    return "(no " + tag + ")";
}

}  // namespace

TEST(SettingsShell, RoutingOfStoredAndEmbeddedKeys) {
    struct Case {
        const char* stored;                    // nullptr: nothing stored
        std::optional<std::string> embedded;  // the host's one section
        const char* shown;
        const char* title;  // none when embedded
        bool sidebar;
    };
    // In the last row the stored key and the embedded one disagree: agents is stored, yet
    // content.shortcuts must be drawn, with neither title nor sidebar around it.
    const Case cases[] = {
        {nullptr, std::nullopt, "general", "General", true},
        {"agents", std::nullopt, "agents", "Agents", true},
        {"shortcuts", std::nullopt, "shortcuts", "Shortcuts", true},
        // A key naming no section, and a known section nobody filled, show General under its own title.
        {"nonsense", std::nullopt, "general", "General", true},
        {"voice", std::nullopt, "general", "General", true},
        {"agents", std::string("shortcuts"), "shortcuts", nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? c.stored : "(none)");
        Shell shell(filled({"general", "agents", "shortcuts"}));
        // With a null stored key nothing is written, so the check at the end of the loop would
        // notice a default section being saved merely by showing the view.
        if (c.stored) shell.defaults.setString("settingsSection", c.stored);
        SettingsSession* s = &shell.session;
        std::optional<std::string> embedded = c.embedded;
        test::ViewHarness h([s, embedded] { return View(SettingsView{s, embedded}); }, {780, 560});
        auto frames = h.graph.inspect(h.size);
        EXPECT_TRUE(hasTag(frames, std::string("content.") + c.shown));
        EXPECT_EQ(hasTag(frames, "settings.sidebar"), c.sidebar);
        EXPECT_EQ(hasTag(frames, "settings.title"), c.title != nullptr);
        // A null title means that none is expected. The guard also keeps the null pointer out of a
        // comparison with a std::string.
        if (c.title) {
            EXPECT_EQ(textOfTag(frames, "settings.title"), c.title);
        }
        // The sidebar lists only the sections that hold something.
        EXPECT_EQ(hasTag(frames, "sidebar.voice"), false);
        // This is the counterpart of the voice check: a filled section does get a row under this
        // tag pattern whenever the sidebar is shown.
        EXPECT_EQ(hasTag(frames, "sidebar.agents"), c.sidebar);
        // Showing never writes the stored choice.
        EXPECT_EQ(shell.defaults.has("settingsSection"), c.stored != nullptr);
    }
}

TEST(SettingsShell, PickingASectionStoresItAndEmptiesTheStatusLine) {
    Shell shell(filled({"general", "agents", "shortcuts"}));
    SettingsSession* s = &shell.session;
    test::ViewHarness h([s] { return View(SettingsView{s, std::nullopt}); }, {780, 560});
    s->setStatus("\u274C Write error: changed since preview");
    h.graph.inspect(h.size);
    auto frames = h.graph.inspect(h.size);
    // Without this the later check for a missing line could pass although no line had ever been
    // drawn.
    ASSERT_TRUE(hasTag(frames, "settings.status"));

    h.click("sidebar.shortcuts");
    frames = h.graph.inspect(h.size);
    EXPECT_EQ(shell.defaults.stringValue("settingsSection"), "shortcuts");
    EXPECT_TRUE(hasTag(frames, "content.shortcuts"));
    EXPECT_EQ(textOfTag(frames, "settings.title"), "Shortcuts");
    EXPECT_FALSE(hasTag(frames, "settings.status"));
    // The message itself must be gone, not just hidden. A section change made without a pick, as
    // in the next test, hides the line but keeps its text.
    EXPECT_EQ(s->statusMessage(), "");
}

TEST(SettingsShell, ASectionOpenedFromElsewhereDoesNotShowTheLineAnotherSectionLeft) {
    // The window stays open on Agents after an install; a card's Settings… then stores another section and shows
    // the window again, without a pick in the sidebar.
    Shell shell(filled({"general", "agents", "shortcuts"}));
    shell.defaults.setString("settingsSection", "agents");
    SettingsSession* s = &shell.session;
    test::ViewHarness h([s] { return View(SettingsView{s, std::nullopt}); }, {780, 560});
    s->setStatus("Claude Code hooks installed in ~/.claude/settings.json.");
    auto frames = h.graph.inspect(h.size);
    ASSERT_TRUE(hasTag(frames, "settings.status"));

    // Writing the default directly goes around the sidebar's pick, which would have emptied the
    // status. The send that follows stands for the window being shown again.
    shell.defaults.setString("settingsSection", "shortcuts");
    s->objectWillChange().send();
    frames = h.graph.inspect(h.size);
    EXPECT_TRUE(hasTag(frames, "content.shortcuts"));
    EXPECT_FALSE(hasTag(frames, "settings.status"));

    // Back on the section that set it, the line is there again; a new status on the other section shows there.
    shell.defaults.setString("settingsSection", "agents");
    s->objectWillChange().send();
    frames = h.graph.inspect(h.size);
    EXPECT_EQ(textOfTag(frames, "settings.status"), "Claude Code hooks installed in ~/.claude/settings.json.");
    shell.defaults.setString("settingsSection", "shortcuts");
    // The status is set while shortcuts is the stored section, so it belongs there and takes the
    // place of the text left by agents.
    s->setStatus("\u274C Shortcut taken");
    frames = h.graph.inspect(h.size);
    EXPECT_EQ(textOfTag(frames, "settings.status"), "\u274C Shortcut taken");
}

TEST(SettingsShell, OnlyALeadingCrossMarksAFailure) {
    const std::pair<const char*, bool> cases[] = {
        {"\u274C Startup: denied", true}, {"\u274CNo space", true},       {"\u26A0\uFE0F careful", false},
        {"\u2705 Saved", false},          {"Hooks installed", false},      {"Write \u274C later", false},
    };
    for (const auto& [text, failure] : cases) EXPECT_EQ(SettingsSession::isFailure(text), failure) << text;
}

TEST(SettingsShell, BlocksShowByOrderAndUnknownSectionsAreRefused) {
    SettingsSections sections;
    std::vector<std::string> drawn;
    // Makes a block that draws nothing and logs its name when called, so the order of calls can be
    // read from drawn without a view graph. The name is captured by value because the parameter
    // ends with this call.
    auto block = [&drawn](std::string name) {
        return [&drawn, name](SettingsSession&) {
            drawn.push_back(name);
            return EmptyView();
        };
    };
    // Added as 20, 10, 20: the lower order goes first and equal orders keep the order they were
    // added in, which gives keys, crypto, portfolio.
    sections.addBlock("integrations", 20, block("crypto"));
    sections.addBlock("integrations", 10, block("keys"));
    sections.addBlock("integrations", 20, block("portfolio"));
    sections.addBlock("nowhere", 0, block("lost"));
    // A section that is not built in has to be registered before its block here. The block for
    // nowhere has no such registration, so that key stays invisible.
    sections.addSection({"whatsapp", "WhatsApp", "bubble.left.fill", "#25D366", 55});
    sections.addBlock("whatsapp", 0, block("gateway"));
    test::TempDir dir;
    Defaults defaults(dir.path() / "defaults.json");
    SettingsSession session(defaults, sections);
    for (const auto& b : sections.blocks("integrations")) b(session);
    EXPECT_EQ(drawn, (std::vector<std::string>{"keys", "crypto", "portfolio"}));
    std::vector<std::string> keys;
    // Only sections holding a block are listed: general is a known section too, but nothing was
    // added to it here, so it does not appear.
    for (const auto& r : sections.visible()) keys.push_back(r.key);
    EXPECT_EQ(keys, (std::vector<std::string>{"integrations", "whatsapp"}));
    EXPECT_FALSE(sections.isVisible("nowhere"));
}
