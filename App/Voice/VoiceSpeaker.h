#pragma once
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Services/SpeechSynthesizer.h"

namespace lf {

class AudioOut;
class Defaults;
class ElevenLabsTTS;

// Says the assistant's replies aloud, one after the other: each with a system voice chosen per language and
// gender, or as an ElevenLabs clip when the user chose that engine and stored its key (a clip that cannot be had is
// spoken with the system voice instead). Main thread.
class VoiceSpeaker {
  public:
    struct Services {
        SpeechSynthesizer* synth = nullptr;
        AudioOut* out = nullptr;  // where clips play
        Defaults* defaults = nullptr;
        MainLoop* loop = nullptr;  // none: MainLoop::shared()
        // The stored "elevenlabs-api-key", when there is one.
        std::function<std::optional<std::string>()> elevenLabsKey;
        ElevenLabsTTS* elevenLabs = nullptr;  // none: only system voices
        // Decodes a clip's MP3 bytes; none: clips are never playable.
        std::function<std::optional<AudioClip>(const std::string&)> decode;
    };

    explicit VoiceSpeaker(Services services);
    ~VoiceSpeaker();
    VoiceSpeaker(const VoiceSpeaker&) = delete;
    VoiceSpeaker& operator=(const VoiceSpeaker&) = delete;

    static Installed<VoiceSpeaker>& installed();
    static VoiceSpeaker& shared() { return installed().get(); }

    // Adds a reply (locale "fr-FR" form; none: the default voice) and starts speaking when idle.
    void enqueue(const std::string& text, std::optional<std::string> locale);
    // Silences the speaker at once and forgets every queued reply; onDidFinish is not called for them.
    void stopPlayback();
    // Speaking, playing a clip, waiting for one, or replies queued.
    bool isBusy() const;
    // Called 150 ms after the last queued reply ended (not after a stop).
    std::function<void()> onDidFinish;

    // The system voice used for a locale and gender ("male"; anything else is female), cached per pair.
    std::optional<SynthesisVoice> bestVoice(const std::optional<std::string>& locale, const std::string& gender);
    // The label the settings show: the name, with " (Enhanced)" or " (Premium)"; "—" without a voice.
    std::string voiceName(const std::string& locale, const std::string& gender);
    // Drops the cached choices (the installed voices changed).
    void voicesChanged() { voiceCache_.clear(); }

    // The choice among installed voices: same language, the wanted gender (declared, or judged by name), then
    // quality, then the exact region; `fallback` is the synthesiser's voice for a language, used without candidates.
    static std::optional<SynthesisVoice> findBestVoice(
        const std::vector<SynthesisVoice>& installed, const std::string& locale, const std::string& gender,
        const std::function<std::optional<SynthesisVoice>(const std::string&)>& fallback);

  private:
    struct PendingClip {
        bool done = false;
        std::optional<std::string> data;
        CancelHandle request;
        std::function<void()> onReady;
    };
    struct Item {
        std::string text;
        std::optional<std::string> locale;
        std::shared_ptr<PendingClip> audio;
    };

    void playNext();
    void finished();
    void speakSystem(const std::string& text, const std::optional<std::string>& locale);
    void replyEnded();

    Services services_;
    MainLoop& loop_;
    ClipPlayback playback_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool isSpeaking_ = false;
    std::optional<SpeechSynthesizer::UtteranceId> currentUtterance_;
    bool playingClip_ = false;
    bool waitingForAudio_ = false;
    std::deque<Item> queue_;
    std::shared_ptr<PendingClip> awaited_;  // the clip the current reply waits for
    int generation_ = 0;
    std::map<std::string, std::optional<SynthesisVoice>> voiceCache_;
};

}  // namespace lf
