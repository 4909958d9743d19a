/*
 * Fetches the account statistics over REST and the pulse and contribution calendar over GraphQL,
 * and writes the results into the app state. Statistics run on a repeating timer, while the other
 * two each post a single delayed call and post the next when a fetch ends or is skipped. An
 * in-flight flag per cycle keeps two fetches of one kind from overlapping, and the finish method
 * must run on each path of a live answer to clear it. Pulse and calendar answers are stored only
 * if the token generation has not moved since sending.
 */
#include "App/Integrations/GithubPoller.h"

#include "App/State/AppState.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

void log(const std::string& message) {
    appendAppLog("github.log", message, "yyyy-MM-dd HH:mm:ss");
}

HttpHeaders restHeaders(const std::string& token) {
    return {{"Authorization", "Bearer " + token}, {"Accept", "application/vnd.github+json"}};
}

// The "errors" line of a GraphQL answer, and whether it holds a "data" object. A body that is not a JSON object
// goes on to the parser, which refuses it.
bool checkGraphQL(const std::string& body, const char* what) {
    auto json = poller::object(body);
    if (!json) return true;
    // GraphQL can send errors beside usable data in one answer, so they are only counted in the
    // log; the presence of data decides whether parsing goes on.
    if (const poller::Json* errors = poller::objectArray(*json, "errors"); errors && !errors->empty())
        log(std::string(what) + " GraphQL errors: " + std::to_string(errors->size()));
    return poller::objectMember(*json, "data") != nullptr;
}

}  // namespace

// alive_ is the only lasting owner of the pointer to this poller. Callbacks hold it weakly, so
// once the poller is destroyed their lock fails and they return without touching it.
GithubPoller::GithubPoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<GithubPoller*>(this)) {}

double GithubPoller::now() const {
    return env_.mainLoop().clock().now();
}

std::optional<double> GithubPoller::nextPulseDue() const {
    // While a fetch runs the handle is empty, so there is no due time. Otherwise the value is a
    // point on the monotonic clock, not a remaining wait.
    if (!nextPulse_.valid() || nextPulse_.isCancelled()) return std::nullopt;
    return nextPulseAt_;
}

std::optional<double> GithubPoller::nextActivityDue() const {
    if (!nextActivity_.valid() || nextActivity_.isCancelled()) return std::nullopt;
    return nextActivityAt_;
}

void GithubPoller::start() {
    // A second start is refused by the timer, and returning here keeps it from moving the two
    // cycles already scheduled.
    if (!timer_.start(7, 300, [this] { statisticsTick(); })) return;
    scheduleNextPulse(false, 10);
    scheduleNextActivity(15);
}

void GithubPoller::statisticsTick() {
    if (isPollerPaused()) return;
    auto token = env_.key("github-token");
    if (!token) return;
    std::weak_ptr<GithubPoller*> weak = alive_;
    env_.client().send(
        poller::request("GET", std::string(integration_api::github) + "/user", restHeaders(*token), 10),
        [weak, token = *token](HttpResponse r) {
            auto alive = weak.lock();
            if (!alive || !answered(r) || r.status != 200) return;
            auto user = poller::object(r.body);
            if (!user) return;
            int64_t repos = poller::integer(*user, "public_repos").value_or(0);
            // The owned private count is preferred and the total private count is only the
            // fallback: 12 public and 3 owned private give 15.
            if (auto owned = poller::integer(*user, "owned_private_repos"))
                repos += *owned;
            else
                repos += poller::integer(*user, "total_private_repos").value_or(0);
            (*alive)->env_.client().send(
                poller::request("GET",
                                std::string(integration_api::github) +
                                    "/user/repos?per_page=100&affiliation=owner&sort=pushed",
                                restHeaders(token), 15),
                [weak, repos](HttpResponse r2) {
                    auto alive2 = weak.lock();
                    if (!alive2 || !answered(r2) || r2.status != 200 || r2.body.empty()) return;
                    // The last argument turns exceptions off, so malformed text comes back as a
                    // discarded value, tested next.
                    poller::Json list = poller::Json::parse(r2.body, nullptr, false);
                    if (list.is_discarded() || !list.is_array()) return;
                    int64_t stars = 0;
                    for (const auto& repo : list) {
                        // One entry that is not an object drops the whole sum, and the statistics
                        // shown before stay in place.
                        if (!repo.is_object()) return;
                        stars += poller::integer(repo, "stargazers_count").value_or(0);
                    }
                    (*alive2)->env_.appState().githubStats = GitHubStats{repos, stars};
                });
        });
}

HttpRequest GithubPoller::graphQL(const std::string& token, const std::string& query) const {
    HttpRequest r = poller::request("POST", std::string(integration_api::github) + "/graphql",
                                    {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}}, 15);
    // Building the body through the JSON library escapes the query's line breaks and quotes.
    r.body = nlohmann::json{{"query", query}}.dump();
    return r;
}

void GithubPoller::scheduleNextPulse(bool hasPending, std::optional<double> delay) {
    // Cancelling first keeps at most one pulse scheduled. An explicit delay wins; without one,
    // pending checks give 60 s and anything else 300 s.
    nextPulse_.cancel();
    const double wait = delay ? *delay : hasPending ? 60 : 300;
    std::weak_ptr<GithubPoller*> weak = alive_;
    nextPulseAt_ = env_.mainLoop().clock().monotonic() + wait;
    nextPulse_ = env_.mainLoop().postAfter(wait, [weak] {
        if (auto alive = weak.lock()) (*alive)->pollPulse();
    });
}

