#pragma once
#include <cstdint>
#include "Platform/Foundation/Json.h"
#include <string>

#include "App/State/ApprovalDecision.h"

namespace lf {

// What the weekly recap records of agent activity; its store implements this. Every call does nothing while the
// recap is off.
class AgentRecapLog {
  public:
    virtual ~AgentRecapLog() = default;
    virtual void userPromptSubmit(const std::string& sessionKey, const std::string& pillId,
                                  const std::string& project) = 0;
    virtual void preToolUse(const std::string& sessionKey, const std::string& tool) = 0;
    virtual void recordFileDiff(const std::string& sessionKey, const std::string& path, int64_t added,
                                int64_t removed) = 0;
    virtual void stop(const std::string& sessionKey) = 0;
    // Forgets the session's open turn without recording it.
    virtual void dropDraft(const std::string& sessionKey) = 0;
    virtual void recordQuestionAnswered(const std::string& sessionKey) = 0;
    virtual void recordDecision(const std::string& pillId, const std::string& decision) = 0;
};

// The demo mode's side of the cards: its scripted approval and question are answered here, never through a relay.
class DemoCardHandler {
  public:
    virtual ~DemoCardHandler() = default;
    virtual bool isActive() const = 0;
    virtual void handleApprovalDecision(ApprovalDecision decision) = 0;
    virtual void handleQuestionAnswered(const nlohmann::json& answers) = 0;
};

}  // namespace lf
