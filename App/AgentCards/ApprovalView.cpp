/*
 * Shows the pending approval request and turns a click into a decision for the hook model. The
 * helpers read the app state afresh: `asker` names who is waiting, `isPlan` picks between the plan
 * card and the permission card, and `showsAlways` and `countText` settle the optional parts.
 * `body` puts them together and binds each button to the id of the request on display. The state
 * is only read here; the answer leaves through the environment's `hooks`.
 */
#include "App/AgentCards/ApprovalView.h"

#include <tuple>

#include "App/AgentCards/AgentPills.h"
#include "App/Hooks/HookSessionModel.h"
#include "App/Overview/CardKit.h"
#include "App/State/AppState.h"
#include "App/State/ApprovalDecision.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

// The command in a monospaced 12-point font on a faint rounded box; stands in for the chat's code block. Slim vertical
// padding and lines set 2 points closer (the monospaced face's line box has room to spare above its capitals) let two
// lines fit in the island's 98-point page: a command's second line is often the one that matters.
View codeBlock(const std::string& text) {
    // The limits go on before the background, so the box spans the full width even behind a short
    // command.
    FrameLimits wide;
    wide.maxWidth = infinity;
    wide.alignment = Alignment::leading();
    return Text::verbatim(text)
        .font(Font::system(12, Weight::regular, FontDesign::monospaced))
        .foregroundColor(ui::Color::hex("#F1F2F4"))
        .lineLimit(3)
        .truncationMode(TruncationMode::tail)
        .lineSpacing(-2)
        .padding(EdgeInsets{2.5, 10, 2.5, 10})
        .frame(wide)
        .background(View(ui::Color::white().opacity(0.06)))
        .clipShape(RoundedRectangle(8, RoundedCornerStyle::continuous));
}

// Gives a copy, and nothing when there is no state, so the predicates below need no null check of
// their own.
std::optional<ApprovalInfo> pendingOf(const AppState* state) {
    return state ? state->pendingApproval.get() : std::nullopt;
}

}  // namespace

std::optional<AgentTask> ApprovalView::asker() const {
    if (!state) return std::nullopt;
    auto task = state->focusTask();
    if (!task) return std::nullopt;
    const auto& pending = state->pendingApproval.get();
    // Changes only the local copy; the focused task keeps its name in the state. An empty project
    // name leaves the task's own name standing.
    if (pending && !pending->projectName.empty()) task->name = pending->projectName;
    return task;
}

bool ApprovalView::isPlan() const {
    const auto pending = pendingOf(state);
    // A finished plan arrives as an ordinary request whose tool has this name; nothing else marks
    // it.
    return pending && pending->tool == "ExitPlanMode";
}

bool ApprovalView::showsAlways() const {
    if (isPlan()) return false;
    const auto pending = pendingOf(state);
    // Without a request the permission card still gets its full set of three buttons.
    if (!pending) return true;
    const std::string& pill = pending->pillId;
    // Requests from these three pills are offered Deny and Allow only.
    return pill != PillId::codex && pill != PillId::copilot && pill != PillId::muse;
}

std::optional<std::string> ApprovalView::countText() const {
    const auto pending = pendingOf(state);
    // A single request needs no counter. With three waiting the text is "1/3"; the first number is
    // fixed because the card shows the head of the queue.
    if (!pending || pending->queueCount < 2) return std::nullopt;
    return "1/" + std::to_string(pending->queueCount);
}

View ApprovalView::body(Context& ctx) const {
    if (!state) return EmptyView();
    // The request, and who asks: the asking task's colour and name (not its steps).
    ctx.observe(*state, [view = *this] {
        // The tuple lists what the card draws from the task, and the whole request. Anything more
        // that the card comes to show from the task must be added here, or its changes would not
        // rebuild the card. The closure holds a copy of the view, so it does not depend on this
        // view value staying alive.
        const std::optional<AgentTask> who = view.asker();
        return std::tuple{view.state->pendingApproval.get(), who.has_value(), who ? who->color : std::string(),
                          who ? who->name : std::string()};
    });
    const auto& pending = state->pendingApproval.get();
    // Taken while building, so a click answers the request that was on screen, even if another has
    // moved to the head of the queue since.
    const std::optional<UUID> requestId = pending ? std::optional<UUID>(pending->id) : std::nullopt;
    const AgentCardEnvironment* environment = env;
    // Makes a click handler for one decision. The environment is resolved at the click, not here,
    // so a hook model set after the card was built is still found; with none set the click does
    // nothing.
    auto decide = [requestId, environment](ApprovalDecision decision) {
        return [requestId, environment, decision] {
            if (auto* hooks = AgentCardEnvironment::of(environment).hooks)
                hooks->sendApprovalDecision(decision, requestId);
        };
    };
    const bool plan = isPlan();
    const auto count = countText();

    View header =
        HStack(7, VAlign::center,
               {
                   View(AgentWho{asker(), plan ? "has a plan ready" : "needs permission"}).testTag("approval.who"),
                   count ? Text::verbatim(*count)
                               .font(Font::system(12, Weight::semibold).monospacedDigit())
                               .foregroundColor(ui::Color::hex("#8E939C"))
                               .testTag("approval.count")
                         : EmptyView(),
               });

    std::vector<View> buttons;
    // Both cards use the same left, middle and right test tags, with the primary button in the
    // middle, though the decisions behind them differ.
    if (plan) {
        buttons = {
            View(SecondaryButton{"Change plan", false, std::nullopt, decide(ApprovalDecision::planChange)}).testTag("approval.left"),
            View(PrimaryButton{"Auto mode", false, std::nullopt, decide(ApprovalDecision::planAuto)}).testTag("approval.middle"),
            View(SecondaryButton{"Manual", false, std::nullopt, decide(ApprovalDecision::planDefault)}).testTag("approval.right"),
        };
    } else {
        buttons = {
            View(SecondaryButton{"Deny", false, std::nullopt, decide(ApprovalDecision::deny)}).testTag("approval.left"),
            View(PrimaryButton{"Allow", false, std::nullopt, decide(ApprovalDecision::allow)}).testTag("approval.middle"),
        };
        if (showsAlways())
            buttons.push_back(
                View(SecondaryButton{"Always", false, std::nullopt, decide(ApprovalDecision::always)}).testTag("approval.right"));
    }

    FrameLimits wide;
    wide.maxWidth = infinity;
    wide.alignment = Alignment::leading();
    // With no request the command box shows an ellipsis, so the card keeps its shape.
    View content = VStack(5, HAlign::leading,
                          {
                              header,
                              codeBlock(pending ? pending->command : "\u2026").testTag("approval.command"),
                              HStack(8, VAlign::center, std::move(buttons)),
                          })
                       .padding(EdgeInsets{4, 116, 4, 16})
                       .frame(wide);
    return ZStack({View(CardBackground{CardBackground::Wash::amber, nullptr}), content});
}

}  // namespace lf
