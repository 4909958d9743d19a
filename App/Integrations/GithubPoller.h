#pragma once
// GitHub: the account statistics on a timer, and the pulse and the contribution calendar on cycles of their own,
// fetched only while the GitHub pill is active. A token generation drops answers fetched with a replaced token.
#include <memory>

#include "App/Integrations/GitHubPulse.h"
#include "App/Integrations/PollerFrame.h"

namespace lf {

class GithubPoller {
  public:
    explicit GithubPoller(PollerEnvironment env = {});
    GithubPoller(const GithubPoller&) = delete;
    GithubPoller& operator=(const GithubPoller&) = delete;

    // Statistics 7 s after, then every 300 s; the first pulse after 10 s and the first activity after 15 s. A
    // second call does nothing.
    void start();
    // After a token change: answers of the old token are dropped, and a pulse starts now unless one is running.
    void triggerPulseNow();
    // A pulse now when the one shown is missing or older than maxAge seconds.
    void refreshIfStale(double maxAge);
    void refreshActivityIfStale(double maxAge);
    bool started() const { return timer_.started(); }

    // For the scheduler's tests: in flight, and the wait of the scheduled next fetch.
    bool pulseInFlight() const { return pulseInFlight_; }
    bool activityInFlight() const { return activityInFlight_; }
    std::optional<double> nextPulseDue() const;
    std::optional<double> nextActivityDue() const;

  private:
    void statisticsTick();
    void pollPulse();
    void finishPulse(bool hasPending);
    void scheduleNextPulse(bool hasPending, std::optional<double> delay);
    void pollActivity();
    void finishActivity();
    void scheduleNextActivity(std::optional<double> delay);
    HttpRequest graphQL(const std::string& token, const std::string& query) const;
    double now() const;

    PollerEnvironment env_;
    PollerTimer timer_;
    bool pulseInFlight_ = false;
    CancelHandle nextPulse_;
    double nextPulseAt_ = 0;
    int64_t tokenGeneration_ = 0;
    bool activityInFlight_ = false;
    CancelHandle nextActivity_;
    double nextActivityAt_ = 0;
    std::shared_ptr<GithubPoller*> alive_;
};

}  // namespace lf
