#pragma once
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Services/AudioIn.h"

namespace lf {

// One recognised word or stretch of a transcription, times in seconds from the start of the audio.
struct SpeechSegment {
    std::string substring;
    double timestamp = 0;
    double duration = 0;
    float confidence = 0;  // 0 … 1; 0 in partial results
    bool operator==(const SpeechSegment&) const = default;
};

// What a recogniser heard so far (partial) or in the end (final).
struct SpeechRecognitionResult {
    std::string formattedString;
    std::vector<SpeechSegment> segments;
    bool isFinal = false;
    bool operator==(const SpeechRecognitionResult&) const = default;
};

// The audio of one recognition: buffers appended from the capture thread, then the end of the audio.
class SpeechAudioRequest {
  public:
    virtual ~SpeechAudioRequest() = default;
    bool shouldReportPartialResults = true;
    bool requiresOnDeviceRecognition = false;
    // Phrases the speech is likely to hold (names, commands), set before the task starts; a recogniser favours
    // them where it can.
    std::vector<std::string> contextualStrings;
    // Any thread; buffers after endAudio() are dropped.
    virtual void append(const AudioPCMBuffer& buffer) = 0;
    virtual void endAudio() = 0;
};

// A running recognition; cancel() ends it without a final result (its handler may still get one error report).
class SpeechRecognitionTask {
  public:
    virtual ~SpeechRecognitionTask() = default;
    virtual void cancel() = 0;
};

// Reports of a task, on the recogniser's callback thread (never the main thread): a result, or an error text; a
// final result or an error is the last report. endAudio() and cancel() never call the handler themselves: after
// endAudio() the final result still comes, later, from that thread.
using SpeechResultHandler =
    std::function<void(const std::optional<SpeechRecognitionResult>& result, const std::optional<std::string>& error)>;

// A recogniser of one locale.
class SpeechRecognizer {
  public:
    virtual ~SpeechRecognizer() = default;
    // The locale identifier in the "en-US" form.
    virtual std::string locale() const = 0;
    virtual bool isAvailable() const = 0;
    virtual bool supportsOnDeviceRecognition() const = 0;
    virtual std::shared_ptr<SpeechAudioRequest> makeRequest() = 0;
    // Starts recognising what the request receives; handler as above.
    virtual std::shared_ptr<SpeechRecognitionTask> recognitionTask(std::shared_ptr<SpeechAudioRequest> request,
                                                                   SpeechResultHandler handler) = 0;
};

// The desktop's speech recognition: which locales it knows and a recogniser per locale.
class SpeechRecognition {
  public:
    virtual ~SpeechRecognition() = default;
    // Identifiers in the "en-US" form; order not significant.
    virtual std::vector<std::string> supportedLocales() const = 0;
    // Nothing for a locale it cannot make a recogniser for.
    virtual std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) = 0;
    // The recogniser of the user's own language, when there is one.
    virtual std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() = 0;
    // Whether recognition may be used; nothing to ask on the desktop, so true when a model is installed.
    virtual bool authorized() const = 0;
    // Lets go of what it keeps loaded between recognitions (the feature that used it was switched off); the next
    // recognition loads it again.
    virtual void releaseUnused() {}

    // pocketsphinx with the installed en-us model (other locales are not available here); loads its decoders on
    // the first recognition.
    static SpeechRecognition& shared();
};

// pocketsphinx: one locale, "en-US", from the model folder (the Debian package's by default). Decoders are loaded
// once and reused by later recognitions; recognition runs on threads of its own.
class PocketSphinxRecognition final : public SpeechRecognition {
  public:
    struct Options {
        std::string modelFolder = "/usr/share/pocketsphinx/model/en-us";
        // Seconds of audio between partial results.
        double partialInterval = 0.4;
        // Pruning: at most this many active HMMs and word exits a frame, and no second flat-lexicon pass. The
        // model's defaults search about twice as long for no gain in the words recognised (measured on synthetic
        // speech: 36 of 55 words either way).
        int maxHmmsPerFrame = 3000;
        int maxWordsPerFrame = 5;
        bool flatPass = false;
        // Words added to the dictionary and the language model, with their phones (a caller's own names).
        std::vector<std::pair<std::string, std::string>> extraWords;
        // Words (or names of several words) that may only be heard in a request's phrases: those the dictionary
        // lacks are added to it, pronounced as espeak-ng says them, and to no language model.
        std::vector<std::string> vocabulary;
        // Their unigram weight against the uniform distribution.
        double extraWordWeight = 300;
        // A request's phrases become a small language model mixed with the model's own at this weight (0 … 1).
        double hintWeight = 0.8;
    };
    PocketSphinxRecognition();
    explicit PocketSphinxRecognition(Options options);
    ~PocketSphinxRecognition() override;
    std::vector<std::string> supportedLocales() const override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override;
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override;
    bool authorized() const override;
    void releaseUnused() override;
    // Decoders loaded and waiting for a recognition.
    size_t idleDecoders() const;
    // Whether the model files are there.
    bool modelInstalled() const;
    // Loads the decoders of a recognition (its live decoding, its final pass) on a thread of its own, their searches
    // made for requests with `hints` (the phrases a listener will ask for), so that the first recognition waits for
    // neither the model nor its phrases; then calls `ready` on that thread.
    void preload(std::vector<std::string> hints = {}, std::function<void()> ready = {});

    // Recognises 16 kHz mono samples in one pass on the calling thread (benchmarks, tools).
    std::optional<SpeechRecognitionResult> recognize(const std::vector<float>& samples16k);

    struct Shared;

  private:
    std::shared_ptr<Shared> shared_;
};

}  // namespace lf
