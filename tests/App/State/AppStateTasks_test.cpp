/*
 * Exercises how AppState keeps its list of pills and the values that depend on it: focus, mode,
 * page, badges and sounds. A test starts a ShellFixture, takes the AppState from start(), changes
 * it through its methods or by assigning fields, and then reads back the ids in order. Direct
 * assignment skips the checks that the methods make, so tests use it to set up states a method
 * would refuse, and then call the rebuild or the sync methods themselves. A fresh start already
 * has the Claude pill and four integrations switched on, and many expected lists and indexes below
 * count from there. Some tests also reopen the defaults file to see what was stored.
 */
#include <gtest/gtest.h>

#include "App/State/AppState.h"
#include "YarvoKit/PillCatalog.h"
#include "tests/App/Shell/ShellFixture.h"

using namespace lf;
using test::sessionTask;
using test::ShellFixture;
using Ids = std::vector<std::string>;

namespace {

// Builds a task list in the given order. An id found in the catalogue also gets the catalogue's
// name and colour and the integration mark; another id, such as "session-A", stays the plain
// session task. Repeated ids give repeated tasks, which the duplicate test relies on.
std::vector<AgentTask> withIds(const Ids& ids) {
    std::vector<AgentTask> out;
    for (const auto& id : ids) {
        AgentTask t = sessionTask(id);
        // A null definition means the id is outside the catalogue, which is how the tests make
        // sessions.
        if (const PillDefinition* d = PillCatalog::definition(id)) {
            t.name = d->name;
            t.color = d->defaultColor;
            t.isIntegration = true;
        }
        out.push_back(t);
    }
    return out;
}

// The sounds the recording output was asked to play, by name.
std::vector<std::string> played(const ShellFixture& f) {
    std::vector<std::string> names;
    // Other kinds of audio event are skipped, so only real play requests count. The stem drops
    // folder and extension: a source ending in "finish.wav" would be reported as "finish".
    for (const auto& e : f.events)
        if (e.kind == AudioEvent::Kind::play) names.push_back(std::filesystem::path(e.source).stem().string());
    return names;
}

}  // namespace

