#pragma once
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Chat/LocalModel.h"
#include "App/Voice/VoiceIntent.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Task.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

// One tool the on-device model may call while it writes: its name, description, string arguments (name and
// guide, in order) and what it does; the call returns the text the model words its reply from.
struct BrainTool {
    std::string name;
    std::string description;
    std::vector<std::pair<std::string, std::string>> arguments;
    std::function<Task<std::string>(std::map<std::string, std::string>)> call;
};

// A language-model session that keeps its dialogue across calls.
class OnDeviceSession {
  public:
    virtual ~OnDeviceSession() = default;
    virtual void prewarm() = 0;
    // Streams a reply: onSnapshot gets the whole text so far, each time; the end gives the last text, or nothing
    // when the reply failed.
    virtual Task<std::optional<std::string>> streamResponse(std::string prompt,
                                                            std::function<Task<void>(std::string)> onSnapshot) = 0;
    virtual Task<std::optional<std::string>> respond(std::string prompt) = 0;
};

// The system's on-device language model.
class OnDeviceModel {
  public:
    // noLocalServer: no local model server is connected to stand in for it.
    enum class Status { available, notMacOS26, appleIntelligenceOff, noLocalServer };
    virtual ~OnDeviceModel() = default;
    virtual Status status() = 0;
    virtual std::unique_ptr<OnDeviceSession> makeSession(std::string instructions, std::vector<BrainTool> tools) = 0;
};

// The user's local model server (Ollama or LM Studio, connected in Settings → Chat) as the on-device model:
// available while one is connected; each session talks to the server connected when it was made.
class LocalServerModel final : public OnDeviceModel {
  public:
    LocalServerModel(Http& http, std::function<std::optional<LocalModelServer>()> server)
        : http_(http), server_(std::move(server)) {}
    Status status() override;
    std::unique_ptr<OnDeviceSession> makeSession(std::string instructions, std::vector<BrainTool> tools) override;

  private:
    Http& http_;
    std::function<std::optional<LocalModelServer>()> server_;
};

// What the brain's tools read; all on the main loop.
struct VoiceBrainServices {
    MainLoop* loop = nullptr;
    OnDeviceModel* model = nullptr;
    std::function<std::string()> voiceLanguage;  // the "voiceLanguage" setting, empty when unset
    std::function<const std::vector<PillDefinition>&()> pills;
    std::function<std::string()> mainPillId;
    std::function<std::vector<std::string>()> activePillIds;
    // "name (state)" of every task that is not idle, in order.
    std::function<std::vector<std::string>()> busySessions;
    std::function<std::optional<std::string>()> nowPlayingTitle;  // only while music plays
    std::function<Task<std::string>(VoiceTopic, std::string locale)> answer;
};

struct BrainResult {
    std::vector<VoiceIntent> intents;
    std::string text;
};

// The on-device brain: answers a command the rule-based reader left without an intent, speaking its reply chunk
// by chunk while the model writes, and returns the intents its tools recorded. Every model call is bounded by 8 s.
class VoiceBrain {
  public:
    static constexpr double kTimeLimit = 8.0;

    explicit VoiceBrain(VoiceBrainServices services);
    ~VoiceBrain();

    OnDeviceModel::Status modelStatus() const { return status_; }
    // Nothing when the model is unavailable, the reply failed, the 8 s passed, or another turn is resolving (the
    // session and its intent list are one per conversation).
    Task<std::optional<BrainResult>> resolveWithStreaming(std::string transcript,
                                                          std::function<void(std::string, bool)> onSentence);
    Task<std::optional<std::string>> draftMail(std::string to, std::string about);
    void prepareSession();
    void discardSession();
    bool hasSession() const { return session_ != nullptr; }
    bool busy() const { return busy_; }

    std::string instructions() const;
    std::vector<BrainTool> makeTools(std::shared_ptr<std::vector<VoiceIntent>> collector);
    // The text handed out for one snapshot, moving spoken on: the part up to the last terminator after spoken.
    static std::optional<std::string> nextChunk(const std::u32string& latest, std::size_t& spoken, bool atEnd);

  private:
    struct Session;
    std::unique_ptr<Session> makeSession();

    VoiceBrainServices s_;
    OnDeviceModel::Status status_;
    std::unique_ptr<Session> session_;
    bool busy_ = false;
};

}  // namespace lf
