// The Agents section's preview-and-confirm boxes over scripted installers, the plan box's transitions, and the
// section over the real installers in a temporary home.
#include <gtest/gtest.h>

#include <fstream>

#include "App/Installers/HookInstallers.h"
#include "App/Settings/AgentsSettings.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/UI/Render.h"
#include "support/TempHome.h"
#include "support/ViewHarness.h"

using namespace lf;

namespace fs = std::filesystem;

namespace {

// Mark expected before a real failure. A notice such as noopError's text is expected without it,
// so the exact status comparisons also check which of the two kinds the model took the answer for.
const std::string kCross = "\u274C ";

// One box's installer as a script: what the next preview, write and removal answer, and what was called.
struct ScriptedBox {
    // Answers default to success, so a test scripts only the answer it is about. The same text is
    // returned for an install and an uninstall preview; the call log tells them apart.
    Result<std::string> preview = std::string("new content");
    Status write = Ok{};
    Status remove = Ok{};
    // Neither write nor remove changes this flag. When a test expects the model's installed state
    // to flip after a confirmation, the model must have set it from the operation it just
    // finished, since asking the port again would still give the old value.
    bool installed = false;
    std::vector<std::string> calls;
};

// The fake behind all the installer ports. The closures made by ports() keep pointers into this
// object and read it at call time, so a test can change an answer after the model exists. It must
// stay at the same address and outlive the model.
struct Scripted {
    // Indexed by size_t(AgentBox), the same index ports() uses for p.boxes, so a test reaches a
    // box's script by casting its enumerator.
    std::array<ScriptedBox, 8> boxes;
    Result<std::string> claudePreview = std::string("{\"hooks\":{}}");
    Status claudeWrite = Ok{};
    Status claudeUninstall = Ok{};
    bool needsUpdate = false;
    Result<std::string> statusLinePreview = std::string("statusLine\nBefore:\n(none)\n\nAfter:\n{…}");
    Status statusLineWrite = Ok{};
    // One write port serves both installing and removing the status line, so the fake can't tell
    // from the call which way it goes. The test states here what the installed probe should answer
    // after a successful write.
    bool statusLineInstalledAfterWrite = true;
    bool statusLineInstalled = false;
    Result<std::string> hermesConfigPreview = std::string("plugins:\n  enabled:\n  - vimbel\n");
    bool hermesSupports = true;
    // Log for the ports outside the boxes, in call order. The Claude preview and uninstall and the
    // yes/no probes are not logged, so an empty log says nothing about them.
    std::vector<std::string> calls;

    // Builds the full set of ports over this script. It can be called before the answers are
    // scripted, because the closures copy none of them.
    AgentInstallerPorts ports() {
        AgentInstallerPorts p;
        for (size_t i = 0; i < boxes.size(); ++i) {
            // The closures capture this pointer by value. Capturing i or b by reference would
            // leave them referring to a loop variable that is gone once ports() returns.
            ScriptedBox* b = &boxes[i];
            p.boxes[i].preview = [b](bool install) {
                b->calls.push_back(install ? "preview install" : "preview uninstall");
                return b->preview;
            };
            // The Codex rows expect this call for an uninstall as well as an install, because
            // removing hooks rewrites a shared file. Only the plug-in rows expect remove.
            p.boxes[i].write = [b] {
                b->calls.push_back("write");
                return b->write;
            };
            p.boxes[i].remove = [b] {
                b->calls.push_back("remove");
                return b->remove;
            };
            p.boxes[i].installed = [b] { return b->installed; };
        }
        p.previewClaudeHooks = [this] { return claudePreview; };
        p.writeClaudeHooks = [this] {
            calls.push_back("write claude");
            return claudeWrite;
        };
        p.uninstallClaudeHooks = [this] { return claudeUninstall; };
        p.hooksNeedUpdate = [this] { return needsUpdate; };
        p.previewStatusLine = [this](bool install) {
            calls.push_back(install ? "statusline install" : "statusline uninstall");
            return statusLinePreview;
        };
        p.writeStatusLine = [this] {
            calls.push_back("statusline write");
            // A Status tests true on success, so a refused write leaves the installed answer as it
            // was, the way a real refusal leaves the disk.
            if (statusLineWrite) statusLineInstalled = statusLineInstalledAfterWrite;
            return statusLineWrite;
        };
        p.statusLineInstalled = [this] { return statusLineInstalled; };
        p.previewHermesConfig = [this](bool enable, bool supports) {
            // The entry records both arguments: enable true with supports true gives "hermes
            // config on", while false with false gives "hermes config off unsupported".
            calls.push_back(std::string("hermes config ") + (enable ? "on" : "off") + (supports ? "" : " unsupported"));
            return hermesConfigPreview;
        };
        p.writeHermesConfig = [this] {
            calls.push_back("hermes config write");
            return Status(Ok{});
        };
        p.hermesSupportsApprovalTransport = [this] { return hermesSupports; };
        return p;
    }
};

// A settings section with its own defaults, loop and app state over the scripted installers.
// Members are destroyed in reverse order, so the model goes first, before the script, status,
// state and loop its environment points to. Keep it declared last.
struct Section {
    test::TempDir dir;
    Defaults defaults{dir.path() / "defaults.json"};
    ManualMainLoop loop;
    std::unique_ptr<AppState> state;
    std::string status;
    Scripted script;
    std::unique_ptr<AgentsSettingsModel> model;

