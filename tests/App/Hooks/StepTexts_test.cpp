/*
 * Checks the short texts shown for what an agent is doing and why it stopped. localizedStep joins
 * a verb chosen from the tool, or from the first word of a shell command, with a detail taken from
 * the tool's input; oneLine flattens and shortens such details. stopFailureDetail searches a
 * failure payload for a readable message and otherwise turns an error code into a sentence. Verbs
 * and sentences depend on the app language, a setting of the whole process, so the fixture sets it
 * around each test.
 */
#include "App/Hooks/StepTexts.h"

#include <gtest/gtest.h>

#include "Platform/Foundation/Localization.h"

using namespace lf;
using nlohmann::json;

namespace {

class StepTextsTest : public ::testing::Test {
  protected:
    // The expected texts are English, so the language must not depend on the machine running the
    // tests.
    void SetUp() override { setAppLanguage("en"); }
    // Runs after failed tests too, so the French chosen by one test does not carry over into later
    // tests in the same process.
    void TearDown() override { setAppLanguage(""); }
};

}  // namespace

// Tool names match exactly: Read gets a verb, while read is unknown and is shown as it stands. For
// an mcp name, the part up to the next double underscore is the server and the rest stays whole,
// so mcp__a__b__c gives a · b__c.
TEST_F(StepTextsTest, ToolStepsInEnglish) {
    // Details are cut at 60 characters with an ellipsis added after them; the text of exactly 60
    // is left alone.
    const std::string longCommand(200, 'c');
    const std::string sixty(60, 's');
    struct Case {
        std::string tool;
        // Within an input, a pair whose first item is a string makes an object entry. The extra
        // braces around a question make an array holding one object, which is the form the code
        // reads questions from.
        json input;
        std::string step;
    } cases[] = {
        {"Read", {{"file_path", "/Users/a/src/main.c"}}, "Reads · main.c"},
        {"Bash", {{"command", "git status"}}, "Runs · git status"},
        {"Bash", {{"command", "pytest -q tests"}}, "Tests · pytest -q tests"},
        {"Bash", {{"command", "grep -r foo ."}}, "Searches · grep -r foo ."},
        {"Bash", {{"command", "cat a.txt"}}, "Reads · cat a.txt"},
        {"Bash", {{"command", "npx jest"}}, "Tests · npx jest"},
        {"Bash", {{"command", "JEST"}}, "Runs · JEST"},
        {"Bash", {{"command", "/bin/cat x"}}, "Runs · /bin/cat x"},
        {"Bash", {{"command", "  \n ls -la"}}, "Searches ·     ls -la"},  // blank parts are kept
        {"Bash", {{"command", ""}}, "Runs · "},
        {"Bash", json::object(), "Runs"},
        {"Bash", {{"command", 5}}, "Runs"},
        {"Bash", {{"command", 5}, {"path", "/tmp/x/"}}, "Runs · x"},
        {"Bash", {{"command", longCommand}}, "Runs · " + std::string(60, 'c') + "…"},
        {"Bash", {{"command", sixty}}, "Runs · " + sixty},
        {"Bash", {{"command", "cd x\n\nmake"}}, "Runs · cd x make"},
        {"WebFetch", {{"url", "https://x"}, {"prompt", "p"}}, "Fetches"},
        {"WebSearch", {{"query", "weather\ntoday"}}, "Searches the web · weather today"},
        {"frobnicate", {{"query", "x"}}, "frobnicate · x"},
        {"mcp__github__create_issue", json::object(), "github · create_issue"},
        {"mcp__solo", json::object(), "solo"},
        {"mcp__a__b__c", json::object(), "a · b__c"},
        {"apply_patch",
         {{"command", "*** Begin Patch\n*** Add File: docs/new.md\n+hello\n*** End Patch"}},
         "Edits · new.md"},
        {"apply_patch", {{"command", "*** Begin Patch\n+hello\n"}}, "Edits"},
        {"apply_patch", {{"command", ""}, {"path", "/p/q"}}, "Edits"},
        {"apply_patch", {{"path", "/p/q"}}, "Edits · q"},
        {"ask_question", {{"questions", {{{"question", "Which one?\nReally"}}}}}, "Needs input · Which one? Really"},
        {"codex:ask_question", {{"questions", {{{"question", "Go?"}}}}}, "Needs input · Go?"},
        {"ask_question", {{"questions", {{{"question", "  \t "}}}}, {"query", "q"}}, "Needs input · q"},
        {"ask_question", {{"questions", {{{"question", "Q"}}, 3}}}, "Needs input"},
        {"Glob", {{"path", "/a/b/"}, {"file_path", "/c/d"}}, "Searches · b"},
        {"Write", {{"file_path", "/c/d.txt"}}, "Writes · d.txt"},
        {"TodoWrite", {{"todos", json::array()}}, "Tasks"},
        {"Task", {{"prompt", "x"}}, "Agent"},
        {"LS", {{"path", "/"}}, "Lists · /"},
        {"NotebookEdit", json::object(), "Notebook"},
        {"read", json::object(), "read"},
    };
    // An empty command still counts as a detail and leaves the separator, while a missing one or a
    // number is passed over: command 5 with path /tmp/x/ gives x. For apply_patch, a command that
    // is present shuts out the path, even when it is empty. A blank question gives way to the
    // query, but one entry that is not an object leaves no detail at all.
    for (const Case& c : cases)
        EXPECT_EQ(StepTexts::localizedStep(c.tool, c.input), c.step) << c.tool << " " << c.input;
    // A command's first word ends at any space or line break Unicode knows; a byte that is not UTF-8 is a letter.
    const std::pair<std::string, std::string> verbs[] = {
        {"\u3000cat x", "Reads"},  {"cat\u00A0x", "Reads"},  {"catx", "Runs"},        {"wc\u2028-l", "Searches"},
        {"\u0085\tls", "Searches"}, {"\xFF" "cat", "Runs"},    {"\xC3 cat", "Runs"},    {"cat\xC3", "Runs"},
        {" \t\n", "Runs"},         {"", "Runs"},              {"find\u200Bx", "Runs"}, {"head\r", "Reads"},
    };
    // The zero-width space is not a space in Unicode, so find with one attached is a longer,
    // unknown word. The literal with the byte FF is split in two because c and a are hex digits
    // and would otherwise be read as part of the escape.
    for (const auto& [command, verb] : verbs) EXPECT_EQ(StepTexts::bashVerb(command), verb) << command;
}

