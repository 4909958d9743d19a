#pragma once
// The Stripe balance and the three latest charges; a new newest charge is announced on the Stripe pill.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Integrations/PollerFrame.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class StripePoller {
  public:
    explicit StripePoller(PollerEnvironment env = {});
    StripePoller(const StripePoller&) = delete;
    StripePoller& operator=(const StripePoller&) = delete;

    // First tick after 6 s, then every 30 s; a second call does nothing.
    void start();
    // One tick: nothing while paused or without a key, else the balance and then the charges. Also the card's
    // "Refresh".
    void tick();
    void fetchBalance(const std::string& key);
    void fetchCharges(const std::string& key);
    bool started() const { return timer_.started(); }

    static std::optional<StripePayment> parseCharge(const poller::Json& json);
    // Baseline, announcement and list update; main thread.
    void handleCharges(const std::vector<StripePayment>& payments);
    // The text of a 403: a publishable key where the secret key belongs.
    static std::string secretKeyHint();
    const std::string& lastChargeId() const { return lastChargeId_; }

  private:
    PollerEnvironment env_;
    PollerTimer timer_;
    std::string lastChargeId_;
    std::shared_ptr<StripePoller*> alive_;
};

}  // namespace lf
