/*
 * Checks how spoken French and English become mail data through VoiceQuery's static functions. One
 * table runs whole commands through the parser and compares the complete request. The other tests
 * take the smaller pieces: spoken addresses, the names to look up for a contact, the replies to
 * follow-up questions, and the short mail written from an instruction. The calls share no state,
 * so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include "App/Voice/VoiceQuery.h"

using namespace lf;
using Folder = MailRequest::Folder;

namespace {

// Starts from a default request with just the recipient set, so that a row spells out only the
// fields its sentence should fill.
MailRequest request(std::string recipient) {
    MailRequest r;
    r.recipient = std::move(recipient);
    return r;
}

}  // namespace

// A null expectation means the sentence is no mail command at all. "Envoie un mail" still gives a
// request although it names nobody.
TEST(VoiceMail, SpokenCommandsBecomeRequests) {
    struct Row {
        const char* text;
        std::optional<MailRequest> expected;
    };
    // Takes the request by value and returns the changed copy, which lets each row build its
    // expectation inside the initialiser.
    auto with = [](MailRequest r, auto&& change) {
        change(r);
        return r;
    };
    // Words left after the recipient become the instruction, as "demain matin" does. A lead such
    // as "pour lui dire que" is dropped, but "pour qu'il parle" stays, with its apostrophe turned
    // into a space. "le PDF" fills the file with "pdf", while "la photo" fills no file.
    const Row rows[] = {
        {"Envoie un mail \u00E0 Paul Martin pour lui dire que je serai en retard",
         with(request("Paul Martin"), [](auto& r) { r.instruction = "je serai en retard"; })},
        {"\u00C9cris un mail \u00E0 Julie objet r\u00E9union demain en disant que la salle change",
         with(request("Julie"), [](auto& r) {
             // "en disant que" closes the subject; without that stop the instruction would run on
             // into it.
             r.subject = "r\u00E9union demain";
             r.instruction = "la salle change";
         })},
        {"Envoie un mail \u00E0 Julie avec le texte on se voit \u00E0 midi",
         with(request("Julie"), [](auto& r) { r.body = "on se voit \u00E0 midi"; })},
        {"Send an email to john at example dot com", request("john@example.com")},
        {"Envoie un mail \u00E0 jean point dupont arobase mail point fr", request("jean.dupont@mail.fr")},
        {"Envoie le fichier rapport point pdf \u00E0 Marc", with(request("Marc"), [](auto& r) { r.file = "rapport.pdf"; })},
        {"Envoie le PDF \u00E0 Marc", with(request("Marc"), [](auto& r) { r.file = "pdf"; })},
        {"Envoie la photo du bureau \u00E0 L\u00E9a", with(request("L\u00E9a"), [](auto& r) { r.folder = Folder::desktop; })},
        {"Envoie la capture qui s'appelle facture mars des t\u00E9l\u00E9chargements \u00E0 Paul",
         with(request("Paul"), [](auto& r) {
             // The file name ends where the folder is mentioned, so "des téléchargements" sets the
             // folder and stays out of the name.
             r.file = "facture mars";
             r.folder = Folder::downloads;
         })},
        {"Envoie un mail \u00E0 paul", request("paul")},
        {"Envoie un mail \u00E0 Paul demain matin", with(request("Paul"), [](auto& r) { r.instruction = "demain matin"; })},
        {"Envoie un mail", request("")},
        {"Envoie un mail avec pour objet budget", with(request(""), [](auto& r) { r.subject = "budget"; })},
        {"Envoie la photo", std::nullopt},
        {"Un courriel pour Paul", std::nullopt},
        {"Un mail \u00E0 Paul", request("Paul")},
        {"mets la musique", std::nullopt},
        // The recipient follows the first "à" after the verb, not a later one.
        {"Envoie un mail \u00E0 Paul pour qu'il parle \u00E0 Marie",
         with(request("Paul"), [](auto& r) { r.instruction = "pour qu il parle \u00E0 Marie"; })},
        // An English "a" is an article, never the French "à".
        {"Write to Bob a mail about lunch", with(request("Bob"), [](auto& r) { r.instruction = "a mail about lunch"; })},
        {"Send a mail", request("")},
    };
    for (const auto& row : rows) EXPECT_EQ(VoiceQuery::mail(row.text), row.expected) << row.text;
}

TEST(VoiceMail, AddressesAndContactNames) {
    // Spoken separators become characters, the spaces around them go and the result is lower case.
    EXPECT_EQ(VoiceQuery::spokenEmail("Jean point Dupont arobase gmail point com"), "jean.dupont@gmail.com");
    // The sentence's full stop is not part of the address, and "one" stays a word instead of
    // becoming a digit.
    EXPECT_EQ(VoiceQuery::spokenEmail("sam underscore lee at corp dash one dot io."), "sam_lee@corp-one.io");
    EXPECT_EQ(VoiceQuery::spokenEmail("Jean Dupont"), std::nullopt);
    // An at sign is not enough: the part after it has no dot here.
    EXPECT_EQ(VoiceQuery::spokenEmail("a@b"), std::nullopt);

    // The order runs from most to least specific: the whole phrase, the name without "mon ami",
    // then the last word before the first.
    EXPECT_EQ(VoiceQuery::contactCandidates("mon ami Jean Dupont"),
              (std::vector<std::string>{"mon ami Jean Dupont", "Jean Dupont", "Dupont", "Jean"}));
    EXPECT_EQ(VoiceQuery::contactCandidates("  ?? "), std::vector<std::string>{});
    // A single word is both first and last, yet it is listed once.
    EXPECT_EQ(VoiceQuery::contactCandidates("Paul"), std::vector<std::string>{"Paul"});
}

TEST(VoiceMail, DialogueAnswers) {
    EXPECT_EQ(VoiceQuery::recipientAnswer("c'est pour Paul Martin."), "Paul Martin");
    EXPECT_EQ(VoiceQuery::recipientAnswer("il s'appelle Marc"), "Marc");
    EXPECT_EQ(VoiceQuery::subjectAnswer("pas d'objet"), "");
    // The lead goes with its colon and the closing full stop, but the capital of "Réunion" is
    // kept.
    EXPECT_EQ(VoiceQuery::subjectAnswer("L'objet c'est : R\u00E9union de lundi."), "R\u00E9union de lundi");
    // "mot pour mot" puts the text in the first member, as words to use unchanged; "dis-lui que"
    // puts it in the second, as an instruction.
    EXPECT_EQ(VoiceQuery::bodyAnswer("mot pour mot : j'arrive \u00E0 18 h"),
              (VoiceQuery::BodyAnswer{"j'arrive \u00E0 18 h", std::nullopt}));
    EXPECT_EQ(VoiceQuery::bodyAnswer("dis-lui que j'arrive \u00E0 18 h"),
              (VoiceQuery::BodyAnswer{std::nullopt, "j'arrive \u00E0 18 h"}));
    // A lone "que" is kept as the answer, since stripping it as a lead would leave nothing.
    EXPECT_EQ(VoiceQuery::bodyAnswer("que"), (VoiceQuery::BodyAnswer{std::nullopt, "que"}));
    EXPECT_EQ(VoiceQuery::attachmentAnswer("oui, le fichier qui s'appelle photo point png"), "photo.png");
    EXPECT_EQ(VoiceQuery::attachmentAnswer("rapport."), "rapport");
    // "rapport." loses its full stop, but a name that has a dot inside keeps the last one.
    EXPECT_EQ(VoiceQuery::attachmentAnswer("v1.2."), "v1.2.");
    // "DOT" is recognised in capitals too; the extension is lowered while "Budget" keeps its case.
    EXPECT_EQ(VoiceQuery::attachmentAnswer("the file called Budget DOT PDF"), "Budget.pdf");
    EXPECT_EQ(VoiceQuery::attachmentAnswer("oui"), std::nullopt);
}

TEST(VoiceMail, SimpleMailInTheSpokenLanguage) {
    // The lead is removed, the first letter raised and a full stop added; the language of the
    // sentence picks the greeting and the closing.
    EXPECT_EQ(VoiceQuery::simpleMail("dis-lui que je serai en retard"),
              "Bonjour,\n\nJe serai en retard.\n\nBonne journ\u00E9e !");
    EXPECT_EQ(VoiceQuery::simpleMail("tell him that the deploy is done"), "Hi,\n\nThe deploy is done.\n\nBest,");
    // A sentence that already ends in "!" gets no full stop after it.
    EXPECT_EQ(VoiceQuery::simpleMail("say that it works!"), "Hi,\n\nIt works!\n\nBest,");
    // With nothing to say after the lead, the text comes back as it was, without greeting or
    // closing.
    EXPECT_EQ(VoiceQuery::simpleMail("que"), "que");
}
