#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/State/Installed.h"
#include "App/Voice/WakeSpotter.h"
#include "App/Voice/WakeWindowBackoff.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Published.h"

namespace lf {

class AppState;
class AudioIn;
class Defaults;
class NotificationCenter;
class SpeechRecognition;
class VoiceAudio;

// Posted when a command capture starts (object the string "direct" for a start without the wake phrase) and when it
// ends (object the transcript; none when nothing was heard). Default centre, main thread.
inline constexpr const char* kVoiceWoke = "ledgeFinch.voiceWoke";
inline constexpr const char* kVoiceFinished = "ledgeFinch.voiceFinished";

// The always-on listener: while voice is on and the desktop is usable (awake, unlocked, no dictation) it keeps one
// microphone capture and one wake spotter running, opens recognition windows on speech, captures the command after
// the wake phrase or a direct start, ends it on silence, and recovers from a failing recogniser or microphone.
// Main thread only.
class VoiceEngine : public ObservableObject {
  public:
    // What the engine lowers while a command is spoken; every member may be empty (no such player here).
    struct Music {
        std::function<bool()> spotifyPlaying;
        std::function<int()> spotifyVolume;
        std::function<void(int)> setSpotifyVolume;
        // Asks the music player's volume; the answer (none: not running or not answering) comes on the main thread.
        std::function<void(std::function<void(std::optional<int>)>)> getMusicVolume;
        std::function<void(int)> setMusicVolume;
    };
    struct Services {
        SpeechRecognition* speech = nullptr;
        AudioIn* audio = nullptr;
        Defaults* defaults = nullptr;
        NotificationCenter* center = nullptr;
        AppState* state = nullptr;
        std::function<bool()> speakerBusy;
        std::function<std::vector<std::string>()> automaticLocales;
        std::vector<std::string> pillNames;
        std::function<bool()> lowPowerMode;
        // The assistant waits for a mail field or a web query: pauses are long.
        std::function<bool()> longAnswerExpected;
        // True once when the finished command changed the volume itself (then the ducked volume stays).
        std::function<bool()> takeVolumeCommandExecuted;
        // Readies the on-device brain at a command's first words when no Claude key is stored.
        std::function<void()> prepareBrain;
        // Calls its argument whenever the recognisers `speech` makes may have changed (the on-device model became
        // ready or went), until the subscription ends; none: they never change.
        std::function<Subscription(std::function<void()>)> watchRecognizers;
        Music music;
        std::string buildId = "unknown";
    };

    explicit VoiceEngine(Services services);
    ~VoiceEngine() override;

    static Installed<VoiceEngine>& installed();
    static VoiceEngine& shared() { return installed().get(); }

    Published<bool> isEnabled{false, this};
    Published<bool> isListeningForCommand{false, this};
    Published<std::string> commandTranscript{"", this};
    Published<bool> recognizerUnavailable{false, this};
    Published<std::optional<std::string>> audioError{std::nullopt, this};
    double micLevel = 0;
    bool isInConversation = false;

    // Stores "voiceEnabled" and applies the run gate.
    void setEnabled(bool on);
    void startListeningDirectly(double firstWordTimeout);
    void endCommand(bool postFinished);
    void endConversation();

    // The desktop's state, from its session events.
    void setScreenLocked(bool locked);
    void setScreenSleeping(bool sleeping);
    void setLowPowerMode(bool on);

    bool runGateOpen() const;
    bool pipelineRunning() const { return audio_ != nullptr; }
    std::shared_ptr<VoiceAudio> audio() const { return audio_; }
    std::shared_ptr<WakeSpotter> spotter() const { return spotter_; }
    std::optional<std::string> locale() const { return locale_; }
    // Whether the locale is only the last resort: no recogniser speaks the user's language, so another one listens.
    bool localeIsFallback() const { return localeIsFallback_; }
    // The language the user speaks ("fr", "en"): the one chosen to listen in, else the desktop's.
    std::string spokenLanguage() const;
    int dictationActive() const { return dictationActive_; }
    const WakeWindowBackoff& backoff() const { return backoff_; }
    int consecErrorStreak() const { return consecErrorStreak_; }
    int deafWindows() const { return deafWindows_; }
    int rebuildsThisMinute() const { return rebuildsThisMinute_; }
    bool isDuckingMusic() const { return isDuckingMusic_; }
    double directInitialTimeout() const { return directInitialTimeout_; }
    bool voiceSegmentActive() const { return voiceSegmentActive_; }

