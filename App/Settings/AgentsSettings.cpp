/*
 * Runs the settings page where agent hooks, plug-ins and the plan relay are installed, and holds
 * the state behind it. Most operations take two steps: a preview fetches the new content and opens
 * a panel, then a confirmation writes it or a cancel drops it. The writes receive neither the text
 * nor the direction, so they depend on the preview made just before. The model reaches the
 * installers through a table of callbacks and reports results through a status callback. The view
 * observes both the model and AppState, and its buttons only call the model.
 */
#include "App/Settings/AgentsSettings.h"

#include "App/Installers/HookInstallers.h"
#include "App/Settings/SettingsView.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {

// Both preferences read as off until they have been stored.
constexpr const char* kTerminalCards = "terminalCardsEnabled";
constexpr const char* kHermesApprovals = "hermesApprovalsEnabled";
// Marks a failure in the status text. It is a std::string so that it can be joined with + to a
// plain literal as well as to another string.
const std::string kCross = "\u274C ";

// Indexed by the value of AgentBox, so the rows must stay in the enum's order. The first flag
// marks a plug-in, whose removal has its own installer call; the number is the review panel's
// height; the last flag gives the box one button that changes with its state instead of two.
const AgentBoxTexts kTexts[] = {
    {"hooks.gemini.title", "hooks.gemini.installed", "~/.gemini/settings.json", "status.gemini-hooks-installed",
     "status.gemini-hooks-removed", false, 140, false},
    {"hooks.antigravity.title", "hooks.antigravity.installed", "~/.gemini/config/hooks.json",
     "status.agy-hooks-installed", "status.agy-hooks-removed", false, 140, false},
    {"hooks.codex.title", "hooks.codex.installed", "~/.codex/hooks.json", "status.codex-hooks-installed",
     "status.codex-hooks-removed", false, 140, false},
    {"hooks.copilot.title", "hooks.copilot.installed", "~/.copilot/hooks/vimbel.json", "status.copilot-hooks-installed",
     "status.copilot-hooks-removed", false, 140, false},
    {"hooks.muse.title", "hooks.muse.installed", "~/.config/muse/settings.json", "status.muse-hooks-installed",
     "status.muse-hooks-removed", false, 140, false},
    {"plugin.opencode.title", "plugin.opencode.installed", "~/.config/opencode/plugins/vimbel.js",
     "status.opencode-plugin-installed", "status.opencode-plugin-removed", true, 140, false},
    {"plugin.amp.title", "plugin.amp.installed", "~/.config/amp/plugins/vimbel.ts", "status.amp-plugin-installed",
     "status.amp-plugin-removed", true, 140, false},
    {"plugin.hermes.title", "plugin.hermes.installed", "~/.hermes/plugins/vimbel/__init__.py",
     "status.hermes-plugin-installed", "status.hermes-plugin-removed", true, 180, true},
};

}  // namespace

const AgentBoxTexts& agentBoxTexts(AgentBox box) {
    return kTexts[size_t(box)];
}

