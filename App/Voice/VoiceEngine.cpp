/*
 * Keeps the microphone listening for a wake phrase, then captures the command that follows and
 * posts its transcript. startAudioPipeline() ties a VoiceAudio, which reports voice start and end,
 * to a WakeSpotter, which receives the sound in recognition windows and reports the wake phrase
 * and the command's words. The pipeline runs only while runGateOpen() holds, and each change of a
 * condition starts or stops it. isListeningForCommand separates waiting from capturing, and
 * endCommand() is the one way out of a capture. Errors, stalls and silent recognisers lead to
 * triggerPipelineRebuild(), which limits how often it restarts. Delayed work goes through after(),
 * which does nothing once the engine is gone.
 */
#include "App/Voice/VoiceEngine.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "App/Dictation/MacDictation.h"
#include "App/State/AppState.h"
#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceAudio.h"
#include "App/Voice/VoiceWakeFilter.h"
#include "App/Voice/WakePhrase.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Locale.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/SpeechRecognizer.h"

namespace lf {

namespace {

// Makes any "time since" infinite, so the first rebuild is not held back by the five-second gap
// and opens its own minute.
constexpr double kDistantPast = -std::numeric_limits<double>::infinity();
// Seconds a wake window's final result is awaited after the voice ended.
constexpr double kFinalResultWait = 10;

void log(const std::string& line) {
    appendAppLog("[Voice] " + line);
}

// Counts the non-empty runs between spaces, so doubled, leading or trailing spaces add nothing:
// "play  music" gives 2.
int wordCount(const std::string& text) {
    int count = 0;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) ++count;
        start = end + 1;
    }
    return count;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    // Text of blanks only ends here; substr would throw on a start of npos.
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::string fixed(double value, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*f", digits, value);
    return buf;
}

}  // namespace

Installed<VoiceEngine>& VoiceEngine::installed() {
    static Installed<VoiceEngine> slot("VoiceEngine");
    return slot;
}

const std::vector<std::pair<std::string, std::string>>& VoiceEngine::recognitionWords() {
    static const std::vector<std::pair<std::string, std::string>> words{{"yarvo", "Y AA R V OW"}};
    return words;
}

const std::vector<std::string>& VoiceEngine::cancelPhrases() {
    // Matched against the whole normalised command, so "cancel" ends the turn while a longer
    // sentence containing it does not.
    static const std::vector<std::string> phrases{"annule", "annuler", "cancel", "laisse tomber", "never mind"};
    return phrases;
}

// May start listening before it returns, so the services passed in must be ready for use by then.
VoiceEngine::VoiceEngine(Services services)
    : services_(std::move(services)),
      windowOpenedAt_(kDistantPast),
      pipelineStartTime_(kDistantPast),
      lastRebuildTime_(kDistantPast),
      minuteWindowStart_(kDistantPast) {
    isEnabled = services_.defaults && services_.defaults->boolValue("voiceEnabled", false);
    lowPowerMode_ = services_.lowPowerMode && services_.lowPowerMode();
    log("build " + services_.buildId);
    if (services_.center) {
        // Observers hold a weak reference, so a notification that arrives after destruction
        // returns before touching this.
        std::weak_ptr<bool> alive = alive_;
        observers_.push_back(services_.center->addObserver(kDictationDidStart, [this, alive](const std::any&) {
            if (alive.expired()) return;
            // A count and not a flag, so overlapping dictations work: after two starts and one end
            // the engine is still paused.
            ++dictationActive_;
            updatePause();
        }));
        observers_.push_back(services_.center->addObserver(kDictationDidEnd, [this, alive](const std::any&) {
            if (alive.expired()) return;
            // Held at 0 because a stray end would otherwise give -1, and the next start would
            // bring it to 0 and not pause the engine.
            dictationActive_ = dictationActive_ <= 1 ? 0 : dictationActive_ - 1;
            updatePause();
        }));
    }
    if (services_.watchRecognizers) {
        // Posted: the model's state announces a change before it is stored.
        observers_.push_back(services_.watchRecognizers([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            // Checked again inside, since the engine may be destroyed between the post and its
            // turn.
            MainLoop::shared().post([this, alive] {
                if (!alive.expired()) recognizersChanged();
            });
        }));
    }
    if (runGateOpen()) startAudioPipeline();
}

VoiceEngine::~VoiceEngine() {
    *alive_ = false;
    // Released first, so every weak copy expires and pending callbacks do nothing while the rest
    // is taken down. This also covers delayed work whose handle was not kept, such as the window
    // retries.
    alive_.reset();
    detachPipeline(audio_, spotter_);
    for (auto* work : {&silenceWork_, &commandMaxWork_, &wakeWindowWork_, &unavailableWork_, &stallTask_,
                       &deferredStartWork_})
        cancel(*work);
}