TEST_F(StepTextsTest, OneLineCountsCharactersAndJoinsEveryKindOfLineBreak) {
    // A carriage return followed by a line feed is one break, so a and b are joined by one space.
    EXPECT_EQ(StepTexts::oneLine("a\r\nb\rc\vd\fe\u0085f\u2028g\u2029h\ti", 60), "a b c d e f g h i");
    // The parts are a space-a-space, an empty one and a space-b-space. The empty part is dropped
    // and the other two are joined by a space, which gives three in the middle.
    EXPECT_EQ(StepTexts::oneLine(" a \n\n b ", 60), " a   b ") << "spaces inside parts are kept";
    // Each é takes two bytes in UTF-8, so a limit counted in bytes would stop after two of them.
    // The ellipsis comes on top of the limit.
    EXPECT_EQ(StepTexts::oneLine("ééééé", 4), "éééé…");
    EXPECT_EQ(StepTexts::oneLine("ééééé", 5), "ééééé");
    EXPECT_EQ(StepTexts::oneLine("", 5), "");
}

TEST_F(StepTextsTest, FailureReasons) {
    const std::string rate = "Claude's rate limit is reached. Try again in a moment.";
    struct Case {
        json payload;
        // No value means there is nothing to tell. An empty string differs from that: the message
        // --- is not blank, so it is chosen ahead of the error type, and removing its Markdown
        // leaves nothing.
        std::optional<std::string> detail;
    } cases[] = {
        {{{"error_message", "  "}, {"error_type", "rate_limit"}}, rate},
        {{{"error_type", "quota_exceeded"}}, "quota_exceeded"},
        {{{"error_type", "500"}}, std::nullopt},
        {{{"error_type", "abc"}}, std::nullopt},
        {{{"error_type", "12345"}}, std::nullopt},
        {{{"error_type", "unknown"}}, std::nullopt},
        {{{"error_message", "---"}, {"error_type", "rate_limit"}}, ""},
        {{{"error_details", "## Boom\n\nmore"}, {"message", "m"}}, "Boom"},
        {{{"message", "plain"}}, "plain"},
        {{{"error", {{"message", "nested **bad**"}}}, {"error_type", "overloaded"}}, "nested bad"},
        {{{"error", {{"message", ""}}}, {"error_type", "overloaded"}}, "Claude is overloaded. Try again in a moment."},
        {{{"error", "billing_error"}}, "Billing problem on the Claude account."},
        {{{"error", "oauth_org_not_allowed"}}, "Claude Code is not signed in, or its key is no longer valid."},
        {{{"error_type", "server_error"}, {"error", "overloaded"}}, "Claude's servers had a problem. Try again."},
        {{{"last_assistant_message", "An ERROR happened"}, {"error_type", "weird"}}, "An ERROR happened"},
        {{{"last_assistant_message", "all fine"}, {"error_type", "weird"}}, "weird"},
        {{{"last_assistant_message", "Error!"}}, "Error!"},
        {{{"error_message", 5}}, std::nullopt},
        {json::object(), std::nullopt},
    };
    // A blank message is skipped, and error_type goes before a plain string in error. Codes
    // without a sentence are shown as they are, as with weird, but unknown, abc and numbers such
    // as 12345 are not. The assistant's last message is used only if it contains the word error in
    // any case, so all fine falls back to the code.
    for (const Case& c : cases) EXPECT_EQ(StepTexts::stopFailureDetail(c.payload), c.detail) << c.payload;
    // Exactly 200 bytes of the 300 remain, so no ellipsis is added here: in UTF-8 it would take
    // three more.
    EXPECT_EQ(StepTexts::stopFailureDetail({{"message", std::string(300, 'm')}})->size(), 200u);
}

