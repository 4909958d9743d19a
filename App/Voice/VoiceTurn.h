#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/State/VoiceActionResult.h"
#include "App/Voice/ConversationContext.h"
#include "App/Voice/VoiceIntent.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Task.h"
#include "YarvoKit/IslandConst.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

class AppState;
class Defaults;
class NotificationCenter;
class VoiceActionRunner;
class VoiceBrain;
class VoiceTranscriptHistory;

// The island controller, as its voice turn sees it: the turn's fields that the controller also reads, its pages
// and its state machine.
class VoiceTurnIsland {
  public:
    virtual ~VoiceTurnIsland() = default;
    virtual bool& isInConversation() = 0;
    virtual std::optional<CancelHandle>& voiceResultWork() = 0;
    virtual std::optional<CancelHandle>& voiceContextExpiry() = 0;
    virtual void expand(IslandView page) = 0;
    virtual IslandView defaultView() = 0;
    virtual bool machineIsHome() = 0;
    // Cancels the machine's timers, clears its opened-by-hover mark and sets it to home unless it is home or
    // greeting (written directly, no transition handler).
    virtual void bringMachineHome() = 0;
    virtual void machineVoiceFinished() = 0;
};

// What the turn speaks, captions and listens through; each member may be left empty in tests that do not need it.
struct VoiceTurnServices {
    MainLoop* loop = nullptr;
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    NotificationCenter* center = nullptr;
    VoiceActionRunner* runner = nullptr;
    VoiceTranscriptHistory* history = nullptr;
    VoiceTurnIsland* island = nullptr;
    VoiceBrain* brain = nullptr;  // the on-device brain; none: never available
    std::function<const std::vector<PillDefinition>&()> pills;

    // Speaker.
    std::function<void()> stopPlayback;
    std::function<void(const std::string& text, const std::string& locale)> enqueue;
    std::function<void(std::function<void()>)> setOnDidFinish;  // an empty function clears the slot
    std::function<bool()> isSpeaking;
    // Captions.
    std::function<void(const std::string&)> setUserLine;
    std::function<void(const std::string&)> appendResponse;
    std::function<void()> clearResponseLine;
    std::function<void(double)> hideCaptions;
    // Listener.
    std::function<bool()> engineEnabled;
    std::function<void(bool)> setEngineInConversation;  // also restarts the energy detector of a running capture
    std::function<void(double)> startListeningDirectly;
    std::function<void()> endConversation;
    std::function<void(bool postFinished)> endCommand;
    std::function<std::optional<std::string>()> recognitionLanguage;  // "fr", "en", or none
    // The user's language ("fr", "en") when no recogniser understands it and another one listens instead.
    std::function<std::optional<std::string>()> unheardLanguage;
    // Claude brain.
    struct ClaudeReply {
        std::string text;
        bool acted = false;
        bool fallBack = false;
    };
    std::function<bool()> claudeActive;
    std::function<Task<std::optional<ClaudeReply>>(std::string)> claudeRespond;
    std::function<void()> clearClaudeMemory;
    // Interface sounds (played only when sounds are on).
    std::function<void(const std::string&)> playSound;
};

// The island's handling of one finished spoken command: the dispatch order, the continuation of the conversation,
// its close and the forgetting of what it remembered, and a file dropped for a voice mail. Main loop only.
class VoiceTurn {
  public:
    static constexpr double kSpeechOffContinuation = 1.5;
    static constexpr double kFollowUpWait = 8;
    static constexpr double kAttachmentWait = 20;
    static constexpr double kQuestionWait = 5;
    static constexpr double kDismissDelay = 0.3;
    static constexpr double kForgetAfter = 90;

    explicit VoiceTurn(VoiceTurnServices services);
    ~VoiceTurn();
    VoiceTurn(const VoiceTurn&) = delete;
    VoiceTurn& operator=(const VoiceTurn&) = delete;

    // Starts the turn as a task on the main loop; returns at once.
    void handleVoiceCommand(const std::string& transcript);
    Task<void> runVoiceCommand(std::string transcript);
    void speakAndContinueConversation(const VoiceActionResult& result);
    void finishVoiceTurn(bool expectAnswer);
    void closeVoiceTurn();
    void scheduleVoiceDismiss(double delay);
    void attachVoiceMailFile(const std::string& path);
    void attachToVoiceMailCard(const std::string& path);

    static bool isQuestion(const std::optional<VoiceActionResult>& result);
    // Removals first, otherwise in order.
    static std::vector<VoiceIntent> removalsFirst(std::vector<VoiceIntent> intents);

    int consecutiveFailures = 0;
    ConversationContext conversationContext;

  private:
    struct Alive {
        VoiceTurn* turn;
    };
    Task<bool> handleWithClaude(std::string transcript);
    Task<void> onDeviceFallback(std::string transcript, double parseMs, double actionMs, VoiceActionResult runResult);
    Task<void> resultHandling(VoiceIntent intent, VoiceActionResult result);
    void askedQuestion(const std::string& text);
    void enterConversationAfterStreamedSpeech();
    void islandReaction();
    bool french() const;
    std::string replyLocale() const;
    const std::vector<PillDefinition>& pills() const;
    double nowMs() const;
    double waitForAnswer() const;
    void emote(int emote);
    void say(const std::string& text);

    VoiceTurnServices s_;
    std::vector<TaskHandle> tasks_;
    std::shared_ptr<Alive> alive_;
};

}  // namespace lf
