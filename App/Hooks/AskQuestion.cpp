/*
 * Turns the JSON input of a question call into typed questions, or rejects it whole. parse()
 * checks the shape with isArrayOfObjects and reads texts through nonEmptyString, then gives up at
 * the first question or label that comes back empty. Header, description and multiSelect are
 * optional and fall back to empty or false.
 */
#include "App/Hooks/AskQuestion.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <memory>

namespace lf {

namespace {

constexpr size_t kHeaderCharacters = 12;

// The first `count` user-perceived characters of a UTF-8 text.
std::string prefixCharacters(const std::string& text, size_t count) {
    if (text.size() <= count) return text;  // fewer bytes than characters asked for
    const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status) || !it) return text;
    it->setText(u);
    // `end` is the last boundary passed, as a UTF-16 offset into `u`, so the cut never splits a
    // surrogate pair or a letter from its combining accent.
    int32_t end = it->first();
    for (size_t i = 0; i < count; ++i) {
        const int32_t next = it->next();
        // The text ran out first: five characters of three bytes each are 15 bytes, pass the size
        // check above for a count of 12, and are returned whole here.
        if (next == icu::BreakIterator::DONE) return text;
        end = next;
    }
    std::string out;
    u.tempSubString(0, end).toUTF8String(out);
    return out;
}

// The pointer refers into `object`, so it is good only while that value lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Null, which member() gives for a missing key, fails too, so callers need no test of their own.
bool isArrayOfObjects(const nlohmann::json* value, size_t minCount, size_t maxCount) {
    if (!value || !value->is_array() || value->size() < minCount || value->size() > maxCount) return false;
    for (const auto& element : *value)
        if (!element.is_object()) return false;
    return true;
}

// A missing value, a wrong type and an empty text all give an empty string.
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
        item.header = prefixCharacters(nonEmptyString(member(entry, "header")), kHeaderCharacters);
        const nlohmann::json* multi = member(entry, "multiSelect");
        // The type is tested first because get<bool>() throws on anything else; the text "true"
        // counts as false.
        item.multiSelect = multi && multi->is_boolean() && multi->get<bool>();
        result.questions.push_back(std::move(item));
    }
    return result;
}

}  // namespace lf
