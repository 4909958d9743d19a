#pragma once
// Demo mode: a scripted showcase that borrows the central state, fills the integration cards and the weekly recap
// with sample data, plays a sample coding session through the real island again and again, and gives the user's
// state back when it stops. Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/Hooks/HookServices.h"
#include "App/State/AppState.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class NotificationCenter;
class RecapStore;
class SoundEngine;
struct WeeklySummary;

// What the engine works with; the composition root hands in the process's own, tests theirs.
struct DemoEnvironment {
    AppState* state = nullptr;
    MainLoop* loop = nullptr;  // runs the cycle; its clock gives "now"
    NotificationCenter* center = nullptr;
    SoundEngine* sound = nullptr;  // none keeps the demo silent
    Defaults* defaults = nullptr;  // the user's pill colours; none: the catalogue's
    RecapStore* recap = nullptr;   // receives the sample week; none: no recap override
    // The hook model: a real permission request waits in its queue; a real question holds its connection open.
    std::function<bool()> realApprovalQueued;
    std::function<bool()> realQuestionOpen;
    // Fetches the GitHub pulse again at once (after stop, the sample pulse is replaced by the real one).
    std::function<void()> refreshGithubPulse;
};

class DemoEngine final : public ObservableObject {
  public:
    static constexpr const char* demoSessionId = "demo_session";
    static constexpr const char* codexPillId = "demo_codex";
    static constexpr double answerWait = 8;
    static constexpr double wordPace = 0.06;
    static const char* const cannedAnswer;
    static const char* const chatQuestion;

    explicit DemoEngine(DemoEnvironment environment);
    ~DemoEngine() override;
    DemoEngine(const DemoEngine&) = delete;
    DemoEngine& operator=(const DemoEngine&) = delete;

    static DemoEngine& shared();
    static Installed<DemoEngine>& installed();

    // Written only by start() and stop().
    Published<bool> isActive{false, this};

    void start();
    void stop();

    // The cards' side: the hook model hands the demo card's answers here.
    DemoCardHandler& cards() { return cards_; }
    void handleApprovalDecision(const std::string& decision);
    void handleQuestionAnswered(const nlohmann::json& answers);

    // The chat client's side: while demo mode runs the canned answer stands in for every request. done runs once
    // the stream has ended, however it ended.
    void answerChat(const std::string& text, std::function<void()> done);

    // The cycle's waits and helpers.
    Task<void> waitUntilVisible();
    Task<std::string> waitForApprovalOrTimeout(double seconds);
    Task<void> waitForQuestionOrTimeout(double seconds);
    void trackDemoDiff(int64_t id, const std::string& sessionId);
    Task<void> streamChatResponse(const std::string& text, int gen);
    Task<void> sleep(double seconds);
    void playSound(const std::string& name);

    // One pass of the script; the loop's only caller, open to tests.
    Task<void> runOneDemoCycle(int gen);

    // The sample data.
    WeeklySummary demoWeeklySummary() const;
    void injectIntegrationData();

    // Read by tests.
    int generation() const { return generation_; }
    int demoCycleIndex() const { return demoCycleIndex_; }
    const std::vector<std::string>& demoInjectedTaskIds() const { return demoInjectedTaskIds_; }
    const std::map<std::string, std::vector<int64_t>>& demoDiffIds() const { return demoDiffIds_; }
    const std::string& lastApprovalDecision() const { return lastApprovalDecision_; }
    const std::optional<std::string>& lastQuestionAnswer() const { return lastQuestionAnswer_; }
    bool waitingForVisibility() const { return visibilityContinuation_.has_value(); }
    bool waitingForApproval() const { return approvalContinuation_.has_value(); }
    bool waitingForQuestion() const { return questionContinuation_.has_value(); }
    bool loopRunning() const { return demoTask_.valid() && !demoTask_.isDone(); }
    const std::vector<std::string>& rotatingIntegrationIds() const { return rotatingIntegrationIds_; }

    // The sample edit of the cycle.
    static const char* const sampleOldText;
    static const char* const sampleNewText;

  private:
    // The AppState properties the demo overwrites, saved by start() and given back by stop().
    struct Snapshot {
        std::vector<AgentTask> tasks;
        std::optional<std::string> focusId;
        std::vector<ChatMessage> chatHistory;
        std::optional<BotState> stateOverride;
        bool isPinned = false;
        std::optional<std::string> noteMessage;
        std::vector<VercelDeployment> vercelDeployments;
        std::vector<ResendEmail> resendEmails;
        std::optional<int64_t> resendTotal;
        std::optional<GitHubPulse> githubPulse;
        std::optional<GitHubActivity> githubActivity;
        std::optional<GitHubStats> githubStats;
        std::vector<StripePayment> stripePayments;
        int64_t stripeBalance = 0;
        int64_t stripeDisplayBalance = 0;
        std::string stripeCurrency;
        bool stripeLoaded = false;
        std::optional<std::string> stripeError;
        std::vector<CalcomBooking> calcomBookings;
        bool calcomLoaded = false;
        std::vector<N8nRun> n8nRuns;
        std::vector<NotionPage> notionPages;
        bool notionLoaded = false;
        IslandMode mode = IslandMode::hidden;
        IslandView view = IslandView::overview;
    };

    class Cards final : public DemoCardHandler {
      public:
        explicit Cards(DemoEngine& engine) : engine_(engine) {}
        bool isActive() const override { return engine_.isActive.get(); }
        void handleApprovalDecision(ApprovalDecision decision) override;
        void handleQuestionAnswered(const nlohmann::json& answers) override;

      private:
        DemoEngine& engine_;
    };

    AppState& state() const { return *env_.state; }
    bool gate(int gen) const { return isActive.get() && generation_ == gen; }
    bool realApprovalQueued() const { return env_.realApprovalQueued && env_.realApprovalQueued(); }
    bool realQuestionOpen() const { return env_.realQuestionOpen && env_.realQuestionOpen(); }
    void post(const std::string& name, std::any object = {});
    void showOverviewOrEmpty();
    void changeMainTask(const std::string& id, const std::function<void(AgentTask&)>& fn);
    void appendMainStep(const std::string& id, const std::string& step, int64_t index);
    void removeTrackedDiffs(const std::string& sessionId, const std::vector<int64_t>& ids);
    std::vector<AgentTask> rebuildTasks(const Snapshot& snap) const;
    void restore(Snapshot snap);
    Task<void> runLoop(int gen);

    DemoEnvironment env_;
    Cards cards_{*this};

    TaskHandle demoTask_;
    Subscription modeCancellable_;
    std::optional<Signal<bool>> visibilityContinuation_;
    std::optional<Signal<std::string>> approvalContinuation_;
    std::optional<Signal<bool>> questionContinuation_;
    int generation_ = 0;
    std::vector<std::string> demoInjectedTaskIds_;
    std::set<std::string> realTaskIdsAtStart_;
    int demoCycleIndex_ = 0;
    std::vector<std::string> rotatingIntegrationIds_ = {"integration_stripe", "integration_calcom", "integration_n8n",
                                                        "integration_notion", "integration_vercel"};
    std::map<std::string, std::vector<int64_t>> demoDiffIds_;
    std::string lastApprovalDecision_ = "allow";
    std::optional<std::string> lastQuestionAnswer_;
    std::optional<Snapshot> snapshot_;

    // Chat answers streamed for the chat client, cancelled if the engine goes first.
    std::vector<TaskHandle> chatStreams_;
    // Time-outs and other deferred work hold this weakly and do nothing once the engine is gone.
    std::shared_ptr<DemoEngine*> lifetime_;
};

}  // namespace lf
