#pragma once
// The user's own n8n instance: each newly finished workflow execution is recorded and announced on the n8n pill.
// Every step goes to the log file "n8n.log".
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Integrations/PollerFrame.h"
#include "YarvoKit/IntegrationRecords.h"

namespace lf {

class N8nPoller {
  public:
    explicit N8nPoller(PollerEnvironment env = {});
    N8nPoller(const N8nPoller&) = delete;
    N8nPoller& operator=(const N8nPoller&) = delete;

    // First tick after 3 s, then every 15 s; a second call does nothing.
    void start();
    void poll();
    bool started() const { return timer_.started(); }

    static std::string extractWorkflowName(const poller::Json& execution);
    static std::optional<std::string> parseDetail(const poller::Json& execution, bool success);
    static std::optional<std::string> parseSuccessDetail(const poller::Json& resultData);
    static std::optional<std::string> parseErrorDetail(const poller::Json& resultData);
    static std::string fmtValue(const poller::Json& value);
    static bool terminal(const std::string& status);

    // Filter, record and announce; main thread.
    void handleExecution(bool success, const std::string& name, const std::optional<std::string>& detail);
    const std::string& lastExecutionId() const { return lastExecutionId_; }

  private:
    void tryList(std::vector<std::string> urls, std::string apiKey, std::string base, size_t idx);
    void fetchDetail(std::vector<std::string> urls, std::string apiKey, bool success, size_t idx);
    void handleList(const HttpResponse& r, const std::vector<std::string>& urls, const std::string& apiKey,
                    const std::string& base, size_t idx);

    PollerEnvironment env_;
    PollerTimer timer_;
    std::string lastExecutionId_;
    std::shared_ptr<N8nPoller*> alive_;
};

}  // namespace lf