std::vector<std::string> VoiceEngine::commandHints(const std::vector<std::string>& pillNames) {
    std::vector<std::string> hints = pillNames;
    for (auto& phrase : IntentParser::recognitionPhrases(pillNames)) hints.push_back(std::move(phrase));
    return hints;
}

// The complete list, with the spotter's fixed hints in front. startAudioPipeline() hands the
// spotter commandHints() alone, as additional strings.
std::vector<std::string> VoiceEngine::recognitionHints(const std::vector<std::string>& pillNames) {
    std::vector<std::string> hints = WakeSpotter::fixedHints();
    for (auto& hint : commandHints(pillNames)) hints.push_back(std::move(hint));
    return hints;
}

template <class F>
CancelHandle VoiceEngine::after(double seconds, F fn) {
    // The weak reference is tested when the timer fires. A caller that drops the handle can no
    // longer cancel the work, so its function must check for itself that it still applies.
    std::weak_ptr<bool> alive = alive_;
    return MainLoop::shared().postAfter(seconds, [alive, fn = std::move(fn)]() mutable {
        if (!alive.expired()) fn();
    });
}

double VoiceEngine::now() const {
    // Monotonic, so a change of the system's time does not disturb the intervals measured here.
    return Clock::shared().monotonic();
}

void VoiceEngine::cancel(std::optional<CancelHandle>& work) {
    if (work) work->cancel();
    // Emptying the handle matters: voiceStarted() takes an empty one to mean that no check is
    // pending.
    work.reset();
}

// Must hold before a pipeline is started. startAudioPipeline() does not test it, so its callers
// do.
bool VoiceEngine::runGateOpen() const {
    return isEnabled.get() && !screenLocked_ && !screenSleeping_ && !lowPowerMode_ && dictationActive_ <= 0;
}

void VoiceEngine::setEnabled(bool on) {
    // Set before handleEnabledChanged(), which reads it through runGateOpen().
    isEnabled = on;
    if (services_.defaults) services_.defaults->setBool("voiceEnabled", on);
    handleEnabledChanged();
    // Switched off, the recogniser's loaded models are not kept for a next window.
    if (!on && services_.speech) services_.speech->releaseUnused();
}

void VoiceEngine::setScreenLocked(bool locked) {
    screenLocked_ = locked;
    updatePause();
}

void VoiceEngine::setScreenSleeping(bool sleeping) {
    screenSleeping_ = sleeping;
    updatePause();
}

void VoiceEngine::setLowPowerMode(bool on) {
    lowPowerMode_ = on;
    updatePause();
}

void VoiceEngine::handleEnabledChanged() {
    if (runGateOpen())
        startAudioPipeline();
    else
        stopAudioPipeline();
}

// Can be repeated without harm: a start returns at once while a pipeline runs, and a stop with
// none has nothing to take down.
void VoiceEngine::updatePause() {
    const bool paused = screenLocked_ || screenSleeping_ || lowPowerMode_ || dictationActive_ > 0;
    if (!paused) {
        if (isEnabled.get()) startAudioPipeline();
    } else {
        stopAudioPipeline();
    }
}

std::string VoiceEngine::spokenLanguage() const {
    const std::string wanted =
        services_.defaults ? services_.defaults->stringValue("voiceListenLanguage", "auto") : "auto";
    // Any setting other than the two languages, "auto" included, follows the system's language.
    return wanted == "fr" || wanted == "en" ? wanted : Locale::current().languageCode();
}

// Tries the variants of the chosen language, then the automatic list, then en-US and fr-FR as a
// last resort. The first one that works on the device and is available wins. With "fr" wanted and
// only en-US usable, the result is en-US marked as a fallback.
std::optional<VoiceEngine::Listening> VoiceEngine::suitableLocale() {
    const std::string wanted =
        services_.defaults ? services_.defaults->stringValue("voiceListenLanguage", "auto") : "auto";
    std::vector<std::string> candidates;
    if (wanted == "fr") candidates = {"fr-FR", "fr-CA"};
    if (wanted == "en") candidates = {"en-US", "en-GB", "en-AU"};
    if (services_.automaticLocales)
        for (auto& l : services_.automaticLocales()) candidates.push_back(l);
    const std::string spoken = spokenLanguage();
    candidates.push_back("en-US");
    candidates.push_back("fr-FR");
    if (!services_.speech) return std::nullopt;
    for (size_t i = 0; i < candidates.size(); ++i) {
        auto recognizer = services_.speech->makeRecognizer(candidates[i]);
        if (!recognizer || !recognizer->supportsOnDeviceRecognition() || !recognizer->isAvailable()) continue;
        const std::string language = candidates[i].substr(0, candidates[i].find_first_of("-_"));
        // Only the language part is compared, so fr-CA is no fallback for "fr". An unknown spoken
        // language never marks one.
        return Listening{candidates[i], !spoken.empty() && language != spoken};
    }
    return std::nullopt;
}

