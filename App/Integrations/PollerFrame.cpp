/*
 * Holds what the integration pollers run on: a process-wide pause flag, collaborators that fall
 * back to shared instances, a two-stage timer, and helpers that build requests and read JSON
 * answers. The readers report absent or wrongly typed data as none or a null pointer, so a caller
 * can chain them and decide for itself what is required. Pointers they return lead into the
 * caller's document and live no longer than it does.
 */
#include "App/Integrations/PollerFrame.h"

#include <atomic>

#include "App/State/AppState.h"
#include "App/State/KeychainStore.h"
#include "App/State/SoundEngine.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/NotificationCenter.h"

namespace lf {

namespace {
// Relaxed order is enough because the flag stands alone: no other data is published through it.
std::atomic<bool> pollerPaused{false};
}

bool isPollerPaused() {
    return pollerPaused.load(std::memory_order_relaxed);
}

void setPollerPaused(bool paused) {
    pollerPaused.store(paused, std::memory_order_relaxed);
}

AppState& PollerEnvironment::appState() const {
    return state ? *state : AppState::shared();
}

MainLoop& PollerEnvironment::mainLoop() const {
    return loop ? *loop : MainLoop::shared();
}

Http& PollerEnvironment::client() const {
    return http ? *http : Http::shared();
}

NotificationCenter& PollerEnvironment::notifications() const {
    return center ? *center : NotificationCenter::shared();
}

void PollerEnvironment::play(const std::string& name) const {
    if (sound) sound->play(name);
}

std::optional<std::string> PollerEnvironment::key(const std::string& item) const {
    std::optional<std::string> value = (keys ? *keys : KeychainStore::shared()).get(item);
    if (value && value->find_first_of("\r\n") != std::string::npos) return std::nullopt;
    return value;
}

bool PollerTimer::start(double first, double repeat, std::function<void()> tick) {
    if (started_) return false;
    started_ = true;
    // The repeating timer is started only once the first tick has returned, so with 9 and 300 the
    // ticks fall at about 9 s, 309 s and 609 s. started_ is already set during the initial wait,
    // so a second start is refused then too.
    first_ = loop_.postAfter(first, [this, repeat, tick = std::move(tick)] {
        tick();
        repeat_.start(repeat, tick);
    });
    return true;
}

namespace poller {

std::optional<Json> object(std::string_view body) {
    if (body.empty()) return std::nullopt;
    // With exceptions switched off, malformed text comes back as a discarded value rather than a
    // throw.
    Json j = Json::parse(body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    return j;
}

const Json* member(const Json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(name);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string(const Json& object, const char* name) {
    const Json* m = member(object, name);
    if (!m || !m->is_string()) return std::nullopt;
    return m->get<std::string>();
}

std::optional<int64_t> integer(const Json& object, const char* name) {
    const Json* m = member(object, name);
    if (!m || !m->is_number_integer()) return std::nullopt;
    // The JSON library keeps parsed non-negative integers as unsigned, so 9223372036854775808
    // would not fit the signed result; it counts as none instead. A number written as 12.0 is a
    // float and never gets here.
    if (m->is_number_unsigned()) {
        const uint64_t u = m->get<uint64_t>();
        if (u > uint64_t(INT64_MAX)) return std::nullopt;
        return int64_t(u);
    }
    return m->get<int64_t>();
}

std::optional<bool> boolean(const Json& object, const char* name) {
    const Json* m = member(object, name);
    if (!m || !m->is_boolean()) return std::nullopt;
    return m->get<bool>();
}

const Json* objectMember(const Json& object, const char* name) {
    const Json* m = member(object, name);
    return m && m->is_object() ? m : nullptr;
}

const Json* objectArray(const Json& object, const char* name) {
    const Json* m = member(object, name);
    if (!m || !m->is_array()) return nullptr;
    // One stray element rejects the whole array, which lets callers read each element without
    // checking it. An empty array passes and is not null.
    for (const Json& e : *m)
        if (!e.is_object()) return nullptr;
    return m;
}

std::optional<double> internetDate(std::string_view text) {
    if (auto d = parseISO8601(text, true)) return d->timeIntervalSince1970();
    if (auto d = parseISO8601(text, false)) return d->timeIntervalSince1970();
    return std::nullopt;
}

// The status is not tested for success: a 200 would read "API error 200", so callers deal with
// good answers first.
std::string errorText(const HttpResponse& response) {
    if (answered(response)) {
        if (response.status == 401) return "Invalid API key (401)";
        return "API error " + std::to_string(response.status);
    }
    if (response.error && !response.error->message.empty()) return response.error->message;
    return "No connection";
}

HttpRequest request(std::string method, std::string url, HttpHeaders headers, double timeout) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = std::move(url);
    r.headers = std::move(headers);
    r.timeoutSeconds = timeout;
    // The cards show a handful of records; an answer far beyond that is not one of the service's.
    r.maxBodyBytes = 8u << 20;
    return r;
}

}  // namespace poller

}  // namespace lf
