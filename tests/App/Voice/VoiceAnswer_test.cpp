/*
 * Checks the sentences spoken for each kind of status question, in French and English, and the
 * small history of recent transcripts. The sentence tests are table driven: a row builds a
 * snapshot of what is known, and the same snapshot is turned into text once per language. The
 * expected texts are written out in full, so a change in wording, plural or punctuation fails a
 * row. The history test records more entries than are kept, then checks order, change notices and
 * the stored form of an intent.
 */
#include "App/Voice/VoiceAnswer.h"

#include <gtest/gtest.h>

#include <set>

#include "App/Voice/VoiceTranscriptHistory.h"

using namespace lf;
using T = VoiceTopic;

namespace {

// One situation with the exact sentence expected in each language. name is printed when a
// comparison fails, so it should tell the row apart from its neighbours.
struct Row {
    const char* name;
    VoiceTopic topic;
    // An empty {} in the table gives a snapshot with nothing filled in, which is how the "no data
    // yet" sentences are reached.
    VoiceSnapshot snapshot;
    const char* french;
    const char* english;
};

// Starts from a default snapshot and lets fill change it in place, so a row states only what
// differs. The callable must take its argument by reference, as the auto& lambdas do; taking a
// copy would leave the snapshot unchanged.
VoiceSnapshot snap(auto&& fill) {
    VoiceSnapshot s;
    fill(s);
    return s;
}

}  // namespace