void VoiceEngine::recognizersChanged() {
    if (!runGateOpen()) return;  // the next start chooses
    // A rebuild now would cut the speaker off, so it is noted and endCommand() posts the check
    // again.
    if (isListeningForCommand.get()) {
        recognizersChangedDuringCommand_ = true;
        return;
    }
    recognizersChangedDuringCommand_ = false;
    // Without a pipeline a start is tried only if a missing recogniser was the cause. A microphone
    // that failed to start is not retried from here.
    if (!audio_) {
        if (recognizerUnavailable.get()) startAudioPipeline();
        return;
    }
    const auto best = suitableLocale();
    // The same choice as before leaves the running pipeline alone. If nothing suits any more, the
    // restart below ends with recognizerUnavailable set.
    if (best && locale_ && best->locale == *locale_) return;
    log("recognizers changed — listening in " + (best ? best->locale : std::string("nothing")) + " now");
    stopAudioPipeline();
    startAudioPipeline();
}

// audio_, spotter_ and the start time are stored only after the capture has started, so a non-null
// audio_ means a running pipeline.
void VoiceEngine::startAudioPipeline() {
    if (audio_) return;
    const auto listening = suitableLocale();
    localeIsFallback_ = listening && listening->fallback;
    if (!listening) {
        recognizerUnavailable = true;
        log("no suitable on-device recognizer — voice disabled");
        return;
    }
    if (listening->fallback) log("no recognizer for the wanted language — listening in " + listening->locale);
    recognizerUnavailable = false;
    audioError = std::nullopt;
    locale_ = listening->locale;
    const std::string locale = listening->locale;
    auto audio = std::make_shared<VoiceAudio>(*services_.audio);
    auto spotter = std::make_shared<WakeSpotter>(*services_.speech);
    spotter->additionalContextualStrings = commandHints(services_.pillNames);
    // Callbacks below capture this copy, so the audio and the spotter hold references to
    // themselves and each other. detachPipeline() must clear the callbacks, or neither is freed.
    const Pipeline p{audio, spotter, locale};
    std::weak_ptr<bool> alive = alive_;
    // Wraps a callback so that it runs only while the engine exists, whatever its arguments.
    auto guard = [alive](auto fn) {
        return [alive, fn](auto&&... args) {
            if (!alive.expired()) fn(std::forward<decltype(args)>(args)...);
        };
    };
    spotter->onWake = guard([this](const std::string& t) { wakeDetected(t); });
    spotter->onCommandUpdate = guard([this](const std::string& t) { commandUpdate(t); });
    spotter->onCommandEnd = guard([this] { endCommand(true); });
    spotter->onWakeWindowEnded = guard([this, p](bool wasError) { windowEnded(p, wasError); });
    audio->onMicLevel = guard([this](double level) { micLevel = level; });
    audio->onConfigChange = guard([this] { configChanged(); });
    audio->onVoiceStart = guard([this, p] { voiceStarted(p); });
    audio->onVoiceEnd = guard([this, spotter] { voiceEnded(spotter); });
    // Weak, so the buffer callback does not keep the spotter alive. It also touches no member of
    // the engine, as it runs on the capture thread.
    std::weak_ptr<WakeSpotter> weakSpotter = spotter;
    audio->onBuffer = [weakSpotter](const AudioPCMBuffer& buffer) {
        if (auto s = weakSpotter.lock()) s->append(buffer);
    };
    try {
        audio->start();
    } catch (const VoiceAudio::StartError& e) {
        log("pipeline start failed: " + e.domain + "/" + std::to_string(e.code) + " " + e.description);
        // Kept for display as "domain/code: description". The local objects are then detached,
        // since the members were never set.
        audioError = e.domain + "/" + std::to_string(e.code) + ": " + e.description;
        detachPipeline(audio, spotter);
        locale_.reset();
        return;
    }
    audio_ = audio;
    spotter_ = spotter;
    // Gives the new pipeline its grace periods: 1 second in configChanged() and 2 in the stall
    // check.
    pipelineStartTime_ = now();
    startAudioStallTask(audio);
}