// The closures hold the installers by reference, so the HookInstallers object must outlive the
// returned ports and whatever model they are moved into.
AgentInstallerPorts AgentInstallerPorts::of(HookInstallers& in) {
    using H = HookInstallers;
    AgentInstallerPorts p;
    // Turns one installer's member functions into a box's callbacks. The installed check is a
    // plain function pointer and needs no object.
    auto box = [&in](Result<std::string> (H::*preview)(bool), Status (H::*write)(), Status (H::*remove)(),
                     bool (*installed)()) {
        Box b;
        b.preview = [&in, preview](bool install) { return (in.*preview)(install); };
        b.write = [&in, write] { return (in.*write)(); };
        // Left empty when there is no removal function. Wrapping a null member pointer in a lambda
        // would make the callback look set, and confirm tests exactly that to choose between
        // remove and write.
        if (remove) b.remove = [&in, remove] { return (in.*remove)(); };
        b.installed = installed;
        return b;
    };
    // The hook boxes pass no removal: their write serves both directions, following the last
    // preview. The three plug-in boxes further down supply one.
    p.boxes[size_t(AgentBox::gemini)] = box(&H::previewGeminiHooks, &H::writeGeminiHooks, nullptr, &H::geminiHooksInstalled);
    p.boxes[size_t(AgentBox::agy)] = box(&H::previewAgyHooks, &H::writeAgyHooks, nullptr, &H::agyHooksInstalled);
    p.boxes[size_t(AgentBox::codex)] = box(&H::previewCodexHooks, &H::writeCodexHooks, nullptr, &H::codexHooksInstalled);
    p.boxes[size_t(AgentBox::copilot)] =
        box(&H::previewCopilotHooks, &H::writeCopilotHooks, nullptr, &H::copilotHooksInstalled);
    p.boxes[size_t(AgentBox::muse)] = box(&H::previewMuseHooks, &H::writeMuseHooks, nullptr, &H::museHooksInstalled);
    p.boxes[size_t(AgentBox::opencode)] = box(&H::previewOpenCodePlugin, &H::writeOpenCodePlugin,
                                              &H::removeOpenCodePlugin, &H::openCodePluginInstalled);
    p.boxes[size_t(AgentBox::amp)] =
        box(&H::previewAmpPlugin, &H::writeAmpPlugin, &H::removeAmpPlugin, &H::ampPluginInstalled);
    p.boxes[size_t(AgentBox::hermes)] = box(&H::previewHermesPlugin, &H::writeHermesPlugin, &H::removeHermesPlugin,
                                            &H::hermesPluginInstalled);
    p.previewClaudeHooks = [&in] { return in.previewClaudeHooks(); };
    p.writeClaudeHooks = [&in] { return in.writeClaudeHooks(); };
    p.uninstallClaudeHooks = [&in] { return in.uninstallClaudeHooks(); };
    p.hooksNeedUpdate = &H::hooksNeedUpdate;
    p.previewStatusLine = [&in](bool install) { return in.previewStatusLine(install); };
    p.writeStatusLine = [&in] { return in.writeStatusLine(); };
    p.statusLineInstalled = &H::statusLineInstalled;
    p.previewHermesConfig = [&in](bool enable, bool supports) { return in.previewHermesConfig(enable, supports); };
    p.writeHermesConfig = [&in] { return in.writeHermesConfig(); };
    p.hermesSupportsApprovalTransport = [&in] { return in.hermesSupportsApprovalTransport(); };
    return p;
}

// ---- Model

AgentsSettingsModel::AgentsSettingsModel(AgentInstallerPorts ports, Environment env)
    : ports_(std::move(ports)), env_(std::move(env)) {
    // The installed checks and the outdated flag are read once, when the view's state is made.
    hookNeedsUpdate = ports_.hooksNeedUpdate && ports_.hooksNeedUpdate();
    // From here on the flag follows confirmed operations, so a hook file changed elsewhere while
    // this model lives is not noticed.
    for (AgentBox b : kAgentBoxes) {
        const auto& port = ports_.boxes[size_t(b)];
        boxes_[size_t(b)].installed = port.installed && port.installed();
    }
}

AgentsSettingsModel::~AgentsSettingsModel() = default;

// The model's fields are plain data, so nothing reports a write to them. Methods that alter them
// call this first, before the values change.
void AgentsSettingsModel::changed() {
    objectWillChange().send();
}

// Without a status callback the messages are dropped and the operation itself goes on.
void AgentsSettingsModel::status(std::string text) {
    if (env_.setStatus) env_.setStatus(std::move(text));
}

// --- Claude Code

void AgentsSettingsModel::installHooks() {
    changed();
    auto preview = ports_.previewClaudeHooks();
    if (!preview) {
        // The panel closes with the failure: a later confirmation could otherwise write a preview other than the
        // one the panel went on showing.
        showDiff = false;
        pendingHookJSON.clear();
        status(kCross + preview.error().localizedDescription());
        return;
    }
    // This copy is for display; writeClaudeHooks takes no text, so editing the string would not
    // change what is written.
    pendingHookJSON = preview.value();
    showDiff = true;
    status(L("hooks.review-json"));
}

