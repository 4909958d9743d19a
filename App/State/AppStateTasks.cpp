// The pill list of the central state: the rebuild from the stored settings, the catalogue order, switching pills
// on and off, and the rules by which the island's mode and page follow the list.
#include <algorithm>
#include <unordered_map>

#include "App/State/AppState.h"
#include "App/State/SoundEngine.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"

namespace lf {

namespace {

// A main pill has to be a workspace pill that is already usable. Both places that pick or check
// the main pill go through this one test.
bool qualifiesAsMainPill(const PillDefinition& d) {
    return d.category == PillCategory::workspace && !d.comingSoon;
}

bool hasTask(const std::vector<AgentTask>& tasks, const std::string& id) {
    return std::any_of(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
}

// The pointer reaches into the given vector, so it holds only until that vector grows, shrinks or
// is replaced. With a repeated id the first entry wins.
AgentTask* firstTask(std::vector<AgentTask>& tasks, const std::string& id) {
    auto it = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == id; });
    return it == tasks.end() ? nullptr : &*it;
}

}  // namespace

// The id must be in the catalogue, since the definition is dereferenced without a check; both
// callers pass ids they have found there. The colour takes the user's stored override into
// account.
AgentTask AppState::freshIntegrationTask(const std::string& id) const {
    const PillDefinition& d = *PillCatalog::definition(id);
    AgentTask task;
    task.id = d.id;
    task.name = d.name;
    task.color = PillColors::color(d.id, d.defaultColor, PillColors::stored(defaults_));
    task.state = BotState::idle;
    task.source = d.source;
    task.isIntegration = true;
    return task;
}

// Reconciles the list with the settings rather than starting afresh: a wanted pill already in the
// list keeps its state, and entries the catalogue does not know, such as sessions, are left alone.
// The settings are put right first because the wanted pills are derived from them.
void AppState::loadIntegrationTasks() {
    const auto& catalog = PillCatalog::all();

    std::set<std::string> known;
    for (const auto& d : catalog) known.insert(d.id);
    std::set<std::string> cleaned;
    for (const auto& id : activeIntegrations.get())
        if (known.contains(id)) cleaned.insert(id);
    activeIntegrations = cleaned;

    const bool mainQualifies = std::any_of(catalog.begin(), catalog.end(), [&](const PillDefinition& d) {
        return d.id == mainPillId.get() && qualifiesAsMainPill(d);
    });
    // Runs before the next step, which takes whatever id ends up here out of the active set.
    if (!mainQualifies) mainPillId = std::string(PillId::claude);

    // The main pill is shown without being in the active set, so it takes up none of the places
    // toggleIntegration counts.
    activeIntegrations.mutate([&](std::set<std::string>& s) { s.erase(mainPillId.get()); });

    std::vector<AgentTask> list = tasks.get();
    bool changed = false;
    for (const auto& d : catalog) {
        const bool wanted = d.id == mainPillId.get() || activeIntegrations->contains(d.id);
        // Looks at the working copy, not the published list, so a catalogue id that occurs twice
        // still gets a single pill.
        const bool present = hasTask(list, d.id);
        if (present && !wanted) {
            std::erase_if(list, [&](const AgentTask& t) { return t.id == d.id; });
            changed = true;
        } else if (!present && wanted) {
            list.push_back(freshIntegrationTask(d.id));
            changed = true;
        }
    }
    if (changed) tasks = std::move(list);

    sortTasksByCatalog();
    // Only a missing focus is filled in. A focus on a pill that has gone is kept, and focusTaskIn
    // then answers the first pill.
    if (!focusId.get()) focusId = mainPillId.get();
    syncMode();
}

