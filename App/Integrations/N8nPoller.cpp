/*
 * Polls an n8n server for its latest execution and turns a newly finished one into a stored run
 * and a pill announcement. A timer tick goes through the list URLs until one answers, then through
 * the detail URLs of that execution, each step running in the reply callback of the one before.
 * The detail JSON is reduced to a workflow name and a short text, and handleExecution ends the
 * chain. The last handled id links the ticks, so the same execution is not announced on successive
 * ticks.
 */
#include "App/Integrations/N8nPoller.h"

#include "App/Integrations/VercelPoller.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/Url.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

void log(const std::string& message) {
    appendAppLog("n8n.log", message, "HH:mm:ss");
}

bool validURL(const std::string& text) {
    return Url::parse(text).has_value();
}

HttpHeaders headers(const std::string& key) {
    return {{"X-N8N-API-KEY", key}, {"Accept", "application/json"}};
}

}  // namespace

N8nPoller::N8nPoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<N8nPoller*>(this)) {}

void N8nPoller::start() {
    timer_.start(3, 15, [this] { poll(); });
}

// Any other status, the empty string included, counts as unfinished.
bool N8nPoller::terminal(const std::string& status) {
    return status == "success" || status == "error" || status == "crashed" || status == "canceled" ||
           status == "failed";
}

// Both keys are read again on each tick, so a changed key or address takes effect without a
// restart; if either is missing, the tick ends silently.
void N8nPoller::poll() {
    if (isPollerPaused()) return;
    auto key = env_.key("n8n-api-key");
    if (!key) return;
    auto url = env_.key("n8n-url");
    if (!url) return;
    // Slashes are trimmed from both ends because the paths added below begin with one; a base
    // ending in "/" would otherwise give "//api/v1".
    std::string base = *url;
    while (!base.empty() && base.front() == '/') base.erase(base.begin());
    while (!base.empty() && base.back() == '/') base.pop_back();
    tryList({base + "/api/v1/executions?limit=1&includeData=false", base + "/rest/executions?limit=1&includeData=false"},
            *key, base, 0);
}

// Sends list URL number idx; handleList calls back with idx + 1 on failure. Running past the end
// or meeting an unparsable URL ends this attempt, and the next tick begins again at index 0.
void N8nPoller::tryList(std::vector<std::string> urls, std::string apiKey, std::string base, size_t idx) {
    if (idx >= urls.size() || !validURL(urls[idx])) {
        log("All list endpoints failed");
        return;
    }
    // The callback holds only a weak reference, so a reply that arrives after the poller is
    // destroyed is dropped instead of using a dangling pointer.
    std::weak_ptr<N8nPoller*> weak = alive_;
    env_.client().send(poller::request("GET", urls[idx], headers(apiKey)),
                       [weak, urls, apiKey, base, idx](HttpResponse r) {
                           if (auto alive = weak.lock()) (*alive)->handleList(r, urls, apiKey, base, idx);
                       });
}

