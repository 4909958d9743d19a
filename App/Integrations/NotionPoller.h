#pragma once
// The three most recently edited pages and databases the user's Notion key can see.
#include <memory>
#include <optional>

#include "App/Integrations/PollerFrame.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class NotionPoller {
  public:
    explicit NotionPoller(PollerEnvironment env = {});
    NotionPoller(const NotionPoller&) = delete;
    NotionPoller& operator=(const NotionPoller&) = delete;

    // First tick after 9 s, then every 300 s; a second call does nothing.
    void start();
    void poll();
    bool started() const { return timer_.started(); }

    // One element of "results"; none without a string "id" or a readable "last_edited_time".
    static std::optional<NotionPage> parsePage(const poller::Json& json);

  private:
    PollerEnvironment env_;
    PollerTimer timer_;
    std::shared_ptr<NotionPoller*> alive_;
};

}  // namespace lf
