#pragma once
// The e-mails recently sent through the user's Resend account: the first five of the latest hundred and the count.
#include <memory>
#include <optional>

#include "App/Integrations/PollerFrame.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class ResendPoller {
  public:
    explicit ResendPoller(PollerEnvironment env = {});
    ResendPoller(const ResendPoller&) = delete;
    ResendPoller& operator=(const ResendPoller&) = delete;

    // First tick after 6 s, then every 60 s; a second call does nothing.
    void start();
    void poll();
    bool started() const { return timer_.started(); }

    // One element of "data"; none without a string "id" and "created_at". `now` stands for an unreadable date.
    static std::optional<ResendEmail> parseEmail(const poller::Json& json, double now);

  private:
    PollerEnvironment env_;
    PollerTimer timer_;
    std::shared_ptr<ResendPoller*> alive_;
};

}  // namespace lf