// Unlike the agent boxes, removal here has no review panel and takes effect on the click.
void AgentsSettingsModel::uninstallHooks() {
    changed();
    auto done = ports_.uninstallClaudeHooks();
    status(done ? L("status.hooks-removed") : kCross + done.error().localizedDescription());
}

// On a failed write the panel and its text stay, so the user can confirm again or cancel. On
// success the outdated warning goes too, because the hooks have just been rewritten.
void AgentsSettingsModel::confirmInstall() {
    changed();
    auto done = ports_.writeClaudeHooks();
    if (!done) {
        status(kCross + "Write error: " + done.error().localizedDescription());
        return;
    }
    showDiff = false;
    status(L("status.hooks-installed-settings"));
    pendingHookJSON.clear();
    hookNeedsUpdate = false;
}

void AgentsSettingsModel::cancelInstall() {
    changed();
    showDiff = false;
    pendingHookJSON.clear();
}

bool AgentsSettingsModel::terminalCardsEnabled() const {
    return env_.defaults->boolValue(kTerminalCards, false);
}

void AgentsSettingsModel::setTerminalCardsEnabled(bool on) {
    changed();
    env_.defaults->setBool(kTerminalCards, on);
}

// --- Boxes

void AgentsSettingsModel::previewFailed(const InstallerError& e) {
    // A notice is information rather than a failure, so it is shown without the cross.
    status(e.isNotice() ? e.localizedDescription() : kCross + e.localizedDescription());
}

// First step for install and uninstall alike. The direction is remembered in pendingInstall
// because confirm gets only the box and needs it to pick the call and the resulting state.
void AgentsSettingsModel::trigger(AgentBox b, bool install) {
    changed();
    AgentBoxState& s = boxes_[size_t(b)];
    s.pendingInstall = install;
    auto preview = ports_.boxes[size_t(b)].preview(install);
    if (!preview) {
        // The pending operation already names this request; a panel left open on the earlier text would confirm
        // one operation while showing another, so it closes.
        s.showDiff = false;
        s.pending.clear();
        previewFailed(preview.error());
        return;
    }
    s.pending = preview.value();
    s.showDiff = true;
    status(L(agentBoxTexts(b).plugin ? "plugin.review-content" : "hooks.review-json"));
}

void AgentsSettingsModel::confirm(AgentBox b) {
    changed();
    AgentBoxState& s = boxes_[size_t(b)];
    const auto& port = ports_.boxes[size_t(b)];
    const AgentBoxTexts& texts = agentBoxTexts(b);
    // Removal is called only when a plug-in is being uninstalled. Uninstalling Amp runs remove;
    // uninstalling the Gemini hooks runs write, which commits the content previewed with install
    // set to false; every install runs write.
    Status done = texts.plugin && !s.pendingInstall && port.remove ? port.remove() : port.write();
    // The panel stays open after a failure and installed keeps its old value.
    if (!done) {
        status(kCross + done.error().localizedDescription());
        return;
    }
    // Read before installed is overwritten below, since the last line compares the two.
    const bool wasInstalled = s.installed;
    s.showDiff = false;
    s.pending.clear();
    s.installed = s.pendingInstall;
    status(L(s.installed ? texts.installedStatusKey : texts.removedStatusKey));
    // Hermes is asked again only when its presence changed. Confirming an install over an existing
    // plug-in leaves the earlier answer in place, and an uninstall makes the probe reset it to
    // false.
    if (b == AgentBox::hermes && wasInstalled != s.installed) probeHermesSupport();
}

void AgentsSettingsModel::cancel(AgentBox b) {
    changed();
    AgentBoxState& s = boxes_[size_t(b)];
    s.showDiff = false;
    s.pending.clear();
}

// --- Hermes approvals

bool AgentsSettingsModel::hermesApprovalsEnabled() const {
    return env_.defaults->boolValue(kHermesApprovals, false);
}

