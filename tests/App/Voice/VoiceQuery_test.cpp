/*
 * Checks the text rules that sit between the speech recogniser and the voice commands, in French
 * and English. VoiceQuery sorts a sentence by topic, question or language, cuts app names and web
 * searches out of it, and cleans model answers for speaking. WakePhrase finds the wake words and
 * returns the command after them. TurnEndPolicy works on text that WakePhrase has normalised, and
 * decides how long a pause ends a turn and which phrases end the conversation. Most tests are
 * tables of sentence and result, and the failing sentence is printed with each mismatch.
 */
#include "App/Voice/VoiceQuery.h"

#include <gtest/gtest.h>

#include "App/Voice/WakePhrase.h"

using namespace lf;

TEST(VoiceQueryTopic, QuestionsFindTheirTopic) {
    // Neighbouring rows differ by little on purpose of the rule: a service name alone, "stripe",
    // is no question, while "tell me about stripe" is. "Claude" alone leads to the agents, but
    // with "quota" to its plan. "demain" or "tomorrow" selects the other weather topic.
    const std::pair<const char*, std::optional<VoiceTopic>> rows[] = {
        {"Combien j'ai vendu aujourd'hui ?", VoiceTopic::stripe},
        {"Mets de la musique", std::nullopt},
        {"Quel temps demain ?", VoiceTopic::weatherTomorrow},
        {"m\u00E9t\u00E9o", VoiceTopic::weatherToday},
        {"Combien de mails j'ai envoy\u00E9s ?", VoiceTopic::resend},
        {"J'ai des mails ?", std::nullopt},
        {"Quel est mon quota Codex ?", VoiceTopic::codexPlan},
        {"O\u00F9 en est Claude ?", VoiceTopic::agents},
        {"Claude est \u00E0 combien de quota ?", VoiceTopic::claudePlan},
        {"how many stars on github", VoiceTopic::github},
        {"what's the status of my vercel deploy", VoiceTopic::vercel},
        {"any failed workflows?", VoiceTopic::n8n},
        {"what did I edit in notion", VoiceTopic::notion},
        {"c'est quoi mon prochain rendez-vous", VoiceTopic::calcom},
        {"what is my balance", VoiceTopic::stripe},
        {"how many PRs do I have", VoiceTopic::github},
        {"how many PRs are open", std::nullopt},
        {"what song is playing?", VoiceTopic::music},
        {"quelles pilules sont actives ?", VoiceTopic::pills},
        {"tell me about stripe", VoiceTopic::stripe},
        {"stripe", std::nullopt},
        {"is it going to rain tomorrow", VoiceTopic::weatherTomorrow},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(VoiceQuery::topic(text), expected) << text;
}

TEST(VoiceQueryQuestion, QuestionsRequestsAndLanguage) {
    // A question mark does not decide by itself: "Tu peux me dire l'heure ?" is a request, while
    // "dis-moi une blague" counts as a question without one. Leading fillers such as "Ok, ok," are
    // passed over.
    const std::pair<const char*, bool> questions[] = {
        {"Ok, ok, quoi de neuf ?", true},
        {"Tu peux me dire l'heure ?", false},
        {"ok", false},
        {"what time is it", true},
        {"c'est quoi un trou noir", true},
        {"dis-moi une blague", true},
        {"mets de la musique", false},
        {"il est quelle heure \uFF1F", true},
        {"and why is that", true},
        {"please explain", false},
        {"", false},
    };
    for (const auto& [text, expected] : questions) EXPECT_EQ(VoiceQuery::looksLikeQuestion(text), expected) << text;

    // Text with no clear sign of either language, such as "OK", counts as not French.
    const std::pair<const char*, bool> french[] = {
        {"Thanks, see you tomorrow", false},
        {"Merci, \u00E0 demain", true},
        {"OK", false},
        {"je serai en retard", true},
        {"the deploy is done", false},
    };
    for (const auto& [text, expected] : french) EXPECT_EQ(VoiceQuery::looksFrench(text), expected) << text;
}

TEST(VoiceQueryApps, AppNamesAndWebQueries) {
    // The verb, the polite words, the article and the final punctuation are cut, and the name
    // keeps its capitals. A verb with no name after it gives no app.
    const std::pair<const char*, std::optional<std::string>> apps[] = {
        {"Ouvre-moi l'appli Final Cut Pro.", "Final Cut Pro"},
        {"Ouvre", std::nullopt},
        {"Ouvre l'application", std::nullopt},
        {"open Safari", "Safari"},
        {"peux-tu ouvrir VS Code ?", "VS Code"},
    };
    for (const auto& [text, expected] : apps) EXPECT_EQ(VoiceQuery::appToOpen(text), expected) << text;

    // The search words are cut from either end, as in "Google pasta recipes online", which leaves
    // "pasta recipes". Mentioning the internet is not enough: "internet est lent" asks for no
    // search.
    const std::pair<const char*, std::optional<std::string>> web[] = {
        {"Cherche sur internet la m\u00E9t\u00E9o \u00E0 Tokyo, stp.", "la m\u00E9t\u00E9o \u00E0 Tokyo"},
        {"Google pasta recipes online", "pasta recipes"},
        {"C'est quoi la m\u00E9t\u00E9o ?", std::nullopt},
        {"Cherche sur internet", ""},
        {"search the web for the best ramen in Paris please", "the best ramen in Paris"},
        {"fais une recherche sur le web sur l'\u00E9clipse de 2026", "l'\u00E9clipse de 2026"},
        {"internet est lent", std::nullopt},
    };
    for (const auto& [text, expected] : web) EXPECT_EQ(VoiceQuery::webQuery(text), expected) << text;
}

TEST(VoiceQueryHelpers, TokensLeadsAndRepeats) {
    // The apostrophe splits "L'Été" in two and the dashes yield no token, which leaves l, ete, est
    // and la.
    const auto t = VoiceQuery::tokens("L'\u00C9t\u00E9 -- est l\u00E0 !");
    ASSERT_EQ(t.size(), 4u);
    EXPECT_EQ(t[0].norm, "l");
    EXPECT_EQ(t[1].norm, "ete");
    // Offsets and lengths count bytes of the original text, not of the folded form: "Été" starts
    // at byte 2 and is 5 bytes long, though its norm has 3.
    EXPECT_EQ(std::string("L'\u00C9t\u00E9 -- est l\u00E0 !").substr(t[1].offset, t[1].length), "\u00C9t\u00E9");
    EXPECT_EQ(t[3].norm, "la");
    // A replacement character the recogniser wrote takes three bytes; an ill-formed byte reads as one.
    const std::string odd = "a \xEF\xBF\xBD b \xFF c";
    // "b" is at byte 6 and "c" at byte 10. Counting the replacement character as one byte, or the
    // stray byte as three, would shift both slices.
    const auto u = VoiceQuery::tokens(odd);
    ASSERT_EQ(u.size(), 3u);
    EXPECT_EQ(odd.substr(u[1].offset, u[1].length), "b");
    EXPECT_EQ(odd.substr(u[2].offset, u[2].length), "c");
    // The query is sliced from the original text, so a wrong width for the first character would
    // cut it in the wrong place.
    EXPECT_EQ(VoiceQuery::webQuery("\xEF\xBF\xBD cherche sur internet la m\u00E9t\u00E9o"), "la m\u00E9t\u00E9o");
    // The curly apostrophe and the hyphen split words, but other punctuation stays attached and a
    // lone "?" is dropped. Case and accents survive, unlike in the tokens' norm.
    EXPECT_EQ(VoiceQuery::rawWords("Mets l\u2019\u00E9t\u00E9-indien, Punk! ?"),
              (std::vector<std::string>{"Mets", "l", "\u00E9t\u00E9", "indien,", "Punk!"}));

    // The longer lead is removed whole although the shorter "écris" comes first in the list.
    EXPECT_EQ(VoiceQuery::stripLead(", \u00E9cris-lui que demain \u00E7a marche", {"\u00E9cris", "\u00E9cris-lui que"}),
              "demain \u00E7a marche");
    // Even with no leads given, spaces, dashes and semicolons are trimmed from the ends.
    EXPECT_EQ(VoiceQuery::stripLead("  - bonjour ;  ", {}), "bonjour");
    // A lead must end at a word boundary, or "quelque" would lose its first three letters.
    EXPECT_EQ(VoiceQuery::stripLead("quelque chose", {"que"}), "quelque chose");
    // Leads are removed one after another, along with the comma between them.
    EXPECT_EQ(VoiceQuery::stripLead("dis-lui que, il faut dire que tout va bien", {"dis-lui que", "il faut dire que"}),
              "tout va bien");
    // Matching ignores case and accents, while the rest of the text is left untouched.
    EXPECT_EQ(VoiceQuery::stripLead("ECRIS que c'est fini", {"\u00E9cris"}), "que c'est fini");

    // The two halves match despite the different capital, and the first one is kept.
    EXPECT_EQ(VoiceQuery::collapseRepeat("Envoie un mail \u00E0 Paul envoie un mail \u00E0 Paul"), "Envoie un mail \u00E0 Paul");
    EXPECT_EQ(VoiceQuery::collapseRepeat("un deux trois"), "un deux trois");
    // Text without a repeat comes back unchanged, double space included; it is not rebuilt from
    // its words.
    EXPECT_EQ(VoiceQuery::collapseRepeat("a  b c d"), "a  b c d");
}

TEST(VoiceQueryText, ModelAnswersBecomeSpeakable) {
    // A link keeps its label and loses its address. Removing the "[1]" mark also closes the gap
    // before the full stop.
    EXPECT_EQ(VoiceQuery::spokenText("**Paris** is the capital [1].\n\n- See [the guide](https://example.com/guide)"),
              "Paris is the capital. See the guide");
    EXPECT_EQ(VoiceQuery::spokenText("## Title\n1. one\n2) two https://x.y/z `code` __b__"), "Title one two code b");
    EXPECT_EQ(VoiceQuery::spokenText("  a  ,  b [2, 3] !  "), "a, b!");
}

TEST(WakePhrase, SplitFindsTheLastPhrase) {
    // The last wake phrase wins, so "ok yarvo stop ok yarvo play" gives "play". The name may be
    // heard in two words, as "vim bel", but "yarvos" does not match. The command keeps its own
    // capitals and accents.
    const std::tuple<const char*, bool, const char*> rows[] = {
        {"OK, Yarvo.", true, ""},
        {"okay yarvo", true, ""},
        {"Hey Vimbel!", true, ""},
        {"ok yarvo, play some music", true, "play some music"},
        {"hey yarvo ,play", true, "play"},
        {"ok vim bel what time is it", true, "what time is it"},
        {"ok wimbel stop", true, "stop"},
        {"OK Bimbel, Mets La Musique", true, "Mets La Musique"},
        {"ok yarvo stop ok yarvo play", true, "play"},
        {"ok , yarvo play", false, ""},
        {"yarvo play", false, ""},
        {"ok yarvos", false, ""},
        {"", false, ""},
        {"hey\tyarvo\t-- \u00E9teins", true, "\u00E9teins"},
    };
    for (const auto& [text, found, command] : rows) {
        const auto r = WakePhrase::split(text);
        EXPECT_EQ(r.found, found) << text;
        EXPECT_EQ(r.command, command) << text;
    }
    // Punctuation is deleted, not turned into a space, so "yar-vo" joins into "yarvo" and "It's"
    // into "its".
    EXPECT_EQ(WakePhrase::normalise("  Hello, World!  "), "hello world");
    EXPECT_EQ(WakePhrase::normalise("It's"), "its");
    EXPECT_EQ(WakePhrase::normalise("o.k. yar-vo"), "ok yarvo");
}

TEST(TurnEndPolicy, PausesAndEndPhrases) {
    // Normalises first, because the policy is given normalised text.
    auto delay = [](const char* text, bool longAnswer = false) {
        return TurnEndPolicy::silenceDelay(WakePhrase::normalise(text), longAnswer);
    };
    // A sentence that sounds finished gets the short pause; one that stops on an article, as "mets
    // la" does, or on a bare "joue" gets 2.6 so the speaker can go on. The comparisons are exact,
    // so even a rounding difference fails.
    EXPECT_EQ(delay("mets la musique"), 1.6);
    EXPECT_EQ(delay("mets la"), 2.6);
    EXPECT_EQ(delay("joue"), 2.6);
    EXPECT_EQ(delay("Ajoute"), 2.6);
    EXPECT_EQ(delay("enl\u00E8ve"), 1.6);
    EXPECT_EQ(delay("   "), 1.6);
    EXPECT_EQ(delay("mets la musique", true), 3.2);
    // The long answer's delay already exceeds the one for an unfinished sentence, and the two are
    // not added together.
    EXPECT_EQ(delay("and", true), 3.2);

    EXPECT_TRUE(TurnEndPolicy::isConversationEndPhrase(WakePhrase::normalise("Merci.")));
    EXPECT_TRUE(TurnEndPolicy::isConversationEndPhrase("c est bon"));
    EXPECT_TRUE(TurnEndPolicy::isConversationEndPhrase("never mind"));
    EXPECT_FALSE(TurnEndPolicy::isConversationEndPhrase(WakePhrase::normalise("c'est bon.")));
    // The whole text must be an end phrase: "merci" ends the conversation, but words after it do
    // not.
    EXPECT_FALSE(TurnEndPolicy::isConversationEndPhrase("merci beaucoup"));
}