// With a catalogue of A, Claude, B and a list of s1, B, Claude, A, s2, the result is A, Claude,
// s1, s2, B. Entries outside the catalogue keep their order among themselves.
void AppState::sortTasksByCatalog() {
    std::unordered_map<std::string, size_t> index;
    const auto& catalog = PillCatalog::all();
    for (size_t i = 0; i < catalog.size(); ++i) index[catalog[i].id] = i;  // a repeated id keeps its later index

    std::vector<AgentTask> fromCatalog;
    std::vector<AgentTask> others;
    for (const auto& t : tasks.get()) (index.contains(t.id) ? fromCatalog : others).push_back(t);
    std::stable_sort(fromCatalog.begin(), fromCatalog.end(),
                     [&](const AgentTask& a, const AgentTask& b) { return index.at(a.id) < index.at(b.id); });

    // Sessions and other pills sit right after the Claude pill, or first when it is not shown.
    std::vector<AgentTask> sorted;
    sorted.reserve(tasks->size());
    auto claude = std::find_if(fromCatalog.begin(), fromCatalog.end(),
                               [](const AgentTask& t) { return t.id == PillId::claude; });
    if (claude != fromCatalog.end()) {
        // The first range includes the Claude pill itself, and the last starts right behind it,
        // being empty when Claude comes last.
        sorted.insert(sorted.end(), fromCatalog.begin(), claude + 1);
        sorted.insert(sorted.end(), others.begin(), others.end());
        sorted.insert(sorted.end(), claude + 1, fromCatalog.end());
    } else {
        sorted = std::move(others);
        sorted.insert(sorted.end(), fromCatalog.begin(), fromCatalog.end());
    }
    tasks = std::move(sorted);
}

// The main pill cannot be switched off here; setMainPill has to choose another one first.
void AppState::toggleIntegration(const std::string& id) {
    if (id == mainPillId.get()) return;
    if (!PillCatalog::definition(id)) return;

    if (activeIntegrations->contains(id)) {
        activeIntegrations.mutate([&](std::set<std::string>& s) { s.erase(id); });
        tasks.mutate(
            [&](std::vector<AgentTask>& list) { std::erase_if(list, [&](const AgentTask& t) { return t.id == id; }); });
        if (focusId.get() == id) focusId = mainPillId.get();
        syncMode();
        return;
    }

    // The check comes before the insertion, so a fourth pill still gets in and a fifth is turned
    // away, the main pill not counted.
    if (activeIntegrations->size() > 3) return;
    activeIntegrations.mutate([&](std::set<std::string>& s) { s.insert(id); });
    if (!hasTask(tasks.get(), id)) {
        tasks.mutate([&](std::vector<AgentTask>& list) { list.push_back(freshIntegrationTask(id)); });
        sortTasksByCatalog();
    }
    syncMode();
}

// The former main pill is not in the active set, so the reload drops it from the list. With main A
// and active B and C, choosing B leaves B as main, C active and A gone.
void AppState::setMainPill(const std::string& id) {
    const auto& catalog = PillCatalog::all();
    const bool qualifies = std::any_of(catalog.begin(), catalog.end(),
                                       [&](const PillDefinition& d) { return d.id == id && qualifiesAsMainPill(d); });
    if (!qualifies) return;
    mainPillId = id;
    activeIntegrations.mutate([&](std::set<std::string>& s) { s.erase(id); });
    loadIntegrationTasks();
    // Must follow the reload, because setFocus ignores an id that has no pill yet.
    setFocus(id);
}

void AppState::updateTask(const std::string& id, BotState state) {
    // An unknown pill, or the same state again, is no change: announcing it would only redraw the island.
    const auto& list = tasks.get();
    const auto it = std::find_if(list.begin(), list.end(), [&](const AgentTask& t) { return t.id == id; });
    if (it == list.end() || it->state == state) return;
    // The search above has found the id, so firstTask cannot return null here.
    tasks.mutate([&](std::vector<AgentTask>& list) { firstTask(list, id)->state = state; });
}

void AppState::setPillBadge(PillBadge badge, const std::string& id) {
    if (!hasTask(tasks.get(), id)) return;
    tasks.mutate([&](std::vector<AgentTask>& list) { firstTask(list, id)->pillBadge = badge; });
}