// Stores the preference, then previews the matching configuration. If the preview fails, the panel
// closes but the switch keeps its new position, since it reads the stored preference.
void AgentsSettingsModel::setHermesApprovalsEnabled(bool on) {
    changed();
    // The preference takes effect at once, whatever becomes of the configuration file.
    env_.defaults->setBool(kHermesApprovals, on);
    auto preview = ports_.previewHermesConfig(on, hermesSupportsApprovals);
    if (!preview) {
        showHermesConfigDiff = false;
        pendingHermesConfigContent.clear();
        status(kCross + preview.error().localizedDescription());
        return;
    }
    pendingHermesConfigContent = preview.value();
    showHermesConfigDiff = true;
}

// Only the configuration file is written here; the preference was already stored when the switch
// moved.
void AgentsSettingsModel::confirmHermesConfig() {
    changed();
    auto done = ports_.writeHermesConfig();
    if (!done) {
        status(kCross + done.error().localizedDescription());
        return;
    }
    showHermesConfigDiff = false;
    pendingHermesConfigContent.clear();
}

// Dropping the panel leaves the preference as the user set it, so the switch does not move back.
void AgentsSettingsModel::cancelHermesConfig() {
    changed();
    showHermesConfigDiff = false;
    pendingHermesConfigContent.clear();
}

// Finds out whether the installed Hermes can carry approvals. Without the plug-in the answer is
// no, and nothing is asked.
void AgentsSettingsModel::probeHermesSupport() {
    if (!box(AgentBox::hermes).installed) {
        changed();
        hermesSupportsApprovals = false;
        return;
    }
    // The worker gets its own copy of the callback, so asking the question does not read the
    // model, which may be gone by then.
    auto ask = ports_.hermesSupportsApprovalTransport;
    if (!ask) return;
    // A weak reference lets the late answer find out whether the model still exists without
    // keeping it alive.
    std::weak_ptr<int> alive = alive_;
    MainLoop* loop = env_.loop;
    auto work = [this, ask, alive, loop] {
        const bool supported = ask();
        auto apply = [this, alive, supported] {
            // A model gone with its settings view takes no late answer.
            if (alive.expired()) return;
            changed();
            hermesSupportsApprovals = supported;
        };
        // The answer is posted to the main loop so that the change notice and the field are
        // handled there, not on the background thread. With neither a loop nor a background
        // runner, the whole probe runs inline.
        if (loop)
            loop->post(apply);
        else
            apply();
    };
    if (env_.runInBackground)
        env_.runInBackground(work);
    else
        work();
}

// --- Plan box

void AgentsSettingsModel::statusLinePreview(bool install) {
    changed();
    auto preview = ports_.previewStatusLine(install);
    if (!preview) {
        showStatusLineDiff = false;
        pendingStatusLineJSON.clear();
        status(kCross + preview.error().localizedDescription());
        return;
    }
    pendingStatusLineJSON = preview.value();
    showStatusLineDiff = true;
    // Set only once a preview exists, so it describes the text in the panel. confirmStatusLine
    // uses it to choose the message and whether the plan is hidden.
    statusLinePendingInstall = install;
    status(L("hooks.review-json"));
}

void AgentsSettingsModel::confirmStatusLine() {
    changed();
    auto done = ports_.writeStatusLine();
    if (!done) {
        // A failed write ends the wait, so planToggle falls back to the stored setting instead of
        // showing on. The panel remains open.
        planTogglePending = false;
        status(kCross + done.error().localizedDescription());
        return;
    }
    showStatusLineDiff = false;
    pendingStatusLineJSON.clear();
    AppState& state = *env_.state;
    // Read back from the file rather than assumed from the operation.
    state.planRelayInstalled = ports_.statusLineInstalled();
    // The switch was turned on before the relay existed; now that the relay is written, the wish
    // becomes the stored setting.
    if (planTogglePending) {
        state.showPlanInNotch = true;
        planTogglePending = false;
    }
    // This comes after the pending switch on purpose: when the confirmed operation is a removal,
    // the plan ends up hidden even if a switch-on was still waiting.
    if (!statusLinePendingInstall) state.showPlanInNotch = false;
    status(L(statusLinePendingInstall ? "status.statusline-installed" : "status.statusline-removed"));
}