// Takes the objects as arguments because a failed start has to detach ones that never became
// members. Clearing the callbacks also breaks the reference cycles made in startAudioPipeline().
void VoiceEngine::detachPipeline(const std::shared_ptr<VoiceAudio>& audio, const std::shared_ptr<WakeSpotter>& spotter) {
    if (audio) {
        // Stopped before its callbacks are cleared: the capture thread reads onBuffer until stop() returns.
        audio->stop();
        audio->onVoiceStart = nullptr;
        audio->onVoiceEnd = nullptr;
        audio->onBuffer = nullptr;
        audio->onMicLevel = nullptr;
        audio->onConfigChange = nullptr;
    }
    if (spotter) {
        spotter->onWake = nullptr;
        spotter->onCommandUpdate = nullptr;
        spotter->onCommandEnd = nullptr;
        spotter->onWakeWindowEnded = nullptr;
    }
}

void VoiceEngine::stopAudioPipeline() {
    // Read before endCommand(), which clears the flag.
    const bool wasCapturing = isListeningForCommand.get();
    // Comes first because it still needs audio_ and spotter_. The words heard so far are
    // discarded.
    endCommand(false);
    // The island waits for the end of a capture it was told of; without it it would stay on the listening page.
    if (wasCapturing && services_.center) services_.center->post(kVoiceFinished);
    cancel(wakeWindowWork_);
    cancel(unavailableWork_);
    firstUnavailableAt_.reset();
    cancel(stallTask_);
    cancel(deferredStartWork_);
    // The callbacks are cleared before the window is ended, so nothing that ending reports comes
    // back into the engine.
    detachPipeline(audio_, spotter_);
    if (spotter_) spotter_->endWindow();
    audio_.reset();
    spotter_.reset();
    locale_.reset();
    voiceSegmentActive_ = false;
    backoff_.streak = 0;
    consecErrorStreak_ = 0;
}

// MARK: windows and capture

void VoiceEngine::voiceStarted(const Pipeline& p) {
    // While the application itself speaks, the microphone may be hearing that voice. The start is
    // put off, not dropped, and looked at again every 0.3 seconds.
    if (services_.speakerBusy && services_.speakerBusy()) {
        log("vad start deferred (speaker active)");
        if (!deferredStartWork_) scheduleDeferredStartCheck(p);
        return;
    }
    log("vad start");
    voiceSegmentActive_ = true;
    // A new stretch of voice begins with clean streaks, which also lifts an earlier decision to
    // give up.
    backoff_.streak = 0;
    consecErrorStreak_ = 0;
    openWakeWindow(p);
}

void VoiceEngine::scheduleDeferredStartCheck(const Pipeline& p) {
    deferredStartWork_ = after(0.3, [this, p] {
        deferredStartWork_.reset();
        if (services_.speakerBusy && services_.speakerBusy()) {
            scheduleDeferredStartCheck(p);
            return;
        }
        // Things may have changed during the wait: the pipeline was replaced, a command began, or
        // a window is already open.
        if (audio_ != p.audio || isListeningForCommand.get() || p.spotter->active()) return;
        log("vad start (deferred)");
        p.audio->pendingVADReset = true;
        voiceSegmentActive_ = true;
        backoff_.streak = 0;
        consecErrorStreak_ = 0;
        openWakeWindow(p);
    });
}

bool VoiceEngine::openWakeWindow(const Pipeline& p) {
    // The preroll goes in with the window, so sound from before it opened is recognised too.
    auto preroll = p.audio->takePreroll();
    if (p.spotter->beginWindow(p.locale, preroll, false)) {
        windowOpenedAt_ = now();
        // An accepted window ends the period of refusals that windowRefused() measures.
        firstUnavailableAt_.reset();
        cancel(unavailableWork_);
        log("window open");
        scheduleWakeWindowRestart(p);
        return true;
    }
    windowRefused(p);
    return false;
}

void VoiceEngine::scheduleWakeWindowRestart(const Pipeline& p) {
    cancel(wakeWindowWork_);
    // Long speech is cut into windows of 20 seconds. openWakeWindow() schedules the next cut, so
    // this goes on until the voice ends or a command begins.
    wakeWindowWork_ = after(20, [this, p] {
        if (isListeningForCommand.get()) return;
        auto stats = p.spotter->endWindow();
        log("window close (20s) " + stats.describe());
        openWakeWindow(p);
    });
}

