#pragma once
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Services/SpeechRecognizer.h"

namespace lf {

// Window counter: results of a window that is no longer the current one are dropped.
struct SpotterGeneration {
    int current = 0;
};

// A recogniser error as domain and code ("kAFAssistantErrorDomain/1110 no speech"); text without that form is
// domain "speech", code -1.
struct RecognizerError {
    std::string domain;
    int code = -1;
    static RecognizerError parse(const std::string& text);
};

// The ordinary ends of a window: no speech (kAFAssistantErrorDomain 1110) and a cancelled task (code 3072).
bool spotterIsExpectedError(const RecognizerError& error);

// Runs the short recognition windows that look for the wake phrase, then report the command words after it.
// Callbacks reach the owner on the main loop; results of an ended window are dropped by the generation.
class WakeSpotter : public std::enable_shared_from_this<WakeSpotter> {
  public:
    enum class Phase { wake, command };
    struct WindowStats {
        int partialCount = 0;
        int maxWords = 0;
        bool nearWake = false;
        std::string describe() const;
        bool operator==(const WindowStats&) const = default;
    };

    explicit WakeSpotter(SpeechRecognition& speech);
    ~WakeSpotter();

    std::function<void(const std::string&)> onWake;
    std::function<void(const std::string&)> onCommandUpdate;
    std::function<void()> onCommandEnd;
    std::function<void(bool)> onWakeWindowEnded;
    std::vector<std::string> additionalContextualStrings;

    bool beginWindow(const std::string& locale, const std::vector<AudioPCMBuffer>& preroll, bool startInCommandPhase);
    // Any thread (the capture's).
    void append(const AudioPCMBuffer& buffer);
    WindowStats endWindow();
    // Ends the open wake-phase window at the end of the voice but lets its task deliver the final result, which a
    // recogniser that lags behind the audio (a busy machine) may be the first to hold the wake phrase: a wake in it
    // is reported as in a live window. `done` gets the window's statistics on the main loop once the final result
    // or an error came, or after `timeout` seconds, when the task is cancelled. Any other window ends at once as
    // with endWindow(). The generation moves on at once, so a new window may begin meanwhile.
    void finishWindow(double timeout, std::function<void(WindowStats)> done);
    bool active() const;
    Phase phase() const;
    int generation() const;
    // The hints of the open window as the spotter counts them (its request gets the command words in every phase).
    std::vector<std::string> contextualStrings() const;

    // The result handler of a window's task; public so a scripted recogniser's reports reach it as a real one's do.
    void handleResult(const std::optional<SpeechRecognitionResult>& result, const std::optional<std::string>& error,
                      int expectedGen);

    static const std::vector<std::string>& fixedHints();
    static const std::vector<std::string>& nearWakeFragments();

  private:
    SpeechRecognition& speech_;
    mutable std::mutex lock_;
    std::shared_ptr<SpeechRecognizer> recognizer_;
    std::optional<std::pair<std::string, std::shared_ptr<SpeechRecognizer>>> cachedRecognizer_;
    std::shared_ptr<SpeechAudioRequest> request_;
    std::shared_ptr<SpeechRecognitionTask> task_;
    std::vector<std::string> hints_;
    bool active_ = false;
    Phase phase_ = Phase::wake;
    int partialCount_ = 0;
    int maxWords_ = 0;
    bool nearWake_ = false;
    SpotterGeneration gen_;
    // The window whose final result is awaited after finishWindow(), at most one.
    struct Finishing {
        int gen = 0;
        std::shared_ptr<SpeechRecognitionTask> task;
        WindowStats stats;
        std::function<void(WindowStats)> done;
    };
    std::optional<Finishing> finishing_;
    void dropFinishing(bool reportStats);
    std::function<void()> finishingResult(const std::optional<SpeechRecognitionResult>& result,
                                          const std::optional<std::string>& error);
    void continueInCommandPhase();
    void finishingTimedOut(int gen);
};

}  // namespace lf