void AgentsSettingsModel::cancelStatusLine() {
    changed();
    showStatusLineDiff = false;
    pendingStatusLineJSON.clear();
    // Cancelling also drops the waiting switch, which then shows off again if the plan was not
    // already visible.
    planTogglePending = false;
}

// Shows on while the relay install awaits review, so the switch does not jump back under the
// user's click. The stored setting changes only after confirmation.
bool AgentsSettingsModel::planToggle() const {
    return env_.state->showPlanInNotch.get() || planTogglePending;
}

// Turning the plan off only hides it and leaves the relay installed. Turning it on works at once
// when the relay is there; otherwise it opens the install review and waits for confirmStatusLine
// or cancelStatusLine to settle it.
void AgentsSettingsModel::setPlanToggle(bool on) {
    changed();
    AppState& state = *env_.state;
    if (!on) {
        state.showPlanInNotch = false;
        planTogglePending = false;
        return;
    }
    if (state.planRelayInstalled.get()) {
        state.showPlanInNotch = true;
        return;
    }
    // Set before the preview, because the confirmation reads it to know that the install came from
    // the switch and not from the relay's own button.
    planTogglePending = true;
    statusLinePreview(true);
}

bool AgentsSettingsModel::codexPlanToggle() const {
    return env_.state->showCodexPlanInNotch.get();
}

// Needs no relay and no review, so the setting changes directly.
void AgentsSettingsModel::setCodexPlanToggle(bool on) {
    changed();
    env_.state->showCodexPlanInNotch = on;
}

// ---- View