// A transport error, an empty body or a status other than 200 moves on to the next URL. Once a 200
// reply has a body, the fallback is over: unusable content ends the tick.
void N8nPoller::handleList(const HttpResponse& r, const std::vector<std::string>& urls, const std::string& apiKey,
                           const std::string& base, size_t idx) {
    if (r.error) {
        log("Network error: " + r.error->message);
        tryList(urls, apiKey, base, idx + 1);
        return;
    }
    if (r.body.empty()) {
        tryList(urls, apiKey, base, idx + 1);
        return;
    }
    if (r.status != 200) {
        log("HTTP " + std::to_string(r.status) + " · " + std::to_string(r.body.size()) + " bytes");
        tryList(urls, apiKey, base, idx + 1);
        return;
    }
    poller::Json json = poller::Json::parse(r.body, nullptr, false);
    if (json.is_discarded()) return;
    const poller::Json* executions = nullptr;
    // Two shapes are accepted: an object with the executions under "data", or a bare array of
    // objects. An empty bare array passes this test and is caught by the empty check below.
    if (json.is_object()) {
        executions = poller::objectArray(json, "data");
    } else if (json.is_array() && std::all_of(json.begin(), json.end(), [](auto& e) { return e.is_object(); })) {
        executions = &json;
    }
    if (!executions) {
        log("Unexpected response shape");
        return;
    }
    if (executions->empty()) {
        log("No executions found");
        return;
    }
    // The id may be text or a number; both become a string, so 42 and "42" compare equal and fit
    // into the detail URLs.
    const poller::Json& first = executions->front();
    std::string id;
    if (auto s = poller::string(first, "id")) {
        id = *s;
    } else if (auto n = poller::integer(first, "id")) {
        id = std::to_string(*n);
    } else {
        log("No id in execution");
        return;
    }
    if (id == lastExecutionId_) return;
    const std::string status = poller::string(first, "status").value_or("");
    // The id isn't remembered yet, so a later tick can still report this execution once it has
    // finished.
    if (!terminal(status)) {
        log("id=" + id + " status=" + (status.empty() ? "?" : status) + " — not terminal");
        return;
    }
    // Set before the detail request goes out, so a tick during a slow reply doesn't announce the
    // execution twice. From here on, each path must end in handleExecution, since no later tick
    // retries this id.
    lastExecutionId_ = id;
    // Of the terminal statuses only "success" counts as one; "canceled" is reported as a failure,
    // like "error".
    const bool success = status == "success";
    log("New execution id=" + id + " status=" + status);
    std::vector<std::string> details = {base + "/api/v1/executions/" + id + "?includeData=true",
                                        base + "/api/v1/executions/" + id,
                                        base + "/rest/executions/" + id + "?includeData=true",
                                        base + "/rest/executions/" + id};
    // fetchDetail sends its URL unchecked, so the first one is tested here and later ones before
    // each recursive call.
    if (!validURL(details.front())) {
        handleExecution(success, "Workflow", std::nullopt);
        return;
    }
    fetchDetail(std::move(details), apiKey, success, 0);
}

// Tries the detail URLs in order until one gives a JSON object; a 200 body that isn't an object
// also falls through to the next.
void N8nPoller::fetchDetail(std::vector<std::string> urls, std::string apiKey, bool success, size_t idx) {
    std::weak_ptr<N8nPoller*> weak = alive_;
    const std::string url = urls[idx];
    env_.client().send(poller::request("GET", url, headers(apiKey)), [weak, urls, apiKey, success, idx,
                                                                       url](HttpResponse r) {
        auto alive = weak.lock();
        if (!alive) return;
        N8nPoller& self = **alive;
        const bool ok = !r.error && r.status == 200;
        if (ok && !r.body.empty()) {
            if (auto json = poller::object(r.body)) {
                const std::string name = extractWorkflowName(*json);
                auto detail = parseDetail(*json, success);
                log("Parsed: " + name);
                self.handleExecution(success, name, detail);
                return;
            }
        } else {
            // Status 0 in the log stands for a transport error. Only host and path are written,
            // without the query.
            const int status = r.error ? 0 : r.status;
            auto parsed = Url::parse(url);
            std::string host = parsed && parsed->host() && !parsed->host()->empty() ? *parsed->host() : "?";
            std::string path = parsed ? parsed->path() : "";
            log("Detail HTTP " + std::to_string(status) + " " + host + path);
        }
        // With no URL left, the run is still announced under the generic name and without detail.
        if (idx + 1 >= urls.size() || !validURL(urls[idx + 1])) {
            self.handleExecution(success, "Workflow", std::nullopt);
            return;
        }
        self.fetchDetail(urls, apiKey, success, idx + 1);
    });
}

std::string N8nPoller::extractWorkflowName(const poller::Json& execution) {
    if (const poller::Json* wf = poller::objectMember(execution, "workflowData"))
        if (auto name = poller::string(*wf, "name")) return *name;
    return poller::string(execution, "name").value_or("Workflow");
}

std::optional<std::string> N8nPoller::parseDetail(const poller::Json& execution, bool success) {
    const poller::Json* data = poller::objectMember(execution, "data");
    const poller::Json* result = data ? poller::objectMember(*data, "resultData") : nullptr;
    if (!result) return std::nullopt;
    return success ? parseSuccessDetail(*result) : parseErrorDetail(*result);
}

