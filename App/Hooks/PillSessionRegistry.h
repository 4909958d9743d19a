#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Services/TerminalTabs.h"

namespace lf {

// The agent sessions behind each pill: which exist, which work, when each was last heard from and last worked, and
// which one the pill presents (the display owner). Silent sessions age out: not working after 30 minutes, forgotten
// after 12 hours. A pill keeps at most `maxSessions`: sessions whose agent went away without ending them (killed,
// crashed) would otherwise pile up for those 12 hours; the least recently heard from make room first, working ones
// last. A plain value; main thread only. Times are seconds since 1970.
class PillSessionRegistry {
  public:
    static constexpr double idleTime = 1'800;
    static constexpr double staleTime = 43'200;
    static constexpr size_t maxSessions = 64;
    // Date.distantPast: the last work of a session that never worked.
    static constexpr double distantPast = -62'135'596'800.0;

    // A session as event processing passes it in, and the display owner as handed back.
    struct Display {
        std::string session;
        std::string projectName;
        std::string cwd;
        std::optional<std::string> hostApp;
        std::string bundleId;
        TerminalTab terminalTab;

        bool operator==(const Display&) const = default;
    };

    // What the end of a turn or of a session ended.
    enum class TerminalScope { wholePill, sessionOnly };

    void note(const std::string& pill, const Display& display, bool working, double now);
    TerminalScope endTurn(const std::string& pill, const std::string& session, double now);
    TerminalScope endSession(const std::string& pill, const std::string& session, double now);
    // Neither sweeps: a session past the idle or stale time counts until the pill's next change.
    int workingCount(const std::string& pill) const;
    int liveCount(const std::string& pill) const;
    std::optional<Display> displayOwner(const std::string& pill) const;
    // The session records kept on every pill.
    size_t recordCount() const;

  private:
    struct Session {
        std::string projectName;
        std::string cwd;
        std::optional<std::string> hostApp;
        std::string bundleId;
        TerminalTab terminalTab;
        bool isWorking = false;
        double lastSeen = 0;
        double lastWorked = distantPast;
    };
    struct Pill {
        std::vector<std::string> order;
        std::map<std::string, Session> sessions;
    };

    // The pill's entry (or an empty one), swept.
    Pill entry(const std::string& pill, double now) const;
    static void sweep(Pill& pill, double now);

    std::map<std::string, Pill> pills_;
};

}  // namespace lf
