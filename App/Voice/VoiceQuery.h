#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "App/Voice/VoiceIntent.h"

namespace lf {

// Word-table readers of one transcribed French or English utterance: its data topic, whether it is a question or
// French, an app to open, a web search, a mail command and the answers of the spoken mail dialogue. Pure and
// callable from any thread.
namespace VoiceQuery {

struct Token {
    std::string norm;
    std::size_t offset = 0;  // byte range of the word in the transcribed text
    std::size_t length = 0;
};

std::optional<VoiceTopic> topic(std::string_view text);
bool looksLikeQuestion(std::string_view text);
bool looksFrench(std::string_view text);
std::optional<std::string> appToOpen(std::string_view text);
// Nothing unless an explicit web search; the empty text when it named no subject.
std::optional<std::string> webQuery(std::string_view text);

std::vector<Token> tokens(std::string_view text);
std::vector<std::string> rawWords(std::string_view text);
std::string stripLead(std::string_view text, const std::vector<std::string>& leads);
std::string collapseRepeat(std::string_view text);

// Mail.
std::optional<MailRequest> mail(std::string_view text);
std::optional<std::string> spokenEmail(std::string_view text);
std::vector<std::string> contactCandidates(std::string_view text);
std::string simpleMail(std::string_view instruction);
std::string recipientAnswer(std::string_view text);
std::string subjectAnswer(std::string_view text);
struct BodyAnswer {
    std::optional<std::string> body;
    std::optional<std::string> instruction;
    bool operator==(const BodyAnswer&) const = default;
};
BodyAnswer bodyAnswer(std::string_view text);
std::optional<std::string> attachmentAnswer(std::string_view text);
std::string instructionText(std::string_view text);

// Speakable text from a model's written answer: no markdown, links, citations or line breaks.
std::string spokenText(std::string_view text);

}  // namespace VoiceQuery

}  // namespace lf