// Describes the first output branch of the last node's first run: two items from node "Set" give
// "→ Set · 2 items", followed by fields of the first item. A missing level gives no detail.
std::optional<std::string> N8nPoller::parseSuccessDetail(const poller::Json& resultData) {
    auto last = poller::string(resultData, "lastNodeExecuted");
    const poller::Json* runData = poller::objectMember(resultData, "runData");
    if (!last || !runData) return std::nullopt;
    const poller::Json* runs = poller::objectArray(*runData, last->c_str());
    if (!runs || runs->empty()) return std::nullopt;
    const poller::Json* data = poller::objectMember(runs->front(), "data");
    const poller::Json* main = data ? poller::member(*data, "main") : nullptr;
    if (!main || !main->is_array() || main->empty()) return std::nullopt;
    // Every branch is checked, not just the first, so one malformed branch discards the whole
    // text; after the loop, items is known to be an array of objects.
    for (const auto& branch : *main) {
        if (!branch.is_array()) return std::nullopt;
        for (const auto& item : branch)
            if (!item.is_object()) return std::nullopt;
    }
    const poller::Json& items = main->front();
    const size_t n = items.size();
    std::string text = "→ " + *last + " · " + std::to_string(n) + " item" + (n == 1 ? "" : "s");
    if (!items.empty()) {
        const poller::Json* fields = poller::objectMember(items.front(), "json");
        if (fields && !fields->empty()) {
            int lines = 0;
            for (const auto& [k, v] : fields->items()) {
                // The counter rises after the comparison, so fields 0 to 3 are added and the fifth
                // stops the loop.
                if (lines++ == 4) break;
                text += "\n" + k + ": " + fmtValue(v);
            }
        }
    }
    return text;
}

// An error on the result itself wins over errors of single nodes, even when its message is empty.
// Otherwise the first node found whose first run carries an error message is used.
std::optional<std::string> N8nPoller::parseErrorDetail(const poller::Json& resultData) {
    if (const poller::Json* error = poller::objectMember(resultData, "error")) {
        const std::string message = poller::string(*error, "message").value_or("");
        if (const poller::Json* node = poller::objectMember(*error, "node"))
            if (auto name = poller::string(*node, "name"); name && !name->empty()) return *name + "\n" + message;
        return message;
    }
    if (const poller::Json* runData = poller::objectMember(resultData, "runData")) {
        for (const auto& [node, runs] : runData->items()) {
            if (!runs.is_array() || runs.empty() || !runs.front().is_object()) continue;
            const poller::Json* error = poller::objectMember(runs.front(), "error");
            if (!error) continue;
            if (auto message = poller::string(*error, "message")) return node + "\n" + *message;
        }
    }
    return std::nullopt;
}

// Keeps each value to one short piece: an array of three becomes "[3]", an object "{…}", true "1",
// and null "<null>".
std::string N8nPoller::fmtValue(const poller::Json& value) {
    if (value.is_string()) return Text::prefix(value.get<std::string>(), 50);
    if (value.is_boolean()) return value.get<bool>() ? "1" : "0";
    if (value.is_number()) return value.dump();
    if (value.is_array()) return "[" + std::to_string(value.size()) + "]";
    if (value.is_object()) return "{…}";
    return "<null>";
}

void N8nPoller::handleExecution(bool success, const std::string& name, const std::optional<std::string>& detail) {
    AppState& state = env_.appState();
    const auto& filter = state.n8nWorkflowFilter.get();
    // An empty filter lets each name through. Otherwise the name must be in the set, which also
    // applies to the fallback name "Workflow".
    if (!filter.empty() && !filter.count(name)) return;
    N8nRun run{name, detail, success, env_.mainLoop().clock().now()};
    state.n8nRuns.mutate([&](std::vector<N8nRun>& runs) {
        runs.insert(runs.begin(), run);
        // New runs go in at the front, so cutting to ten drops the oldest.
        if (runs.size() > 10) runs.resize(10);
    });
    std::vector<std::string> steps = {name};
    if (detail) steps.push_back(*detail);
    announceOnPill(env_, "integration_n8n", success, std::move(steps), alive_);
}

}  // namespace lf
