/*
 * Builds the overview page as a fixed-width card for the focused task beside the pill grid, and
 * decides where the card's arrow leads. Each build stacks layers in order: background, the
 * integration card or the session ticker, then the plan card, the diff card and the arrow when
 * their conditions hold. The plan flags live in the shared AppState, while the open diff and the
 * n8n detail are view-local. Handlers read both afresh when they run, and changes of focus, page
 * or mode close what no longer belongs on screen.
 */
#include "App/Overview/OverviewView.h"

#include <tuple>

#include "App/Hooks/ClaudeHost.h"
#include "App/Hooks/TerminalTarget.h"
#include "App/State/IslandNotifications.h"
#include "App/Island/IslandSlots.h"
#include "App/Overview/CardKit.h"
#include "App/Overview/IntegrationCardView.h"
#include "App/Overview/OverviewServices.h"
#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "Platform/Host/Workspace.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

using namespace ui;

namespace {

void openWeb(const std::string& address) {
    OverviewServices::shared().desktop().openURL(address);
}

// Does nothing when the desktop knows no application with this bundle id, so callers need not
// check that it is installed.
void openApplication(const std::string& bundleId) {
    Workspace& ws = OverviewServices::shared().desktop();
    if (auto url = ws.urlForApplication(bundleId)) ws.openApplication(*url);
}

void openN8n() {
    auto item = OverviewServices::shared().keychain("n8n-url");
    // The address comes from the keychain item; a missing or unparsable one ends here and nothing
    // opens.
    if (!item || !Url::parse(*item)) return;
    openWeb(*item);
}

// The page's view-local values.
struct Overlays {
    bool showingN8nDetail = false;
    // Only the id is kept; each build looks the diff up again in the focused task's list, so a
    // diff that has gone from the list is simply not drawn.
    std::optional<int64_t> activeDiffId;
    bool operator==(const Overlays&) const = default;
};

struct DiffToggle {
    Subscription subscription;
};

}  // namespace

// The task's id is matched first, its source only after that, and whatever is left is treated as a
// terminal session. A target whose service is unset or whose application is not found is passed
// over silently. The state is needed only for the chat provider pills.
void OverviewView::openAgentTarget(AppState& state, const std::optional<AgentTask>& task) {
    if (!task) return;
    const std::string& id = task->id;
    const OverviewServices& services = OverviewServices::shared();
    if (id == PillId::claude) {
        // Three attempts in order: the app hosting the session, then an editor that is already
        // running, then launching the editor. Each success returns, so at most one window is
        // brought forward.
        if (ClaudeHost::activate(task->hostApp, services.desktop())) return;
        Workspace& ws = services.desktop();
        for (const auto& app : ws.runningApplications())
            if (app.bundleIdentifier == "com.microsoft.VSCode") {
                ws.activate(app, true);
                return;
            }
        openApplication("com.microsoft.VSCode");  // the editor's install location on this desktop
    } else if (id == PillId::resend) {
        openWeb(integrationWebAddress("resend", "/emails"));
    } else if (id == PillId::mail) {
        if (services.openMail) services.openMail();
    } else if (id == PillId::whatsapp) {
        openApplication("net.whatsapp.WhatsApp");
    } else if (id == PillId::crypto) {
        // Both the function and its result may be empty: the first when nothing supplies coin
        // data, the second when no coin is watched.
        if (services.cryptoTradeURL)
            if (auto url = services.cryptoTradeURL()) openWeb(*url);
    } else if (id == PillId::portfolio) {
    } else if (id == PillId::vercel) {
        openWeb(integrationWebAddress("vercel", "/dashboard"));
    } else if (id == PillId::github) {
        openWeb(integrationWebAddress("github", "/pulls"));
    } else if (id == "integration_n8n") {
        openN8n();
    } else if (id == PillId::stripe) {
        openWeb(integrationWebAddress("stripe", "/payments"));
    } else if (id == PillId::notion) {
        openWeb(integrationWebAddress("notion", "/"));
    } else if (id == PillId::calcom) {
        openWeb(integrationWebAddress("calcom", "/bookings"));
    } else if (id == PillId::cursor) {
        openApplication("com.todesktop.230313mzl4w4u92");
    } else if (id == PillId::codex) {
        openApplication("com.openai.codex");
    } else if (id == PillId::claudeDesktop) {
        openClaudeDesktopApp();
    } else if (id == PillId::gemini || id == PillId::antigravity || id == PillId::copilot || id == PillId::muse ||
               id == PillId::opencode || id == PillId::amp) {
        // These agents' pills pass no bundle id or tab, unlike the final branch, which hands over
        // the ones recorded in the task.
        TerminalTarget::activate(std::nullopt, services.desktop());
    } else if (auto provider = chatProviderFromPillId(id);
               provider && (id == PillId::anthropic || id == PillId::google || id == PillId::openai || id == PillId::ollama ||
                            id == PillId::lmstudio)) {
        // The condition lists the five chat pills by id as well as asking for a provider, so
        // another pill that also maps to a provider does not switch the chat.
        switchChatProvider(state, *provider);
    } else if (id == PillId::music) {
        if (services.openMusic) services.openMusic();
    } else if (id == PillId::spotify) {
        if (services.openSpotify) services.openSpotify();
    } else if (task->source == AgentSource::n8n) {
        // Catches tasks that came from n8n under some other id; the integration pill itself was
        // matched by id above.
        openN8n();
    } else {
        TerminalTarget::activate(task->sessionBundleId, task->sessionTerminalTab, services.desktop());
    }
}

