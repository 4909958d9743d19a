#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "App/State/AskQuestion.h"
#include "YarvoKit/GitHubRecords.h"
#include "App/PlanUsage/PlanUsage.h"
#include "App/State/VoiceActionResult.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Host/RunningApplication.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/ChatProvider.h"
#include "YarvoKit/FileDiff.h"
#include "YarvoKit/IntegrationRecords.h"
#include "YarvoKit/IslandConst.h"
#include "YarvoKit/IslandDisplayChoice.h"
#include "YarvoKit/Outfit.h"
#include "YarvoKit/StateRecords.h"
#include "App/State/Installed.h"

namespace lf {

class SoundEngine;

// One entry of a provider's fetched model list.
struct ProviderModel {
    std::string id;
    std::string label;
    bool operator==(const ProviderModel&) const = default;
};

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// What the central state works with; the composition root hands in the process's own, tests theirs.
struct AppStateEnvironment {
    Defaults* defaults = nullptr;
    Clock* clock = nullptr;
    MainLoop* loop = nullptr;
    // Receives the volume and plays the GitHub sounds; none keeps the state silent.
    SoundEngine* sound = nullptr;
    // The calendar of the seasonal outfit; the local one when none.
    const OutfitCalendar* calendar = nullptr;
    // Whether the Claude status-line relay is installed; read once at creation.
    std::function<bool()> statusLineInstalled;
    // Reads the Codex plan usage; blocking, run off the main thread.
    std::function<std::optional<CodexPlanUsage>()> readCodexPlan;
};

// The one observable state of the application. Main thread only. Preferences write themselves through to the
// defaults store on every assignment (also in-place changes through mutate()) and are read back once, in a fixed
// order, when the state is created.
class AppState final : public ObservableObject {
  public:
    explicit AppState(AppStateEnvironment environment);
    ~AppState() override;

    // The process's own, installed by the composition root at start-up.
    static AppState& shared();
    static Installed<AppState>& installed();

    // Island, pointer and cards
    Published<IslandMode> mode{IslandMode::hidden, this};
    Published<IslandView> view{IslandView::overview, this};
    Published<std::vector<AgentTask>> tasks{{}, this};
    Published<std::optional<std::string>> focusId{std::nullopt, this};
    Published<std::optional<BotState>> stateOverride{std::nullopt, this};
    double notchWidth = 184;
    double notchHeight = 32;
    bool hasNotch = true;
    std::optional<RunningApplication> lastExternalApp;
    Published<bool> isDraggingBot{false, this};
    Published<bool> dudadOnDesktop{false, this};
    Point mousePosition;
    double lastActivity = 0;
    bool isPresent = true;
    bool isPinned = false;
    Published<std::optional<int64_t>> cardSelection{std::nullopt, this};
    Published<int64_t> cardItemCount{0, this};
    Published<double> uploadProgress{0, this};
    std::optional<double> uploadStartTime;
    double uploadDuration = 2.4;
    Published<bool> fileDragOver{false, this};

    // Sound, recap and mascot look
    Published<bool> soundEnabled{true, this};
    Published<bool> recapEnabled{true, this};
    Published<bool> recapHideProjects{false, this};
    Published<Outfit> dudadOutfitSelection{Outfit::automatic, this};
    Published<std::map<std::string, std::string>> pillColors{{}, this};
    std::optional<Outfit> wardrobePreviewOutfit;

    // Chat settings
    Published<std::string> claudeModel{"claude-sonnet-4-6", this};
    Published<ChatProvider> chatProvider{ChatProvider::anthropic, this};
    Published<std::string> googleChatModel{"gemini-2.0-flash", this};
    Published<std::string> openAIChatModel{"gpt-4o", this};
    Published<std::string> ollamaChatModel{"llama3.2", this};
    Published<std::string> lmstudioChatModel{"local-model", this};
    Published<std::string> deepseekChatModel{"deepseek-chat", this};
    Published<std::string> qwenChatModel{"qwen-max", this};
    Published<std::string> moonshotChatModel{"moonshot-v1-32k", this};
    Published<std::string> ollamaServerURL{"", this};
    Published<std::string> lmstudioServerURL{"", this};
    Published<std::string> mainPillId{"integration_claude", this};
    Published<std::map<ChatProvider, std::vector<ProviderModel>>> fetchedProviderModels{{}, this};
    Published<std::map<ChatProvider, std::string>> providerModelFetchError{{}, this};
    Published<std::set<ChatProvider>> loadingProviderModels{{}, this};
    Published<double> soundVolume{0.12, this};
    Published<std::string> appLanguage{"", this};

    // Prompt context and notes
    Published<std::optional<PromptContext>> promptContext{std::nullopt, this};
    Published<std::optional<DroppedFile>> droppedFile{std::nullopt, this};
    Published<std::optional<VoiceMailDraft>> voiceMailDraft{std::nullopt, this};
    Published<std::optional<std::string>> noteMessage{std::nullopt, this};

    // Island behaviour and hot key
    Published<bool> openOnHover{false, this};
    Published<bool> alertsFromAllPills{false, this};
    Published<double> autoCloseInterval{15, this};
    double absenceInterval = 180;
    // The island hot key's three preference keys ("hotkeyEnabled", "hotkeyFlags", "hotkeyCode") have one owner,
    // the shortcut logic, which the shortcuts page writes through as well. hotkeyEnabled mirrors the stored flag
    // and follows every write, from here or from the page; the combination is read and written through there.
    Published<bool> hotkeyEnabled{false, this};
    uint64_t hotkeyFlags() const;
    uint16_t hotkeyCode() const;
    void setHotkeyFlags(uint64_t flags);
    void setHotkeyCode(uint16_t code);
    Published<IslandDisplayChoice> islandDisplay{island_display::Notch{}, this};