// Ends a pill's work in one of two ways: a pill the settings still want goes back to idle in
// place, with focus, mode and page untouched, while any other leaves the list.
void AppState::removeTask(const std::string& id) {
    const bool kept = id == mainPillId.get() || (PillCatalog::definition(id) && activeIntegrations->contains(id));
    if (kept) {
        // Catalogue pills are reset, never removed: they go only when switched off.
        if (!hasTask(tasks.get(), id)) return;
        tasks.mutate([&](std::vector<AgentTask>& list) {
            AgentTask& t = *firstTask(list, id);
            t.state = BotState::idle;
            t.steps.clear();
            t.stepIndex = 0;
            t.pillBadge.reset();
            // Work may have changed the shown name, so the catalogue's is put back.
            if (const PillDefinition* d = PillCatalog::definition(id)) t.name = d->name;
        });
        return;
    }
    tasks.mutate(
        [&](std::vector<AgentTask>& list) { std::erase_if(list, [&](const AgentTask& t) { return t.id == id; }); });
    if (focusId.get() == id) {
        focusId = mainPillId.get();
        // The finished or error card told how the removed pill's work ended: it goes with the pill rather than
        // show the pill now in focus, whose session may still be working, under its words.
        if (mode.get() == IslandMode::expanded && (view.get() == IslandView::finished || view.get() == IslandView::error))
            view = tasks->empty() ? IslandView::empty : IslandView::overview;
    }
    // syncMode never leaves the expanded mode, so an open island whose last pill has gone stays
    // open and syncView switches its overview to the empty page.
    syncMode();
    syncView();
}

// The answer points into the given vector and must not outlive a change to it; focusTask returns a
// copy instead.
const AgentTask* AppState::focusTaskIn(const std::vector<AgentTask>& tasks, const std::optional<std::string>& focusId) {
    if (focusId) {
        auto it = std::find_if(tasks.begin(), tasks.end(), [&](const AgentTask& t) { return t.id == *focusId; });
        if (it != tasks.end()) return &*it;
    }
    return tasks.empty() ? nullptr : &tasks.front();
}

std::optional<AgentTask> AppState::focusTask() const {
    if (const AgentTask* t = focusTaskIn(tasks.get(), focusId.get())) return *t;
    return std::nullopt;
}

// Focusing a pill counts as having seen its badge, so the badge is cleared.
void AppState::setFocus(const std::string& id) {
    if (!hasTask(tasks.get(), id)) return;
    focusId = id;
    tasks.mutate([&](std::vector<AgentTask>& list) { firstTask(list, id)->pillBadge.reset(); });
}

// Moves only between hidden and compact. A hidden island with pills stays hidden while the user is
// not present.
void AppState::syncMode() {
    if (tasks->empty() && mode.get() == IslandMode::compact) {
        mode = IslandMode::hidden;
    } else if (!tasks->empty() && mode.get() == IslandMode::hidden && isPresent) {
        mode = IslandMode::compact;
    }
}

void AppState::syncView() {
    if (mode.get() != IslandMode::expanded) return;
    if (view.get() == IslandView::empty && !tasks->empty()) {
        view = IslandView::overview;
    } else if (view.get() == IslandView::overview && tasks->empty()) {
        view = IslandView::empty;
    }
}

void AppState::handleGitHubEvents(const std::vector<GitHubEvent>& events) {
    if (events.empty()) return;
    // The event type cannot be deduced from an argument, hence the explicit operator() calls
    // below.
    auto any = [&]<class E>() {
        return std::any_of(events.begin(), events.end(),
                           [](const GitHubEvent& e) { return std::holds_alternative<E>(e); });
    };
    // The most severe change wins, whatever the order.
    const char* sound = "finish";
    // A review request changes the sound alone and keeps this badge. A batch of ReviewRequested
    // followed by CiFailed gives the error sound and the error badge.
    PillBadge badge = PillBadge::finished;
    if (any.template operator()<github_event::CiFailed>() || any.template operator()<github_event::MainFailed>()) {
        sound = "error";
        badge = PillBadge::error;
    } else if (any.template operator()<github_event::ReviewRequested>()) {
        sound = "question";
    }
    // The focused pill gets no badge, as setFocus would have cleared it. The sound plays either
    // way, even when the GitHub pill is not in the list.
    if (focusId.get() != std::optional<std::string>(PillId::github)) setPillBadge(badge, PillId::github);
    if (sound_) sound_->play(sound);
}

}  // namespace lf