TEST(VoiceAnswer, SentencesPerTopicInBothLanguages) {
    // Neighbouring rows often differ in one value, to pin a limit. Zero stars is singular in
    // French but plural in English. A rain chance of 29 is left out and 30 is spoken. When the
    // newest n8n run failed, older failures aren't counted; when it succeeded, they are, with one
    // and two worded differently. A plan mentions just the windows that are known.
    const Row rows[] = {
        {"not configured", T::pills, snap([](auto& s) { s.configured = false; }),
         "Yarvo n'est pas connecté dans les réglages de Yarvo.", "Yarvo isn't connected in Yarvo's settings."},
        {"agents not configured", T::agents, snap([](auto& s) { s.configured = false; }),
         "Claude Code n'est pas connecté dans les réglages de Yarvo.", "Claude Code isn't connected in Yarvo's settings."},
        {"stripe no data", T::stripe, {}, "Je n'ai pas encore les données Stripe.", "I don't have Stripe data yet."},
        {"stripe today", T::stripe, snap([](auto& s) { s.stripe = VoiceSnapshot::Stripe{"900 €", "120 €", 1, {}}; }),
         "Aujourd'hui : 120 €, 1 paiement. Solde : 900 €.", "Today: 120 € from 1 payment. Balance: 900 €."},
        {"stripe today plural", T::stripe,
         snap([](auto& s) { s.stripe = VoiceSnapshot::Stripe{"900 €", "120 €", 2, {{"5 €", {}, "2 min", true}}}; }),
         "Aujourd'hui : 120 €, 2 paiements. Solde : 900 €.", "Today: 120 € from 2 payments. Balance: 900 €."},
        {"stripe no sale", T::stripe, snap([](auto& s) { s.stripe = VoiceSnapshot::Stripe{"900 €", "0 €", 0, {}}; }),
         "Aucune vente aujourd'hui pour l'instant. Solde : 900 €.", "No sales yet today. Balance: 900 €."},
        {"stripe balance and last", T::stripe,
         snap([](auto& s) { s.stripe = VoiceSnapshot::Stripe{"$900", {}, 0, {{"$40", "Pro", "3 hours", true}}}; }),
         "Ton solde Stripe est de $900. Dernier paiement : $40, il y a 3 hours.",
         "Your Stripe balance is $900. Last payment: $40, 3 hours ago."},
        {"github one star", T::github, snap([](auto& s) { s.github = VoiceSnapshot::GitHub{1, {}, {}, 0, {}}; }),
         "Tu as 1 étoile.", "You have 1 star."},
        {"github zero stars", T::github, snap([](auto& s) { s.github = VoiceSnapshot::GitHub{0, {}, {}, 0, {}}; }),
         "Tu as 0 étoile.", "You have 0 stars."},
        {"github nothing known", T::github, snap([](auto& s) { s.github = VoiceSnapshot::GitHub{}; }),
         "Rien de spécial sur GitHub.", "Nothing new on GitHub."},
        {"github all", T::github,
         snap([](auto& s) {
             // Of the two open pull requests one has the state "failure", hence "1 with failing
             // CI". Two repositories have red CI, but the sentence names only the first, api.
             s.github = VoiceSnapshot::GitHub{
                 12, 3, {{"a", "r", "failure", ""}, {"b", "r", "success", ""}}, 2, {"api", "web"}};
         }),
         "Tu as 12 étoiles sur 3 repos. 2 PR ouvertes, dont 1 avec la CI en échec. 2 à relire. La CI de api est rouge.",
         "You have 12 stars across 3 repos. 2 open PRs, 1 with failing CI. 2 waiting for your review. CI is red on api."},
        {"vercel none", T::vercel, {}, "Aucun déploiement Vercel récent.", "No recent Vercel deployment."},
        {"vercel failed then ready", T::vercel,
         snap([](auto& s) {
             // The list runs from newest to oldest. The newest failed, so the answer looks back
             // for one that is live: the build from 1 h ago is skipped and the READY one from 2 h
             // ago is named.
             s.deploys = {{"site", "ERROR", "5 min", {}}, {"site", "BUILDING", "1 h", {}}, {"site", "READY", "2 h", {}}};
         }),
         "Le dernier déploiement de site a échoué, il y a 5 min. Le précédent en ligne date de 2 h.",
         "The last site deployment failed, 5 min ago. The previous live one is from 2 h ago."},
        {"vercel ready", T::vercel,
         snap([](auto& s) { s.deploys = {{"site", "READY", "5 min", {}}, {"site", "READY", "1 h", {}}}; }),
         "Le dernier déploiement de site est en ligne, il y a 5 min.", "The last site deployment is live, 5 min ago."},
        {"vercel building", T::vercel, snap([](auto& s) { s.deploys = {{"app", "QUEUED", "1 min", {}}}; }),
         "Le dernier déploiement de app est en cours, il y a 1 min.", "The last app deployment is in progress, 1 min ago."},
        {"resend with total", T::resend,
         snap([](auto& s) {
             // The total adds an opening sentence; the next row leaves it out and starts directly
             // with the last mail.
             s.emailsTotal = 42;
             // Recipient, subject and status. The status is repeated as received, untranslated, in
             // both languages.
             s.emails = {{"paul@x.fr", "Bonjour", "delivered"}};
         }),
         "42 mails envoyés au total. Le dernier, « Bonjour » à paul@x.fr : delivered.",
         "42 emails sent in total. Last one, “Bonjour” to paul@x.fr: delivered."},
        {"resend without total", T::resend, snap([](auto& s) { s.emails = {{"a@b.c", "Hi", "sent"}}; }),
         "Le dernier, « Hi » à a@b.c : sent.", "Last one, “Hi” to a@b.c: sent."},
        {"n8n newest failed", T::n8n,
         snap([](auto& s) { s.runs = {{"sync", false, "2 min"}, {"sync", false, "1 h"}, {"sync", false, "2 h"}}; }),
         "Dernier workflow : sync, en échec, il y a 2 min.", "Last workflow: sync, failed, 2 min ago."},
        {"n8n ok with one failure", T::n8n, snap([](auto& s) { s.runs = {{"sync", true, "2 min"}, {"sync", false, "1 h"}}; }),
         "Dernier workflow : sync, réussi, il y a 2 min. 1 échec récent.",
         "Last workflow: sync, succeeded, 2 min ago. 1 recent failure."},
        {"n8n ok with failures", T::n8n,
         snap([](auto& s) { s.runs = {{"w", true, "1 min"}, {"w", false, "1 h"}, {"w", false, "2 h"}}; }),
         "Dernier workflow : w, réussi, il y a 1 min. 2 échecs récents.",
         "Last workflow: w, succeeded, 1 min ago. 2 recent failures."},
        {"notion", T::notion, snap([](auto& s) { s.pages = {{"Roadmap", "1 h"}}; }),
         "Dernière page modifiée : Roadmap, il y a 1 h.", "Last edited page: Roadmap, 1 h ago."},
        {"calcom two", T::calcom,
         snap([](auto& s) { s.bookings = {{"Démo", "demain à 10 h", "Léa"}, {"Point", "lundi", {}}}; }),
         "Prochain rendez-vous : Démo avec Léa, demain à 10 h. 2 au total.",
         "Next booking: Démo with Léa, demain à 10 h. 2 in total."},
        {"agents approval", T::agents,
         snap([](auto& s) {
             // A waiting permission request replaces the whole list of agents, so the working
             // session below is not mentioned.
             s.approvalPending = "Bash rm";
             s.sessions = {{"Codex", "working", {}}};
         }),
         "Une demande d'autorisation attend ton clic : Bash rm.",
         "A permission request is waiting for your click: Bash rm."},
        {"agents three of four", T::agents,
         snap([](auto& s) {
             // A, C and D are spoken. B is idle and skipped, and E is left out too. D's state is
             // not a known one and is read as "active", and the task text follows a colon only
             // where there is one, as for A.
             s.sessions = {{"A", "working", "tests"}, {"B", "idle", {}}, {"C", "error", {}}, {"D", "odd", {}},
                           {"E", "finished", {}}};
         }),
         "A travaille : tests. C est en erreur. D est actif.", "A is working : tests. C hit an error. D is active."},
        {"agents idle", T::agents, snap([](auto& s) { s.sessions = {{"A", "sleeping", {}}}; }),
         "Aucun agent ne travaille en ce moment.", "No agent is working right now."},
        {"plan weekly", T::claudePlan, snap([](auto& s) { s.plan = VoiceSnapshot::Plan{{}, 80, {}}; }),
         "Plan Claude : 80 % sur la semaine.", "Claude plan: 80% of the week."},
        {"plan both", T::codexPlan, snap([](auto& s) { s.plan = VoiceSnapshot::Plan{10, 80, "2 h"}; }),
         "Plan Codex : 10 % sur 5 heures et 80 % sur la semaine. Remise à zéro dans 2 h.",
         "Codex plan: 10% of the 5-hour window and 80% of the week. Resets in 2 h."},
        {"plan none", T::codexPlan, snap([](auto& s) { s.plan = VoiceSnapshot::Plan{}; }),
         "Je n'ai pas encore l'usage de ton plan Codex.", "I don't have your Codex plan usage yet."},
        {"music artist", T::music, snap([](auto& s) { s.nowPlaying = VoiceSnapshot::NowPlaying{"Da Funk", "Daft Punk"}; }),
         "C'est Da Funk, de Daft Punk.", "It's Da Funk by Daft Punk."},
        {"music title", T::music, snap([](auto& s) { s.nowPlaying = VoiceSnapshot::NowPlaying{"Da Funk", {}}; }),
         "Da Funk", "Da Funk"},
        {"nothing playing", T::music, {}, "Rien ne joue en ce moment.", "Nothing is playing right now."},
        {"pills", T::pills,
         snap([](auto& s) {
             // The main pill gets its own sentence ahead of the active ones. In the row after this
             // one both are empty, and a single short sentence remains.
             s.mainPill = "VS Code";
             s.activePills = {"Stripe", "GitHub"};
         }),
         "Pilule principale : VS Code. Actives : Stripe, GitHub.", "Main pill: VS Code. Active: Stripe, GitHub."},
        {"no pills", T::pills, {}, "Aucune autre pilule.", "No other pill."},
        {"weather off wins", T::weatherToday,
         snap([](auto& s) {
             // Both flags are set on purpose: a missing city is of no use to mention while weather
             // is switched off, so the first message must win.
             s.weatherOff = true;
             s.weatherNoCity = true;
         }),
         "Active la météo dans les réglages de Yarvo, section Voix.",
         "Turn on weather in Yarvo's settings, Voice section."},
        {"weather no city", T::weatherToday, snap([](auto& s) { s.weatherNoCity = true; }),
         "Indique ta ville dans les réglages de Yarvo, section Voix.", "Set your city in Yarvo's settings, Voice section."},
        {"weather missing", T::weatherTomorrow, {}, "Je n'arrive pas à avoir la météo pour l'instant.",
         "I can't get the weather right now."},
        {"weather today rain 29", T::weatherToday,
         snap([](auto& s) { s.weather = VoiceSnapshot::Weather{"Lyon", 12, 61, 8, 15, 29, 10}; }),
         "À Lyon, 12 degrés, pluie. Entre 8 et 15 aujourd'hui.", "In Lyon, 12 degrees, rain. Between 8 and 15 today."},
        {"weather today rain 30", T::weatherToday,
         snap([](auto& s) { s.weather = VoiceSnapshot::Weather{"Lyon", {}, 0, -2, 5, 30, {}}; }),
         "Aujourd'hui à Lyon : ciel dégagé, de -2 à 5 degrés. 30 % de risque de pluie.",
         "Today in Lyon: clear sky, -2 to 5 degrees. 30% chance of rain."},
        {"weather tomorrow", T::weatherTomorrow,
         snap([](auto& s) { s.weather = VoiceSnapshot::Weather{"Oslo", 3, 73, -4, 1, {}, {}}; }),
         "Demain à Oslo : neige, de -4 à 1 degrés.", "Tomorrow in Oslo: snow, -4 to 1 degrees."},
    };
    // Both languages are read from the same snapshot, so a fact spoken in one and lost in the
    // other shows up as a failed row.
    for (const auto& row : rows) {
        // The last argument selects French. The result is compared by content with the literal,
        // and the row name identifies the failing case.
        EXPECT_EQ(VoiceAnswer::text(row.topic, row.snapshot, true), row.french) << row.name;
        EXPECT_EQ(VoiceAnswer::text(row.topic, row.snapshot, false), row.english) << row.name;
    }
}

