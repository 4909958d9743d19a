/*
 * Finds a wake phrase in a transcript and cuts out the command after it, and decides how long a
 * silence ends a command. Both halves work by exact lookup: words are first brought to a plain
 * form, then compared with fixed lists. The wake search compares normalised words but cuts the
 * command from the spoken ones, so the user's own spelling survives. Nothing here keeps state
 * between calls.
 */
#include "App/Voice/WakePhrase.h"

#include <unordered_set>
#include <vector>

#include "App/Voice/VoiceText.h"

namespace lf {

namespace WakePhrase {

namespace {

// The name may be recognised as one word or two, hence the three-word entries. Entries must be in
// the form split() compares: lower case, no punctuation, "ok" rather than "okay".
const std::vector<std::vector<std::string>> kSequences{
    {"ok", "yarvo"}, {"hey", "yarvo"}, {"ok", "vimbel"}, {"ok", "vim", "bel"}, {"hey", "vimbel"}, {"hey", "vim", "bel"},
};

// The search goes on behind the inserted text, so a replacement is not scanned again. The text to
// replace must not be empty, as it would match at each position and the loop would not end.
std::string replaceAll(std::string s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

}  // namespace

std::string normalise(std::string_view text) {
    std::u32string kept;
    for (char32_t c : voicetext::codePoints(voicetext::lowercased(text)))
        if (!voicetext::isPunctuation(c)) kept += c;
    return voicetext::trimBlanksTabs(voicetext::utf8(kept));
}

// "OK Yarvo, play jazz" becomes "ok", "yarvo", "play", "jazz"; the match ends at index 2 and the
// command is "play jazz". Without a wake phrase, found is false and the command empty.
SplitResult split(std::string_view transcript) {
    const auto words = voicetext::splitBlanks(transcript);
    if (words.empty()) return {};
    std::vector<std::string> norm;
    // One entry is pushed for each spoken word, even if normalising leaves it empty: the index
    // found in norm is used to cut words, so the two must stay aligned.
    for (const auto& w : words) {
        std::string n = normalise(w);
        n = replaceAll(n, "wimbel", "vimbel");
        n = replaceAll(n, "bimbel", "vimbel");
        n = replaceAll(n, "fimbel", "vimbel");
        n = replaceAll(n, "okay", "ok");
        norm.push_back(std::move(n));
    }
    std::size_t end = 0;
    bool found = false;
    for (const auto& seq : kSequences) {
        for (std::size_t i = 0; i + seq.size() <= norm.size();) {
            bool match = true;
            for (std::size_t k = 0; k < seq.size() && match; ++k) match = norm[i + k] == seq[k];
            if (match) {
                found = true;
                // The furthest end over all sequences wins, whatever their order in the list. In
                // "ok yarvo stop hey yarvo play" the ends are 2 and 5, so the command is "play".
                end = std::max(end, i + seq.size());
                i += seq.size();
            } else {
                ++i;
            }
        }
    }
    if (!found) return {};
    if (end >= words.size()) return SplitResult{true, ""};
    std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(end), words.end());
    // Only the first word left can carry punctuation that belonged to the wake phrase. In "ok
    // yarvo - play" the "-" is stripped to nothing and then dropped below, leaving "play".
    auto cps = voicetext::codePoints(rest[0]);
    std::size_t lead = 0;
    while (lead < cps.size() && !voicetext::isLetterOrDigit(cps[lead])) ++lead;
    rest[0] = voicetext::utf8(cps.substr(lead));
    std::vector<std::string> kept;
    for (auto& w : rest)
        if (!w.empty()) kept.push_back(w);
    return SplitResult{true, voicetext::join(kept)};
}

}  // namespace WakePhrase

namespace TurnEndPolicy {

namespace {

// Words that rarely finish a sentence: conjunctions, fillers, articles, prepositions and verbs
// awaiting their object. They are stored in lower case without accents, so a word in another form
// is not found.
const std::unordered_set<std::string>& extendingWords() {
    static const std::unordered_set<std::string> set{
        "et",    "puis",   "ensuite", "mais",     "ou",     "and",    "then",    "but",    "or",     "euh",
        "heu",   "hum",    "hmm",     "mmm",      "bah",    "ben",    "bon",     "genre",  "enfin",  "attends",
        "um",    "uh",     "uhm",     "erm",      "er",     "like",   "well",    "wait",   "de",     "du",
        "le",    "la",     "les",     "des",      "un",     "une",    "a",       "au",     "aux",    "sur",
        "dans",  "avec",   "pour",    "the",      "to",     "on",     "of",      "in",     "at",     "with",
        "for",   "ajoute", "enleve",  "retire",   "supprime", "desactive", "active", "mets", "met",   "lance",
        "joue",  "balance", "demarre", "monte",   "baisse", "coupe",  "arrete",  "add",    "remove", "disable",
        "enable", "play",  "start",   "increase", "decrease", "set"};
    return set;
}

const std::unordered_set<std::string>& endPhrases() {
    static const std::unordered_set<std::string> set{"merci",  "c est bon",     "c'est bon", "that s all", "that's all",
                                                     "stop",   "laisse tomber", "annule",    "annuler",    "cancel",
                                                     "never mind", "bye",       "au revoir"};
    return set;
}

}  // namespace

// Seconds of silence to wait. "play some music" gets 1.6, "play some music and" gets 2.6 because
// its last word announces more; a long answer gets 3.2 whatever its words.
double silenceDelay(std::string_view text, bool longAnswer) {
    if (longAnswer) return 3.2;
    const std::string trimmed = voicetext::trimWhite(text);
    const auto words = voicetext::splitSpaces(trimmed);
    if (words.empty()) return 1.6;
    return isExtendingWord(words.back()) ? 2.6 : 1.6;
}

bool isExtendingWord(std::string_view word) { return extendingWords().count(std::string(word)) != 0; }

// The whole text must equal a phrase: "merci" ends the conversation, "merci beaucoup" does not.
bool isConversationEndPhrase(std::string_view text) { return endPhrases().count(std::string(text)) != 0; }

}  // namespace TurnEndPolicy

}  // namespace lf
