#include "App/Voice/WakeSpotter.h"

#include <charconv>

#include "App/Voice/WakePhrase.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/MainLoop.h"

namespace lf {

namespace {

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

}  // namespace

RecognizerError RecognizerError::parse(const std::string& text) {
    const size_t slash = text.find('/');
    if (slash != std::string::npos && slash > 0) {
        size_t end = slash + 1;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-')) ++end;
        int code = 0;
        auto [ptr, ec] = std::from_chars(text.data() + slash + 1, text.data() + end, code);
        if (ec == std::errc() && ptr == text.data() + end && text.substr(0, slash).find(' ') == std::string::npos)
            return {text.substr(0, slash), code};
    }
    return {"speech", -1};
}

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

const std::vector<std::string>& WakeSpotter::nearWakeFragments() {
    static const std::vector<std::string> fragments{"yarv", "jarvo", "vim", "wim", "bimbel", "fimb", "vimvim", "wimbell"};
    return fragments;
}

WakeSpotter::WakeSpotter(SpeechRecognition& speech) : speech_(speech) {}

bool WakeSpotter::beginWindow(const std::string& locale, const std::vector<AudioPCMBuffer>& preroll,
                              bool startInCommandPhase) {
    std::shared_ptr<SpeechRecognizer> recognizer;
    {
        std::lock_guard g(lock_);
        if (cachedRecognizer_ && cachedRecognizer_->first == locale) recognizer = cachedRecognizer_->second;
    }
    if (!recognizer) recognizer = std::shared_ptr<SpeechRecognizer>(speech_.makeRecognizer(locale));

    std::shared_ptr<SpeechAudioRequest> request;
    int windowGen = 0;
    {
        std::lock_guard g(lock_);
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
        hints_ = fixedHints();
        if (startInCommandPhase)
            hints_.insert(hints_.end(), additionalContextualStrings.begin(), additionalContextualStrings.end());
        for (const auto& buffer : preroll) request->append(buffer);
        recognizer_ = recognizer;
        request_ = request;
        active_ = true;
        phase_ = startInCommandPhase ? Phase::command : Phase::wake;
        partialCount_ = 0;
        windowGen = ++gen_.current;
    }
    appendAppLog("[Voice] spotter task start");
    std::weak_ptr<WakeSpotter> weak = weak_from_this();
    auto task = recognizer->recognitionTask(
        request, [weak, windowGen](const std::optional<SpeechRecognitionResult>& result,
                                   const std::optional<std::string>& error) {
            if (auto self = weak.lock()) self->handleResult(result, error, windowGen);
        });
    std::lock_guard g(lock_);
    if (gen_.current == windowGen && active_)
        task_ = task;
    else if (task)
        task->cancel();  // ended while it was starting
    return true;
}

void WakeSpotter::append(const AudioPCMBuffer& buffer) {
    std::shared_ptr<SpeechAudioRequest> request;
    {
        std::lock_guard g(lock_);
        request = request_;
    }
    if (request) request->append(buffer);
}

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
    // Outside the lock: a recogniser may report from inside end or cancel on another thread.
    if (request) request->endAudio();
    if (task) task->cancel();
    return stats;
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

void WakeSpotter::handleResult(const std::optional<SpeechRecognitionResult>& result,
                               const std::optional<std::string>& error, int expectedGen) {
    enum class Kind { none, wakeFound, commandWords, wakeWindowEnded, commandEnded };
    Kind kind = Kind::none;
    std::string text;
    bool unexpected = false;
    bool alsoEnd = false;  // command words of a final result, then the end
    std::string logLine;
    {
        std::lock_guard g(lock_);
        if (!active_) return;
        if (expectedGen != gen_.current) {
            logLine = "[Voice] spotter stale callback ignored (gen " + std::to_string(expectedGen) + "/" +
                      std::to_string(gen_.current) + ")";
        } else {
            bool endIt = false;
            if (result) {
                const std::string& heard = result->formattedString;
                ++partialCount_;
                if (phase_ == Phase::command) {
                    auto split = WakePhrase::split(heard);
                    kind = Kind::commandWords;
                    text = split.found ? split.command : heard;
                    // The task is over after its final result: the window ends with it, or it would stay open
                    // with no task behind it.
                    endIt = result->isFinal || error;
                } else {
                    auto ws = words(WakePhrase::normalise(heard));
                    maxWords_ = std::max(maxWords_, int(ws.size()));
                    for (const auto& w : ws)
                        for (const auto& f : nearWakeFragments())
                            if (w.find(f) != std::string::npos) nearWake_ = true;
                    if (WakePhrase::split(heard).found) {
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
                const bool wasCommand = phase_ == Phase::command;
                request_.reset();
                task_.reset();
                recognizer_.reset();
                active_ = false;
                phase_ = Phase::wake;
                logLine = parsed ? "[Voice] spotter task end: error " + parsed->domain + "/" +
                                       std::to_string(parsed->code) + ", partials " + std::to_string(partialCount_)
                                 : "[Voice] spotter task end: final, partials " + std::to_string(partialCount_);
                if (kind == Kind::commandWords) alsoEnd = true;
                else kind = wasCommand ? Kind::commandEnded : Kind::wakeWindowEnded;
            }
        }
    }
    if (!logLine.empty()) appendAppLog(logLine);
    if (kind == Kind::none) return;
    std::weak_ptr<WakeSpotter> weak = weak_from_this();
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
