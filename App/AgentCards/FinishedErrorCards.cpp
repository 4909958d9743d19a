/*
 * Builds the two cards that end an agent's session, one for success and one for an error, and
 * brings the session's application back to the front. Both read the focused task from the app
 * state and pick their text by falling through from the task's final line to its steps to a fixed
 * phrase. Their buttons act through the environment and then collapse the island. `openSessionApp`
 * looks for the most specific place first and ends with the desktop's own terminal.
 */
#include "App/AgentCards/FinishedErrorCards.h"

#include "App/AgentCards/AgentPills.h"
#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/TerminalTarget.h"
#include "App/Overview/CardKit.h"
#include "App/State/AppState.h"
#include "App/State/SafeWebURL.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Host/Workspace.h"
#include "YarvoKit/DiffStep.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

// No state and no focused task look the same to the callers: both give nothing, and the texts
// below have an answer for that.
std::optional<AgentTask> focusOf(const AppState* state) {
    return state ? state->focusTask() : std::nullopt;
}

// Searches from the newest step back and passes over the diff steps, which stand for file changes
// and aren't sentences to show. With a text, then two diffs, the text is returned.
std::optional<std::string> newestTextStep(const AgentTask& task) {
    for (auto it = task.steps.rbegin(); it != task.steps.rend(); ++it)
        if (!isDiffStep(*it)) return *it;
    return std::nullopt;
}

// The open button of both cards for a task that is not an n8n workflow on the error card.
View sessionButton(const AppState* state, const AgentCardEnvironment* environment) {
    const auto task = focusOf(state);
    // The task decides the button's label and action while the card is built; only the terminal
    // button asks for the focus again when clicked.
    if (task && task->id == PillId::claudeDesktop)
        return View(PrimaryButton{"Open Claude", false, std::nullopt,
                                  [environment] {
                                      const auto& e = AgentCardEnvironment::of(environment);
                                      if (e.openClaudeDesktop) e.openClaudeDesktop();
                                      e.collapseIsland();
                                  }})
            .testTag("card.open");
    return View(PrimaryButton{"Open terminal", false, std::nullopt,
                              [state, environment] {
                                  const auto& e = AgentCardEnvironment::of(environment);
                                  openSessionApp(focusOf(state), e);  // the focus of the moment of the click
                                  e.collapseIsland();
                              }})
        .testTag("card.open");
}

// Only collapses the island; the task and its state stay as they are.
View okButton(const AgentCardEnvironment* environment) {
    return View(SecondaryButton{"OK", false, std::nullopt,
                                [environment] { AgentCardEnvironment::of(environment).collapseIsland(); }})
        .testTag("card.ok");
}

// The finished card's frame: rows in a column over the tinted background. The error card arranges
// its rows differently and builds its own.
View card(CardBackground::Wash wash, std::vector<View> rows) {
    FrameLimits wide;
    wide.maxWidth = infinity;
    wide.alignment = Alignment::leading();
    View content = VStack(5, HAlign::leading, std::move(rows)).padding(EdgeInsets{4, 116, 4, 16}).frame(wide);
    return ZStack({View(CardBackground{wash, nullptr}), content});
}

}  // namespace

// The final line comes first, then the newest text step, then the fixed phrase, so the card has a
// line to show even without a task.
std::string FinishedView::summary() const {
    const auto task = focusOf(state);
    if (task && task->finalLine) return *task->finalLine;
    if (task)
        if (auto step = newestTextStep(*task)) return *step;
    return L("Session finished");
}

View FinishedView::body(Context& ctx) const {
    // It shows the focused task alone: another agent's step builds nothing.
    if (state) ctx.observe(*state, [s = state] { return s->focusTask(); });
    return card(CardBackground::Wash::green,
                {
                    View(AgentWho{focusOf(state), "Claude Code finished"}).testTag("card.who"),
                    Text::verbatim(summary())
                        .font(Font::system(15, Weight::semibold))
                        .foregroundColor(ui::Color::hex("#F5F6F8"))
                        .lineLimit(1)
                        .truncationMode(TruncationMode::tail)
                        .testTag("card.summary"),
                    HStack(8, VAlign::center, {sessionButton(state, env), okButton(env)}),
                });
}

std::string ErrorView::label() const {
    const auto task = focusOf(state);
    // A missing task is named like a Claude Code one; sources other than these two share the
    // general word.
    if (!task || task->source == AgentSource::claudeCode) return "Claude Code";
    return task->source == AgentSource::n8n ? "n8n" : "Agent";
}