    // Only the app state is built here. The model waits for make(), so that a test can first
    // script what the installers report at the start.
    Section() {
        AppStateEnvironment env;
        env.defaults = &defaults;
        env.clock = &loop.clock();
        env.loop = &loop;
        state = std::make_unique<AppState>(std::move(env));
    }
    // Call this after setting the starting answers: the Claude test expects hookNeedsUpdate to be
    // right straight after it, with no further call. The returned reference is valid as long as
    // the section is, or until the next make().
    AgentsSettingsModel& make() {
        AgentsSettingsModel::Environment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.loop = &loop;
        // Only the latest message is kept, so a status check after several steps sees the last one
        // that was set, and a step that reports nothing leaves the earlier text in place.
        e.setStatus = [this](std::string s) { status = std::move(s); };
        model = std::make_unique<AgentsSettingsModel>(script.ports(), std::move(e));
        return *model;
    }
};

// A real failure, as opposed to noopError. The domain and code are filled in for realism; the
// expectations here look only at how the message is shown.
InstallerError err(const char* domain, int code, const char* message) {
    return InstallerError{domain, code, message};
}

}  // namespace

// Trigger then confirm, for a hook box (Codex) and a plug-in box (OpenCode), with every answer the installers give.
TEST(AgentBoxes, PreviewAndConfirmOverEveryInstallerAnswer) {
    // One row is one trigger and, if the panel opened, one confirmation. An empty optional means
    // the installer succeeds. The texts after the confirmation are not checked in rows whose
    // preview fails, so they are left empty there.
    struct Case {
        const char* name;
        AgentBox box;
        bool installedBefore;
        bool install;
        std::optional<InstallerError> previewError;
        std::optional<InstallerError> confirmError;
        // After the trigger
        bool panelAfterTrigger;
        std::string statusAfterTrigger;
        // After the confirmation (when the panel opened)
        std::vector<std::string> calls;
        bool installedAfter;
        std::string statusAfterConfirm;
    };
    // Take "plug-in removal": the box starts installed, trigger(opencode, false) logs "preview
    // uninstall" and opens the panel, then confirm logs "remove", closes it and leaves installed
    // false. "hook uninstall" takes the same path but ends in "write".
    const Case cases[] = {
        {"hook install", AgentBox::codex, false, true, {}, {}, true, L("hooks.review-json"),
         {"preview install", "write"}, true, L("status.codex-hooks-installed")},
        {"hook uninstall", AgentBox::codex, true, false, {}, {}, true, L("hooks.review-json"),
         {"preview uninstall", "write"}, false, L("status.codex-hooks-removed")},
        {"hook nothing to remove", AgentBox::codex, true, false, noopError("No Codex hooks to remove."), {}, false,
         "No Codex hooks to remove.", {"preview uninstall"}, true, ""},
        {"hook unreadable", AgentBox::codex, false, true, err("Yarvo", 2, "~/.codex/hooks.json is not valid JSON"), {},
         false, kCross + "~/.codex/hooks.json is not valid JSON", {"preview install"}, false, ""},
        {"hook changed since preview", AgentBox::codex, false, true, {},
         err("Yarvo", 1, "~/.codex/hooks.json changed since preview. Refresh and try again."), true,
         L("hooks.review-json"), {"preview install", "write"}, false,
         kCross + "~/.codex/hooks.json changed since preview. Refresh and try again."},
        {"hook write fails", AgentBox::codex, false, true, {}, err("POSIX", 28, "No space left on device"), true,
         L("hooks.review-json"), {"preview install", "write"}, false, kCross + "No space left on device"},
        {"plug-in install", AgentBox::opencode, false, true, {}, {}, true, L("plugin.review-content"),
         {"preview install", "write"}, true, L("status.opencode-plugin-installed")},
        {"plug-in removal", AgentBox::opencode, true, false, {}, {}, true, L("plugin.review-content"),
         {"preview uninstall", "remove"}, false, L("status.opencode-plugin-removed")},
        {"plug-in not ours", AgentBox::opencode, true, false, {},
         err("Yarvo", 3, "~/.config/opencode/plugins/vimbel.js was not generated by Yarvo — not deleting it."), true,
         L("plugin.review-content"), {"preview uninstall", "remove"}, true,
         kCross + "~/.config/opencode/plugins/vimbel.js was not generated by Yarvo — not deleting it."},
        {"plug-in nothing to remove", AgentBox::amp, false, false, noopError("No Amp plugin to remove."), {}, false,
         "No Amp plugin to remove.", {"preview uninstall"}, false, ""},
        {"merge refused", AgentBox::muse, false, true, err("Yarvo", 4, "cannot merge"), {}, false,
         kCross + "cannot merge", {"preview install"}, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section s;
        // This is the very element the ports point to, so the answers set below reach the model
        // and the calls it makes can be read back here.
        ScriptedBox& box = s.script.boxes[size_t(c.box)];
        box.installed = c.installedBefore;
        if (c.previewError) box.preview = *c.previewError;
        if (c.confirmError) {
            // Both ports get the error because the box's kind and direction decide which one is
            // called. The expected call list then shows that the right one was.
            box.write = *c.confirmError;
            box.remove = *c.confirmError;
        }
        AgentsSettingsModel& m = s.make();
        m.trigger(c.box, c.install);
        EXPECT_EQ(m.box(c.box).showDiff, c.panelAfterTrigger);
        // "new content" is the scripted default preview. A failed preview must leave no text
        // behind that a later confirmation could take for reviewed content.
        EXPECT_EQ(m.box(c.box).pending, c.panelAfterTrigger ? "new content" : "");
        EXPECT_EQ(s.status, c.statusAfterTrigger);
        // Without a panel there is nothing to confirm, so those rows end with the single preview
        // call in their log.
        if (c.panelAfterTrigger) {
            m.confirm(c.box);
            EXPECT_EQ(s.status, c.statusAfterConfirm);
            // A refused confirmation keeps the panel and its text; a written one closes it.
            EXPECT_EQ(m.box(c.box).showDiff, bool(c.confirmError));
            EXPECT_EQ(m.box(c.box).pending, c.confirmError ? "new content" : "");
        }
        // The whole log is compared, so an extra preview during the confirmation or a second write
        // would fail the row.
        EXPECT_EQ(box.calls, c.calls);
        // After a refusal the state must be the one from before: "plug-in not ours" stays
        // installed and "hook write fails" stays not installed.
        EXPECT_EQ(m.box(c.box).installed, c.installedAfter);
    }
}

// An uninstall preview that fails while an install's panel is open closes the panel: the confirm button that would
// have written the earlier install under the newer operation's flag and status is gone with it.
TEST(AgentBoxes, AFailedPreviewClosesThePanelItWouldOtherwiseMislabel) {
    // Runs once with a real failure and once with a nothing-to-remove notice, since the two are
    // reported differently but must both close the panel.
    for (bool notice : {false, true}) {
        Section s;
        AgentsSettingsModel& m = s.make();
        m.trigger(AgentBox::gemini, true);
        ASSERT_TRUE(m.box(AgentBox::gemini).showDiff);
        // Swapped after the model was made and the install preview has succeeded. It takes effect
        // because the port reads the script on every call.
        s.script.boxes[size_t(AgentBox::gemini)].preview =
            notice ? noopError("No Gemini CLI hooks to remove.") : err("Yarvo", 2, "not valid JSON");
        m.trigger(AgentBox::gemini, false);
        EXPECT_FALSE(m.box(AgentBox::gemini).showDiff);
        EXPECT_EQ(m.box(AgentBox::gemini).pending, "");
        EXPECT_EQ(s.status, notice ? "No Gemini CLI hooks to remove." : kCross + "not valid JSON");
        EXPECT_FALSE(m.box(AgentBox::gemini).installed);
        // Both previews and no write: closing the panel must not apply the earlier install.
        EXPECT_EQ(s.script.boxes[size_t(AgentBox::gemini)].calls,
                  (std::vector<std::string>{"preview install", "preview uninstall"}));
    }
}

// The steps share one model and build on each other, so their order matters: each block starts
// from the panel and warning the block before it left.
TEST(ClaudeCodeBox, UpdateConfirmUninstallAndRefusedWrite) {
    Section s;
    // Set before make(), because the model is expected to know about the outdated hooks as soon as
    // it is built.
    s.script.needsUpdate = true;
    AgentsSettingsModel& m = s.make();
    EXPECT_TRUE(m.hookNeedsUpdate);
    m.installHooks();
    EXPECT_TRUE(m.showDiff);
    EXPECT_EQ(m.pendingHookJSON, "{\"hooks\":{}}");
    EXPECT_EQ(s.status, L("hooks.review-json"));
    // A refused write keeps the panel, says "Write error" and leaves the outdated warning.
    s.script.claudeWrite = err("Yarvo", 1, "~/.claude/settings.json changed since preview");
    m.confirmInstall();
    // The "Write error: " prefix belongs to a refused confirmation. A failed preview or uninstall,
    // further down, shows the bare message after the cross.
    EXPECT_EQ(s.status, kCross + "Write error: ~/.claude/settings.json changed since preview");
    EXPECT_TRUE(m.showDiff);
    EXPECT_TRUE(m.hookNeedsUpdate);
    s.script.claudeWrite = Ok{};
    // Confirms again without a new preview. The panel and its text survived the refusal, so the
    // retry can go straight to the write.
    m.confirmInstall();
    EXPECT_EQ(s.status, L("status.hooks-installed-settings"));
    EXPECT_FALSE(m.showDiff);
    EXPECT_EQ(m.pendingHookJSON, "");
    // The script still answers that an update is needed, so the warning can only be gone because
    // the model clears it after a successful write.
    EXPECT_FALSE(m.hookNeedsUpdate);
    // Uninstall acts at once and leaves an open panel open.
    m.installHooks();
    m.uninstallHooks();
    EXPECT_EQ(s.status, L("status.hooks-removed"));
    EXPECT_TRUE(m.showDiff);
    s.script.claudeUninstall = err("Yarvo", 2, "unreadable");
    m.uninstallHooks();
    EXPECT_EQ(s.status, kCross + "unreadable");
    // A failed preview closes the panel.
    s.script.claudePreview = err("Yarvo", 2, "not valid JSON");
    m.installHooks();
    EXPECT_FALSE(m.showDiff);
    EXPECT_EQ(s.status, kCross + "not valid JSON");
    // The terminal-cards switch writes its preference at once.
    m.setTerminalCardsEnabled(true);
    EXPECT_TRUE(s.defaults.boolValue("terminalCardsEnabled"));
    m.setTerminalCardsEnabled(false);
    EXPECT_EQ(s.defaults.findBool("terminalCardsEnabled"), false);
}

// The plan box, one row per starting point and user step.
TEST(PlanBox, Transitions) {
    // The user's actions on the plan box. toggleOn may lead to an install, while install asks for
    // the preview directly and expresses no wish to show the gauge.
    enum Step { toggleOn, toggleOff, install, uninstall, confirm, cancel };
    struct Case {
        const char* name;
        bool relayInstalled;
        bool gaugeOn;
        bool previewFails;
        bool writeFails;
        std::vector<Step> steps;
        // Expected afterwards
        bool toggleShown;
        // Kept apart from toggleShown because the two differ while an install is pending: the
        // switch already shows on, but the gauge stays off until the relay is there.
        bool gauge;
        bool relay;
        bool panel;
        std::string status;
    };
    const std::string review = L("hooks.review-json");
    // In "on, confirm installs", toggleOn finds no relay, so it opens the preview and only
    // remembers the wish. Confirm writes, the probe then answers true, and the remembered wish
    // turns the gauge on. "install alone" makes the same write with no wish remembered, so its
    // gauge stays off.
    const Case cases[] = {
        {"relay present: on turns the gauge on at once", true, false, false, false, {toggleOn}, true, true, true,
         false, ""},
        {"relay present: off turns it off, relay stays", true, true, false, false, {toggleOff}, false, false, true,
         false, ""},
        {"relay missing: on opens the install preview", false, false, false, false, {toggleOn}, true, false, false,
         true, review},
        {"relay missing: on, confirm installs and shows the gauge", false, false, false, false, {toggleOn, confirm},
         true, true, true, false, L("status.statusline-installed")},
        {"relay missing: on, cancel", false, false, false, false, {toggleOn, cancel}, false, false, false, false,
         review},
        {"relay missing: preview fails, toggle stays pending", false, false, true, false, {toggleOn}, true, false,
         false, false, kCross + "Run: xcode-select --install"},
        {"relay missing: write refused drops the pending toggle", false, false, false, true, {toggleOn, confirm},
         false, false, false, true, kCross + "changed since preview"},
        {"install alone leaves the gauge off", false, false, false, false, {install, confirm}, false, false, true,
         false, L("status.statusline-installed")},
        {"removal turns the gauge off", true, true, false, false, {uninstall, confirm}, false, false, false, false,
         L("status.statusline-removed")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Section s;
        // The installer's answer and the app state's copy have to agree, or the row would start
        // from a state that contradicts itself.
        s.script.statusLineInstalled = c.relayInstalled;
        s.state->planRelayInstalled = c.relayInstalled;
        s.state->showPlanInNotch = c.gaugeOn;
        if (c.previewFails) s.script.statusLinePreview = err("Yarvo", 1, "Run: xcode-select --install");
        if (c.writeFails) s.script.statusLineWrite = err("Yarvo", 1, "changed since preview");
        // Each row confirms at most once, so a successful write flips the starting point: a
        // missing relay becomes installed (false gives true) and a present one is removed (true
        // gives false).
        s.script.statusLineInstalledAfterWrite = !c.relayInstalled;
        AgentsSettingsModel& m = s.make();
        // Only the state after the last step is checked. In the cancel row the review text is
        // still the status, because cancelling reports nothing of its own.
        for (Step step : c.steps) {
            switch (step) {
                case toggleOn: m.setPlanToggle(true); break;
                case toggleOff: m.setPlanToggle(false); break;
                case install: m.statusLinePreview(true); break;
                case uninstall: m.statusLinePreview(false); break;
                case confirm: m.confirmStatusLine(); break;
                case cancel: m.cancelStatusLine(); break;
            }
        }
        EXPECT_EQ(m.planToggle(), c.toggleShown);
        EXPECT_EQ(s.state->showPlanInNotch.get(), c.gauge);
        EXPECT_EQ(s.state->planRelayInstalled.get(), c.relay);
        EXPECT_EQ(m.showStatusLineDiff, c.panel);
        EXPECT_EQ(s.status, c.status);
    }
    // The Codex gauge needs nothing installed.
    Section s;
    AgentsSettingsModel& m = s.make();
    m.setCodexPlanToggle(true);
    EXPECT_TRUE(s.state->showCodexPlanInNotch.get());
    EXPECT_EQ(s.defaults.findBool("showCodexPlanInNotch"), true);
    // No preview and no write was asked for, unlike the other gauge, which may have to install its
    // relay first.
    EXPECT_TRUE(s.script.calls.empty());
}

// The Hermes box: the probe's answer enables the approvals switch; an answer that arrives after its settings view
// is gone is dropped.
TEST(HermesBox, ProbeAnswersAndApprovalsPreview) {
    Section s;
    s.script.boxes[size_t(AgentBox::hermes)].installed = true;
    // Background work is collected here and not run, so the test decides when the probe answers
    // and can look at the model before that.
    std::vector<std::function<void()>> background;
    AgentsSettingsModel::Environment e;
    e.state = s.state.get();
    e.defaults = &s.defaults;
    e.loop = &s.loop;
    e.setStatus = [&s](std::string t) { s.status = std::move(t); };
    e.runInBackground = [&background](std::function<void()> fn) { background.push_back(std::move(fn)); };
    // Built by hand and not through make(), because this test needs its own runInBackground.
    auto m = std::make_unique<AgentsSettingsModel>(s.script.ports(), e);
    m->probeHermesSupport();
    EXPECT_FALSE(m->hermesSupportsApprovals);  // not before the answer
    // The job runs first, then the loop's pending work. Only after both is the answer expected in
    // the model.
    background.back()();
    s.loop.runPending();
    EXPECT_TRUE(m->hermesSupportsApprovals);

    m->setHermesApprovalsEnabled(true);
    // The preference is stored as soon as the switch moves, before the config change is confirmed.
    // The panel covers only the edit to Hermes' own file.
    EXPECT_TRUE(s.defaults.boolValue("hermesApprovalsEnabled"));
    EXPECT_TRUE(m->showHermesConfigDiff);
    m->cancelHermesConfig();
    EXPECT_FALSE(m->showHermesConfigDiff);
    EXPECT_TRUE(s.defaults.boolValue("hermesApprovalsEnabled"));  // Cancel keeps the preference
    s.script.hermesConfigPreview = err("Yarvo", 4, "~/.hermes/config.yaml uses YAML anchors");
    m->setHermesApprovalsEnabled(false);
    EXPECT_EQ(s.status, kCross + "~/.hermes/config.yaml uses YAML anchors");
    EXPECT_FALSE(m->showHermesConfigDiff);
    // The preference follows the switch even though the preview for the config file failed.
    EXPECT_EQ(s.defaults.findBool("hermesApprovalsEnabled"), false);
    // No entry ends in "unsupported", because the probe's true answer was passed along, and there
    // is no "hermes config write", because nothing was confirmed.
    EXPECT_EQ(s.script.calls, (std::vector<std::string>{"hermes config on", "hermes config off"}));
}

// The section over the real installers in a temporary home: install through preview and confirm, an edit made
// elsewhere between preview and confirmation refused, and a fresh preview then written.
TEST(AgentsOnDisk, ClaudeAndGeminiThroughPreviewAndConfirm) {
    // Declared first so that it is in place before the installers are made and outlasts everything
    // that reads or writes under it.
    test::TempHome home;
    ManualMainLoop loop;
    HookInstallers installers(HookInstallers::Options{.clock = &loop.manualClock()});
    // Supplies only the app state, defaults and status text here. Its scripted installers stay
    // unused, and the model below runs on the test's own loop.
    Section s;
    AgentsSettingsModel::Environment e;
    e.state = s.state.get();
    e.defaults = &s.defaults;
    e.loop = &loop;
    e.setStatus = [&s](std::string t) { s.status = std::move(t); };
    // Declared after the installers, so it is destroyed before the objects its ports call into.
    AgentsSettingsModel m(AgentInstallerPorts::of(installers), e);
    const fs::path claude = home.path() / ".claude/settings.json";

    m.installHooks();
    ASSERT_TRUE(m.showDiff) << s.status;
    EXPECT_NE(m.pendingHookJSON.find("lf-hook"), std::string::npos);
    EXPECT_FALSE(fs::exists(claude));  // nothing written before the confirmation
    m.confirmInstall();
    EXPECT_EQ(s.status, L("status.hooks-installed-settings"));
    // Asks the installers and not the model, so the check rests on what was written and not on the
    // status text.
    EXPECT_TRUE(HookInstallers::claudeHooksInstalled());

    // Another program edits the file after the next preview: the confirmation is refused and the panel stays.
    m.installHooks();
    ASSERT_TRUE(m.showDiff);
    {
        // The inner scope closes the stream, which flushes the edit to disk before the
        // confirmation compares the file. Truncating also drops the hooks installed a moment ago,
        // which is why they are expected to be missing after the refusal.
        std::ofstream out(claude, std::ios::trunc);
        out << "{\"theme\": \"dark\"}";
    }
    m.confirmInstall();
    // rfind with position 0 tests for a prefix. The rest of the message is the installer's own and
    // is left open.
    EXPECT_EQ(s.status.rfind(kCross + "Write error: ", 0), 0u) << s.status;
    EXPECT_TRUE(m.showDiff);
    EXPECT_FALSE(HookInstallers::claudeHooksInstalled());
    // A fresh preview shows the file as it is now and is written.
    m.installHooks();
    // The other program's "theme" setting appears in the new preview, so installing merges into
    // the file's current content and does not replace it.
    EXPECT_NE(m.pendingHookJSON.find("dark"), std::string::npos);
    m.confirmInstall();
    EXPECT_TRUE(HookInstallers::claudeHooksInstalled());

    // Gemini: not installed, installed after confirming, and its state line follows.
    EXPECT_FALSE(m.box(AgentBox::gemini).installed);
    m.trigger(AgentBox::gemini, true);
    m.confirm(AgentBox::gemini);
    EXPECT_EQ(s.status, L("status.gemini-hooks-installed"));
    EXPECT_TRUE(m.box(AgentBox::gemini).installed);
    EXPECT_TRUE(HookInstallers::geminiHooksInstalled());
    // Uninstall with the file gone: a notice, not a failure, and no panel.
    fs::remove(home.path() / ".gemini/settings.json");
    // The model still holds installed as true from the confirmation above, so the notice has to
    // come from the installer finding no file.
    m.trigger(AgentBox::gemini, false);
    EXPECT_EQ(s.status, "No Gemini CLI hooks to remove.");
    EXPECT_FALSE(m.box(AgentBox::gemini).showDiff);
}
