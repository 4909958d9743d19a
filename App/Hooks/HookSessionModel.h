#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/Hooks/ApprovalQueue.h"
#include "App/Hooks/HookServer.h"
#include "App/Hooks/HookServices.h"
#include "App/Hooks/PillRouting.h"
#include "App/Hooks/PillSessionRegistry.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/IslandConst.h"
#include "App/State/Installed.h"

namespace lf {

class AppState;
class Defaults;
class NotificationCenter;
class SoundEngine;
class Workspace;

// What the session model works with; the composition root hands in the process's own.
struct HookSessionEnvironment {
    AppState* state = nullptr;
    MainLoop* loop = nullptr;  // its clock gives the times of events and requests
    Defaults* defaults = nullptr;
    NotificationCenter* center = nullptr;
    SoundEngine* sound = nullptr;  // none keeps the model silent
    Workspace* workspace = nullptr;
    AgentRecapLog* recap = nullptr;   // none records nothing
    DemoCardHandler* demo = nullptr;  // none: no demo runs
};

// Turns the hook server's messages into the agent pills of the central state: tasks, states, steps, badges,
// diffs, sounds and island requests; holds permission requests on the approval card and one question on the
// question card until the user answers, and writes each held relay one line at most. Main thread only.
class HookSessionModel final : public HookHandler {
  public:
    static constexpr double approvalTimeLimit = 115;
    static constexpr double shortApprovalTimeLimit = 110;  // Copilot CLI and Muse Code give up sooner
    static constexpr double questionTimeLimit = 120;
    static constexpr double settleDelay = 5.2;
    static constexpr double noteDisplay = 3;
    static constexpr std::size_t maxSteps = 20;

    explicit HookSessionModel(HookSessionEnvironment environment);
    ~HookSessionModel() override;
    HookSessionModel(const HookSessionModel&) = delete;
    HookSessionModel& operator=(const HookSessionModel&) = delete;

    // The app's model on the process's state, loop and desktop, installed by the composition root;
    // HookServer::shared() hands its messages to it.
    static HookSessionModel& shared();
    static Installed<HookSessionModel>& installed();

    // Hand-offs of the hook server.
    void processEvent(const std::string& name, const nlohmann::json& payload) override;
    void processPermissionRequest(std::shared_ptr<HeldConnection> connection, const nlohmann::json& payload) override;
    void processQuestionRequest(std::shared_ptr<HeldConnection> connection, const AskQuestion& parsed,
                                const nlohmann::json& payload) override;
    void processStatusLine(const nlohmann::json& payload) override;
    // A tool's start or end waits while the island is hidden (and the mascot is not on the desktop, and no request
    // or question waits) when all it would change is out of sight: the steps and session of a pill that has a task,
    // and its state only where it is not the one the hidden island's mascot shows or is already working there.
    // Sounds, reveals, new pills, state changes shown and the log lines of other events never wait.
    uint64_t mayWait(const std::string& name, const nlohmann::json& payload) const override;
    bool stillHolds(uint64_t token) const override;

    // The permission card: a decision for the request it shows (none: the head).
    void sendApprovalDecision(ApprovalDecision decision, const std::optional<UUID>& requestId = std::nullopt);
    // The question card: the answers, "Reply in terminal", and the card leaving the screen.
    void sendQuestionAnswers(const nlohmann::json& answers);
    void sendQuestionAsk();
    void releaseQuestionFD();
    // The island controller, each time the island leaves the expanded mode.
    void restoreAlertFocus();

    // Pill tasks.
    void upsertWorkspaceTask(const std::string& id, const std::string& projectName, const std::string& cwd,
                             const std::optional<std::string>& hostApp, const std::string& bundleId,
                             const std::string& session, const TerminalTab& terminalTab = {});
    void upsertExternalAgent(const std::string& id, const std::string& name);
    void appendStep(const std::string& id, const std::string& step);
    void setPillBadge(const std::string& id, PillBadge badge);
    void clearPillBadge(const std::string& id);
    void applyDisplayOwner(const std::string& pill);
    void expandIfNeeded(IslandView page);
    bool showsAlert(const std::string& pill, bool focused);
    std::string claudeHostName() const;
    std::string handledNote(const std::string& pill) const;
    std::string waitingNote(const std::string& pill) const;

