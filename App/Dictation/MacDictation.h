#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/Dictation/DictationTranscript.h"
#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class AudioIn;
class AudioInputEngine;
class Defaults;
class FlowAudioBands;
class NotificationCenter;
class SpeechAudioRequest;
class SpeechRecognition;
class SpeechRecognitionTask;
class SpeechRecognizer;

// Posted when a recogniser starts recording and when it stops (default centre, no object).
inline constexpr const char* kDictationDidStart = "ledgeFinch.dictationDidStart";
inline constexpr const char* kDictationDidEnd = "ledgeFinch.dictationDidEnd";

// Where the wanted languages of "auto" come from, besides the last winning locale.
struct DictationLanguageSources {
    // The user's own language list, most wanted first ($LANGUAGE here).
    std::function<std::vector<std::string>()> globalLanguages;
    // The languages of the enabled keyboard layouts.
    std::function<std::vector<std::string>()> keyboardLanguages;
    // The process's preferred languages (its locale).
    std::function<std::vector<std::string>()> preferredLanguages;
    // The region of the current locale ("BR"), empty when it has none.
    std::function<std::string()> currentRegion;
    // Display name of an identifier in the current locale; empty when there is none.
    std::function<std::string(const std::string&)> displayName;

    // The desktop's: $LANGUAGE, no keyboard languages (X keyboard layouts name no language), the locale of
    // LC_ALL/LANG, ICU's names.
    static DictationLanguageSources desktop();
};

// The system speech recogniser of a dictation and of the chat's microphone: records the microphone and recognises
// it with up to three locales at once, showing a leading candidate's words while the user speaks and keeping the
// most confident one at the end. One instance per recording (shared_ptr: reports hold it weakly). Main thread.
class MacDictation : public ObservableObject, public std::enable_shared_from_this<MacDictation> {
  public:
    struct Services {
        SpeechRecognition* speech = nullptr;
        AudioIn* audio = nullptr;
        Defaults* defaults = nullptr;
        NotificationCenter* center = nullptr;
        DictationLanguageSources languages;
        // Seconds finish() waits for final results.
        double finishTimeout = 1.5;

        // The process's, installed by the composition root.
        static Services& shared();
        static Installed<Services>& installed();
    };

    struct Candidate;

    MacDictation();
    explicit MacDictation(Services services);
    ~MacDictation() override;

    // Observed; each announces only a change of value.
    Published<bool> isRecording{false, this};
    Published<std::string> transcript{"", this};
    Published<std::string> prefix{"", this};
    // "auto" or a locale identifier; every assignment is stored under "dictationLanguage".
    Published<std::string> language{"auto", this};

    // Fed with every microphone buffer while recording; set before start().
    std::shared_ptr<FlowAudioBands> bands;

    // Starts recording after the text already there; does nothing when recording. A failure leaves isRecording
    // false.
    Task<void> start(std::string from);
    // Ends the recording and gives prefix + the best candidate's words; at once when not recording.
    Task<std::string> finish();
    // Ends the recording at once without choosing a candidate.
    void tearDown();

    bool isFinishing() const { return isFinishing_; }
    size_t candidateCount() const;
    int lead() const { return lead_; }
    // The locale identifiers of the running candidates, in order.
    std::vector<std::string> candidateLocales() const;

    // Identifiers of every supported locale, sorted by display name.
    static std::vector<std::string> allLanguages();
    static std::vector<std::string> allLanguages(Services& services);
    // Display name in the current locale (or the identifier), first letter upper-cased.
    static std::string name(const std::string& identifier);
    static std::string name(const std::string& identifier, const DictationLanguageSources& languages);
    // The locales "auto" uses now, at most three.
    static std::vector<std::string> automaticLocales();
    static std::vector<std::string> automaticLocales(Services& services);
    // The user's own languages (their language codes, most wanted first) that no supported locale speaks.
    static std::vector<std::string> unheardLanguages(Services& services);
    // The same against another recogniser's locales (the on-device model's).
    static std::vector<std::string> unheardLanguages(Services& services, const std::vector<std::string>& heardLocales);

    // The supported locale a wanted identifier stands for, if any (region rules below "auto").
    static std::optional<std::string> match(const std::string& wanted, const std::vector<std::string>& supported,
                                            const std::string& currentRegion);

    // The report of one candidate's recognition, as the main thread receives it.
    void update(size_t index, const std::optional<std::string>& words, const std::vector<DictationTranscript::Piece>& pieces,
                float confidence, bool final, bool failed);

  private:
    void setIf(Published<bool>& p, bool v);
    void setIf(Published<std::string>& p, const std::string& v);
    std::vector<std::shared_ptr<Candidate>> makeCandidates(const std::vector<std::string>& locales);
    bool startEngine();
    Candidate* bestCandidate();
    void resumeFinishing();

    Services services_;
    std::unique_ptr<AudioInputEngine> engine_;
    std::vector<std::shared_ptr<Candidate>> candidates_;
    int lead_ = 0;
    std::optional<Signal<bool>> finishing_;
    // The text of the finish in progress, for a second caller, which waits for the same answer.
    std::optional<Signal<std::string>> finished_;
    bool isFinishing_ = false;
    bool tapInstalled_ = false;
    TaskHandle finishTimer_;
    uint64_t generation_ = 0;
};

}  // namespace lf