void GithubPoller::scheduleNextActivity(std::optional<double> delay) {
    nextActivity_.cancel();
    const double wait = delay ? *delay : 1800;
    std::weak_ptr<GithubPoller*> weak = alive_;
    nextActivityAt_ = env_.mainLoop().clock().monotonic() + wait;
    nextActivity_ = env_.mainLoop().postAfter(wait, [weak] {
        if (auto alive = weak.lock()) (*alive)->pollActivity();
    });
}

void GithubPoller::pollPulse() {
    // A paused or inactive poll still schedules the next try, so the cycle picks up again by
    // itself.
    if (isPollerPaused()) {
        scheduleNextPulse(false, std::nullopt);
        return;
    }
    // No new call is scheduled here, because finishPulse of the running fetch does that.
    if (pulseInFlight_) return;
    AppState& state = env_.appState();
    auto token = env_.key("github-token");
    if (!token || !state.activeIntegrations.get().count(PillId::github)) {
        scheduleNextPulse(false, std::nullopt);
        return;
    }
    pulseInFlight_ = true;
    nextPulse_ = {};
    // The generation is copied at sending; a token change in between makes the comparison in the
    // callback fail.
    const int64_t generation = tokenGeneration_;
    std::weak_ptr<GithubPoller*> weak = alive_;
    env_.client().send(graphQL(*token, gitHubPulseQuery()), [weak, generation](HttpResponse r) {
        auto alive = weak.lock();
        if (!alive) return;
        GithubPoller& self = **alive;
        if (!answered(r) || r.status != 200 || r.body.empty()) {
            log("pulse HTTP " + std::to_string(answered(r) ? r.status : 0));
            self.finishPulse(false);
            return;
        }
        if (!checkGraphQL(r.body, "pulse")) {
            self.finishPulse(false);
            return;
        }
        auto pulse = parseGitHubPulse(r.body, self.now());
        if (!pulse) {
            self.finishPulse(false);
            return;
        }
        if (generation == self.tokenGeneration_) {
            AppState& s = self.env_.appState();
            // The events have to be worked out before the next line replaces the old pulse.
            auto events = gitHubPulseEvents(s.githubPulse.get(), *pulse);
            s.githubPulse = *pulse;
            // The pill may have been switched off while the request was under way; the pulse is
            // then stored but raises no events.
            if (s.activeIntegrations.get().count(PillId::github)) s.handleGitHubEvents(events);
        }
        self.finishPulse(pulse->hasPending());
    });
}

void GithubPoller::finishPulse(bool hasPending) {
    pulseInFlight_ = false;
    scheduleNextPulse(hasPending, std::nullopt);
}

void GithubPoller::pollActivity() {
    if (isPollerPaused()) {
        scheduleNextActivity(std::nullopt);
        return;
    }
    if (activityInFlight_) return;
    AppState& state = env_.appState();
    auto token = env_.key("github-token");
    if (!token || !state.activeIntegrations.get().count(PillId::github)) {
        scheduleNextActivity(std::nullopt);
        return;
    }
    activityInFlight_ = true;
    nextActivity_ = {};
    const int64_t generation = tokenGeneration_;
    std::weak_ptr<GithubPoller*> weak = alive_;
    env_.client().send(graphQL(*token, gitHubActivityQuery()), [weak, generation](HttpResponse r) {
        auto alive = weak.lock();
        if (!alive) return;
        GithubPoller& self = **alive;
        if (!answered(r) || r.status != 200 || r.body.empty()) {
            log("activity HTTP " + std::to_string(answered(r) ? r.status : 0));
        } else if (checkGraphQL(r.body, "activity")) {
            // A refused or outdated answer leaves the calendar shown before, and the cycle goes on
            // through finishActivity.
            if (auto activity = parseGitHubActivity(r.body, self.now());
                activity && generation == self.tokenGeneration_)
                self.env_.appState().githubActivity = *activity;
        }
        self.finishActivity();
    });
}

void GithubPoller::finishActivity() {
    activityInFlight_ = false;
    scheduleNextActivity(std::nullopt);
}

void GithubPoller::triggerPulseNow() {
    // Raising the generation also drops a calendar answer still under way, as both cycles compare
    // the same number.
    ++tokenGeneration_;
    nextPulse_.cancel();
    nextPulse_ = {};
    if (!pulseInFlight_) pollPulse();
}

void GithubPoller::refreshIfStale(double maxAge) {
    if (pulseInFlight_) return;
    const auto& pulse = env_.appState().githubPulse.get();
    // An age of exactly maxAge still counts as fresh: with 60, a pulse 60 s old stays and one 61 s
    // old is fetched again.
    if (pulse && now() - pulse->fetchedAt <= maxAge) return;
    nextPulse_.cancel();
    nextPulse_ = {};
    pollPulse();
}

void GithubPoller::refreshActivityIfStale(double maxAge) {
    if (activityInFlight_) return;
    const auto& activity = env_.appState().githubActivity.get();
    if (activity && now() - activity->fetchedAt <= maxAge) return;
    // The waiting call is dropped because pollActivity schedules its own successor, at once when
    // it skips or after the answer.
    nextActivity_.cancel();
    nextActivity_ = {};
    pollActivity();
}

}  // namespace lf