    // Integrations
    Published<std::set<std::string>> vercelProjectFilter{{}, this};
    Published<std::set<std::string>> n8nWorkflowFilter{{}, this};
    Published<std::set<std::string>> activeIntegrations{
        {"integration_resend", "integration_n8n", "integration_vercel", "integration_github"}, this};
    Published<std::optional<SearchResult>> searchResult{std::nullopt, this};
    Published<std::vector<VercelDeployment>> vercelDeployments{{}, this};
    Published<std::vector<ResendEmail>> resendEmails{{}, this};
    Published<std::optional<int64_t>> resendTotal{std::nullopt, this};
    Published<std::optional<GitHubStats>> githubStats{std::nullopt, this};
    Published<std::optional<GitHubPulse>> githubPulse{std::nullopt, this};
    Published<std::optional<GitHubActivity>> githubActivity{std::nullopt, this};
    Published<std::vector<StripePayment>> stripePayments{{}, this};
    Published<int64_t> stripeBalance{0, this};
    Published<int64_t> stripeDisplayBalance{0, this};
    Published<std::string> stripeCurrency{"eur", this};
    Published<bool> stripeLoaded{false, this};
    Published<std::optional<std::string>> stripeError{std::nullopt, this};
    Published<std::vector<CalcomBooking>> calcomBookings{{}, this};
    Published<bool> calcomLoaded{false, this};
    Published<std::optional<std::string>> calcomError{std::nullopt, this};
    Published<std::vector<NotionPage>> notionPages{{}, this};
    Published<bool> notionLoaded{false, this};
    Published<std::optional<std::string>> notionError{std::nullopt, this};
    Published<std::vector<N8nRun>> n8nRuns{{}, this};
    Published<std::vector<ChatMessage>> chatHistory{{}, this};

    // Agent requests and diffs
    Published<std::optional<ApprovalInfo>> pendingApproval{std::nullopt, this};
    Published<std::optional<AskQuestion>> pendingQuestion{std::nullopt, this};
    std::map<std::string, std::vector<FileDiff>> sessionDiffs;

    // Music, voice and plan usage
    Published<bool> musicPlaying{false, this};
    Published<std::optional<VoiceActionResult>> voiceResult{std::nullopt, this};
    Published<bool> voiceActive{false, this};
    Published<BotVoiceSubState> voiceSubState{BotVoiceSubState::none, this};
    Published<std::optional<PlanUsage>> claudePlanUsage{std::nullopt, this};
    Published<bool> showPlanInNotch{false, this};
    Published<std::optional<PlanUsage>> demoPlanUsageOverride{std::nullopt, this};
    Published<bool> planRelayInstalled{false, this};
    Published<bool> showingPlanDetail{false, this};
    Published<bool> showCodexPlanInNotch{false, this};
    Published<std::optional<CodexPlanUsage>> codexPlanUsage{std::nullopt, this};
    Published<bool> planDetailIsCodex{false, this};

    // The model of the active chat provider.
    const std::string& activeChatModel() const;

    // Task list and pills
    void loadIntegrationTasks();
    void toggleIntegration(const std::string& id);
    void setMainPill(const std::string& id);
    void updateTask(const std::string& id, BotState state);
    void setPillBadge(PillBadge badge, const std::string& id);
    void removeTask(const std::string& id);
    std::optional<AgentTask> focusTask() const;
    // The task focusTask answers of these values, without copying it (nullptr: no task).
    static const AgentTask* focusTaskIn(const std::vector<AgentTask>& tasks, const std::optional<std::string>& focusId);
    void setFocus(const std::string& id);
    void syncMode();
    void syncView();
    void handleGitHubEvents(const std::vector<GitHubEvent>& events);

    // Feature services
    Outfit resolvedOutfit();
    const std::optional<SeasonalOutfitCache::Entry>& seasonalCacheEntry() const { return seasonalCache_.entry(); }
    void setPillColor(const std::string& id, std::optional<std::string_view> hex);
    int64_t appendSessionDiff(const FileDiff& diff, const std::string& sessionId);
    void clearSessionDiffs(const std::string& sessionId);
    void refreshCodexPlanUsage();
    bool codexFetchInFlight() const { return codexFetchInFlight_; }

  private:
    Subscription islandHotKeyWatch_;
    void installChangeHandlers();
    void restoreStoredValues();
    void applyVolumeToSound(double volume);
    void writeSet(const std::string& key, const std::set<std::string>& value);
    void sortTasksByCatalog();
    void recolorTasks();
    void resetSessionDiffTimer(const std::string& sessionId);
    AgentTask freshIntegrationTask(const std::string& id) const;

    Defaults& defaults_;
    Clock& clock_;
    MainLoop& loop_;
    SoundEngine* sound_;
    std::unique_ptr<OutfitCalendar> ownCalendar_;
    SeasonalOutfitCache seasonalCache_;
    std::function<std::optional<CodexPlanUsage>()> readCodexPlan_;

    std::map<std::string, CancelHandle> sessionDiffTimers_;
    int64_t nextDiffId_ = 0;

    // One run of the app holds one state, so these stand for the process-wide values of the Codex throttle.
    bool codexFetchInFlight_ = false;
    double lastCodexAttempt_ = -62'135'596'800.0;  // 0001-01-01, the distant past
    std::thread codexReader_;

    // Deferred work holds this weakly and does nothing once the state is gone.
    std::shared_ptr<AppState*> lifetime_;
};

}  // namespace lf
