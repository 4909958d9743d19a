#pragma once
#include <string>
#include <string_view>

namespace lf {

// Finding the wake phrase ("ok"/"hey" + "yarvo", or the earlier name) in a transcript and the command after it.
namespace WakePhrase {

struct SplitResult {
    bool found = false;
    std::string command;
    bool operator==(const SplitResult&) const = default;
};

// Lower case, punctuation removed without a gap, spaces and tabs trimmed at both ends.
std::string normalise(std::string_view text);
// The command after the last wake phrase in the transcript, as spoken.
SplitResult split(std::string_view transcript);

}  // namespace WakePhrase

// Pause lengths that end a spoken command, and the phrases that end a conversation.
namespace TurnEndPolicy {

double silenceDelay(std::string_view normalisedText, bool longAnswer);
bool isExtendingWord(std::string_view word);
bool isConversationEndPhrase(std::string_view normalisedText);

}  // namespace TurnEndPolicy

}  // namespace lf
