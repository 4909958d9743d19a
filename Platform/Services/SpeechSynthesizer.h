#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lf {

class AudioOut;
class AudioPlayer;
struct AudioClip;
class MainLoop;

// One voice the synthesiser can speak with.
struct SynthesisVoice {
    enum class Gender { unspecified, male, female };
    // Ordered: a higher quality compares greater.
    enum class Quality { standard, enhanced, premium };
    std::string identifier;  // what speak() selects it by
    std::string name;        // shown to the user
    std::string language;    // BCP-47 form, "en-US", "fr-FR", "fr"
    Gender gender = Gender::unspecified;
    Quality quality = Quality::standard;
    bool novelty = false;   // joke voices, never chosen for replies
    bool personal = false;  // the user's own recorded voice
    bool operator==(const SynthesisVoice&) const = default;
};

struct SpeechUtterance {
    std::string text;
    std::optional<SynthesisVoice> voice;  // none: the synthesiser's default voice
    double rate = 1.0;                    // multiple of the default speaking rate
    double pitchMultiplier = 1.0;         // 0.5 … 2
};

// Plays one clip on an output and tells once, on the main loop, when it has played to its end. stop() silences it
// and the end is never told. Main thread.
class ClipPlayback {
  public:
    ClipPlayback(AudioOut& out, MainLoop& loop);
    ~ClipPlayback();
    ClipPlayback(const ClipPlayback&) = delete;
    ClipPlayback& operator=(const ClipPlayback&) = delete;
    // False when the output cannot play the clip (nothing is told then).
    bool play(std::shared_ptr<const AudioClip> clip, std::function<void()> onEnd);
    void stop();
    bool isPlaying() const;

  private:
    void watch(double after);
    AudioOut& out_;
    MainLoop& loop_;
    std::shared_ptr<AudioPlayer> player_;
    std::function<void()> onEnd_;
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

// Text to speech. Utterances are spoken one after the other in the order given; every utterance ends with exactly
// one report: finished (spoken to its end; an utterance with nothing to say finishes at once) or cancelled (by
// stopSpeaking). Reports come on the main loop, never from inside speak() or stopSpeaking(). Main thread.
class SpeechSynthesizer {
  public:
    using UtteranceId = std::uint64_t;
    struct Delegate {
        std::function<void(UtteranceId)> didFinish;
        std::function<void(UtteranceId)> didCancel;
    };
    virtual ~SpeechSynthesizer() = default;
    // The installed voices.
    virtual std::vector<SynthesisVoice> voices() const = 0;
    // The synthesiser's own voice for a language ("fr-FR" or "fr"); none when it has none.
    virtual std::optional<SynthesisVoice> voiceForLanguage(const std::string& language) const = 0;
    virtual UtteranceId speak(const SpeechUtterance& utterance) = 0;
    // Silences the utterance being spoken at once (not at a word's end) and drops the queued ones.
    virtual void stopSpeaking() = 0;
    virtual bool isSpeaking() const = 0;
    void setDelegate(Delegate delegate) { delegate_ = std::move(delegate); }

    // The process's synthesiser: espeak-ng on the speech output (below).
    static SpeechSynthesizer& shared();

  protected:
    Delegate delegate_;
};

// Where speech is heard: the process's audio output, or, when LEDGEFINCH_FAKE_SPEAKER names a file, a silent output
// that keeps real time and writes everything spoken to that WAV file (end-to-end runs listen to it).
inline constexpr const char* kFakeSpeakerVariable = "LEDGEFINCH_FAKE_SPEAKER";
AudioOut& speechAudioOut();

// How espeak-ng's voice for the language ("en-us") says the text: IPA, the phonemes of a word separated by "_", the
// words by spaces, stress marks kept. None when espeak-ng cannot start.
std::optional<std::string> espeakPhonemes(const std::string& text, const std::string& language);

// A silent output that keeps real time like NullAudioOut and appends every clip it is asked to play to a WAV file
// (mono, the first clip's rate; later clips of other rates are resampled).
std::unique_ptr<AudioOut> makeRecordingAudioOut(std::filesystem::path file);

// espeak-ng. Its voices are each language's voice in a male and a female variant, standard quality (MBROLA voices,
// where installed, count as enhanced). Synthesis runs on a thread of its own; playing goes through the output.
class EspeakSynthesizer final : public SpeechSynthesizer {
  public:
    struct Options {
        AudioOut* out = nullptr;  // none: speechAudioOut()
        MainLoop* loop = nullptr;  // none: MainLoop::shared()
    };
    EspeakSynthesizer();
    explicit EspeakSynthesizer(Options options);
    ~EspeakSynthesizer() override;

    // False when the espeak-ng data is missing; every utterance then finishes at once, silently.
    bool available() const;
    std::vector<SynthesisVoice> voices() const override;
    std::optional<SynthesisVoice> voiceForLanguage(const std::string& language) const override;
    UtteranceId speak(const SpeechUtterance& utterance) override;
    void stopSpeaking() override;
    bool isSpeaking() const override;

    // Synthesises on the calling thread (tests, tools): 22.05 kHz mono samples; none when espeak-ng is missing.
    std::optional<AudioClip> synthesize(const SpeechUtterance& utterance);

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace lf
