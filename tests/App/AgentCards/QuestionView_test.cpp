// The question card on the real session model with held relays on socket pairs: picks by click and by digit,
// multiple choice, a typed answer, two questions in a row, and handing the question back.
#include "App/AgentCards/QuestionView.h"

#include <gtest/gtest.h>

#include "App/AgentCards/CardTestSupport.h"
#include "App/Hooks/HookModelFixture.h"
#include "App/State/QuestionLayout.h"
#include "YarvoKit/PillCatalog.h"

using namespace lf;
using namespace lf::test;
using nlohmann::json;

namespace {

// The same session for every question, so a second question in one world comes from the session
// that asked the first.
json questionPayload() {
    return {{"vimbel_kind", "ask_user_question"},
            {"session_id", "q1"},
            {"cwd", "/w/proj"},
            {"term_program", "vscode"},
            {"bundle_id", "code"}};
}

// The header comes last here because few questions have one; the item itself takes it second,
// right after the text.
AskQuestionItem item(std::string text, std::vector<AskQuestionOption> options, bool multi = false,
                     std::string header = "") {
    return AskQuestionItem{std::move(text), std::move(header), std::move(options), multi};
}

// Joins the two ends of a question: the test asks through the model, the card answers through the
// same model by way of the environment, and the reply comes out at the relay. The environment
// holds a bare pointer to the model, which the hook world owns, so the world is declared first and
// outlives it.
struct QuestionWorld {
    HookWorld w;
    AgentCardEnvironment env;
    QuestionWorld() { env.hooks = w.model.get(); }

    Relay& ask(AskQuestion q) {
        Relay& r = w.relay();
        w.model->processQuestionRequest(r.connection, q, questionPayload());
        // Runs what the request left waiting on the loop before the test builds a card or reads
        // the state. The returned relay stays in use after a later question, so adding another
        // relay must not move it.
        w.shell.loop.runPending();
        return r;
    }
    HostedView card() {
        // The height is shared layout state that follows the latest question, so ask first and
        // build the card afterwards. A question that arrives later does not resize a card already
        // hosted.
        const double height = QuestionLayout::height.value_or(200);
        return HostedView(w.shell.loop, [this] { return ui::View(QuestionView{w.state, &env}); }, {640, height});
    }
};

// The answers object the relay received.
json answers(Relay& r) {
    auto reply = r.reply();
    // Without a reply the result is a JSON null, which equals none of the expected objects, so the
    // comparison fails plainly instead of the parser throwing.
    if (!reply || reply->empty()) return nullptr;
    json line = json::parse(*reply);
    EXPECT_EQ(line["permissionDecision"], "answer");
    return line["answers"];
}

ui::KeyEvent returnKey() {
    return {ui::Key::returnKey, "", {}};
}

}  // namespace

TEST(QuestionView, SingleChoiceByDigitSendsAtOnce) {
    QuestionWorld c;
    Relay& r = c.ask(AskQuestion{{item("Which build?", {{"Debug", ""}, {"Release", ""}, {"Both", ""}})}});
    HostedView card = c.card();
    EXPECT_EQ(card.text("question.text"), "Which build?");
    // A lone question has no counter, and a single choice has no send button because the pick
    // itself sends.
    EXPECT_FALSE(card.has("question.counter"));
    EXPECT_FALSE(card.has("question.proceed"));
    EXPECT_EQ(card.text("question.option3"), "Both");
    EXPECT_TRUE(card.has("question.other"));
    // Digits count from 1, so "2" is the second option, "Release".
    ASSERT_TRUE(card.typeCharacter("2"));
    // A single choice is answered with a plain string; multiple choice gives a list, even for one
    // pick.
    EXPECT_EQ(answers(r), json({{"Which build?", "Release"}}));
    EXPECT_FALSE(c.w.state->pendingQuestion.get().has_value());
}

TEST(QuestionView, MultipleChoiceTogglesAndSendsTheLabelsInPickingOrder) {
    QuestionWorld c;
    Relay& r = c.ask(AskQuestion{{item("Which checks?", {{"Lint", ""}, {"Tests", ""}, {"Docs", ""}}, true)}});
    HostedView card = c.card();
    EXPECT_EQ(card.text("question.proceed"), "Send");
    card.click("question.proceed");  // disabled while nothing is picked
    EXPECT_FALSE(r.connection->hasEnded());
    // The picks go 3, 1, 2, then 2 off and 2 on again, by click and by digit alike. That leaves
    // Docs, Lint, Tests: the order of picking, not the order on the card.
    ASSERT_TRUE(card.click("question.option3"));
    ASSERT_TRUE(card.typeCharacter("1"));
    ASSERT_TRUE(card.click("question.option2"));
    ASSERT_TRUE(card.click("question.option2"));  // picked and unpicked
    ASSERT_TRUE(card.typeCharacter("2"));
    ASSERT_TRUE(card.click("question.proceed"));
    EXPECT_EQ(answers(r), json({{"Which checks?", {"Docs", "Lint", "Tests"}}}));
}

