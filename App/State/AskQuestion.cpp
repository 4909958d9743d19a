/*
 * Turns the JSON input of a question tool call into typed questions, and the user's picks back
 * into a JSON answers object. The file-local helpers turn a missing key into a null pointer and a
 * missing or mistyped text into an empty string, so parse needs one test per field. A bad
 * question, option list or label rejects the whole input, while a bad header, description or
 * multiSelect falls back to empty or false.
 */
#include "App/State/AskQuestion.h"

#include "Platform/Foundation/Text.h"

#include <memory>

namespace lf {

namespace {

constexpr size_t kHeaderCharacters = 12;

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Both bounds are inclusive and null fails, so the result of member can go straight in. The
// element check lets parse look up keys in each entry.
bool isArrayOfObjects(const nlohmann::json* value, size_t minCount, size_t maxCount) {
    if (!value || !value->is_array() || value->size() < minCount || value->size() > maxCount) return false;
    for (const auto& element : *value)
        if (!element.is_object()) return false;
    return true;
}

std::string nonEmptyString(const nlohmann::json* value) {
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

bool AskQuestionItem::hasDescriptions() const {
    for (const auto& option : options)
        if (!option.description.empty()) return true;
    return false;
}

std::optional<AskQuestion> AskQuestion::parse(const nlohmann::json& toolInput) {
    if (!toolInput.is_object() || toolInput.empty()) return std::nullopt;
    const nlohmann::json* questions = member(toolInput, "questions");
    if (!isArrayOfObjects(questions, 1, 4)) return std::nullopt;

    AskQuestion result;
    for (const auto& entry : *questions) {
        AskQuestionItem item;
        item.question = nonEmptyString(member(entry, "question"));
        if (item.question.empty()) return std::nullopt;
        const nlohmann::json* options = member(entry, "options");
        if (!isArrayOfObjects(options, 2, 4)) return std::nullopt;
        for (const auto& option : *options) {
            AskQuestionOption parsed;
            parsed.label = nonEmptyString(member(option, "label"));
            if (parsed.label.empty()) return std::nullopt;
            parsed.description = nonEmptyString(member(option, "description"));
            item.options.push_back(std::move(parsed));
        }
        item.header = Text::prefix(nonEmptyString(member(entry, "header")), kHeaderCharacters);
        const nlohmann::json* multi = member(entry, "multiSelect");
        // The type test comes first because get<bool> throws on another type; the text "true"
        // therefore counts as false.
        item.multiSelect = multi && multi->is_boolean() && multi->get<bool>();
        result.questions.push_back(std::move(item));
    }
    return result;
}

nlohmann::json AskQuestion::buildAnswers(const std::vector<AskQuestionItem>& questions,
                                         const std::vector<std::vector<std::string>>& selections) {
    nlohmann::json answers = nlohmann::json::object();
    for (size_t i = 0; i < questions.size(); ++i) {
        // Picks pair with questions by index, and the list may be shorter: three questions with
        // {{"A"}, {}} give one entry, for the first.
        if (i >= selections.size() || selections[i].empty()) continue;
        if (questions[i].multiSelect)
            answers[questions[i].question] = selections[i];
        else
            answers[questions[i].question] = selections[i].front();
    }
    return answers;
}

}  // namespace lf