void VoiceEngine::voiceEnded(const std::shared_ptr<WakeSpotter>& spotter) {
    log("vad end");
    // Cleared before the window is finished, so that windowEnded() does not open another after the
    // voice has stopped.
    voiceSegmentActive_ = false;
    cancel(unavailableWork_);
    firstUnavailableAt_.reset();
    cancel(wakeWindowWork_);
    if (isListeningForCommand.get()) return;
    if (spotter->phase() == WakeSpotter::Phase::command) return;
    // Measured now and not in the callback, or the wait for the final result would count as part
    // of the window and distort the test for a deaf recogniser.
    const double elapsed = now() - windowOpenedAt_;
    // The recogniser may lag behind the voice (a busy machine): its final result, which may hold the wake phrase,
    // is awaited for a while before the window counts as closed.
    std::weak_ptr<bool> alive = alive_;
    std::weak_ptr<WakeSpotter> weakSpotter = spotter;
    spotter->finishWindow(kFinalResultWait, [this, alive, weakSpotter, elapsed](const WakeSpotter::WindowStats& stats) {
        if (alive.expired()) return;
        log("window close " + stats.describe());
        if (spotter_ && spotter_ == weakSpotter.lock()) checkDeafRecognizer(stats, elapsed);  // not a rebuilt pipeline's
    });
}

void VoiceEngine::wakeDetected(const std::string&) {
    // The conditions are tested again here because one may have changed since the window opened.
    // View, mode and a pending approval can block the wake as well.
    std::optional<std::string> reason;
    if (screenLocked_ || screenSleeping_ || lowPowerMode_ || dictationActive_ > 0)
        reason = "paused";
    else if (!isEnabled.get())
        reason = "disabled";
    else if (isListeningForCommand.get())
        reason = "already listening";
    else if (services_.state)
        reason = VoiceWakeFilter::wakeBlocked(services_.state->view.get(), services_.state->mode.get(),
                                              services_.state->pendingApproval.get().has_value());
    if (reason) {
        log("wake ignored: " + *reason);
        if (spotter_) spotter_->endWindow();
        return;
    }
    cancel(wakeWindowWork_);
    cancel(unavailableWork_);
    firstUnavailableAt_.reset();
    backoff_.streak = 0;
    consecErrorStreak_ = 0;
    // Flag and transcript are set before kVoiceWoke is posted, so an observer that reads them sees
    // the new turn and not the last one.
    isListeningForCommand = true;
    commandTranscript = "";
    lastWordCount_ = 0;
    // Seconds allowed for the first word; from then on TurnEndPolicy sets the delay.
    directInitialTimeout_ = 5;
    if (audio_) audio_->bypassVAD = true;
    duckMusic();
    log("wake");
    if (services_.center) services_.center->post(kVoiceWoke);
    resetSilenceTimer();
    // Upper limit of the command, whatever the silence timer does. What was heard by then is still
    // posted.
    commandMaxWork_ = after(20, [this] { endCommand(true); });
}

// Begins a capture without the wake phrase. It needs a running pipeline and never starts one
// itself.
void VoiceEngine::startListeningDirectly(double firstWordTimeout) {
    if (!runGateOpen() || isListeningForCommand.get() || !audio_ || !spotter_ || !locale_) {
        // The log says why the key did nothing: the user pressed it and saw nothing happen.
        log(std::string("direct listen ignored (") +
            (!isEnabled.get()              ? "switched off"
             : screenLocked_               ? "screen locked"
             : screenSleeping_             ? "asleep"
             : lowPowerMode_               ? "low power"
             : dictationActive_ > 0        ? "dictation running"
             : isListeningForCommand.get() ? "already listening"
             : recognizerUnavailable.get() ? "no recogniser"
             : !audio_                     ? "no microphone"
                                           : "no recogniser") +
            ")");
        // A follow-up the island waits for must still end, or the island would stay on the listening page.
        if (isInConversation && !isListeningForCommand.get() && services_.center) {
            log("direct listen unavailable, ending the turn");
            services_.center->post(kVoiceFinished);
        }
        return;
    }
    cancel(wakeWindowWork_);
    // The spotter must be idle before it takes a command window, so an open wake window is closed
    // first.
    if (spotter_->active()) spotter_->endWindow();
    isListeningForCommand = true;
    commandTranscript = "";
    lastWordCount_ = 0;
    directInitialTimeout_ = firstWordTimeout;
    loggedDropWhileSpeaking_ = false;
    audio_->bypassVAD = true;
    duckMusic();
    log("direct listen start (firstWordTimeout: " + fixed(firstWordTimeout, 1) + "s)");
    if (services_.center) services_.center->post(kVoiceWoke, std::string("direct"));
    const Pipeline p{audio_, spotter_, *locale_};
    if (!p.spotter->beginWindow(p.locale, p.audio->takePreroll(), true)) {
        log("direct listen refused (alreadyActive/unavailable), retrying in 150ms");
        // One further attempt. The capture already counts as open, so a second refusal has to go
        // through endCommand(true), which restores the music and tells the island that the turn is
        // over.
        after(0.15, [this, p] {
            if (!isListeningForCommand.get() || !spotter_ || !audio_ || !locale_) return;
            if (!p.spotter->beginWindow(p.locale, p.audio->takePreroll(), true)) {
                log("direct listen still refused, giving up");
                endCommand(true);
            }
        });
    }
    resetSilenceTimer();
    // Ten seconds beyond the wait for the first word, and at least 20 in all: a timeout of 5 gives
    // 20, one of 15 gives 25.
    commandMaxWork_ = after(std::max(firstWordTimeout + 10, 20.0), [this] { endCommand(true); });
}

