/*
 * Runs speech recognition in windows that first look for the wake phrase and then pass on the
 * words of the command. The owner opens a window, feeds it audio and closes it, either at once or
 * by letting the recogniser finish what it has heard. Results arrive on the recogniser's thread,
 * are judged under lock_, and reach the owner as callbacks posted to the main loop. Each window
 * has a generation number, by which late results of a closed one are told apart. Besides the open
 * window, one closed window may still be waiting for its final result.
 */
#include "App/Voice/WakeSpotter.h"

#include <charconv>

#include "App/Voice/WakePhrase.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"

namespace lf {

namespace {

// Runs of spaces give no empty words: "ok  yarvo" yields two. The loop ends because start moves
// past the text's size after the last piece.
std::vector<std::string> words(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// Wake-phase statistics of one transcript: its word count and whether a word is close to the wake name.
void countWakeWords(const std::string& heard, int& maxWords, bool& nearWake) {
    // Both outputs only ever grow here, so they gather the peak over a window's partial results;
    // the caller has to reset them.
    auto ws = words(WakePhrase::normalise(heard));
    maxWords = std::max(maxWords, int(ws.size()));
    for (const auto& w : ws)
        for (const auto& f : WakeSpotter::nearWakeFragments())
            if (w.find(f) != std::string::npos) nearWake = true;
}

}  // namespace

// Reads "domain/code": "kAFAssistantErrorDomain/1110" gives that domain and 1110. Text behind the
// number is ignored. Anything that does not fit becomes "speech" with code -1.
RecognizerError RecognizerError::parse(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash != std::string::npos && slash > 0) {
        size_t end = slash + 1;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        int code = 0;
        auto [ptr, ec] = std::from_chars(text.data() + slash + 1, text.data() + end, code);
        // The number must be read to its end, so "x/1-2" is rejected, as is "x/" with no digits. A
        // blank before the slash means a sentence that happens to contain one, not a domain.
        if (ec == std::errc() && ptr == text.data() + end && text.substr(0, slash).find(' ') == std::string::npos)
            return {text.substr(0, slash), code};
    }
    return {"speech", -1};
}

// Code 3072 counts as expected under any domain, 1110 only under the one named. An expected error
// still ends the window; it only makes the owner's callback report nothing unusual.
bool spotterIsExpectedError(const RecognizerError& error) {
    return (error.domain == "kAFAssistantErrorDomain" && error.code == 1110) || error.code == 3072;
}

std::string WakeSpotter::WindowStats::describe() const {
    return "partials=" + std::to_string(partialCount) + " words=" + std::to_string(maxWords) +
           " yarvo-like=" + (nearWake ? "yes" : "no");
}

const std::vector<std::string>& WakeSpotter::fixedHints() {
    static const std::vector<std::string> hints{"Yarvo", "OK Yarvo", "okay Yarvo", "hey Yarvo"};
    return hints;
}

// Searched for inside words, so "yarvos" counts through "yarv". They feed the statistics only; a
// wake itself needs a full match in WakePhrase::split().
const std::vector<std::string>& WakeSpotter::nearWakeFragments() {
    static const std::vector<std::string> fragments{"yarv", "jarvo", "vim", "wim", "bimbel", "fimb", "vimvim", "wimbell"};
    return fragments;
}

WakeSpotter::WakeSpotter(SpeechRecognition& speech) : speech_(speech) {}

// Returns false, leaving any open window untouched, if one is already active or the recogniser is
// missing, unavailable or unable to work on the device. The spotter must be owned by a shared_ptr,
// since results find it through weak_from_this().
bool WakeSpotter::beginWindow(const std::string& locale, const std::vector<AudioPCMBuffer>& preroll,
                              bool startInCommandPhase) {
    std::shared_ptr<SpeechRecognizer> recognizer;
    {
        std::lock_guard g(lock_);
        if (cachedRecognizer_ && cachedRecognizer_->first == locale) recognizer = cachedRecognizer_->second;
    }
    // Made outside the lock, and kept for the next window in the same locale; another locale
    // replaces it.
    if (!recognizer) recognizer = std::shared_ptr<SpeechRecognizer>(speech_.makeRecognizer(locale));

    std::shared_ptr<SpeechAudioRequest> request;
    int windowGen = 0;
    bool supersede = false;
    {
        std::lock_guard g(lock_);
        // A window waiting in finishing_ is not active, so the next utterance can be heard while
        // the last one is still being worked out.
        if (active_) {
            appendAppLog("[Voice] spotter task refused (already active)");
            return false;
        }
        if (!recognizer) {
            appendAppLog("[Voice] spotter task refused (unavailable)");
            return false;
        }
        cachedRecognizer_ = std::make_pair(locale, recognizer);
        if (!recognizer->supportsOnDeviceRecognition() || !recognizer->isAvailable()) {
            appendAppLog("[Voice] spotter task refused (unavailable)");
            return false;
        }
        request = recognizer->makeRequest();
        request->shouldReportPartialResults = true;
        request->requiresOnDeviceRecognition = true;
        // hints_ is what contextualStrings() reports, and holds the extra words only for a command
        // window. The request below gets them in both phases.
        hints_ = fixedHints();
        if (startInCommandPhase)
            hints_.insert(hints_.end(), additionalContextualStrings.begin(), additionalContextualStrings.end());
        // The recogniser gets the command words in a wake window too: the command often follows the wake phrase in
        // the same breath, and so in the same recognition.
        request->contextualStrings = fixedHints();
        request->contextualStrings.insert(request->contextualStrings.end(), additionalContextualStrings.begin(),
                                          additionalContextualStrings.end());
        // The preroll goes in before request_ is set and the lock released, so live audio from
        // append() can only follow it.
        for (const auto& buffer : preroll) request->append(buffer);
        recognizer_ = recognizer;
        request_ = request;
        active_ = true;
        phase_ = startInCommandPhase ? Phase::command : Phase::wake;
        partialCount_ = 0;
        // The callback below carries this number; closing the window raises the counter again,
        // which makes the number stale.
        windowGen = ++gen_.current;
        // A command started without the wake phrase: a wake still to come from the last utterance would be taken
        // for a second one and end this command.
        supersede = startInCommandPhase && finishing_.has_value();
    }
    if (supersede) dropFinishing(true);
    appendAppLog("[Voice] spotter task start");
    std::weak_ptr<WakeSpotter> weak = weak_from_this();
    // Started off the lock because results take it in handleResult(). A result may come before
    // task_ is stored; it is accepted, as only the generation and active_ are checked.
    auto task = recognizer->recognitionTask(
        request, [weak, windowGen](const std::optional<SpeechRecognitionResult>& result,
                                   const std::optional<std::string>& error) {
            if (auto self = weak.lock()) self->handleResult(result, error, windowGen);
        });
    // The window may have been closed since the lock was released, when there was no task yet to
    // cancel. The generation shows this even if another window has opened since.
    std::lock_guard g(lock_);
    if (gen_.current == windowGen && active_)
        task_ = task;
    else if (task)
        task->cancel();  // ended while it was starting
    return true;
}

// The request is copied under the lock and used outside it; the copy keeps it alive if the window
// closes meanwhile. With no window open the audio is dropped.
void WakeSpotter::append(const AudioPCMBuffer& buffer) {
    std::shared_ptr<SpeechAudioRequest> request;
    {
        std::lock_guard g(lock_);
        request = request_;
    }
    if (request) request->append(buffer);
}

// Closes the window at once, discarding what the recogniser has not yet reported. It may be called
// with none open: a window that ended by itself leaves its counts, which are returned here. A
// window waiting in finishing_ is not affected.
WakeSpotter::WindowStats WakeSpotter::endWindow() {
    std::shared_ptr<SpeechAudioRequest> request;
    std::shared_ptr<SpeechRecognitionTask> task;
    WindowStats stats;
    {
        std::lock_guard g(lock_);
        stats = {partialCount_, maxWords_, nearWake_};
        maxWords_ = 0;
        nearWake_ = false;
        request.swap(request_);
        task.swap(task_);
        recognizer_.reset();
        active_ = false;
        phase_ = Phase::wake;
        partialCount_ = 0;
        ++gen_.current;
    }
    // Outside the lock: a recogniser reports on its own thread, which takes this lock, and end or cancel may wait
    // for that thread's lock.
    if (request) request->endAudio();
    if (task) task->cancel();
    return stats;
}

// Closes the audio but lets the recogniser finish, so a wake at the very end of the utterance is
// not lost. The window waits in finishing_ until its result, the timeout or a later window's claim
// on the slot; done then gets the statistics on the main loop.
void WakeSpotter::finishWindow(double timeout, std::function<void(WindowStats)> done) {
    std::shared_ptr<SpeechAudioRequest> request;
    std::optional<Finishing> older;
    int windowGen = 0;
    {
        std::lock_guard g(lock_);
        // Only a wake window with a running task can wait. One in the command phase, or still
        // starting, is closed at once below.
        if (active_ && phase_ == Phase::wake && task_ && request_) {
            older.swap(finishing_);
            windowGen = gen_.current;
            // The old number is kept while the counter moves on: window 7 waits as 7, the counter
            // becomes 8 and the next window 9. Results marked 7 thus still find their way here.
            finishing_ = Finishing{windowGen, std::move(task_), {partialCount_, maxWords_, nearWake_}, std::move(done)};
            task_.reset();
            maxWords_ = 0;
            nearWake_ = false;
            request.swap(request_);
            recognizer_.reset();
            active_ = false;
            phase_ = Phase::wake;
            partialCount_ = 0;
            ++gen_.current;
        }
    }
    // An empty request means the branch above was not taken. done is posted even so, and never
    // runs inside this call.
    if (!request) {
        const WindowStats stats = endWindow();
        if (done) MainLoop::shared().post([done = std::move(done), stats] { done(stats); });
        return;
    }
    // There is one waiting slot, so the earlier window gives up its result, but its owner still
    // gets the statistics gathered so far.
    if (older) {
        if (older->task) older->task->cancel();
        if (older->done) MainLoop::shared().post([done = std::move(older->done), stats = older->stats] { done(stats); });
    }
    request->endAudio();
    std::weak_ptr<WakeSpotter> weak = weak_from_this();
    MainLoop::shared().postAfter(timeout, [weak, windowGen] {
        if (auto self = weak.lock()) self->finishingTimedOut(windowGen);
    });
}

void WakeSpotter::finishingTimedOut(int gen) {
    std::optional<Finishing> late;
    {
        std::lock_guard g(lock_);
        // The result may have come in time, or a later window may hold the slot; the generation
        // keeps this timer from ending the wrong one.
        if (!finishing_ || finishing_->gen != gen) return;
        late.swap(finishing_);
    }
    if (late->task) late->task->cancel();
    appendAppLog("[Voice] spotter final result late: cancelled, partials " + std::to_string(late->stats.partialCount));
    // The timer already runs on the main loop, so done is called directly, after the lock has been
    // released.
    if (late->done) late->done(late->stats);
}

// Gives up the waiting window. Taking it out of the slot first makes its later results and its
// timer find nothing.
void WakeSpotter::dropFinishing(bool reportStats) {
    std::optional<Finishing> dropped;
    {
        std::lock_guard g(lock_);
        dropped.swap(finishing_);
    }
    if (!dropped) return;
    if (dropped->task) dropped->task->cancel();
    if (reportStats && dropped->done)
        MainLoop::shared().post([done = std::move(dropped->done), stats = dropped->stats] { done(stats); });
}

WakeSpotter::~WakeSpotter() {
    // Nothing may report to the owner any more; the recogniser is told it can stop.
    dropFinishing(false);
}

bool WakeSpotter::active() const {
    std::lock_guard g(lock_);
    return active_;
}

WakeSpotter::Phase WakeSpotter::phase() const {
    std::lock_guard g(lock_);
    return phase_;
}

int WakeSpotter::generation() const {
    std::lock_guard g(lock_);
    return gen_.current;
}

std::vector<std::string> WakeSpotter::contextualStrings() const {
    std::lock_guard g(lock_);
    return hints_;
}

// Under lock_, for the window awaiting its final result after finishWindow().
std::function<void()> WakeSpotter::finishingResult(const std::optional<SpeechRecognitionResult>& result,
                                                   const std::optional<std::string>& error) {
    // The caller has checked that finishing_ is set and that the result belongs to it. An empty
    // function is returned while the recogniser still has more to say.
    Finishing& f = *finishing_;
    std::string heard, command;
    bool wake = false;
    if (result) {
        heard = result->formattedString;
        // An empty final result is the recogniser hearing nothing, which the owner's deaf-window count looks for.
        if (!heard.empty()) ++f.stats.partialCount;
        countWakeWords(heard, f.stats.maxWords, f.stats.nearWake);
        const auto split = WakePhrase::split(heard);
        wake = split.found;
        command = split.command;
        if (!wake && !result->isFinal && !error) return {};  // more to come
    } else if (!error) {
        return {};
    }
    // Emptying the slot before anything is delivered ensures that done is called once: neither the
    // timer nor a further result finds the window again.
    Finishing over = std::move(f);
    finishing_.reset();
    // A wake in a partial: the task is not over yet, and nothing it says later is wanted.
    const bool taskGoesOn = result && !result->isFinal && !error;
    std::string logLine = "[Voice] spotter task end after the voice: ";
    if (error) {
        const auto parsed = RecognizerError::parse(*error);
        logLine += "error " + parsed.domain + "/" + std::to_string(parsed.code);
    } else {
        logLine += wake ? "wake" : "final";
    }
    logLine += ", partials " + std::to_string(over.stats.partialCount);
    std::weak_ptr<WakeSpotter> weak = weak_from_this();
    // Off the lock: the log, the cancel and the post take locks of their own.
    auto deliver = [weak, done = std::move(over.done), stats = over.stats, wake, heard, command] {
        auto self = weak.lock();
        if (!self) return;
        // Statistics go first, so the owner has settled the ended window before a wake from it
        // starts something new.
        if (done) done(stats);
        if (!wake) return;
        // The window opened for the next utterance heard the wake itself: the command is already under way there.
        if (self->active() && self->phase() == Phase::command) return;
        if (command.empty()) {
            // Only the wake phrase: the command follows, heard by a window in the command phase.
            self->continueInCommandPhase();
            if (self->onWake) self->onWake(heard);
            return;
        }
        // The whole command was in the utterance that has ended: its words and its end.
        const int gen = self->generation();
        // The owner may refuse the wake by calling endWindow(), which raises the generation even
        // when no window is open. The comparison after the call relies on that.
        if (self->onWake) self->onWake(heard);
        if (self->generation() != gen) return;  // the owner ignored the wake and ended the window
        if (self->onCommandUpdate) self->onCommandUpdate(command);
        if (self->onCommandEnd) self->onCommandEnd();
    };
    // Returned rather than run, because the caller still holds lock_ at this point.
    return [logLine, task = taskGoesOn ? over.task : nullptr, deliver = std::move(deliver)]() mutable {
        appendAppLog(logLine);
        if (task) task->cancel();
        MainLoop::shared().post(std::move(deliver));
    };
}

// Without an open window a new one is started in the locale last used; if no recogniser was ever
// cached there is no locale, and nothing happens.
void WakeSpotter::continueInCommandPhase() {
    std::string locale;
    {
        std::lock_guard g(lock_);
        if (active_) {
            // A window opened for the next utterance: it hears what follows the wake.
            phase_ = Phase::command;
            return;
        }
        if (!cachedRecognizer_) return;
        locale = cachedRecognizer_->first;
    }
    // beginWindow() takes lock_ itself, so it is called after the scope above has released it.
    beginWindow(locale, {}, true);
}

// Sorts a result under the lock into at most one kind of event, then logs and posts it with the
// lock released, so the owner's callbacks are free to call back into the spotter.
void WakeSpotter::handleResult(const std::optional<SpeechRecognitionResult>& result,
                               const std::optional<std::string>& error, int expectedGen) {
    enum class Kind { none, wakeFound, commandWords, wakeWindowEnded, commandEnded };
    Kind kind = Kind::none;
    std::string text;
    bool unexpected = false;
    bool alsoEnd = false;  // command words of a final result, then the end
    std::string logLine;
    std::function<void()> finished;
    {
        std::lock_guard g(lock_);
        // Checked first: a waiting window has an older generation and may have no active
        // successor, so either test below would throw its result away.
        if (finishing_ && finishing_->gen == expectedGen) {
            finished = finishingResult(result, error);
        } else if (!active_) {
            return;
        } else if (expectedGen != gen_.current) {
            logLine = "[Voice] spotter stale callback ignored (gen " + std::to_string(expectedGen) + "/" +
                      std::to_string(gen_.current) + ")";
        } else {
            bool endIt = false;
            if (result) {
                const std::string& heard = result->formattedString;
                ++partialCount_;
                if (phase_ == Phase::command) {
                    // A window that heard the wake keeps it in its transcript, so "ok yarvo play"
                    // must give "play". A window opened for a command usually has no wake phrase,
                    // and all its words count.
                    auto split = WakePhrase::split(heard);
                    kind = Kind::commandWords;
                    text = split.found ? split.command : heard;
                    // The task is over after its final result: the window ends with it, or it would stay open
                    // with no task behind it.
                    endIt = result->isFinal || error;
                } else {
                    countWakeWords(heard, maxWords_, nearWake_);
                    if (WakePhrase::split(heard).found) {
                        // Switched here rather than in the posted callback, so the next result is
                        // read as command words even if the main loop has not run yet.
                        phase_ = Phase::command;
                        kind = Kind::wakeFound;
                        text = heard;
                    } else if (result->isFinal || error) {
                        endIt = true;
                    }
                }
            } else if (error) {
                endIt = true;
            }
            if (endIt) {
                std::optional<RecognizerError> parsed;
                if (error) parsed = RecognizerError::parse(*error);
                unexpected = parsed && !spotterIsExpectedError(*parsed);
                // Read before phase_ goes back to wake below, as it decides which end the owner is
                // told about.
                const bool wasCommand = phase_ == Phase::command;
                request_.reset();
                task_.reset();
                recognizer_.reset();
                // Further results of this task stop at the active_ check. The counts are left
                // standing for the owner to collect through endWindow().
                active_ = false;
                phase_ = Phase::wake;
                logLine = parsed ? "[Voice] spotter task end: error " + parsed->domain + "/" +
                                       std::to_string(parsed->code) + ", partials " + std::to_string(partialCount_)
                                 : "[Voice] spotter task end: final, partials " + std::to_string(partialCount_);
                // The last words and the end travel in one post, so nothing can come between them.
                // An error without words in the command phase reports the end alone.
                if (kind == Kind::commandWords) alsoEnd = true;
                else kind = wasCommand ? Kind::commandEnded : Kind::wakeWindowEnded;
            }
        }
    }
    if (finished) {
        finished();
        return;
    }
    if (!logLine.empty()) appendAppLog(logLine);
    if (kind == Kind::none) return;
    std::weak_ptr<WakeSpotter> weak = weak_from_this();
    // Holds only a weak reference: if the spotter is gone before the main loop gets here, the
    // event is dropped.
    MainLoop::shared().post([weak, kind, text, unexpected, alsoEnd] {
        auto self = weak.lock();
        if (!self) return;
        if (alsoEnd) {
            if (self->onCommandUpdate) self->onCommandUpdate(text);
            if (self->onCommandEnd) self->onCommandEnd();
            return;
        }
        switch (kind) {
            case Kind::wakeFound:
                if (self->onWake) self->onWake(text);
                break;
            case Kind::commandWords:
                if (self->onCommandUpdate) self->onCommandUpdate(text);
                break;
            case Kind::wakeWindowEnded:
                // The flag is true only for an error that is not on the expected list; a plain
                // final result gives false.
                if (self->onWakeWindowEnded) self->onWakeWindowEnded(unexpected);
                break;
            case Kind::commandEnded:
                if (self->onCommandEnd) self->onCommandEnd();
                break;
            case Kind::none:
                break;
        }
    });
}

}  // namespace lf