View OverviewView::body(Context& ctx) const {
    AppState* s = state;
    // The handlers below capture this handle and read it when they run, whereas the copy o is a
    // snapshot that keeps one build consistent.
    auto overlays = ctx.state(Overlays{});
    // The subscription sits behind a shared pointer, so storing it on appearance does not write
    // view state, and a repeated appearance replaces the one held.
    auto toggle = ctx.state(std::make_shared<DiffToggle>());
    const Overlays o = *overlays;
    // The card shows the focused task and reacts to the focus, the page and the mode changing. The plan's card and
    // a diff laid over it show more of the state: while one is open, all of it is observed. A session's card shows
    // of its steps only the counter: its ticker follows the steps itself.
    if (state->showingPlanDetail.get() || o.activeDiffId)
        ctx.observe(*state);
    else
        ctx.observe(*state, [s] {
            // This is a copy, so clearing its steps below leaves the shared task untouched.
            std::optional<AgentTask> focus = s->focusTask();
            // Of the steps, a card shows whether there are any and its counter ("3/7", none below two steps); its
            // ticker follows them itself. Only n8n's card shows a step's text (its first, as a chip).
            std::tuple<int64_t, int64_t, bool> steps{focus ? focus->stepSerial : 0, 0, false};
            if (focus && focus->id != "integration_n8n") {
                const int64_t n = int64_t(focus->steps.size());
                // With 7 steps and a zero-based index of 2 this gives {3, 7, true}; an index past
                // the end is capped at 7. A single step gives {0, 0, true}, and no steps give {0,
                // 0, false}.
                steps = {n >= 2 ? std::min<int64_t>(focus->stepIndex + 1, n) : 0, n >= 2 ? n : 0, n > 0};
                // Taking the steps, index and serial out of the observed copy leaves the counter
                // tuple as the only trace of progress, so a new step text alone does not count as
                // a change.
                focus->steps.clear();
                focus->stepIndex = focus->stepSerial = 0;
            }
            // The focus is moved out here, so anything derived from it has to be computed before
            // this line.
            return std::tuple{std::move(focus), steps, s->focusId.get(), s->view.get(), s->mode.get(),
                              s->showingPlanDetail.get()};
        });
    // Fetched again because the observed copy had its steps removed, and the header below needs
    // them.
    const auto focus = state->focusTask();

    auto onDiffTap = [overlays](int64_t id) {
        withAnimation(Animation::easeIn(0.16), [&] { overlays.mutate([&](Overlays& v) { v.activeDiffId = id; }); });
    };

    std::vector<View> layers;
    // Later layers are drawn over earlier ones, so the order of the pushes is the stacking order:
    // an open diff covers an open plan card.
    layers.push_back(View(CardBackground{}));
    if (focus) {
        if (focus->isIntegration) {
            // The binding lets the card open and close its own detail while the flag stays on this
            // page, where it also hides the arrow.
            Binding<bool> detail([overlays] { return overlays->showingN8nDetail; },
                                 [overlays](bool v) { overlays.mutate([&](Overlays& x) { x.showingN8nDetail = v; }); });
            layers.push_back(View(IntegrationCardView{*focus, detail, onDiffTap, s}));
        } else {
            const char* source = focus->source == AgentSource::claudeCode ? "Claude Code"
                                 : focus->source == AgentSource::n8n      ? "n8n"
                                                                          : "Agent";
            const size_t n = focus->steps.size();
            std::vector<View> header = {
                Circle().fill(ui::Color::hex(focus->color)).frame(7, 7),
                Text::verbatim(focus->name)
                    .font(Font::system(12, Weight::semibold))
                    .foregroundColor(ui::Color::hex("#F5F6F8"))
                    .lineLimit(1)
                    .truncationMode(TruncationMode::tail)
                    .layoutPriority(1),
                Text::verbatim(source)
                    .font(Font::system(11))
                    .foregroundColor(ui::Color::hex("#8E939C"))
                    .lineLimit(1)
                    .truncationMode(TruncationMode::tail)
                    .testTag("session.source"),
                Spacer(2),
            };
            // Follows the same rule as the counter in the observed tuple: two steps or more,
            // capped at the total. Change both together, or the header could show a number whose
            // changes are not observed.
            if (n >= 2)
                header.push_back(
                    Text::verbatim(
                        L("%lld/%lld", (long long)std::min<int64_t>(focus->stepIndex + 1, int64_t(n)), (long long)n))
                        .font(Font::system(11))
                        .foregroundColor(ui::Color::hex("#6B7079"))
                        .fixedSize()
                        .testTag("session.steps"));
            // The header's wider trailing inset keeps its text clear of the arrow, which takes 16
            // for its frame and 10 for its padding at that edge.
            layers.push_back(
                VStack(
                    0, HAlign::leading,
                    {
                        HStack(6, VAlign::center, std::move(header)).padding(EdgeInsets{6, 108, 0, 36}),
                        islandTickerSlot(*focus, onDiffTap, s).frame(std::nullopt, 44).padding(EdgeInsets{6, 108, 0, 12}),
                    })
                    .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topLeading()})
                    .padding(Edges::top, 4));
        }
    }
    if (state->showingPlanDetail.get()) {
        const bool codex = state->planDetailIsCodex.get();
        // The callback switches the card to Codex within the animation and then asks for its usage
        // to be refreshed.
        layers.push_back(islandPlanCardSlot(*state, codex, [s] {
                             withAnimation(Animation::spring(0.28, 0.82), [&] { s->planDetailIsCodex = true; });
                             s->refreshCodexPlanUsage();
                         }).transition(Transition::opacity()));
    }
    if (o.activeDiffId && focus) {
        // Uses find rather than indexing, so drawing a task without diffs does not add an empty
        // entry to the shared map.
        auto it = state->sessionDiffs.find(focus->id);
        if (it != state->sessionDiffs.end())
            for (const auto& diff : it->second)
                if (diff.id == *o.activeDiffId) {
                    layers.push_back(islandDiffCardSlot(diff, [overlays] {
                                         overlays.mutate([](Overlays& v) { v.activeDiffId.reset(); });
                                     }).transition(Transition::opacity()));
                    break;
                }
    }
    // The arrow gives way to any open overlay. Its action asks for the focused task at the moment
    // of the click, not the one this build was made from.
    if (!o.showingN8nDetail && !state->showingPlanDetail.get() && !o.activeDiffId)
        layers.push_back(Button([s] { openAgentTarget(*s, s->focusTask()); },
                                Image::systemName("arrow.up.right")
                                    .font(Font::system(8, Weight::medium))
                                    .foregroundColor(ui::Color::hex("#5F646D"))
                                    .frame(16, 16)
                                    .background(Circle().fill(ui::Color::white().opacity(0.07))))
                             .buttonStyle(ButtonStyle::plain)
                             .testTag("overview.arrow")
                             .padding(EdgeInsets{8, 0, 0, 10})
                             .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::topTrailing()}));

    // Only what is open closes: a write of what is already so would build the island again (a card opening over
    // the overview would cost two builds).
    auto closePlanAndDiff = [s, overlays] {
        if (s->showingPlanDetail.get()) s->showingPlanDetail = false;
        if (overlays->activeDiffId) overlays.mutate([](Overlays& v) { v.activeDiffId.reset(); });
    };

    return HStack(
               10, VAlign::center,
               {
                   ZStack(Alignment::topLeading(), std::move(layers)).frame(322, std::nullopt).testTag("overview.card"),
                   View(CardBackground{std::nullopt, [s] { return islandPillGridSlot(*s); }}).testTag("overview.pills"),
               })
        .onAppear([s, overlays, toggle] {
            (*toggle)->subscription = OverviewServices::shared().notifications().addObserver(
                IslandNotification::islandToggleDiff, [s, overlays](const std::any&) {
                    // The notification can arrive long after the handler was registered, so the
                    // focus is read now.
                    auto focus = s->focusTask();
                    withAnimation(Animation::easeIn(0.16), [&] {
                        // An open diff closes before the focus is considered, so the toggle can
                        // close it even when no task is focused.
                        if (overlays->activeDiffId) {
                            overlays.mutate([](Overlays& v) { v.activeDiffId.reset(); });
                            return;
                        }
                        if (!focus) return;
                        auto it = s->sessionDiffs.find(focus->id);
                        // The emptiness test must precede back(), which is undefined on an empty
                        // list; the toggle then opens the last diff in it.
                        if (it == s->sessionDiffs.end() || it->second.empty()) return;
                        int64_t id = it->second.back().id;
                        overlays.mutate([id](Overlays& v) { v.activeDiffId = id; });
                    });
                });
        })
        .onChange<std::optional<std::string>>(
            state->focusId.get(),
            [s, overlays](const std::optional<std::string>&, const std::optional<std::string>& id) {
                // The diff id belongs to the previous task's list and the n8n detail to its card,
                // so neither may carry over to the new focus.
                overlays.set(Overlays{});
                withAnimation(Animation::easeIn(0.16), [&] { s->showingPlanDetail = false; });
                // The member is tested first because calling an empty std::function throws. The 60
                // is the greatest age the data may have before it is refreshed.
                if (id == PillId::github && OverviewServices::shared().githubRefreshIfStale)
                    OverviewServices::shared().githubRefreshIfStale(60);
            })
        .onChange<IslandView>(state->view.get(),
                              [closePlanAndDiff](const IslandView&, const IslandView& v) {
                                  // Leaving the page closes the plan and the diff but keeps the
                                  // n8n detail, which only a change of focus or the card itself
                                  // resets.
                                  if (v != IslandView::overview) closePlanAndDiff();
                              })
        .onChange<IslandMode>(state->mode.get(), [s, closePlanAndDiff](const IslandMode&, const IslandMode& m) {
            if (m == IslandMode::expanded) {
                // Expanding with GitHub already focused does not change the focus, so the handler
                // above would not run and the refresh is asked for here too.
                if (s->focusId.get() == PillId::github && OverviewServices::shared().githubRefreshIfStale)
                    OverviewServices::shared().githubRefreshIfStale(60);
            } else {
                closePlanAndDiff();
            }
        });
}

}  // namespace lf