    static std::string sessionName(const nlohmann::json& payload, const std::string& cwd);
    static std::string aliasProjectName(std::string_view name);
    static std::string planTitle(const std::optional<std::string>& plan);
    static std::string approvalInputKey(const nlohmann::json& input);

    // Read by tests, the cards and the composition root.
    const HookSessionEnvironment& environment() const { return env_; }
    const ApprovalQueue& approvals() const { return approvals_; }
    const PillSessionRegistry& sessions() const { return sessions_; }
    const std::optional<std::string>& activeSessionId() const { return activeSessionId_; }
    bool questionPending() const;
    // A real agent's question holds its connection open, waiting for the card's answer.
    bool questionConnectionOpen() const { return questionConnection_ != nullptr; }
    const std::string& questionPillId() const { return questionPillId_; }

  private:
    // One routed event, as every handler reads it.
    struct Event;
    using EventHandler = void (HookSessionModel::*)(const Event&);
    static const EventHandler* eventHandler(std::string_view name);
    void noteSession(const Event& e, bool working);
    void upsertPill(const Event& e);
    // The end of a pill's turn: a badge when its host is in front or the alert is not shown, else the alert page.
    void alertTurnEnd(const Event& e, IslandView page, PillBadge badge, std::string_view sound);
    void onSessionStart(const Event& e);
    void onUserPromptSubmit(const Event& e);
    void onPreToolUse(const Event& e);
    void onPostToolUse(const Event& e);
    void onPostToolUseFailure(const Event& e);
    void onNotification(const Event& e);
    void onStop(const Event& e);
    void onStopFailure(const Event& e);
    void onInterrupt(const Event& e);
    void onSessionEnd(const Event& e);
    void onSubagentStart(const Event& e);
    void onSubagentStop(const Event& e);
    PillRoutingSettings routingSettings(const nlohmann::json& payload) const;
    double now() const;
    AppState& state() const { return *env_.state; }
    void play(std::string_view sound);
    void post(const std::string& name);
    void postExpand(IslandView page);
    void setFocus(const std::optional<std::string>& pill);
    bool hasTask(const std::string& id) const;
    bool hostInFront(const std::optional<std::string>& hostApp) const;
    // The island stays pinned while an approval waits or a question is pending.
    void updatePin();
    void showOverviewOrEmpty();
    void setFinalLine(const std::string& pill, std::optional<std::string> line);

    void removeApproval(const UUID& id, std::optional<std::string> answer, std::optional<std::string> note);
    void showApprovalHead();
    void dismissQuestionCard();
    // Takes the pending question's connection out of the slot (and its time limit).
    std::shared_ptr<HeldConnection> takeQuestionConnection();

    // What lets events wait, as of the central state's latest values (main thread), and its copy for the server
    // thread. Each change is told before it is stored, so the changed value comes in and the rest is read.
    struct WaitInputs;
    WaitInputs currentWaitInputs() const;
    void judgeWaiting(const WaitInputs& in);
    // Lets no event wait until the next judgement, and has what waits taken in.
    void holdEventsBack();
    struct Waiting {
        mutable std::mutex mutex;
        bool quiet = false;                   // events may wait at all
        std::vector<std::string> pills;       // pills that have a task
        std::optional<std::string> shown;     // the pill whose state the hidden island shows, unless it is working
        std::atomic<uint64_t> generation{1};  // moves on whenever a judgement is taken back
    };
    Waiting waiting_;
    std::vector<Subscription> waitSubscriptions_;

    HookSessionEnvironment env_;
    std::shared_ptr<HookSessionModel*> lifetime_;

    ApprovalQueue approvals_;
    PillSessionRegistry sessions_;
    std::optional<std::string> activeSessionId_;
    std::optional<std::string> focusBeforeApproval_;
    std::optional<std::string> focusBeforeAlert_;
    std::optional<std::string> alertPill_;

    std::shared_ptr<HeldConnection> questionConnection_;
    CancelHandle questionTimeout_;
    std::string questionPillId_;
    std::string questionSessionId_;
    std::optional<std::string> focusBeforeQuestion_;
    // An approval card took the page from the pending question: its card leaving the screen keeps the question,
    // which comes back once the approvals are done.
    bool questionCovered_ = false;
};

}  // namespace lf