void VoiceEngine::commandUpdate(const std::string& text) {
    if (services_.speakerBusy && services_.speakerBusy()) {
        // Logged once and not for each partial result; startListeningDirectly() clears the flag.
        if (!loggedDropWhileSpeaking_) {
            loggedDropWhileSpeaking_ = true;
            log("words heard while Yarvo was speaking: ignored");
        }
        return;
    }
    if (text == commandTranscript.get()) return;
    commandTranscript = text;
    const int count = wordCount(text);
    // Only a growing word count restarts the silence timer. A correction such as "play jaz" to
    // "play jazz" updates the transcript but does not prolong the turn.
    if (count <= lastWordCount_) return;
    // The first word gives the earliest sign that an answer will be needed, so the preparation
    // starts while the user is still talking.
    if (lastWordCount_ == 0 && services_.prepareBrain) services_.prepareBrain();
    lastWordCount_ = count;
    resetSilenceTimer();
    const std::string norm = WakePhrase::normalise(trimmed(text));
    for (const auto& phrase : cancelPhrases())
        if (norm == phrase) {
            // Ends like any other command, so the cancel phrase itself is posted as the
            // transcript.
            endCommand(true);
            return;
        }
    if (isInConversation && TurnEndPolicy::isConversationEndPhrase(norm)) endCommand(true);
}

// With postFinished the transcript is posted, without it the words are dropped and nothing is
// announced. The two timers are cancelled in either case, and a second call then returns early, so
// several end conditions may fire for one command.
void VoiceEngine::endCommand(bool postFinished) {
    cancel(silenceWork_);
    cancel(commandMaxWork_);
    if (!isListeningForCommand.get()) return;
    if (audio_) {
        audio_->bypassVAD = false;
        audio_->pendingVADReset = true;
    }
    voiceSegmentActive_ = false;
    micLevel = 0;
    if (spotter_) spotter_->endWindow();
    restoreMusic();
    log(std::string("command end (had transcript: ") + (commandTranscript.get().empty() ? "false" : "true") + ")");
    if (recognizersChangedDuringCommand_) {
        // Posted and not called, because the capture still counts as open at this point: a direct
        // call would only set the flag again and return.
        MainLoop::shared().post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.expired()) recognizersChanged();
        });
    }
    if (postFinished) {
        // Cleared before the post so that an observer can begin the next capture at once. The
        // transcript is copied first, as such a capture would empty it.
        isListeningForCommand = false;
        const std::string transcript = commandTranscript.get();
        if (services_.center) {
            if (transcript.empty())
                services_.center->post(kVoiceFinished);
            else
                services_.center->post(kVoiceFinished, transcript);
        }
    } else {
        commandTranscript = "";
        isListeningForCommand = false;
    }
}

// Ends without kVoiceFinished; the caller already knows that the conversation is over.
void VoiceEngine::endConversation() {
    isInConversation = false;
    endCommand(false);
}

// MARK: turn end

void VoiceEngine::resetSilenceTimer() {
    cancel(silenceWork_);
    // Until the first word the timeout of this capture applies. Afterwards the delay depends on
    // the words so far and on whether a long answer is expected.
    double delay = directInitialTimeout_;
    if (lastWordCount_ != 0) {
        const bool longAnswer = services_.longAnswerExpected && services_.longAnswerExpected();
        delay = TurnEndPolicy::silenceDelay(WakePhrase::normalise(commandTranscript.get()), longAnswer);
    }
    scheduleSilenceCheck(delay);
}