    static const std::vector<std::string>& cancelPhrases();
    // Words the recogniser of the listener must know beyond its dictionary, with their phones: the assistant's name.
    static const std::vector<std::pair<std::string, std::string>>& recognitionWords();
    // The phrases a command may hold (the pills' names and the commands about them), beyond the wake phrases.
    static std::vector<std::string> commandHints(const std::vector<std::string>& pillNames);
    // Every phrase the listener's windows ask the recogniser for: the wake phrases, then the command's.
    static std::vector<std::string> recognitionHints(const std::vector<std::string>& pillNames);

  private:
    struct Pipeline {
        std::shared_ptr<VoiceAudio> audio;
        std::shared_ptr<WakeSpotter> spotter;
        std::string locale;
    };
    template <class F>
    CancelHandle after(double seconds, F fn);
    double now() const;

    void handleEnabledChanged();
    void updatePause();
    void startAudioPipeline();
    void stopAudioPipeline();
    // Stops the capture and clears every callback of the pair. The callbacks hold the pipeline (audio and spotter)
    // they were set on, so a pair left with them is never freed.
    static void detachPipeline(const std::shared_ptr<VoiceAudio>& audio, const std::shared_ptr<WakeSpotter>& spotter);
    struct Listening {
        std::string locale;
        bool fallback = false;  // no recogniser speaks the user's language: this one listens instead
    };
    std::optional<Listening> suitableLocale();
    // A pipeline that listens in another language than the one now best (or none for want of a recogniser) starts
    // again in it; during a command capture, once the capture ends.
    void recognizersChanged();

    void voiceStarted(const Pipeline& p);
    void voiceEnded(const std::shared_ptr<WakeSpotter>& spotter);
    void scheduleDeferredStartCheck(const Pipeline& p);
    bool openWakeWindow(const Pipeline& p);
    void scheduleWakeWindowRestart(const Pipeline& p);
    void wakeDetected(const std::string& transcript);
    void commandUpdate(const std::string& text);
    void resetSilenceTimer();
    void scheduleSilenceCheck(double delay);
    void duckMusic();
    void restoreMusic();

    void windowEnded(const Pipeline& p, bool wasError);
    void windowRefused(const Pipeline& p);
    void checkDeafRecognizer(const WakeSpotter::WindowStats& stats, double elapsed);
    void configChanged();
    void startAudioStallTask(std::shared_ptr<VoiceAudio> audio);
    void triggerPipelineRebuild(const std::string& reason);
    bool musicPlaying() const;
    static void cancel(std::optional<CancelHandle>& work);

    Services services_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<Subscription> observers_;
    bool screenLocked_ = false;
    bool screenSleeping_ = false;
    bool lowPowerMode_ = false;
    int dictationActive_ = 0;
    std::shared_ptr<VoiceAudio> audio_;
    std::shared_ptr<WakeSpotter> spotter_;
    std::optional<std::string> locale_;
    bool localeIsFallback_ = false;
    bool recognizersChangedDuringCommand_ = false;
    bool voiceSegmentActive_ = false;
    std::optional<CancelHandle> silenceWork_;
    std::optional<CancelHandle> commandMaxWork_;
    bool loggedDropWhileSpeaking_ = false;
    std::optional<CancelHandle> wakeWindowWork_;
    int lastWordCount_ = 0;
    WakeWindowBackoff backoff_;
    double windowOpenedAt_;
    int consecErrorStreak_ = 0;
    std::optional<int> savedMusicVolume_;
    std::optional<int> savedSpotifyVolume_;
    bool isDuckingMusic_ = false;
    int duckGeneration_ = 0;
    std::optional<CancelHandle> unavailableWork_;
    std::optional<double> firstUnavailableAt_;
    std::optional<CancelHandle> stallTask_;
    double pipelineStartTime_;
    double lastRebuildTime_;
    int rebuildsThisMinute_ = 0;
    double minuteWindowStart_;
    double directInitialTimeout_ = 3.0;
    std::optional<CancelHandle> deferredStartWork_;
    int deafWindows_ = 0;
};

}  // namespace lf
