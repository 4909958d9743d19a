/*
 * Pins down how spoken French and English text becomes a VoiceIntent, mostly through tables of
 * phrases and expected results. Text is first normalised, then matched as a command, and pill
 * names inside it are resolved to ids by exact or forgiving comparison. Splitting a sentence into
 * several actions and resolving a follow-up against the previous intent are separate entry points,
 * and both answer nullopt when they do not apply. The shared rule is to refuse rather than guess:
 * an unknown name or a tie between two pills gives no id.
 */
#include "App/Voice/IntentParser.h"

#include <gtest/gtest.h>

#include "App/Voice/ConversationContext.h"
#include "App/Voice/EntityResolver.h"
#include "App/Voice/VoiceText.h"
#include "App/State/VoiceActionResult.h"
#include "tests/App/Voice/VoiceFixtures.h"

using namespace lf;
using K = VoiceIntent::Kind;

namespace {

// Built once and returned by reference, so every test that uses it resolves names against the same
// catalogue.
const std::vector<PillDefinition>& pills() {
    static const auto list = test::voicePills();
    return list;
}

struct ParseRow {
    const char* text;
    VoiceIntent expected;
};

}  // namespace

namespace lf {
// Has to live in the namespace of VoiceIntent, because GoogleTest finds it by argument-dependent
// lookup. A failed row then prints a readable intent instead of raw bytes.
void PrintTo(const VoiceIntent& intent, std::ostream* os) { *os << intent.description(); }
}  // namespace lf