std::string ErrorView::title() const {
    const auto task = focusOf(state);
    // Returned as a localization key, which `body` looks up with `Text::key`, unlike `detail`,
    // whose text is ready for display.
    return task && task->source == AgentSource::n8n ? "Workflow stopped." : "Session stopped on an error.";
}

std::string ErrorView::detail() const {
    const auto task = focusOf(state);
    if (task) {
        // An empty final line counts as missing here, so the search goes on to the steps.
        if (task->finalLine && !task->finalLine->empty()) return *task->finalLine;
        if (task->source == AgentSource::n8n) {
            // For a workflow the last step counts only if there is more than one: a single step
            // leads to the fixed phrase, while with two the second is shown.
            if (task->steps.size() > 1) return task->steps.back();
        } else if (auto step = newestTextStep(*task)) {
            return *step;
        }
    }
    return L("No detail available.");
}

// Gives nothing if no secret reader is set, the item is missing or the address is refused. The
// error card then leaves out its open button and keeps OK.
std::optional<std::string> ErrorView::n8nAddress() const {
    const auto& e = AgentCardEnvironment::of(env);
    if (!e.secret) return std::nullopt;
    auto value = e.secret("n8n-url");
    if (!value) return std::nullopt;
    // Only a web address with a host is handed to the desktop's opener.
    if (!safeWebURL(*value)) return std::nullopt;
    return *value;
}

View ErrorView::body(Context& ctx) const {
    if (state) ctx.observe(*state, [s = state] { return s->focusTask(); });  // the focused task alone
    const auto task = focusOf(state);
    const AgentCardEnvironment* environment = env;
    std::vector<View> buttons;
    // A workflow has no terminal session to return to, so its button leads to the web address
    // instead.
    if (task && task->source == AgentSource::n8n) {
        if (auto address = n8nAddress())
            buttons.push_back(View(PrimaryButton{"Open in n8n", false, std::nullopt,
                                                 [environment, url = *address] {
                                                     const auto& e = AgentCardEnvironment::of(environment);
                                                     if (e.openURL) e.openURL(url);
                                                     e.collapseIsland();
                                                 }})
                                  .testTag("card.open"));
    } else {
        buttons.push_back(sessionButton(state, env));
    }
    // Added last in both cases, so the card can be closed even when it offers nothing to open.
    buttons.push_back(okButton(env));
    // Four rows with a two-line detail are taller than the island's 98-point page, so the buttons stand beside the
    // detail, at the foot of the card, and the detail keeps both its lines.
    FrameLimits wide;
    wide.maxWidth = infinity;
    wide.alignment = Alignment::leading();
    View texts = VStack(3, HAlign::leading,
                        {
                            View(AgentWho{task, label()}).testTag("card.who"),
                            Text::key(title())
                                .font(Font::system(15, Weight::semibold))
                                .foregroundColor(ui::Color::hex("#F5F6F8"))
                                .lineLimit(1)
                                .testTag("card.title"),
                            Text::verbatim(detail())
                                .font(Font::system(12))
                                .foregroundColor(ui::Color::hex("#FF8D97"))
                                .lineLimit(2)
                                .truncationMode(TruncationMode::tail)
                                .multilineTextAlignment(TextAlignment::leading)
                                .fixedSize(false, true)
                                .testTag("card.detail"),
                        })
                     .frame(wide);
    // The buttons keep their natural size, so a long detail has to wrap or be cut rather than
    // squeeze them.
    View content = HStack(12, VAlign::bottom, {texts, HStack(8, VAlign::center, std::move(buttons)).fixedSize()})
                       .padding(EdgeInsets{4, 116, 8, 16})
                       .frame(wide);
    return ZStack({View(CardBackground{CardBackground::Wash::red, nullptr}), content});
}

// Takes the task as it is at the call and copes with none: it then passes on no bundle id and an
// empty tab.
void openSessionApp(const std::optional<AgentTask>& task, const AgentCardEnvironment& env) {
    Workspace& workspace = env.workspace ? *env.workspace : Workspace::shared();
    // Only the Claude Code pill tries its host application first. If that can't be activated, the
    // call goes on to the terminal like any other task.
    if (task && task->id == PillId::claude && ClaudeHost::activate(task->hostApp, workspace)) return;
    // Each step returns on success, so the order is the preference and at most one place is
    // brought forward. The plain terminal comes last because it knows nothing of the session.
    if (TerminalTarget::activate(task ? task->sessionBundleId : std::nullopt,
                                 task ? task->sessionTerminalTab : TerminalTab{}, workspace))
        return;
    if (env.openSystemTerminal) env.openSystemTerminal();
}

}  // namespace lf