TEST(QuestionView, OtherWithReturnReplacesThePicks) {
    QuestionWorld c;
    Relay& r = c.ask(AskQuestion{{item("Which checks?", {{"Lint", ""}, {"Tests", ""}}, true)}});
    HostedView card = c.card();
    // Picked first so that the reply can show that the typed text replaces it: "Lint" is missing
    // from the answer below.
    ASSERT_TRUE(card.click("question.option1"));
    ASSERT_TRUE(card.click("question.other"));
    ASSERT_TRUE(card.has("question.field"));
    EXPECT_FALSE(card.has("question.option1"));  // the options hide while the field is open
    EXPECT_FALSE(card.has("question.proceed"));
    EXPECT_TRUE(card.graph.hasFocusedView());  // the field took the keyboard
    card.key(returnKey());                     // empty: nothing happens
    EXPECT_FALSE(r.connection->hasEnded());

    card.graph.insertText("only smoke");
    card.refresh();
    card.key({ui::Key::escape, "", {}});  // closes the field; the text stays
    EXPECT_FALSE(card.has("question.field"));
    EXPECT_TRUE(card.has("question.option1"));
    ASSERT_TRUE(card.click("question.other"));
    EXPECT_EQ(card.text("question.field"), "only smoke");
    // Typing goes on at the end of the kept text: "only smoke" and " tests" make one answer.
    card.graph.insertText(" tests");
    card.refresh();
    card.key(returnKey());
    // The typed answer keeps the multiple-choice form, a list with one entry.
    EXPECT_EQ(answers(r), json({{"Which checks?", {"only smoke tests"}}}));
}

TEST(QuestionView, TwoQuestionsInARowAreSentTogether) {
    QuestionWorld c;
    Relay& r = c.ask(AskQuestion{{
        item("Which target?", {{"Linux", "The desktop build"}, {"Web", ""}}, false, "Target"),
        item("Which checks?", {{"Lint", ""}, {"Tests", ""}}, true),
    }});
    HostedView card = c.card();
    EXPECT_EQ(card.text("question.counter"), "1/2");
    EXPECT_EQ(card.text("question.header"), "Target");
    // Options with a description are full-width rows with the description under the label.
    EXPECT_EQ(card.text("question.option1"), "LinuxThe desktop build");
    ASSERT_TRUE(card.click("question.option1"));
    EXPECT_FALSE(r.connection->hasEnded());  // moved on, nothing sent yet
    card.refresh();
    EXPECT_EQ(card.text("question.counter"), "2/2");
    EXPECT_EQ(card.text("question.text"), "Which checks?");
    EXPECT_FALSE(card.has("question.header"));
    EXPECT_EQ(card.text("question.proceed"), "Send");
    ASSERT_TRUE(card.typeCharacter("2"));
    ASSERT_TRUE(card.click("question.proceed"));
    // One reply carries both answers, keyed by the question's text: a string for the single
    // choice, a list for the multiple one.
    EXPECT_EQ(answers(r), json({{"Which target?", "Linux"}, {"Which checks?", {"Tests"}}}));
}

TEST(QuestionView, OtherOnAnEarlierQuestionMovesOnAndANewQuestionStartsAfresh) {
    QuestionWorld c;
    Relay& first = c.ask(AskQuestion{{item("Name?", {{"a", ""}, {"b", ""}}), item("Size?", {{"S", ""}, {"L", ""}})}});
    HostedView card = c.card();
    ASSERT_TRUE(card.click("question.other"));
    card.graph.insertText("   ");  // spaces are an answer
    card.refresh();
    // The send button beside the field does what Return does. As this is not the last question,
    // the answer is kept and the card moves on.
    ASSERT_TRUE(card.click("question.fieldSend"));
    EXPECT_EQ(card.text("question.counter"), "2/2");
    EXPECT_FALSE(card.has("question.field"));

    // A newer question replaces this one: the older relay is told to ask, the card starts at its first question.
    Relay& second = c.ask(AskQuestion{{item("Colour?", {{"Red", ""}, {"Blue", ""}})}});
    // A relay that is handed back gets the ask line in place of an answer, ended by a line break.
    EXPECT_EQ(first.reply(), std::string(HookServer::askLine) + "\n");
    card.refresh();
    EXPECT_EQ(card.text("question.text"), "Colour?");
    EXPECT_FALSE(card.has("question.counter"));
    ASSERT_TRUE(card.click("question.option2"));
    // The spaces typed for "Name?" are not carried over: the newer relay gets the answer to its
    // own question alone.
    EXPECT_EQ(answers(second), json({{"Colour?", "Blue"}}));
}

