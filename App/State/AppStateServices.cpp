// Small services of the central state: the mascot's outfit, the user's pill colours, the per-session diff lists
// and the throttled Codex plan refresh.
#include "App/State/AppState.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/PillColors.h"

namespace lf {

namespace {
constexpr size_t kMaxDiffsPerSession = 50;
constexpr double kSessionDiffLifetime = 3600;
constexpr double kCodexRefreshInterval = 60;
}  // namespace

Outfit AppState::resolvedOutfit() {
    return resolveOutfit(wardrobePreviewOutfit, dudadOutfitSelection.get(), seasonalCache_);
}

void AppState::recolorTasks() {
    const auto overrides = PillColors::stored(defaults_);
    std::vector<AgentTask> list = tasks.get();
    bool changed = false;
    for (auto& task : list) {
        const PillDefinition* d = PillCatalog::definition(task.id);
        if (!d) continue;  // sessions and unknown projects keep their colour
        std::string color = PillColors::color(task.id, d->defaultColor, overrides);
        if (color != task.color) {
            task.color = std::move(color);
            changed = true;
        }
    }
    if (changed) tasks = std::move(list);
}

void AppState::setPillColor(const std::string& id, std::optional<std::string_view> hex) {
    const PillDefinition* d = PillCatalog::definition(id);
    if (!d) return;
    nlohmann::json current = nlohmann::json::object();
    for (const auto& [key, value] : pillColors.get()) current[key] = value;
    auto colors = PillColors::parsed(current);

    auto chosen = PillColors::normalized(hex);
    if (!chosen) {
        colors.erase(id);
    } else if (auto catalog = PillColors::normalized(d->defaultColor); catalog && *catalog == *chosen) {
        colors.erase(id);  // the catalogue colour needs no override
    } else {
        colors[id] = *chosen;
    }
    pillColors = colors;
}

int64_t AppState::appendSessionDiff(const FileDiff& diff, const std::string& sessionId) {
    const int64_t id = nextDiffId_++;
    auto& list = sessionDiffs[sessionId];
    FileDiff stored = diff;
    stored.id = id;
    list.push_back(std::move(stored));
    while (list.size() > kMaxDiffsPerSession) list.erase(list.begin());
    resetSessionDiffTimer(sessionId);
    return id;
}

void AppState::resetSessionDiffTimer(const std::string& sessionId) {
    if (auto it = sessionDiffTimers_.find(sessionId); it != sessionDiffTimers_.end()) it->second.cancel();
    std::weak_ptr<AppState*> weak = lifetime_;
    sessionDiffTimers_[sessionId] = loop_.postAfter(kSessionDiffLifetime, [weak, sessionId] {
        if (auto self = weak.lock()) (*self)->clearSessionDiffs(sessionId);
    });
}

void AppState::clearSessionDiffs(const std::string& sessionId) {
    if (auto it = sessionDiffTimers_.find(sessionId); it != sessionDiffTimers_.end()) {
        it->second.cancel();
        sessionDiffTimers_.erase(it);
    }
    sessionDiffs.erase(sessionId);
}

void AppState::refreshCodexPlanUsage() {
    const double now = clock_.now();
    if (const auto& usage = codexPlanUsage.get(); usage && now - usage->updatedAt < kCodexRefreshInterval) return;
    if (codexFetchInFlight_) return;
    if (now - lastCodexAttempt_ <= kCodexRefreshInterval) return;
    codexFetchInFlight_ = true;
    lastCodexAttempt_ = now;

    // The read starts a child process and waits for it, so it runs on a thread of its own; the result comes back
    // through the main loop. The previous reader has already posted its result, so joining it does not wait.
    if (codexReader_.joinable()) codexReader_.join();
    std::weak_ptr<AppState*> weak = lifetime_;
    MainLoop* loop = &loop_;
    codexReader_ = std::thread([weak, loop, read = readCodexPlan_] {
        std::optional<CodexPlanUsage> result = read ? read() : std::nullopt;
        loop->post([weak, result = std::move(result)] {
            auto self = weak.lock();
            if (!self) return;
            AppState& state = **self;
            if (result) state.codexPlanUsage = *result;
            state.codexFetchInFlight_ = false;
        });
    });
}

}  // namespace lf