void VoiceEngine::scheduleSilenceCheck(double delay) {
    silenceWork_ = after(delay, [this] {
        if (!isListeningForCommand.get()) return;
        if (!audio_) {
            endCommand(true);
            return;
        }
        // No new word does not mean silence. If voice was heard 0.2 seconds ago, the check comes
        // back in 0.5 seconds, and commandMaxWork_ bounds how long that can go on.
        if (now() - audio_->lastVoicedTime.load() < 0.5) {
            scheduleSilenceCheck(0.5);
            return;
        }
        endCommand(true);
    });
}

// MARK: music

void VoiceEngine::duckMusic() {
    // A second duck would save the lowered volume as the one to restore.
    if (isDuckingMusic_) return;
    isDuckingMusic_ = true;
    // Marks this duck. restoreMusic() raises the number again, so a volume read that answers late
    // can tell that its turn is over.
    const int generation = ++duckGeneration_;
    const Music& m = services_.music;
    if (m.spotifyPlaying && m.spotifyPlaying() && m.spotifyVolume && m.setSpotifyVolume) {
        savedSpotifyVolume_ = m.spotifyVolume();
        m.setSpotifyVolume(25);
        log("music duck spotify " + std::to_string(*savedSpotifyVolume_) + " → 25");
    }
    // Apple Music reports its volume through a callback, so it is lowered only once the old value
    // is known.
    if (services_.state && services_.state->musicPlaying.get() && m.getMusicVolume && m.setMusicVolume) {
        std::weak_ptr<bool> alive = alive_;
        m.getMusicVolume([this, alive, generation](std::optional<int> volume) {
            // A read that answers after the command ended ducks nothing: no restore would follow it.
            if (alive.expired() || !volume || !isDuckingMusic_ || generation != duckGeneration_) return;
            savedMusicVolume_ = *volume;
            services_.music.setMusicVolume(25);
            log("music duck apple " + std::to_string(*volume) + " → 25");
        });
    }
}

void VoiceEngine::restoreMusic() {
    if (!isDuckingMusic_) return;
    isDuckingMusic_ = false;
    ++duckGeneration_;
    // The user changed the volume by voice during this turn, and restoring the saved one would
    // undo it.
    if (services_.takeVolumeCommandExecuted && services_.takeVolumeCommandExecuted()) {
        savedMusicVolume_.reset();
        savedSpotifyVolume_.reset();
        log("music restore skipped (volume command)");
        return;
    }
    if (savedSpotifyVolume_) {
        if (services_.music.setSpotifyVolume) services_.music.setSpotifyVolume(*savedSpotifyVolume_);
        log("music restore spotify → " + std::to_string(*savedSpotifyVolume_));
        savedSpotifyVolume_.reset();
    }
    if (savedMusicVolume_) {
        if (services_.music.setMusicVolume) services_.music.setMusicVolume(std::clamp(*savedMusicVolume_, 0, 100));
        log("music restore apple → " + std::to_string(*savedMusicVolume_));
        savedMusicVolume_.reset();
    }
}

// MARK: recovery

void VoiceEngine::windowEnded(const Pipeline& p, bool wasError) {
    // Only wake windows that end while the voice goes on need another. Those closed by the end of
    // the voice or by a command are left alone.
    if (isListeningForCommand.get() || !voiceSegmentActive_) return;
    if (wasError) {
        // The third error in a row replaces the pipeline. A window that ends without error or a
        // new voice start resets the count.
        if (++consecErrorStreak_ >= 3) {
            const std::string streak = std::to_string(consecErrorStreak_);
            log("window error streak " + streak + ", rebuilding pipeline");
            triggerPipelineRebuild("window error streak " + streak);
            return;
        }
    } else {
        consecErrorStreak_ = 0;
    }
    // The decision depends on how long the window lasted and whether it failed.
    const auto action = backoff_.windowEnded(now() - windowOpenedAt_, wasError);
    switch (action.kind) {
        case WakeWindowBackoff::Action::Kind::reopenNow:
            openWakeWindow(p);
            break;
        case WakeWindowBackoff::Action::Kind::giveUp:
            // No further window opens for this stretch of voice; the next voice start clears the
            // streak and tries again.
            log("window fast-fail limit (" + std::to_string(backoff_.maxFastFails) + "), waiting for next VAD");
            break;
        case WakeWindowBackoff::Action::Kind::retry:
            log("window backoff " + fixed(action.after, 2) + "s (streak " + std::to_string(backoff_.streak) + ")");
            // The handle is not kept, so the retry checks for itself that the voice goes on, no
            // command has begun and the pipeline is the same.
            after(action.after, [this, p] {
                if (!isListeningForCommand.get() && voiceSegmentActive_ && audio_ == p.audio) openWakeWindow(p);
            });
            break;
    }
}

