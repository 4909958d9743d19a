#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Services/SpeechRecognizer.h"

namespace lf {

class MainLoop;
class Parakeet;

// The desktop's speech recognition with the on-device model in front: once the model is ready, recognisers of the
// model's languages transcribe with it (the whole audio of a request, which the voice pipeline bounds by voice
// activity, again every `partialInterval` seconds of new audio for partial results, and once more at its end, with
// the request's phrases as hints); other languages, and every language before the model is ready, go to the
// fall-back recognition.
class ParakeetRecognition final : public SpeechRecognition {
  public:
    // `parakeet` is asked at each use (it may be installed after this is made; none: the fall-back alone).
    ParakeetRecognition(std::function<Parakeet*()> parakeet, SpeechRecognition& fallback, MainLoop* loop = nullptr);
    ~ParakeetRecognition() override;

    // The locales the multilingual model speaks, in the "en-US" form.
    static const std::vector<std::string>& modelLocales();

    double partialInterval = 1.0;

    std::vector<std::string> supportedLocales() const override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(const std::string& locale) override;
    std::unique_ptr<SpeechRecognizer> makeDefaultRecognizer() override;
    bool authorized() const override;
    void releaseUnused() override;

    struct Shared;

  private:
    bool modelReady() const;
    std::unique_ptr<SpeechRecognizer> modelRecognizer(const std::string& locale);
    std::unique_ptr<SpeechRecognizer> choose(std::unique_ptr<SpeechRecognizer> model,
                                             std::unique_ptr<SpeechRecognizer> fallback);
    std::function<Parakeet*()> parakeet_;
    SpeechRecognition& fallback_;
    std::shared_ptr<Shared> shared_;
};

}  // namespace lf