TEST_F(StepTextsTest, SentencesAndVerbsFollowTheAppLanguage) {
    // Replaces the English chosen by SetUp, which shows that the texts are looked up at each call
    // and not kept from earlier. The file name in the result is not translated.
    setAppLanguage("fr");
    EXPECT_EQ(StepTexts::localizedStep("Read", {{"file_path", "/a/b"}}), "Lit · b");
    EXPECT_EQ(StepTexts::stopFailureDetail({{"error_type", "model_not_found"}}), "Ce modèle n'est pas disponible.");
}

// Paths do not depend on the language, so no fixture is needed. The suite has its own name because
// GoogleTest does not allow TEST and TEST_F to share one.
TEST(StepTextsPaths, LastPathComponent) {
    EXPECT_EQ(StepTexts::lastPathComponent("/Users/a/src/main.c"), "main.c");
    EXPECT_EQ(StepTexts::lastPathComponent("/a/dir/"), "dir");
    // All trailing slashes are ignored, but a path that is nothing except the root stays a slash
    // and does not become empty.
    EXPECT_EQ(StepTexts::lastPathComponent("/a/dir//"), "dir");
    EXPECT_EQ(StepTexts::lastPathComponent("name"), "name");
    EXPECT_EQ(StepTexts::lastPathComponent("/"), "/");
    EXPECT_EQ(StepTexts::lastPathComponent(""), "");
}