TEST(VoiceAnswer, Tables) {
    EXPECT_EQ(VoiceAnswer::serviceName(T::calcom), "Cal.com");
    // The name lookup takes no language, so this one is French for everybody.
    EXPECT_EQ(VoiceAnswer::serviceName(T::weatherTomorrow), "Météo");
    EXPECT_EQ(VoiceAnswer::stateText("ratelimit", true), "a atteint sa limite");
    // State names are matched with their case. "Working" is therefore unknown and gets the general
    // wording, while "working" in the table above gives "is working".
    EXPECT_EQ(VoiceAnswer::stateText("Working", false), "is active");
    // Samples from the weather code table, with both wordings. The last one, 4, has no entry of
    // its own and gets the neutral text, so an unexpected code still yields a usable sentence.
    const std::tuple<int, const char*, const char*> sky[] = {
        {2, "quelques nuages", "partly cloudy"}, {48, "brouillard", "fog"},   {57, "bruine", "drizzle"},
        {67, "forte pluie", "heavy rain"},       {82, "fortes averses", "heavy showers"},
        {86, "averses de neige", "snow showers"}, {99, "orages", "thunderstorms"}, {4, "temps variable", "mixed weather"},
    };
    for (const auto& [code, fr, en] : sky) {
        EXPECT_EQ(VoiceAnswer::weatherText(code, true), fr) << code;
        EXPECT_EQ(VoiceAnswer::weatherText(code, false), en) << code;
    }
}

