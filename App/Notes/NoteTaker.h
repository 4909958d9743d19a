#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "App/Chat/LocalModel.h"
#include "App/Dictation/FlowPill.h"
#include "App/Notes/NoteAudio.h"
#include "App/Notes/NoteSpeech.h"
#include "App/Notes/NoteStore.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class Defaults;

enum class NoteSummaryEngine { claude, apple, off };
std::string_view rawValue(NoteSummaryEngine engine);
std::string noteSummaryEngineLabel(NoteSummaryEngine engine);

// The meeting note taker: records the microphone and what the desktop plays into two WAV files, shows live lines,
// then recognises both files, removes echo, builds speakers and lines, corrects and summarises the note. Main thread.
class NoteTaker : public ObservableObject {
  public:
    struct Services {
        std::filesystem::path folder;  // the notes folder
        NoteSpeech* speech = nullptr;
        AudioIn* audio = nullptr;
        std::function<std::unique_ptr<SystemAudioCapture>()> makeSystemCapture;
        Defaults* defaults = nullptr;
        Http* http = nullptr;
        std::string anthropicBase = "https://api.anthropic.com";
        std::function<std::optional<std::string>()> anthropicKey;  // "anthropic-api-key"
        std::function<std::string()> claudeModel;                  // the user's model setting
        // The local model server the on-device engine uses; none: the engine is unavailable.
        std::function<std::optional<LocalModelServer>()> localModel;
        std::function<std::vector<std::string>()> dictionaryWords;
        std::function<std::optional<std::string>()> frontApp;  // the application in front, when not this one
        std::function<void(std::optional<double>)> pillSetNote;
        std::function<void(FlowAnnouncement, double, std::function<void()>)> announce;
        std::function<void()> openNotes;
        std::function<void()> openSettings;
        std::function<void(const std::string&)> playSound;
        std::function<double()> monotonic;
        double liveInterval = 1.0;
    };

    explicit NoteTaker(Services services);
    ~NoteTaker() override;

    static NoteTaker& shared();
    static Installed<NoteTaker>& installed();

    NoteStore& store() { return store_; }
    Published<float> micLevel{0, this};
    Published<float> systemLevel{0, this};
    Published<std::optional<std::string>> startError{std::nullopt, this};
    Published<NoteSummaryEngine> summaryEngine{NoteSummaryEngine::off, this};

    // Reads the notes; interrupted ones are processed one after another, or failed without a recogniser.
    void load();
    bool isRecording() const { return store_.recording->has_value(); }
    bool isStarting() const { return starting_; }
    Task<void> start();
    void stop();
    // Termination: closes the files at once and leaves the note for the next launch.
    void shutdown();
    void toggleFromPill();
    void setSummaryEngine(NoteSummaryEngine engine);
    // The stored setting as it is now (the hub's settings change it behind the note taker), else the default.
    NoteSummaryEngine currentEngine() const;
    bool canCorrect() const;
    // Why the engine cannot summarise now (the on-device engine without a local model server); none when it can.
    std::optional<std::string> engineUnavailable(NoteSummaryEngine engine) const;
    // Whether a recogniser can transcribe a recording now (a start needs one).
    bool speechReady() const { return services_.speech && services_.speech->ready(); }

    Task<void> process(UUID id);
    Task<void> correct(UUID id);
    Task<void> correctAgain(UUID id);
    Task<void> summarize(UUID id);
    // One Messages request, then once more with the small model when the first gives nothing.
    Task<std::optional<std::string>> claude(std::string system, std::string user, std::string key, std::string model,
                                            int maxTokens);

    // The pieces of the live loop, exposed for tests: one tick of levels and chunks.
    Task<void> liveTick();

  private:
    struct Recording;
    Task<std::optional<std::string>> call(const std::string& system, const std::string& user, const std::string& key,
                                          const std::string& model, int maxTokens);
    Task<std::optional<std::string>> localSummary(std::string transcript);
    std::string model() const;
    std::optional<std::string> key() const;
    Task<void> liveLoop();
    Task<void> finishStopped(UUID id, std::shared_ptr<ChannelRecorder> mic, std::shared_ptr<ChannelRecorder> sys);
    void setWorking(const UUID& id, bool on);
    // Keeps a started task for cancelling at the end, dropping those that have ended.
    void keep(TaskHandle task);

    Services services_;
    NoteStore store_;
    bool starting_ = false;
    std::unique_ptr<MicCapture> mic_;
    std::unique_ptr<SystemAudioTap> tap_;
    std::shared_ptr<ChannelRecorder> micChannel_;
    std::shared_ptr<ChannelRecorder> systemChannel_;
    TaskHandle liveTask_;
    std::vector<TaskHandle> tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
