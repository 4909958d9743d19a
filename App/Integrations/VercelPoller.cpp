/*
 * Fetches recent deployments on a timer, keeps the settled ones and announces the newest that
 * passes the project filter. poll hands the parsed list to handleDeployments, which publishes it,
 * compares the newest id with lastDeploymentId_ and calls announceOnPill. That function is not
 * tied to Vercel: it takes the environment, pill and owner as arguments, marks the pill, plays a
 * sound and schedules the return to idle. Failed or unreadable answers leave the state untouched.
 */
#include "App/Integrations/VercelPoller.h"

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

AgentTask* findTask(std::vector<AgentTask>& tasks, const std::string& id) {
    for (auto& t : tasks)
        if (t.id == id) return &t;
    return nullptr;
}

// The order of the keys is the order of preference; a present member that is not a string is
// passed over.
std::optional<std::string> firstString(const poller::Json& meta, std::initializer_list<const char*> keys) {
    for (const char* k : keys)
        if (auto s = poller::string(meta, k)) return s;
    return std::nullopt;
}

}  // namespace

void announceOnPill(const PollerEnvironment& env, const std::string& pillId, bool success,
                    std::vector<std::string> steps, std::weak_ptr<void> owner, bool resetOnlyFinished) {
    AppState& state = env.appState();
    {
        // Without the pill nothing happens, not even the sound.
        auto tasks = state.tasks.get();
        if (!findTask(tasks, pillId)) return;
    }
    const bool focused = state.focusId.get() == std::optional<std::string>(pillId);
    state.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        if (AgentTask* t = findTask(tasks, pillId)) t->state = success ? BotState::finished : BotState::error;
    });
    state.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        if (AgentTask* t = findTask(tasks, pillId)) {
            t->steps = std::move(steps);
            // The cap uses the new steps, so it has to follow the move: an index of 4 with one
            // step becomes 1.
            t->stepIndex = std::min<int64_t>(t->stepIndex, int64_t(t->steps.size()));
        }
    });
    if (!focused)
        state.tasks.mutate([&](std::vector<AgentTask>& tasks) {
            if (AgentTask* t = findTask(tasks, pillId)) t->pillBadge = success ? PillBadge::finished : PillBadge::error;
        });
    env.play(success ? "finish" : "error");
    // env may be gone when the delayed call runs, so that call works on a copy. The copy holds
    // plain pointers, and the collaborators they name must still outlive the wait.
    PollerEnvironment copy = env;
    env.mainLoop().postAfter(60, [copy, pillId, owner, resetOnlyFinished] {
        // The owner is held weakly: once it is destroyed, the pill is not reset from here.
        if (owner.expired()) return;
        AppState& s = copy.appState();
        auto tasks = s.tasks.get();
        AgentTask* t = findTask(tasks, pillId);
        if (!t) return;
        // With resetOnlyFinished an error stays on the pill; otherwise both outcomes clear. A
        // state set in the meantime that is neither finished nor error is left alone.
        const bool shows = t->state == BotState::finished || (!resetOnlyFinished && t->state == BotState::error);
        if (!shows) return;
        s.tasks.mutate([&](std::vector<AgentTask>& list) {
            if (AgentTask* task = findTask(list, pillId)) {
                task->state = BotState::idle;
                task->steps.clear();
                task->stepIndex = 0;
                task->pillBadge = std::nullopt;
            }
        });
    });
}

VercelPoller::VercelPoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<VercelPoller*>(this)) {}

void VercelPoller::start() {
    timer_.start(5, 30, [this] { poll(); });
}

std::optional<VercelDeployment> VercelPoller::parseDeployment(const poller::Json& json) {
    auto uid = poller::string(json, "uid");
    auto name = poller::string(json, "name");
    auto state = poller::string(json, "state");
    if (!uid || !name || !state) return std::nullopt;
    VercelDeployment d;
    d.id = *uid;
    d.projectName = *name;
    d.state = *state;
    d.url = poller::string(json, "url").value_or("");
    const poller::Json* created = poller::member(json, "createdAt");
    // Vercel gives milliseconds and the record holds seconds: 1700000000000 becomes 1700000000. A
    // missing time becomes 0.
    d.createdAt = created && created->is_number() ? created->get<double>() / 1000.0 : 0;
    if (const poller::Json* meta = poller::objectMember(json, "meta")) {
        d.commitMessage = firstString(*meta, {"githubCommitMessage", "gitlabCommitMessage", "bitbucketCommitMessage"});
        d.branch = firstString(*meta, {"githubCommitRef", "gitlabCommitRef", "bitbucketBranch"});
    }
    return d;
}

// A deployment still under way is dropped by poll, so it is announced only after reaching one of
// these end states.
bool VercelPoller::settled(const VercelDeployment& d) {
    return d.state == "READY" || d.state == "ERROR" || d.state == "CANCELED";
}

void VercelPoller::poll() {
    if (isPollerPaused()) return;
    auto key = env_.key("vercel-token");
    if (!key) return;
    std::weak_ptr<VercelPoller*> weak = alive_;
    env_.client().send(
        poller::request("GET", std::string(integration_api::vercel) + "/v6/deployments?limit=5",
                        {{"Authorization", "Bearer " + *key}, {"Accept", "application/json"}}),
        [weak](HttpResponse r) {
            auto alive = weak.lock();
            if (!alive || !answered(r) || r.status != 200) return;
            auto body = poller::object(r.body);
            const poller::Json* list = body ? poller::objectArray(*body, "deployments") : nullptr;
            if (!list) return;
            std::vector<VercelDeployment> kept;
            for (const auto& element : *list)
                if (auto d = parseDeployment(element); d && settled(*d)) kept.push_back(std::move(*d));
            if (kept.empty()) return;
            (*alive)->handleDeployments(kept);
        });
}

void VercelPoller::handleDeployments(const std::vector<VercelDeployment>& deployments) {
    AppState& state = env_.appState();
    state.vercelDeployments = deployments;
    const auto& filter = state.vercelProjectFilter.get();
    const VercelDeployment* newest = nullptr;
    // Takes the first match in the answer's order, so it relies on the service listing the newest
    // first. An empty filter admits every project.
    for (const auto& d : deployments)
        if (filter.empty() || filter.count(d.projectName)) {
            newest = &d;
            break;
        }
    if (!newest || newest->id == lastDeploymentId_) return;
    // Recorded before the pill check, so a deployment that settles while the pill is absent is not
    // announced by later polls that still find it newest.
    lastDeploymentId_ = newest->id;
    {
        auto tasks = state.tasks.get();
        if (!findTask(tasks, PillId::vercel)) return;
    }
    const VercelDeployment d = *newest;
    // A canceled deployment shows as an error, since only READY counts as success.
    announceOnPill(env_, PillId::vercel, d.state == "READY", {d.projectName}, alive_);
    env_.notifications().post(IslandNotification::hookReveal);
}

}  // namespace lf