namespace {

using namespace settings_style;

// Keeps its full height and may wrap, so a long path is not cut off.
View stateLine(const std::string& text) {
    return Text::verbatim(text)
        .font(Font::system(11, Weight::regular, FontDesign::monospaced))
        .foregroundColor(secondary())
        .fixedSize(false, true);
}

View button(const std::string& key, ButtonStyle style, std::function<void()> action, const std::string& tag) {
    return Button(std::move(action), Text::verbatim(L(key)).font(Font::system(12))).buttonStyle(style).testTag(tag);
}

// The inline review: the whole new content in a scrolling box, then confirm and cancel.
View reviewPanel(const std::string& text, double height, std::function<void()> confirm, std::function<void()> cancel,
                 const std::string& tag) {
    // The height is fixed and the text scrolls inside it, so a long configuration cannot push the
    // confirm and cancel buttons out of reach. Each caller's tag is the prefix for the text, panel
    // and button tags, so it must differ between boxes.
    return VStack(8, HAlign::leading,
                  {
                      ScrollView(ScrollAxes::vertical, true,
                                 Text::verbatim(text)
                                     .font(Font::system(10, Weight::regular, FontDesign::monospaced))
                                     .foregroundColor(primary())
                                     .padding(6)
                                     .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
                                     .testTag(tag + ".text"))
                          .frame(std::nullopt, height)
                          .background(View(ui::Color::hex("#0B0C0E")))
                          .clipShape(RoundedRectangle(6, RoundedCornerStyle::continuous))
                          .testTag(tag + ".panel"),
                      HStack(std::nullopt, VAlign::center,
                             {
                                 button("hooks.confirm-write", ButtonStyle::borderedProminent, std::move(confirm),
                                        tag + ".confirm"),
                                 button("Cancel", ButtonStyle::bordered, std::move(cancel), tag + ".cancel"),
                             }),
                  });
}

// One builder serves the eight agents; differences come from the text table, apart from the
// approvals part that belongs to Hermes.
View agentBox(AgentsSettingsModel* m, AgentBox b) {
    const AgentBoxTexts& t = agentBoxTexts(b);
    const AgentBoxState& s = m->box(b);
    const std::string tag = std::string("agents.") + t.titleKey;
    std::vector<View> rows;
    // Shows the installed text once the hooks or plug-in are there, and until then the path of the
    // file concerned.
    rows.push_back(stateLine(s.installed ? L(t.installedKey) : std::string(t.path)).testTag(tag + ".state"));
    View install = button(t.plugin ? "plugin.install" : "hooks.install", ButtonStyle::borderedProminent,
                          [m, b] { m->trigger(b, true); }, tag + ".install");
    View uninstall = button("hooks.uninstall", ButtonStyle::bordered, [m, b] { m->trigger(b, false); },
                            tag + ".uninstall");
    // Hermes shows the one action that fits its state. The others keep both buttons, so install
    // can be run again over an existing installation.
    if (t.singleButton)
        rows.push_back(HStack(10, VAlign::center, {s.installed ? uninstall : install}));
    else
        rows.push_back(HStack(10, VAlign::center, {install, uninstall}));
    if (s.showDiff)
        rows.push_back(reviewPanel(s.pending, t.panelHeight, [m, b] { m->confirm(b); }, [m, b] { m->cancel(b); },
                                   tag + ".review"));
    if (b == AgentBox::hermes && s.installed) {
        rows.push_back(Divider());
        Binding<bool> approvals([m] { return m->hermesApprovalsEnabled(); },
                                [m](bool on) { m->setHermesApprovalsEnabled(on); });
        // The switch stays disabled until a probe has reported support, and the line below it says
        // why.
        rows.push_back(Toggle(Text::verbatim(L("plugin.hermes.approvals")), approvals)
                           .disabled(!m->hermesSupportsApprovals)
                           .testTag("agents.hermes.approvals"));
        if (m->hermesSupportsApprovals)
            rows.push_back(caption(m->hermesApprovalsEnabled() ? "plugin.hermes.approvals.enabled"
                                                               : "plugin.hermes.approvals.disabled"));
        else
            rows.push_back(Text::verbatim(L("Requires a newer version of Hermes — run: hermes update"))
                               .font(Font::caption())
                               .foregroundColor(ui::Color::orange())
                               .fixedSize(false, true)
                               .testTag("agents.hermes.too-old"));
        // This panel is separate from the plug-in's own review above, so its tag differs and both
        // can be open at once.
        if (m->showHermesConfigDiff)
            rows.push_back(reviewPanel(m->pendingHermesConfigContent, 120, [m] { m->confirmHermesConfig(); },
                                       [m] { m->cancelHermesConfig(); }, "agents.hermes.config"));
    }
    View content = groupBox(t.titleKey, std::move(rows)).testTag(tag);
    if (b == AgentBox::hermes)
        // The probe runs each time the box comes on screen.
        content = content.onAppear([m] { m->probeHermesSupport(); });
    return content;
}

View claudeBox(AgentsSettingsModel* m, const std::string& relayPath) {
    std::vector<View> rows;
    if (m->hookNeedsUpdate) {
        rows.push_back(HStack(6, VAlign::center,
                              {
                                  Image::systemName("exclamationmark.triangle.fill").foregroundColor(ui::Color::orange()),
                                  Text::verbatim(L("hooks.outdated"))
                                      .font(Font::system(11))
                                      .foregroundColor(ui::Color::orange()),
                              })
                           .testTag("agents.claude.outdated"));
        // Updating is the same operation as installing and goes through the same review; the
        // warning disappears when that write succeeds.
        rows.push_back(button("hooks.update", ButtonStyle::automatic, [m] { m->installHooks(); },
                              "agents.claude.update"));
    }
    rows.push_back(stateLine(L("lf-hook : %@", relayPath)).testTag("agents.claude.relay"));
    rows.push_back(HStack(10, VAlign::center,
                          {
                              button("hooks.install", ButtonStyle::borderedProminent, [m] { m->installHooks(); },
                                     "agents.claude.install"),
                              button("hooks.uninstall", ButtonStyle::bordered, [m] { m->uninstallHooks(); },
                                     "agents.claude.uninstall"),
                          }));
    Binding<bool> cards([m] { return m->terminalCardsEnabled(); }, [m](bool on) { m->setTerminalCardsEnabled(on); });
    rows.push_back(
        Toggle(Text::verbatim(L("Answer questions and permissions from terminal sessions in the notch")), cards)
            .testTag("agents.claude.terminal-cards"));
    rows.push_back(caption("Off: sessions in Warp, Terminal, iTerm… show in the notch, but their questions and "
                           "permission requests are asked in the terminal. On: the notch shows them first, and the "
                           "terminal waits until you answer there or close the island (up to 2 min)."));
    if (m->showDiff)
        rows.push_back(reviewPanel(m->pendingHookJSON, 140, [m] { m->confirmInstall(); }, [m] { m->cancelInstall(); },
                                   "agents.claude.review"));
    return groupBox("hooks.claude-code.title", std::move(rows)).testTag("agents.claude");
}

// The relay buttons and the switch lead to the same review panel. Installing from the button does
// not turn the plan on, since only the switch sets the pending wish.
View planBox(AgentsSettingsModel* m, AppState& state) {
    std::vector<View> rows;
    rows.push_back(caption("plan.description"));
    Binding<bool> plan([m] { return m->planToggle(); }, [m](bool on) { m->setPlanToggle(on); });
    rows.push_back(Toggle(Text::verbatim(L("plan.show-in-notch")), plan).testTag("agents.plan.toggle"));
    // Read from AppState, which confirmStatusLine refreshes after a write, so the row changes only
    // once the relay's real state has been checked.
    if (state.planRelayInstalled.get())
        rows.push_back(HStack(10, VAlign::center,
                              {
                                  Text::verbatim(L("plan.relay.installed"))
                                      .font(Font::system(11))
                                      .foregroundColor(secondary())
                                      .testTag("agents.plan.relay-state"),
                                  button("plan.relay.uninstall", ButtonStyle::bordered,
                                         [m] { m->statusLinePreview(false); }, "agents.plan.uninstall"),
                              }));
    else
        rows.push_back(HStack(10, VAlign::center,
                              {
                                  Text::verbatim(L("plan.relay.not-installed"))
                                      .font(Font::system(11))
                                      .foregroundColor(secondary())
                                      .testTag("agents.plan.relay-state"),
                                  button("plan.relay.install", ButtonStyle::borderedProminent,
                                         [m] { m->statusLinePreview(true); }, "agents.plan.install"),
                              }));
    if (m->showStatusLineDiff)
        rows.push_back(reviewPanel(m->pendingStatusLineJSON, 100, [m] { m->confirmStatusLine(); },
                                   [m] { m->cancelStatusLine(); }, "agents.plan.review"));
    rows.push_back(Divider());
    rows.push_back(caption("Shows your Codex plan usage (weekly limit and free resets left) in the notch header. Yarvo "
                           "asks the Codex CLI (codex app-server) when the pill shows; nothing is installed. Codex "
                           "must be signed in with ChatGPT."));
    Binding<bool> codex([m] { return m->codexPlanToggle(); }, [m](bool on) { m->setCodexPlanToggle(on); });
    rows.push_back(Toggle(Text::verbatim(L("Show Codex plan in the notch")), codex).testTag("agents.codex-plan"));
    return groupBox("plan.title", std::move(rows)).testTag("agents.plan");
}

}  // namespace

View AgentsSettingsSection::body(Context& ctx) const {
    AgentsSettingsModel* m = model;
    ctx.observe(*m);
    // The plan box reads AppState directly, so observing the model alone would miss changes made
    // to the plan settings elsewhere.
    ctx.observe(*state);
    std::vector<View> boxes;
    boxes.push_back(claudeBox(m, relayPath));
    // The desktop chat box is supplied by the caller and simply left out when no builder is set.
    if (desktopChat) boxes.push_back(desktopChat());
    for (AgentBox b : kAgentBoxes) boxes.push_back(agentBox(m, b));
    boxes.push_back(planBox(m, *state));
    return VStack(18, HAlign::leading, std::move(boxes));
}

}  // namespace lf