TEST(QuestionView, ReplyInTerminalAndLeavingTheScreenHandTheQuestionBack) {
    {
        QuestionWorld c;
        Relay& r = c.ask(AskQuestion{{item("Which?", {{"One", ""}, {"Two", ""}})}});
        HostedView card = c.card();
        ASSERT_TRUE(card.click("question.terminal"));
        EXPECT_EQ(r.reply(), std::string(HookServer::askLine) + "\n");
        EXPECT_FALSE(c.w.state->pendingQuestion.get().has_value());
        // Handing the question back also puts the task to work again, since the session goes on in
        // the terminal.
        EXPECT_EQ(c.w.task(PillId::claude)->state, BotState::working);
    }
    {
        QuestionWorld c;
        Relay& r = c.ask(AskQuestion{{item("Which?", {{"One", ""}, {"Two", ""}})}});
        // Read by reference at each build of the body, so changing it and refreshing takes the
        // question view off the screen without a click. That alone has to hand the question back,
        // or the relay would be left waiting.
        bool shown = true;
        HostedView card(c.w.shell.loop,
                        [&] {
                            return shown ? ui::View(QuestionView{c.w.state, &c.env}) : ui::EmptyView();
                        },
                        {640, 200});
        shown = false;  // the island shows another page
        card.refresh();
        EXPECT_EQ(r.reply(), std::string(HookServer::askLine) + "\n");
        EXPECT_FALSE(c.w.state->pendingQuestion.get().has_value());
    }
}

TEST(QuestionView, RendersTheQuestionWithDescriptions) {
    QuestionWorld c;
    c.ask(AskQuestion{{
        item("Where should the cache live?",
             {{"Memory", "Fast, lost on restart"}, {"Disk", "Kept in the app's folder"}, {"None", ""}}, false, "Cache"),
        item("Then?", {{"Go", ""}, {"Stop", ""}}),
    }});
    HostedView card = c.card();
    ui::Bitmap b = card.png("agent-question-card.png");
    // Both options have descriptions, which makes them full-width rows with a vertical gap to
    // measure.
    auto first = *card.frame("question.option1"), second = *card.frame("question.option2");
    // Full-width rows in the content column, 6 points apart.
    EXPECT_NEAR(first.x, 116, 0.5);
    EXPECT_NEAR(first.maxX(), 640 - 16, 0.5);
    EXPECT_NEAR(second.y - first.maxY(), 6, 0.5);
    // An unpicked row: white at 7 % on the card.
    ui::Color rowColor = b.at(first.maxX() - 20, first.y + 3);
    // The card's red is 20/255, about 0.078; white at 7 % over it gives about 0.143. The bounds,
    // about 0.088 and 0.25, tell the row from the bare card and from a much brighter, picked look.
    EXPECT_GT(rowColor.red, ui::Color::hex("#141518").red + 0.01);
    EXPECT_LT(rowColor.red, 0.25);
}

TEST(QuestionView, TheCardsHeightCountsCharactersNotCodePoints) {
    auto repeat = [](const std::string& s, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += s;
        return out;
    };
    // Each row: the same number of characters, once plain and once written with several code points each.
    struct Row {
        const char* what;
        std::string plain, written;
    } rows[] = {
        {"combining accents", repeat("e", 72), repeat("e\u0301", 72)},
        {"family emoji", repeat("a", 30), repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 30)},
        {"flags", repeat("a", 40), repeat("\U0001F1EB\U0001F1F7", 40)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        double heights[2] = {};
        for (int i = 0; i < 2; ++i) {
            QuestionWorld c;
            const std::string& text = i == 0 ? row.plain : row.written;
            // The text is both the question and the first option's description, so both parts of
            // the height are put to the test.
            Relay& r = c.ask(AskQuestion{{item(text, {{"Yes", text}, {"No", ""}})}});
            ASSERT_TRUE(QuestionLayout::height);
            // Copied at once, because the next pass asks another question and the shared height
            // changes with it.
            heights[i] = *QuestionLayout::height;
            HostedView card = c.card();
            // The question is answered as well, which shows that the card still works with such
            // text and leaves nothing pending when the world goes.
            ASSERT_TRUE(card.typeCharacter("2"));
            EXPECT_TRUE(r.reply());
        }
        EXPECT_EQ(heights[1], heights[0]);
    }
}
