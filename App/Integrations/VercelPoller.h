#pragma once
// The user's latest settled Vercel deployments; a new newest one of a watched project is announced on its pill.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Integrations/PollerFrame.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class VercelPoller {
  public:
    explicit VercelPoller(PollerEnvironment env = {});
    VercelPoller(const VercelPoller&) = delete;
    VercelPoller& operator=(const VercelPoller&) = delete;

    // First tick after 5 s, then every 30 s; a second call does nothing.
    void start();
    void poll();
    bool started() const { return timer_.started(); }

    static std::optional<VercelDeployment> parseDeployment(const poller::Json& json);
    // Ready, failed or cancelled.
    static bool settled(const VercelDeployment& d);
    // Publish, filter, announce; main thread.
    void handleDeployments(const std::vector<VercelDeployment>& deployments);

  private:
    PollerEnvironment env_;
    PollerTimer timer_;
    std::string lastDeploymentId_;
    std::shared_ptr<VercelPoller*> alive_;
};

// Sets an integration pill's state, steps and badge for an announcement, and puts it back to idle 60 s later if it
// still shows an announcement then. Does nothing when the pill is not there.
void announceOnPill(const PollerEnvironment& env, const std::string& pillId, bool success,
                    std::vector<std::string> steps, std::weak_ptr<void> owner, bool resetOnlyFinished = false);

}  // namespace lf
