/*
 * Keeps, for each pill, a map of session records beside a list of their ids in order of arrival,
 * and derives from them which session the pill presents. Noting a session changes the stored pill
 * in place, while the two end calls work on a swept copy and then store it back, or drop the pill
 * when no session is left. List and map must hold the same ids, since lookups with `at` throw on
 * an id the map lacks. The counts and the display owner read the state as the last change left it.
 */
#include "App/Hooks/PillSessionRegistry.h"

#include <algorithm>

namespace lf {

// Returns a copy, so the sweep leaves pills_ untouched; a caller that wants the result kept has to
// store it back.
PillSessionRegistry::Pill PillSessionRegistry::entry(const std::string& pill, double now) const {
    auto it = pills_.find(pill);
    Pill p = it != pills_.end() ? it->second : Pill{};
    sweep(p, now);
    return p;
}

void PillSessionRegistry::sweep(Pill& pill, double now) {
    // The ids are copied first because the loop erases from pill.order, which would invalidate
    // iterators over it.
    const std::vector<std::string> snapshot = pill.order;
    for (const std::string& id : snapshot) {
        auto it = pill.sessions.find(id);
        if (it == pill.sessions.end()) continue;
        const double age = now - it->second.lastSeen;
        // Both limits are exclusive: at exactly 1,800 seconds a session still counts as working,
        // at 1,801 it turns idle but stays, and past 43,200 it is dropped.
        if (age > staleTime) {
            pill.sessions.erase(it);
            std::erase(pill.order, id);
        } else if (age > idleTime && it->second.isWorking) {
            it->second.isWorking = false;
        }
    }
}

void PillSessionRegistry::note(const std::string& pill, const Display& display, bool working, double now) {
    // In place: every event notes its session, and the pill is kept whatever the note finds.
    Pill& p = pills_[pill];
    sweep(p, now);
    auto it = p.sessions.find(display.session);
    if (it == p.sessions.end()) {
        p.order.push_back(display.session);
        Session fresh;
        fresh.projectName = display.projectName;
        fresh.cwd = display.cwd;
        fresh.hostApp = display.hostApp;
        fresh.bundleId = display.bundleId;
        fresh.terminalTab = display.terminalTab;
        fresh.lastSeen = now;
        it = p.sessions.emplace(display.session, std::move(fresh)).first;
    }
    Session& s = it->second;
    s.projectName = display.projectName;
    // An event that lacks one of these details keeps what an earlier one told; the project name
    // above is replaced regardless.
    if (!display.cwd.empty()) s.cwd = display.cwd;
    if (display.hostApp) s.hostApp = display.hostApp;
    if (!display.bundleId.empty()) s.bundleId = display.bundleId;
    if (!display.terminalTab.empty()) s.terminalTab = display.terminalTab;
    // A note with `working` false does not end work under way: the flag stays set until endTurn or
    // the idle limit clears it.
    if (working) {
        s.isWorking = true;
        s.lastWorked = now;
    }
    s.lastSeen = now;
    while (p.order.size() > maxSessions) {
        // The least recently heard from, an idle one before any working one; never the one just noted.
        auto quieter = [&p](const std::string& a, const std::string& b) {
            const Session& x = p.sessions.at(a);
            const Session& y = p.sessions.at(b);
            return x.isWorking != y.isWorking ? !x.isWorking : x.lastSeen < y.lastSeen;
        };
        std::string gone;
        for (const std::string& id : p.order)
            if (id != display.session && (gone.empty() || quieter(id, gone))) gone = id;
        p.sessions.erase(gone);
        std::erase(p.order, gone);
    }
}

PillSessionRegistry::TerminalScope PillSessionRegistry::endTurn(const std::string& pill, const std::string& session,
                                                                double now) {
    Pill p = entry(pill, now);
    if (auto it = p.sessions.find(session); it != p.sessions.end()) {
        it->second.isWorking = false;
        it->second.lastSeen = now;
        // Stamped at the end of the turn too, so that with nobody working the pill presents the
        // session that finished last.
        it->second.lastWorked = now;
    }
    const bool anyWorking =
        std::any_of(p.sessions.begin(), p.sessions.end(), [](const auto& kv) { return kv.second.isWorking; });
    if (p.order.empty())
        pills_.erase(pill);
    else
        pills_[pill] = std::move(p);
    return anyWorking ? TerminalScope::sessionOnly : TerminalScope::wholePill;
}

PillSessionRegistry::TerminalScope PillSessionRegistry::endSession(const std::string& pill,
                                                                   const std::string& session, double now) {
    Pill p = entry(pill, now);
    std::erase(p.order, session);
    p.sessions.erase(session);
    // Unlike endTurn, this asks whether sessions remain, not whether they work: one idle session
    // left already gives sessionOnly.
    if (p.order.empty()) {
        pills_.erase(pill);
        return TerminalScope::wholePill;
    }
    pills_[pill] = std::move(p);
    return TerminalScope::sessionOnly;
}

size_t PillSessionRegistry::recordCount() const {
    size_t n = 0;
    for (const auto& [id, pill] : pills_) n += pill.sessions.size();
    return n;
}

int PillSessionRegistry::workingCount(const std::string& pill) const {
    auto it = pills_.find(pill);
    if (it == pills_.end()) return 0;
    return static_cast<int>(std::count_if(it->second.sessions.begin(), it->second.sessions.end(),
                                          [](const auto& kv) { return kv.second.isWorking; }));
}

int PillSessionRegistry::liveCount(const std::string& pill) const {
    auto it = pills_.find(pill);
    return it == pills_.end() ? 0 : static_cast<int>(it->second.order.size());
}

std::optional<PillSessionRegistry::Display> PillSessionRegistry::displayOwner(const std::string& pill) const {
    auto it = pills_.find(pill);
    if (it == pills_.end() || it->second.order.empty()) return std::nullopt;
    const Pill& p = it->second;
    const std::string* owner = nullptr;
    // The earliest arrival among the working sessions wins, so the owner does not jump while
    // several work at once.
    for (const std::string& id : p.order)
        if (p.sessions.at(id).isWorking) {
            owner = &id;
            break;
        }
    if (!owner) {
        // The strict comparison leaves ties with the earlier arrival; when no session ever worked,
        // all hold distantPast and the first is presented.
        for (const std::string& id : p.order)
            if (!owner || p.sessions.at(id).lastWorked > p.sessions.at(*owner).lastWorked) owner = &id;
    }
    const Session& s = p.sessions.at(*owner);
    return Display{*owner, s.projectName, s.cwd, s.hostApp, s.bundleId, s.terminalTab};
}

}  // namespace lf
