#pragma once
#include "Platform/Foundation/Json.h"
#include <optional>
#include <string>
#include <vector>

namespace lf {

// One choice of a question, as shown and as answered.
struct AskQuestionOption {
    std::string label;        // never empty
    std::string description;  // empty when the agent gave none

    bool operator==(const AskQuestionOption&) const = default;
};

// One multiple-choice question an agent asks.
struct AskQuestionItem {
    std::string question;                    // never empty
    std::string header;                      // at most 12 characters
    std::vector<AskQuestionOption> options;  // 2 to 4
    bool multiSelect = false;

    bool hasDescriptions() const;
    bool operator==(const AskQuestionItem&) const = default;
};

// The questions of one AskUserQuestion call (1 to 4).
struct AskQuestion {
    std::vector<AskQuestionItem> questions;

    bool operator==(const AskQuestion&) const = default;

    // Reads the tool's input; any deviation from the accepted form gives nothing, never a partial question.
    // Pure; callable from any thread.
    static std::optional<AskQuestion> parse(const nlohmann::json& toolInput);
    // The answers object: each question with a selection, by its text, maps to its first label, or to the whole list
    // for a multiple-choice question; questions without a selection are left out.
    static nlohmann::json buildAnswers(const std::vector<AskQuestionItem>& questions,
                                       const std::vector<std::vector<std::string>>& selections);
};

}  // namespace lf
