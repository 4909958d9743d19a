/*
 * Speaks queued replies one at a time, as a fetched clip or through the system synthesiser, and
 * picks the system voice. Enqueuing starts the chain only when nothing is being said; after that
 * the end of each reply, from either route, leads back to playNext until the queue is empty and
 * the delayed finish notice is set. Callbacks can arrive after a stop or after destruction, so
 * they check a liveness token, a generation count or the utterance id before touching the queue.
 */
#include "App/Voice/VoiceSpeaker.h"

#include <algorithm>
#include <cctype>

#include "App/Voice/ElevenLabsTTS.h"
#include "App/Voice/VoiceGenderNames.h"
#include "App/Voice/VoiceSettings.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Services/AudioOut.h"

namespace lf {

namespace {

// The unsigned char parameter matters: tolower is undefined for negative values, which a plain
// char can hold for non-ASCII bytes.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return s;
}

// "fr-CA", "fr_CA" or "fr" → language "fr" and the full form "fr-CA" (the language alone without a region).
std::pair<std::string, std::string> languageAndFull(const std::string& locale) {
    const size_t cut = locale.find_first_of("-_");
    const std::string lang = lower(locale.substr(0, cut));
    if (cut == std::string::npos) return {lang, lang};
    std::string region = locale.substr(cut + 1);
    // Cuts off whatever follows the region: "fr_CA.UTF-8" leaves "CA", so the pair is "fr" and
    // "fr-CA".
    region = region.substr(0, region.find_first_of("-_@."));
    std::transform(region.begin(), region.end(), region.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return {lang, region.empty() ? lang : lang + "-" + region};
}

}  // namespace

Installed<VoiceSpeaker>& VoiceSpeaker::installed() {
    static Installed<VoiceSpeaker> slot("VoiceSpeaker");
    return slot;
}

// The synthesiser, audio output and defaults must be set, since they are dereferenced without a
// check. The loop is bound before the clip player, which is built with it.
VoiceSpeaker::VoiceSpeaker(Services services)
    : services_(std::move(services)),
      loop_(services_.loop ? *services_.loop : MainLoop::shared()),
      playback_(*services_.out, loop_) {
    std::weak_ptr<bool> alive = alive_;
    SpeechSynthesizer::Delegate d;
    d.didFinish = [this, alive](SpeechSynthesizer::UtteranceId id) {
        // stopPlayback clears the current id, so a late finish from a silenced utterance matches
        // nothing and cannot advance the queue.
        if (alive.expired() || currentUtterance_ != id) return;
        replyEnded();
    };
    // A cancel comes only from stopPlayback(), which has already put everything back.
    d.didCancel = [](SpeechSynthesizer::UtteranceId) {};
    services_.synth->setDelegate(std::move(d));
}

// Dropping the token turns callbacks still waiting in the loop or the clip player into no-ops; the
// empty delegate detaches the synthesiser.
VoiceSpeaker::~VoiceSpeaker() {
    alive_.reset();
    services_.synth->setDelegate({});
}

// The speak setting is read here only, so turning it off drops new replies while those already
// queued are still said.
void VoiceSpeaker::enqueue(const std::string& text, std::optional<std::string> locale) {
    if (!VoiceSettings::speakEnabled(*services_.defaults)) return;
    Item item{text, std::move(locale), nullptr};
    const std::string engine = services_.defaults->stringValue("voiceTTSEngine", "system");
    if (engine == "elevenlabs" && services_.elevenLabs && services_.elevenLabsKey && services_.elevenLabsKey()) {
        // Fetched now, while earlier replies are still being said, so it is usually ready when its turn comes.
        auto clip = std::make_shared<PendingClip>();
        // Held weakly so that the fetch does not keep a dropped reply's clip alive; a late answer
        // then finds nothing and returns.
        std::weak_ptr<PendingClip> weak = clip;
        clip->request = services_.elevenLabs->audio(text, [weak](std::optional<std::string> data) {
            auto c = weak.lock();
            if (!c) return;
            c->done = true;
            c->data = std::move(data);
            // No handler is set until the reply's turn comes; before that, the done flag tells
            // playNext that the result is in. The data is stored first because the handler reads
            // it.
            if (auto ready = std::move(c->onReady)) ready();
        });
        item.audio = std::move(clip);
    }
    queue_.push_back(std::move(item));
    if (!isSpeaking_) playNext();
}

// Takes the next reply, or ends the run when none is left. isSpeaking_ stays true between replies,
// so an enqueue in that gap only adds to the queue.
void VoiceSpeaker::playNext() {
    if (queue_.empty()) {
        isSpeaking_ = false;
        finished();
        return;
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    isSpeaking_ = true;
    if (!item.audio) {
        speakSystem(item.text, item.locale);
        return;
    }
    const int g = generation_;
    waitingForAudio_ = true;
    std::weak_ptr<bool> alive = alive_;
    awaited_ = item.audio;
    std::weak_ptr<PendingClip> weakClip = awaited_;
    // Text and locale are copied because the item is gone when this runs. The clip is held weakly,
    // since it will own this handler itself; awaited_ keeps it alive meanwhile.
    auto arrived = [this, alive, g, weakClip, text = item.text, locale = item.locale] {
        auto clip = weakClip.lock();
        if (!clip || alive.expired() || generation_ != g) return;  // silenced meanwhile: the clip is dropped
        awaited_.reset();
        waitingForAudio_ = false;
        // A failed fetch, a missing decoder, undecodable bytes or a refused play all fall through
        // to the system voice, so the reply is still said.
        if (clip->data && services_.decode) {
            if (auto decoded = services_.decode(*clip->data)) {
                std::weak_ptr<bool> alive2 = alive_;
                if (playback_.play(std::make_shared<const AudioClip>(std::move(*decoded)), [this, alive2] {
                        if (!alive2.expired()) replyEnded();
                    })) {
                    playingClip_ = true;
                    return;
                }
            }
        }
        speakSystem(text, locale);
    };
    // A clip that is already here goes through the loop too, so playback starts after playNext has
    // returned.
    if (awaited_->done)
        loop_.post(std::move(arrived));
    else
        awaited_->onReady = std::move(arrived);
}

// Waits 150 ms, then reports the end unless a stop changed the generation or a new reply began in
// the meantime; that reply's own run then reports instead.
void VoiceSpeaker::finished() {
    const int g = generation_;
    std::weak_ptr<bool> alive = alive_;
    loop_.postAfter(0.15, [this, alive, g] {
        if (alive.expired() || generation_ != g || isSpeaking_) return;
        if (onDidFinish) onDidFinish();
    });
}

// Gender and pitch are read when the reply is spoken, not when it was queued. The returned id is
// what didFinish is later compared with.
void VoiceSpeaker::speakSystem(const std::string& text, const std::optional<std::string>& locale) {
    const std::string gender = services_.defaults->stringValue("voiceElevenGender", "female");
    SpeechUtterance u;
    u.text = text;
    u.pitchMultiplier = VoiceSettings::pitch(*services_.defaults, gender);
    u.rate = 1.1;  // a little quicker than the synthesiser's default
    u.voice = bestVoice(locale, gender);
    currentUtterance_ = services_.synth->speak(u);
}

// Shared end of both routes. The state of the finished reply is cleared before the next one sets
// its own.
void VoiceSpeaker::replyEnded() {
    currentUtterance_.reset();
    playingClip_ = false;
    playNext();
}

// The generation goes up first, so handlers and finish notices already posted see a mismatch.
// Queue, awaited clip and utterance id are cleared before the player and synthesiser are stopped,
// so a callback raised by stopping them finds nothing to continue.
void VoiceSpeaker::stopPlayback() {
    ++generation_;
    for (auto& item : queue_)
        if (item.audio) item.audio->request.cancel();
    queue_.clear();
    if (awaited_) {
        awaited_->onReady = nullptr;
        awaited_->request.cancel();
        awaited_.reset();
    }
    currentUtterance_.reset();
    waitingForAudio_ = false;
    isSpeaking_ = false;
    playback_.stop();
    playingClip_ = false;
    services_.synth->stopSpeaking();
}

// System speech is asked of the synthesiser itself; clips, waiting and the queue are tracked here.
bool VoiceSpeaker::isBusy() const {
    return services_.synth->isSpeaking() || playingClip_ || waitingForAudio_ || !queue_.empty();
}

std::optional<SynthesisVoice> VoiceSpeaker::bestVoice(const std::optional<std::string>& locale,
                                                      const std::string& gender) {
    if (!locale) return std::nullopt;
    const std::string key = *locale + "|" + gender;
    if (auto it = voiceCache_.find(key); it != voiceCache_.end()) return it->second;
    SpeechSynthesizer* synth = services_.synth;
    auto voice = findBestVoice(synth->voices(), *locale, gender,
                               [synth](const std::string& language) { return synth->voiceForLanguage(language); });
    // A missing voice is cached as well, so the search is not repeated until voicesChanged empties
    // the cache.
    voiceCache_[key] = voice;
    return voice;
}

// Uses the same cached choice as speakSystem, so the label names the voice that would be heard for
// that pair.
std::string VoiceSpeaker::voiceName(const std::string& locale, const std::string& gender) {
    const auto voice = bestVoice(locale, gender);
    if (!voice) return "\u2014";
    switch (voice->quality) {
        case SynthesisVoice::Quality::enhanced:
            return voice->name + " (Enhanced)";
        case SynthesisVoice::Quality::premium:
            return voice->name + " (Premium)";
        default:
            return voice->name;
    }
}

std::optional<SynthesisVoice> VoiceSpeaker::findBestVoice(
    const std::vector<SynthesisVoice>& installed, const std::string& locale, const std::string& gender,
    const std::function<std::optional<SynthesisVoice>(const std::string&)>& fallback) {
    const auto [lang, full] = languageAndFull(locale);
    if (lang.empty()) return std::nullopt;
    std::vector<const SynthesisVoice*> candidates;
    for (const auto& v : installed) {
        if (v.novelty || v.personal) continue;
        const std::string l = lower(v.language);
        // The hyphen keeps a longer code that merely starts with the same letters from matching:
        // "fr" accepts "fr-CA" but not "fro-FR".
        if (l == lang || l.rfind(lang + "-", 0) == 0) candidates.push_back(&v);
    }
    if (candidates.empty()) return fallback ? fallback(full) : std::nullopt;
    const bool male = gender == "male";
    const auto wanted = male ? SynthesisVoice::Gender::male : SynthesisVoice::Gender::female;
    std::vector<const SynthesisVoice*> matching;
    for (const auto* v : candidates) {
        if (v->gender == SynthesisVoice::Gender::unspecified) {
            if (VoiceGenderNames::gender(v->name, v->identifier) == std::optional<std::string>(male ? "male" : "female"))
                matching.push_back(v);
        } else if (v->gender == wanted) {
            matching.push_back(v);
        }
    }
    // Language outweighs gender: without a voice of the wanted gender, every candidate of that
    // language competes.
    const auto& pool = matching.empty() ? candidates : matching;
    const SynthesisVoice* best = pool.front();
    const std::string fullLower = lower(full);
    for (const auto* v : pool) {
        // For "fr-FR", a "fr-CA" voice of higher quality beats a plain "fr-FR" one, while at equal
        // quality "fr-FR" wins. On a full tie the earlier installed voice stays.
        if (v->quality > best->quality ||
            (v->quality == best->quality && lower(v->language) == fullLower && lower(best->language) != fullLower))
            best = v;
    }
    // Returned as a copy, because the pointers lead into the caller's list, which may be a
    // temporary.
    return *best;
}

}  // namespace lf