// Covers the size limit, the order of entries, how often observers are told, and the parsing of
// origin names.
TEST(VoiceTranscriptHistory, KeepsTheTwentyNewest) {
    VoiceTranscriptHistory history;
    EXPECT_TRUE(history.entries->empty());
    // Counts notices through the reference captured by the sink below, so it has to outlive the
    // subscription. Being declared first, it is destroyed after it.
    int changes = 0;
    auto subscription = history.objectWillChange().sink([&] { ++changes; });
    // Five more than the history keeps, so t0 to t4 must be pushed out.
    for (int i = 0; i < 25; ++i) history.record("t" + std::to_string(i), "note", TranscriptOrigin::parser);
    ASSERT_EQ(history.entries->size(), 20u);
    // New entries go to the front. After t24 the twenty kept are t24 down to t5.
    EXPECT_EQ(history.entries->front().transcript, "t24");
    EXPECT_EQ(history.entries->back().transcript, "t5");
    // Adding an entry gives one notice, and trimming gives another. The first 20 records only add;
    // the last 5 each exceed the limit and are cut back, so 25 + 5 = 30.
    EXPECT_EQ(changes, 25 + 5);

    history.record("same", VoiceIntent::pillAdd("integration_github"), TranscriptOrigin::context);
    // The same record twice in a row is kept as two entries, not merged.
    history.record("same", VoiceIntent::pillAdd("integration_github"), TranscriptOrigin::context);
    // Ids must differ even for identical content, so that the two entries can be told apart.
    EXPECT_NE(history.entries.get()[0].id, history.entries.get()[1].id);
    // The intent is stored as descriptive text, with its arguments, and not as the intent object.
    EXPECT_EQ(history.entries.get()[0].intent, "pillAdd(id: \"integration_github\")");
    EXPECT_EQ(history.entries.get()[0].origin, TranscriptOrigin::context);

    EXPECT_EQ(transcriptOrigin("brain"), TranscriptOrigin::brain);
    // Origin names must match exactly, capitals included; other text gives no value instead of a
    // default origin.
    EXPECT_EQ(transcriptOrigin("Brain"), std::nullopt);
    EXPECT_EQ(transcriptOrigin("unknown"), std::nullopt);
    // A new history starts empty although another one in this test is full, so entries belong to
    // the object and are not shared.
    EXPECT_TRUE(VoiceTranscriptHistory().entries->empty());
}