// Apostrophes, hyphens and other punctuation separate words, runs of spaces shrink to one, and the
// ends are trimmed, so "volume à 40 %" ends at "40". Letters outside the Latin alphabet are kept,
// and Cyrillic is lowercased too.
TEST(VoiceNormalise, FoldsCaseAccentsAndPunctuation) {
    // A tab or a newline is dropped without leaving a space, unlike punctuation: "deux\tmots"
    // becomes the single word "deuxmots". Code that splits the result on spaces depends on this.
    const std::pair<const char*, const char*> rows[] = {
        {"Mets l\u2019\u00C9coute-Musique, STP !", "mets l ecoute musique stp"},
        {"", ""},
        {"!!!", ""},
        {"C'est l\u2019heure", "c est l heure"},
        {"Wi-Fi", "wi fi"},
        {"e-mail", "e mail"},
        {"deux\tmots", "deuxmots"},
        {"deux\nmots", "deuxmots"},
        {"deux  mots", "deux mots"},
        {"volume \u00E0 40 %", "volume a 40"},
        {"Ça démarre, précédent", "ca demarre precedent"},
        {"\u041F\u0440\u0438\u0432\u0435\u0442 \u4E09", "\u043F\u0440\u0438\u0432\u0435\u0442 \u4E09"},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(IntentParser::normalise(text), expected) << text;
}

// Many rows come in near pairs that fix which rule wins. "mets le volume à 40" sets a level, but
// with "son" the same sentence is a search for "son à 40". "monte le volume à 80" follows the verb
// and drops the number, while "volume 150" is out of range and gives unknown. "ajoute Stripe et
// arrête" gives a pause, not an add. Reordering the parser's checks is likely to break one of
// these pairs.
TEST(IntentParser, FrenchAndEnglishCommands) {
    // Unknown names are handled differently by command: "garde seulement" skips Zorglub and keeps
    // the two pills it knows, whereas "ajoute Stripe et Zorglub" is refused as a whole. A missing
    // name also differs: "joue la playlist" stays a playlist intent with an empty name. "ajoute
    // Stripe à la place" names no pill to replace, so it is a plain add.
    const ParseRow rows[] = {
        {"", VoiceIntent::unknown()},
        {"!!!", VoiceIntent::unknown()},
        {"Euh, ok, mets pause", VoiceIntent::of(K::musicPause)},
        {"ok", VoiceIntent::unknown()},
        {"please", VoiceIntent::unknown()},
        {"Est-ce que tu peux baisser le son", VoiceIntent::of(K::musicVolumeDown)},
        {"mets le volume \u00E0 40", VoiceIntent::musicSetVolume(40)},
        {"mets le son \u00E0 40", VoiceIntent::musicPlaySearch("son \u00E0 40")},
        {"volume 150", VoiceIntent::unknown()},
        {"40 de volume", VoiceIntent::unknown()},
        {"monte le volume \u00E0 80", VoiceIntent::of(K::musicVolumeUp)},
        {"\u00E9coute Daft Punk", VoiceIntent::musicPlaySearch("Daft Punk")},
        {"\u00E9coute de la musique", VoiceIntent::musicPlay()},
        {"\u00E9coute \u00E7a", VoiceIntent::unknown()},
        {"mets la musique sur Spotify", VoiceIntent::musicPlay(MusicTarget::spotify)},
        {"mets la musique sur le Spotify", VoiceIntent::musicPlaySearch("musique sur le Spotify")},
        {"joue la playlist Chill du soir", VoiceIntent::musicPlayPlaylist("Chill du soir")},
        {"joue la playlist", VoiceIntent::musicPlayPlaylist("")},
        {"d\u00E9marre la playlist Focus", VoiceIntent::musicPlayPlaylist("Focus")},
        {"joue Daft Punk", VoiceIntent::musicPlaySearch("Daft Punk")},
        {"joue la pilule Daft Punk", VoiceIntent::unknown()},
        {"enl\u00E8ve GitHub et Stripe", VoiceIntent::pillRemoveMultiple({"integration_github", "integration_stripe"})},
        {"enl\u00E8ve Zorglub", VoiceIntent::unknown()},
        {"passe sur Stripe", VoiceIntent::unknown()},
        {"passe sur VS Code", VoiceIntent::pillSetMain("integration_claude")},
        {"ajoute Stripe dans la barre", VoiceIntent::pillAdd("integration_stripe")},
        {"ajoute Stripe \u00E0 la place", VoiceIntent::pillAdd("integration_stripe")},
        {"ajoute Stripe et arr\u00EAte", VoiceIntent::of(K::musicPause)},
        {"mets Codex en principal", VoiceIntent::pillSetMain("agent_codex")},
        {"remplace GitHub par Stripe", VoiceIntent::pillReplace("integration_github", "integration_stripe")},
        {"mets Stripe \u00E0 la place de GitHub", VoiceIntent::pillReplace("integration_github", "integration_stripe")},
        {"garde seulement Cursor et Codex et Zorglub", VoiceIntent::pillOnly({"agent_cursor", "agent_codex"})},
        {"ajoute Stripe et GitHub", VoiceIntent::pillAddMultiple({"integration_stripe", "integration_github"})},
        {"ajoute Stripe et Zorglub", VoiceIntent::unknown()},
        {"mets Spotify", VoiceIntent::musicPlay(MusicTarget::spotify)},
        {"lance", VoiceIntent::musicPlay()},
        {"reviens en arri\u00E8re", VoiceIntent::of(K::musicPrevious)},
        {"chanson suivante", VoiceIntent::of(K::musicNext)},
        {"Combien j'ai vendu aujourd'hui ?", VoiceIntent::query(VoiceTopic::stripe)},
        {"Ouvre Safari", VoiceIntent::openApp("Safari")},
        // English.
        {"pause the music", VoiceIntent::of(K::musicPause)},
        {"next track", VoiceIntent::of(K::musicNext)},
        {"volume up", VoiceIntent::of(K::musicVolumeUp)},
        {"can you turn down", VoiceIntent::of(K::musicVolumeDown)},
        {"play some music", VoiceIntent::musicPlay()},
        {"remove Notion", VoiceIntent::pillRemove("integration_notion")},
        {"add Vercel", VoiceIntent::pillAdd("integration_vercel")},
        {"show git hub", VoiceIntent::pillAdd("integration_github")},
        {"replace GitHub with Stripe", VoiceIntent::pillReplace("integration_github", "integration_stripe")},
        {"keep only Cursor and Codex", VoiceIntent::pillOnly({"agent_cursor", "agent_codex"})},
        {"use Codex", VoiceIntent::pillSetMain("agent_codex")},
        {"set main pill to Cursor", VoiceIntent::pillSetMain("agent_cursor")},
        {"play playlist Deep Focus", VoiceIntent::musicPlayPlaylist("Deep Focus")},
        {"What's the weather tomorrow?", VoiceIntent::query(VoiceTopic::weatherTomorrow)},
        {"open the app Final Cut Pro", VoiceIntent::openApp("Final Cut Pro")},
        {"Google pasta recipes online", VoiceIntent::webSearch("pasta recipes")},
    };
    // Equality includes the payload, so each row also checks the extracted text, such as "Daft
    // Punk" with its capitals although matching ignores case. The phrase is added to the message
    // to identify a failing row.
    for (const auto& row : rows) EXPECT_EQ(IntentParser::parse(row.text, pills()), row.expected) << row.text;
}

// The instruction keeps its apostrophe, where normalised text would read "j arrive", so the fields
// must be cut from the words as spoken. The kind is asserted first because the mail fields mean
// nothing for another intent.
TEST(IntentParser, MailCommandComesFirst) {
    const auto intent = IntentParser::parse("Envoie un mail \u00E0 Paul pour lui dire que j'arrive", pills());
    ASSERT_EQ(intent.kind, K::mail);
    EXPECT_EQ(intent.mail.recipient, "Paul");
    EXPECT_EQ(intent.mail.instruction, "j'arrive");
}

// A list comes back only when there are at least two segments and each one parses to a known
// intent. A comma or an "et" followed by an action verb starts a new segment, and a leading "et
// puis" is ignored. "enlève Zorglub" parses to unknown on its own, so it also cancels the valid
// "ajoute Stripe" before it.
TEST(IntentParser, MultiActionSplitsInSpokenOrder) {
    using Intents = std::vector<VoiceIntent>;
    const std::pair<const char*, std::optional<Intents>> rows[] = {
        {"enl\u00E8ve Stripe, ajoute GitHub",
         Intents{VoiceIntent::pillRemove("integration_stripe"), VoiceIntent::pillAdd("integration_github")}},
        {"ajoute Stripe et enl\u00E8ve GitHub",
         Intents{VoiceIntent::pillAdd("integration_stripe"), VoiceIntent::pillRemove("integration_github")}},
        {"mets pause, passe \u00E0 la suivante", Intents{VoiceIntent::of(K::musicPause), VoiceIntent::of(K::musicNext)}},
        {"baisse le son et passe \u00E0 la suivante",
         Intents{VoiceIntent::of(K::musicVolumeDown), VoiceIntent::of(K::musicNext)}},
        {"et puis ajoute Stripe, enl\u00E8ve GitHub",
         Intents{VoiceIntent::pillAdd("integration_stripe"), VoiceIntent::pillRemove("integration_github")}},
        // One action over several pills is one intent, never a list.
        {"ajoute Stripe et GitHub", std::nullopt},
        {"mets pause", std::nullopt},
        // All or nothing: one segment that means nothing drops the whole split.
        {"mets pause, zorglub", std::nullopt},
        {"ajoute Stripe et enl\u00E8ve Zorglub", std::nullopt},
        {"ajoute Stripe et blablabla", std::nullopt},
    };
    for (const auto& [text, expected] : rows) EXPECT_EQ(IntentParser::parseMultiAction(text, pills()), expected) << text;
}

TEST(IntentParser, SplittersAndExtractors) {
    // The "et" is consumed only where a verb follows it. Between two names it stays in the text,
    // since it joins the objects of one verb, and a sentence without a cut comes back whole,
    // filler words included.
    EXPECT_EQ(IntentParser::splitOnActionVerbs("ajoute Stripe et enl\u00E8ve GitHub"),
              (std::vector<std::string>{"ajoute Stripe", "enl\u00E8ve GitHub"}));
    EXPECT_EQ(IntentParser::splitOnActionVerbs("bon alors ajoute Stripe et GitHub"),
              (std::vector<std::string>{"bon alors ajoute Stripe et GitHub"}));
    // Only "et" and "and" separate names here; "puis" does not, so the last item keeps it.
    EXPECT_EQ(IntentParser::splitByConjunction("stripe et github and notion puis vercel"),
              (std::vector<std::string>{"stripe", "github", "notion puis vercel"}));

    // The extractors take words that are already normalised, so the helper prepares them in that
    // form.
    auto words = [](const char* s) { return voicetext::splitSpaces(IntentParser::normalise(s)); };
    // The pair is always the pill that leaves, then the pill that arrives. Swapping the two would
    // compile just as well, since both are plain strings.
    EXPECT_EQ(IntentParser::extractReplace(words("remplace GitHub par Stripe"), pills()),
              std::make_pair(std::string("integration_github"), std::string("integration_stripe")));
    EXPECT_EQ(IntentParser::extractReplace(words("remplace par Stripe"), pills()), std::nullopt);
    // The same pill on both sides is a replacement for extractReplace, never for extractInsteadOf.
    EXPECT_EQ(IntentParser::extractReplace(words("swap Stripe for Stripe"), pills()),
              std::make_pair(std::string("integration_stripe"), std::string("integration_stripe")));
    EXPECT_EQ(IntentParser::extractInsteadOf(words("mets Stripe \u00E0 la place de Stripe"), pills()), std::nullopt);
    // With no pill named before the phrase there is nothing to put in, so there is no result.
    EXPECT_EQ(IntentParser::extractInsteadOf(words("\u00E0 la place de Stripe"), pills()), std::nullopt);
    // The sentence names the new pill first, so the extractor has to turn the order round. The
    // words "the" and "pill" around the name do not prevent the match.
    EXPECT_EQ(IntentParser::extractInsteadOf(words("put Notion instead of the GitHub pill"), pills()),
              std::make_pair(std::string("integration_github"), std::string("integration_notion")));
    // When no name resolves the answer is nullopt and not an empty list, which could be read as an
    // order to keep no pill at all.
    EXPECT_EQ(IntentParser::extractOnly(words("keep only Zorglub"), pills()), std::nullopt);
}

// Rows go from exact names through misheard ones such as "guitare hub" to near spellings such as
// "strip". A category narrows the candidates, so GitHub is not found among workspace pills even
// when its name is exact. "code" alone is refused, although "vs code" and "Muse Code" each find
// their pill.
TEST(EntityResolver, FromExactToForgivingAndRefusingTies) {
    struct Row {
        const char* spoken;
        std::optional<PillCategory> category;
        std::optional<std::string> expected;
    };
    const Row rows[] = {
        {"Git Hub", std::nullopt, "integration_github"},
        {"guitare hub", std::nullopt, "integration_github"},
        {"Git Hub", PillCategory::workspace, std::nullopt},
        {"guitare hub", PillCategory::workspace, std::nullopt},
        {"vs code", PillCategory::workspace, "integration_claude"},
        {"Claude", std::nullopt, "integration_claude"},
        {"cursor", std::nullopt, "agent_cursor"},
        {"Muse Code", std::nullopt, "agent_muse"},
        {"gemini", std::nullopt, "agent_gemini"},
        {"cli", std::nullopt, "agent_gemini"},
        {"code", std::nullopt, std::nullopt},
        {"strip", std::nullopt, "integration_stripe"},
        {"cal", std::nullopt, "integration_calcom"},
        {"musique", std::nullopt, "integration_music"},
        {"apple musik", std::nullopt, "integration_music"},
        {"", std::nullopt, std::nullopt},
        {"?!", std::nullopt, std::nullopt},
        {"zorglub", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(EntityResolver::resolve(row.spoken, pills(), row.category), row.expected) << row.spoken;
    // An exact name is still not enough without a catalogue: ids come only from the pills passed
    // in.
    EXPECT_EQ(EntityResolver::resolve("stripe", {}), std::nullopt);
}

// The winner must be near enough and also alone within the allowed distance. "cak" is one edit
// from both "Cal" and "Cat", so it picks neither. "bravoo" is one edit from "Bravo" but two from
// "Bravo12", and that second candidate is close enough to block the first.
TEST(EntityResolver, NearestNameNeedsAClearWinner) {
    auto pill = [](const char* id, const char* name) {
        PillDefinition p;
        p.id = id;
        p.name = name;
        return p;
    };
    EXPECT_EQ(EntityResolver::resolve("cak", {pill("x_cal", "Cal"), pill("x_stripe", "Stripe")}), "x_cal");
    EXPECT_EQ(EntityResolver::resolve("cak", {pill("x_cal", "Cal"), pill("x_cat", "Cat")}), std::nullopt);
    // A tie at the smallest distance, and a runner-up also within the allowance, give nothing.
    EXPECT_EQ(EntityResolver::resolve("alpha", {pill("a1", "Alpha1"), pill("a2", "Alpha2")}), std::nullopt);
    EXPECT_EQ(EntityResolver::resolve("bravoo", {pill("b", "Bravo"), pill("c", "Bravo12")}), std::nullopt);
    EXPECT_EQ(EntityResolver::resolve("bravoo", {pill("b", "Bravo"), pill("c", "Charlie")}), "b");
    // A lone candidate only needs to be within the allowance.
    EXPECT_EQ(EntityResolver::resolve("vercol", {pill("v", "Vercel")}), "v");
    // Two edits are still accepted for a six-letter name. The next row needs three (e, e and l all
    // replaced), which is one too many.
    EXPECT_EQ(EntityResolver::resolve("varcol", {pill("v", "Vercel")}), "v");
    EXPECT_EQ(EntityResolver::resolve("vxrcxx", {pill("v", "Vercel")}), std::nullopt);

    // Two substitutions and one insertion: k to s, e to i, then a final g.
    EXPECT_EQ(EntityResolver::levenshtein("kitten", "sitting"), 3);
    EXPECT_EQ(EntityResolver::levenshtein("", "abc"), 3);
    EXPECT_EQ(EntityResolver::levenshtein("abc", ""), 3);
    // Distance is counted in characters, not bytes. Each accented letter takes two bytes in UTF-8,
    // so a byte count would give 4 instead of 2. It also shows that accents are not folded at this
    // level.
    EXPECT_EQ(EntityResolver::levenshtein("\u00E9t\u00E9", "ete"), 2);
}

// A follow-up repeats the last pill action on the newly named pill, so "et Notion" after a removal
// removes Notion. An undo phrase returns the opposite intent: add and remove, play and pause, or
// volume up and down.
TEST(ConversationContext, FollowUpsOnTheLastPillAction) {
    struct Row {
        std::optional<VoiceIntent> last;
        const char* text;
        std::optional<VoiceIntent> expected;
    };
    const auto addStripe = VoiceIntent::pillAdd("integration_stripe");
    const auto github = std::string("integration_github");
    // After a multiple add, naming one more pill gives a single add, not a longer list. With no
    // previous intent a bare name counts as an add, but after a music command it gives nothing. A
    // replacement and a multiple add have no undo here. Undo words must match whole, so "undoing"
    // is refused, and word order counts too: "et GitHub aussi" works while "et aussi GitHub" does
    // not.
    const Row rows[] = {
        {addStripe, "et GitHub aussi", VoiceIntent::pillAdd(github)},
        {addStripe, "GitHub aussi", VoiceIntent::pillAdd(github)},
        {addStripe, "pareil pour GitHub", VoiceIntent::pillAdd(github)},
        {addStripe, "GitHub", VoiceIntent::pillAdd(github)},
        {addStripe, "same for GitHub", VoiceIntent::pillAdd(github)},
        {addStripe, "ajoute aussi GitHub", VoiceIntent::pillAdd(github)},
        {addStripe, "idem avec GitHub", VoiceIntent::pillAdd(github)},
        {VoiceIntent::pillAddMultiple({"integration_stripe", "integration_notion"}), "also GitHub",
         VoiceIntent::pillAdd(github)},
        {std::nullopt, "GitHub", VoiceIntent::pillAdd(github)},
        {VoiceIntent::pillRemove("integration_stripe"), "et Notion", VoiceIntent::pillRemove("integration_notion")},
        {VoiceIntent::pillSetMain("agent_codex"), "et Cursor", VoiceIntent::pillSetMain("agent_cursor")},
        {VoiceIntent::of(K::musicPause), "et GitHub", std::nullopt},
        {VoiceIntent::of(K::musicPause), "annule \u00E7a", VoiceIntent::musicPlay()},
        {VoiceIntent::musicPlay(MusicTarget::spotify), "undo", VoiceIntent::of(K::musicPause)},
        {VoiceIntent::of(K::musicVolumeUp), "cancel that", VoiceIntent::of(K::musicVolumeDown)},
        {addStripe, "annule \u00E7a", VoiceIntent::pillRemove("integration_stripe")},
        {addStripe, "undo this please", VoiceIntent::pillRemove("integration_stripe")},
        {VoiceIntent::pillRemove("integration_stripe"), "remets la", VoiceIntent::pillAdd("integration_stripe")},
        {addStripe, "undoing", std::nullopt},
        {addStripe, "et aussi GitHub", std::nullopt},
        {VoiceIntent::pillReplace("integration_stripe", github), "et Notion", std::nullopt},
        {VoiceIntent::pillReplace("integration_stripe", github), "annule \u00E7a", std::nullopt},
        {VoiceIntent::pillAddMultiple({"integration_stripe"}), "undo", std::nullopt},
        {std::nullopt, "undo", std::nullopt},
    };
    for (const auto& row : rows) {
        // A new context for each row keeps one follow-up from becoming the starting point of the
        // next.
        ConversationContext context{row.last};
        EXPECT_EQ(context.resolveRelative(row.text, pills()), row.expected) << row.text;
        // Resolving only reads the context, so recording the new intent is left to the caller.
        EXPECT_EQ(context.lastIntent, row.last) << "resolveRelative changes nothing";
    }
}

TEST(VoiceIntent, EqualityIsByCaseAndPayload) {
    // A play command without a target is a value of its own; it must not be taken for Apple Music.
    EXPECT_NE(VoiceIntent::musicPlay(), VoiceIntent::musicPlay(MusicTarget::appleMusic));
    EXPECT_NE(VoiceIntent::musicPlay(MusicTarget::appleMusic), VoiceIntent::musicPlay(MusicTarget::spotify));
    // Order is part of the payload, so lists with the same pills in the order spoken and reversed
    // are different intents.
    EXPECT_NE(VoiceIntent::pillAddMultiple({"a", "b"}), VoiceIntent::pillAddMultiple({"b", "a"}));
    EXPECT_NE(VoiceIntent::pillAdd("a"), VoiceIntent::pillRemove("a"));
    // An empty name does not turn the intent into a plain play.
    EXPECT_EQ(VoiceIntent::musicPlayPlaylist("").kind, K::musicPlayPlaylist);
    EXPECT_NE((VoiceActionResult{voice_outcome::Question{"x"}, ""}), (VoiceActionResult{voice_outcome::Question{"y"}, ""}));
    EXPECT_NE((VoiceActionResult{voice_outcome::Success{}, ""}), (VoiceActionResult{voice_outcome::Failure{}, ""}));
    // The text form shows the payload with its label and quotes; an intent without payload is just
    // its name.
    EXPECT_EQ(VoiceIntent::pillAdd("integration_github").description(), "pillAdd(id: \"integration_github\")");
    EXPECT_EQ(VoiceIntent::of(K::musicPause).description(), "musicPause");
    EXPECT_EQ(VoiceTopics::fromRawValue("claudePlan"), VoiceTopic::claudePlan);
    // Raw values are matched with their exact case, unlike spoken text.
    EXPECT_EQ(VoiceTopics::fromRawValue("ClaudePlan"), std::nullopt);
    // Adding or removing a topic has to change this number as well.
    EXPECT_EQ(VoiceTopics::allCases().size(), 14u);
}
