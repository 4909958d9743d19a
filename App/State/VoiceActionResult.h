#pragma once
#include <string>
#include <variant>

namespace lf {

namespace voice_outcome {
struct Question {
    std::string text;
    bool operator==(const Question&) const = default;
};
struct Success {
    bool operator==(const Success&) const = default;
};
struct Failure {
    bool operator==(const Failure&) const = default;
};
}  // namespace voice_outcome

// The outcome of one voice action, shown on the voice result page.
struct VoiceActionResult {
    std::variant<voice_outcome::Question, voice_outcome::Success, voice_outcome::Failure> outcome;
    std::string message;

    bool operator==(const VoiceActionResult&) const = default;
};

}  // namespace lf
