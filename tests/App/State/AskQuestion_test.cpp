/*
 * Pins how the JSON of a question tool call turns into typed question items, and how the user's
 * picks turn into the JSON answer object. Small builders produce input that parse() accepts; a
 * test then spoils or replaces one field, so a result can be traced to it. Parsing is lenient
 * about optional fields and strict about required ones. buildAnswers() is exercised on hand-made
 * items, without going through parse().
 */
#include "App/State/AskQuestion.h"

#include <gtest/gtest.h>

using namespace lf;
using nlohmann::json;

namespace {

json option(const std::string& label) {
    // nlohmann reads a braced list of pairs that start with a string as an object, so the double
    // braces give an object with one key and not an array.
    return {{"label", label}};
}

json question(const std::string& text, int options) {
    json list = json::array();
    for (int i = 0; i < options; ++i) list.push_back(option("Option " + std::to_string(i + 1)));
    return {{"question", text}, {"options", list}};
}

json input(std::vector<json> questions) {
    // The vector becomes a JSON array even when it has no elements, so input({}) yields an empty
    // questions list and not a missing key.
    return {{"questions", questions}};
}

}  // namespace

TEST(AskQuestion, ParsesQuestionsAndOptionsInOrderWithTheirOptionalFields) {
    const json toolInput = json::parse(R"({
        "questions": [
            {"question": "Which database?", "header": "Storage engine choice",
             "options": [{"label": "SQLite", "description": "one file"}, {"label": "Postgres", "description": 5}],
             "multiSelect": true, "extra": 1},
            {"question": "Tabs?", "header": 12, "multiSelect": "yes",
             "options": [{"label": "Tabs"}, {"label": "Spaces"}, {"label": "Both"}]}
        ],
        "other": "ignored"
    })");
    const auto parsed = AskQuestion::parse(toolInput);
    ASSERT_TRUE(parsed.has_value());
    // Optional fields of the wrong kind fall back instead of failing the parse: description 5 and
    // header 12 become empty strings, and multiSelect "yes" becomes false.
    const AskQuestion expected{{
        {"Which database?", "Storage engi", {{"SQLite", "one file"}, {"Postgres", ""}}, true},
        {"Tabs?", "", {{"Tabs", ""}, {"Spaces", ""}, {"Both", ""}}, false},
    }};
    EXPECT_EQ(*parsed, expected);  // the header keeps its first 12 characters
    // One described option is enough: Postgres has an empty description, yet SQLite's makes the
    // answer true.
    EXPECT_TRUE(parsed->questions[0].hasDescriptions());
    EXPECT_FALSE(parsed->questions[1].hasDescriptions());
}

TEST(AskQuestion, HeaderIsCutByCharactersNotBytes) {
    json q = question("Q", 2);
    q["header"] = "Été à la plage 🏖️ demain";  // accents and an emoji sequence
    const auto parsed = AskQuestion::parse(input({q}));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->questions[0].header, "Été à la pla");
    // Counting code points would keep only six thumbs, since each takes two; the expected twelve
    // show that whole clusters are counted.
    q["header"] =
        "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽";  // 13 clusters of two code points each
    EXPECT_EQ(AskQuestion::parse(input({q}))->questions[0].header,
              "👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽");
}

TEST(AskQuestion, RefusesAnyInputOutsideTheAcceptedForm) {
    json emptyLabel = question("Q", 2);
    emptyLabel["options"][1]["label"] = "";
    json numericLabel = question("Q", 2);
    numericLabel["options"][0]["label"] = 3;
    json nonObjectOption = question("Q", 2);
    nonObjectOption["options"][0] = "A";
    json emptyText = question("", 2);
    json numericText = question("Q", 2);
    numericText["question"] = 1;
    json optionsObject = question("Q", 2);
    optionsObject["options"] = json::object();

    // The last case shows that one bad question refuses the whole input; the valid one before it
    // is not returned alone.
    const std::pair<const char*, json> cases[] = {
        {"empty input", json::object()},
        {"not an object", json::array({question("Q", 2)})},
        {"no questions", {{"other", 1}}},
        {"questions not a list", {{"questions", question("Q", 2)}}},
        {"no question", input({})},
        {"five questions",
         input({question("1", 2), question("2", 2), question("3", 2), question("4", 2), question("5", 2)})},
        {"a question that is not an object", {{"questions", json::array({question("Q", 2), "text"})}}},
        {"one option", input({question("Q", 1)})},
        {"five options", input({question("Q", 5)})},
        {"options not a list", input({optionsObject})},
        {"an empty label", input({emptyLabel})},
        {"a label that is a number", input({numericLabel})},
        {"an option that is not an object", input({nonObjectOption})},
        {"an empty question text", input({emptyText})},
        {"a question text that is a number", input({numericText})},
        {"a valid question before a bad one", input({question("Q", 2), question("R", 1)})},
    };
    for (const auto& [what, value] : cases) EXPECT_FALSE(AskQuestion::parse(value).has_value()) << what;

    // The upper bound is accepted: four questions, with option counts from two to four.
    EXPECT_TRUE(AskQuestion::parse(input({question("1", 4), question("2", 2), question("3", 3), question("4", 2)})));
}

TEST(AskQuestion, AnswersMapEachAnsweredQuestionToItsPicks) {
    auto item = [](std::string text, bool multi) {
        return AskQuestionItem{std::move(text), "", {{"a", ""}, {"b", ""}}, multi};
    };
    struct Case {
        const char* what;
        std::vector<AskQuestionItem> questions;
        std::vector<std::vector<std::string>> selections;
        json want;
    };
    // Selections pair with questions by index and may be fewer, as Q3 shows by having no entry. A
    // multiple-choice answer stays an array even with one pick, while a single choice is a bare
    // string.
    const Case cases[] = {
        {"single choice: the first label", {item("Q1", false)}, {{"b", "a"}}, {{"Q1", "b"}}},
        {"multiple choice: the list in picking order", {item("Q1", true)}, {{"b", "a"}}, {{"Q1", {"b", "a"}}}},
        {"unanswered and missing selections are left out",
         {item("Q1", false), item("Q2", true), item("Q3", false)},
         {{}, {"a"}},
         {{"Q2", {"a"}}}},
        {"the same text twice: the later one wins",
         {item("Q", false), item("Q", true)},
         {{"a"}, {"b"}},
         {{"Q", {"b"}}}},
        {"nothing picked", {item("Q1", false)}, {}, json::object()},
    };
    for (const Case& c : cases) EXPECT_EQ(AskQuestion::buildAnswers(c.questions, c.selections), c.want) << c.what;
}