// The order comes from three rules: wanted catalogue pills follow the catalogue, the other pills
// keep their relative order, and those others go right behind the Claude pill or to the front when
// there is none. In the second row session-B and session-A stay in that order while agent_cursor
// moves ahead of integration_resend and integration_github.
TEST(AppStateTasks, TheRebuildSortsByCatalogueAndPlacesOtherPillsAfterTheClaudePill) {
    const struct {
        const char* what;
        const char* mainPill;
        std::set<std::string> active;
        Ids before;
        Ids after;
    } rows[] = {
        {"sessions right after the Claude pill",
         "integration_claude",
         {"integration_github"},
         {"session-A", "integration_github", "integration_claude"},
         {"integration_claude", "session-A", "integration_github"}},
        {"several sessions keep their order",
         "integration_claude",
         {"integration_github", "integration_resend", "agent_cursor"},
         {"integration_github", "session-B", "integration_resend", "session-A", "integration_claude", "agent_cursor"},
         {"integration_claude", "session-B", "session-A", "agent_cursor", "integration_resend", "integration_github"}},
        {"without a Claude pill the others go first",
         "agent_codex",
         {"integration_github"},
         {"X", "integration_github", "agent_codex", "Y"},
         {"X", "Y", "agent_codex", "integration_github"}},
        {"a catalogue pill that is not wanted leaves, a wanted one is added",
         "agent_codex",
         {"integration_stripe"},
         {"integration_github", "X", "integration_claude"},
         {"X", "agent_codex", "integration_stripe"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new fixture for each row keeps the stored integrations and main pill of one row out of
        // the next.
        ShellFixture f;
        AppState& s = f.start();
        s.mainPillId = std::string(row.mainPill);
        s.activeIntegrations = row.active;
        // The list is assigned after the main pill and the active set, so the rebuild starts from
        // exactly the ids in the row.
        s.tasks = withIds(row.before);
        s.loadIntegrationTasks();
        EXPECT_EQ(f.taskIds(), row.after);
    }
}

// The sort has to be stable and must not merge equal ids. Both GitHub pills survive, and the three
// active integrations missing from the list are added between the session and them.
TEST(AppStateTasks, TasksOfOneCatalogueIdKeepTheirOrderAndTheirState) {
    ShellFixture f;
    AppState& s = f.start();
    auto list = withIds({"integration_github", "session", "integration_claude", "integration_github"});
    // The names and the state differ from what the catalogue gives, so a pill that was rebuilt
    // instead of moved would show up here.
    list[0].name = "first";
    list[0].state = BotState::working;
    list[3].name = "second";
    s.tasks = list;
    s.loadIntegrationTasks();
    EXPECT_EQ(f.taskIds(), (Ids{"integration_claude", "session", "integration_resend", "integration_n8n",
                                "integration_vercel", "integration_github", "integration_github"}));
    // Five pills come before the duplicates: Claude, the session and the three added ones. That
    // puts the former index 0 at 5 and the former index 3 at 6.
    EXPECT_EQ(s.tasks->at(5).name, "first");
    EXPECT_EQ(s.tasks->at(5).state, BotState::working);  // an existing pill is left as it is
    EXPECT_EQ(s.tasks->at(6).name, "second");
}

TEST(AppStateTasks, AtMostFourIntegrationsCanBeSwitchedOn) {
    ShellFixture f;
    AppState& s = f.start();
    // Copies of the list and of the whole store are taken, because a refused switch must leave
    // both exactly as they were.
    const auto before = s.tasks.get();
    const auto storedBefore = f.stored();

    s.toggleIntegration("integration_stripe");  // a fifth
    EXPECT_EQ(s.activeIntegrations->size(), 4u);
    EXPECT_EQ(s.tasks.get(), before);
    EXPECT_EQ(f.stored(), storedBefore);

    // Switching one off makes room: four active become three, and the next call brings them back
    // to four.
    s.toggleIntegration("integration_vercel");
    s.toggleIntegration("integration_stripe");
    EXPECT_EQ(s.activeIntegrations.get(), (std::set<std::string>{"integration_github", "integration_n8n",
                                                                 "integration_resend", "integration_stripe"}));
    // The pills follow the catalogue while the stored ids come out alphabetically, because they
    // come from a std::set. The two expected orders therefore differ on purpose.
    EXPECT_EQ(f.taskIds(), (Ids{"integration_claude", "integration_resend", "integration_n8n", "integration_github",
                                "integration_stripe"}));
    EXPECT_EQ(Defaults(f.file).json<Ids>("activeIntegrations"),
              (Ids{"integration_github", "integration_n8n", "integration_resend", "integration_stripe"}));
    EXPECT_EQ(s.focusId.get(), "integration_claude");  // switching on does not move the focus

    // The main pill and ids outside the catalogue are not switches.
    for (const char* id : {"integration_claude", "integration_nope", ""}) {
        // Snapshots are taken anew for each id, and the id is added to the message so a failure
        // tells which one changed something.
        const auto tasks = s.tasks.get();
        const auto active = s.activeIntegrations.get();
        s.toggleIntegration(id);
        EXPECT_EQ(s.tasks.get(), tasks) << id;
        EXPECT_EQ(s.activeIntegrations.get(), active) << id;
    }
}

// The focus must not stay on a pill that has just left the list, so it falls back to the main
// pill.
TEST(AppStateTasks, SwitchingTheFocusedPillOffFocusesTheMainPill) {
    ShellFixture f;
    AppState& s = f.start();
    s.setFocus("integration_n8n");
    EXPECT_EQ(s.focusId.get(), "integration_n8n");
    s.toggleIntegration("integration_n8n");
    EXPECT_EQ(s.focusId.get(), "integration_claude");
    EXPECT_FALSE(s.activeIntegrations->contains("integration_n8n"));
    EXPECT_EQ(f.taskIds(),
              (Ids{"integration_claude", "integration_resend", "integration_vercel", "integration_github"}));
}

TEST(AppStateTasks, ANewMainPillReplacesTheOldOne) {
    ShellFixture f;
    AppState& s = f.start();
    // The session goes in at the end, behind the integrations; the rebuild then has to move it to
    // index 1, right after the Claude pill.
    s.tasks.mutate([](std::vector<AgentTask>& list) { list.push_back(sessionTask("session-A")); });
    s.loadIntegrationTasks();
    ASSERT_EQ(f.taskIds()[1], "session-A");

    s.setMainPill("integration_stripe");  // a service pill does not qualify
    EXPECT_EQ(s.mainPillId.get(), "integration_claude");

    s.setMainPill("agent_codex");
    EXPECT_EQ(s.mainPillId.get(), "agent_codex");
    EXPECT_EQ(Defaults(f.file).findString("mainPill"), "agent_codex");
    // The old main pill was not an active integration, so it leaves the list. With the Claude pill
    // gone, the session has nothing to follow and moves to the front.
    EXPECT_EQ(f.taskIds(), (Ids{"session-A", "agent_codex", "integration_resend", "integration_n8n",
                                "integration_vercel", "integration_github"}));
    EXPECT_EQ(s.focusId.get(), "agent_codex");

    // A pill that was an active integration stops being one when it becomes the main pill.
    s.setMainPill("integration_claude");
    s.toggleIntegration("agent_cursor");
    s.setMainPill("agent_cursor");
    EXPECT_FALSE(s.activeIntegrations->contains("agent_cursor"));
    // With agent_cursor as the main pill there is no Claude pill again, so the session leads and
    // the main pill comes second.
    EXPECT_EQ(f.taskIds()[0], "session-A");
    EXPECT_EQ(f.taskIds()[1], "agent_cursor");
}

// What removeTask does depends on the pill. The main pill and active integrations stay in place
// and lose only their progress, while sessions and catalogue pills that are not switched on are
// taken out of the list.
TEST(AppStateTasks, RemovingResetsCatalogueOnPillsAndRemovesTheRest) {
    ShellFixture f;
    AppState& s = f.start();
    s.tasks.mutate([](std::vector<AgentTask>& list) {
        // Fields of both sorts are filled in: name, state, steps and badge have to go back to
        // their initial values, while the session's folder, bundle id, host app and emote have to
        // survive the reset.
        AgentTask& claude = list[0];
        claude.name = "my-project";
        claude.state = BotState::working;
        claude.steps = {"Reading", "Editing"};
        claude.stepIndex = 1;
        claude.pillBadge = PillBadge::approval;
        claude.sessionCwd = "/work/p";
        claude.sessionBundleId = "org.gnome.Terminal";
        claude.hostApp = "Terminal";
        claude.emote = BotEmote::happy;
        list.push_back(sessionTask("session-A"));
        list.push_back(withIds({"agent_cursor"})[0]);  // added by an agent, not switched on
    });
    // The focus is put on a session rather than on the pill to be reset, so the checks can tell a
    // reset, which leaves it alone, from the later removal, which moves it.
    s.setFocus("session-A");
    s.mode = IslandMode::expanded;
    s.view = IslandView::empty;
    const auto idsBefore = f.taskIds();

    s.removeTask("integration_claude");  // the main pill is reset in place
    // This refers to an element inside the list, so it is read only up to the next call that edits
    // the list.
    const AgentTask& claude = s.tasks->front();
    EXPECT_EQ(f.taskIds(), idsBefore);
    EXPECT_EQ(claude.name, "VS Code");
    EXPECT_EQ(claude.state, BotState::idle);
    EXPECT_TRUE(claude.steps.empty());
    EXPECT_EQ(claude.stepIndex, 0);
    EXPECT_EQ(claude.pillBadge, std::nullopt);
    EXPECT_EQ(claude.sessionCwd, "/work/p");
    EXPECT_EQ(claude.sessionBundleId, "org.gnome.Terminal");
    EXPECT_EQ(claude.hostApp, "Terminal");
    EXPECT_EQ(claude.emote, BotEmote::happy);
    EXPECT_EQ(s.focusId.get(), "session-A");
    EXPECT_EQ(s.view.get(), IslandView::empty);  // no page change for a reset

    // The state is moved away from idle first; otherwise the check after the reset would hold
    // without any reset.
    s.updateTask("integration_github", BotState::error);
    s.removeTask("integration_github");  // an active integration is reset too
    // The position is looked up in the earlier ids, which works because a reset changes neither
    // order nor length. Were the id missing, the index would equal the list size and at() would
    // throw.
    EXPECT_EQ(
        s.tasks->at(size_t(std::find(idsBefore.begin(), idsBefore.end(), "integration_github") - idsBefore.begin()))
            .state,
        BotState::idle);

    s.removeTask("agent_cursor");  // a catalogue pill that is not switched on goes
    s.removeTask("session-A");     // and so does the focused session
    EXPECT_EQ(f.taskIds(), (Ids{"integration_claude", "integration_resend", "integration_n8n", "integration_vercel",
                                "integration_github"}));
    // Removing the focused session hands the focus to the main pill. The page, set to empty above,
    // is the overview by now because pills remain, and the island stays expanded.
    EXPECT_EQ(s.focusId.get(), "integration_claude");
    EXPECT_EQ(s.mode.get(), IslandMode::expanded);
    EXPECT_EQ(s.view.get(), IslandView::overview);

    // Calls with an unknown id must leave the list equal to this copy, neither adding a pill nor
    // changing one.
    const auto tasks = s.tasks.get();
    s.removeTask("no-such-pill");
    s.updateTask("no-such-pill", BotState::working);
    s.setPillBadge(PillBadge::error, "no-such-pill");
    EXPECT_EQ(s.tasks.get(), tasks);
}

// A badge lasts until its pill gets the focus. setFocus ignores ids that are not in the list, and
// focusTask() copes with a focus that points nowhere.
TEST(AppStateTasks, FocusFollowsOnlyPillsInTheList) {
    ShellFixture f;
    AppState& s = f.start();
    s.setPillBadge(PillBadge::finished, "integration_n8n");
    // Index 2 is integration_n8n in the starting order: Claude, Resend, n8n, Vercel, GitHub.
    EXPECT_EQ(s.tasks->at(2).pillBadge, PillBadge::finished);
    s.setFocus("integration_n8n");
    EXPECT_EQ(s.focusId.get(), "integration_n8n");
    EXPECT_EQ(s.tasks->at(2).pillBadge, std::nullopt);
    EXPECT_EQ(s.focusTask()->id, "integration_n8n");

    s.setFocus("session-gone");
    EXPECT_EQ(s.focusId.get(), "integration_n8n");

    // Assigning the field goes round the check in setFocus, which is the only way here to get a
    // stale id into the focus.
    s.focusId = std::string("session-gone");  // a pill that went away: the first pill stands in
    EXPECT_EQ(s.focusTask()->id, "integration_claude");
    s.focusId = std::nullopt;
    EXPECT_EQ(s.focusTask()->id, "integration_claude");
    // With no pills there is no first one to stand in, so the result is an empty optional and
    // callers have to test it.
    s.tasks = std::vector<AgentTask>{};
    EXPECT_EQ(s.focusTask(), std::nullopt);
}

// syncMode() moves between hidden and compact: an empty list hides a compact island, and a filled
// one shows a hidden island only while the user is present. syncView() swaps overview and empty
// only while the island is expanded, and leaves other pages such as the prompt alone.
TEST(AppStateTasks, ModeAndPageFollowTheList) {
    const struct {
        IslandMode mode;
        IslandView view;
        bool empty;
        bool present;
        IslandMode modeAfter;
        IslandView viewAfter;
    } rows[] = {
        {IslandMode::compact, IslandView::overview, true, true, IslandMode::hidden, IslandView::overview},
        {IslandMode::hidden, IslandView::overview, false, true, IslandMode::compact, IslandView::overview},
        {IslandMode::hidden, IslandView::overview, false, false, IslandMode::hidden, IslandView::overview},
        {IslandMode::compact, IslandView::empty, false, true, IslandMode::compact, IslandView::empty},
        {IslandMode::expanded, IslandView::overview, true, true, IslandMode::expanded, IslandView::empty},
        {IslandMode::expanded, IslandView::empty, false, true, IslandMode::expanded, IslandView::overview},
        {IslandMode::expanded, IslandView::prompt, true, true, IslandMode::expanded, IslandView::prompt},
        {IslandMode::expanded, IslandView::empty, true, true, IslandMode::expanded, IslandView::empty},
        {IslandMode::hidden, IslandView::overview, true, true, IslandMode::hidden, IslandView::overview},
    };
    ShellFixture f;
    AppState& s = f.start();
    // This is a copy, so it can refill the list after a row has emptied it.
    const auto full = s.tasks.get();
    for (const auto& r : rows) {
        // The rows share one state, so each sets all four inputs before the sync calls; nothing
        // from the row before takes part in the result.
        s.tasks = r.empty ? std::vector<AgentTask>{} : full;
        s.mode = r.mode;
        s.view = r.view;
        s.isPresent = r.present;
        s.syncMode();
        s.syncView();
        EXPECT_EQ(s.mode.get(), r.modeAfter) << rawValue(r.mode) << " " << rawValue(r.view) << " " << r.empty;
        EXPECT_EQ(s.view.get(), r.viewAfter) << rawValue(r.mode) << " " << rawValue(r.view) << " " << r.empty;
    }
}

// One batch of events gives at most one sound, the most severe: error before question before
// finish. A review request changes the sound but not the badge, so a passed check together with a
// review plays "question" and still shows the finished badge.
TEST(AppStateTasks, GitHubChangesRaiseTheMostSevereSoundAndBadge) {
    using namespace github_event;
    const struct {
        const char* what;
        std::vector<GitHubEvent> events;
        bool githubFocused;
        std::optional<std::string> sound;
        std::optional<PillBadge> badge;
    } rows[] = {
        {"nothing", {}, false, std::nullopt, std::nullopt},
        {"passed", {CiPassed{"1"}}, false, "finish", PillBadge::finished},
        {"review over passed", {CiPassed{"1"}, ReviewRequested{"2"}}, false, "question", PillBadge::finished},
        {"failure over review, in any order", {ReviewRequested{"2"}, CiFailed{"3"}}, false, "error", PillBadge::error},
        {"main failed", {CiPassed{"1"}, MainFailed{"web"}}, false, "error", PillBadge::error},
        {"focused: sound only", {CiFailed{"3"}}, true, "error", std::nullopt},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        ShellFixture f;
        AppState& s = f.start();
        if (r.githubFocused) s.setFocus("integration_github");
        // Sounds from the start and from the focus change are dropped, so only those of the event
        // batch are compared.
        f.events.clear();
        s.handleGitHubEvents(r.events);
        EXPECT_EQ(played(f), r.sound ? std::vector<std::string>{*r.sound} : std::vector<std::string>{});
        const auto github = std::find_if(s.tasks->begin(), s.tasks->end(),
                                         [](const AgentTask& t) { return t.id == "integration_github"; });
        // The iterator is dereferenced next, so the test has to stop here if the pill is not in
        // the list.
        ASSERT_NE(github, s.tasks->end());
        EXPECT_EQ(github->pillBadge, r.badge);
    }

    // Without a GitHub pill the sound still plays; with the user's switch off nothing plays.
    ShellFixture f;
    AppState& s = f.start();
    // GitHub is on after a fresh start, so this toggle switches it off and takes its pill out of
    // the list.
    s.toggleIntegration("integration_github");
    f.events.clear();
    s.handleGitHubEvents({CiPassed{"1"}});
    EXPECT_EQ(played(f), std::vector<std::string>{"finish"});
    s.soundEnabled = false;
    f.events.clear();
    s.handleGitHubEvents({CiPassed{"1"}});
    EXPECT_TRUE(played(f).empty());
}