void VoiceEngine::windowRefused(const Pipeline& p) {
    // Dates the first refusal of a series. Attempts follow every second, and once the series has
    // lasted 10 seconds the pipeline is rebuilt.
    if (!firstUnavailableAt_) firstUnavailableAt_ = now();
    const double elapsed = now() - *firstUnavailableAt_;
    if (elapsed >= 10) {
        const std::string seconds = std::to_string(static_cast<long long>(elapsed));
        log("recognizer unavailable " + seconds + "s, rebuilding");
        triggerPipelineRebuild("recognizer unavailable " + seconds + "s");
        return;
    }
    cancel(unavailableWork_);
    unavailableWork_ = after(1.0, [this, p] {
        if (voiceSegmentActive_ && !isListeningForCommand.get() && audio_ == p.audio) openWakeWindow(p);
    });
}

bool VoiceEngine::musicPlaying() const {
    return (services_.state && services_.state->musicPlaying.get()) ||
           (services_.music.spotifyPlaying && services_.music.spotifyPlaying());
}

void VoiceEngine::checkDeafRecognizer(const WakeSpotter::WindowStats& stats, double elapsed) {
    // A single partial result proves that the recogniser hears, so the count starts over.
    if (stats.partialCount > 0) {
        deafWindows_ = 0;
        return;
    }
    // Too short to tell: such a window neither counts as deaf nor clears the count.
    if (elapsed < 3) return;
    ++deafWindows_;
    // Music can set off the voice detection without any words to recognise, so six empty windows
    // are needed instead of two.
    const int limit = musicPlaying() ? 6 : 2;
    if (deafWindows_ >= limit) {
        deafWindows_ = 0;
        log("recognizer returned nothing for " + std::to_string(limit) + " windows, rebuilding");
        triggerPipelineRebuild("recognizer deaf");
    }
}

void VoiceEngine::configChanged() {
    // Changes in the first second are ignored, so one that comes with the start itself cannot set
    // off rebuild after rebuild.
    if (now() - pipelineStartTime_ > 1) triggerPipelineRebuild("AVAudioEngine config change");
}

void VoiceEngine::startAudioStallTask(std::shared_ptr<VoiceAudio> audio) {
    cancel(stallTask_);
    std::weak_ptr<VoiceAudio> weakAudio = audio;
    stallTask_ = after(0.5, [this, weakAudio] {
        stallTask_.reset();
        auto audio = weakAudio.lock();
        // The chain of checks ends here once its pipeline has been stopped or replaced; the new
        // one has its own.
        if (!audio_ || audio != audio_) return;
        const double t = now();
        const double sinceBuffer = t - audio_->lastBufferTime.load();
        // Both must exceed 2 seconds, which gives a new pipeline time to deliver its first buffer.
        if (t - pipelineStartTime_ > 2 && sinceBuffer > 2) {
            // Before any buffer has arrived the gap may be infinite, and the age of the pipeline
            // is logged instead.
            const std::string seconds = std::isfinite(sinceBuffer) ? fixed(sinceBuffer, 1) : fixed(t - pipelineStartTime_, 1);
            log("audio stall " + seconds + "s, rebuilding");
            triggerPipelineRebuild("audio stall " + seconds + "s");
            return;
        }
        startAudioStallTask(audio);
    });
}

void VoiceEngine::triggerPipelineRebuild(const std::string& reason) {
    // Allows a rebuild when the last is at least 5 seconds old and fewer than five fell in the
    // current minute. That minute is counted from the first attempt after the previous one ran
    // out.
    const double t = now();
    if (t - minuteWindowStart_ >= 60) {
        minuteWindowStart_ = t;
        rebuildsThisMinute_ = 0;
    }
    if (t - lastRebuildTime_ < 5 || rebuildsThisMinute_ >= 5) {
        log("rebuild limit reached (" + reason + ")");
        // An error already shown is kept, as it may name the actual cause.
        if (!audioError.get()) audioError = std::string("Voice recognition stalled — toggle Voice off/on to reset.");
        return;
    }
    ++rebuildsThisMinute_;
    lastRebuildTime_ = t;
    log("pipeline rebuild (" + reason + ")");
    stopAudioPipeline();
    // The gate is tested now and again after the half second, since the screen may lock or a
    // dictation begin in between.
    if (runGateOpen())
        after(0.5, [this] {
            if (runGateOpen()) startAudioPipeline();
        });
}

}  // namespace lf
