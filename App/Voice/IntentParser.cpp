/*
 * Turns a French or English sentence into a VoiceIntent by trying phrase tables and word patterns
 * in a fixed order, where the first rule that fits wins. parse matches on normalised words and
 * carries the raw words beside them, so that search texts and playlist names can keep their case
 * and accents. clean trims both lists in step, then the extract helpers cut out the name next to a
 * trigger and EntityResolver turns it into a pill id. parseMultiAction cuts a longer sentence into
 * segments and runs parse on them. Table rows are compared with normalised words, so they must be
 * written in that form.
 */
#include "App/Voice/IntentParser.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "App/Voice/EntityResolver.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/Text.h"

namespace lf::IntentParser {

namespace {

using voicetext::Words;
using WordSet = std::unordered_set<std::string>;
using Table = std::vector<Words>;

// Rows are kept as word lists, so a phrase matches whole words: "active" is not found inside
// "desactive".
Table table(std::initializer_list<const char*> rows) {
    Table t;
    for (const char* r : rows) t.push_back(voicetext::splitSpaces(r));
    return t;
}

// Built once; static locals are initialised once even when threads race to them.
struct Tables {
    // Apostrophes and hyphens have become spaces by the time these are compared, hence "j
    // aimerais" and "est ce que". clean removes one prefix at most.
    Table politenessPrefixes = table({"je veux que tu", "je voudrais que tu", "j aimerais que tu", "faut que tu",
                                      "est ce que tu peux", "est ce que tu pourrais", "tu peux", "tu pourrais",
                                      "peux tu", "could you", "can you", "please"});
    WordSet interjections{"merci", "ouais", "oui", "ok",  "okay", "bon",  "alors", "euh", "bah",  "ben",   "hein",
                          "voila", "donc",  "hey", "yeah", "yes", "so",  "well",  "um",  "uh",   "thanks"};
    // Brings infinitives and other verb forms to the imperative that the trigger tables use, so
    // "tu peux enlever" and "enleve" reach the same row. Each entry swaps one word for one word,
    // which keeps the positions in step with the raw list.
    std::unordered_map<std::string, std::string> infinitiveMap{
        {"mettre", "mets"},       {"lancer", "lance"},      {"jouer", "joue"},           {"ajouter", "ajoute"},
        {"enlever", "enleve"},    {"retirer", "retire"},    {"supprimer", "supprime"},   {"activer", "active"},
        {"desactiver", "desactive"}, {"remplacer", "remplace"}, {"garder", "garde"},     {"passer", "passe"},
        {"monter", "monte"},      {"baisser", "baisse"},    {"couper", "coupe"},         {"arreter", "arrete"},
        {"ajoutes", "ajoute"},    {"rajoutes", "rajoute"},  {"enleves", "enleve"},       {"retires", "retire"},
        {"supprimes", "supprime"}, {"mettes", "mets"},      {"lances", "lance"},         {"actives", "active"},
        {"desactives", "desactive"}, {"remplaces", "remplace"}, {"demarrer", "lance"},   {"demarre", "lance"},
        {"demarres", "lance"}};
    // Dropped wherever they stand in the sentence. That also removes "s il te plait" word by word,
    // without a phrase of its own.
    WordSet fillerWords{"un",   "peu",   "s",      "il",     "te",   "plait", "moi", "truc",
                        "chose", "machin", "bidule", "pile", "piles", "aussi", "stp"};
    // Lets rows written with an article serve possessives too: "mets ma playlist" is matched as
    // "mets la playlist".
    std::unordered_map<std::string, std::string> possessiveToArticle{{"ma", "la"}, {"mon", "le"}, {"mes", "les"}};
    WordSet locationArticles{"les", "la", "le", "l"};
    WordSet locationNouns{"pilules", "pilule", "notch", "encoche", "barre", "liste"};
    Table insteadSuffixes = table({"a la place", "a sa place", "instead"});
    // Stripped from the front of a name only. The list holds the words for a pill as well, so "la
    // pilule github" comes down to "github".
    WordSet leadingArticles{"du",   "de",  "la", "le", "les",    "des",  "l",    "some", "the",
                            "a",    "an",  "pilule", "pill", "pile", "piles", "ma", "mon", "mes"};
    WordSet listenFillers{"du", "de", "des", "la", "le", "les", "l", "d", "un", "une"};
    Table pausePrefixes = table({"pause", "stop", "stoppe", "coupe", "stop la musique", "stop la chanson",
                                 "mets en pause", "met en pause", "arrete la musique", "arrete la chanson",
                                 "arrete la lecture", "arrete", "coupe la musique"});
    Table nextPrefixes = table({"morceau suivant", "chanson suivante", "suivant", "prochain", "next track",
                                "next song", "next", "skip", "chanson d apres", "d apres", "passe a la suivante"});
    Table prevPrefixes = table({"morceau precedent", "chanson precedente", "precedent", "en arriere",
                                "previous track", "previous song", "previous", "back", "remets la chanson d avant",
                                "chanson d avant", "reviens en arriere"});
    Table volUpPrefixes = table({"monte le son", "monte le volume", "augmente le son", "augmente le volume",
                                 "plus fort", "volume up", "louder", "turn up"});
    Table volDownPrefixes = table({"baisse le son", "baisse le volume", "diminue le son", "diminue le volume",
                                   "moins fort", "volume down", "quieter", "turn down"});
    Words targetMarkers{"sur", "on"};
    Table mainMarkers = table({"pour", "c est", "est"});
    Table playlistTriggers = table({"joue la playlist", "lance la playlist", "mets la playlist",
                                    "demarre la playlist", "play playlist", "start playlist", "balance la playlist"});
    WordSet playlistVerbs{"lance", "mets", "met", "joue", "balance", "play", "start"};
    WordSet playlistFillers{"my", "the", "a", "la", "le", "les", "ma", "mon", "une", "un"};
    WordSet mainPillNoise{"make", "set",   "as",   "my",  "the", "main", "pill",   "to",     "switch",
                          "change", "use", "put", "is", "be",  "should", "please", "now"};
    Table pillMainTriggers = table({"passe sur", "change pour", "met sur", "mets sur", "switch to", "set main to",
                                    "change to", "utilise", "use"});
    // These verbs serve both music and pills; the block in parse that uses them decides by what
    // the name resolves to.
    Table musicPillTriggers = table({"joue", "play", "mets", "met", "lance", "start", "demarre", "balance", "envoie",
                                     "reprends", "resume"});
    Table pillRemoveTriggers = table({"enleve", "supprime", "desactive", "cache", "retire", "efface", "remove",
                                      "disable", "hide", "delete", "vire", "degage", "enleve moi", "plus besoin de"});
    Table pillAddOnlyTriggers = table({"active", "affiche", "montre", "rajoute", "ajoute", "add", "enable", "show",
                                       "activate", "je veux", "me faut"});
    Table playPrefixes = table({"lance la musique", "lance la chanson", "reprends la musique", "reprends",
                                "play music", "start music", "resume music", "resume", "play some music",
                                "balance de la musique", "balance la musique", "envoie de la musique",
                                "mets de la musique", "mets du son"});
    // Consulted only when the whole sentence is a single word.
    WordSet bareMusicVerbs{"joue", "lance", "lecture", "play", "start", "demarre", "balance", "reprends", "resume"};
    WordSet musicGenericWords{"musique", "son", "music", "audio", "chanson", "chansons"};

    // Multi-action tables.
    WordSet segmentVerbs{"ajoute",  "ajouter",  "rajoute",  "rajouter", "mets",    "met",      "mettre",
                         "remets",  "remettre", "active",   "activer",  "enleve",  "enlever",  "retire",
                         "retirer", "supprime", "supprimer", "vire",    "virer",   "degage",   "degager",
                         "desactive", "desactiver", "cache", "cacher",  "lance",   "lancer",   "joue",
                         "jouer",   "add",      "remove",   "put",      "enable",  "disable",  "play"};
    // Wider than the words splitByConjunction cuts at, which are just "et" and "and".
    WordSet conjunctions{"et", "puis", "ensuite", "and", "then"};
    Table insteadMarkers = table({"a la place de", "a la place du", "au lieu de", "au lieu du", "instead of"});
    WordSet insteadVerbs{"mets", "met", "remets", "ajoute", "rajoute", "active",
                         "affiche", "put", "add", "use", "utilise", "prends"};
    WordSet insteadFillers{"la", "le", "les", "l", "pilule", "pilules", "the", "pill", "me", "moi"};
    Words replaceVerbs{"remplace", "replace", "echange", "swap", "change"};
    Words replaceSeparators{"par", "for", "contre", "with", "by"};
    Table onlyTriggers = table({"garde seulement", "keep only", "garder seulement"});
};

const Tables& T() {
    static const Tables tables;
    return tables;
}

bool in(const WordSet& set, const std::string& w) { return set.count(w) != 0; }

std::string joined(const Words& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
}

// A phrase counts at any position, not just at the start, so a one-word row such as "stop" claims
// a sentence that holds this word anywhere.
bool matchesAny(const Words& w, const Table& table) {
    for (const auto& seq : table)
        if (voicetext::indexOfSequence(seq, w) != std::string::npos) return true;
    return false;
}

// Cuts at the same apostrophes and hyphens as normalise but leaves case and accents alone, so that
// word i here is the spoken form of word i there: "Écoute l'été" gives "Écoute", "l", "été" beside
// "ecoute", "l", "ete". parse relies on this pairing when it takes names from the raw list.
Words buildRawWords(std::string_view text) {
    std::string s(text);
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] == '\'' || s[i] == '-') {
            out += ' ';
            ++i;
        } else if (s.compare(i, 3, "\xE2\x80\x99") == 0) {
            // The typographic apostrophe takes three bytes in UTF-8, so the index moves on by
            // three while one space goes out.
            out += ' ';
            i += 3;
        } else {
            out += s[i++];
        }
    }
    Words kept;
    // normalise erases a part without letters or digits, so it must go here too. A lone "!" left
    // in the list would shift the words after it by one place.
    for (auto& part : voicetext::splitSpaces(out))
        if (voicetext::hasLetterOrDigit(part)) kept.push_back(part);
    return kept;
}

// Stops at the first word that is not in the set, so articles inside a name stay. A name made up
// of such words alone comes back empty, which the callers test for.
std::string stripArticles(const std::string& name) {
    Words w = voicetext::splitSpaces(name);
    std::size_t i = 0;
    while (i < w.size() && in(T().leadingArticles, w[i])) ++i;
    return voicetext::join(w, " ", i);
}

// Lower case serves the comparison only and the words come back as spoken: "Ma Soirée" gives
// "Soirée".
std::string stripArticlesRaw(const std::string& name) {
    Words w = voicetext::splitSpaces(name);
    std::size_t i = 0;
    while (i < w.size() && in(T().leadingArticles, voicetext::lowercased(w[i]))) ++i;
    return voicetext::join(w, " ", i);
}

// The same tail of the sentence twice, normalised for matching and raw for display or search. The
// raw one is empty when the raw list ends before it.
struct After {
    std::string rest;
    std::string rawRest;
};

// Returns what follows the first trigger found that still has words after it, so the result's rest
// has at least one word. For "lance la playlist Rock" the trigger covers words 0 to 2, end is 3,
// and the result is "rock" with the raw form "Rock".
std::optional<After> extractAfter(const Words& w, const Words& r, const Table& triggers) {
    std::vector<const Words*> ordered;
    for (const auto& t : triggers) ordered.push_back(&t);
    // Longer triggers go first so that a short one cannot claim a sentence which a fuller phrase
    // describes. The stable sort keeps the table order among equals.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Words* a, const Words* b) { return a->size() > b->size(); });
    for (const Words* trigger : ordered) {
        // A trigger as long as the whole sentence leaves no room for a name.
        if (trigger->size() >= w.size()) continue;
        for (std::size_t at = voicetext::indexOfSequence(*trigger, w); at != std::string::npos;
             at = voicetext::indexOfSequence(*trigger, w, at + 1)) {
            const std::size_t end = at + trigger->size();
            if (end >= w.size()) break;
            return After{voicetext::join(w, " ", end), end < r.size() ? voicetext::join(r, " ", end) : ""};
        }
    }
    return std::nullopt;
}

// Accepts a word only if it is digits throughout, after an optional sign. An empty word or a sign
// alone gives nothing.
std::optional<int> wholeInteger(const std::string& word) {
    std::size_t i = 0;
    bool negative = false;
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
        negative = word[0] == '-';
        i = 1;
    }
    if (i >= word.size()) return std::nullopt;
    long long value = 0;
    for (; i < word.size(); ++i) {
        if (word[i] < '0' || word[i] > '9') return std::nullopt;
        value = value * 10 + (word[i] - '0');
        if (value > 1000000) value = 1000000;  // far outside any volume; keeps the sum bounded
    }
    return static_cast<int>(negative ? -value : value);
}

// The last number in the sentence decides. It must stand after the first "volume" and lie in 0 to
// 100: "mets le volume a 30" gives 30, while "volume 150" gives nothing and no earlier number is
// tried.
std::optional<int> extractVolume(const Words& w) {
    const std::size_t firstVolume = voicetext::indexOf(w, "volume");
    if (firstVolume == std::string::npos) return std::nullopt;
    for (std::size_t i = w.size(); i-- > 0;) {
        if (auto value = wholeInteger(w[i])) {
            if (*value >= 0 && *value <= 100 && firstVolume < i) return value;
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// Only the two music pills name a player. Any other id gives nothing, which lets the caller go on
// to its next rule.
std::optional<MusicTarget> targetFor(const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    if (*id == PillId::spotify) return MusicTarget::spotify;
    if (*id == PillId::music) return MusicTarget::appleMusic;
    return std::nullopt;
}

// Takes the whole tail after the last "sur", then after the last "on", as the player's name. A
// tail that names some other pill gives nothing here, so "mets sur github" stays free for the main
// pill rules.
std::optional<MusicTarget> extractMusicPlayTarget(const Words& w, const std::vector<PillDefinition>& pills) {
    for (const auto& marker : T().targetMarkers) {
        const std::size_t at = voicetext::lastIndexOf(w, marker);
        if (at == std::string::npos || at + 1 >= w.size()) continue;
        if (auto target = targetFor(EntityResolver::resolve(voicetext::join(w, " ", at + 1), pills))) return target;
    }
    return std::nullopt;
}

// Limits the search to workspace pills. The main pill rules go through here, so a pill of another
// category cannot become the main one.
std::optional<std::string> resolveWorkspace(const std::string& name, const std::vector<PillDefinition>& pills) {
    if (name.empty()) return std::nullopt;
    return EntityResolver::resolve(name, pills, PillCategory::workspace);
}

// Searches the pills of every category, unlike resolveWorkspace.
std::optional<std::string> resolveAll(const std::string& name, const std::vector<PillDefinition>& pills) {
    if (name.empty()) return std::nullopt;
    return EntityResolver::resolve(name, pills);
}

// The ids of a name list cut at "et"/"and"; used only when it holds at least two.
std::optional<std::vector<std::string>> severalNames(const std::string& name,
                                                     const std::vector<PillDefinition>& pills) {
    const auto parts = splitByConjunction(name);
    if (parts.size() < 2) return std::nullopt;
    std::vector<std::string> ids;
    for (const auto& part : parts) {
        const std::string stripped = stripArticles(part);
        // A part that resolves to nothing is skipped without spoiling the rest, so two known names
        // out of three still make a list.
        if (auto id = resolveAll(stripped, pills)) ids.push_back(*id);
    }
    if (ids.size() < 2) return std::nullopt;
    return ids;
}

// Works on the half-open range from `from` to `to`; the default end is cut down to the size of the
// list.
Words without(const Words& w, const WordSet& drop, std::size_t from = 0, std::size_t to = std::string::npos) {
    Words out;
    to = std::min(to, w.size());
    for (std::size_t i = from; i < to; ++i)
        if (!in(drop, w[i])) out.push_back(w[i]);
    return out;
}

// Cleaning of the command; false when nothing is left.
bool clean(Words& w, Words& r) {
    // The steps build on each other: fillers go first so that they cannot break up the phrases
    // sought later, and the verb forms are mapped last. "ok tu peux mettre GitHub dans la barre"
    // loses "dans la barre", then "ok", then "tu peux", and ends as "mets github" with the raw
    // words "mettre GitHub".
    const auto& t = T();
    // Possessives become articles and filler words go, walking both lists side by side.
    {
        Words nw, nr;
        // Stopping at the shorter list leaves both lists with the same length, which the later
        // cuts by position build on.
        const std::size_t n = std::min(w.size(), r.size());
        for (std::size_t i = 0; i < n; ++i) {
            if (auto p = t.possessiveToArticle.find(w[i]); p != t.possessiveToArticle.end()) {
                nw.push_back(p->second);
                // The raw list keeps the possessive as it was spoken.
                nr.push_back(r[i]);
            } else if (!in(t.fillerWords, w[i])) {
                nw.push_back(w[i]);
                nr.push_back(r[i]);
            }
        }
        w = std::move(nw);
        r = std::move(nr);
        if (w.empty()) return false;
    }
    // A trailing "dans la barre" / "dans les pilules" / "dans le".
    if (const std::size_t dans = voicetext::lastIndexOf(w, "dans"); dans != std::string::npos && dans > 0) {
        // Counts the words after the last "dans". Two must be an article and a place noun, and one
        // must be an article, as in a sentence that breaks off. Any other ending stays, since it
        // may belong to a title. A "dans" at the very start is left alone, as the cut would empty
        // the sentence.
        const std::size_t after = w.size() - dans - 1;
        const bool place = (after == 2 && in(t.locationArticles, w[dans + 1]) && in(t.locationNouns, w[dans + 2])) ||
                           (after == 1 && in(t.locationArticles, w[dans + 1]));
        if (place) {
            w.resize(dans);
            if (r.size() > w.size()) r.resize(w.size());
        }
    }
    for (const auto& suffix : t.insteadSuffixes) {
        // The strict size test keeps a sentence that consists of the suffix alone. "a la place de
        // X" does not end in the suffix and is left whole for extractInsteadOf.
        if (suffix.size() < w.size() && voicetext::endsWith(w, suffix)) {
            w.resize(w.size() - suffix.size());
            if (r.size() > w.size()) r.resize(w.size());
            break;
        }
    }
    // Takes off several in a row, as in "bon alors", but leaves the last word, so a lone "ok" does
    // not become an empty sentence.
    while (w.size() >= 2 && in(t.interjections, w[0])) {
        w.erase(w.begin());
        if (!r.empty()) r.erase(r.begin());
    }
    for (const auto& prefix : t.politenessPrefixes) {
        if (voicetext::startsWith(w, prefix)) {
            w.erase(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(prefix.size()));
            r.erase(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(std::min(prefix.size(), r.size())));
            break;
        }
    }
    // A sentence that was only a politeness prefix, such as "tu peux", is empty by now.
    if (w.empty()) return false;
    for (auto& word : w)
        if (auto m = t.infinitiveMap.find(word); m != t.infinitiveMap.end()) word = m->second;
    return true;
}

bool hasPrincipal(const Words& w) { return voicetext::contains(w, "principal") || voicetext::contains(w, "principale"); }

}  // namespace

// Gives the form in which words are compared everywhere here: lower case, no accents, only
// letters, digits and single spaces. "Mets l'été, s'il-te-plaît !" becomes "mets l ete s il te
// plait".
std::string normalise(std::string_view text) {
    std::string lower = voicetext::lowercased(text);
    std::string spaced;
    spaced.reserve(lower.size());
    bool ascii = true;
    for (std::size_t i = 0; i < lower.size();) {
        const auto c = static_cast<unsigned char>(lower[i]);
        if (c == '\'' || c == '-') {
            spaced += ' ';
            ++i;
        } else if (lower.compare(i, 3, "\xE2\x80\x99") == 0) {
            spaced += ' ';
            i += 3;
        } else {
            // Only bytes that stay in the text count. A typographic apostrophe was replaced above,
            // so it does not by itself force the slower folding.
            if (c >= 0x80) ascii = false;
            spaced += lower[i++];
        }
    }
    std::string kept;
    kept.reserve(spaced.size());
    // Plain ASCII has no accents to fold, so a byte loop is enough. Other text is folded and then
    // walked by code point, as filtering bytes would tear letters apart.
    if (ascii) {
        for (char c : spaced)
            if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ') kept += c;
    } else {
        for (char32_t c : voicetext::codePoints(Text::foldingDiacritics(spaced)))
            if (c == U' ' || voicetext::isLetterOrDigit(c)) kept += voicetext::utf8(c);
    }
    return voicetext::join(voicetext::splitSpaces(kept));
}

// The order of the blocks is part of the grammar, because many sentences fit more than one. "mets
// le volume a 30" must meet the volume rule before "mets" is read as a trigger with "volume a 30"
// as the name of something to play.
VoiceIntent parse(std::string_view text, const std::vector<PillDefinition>& pills) {
    const auto& t = T();
    Words w = voicetext::splitSpaces(normalise(text));
    if (w.empty()) return VoiceIntent::unknown();
    Words r = buildRawWords(text);

    // These four get the text as it was spoken and run before clean, which would take words out of
    // a query.
    if (auto mail = VoiceQuery::mail(text)) return VoiceIntent::mailRequest(*mail);
    if (auto query = VoiceQuery::webQuery(text)) return VoiceIntent::webSearch(*query);
    if (auto topic = VoiceQuery::topic(text)) return VoiceIntent::query(*topic);
    if (auto app = VoiceQuery::appToOpen(text)) return VoiceIntent::openApp(*app);

    if (!clean(w, r)) return VoiceIntent::unknown();

    // Must come before the trigger rules, as "mets github a la place de notion" also fits the
    // plain "mets".
    if (auto pair = extractInsteadOf(w, pills)) return VoiceIntent::pillReplace(pair->first, pair->second);

    // Listening: "écoute Daft Punk".
    std::size_t listen = std::string::npos;
    // Searches from the end, so the last "ecoute" or "ecouter" marks where the title begins. "je
    // veux ecouter du Daft Punk" leaves "du daft punk", loses "du", and searches for "Daft Punk"
    // in its raw spelling.
    for (std::size_t i = w.size(); i-- > 0;)
        if (w[i] == "ecouter" || w[i] == "ecoute") {
            listen = i;
            break;
        }
    if (listen != std::string::npos && w.size() > 1) {
        Words rest(w.begin() + static_cast<std::ptrdiff_t>(listen + 1), w.end());
        Words rawRest;
        if (r.size() > listen + 1) rawRest.assign(r.begin() + static_cast<std::ptrdiff_t>(listen + 1), r.end());
        // Both lists lose their front word together, or the raw title would begin one word too
        // early.
        while (!rest.empty() && in(t.listenFillers, rest.front())) {
            rest.erase(rest.begin());
            if (!rawRest.empty()) rawRest.erase(rawRest.begin());
        }
        if (!rest.empty()) {
            const std::string joined = voicetext::join(rest);
            if (in(t.musicGenericWords, joined)) return VoiceIntent::musicPlay();
            // "ecoute ca" names nothing to search for, so the sentence goes on to the later rules.
            if (!(rest.size() == 1 && (rest[0] == "ca" || rest[0] == "moi")))
                return VoiceIntent::musicPlaySearch(rawRest.empty() ? joined : voicetext::join(rawRest));
        }
    }

    // These fixed commands come before the rules that cut out a name, which would otherwise take
    // part of the command for a name.
    if (matchesAny(w, t.pausePrefixes)) return VoiceIntent::of(VoiceIntent::Kind::musicPause);
    if (matchesAny(w, t.nextPrefixes)) return VoiceIntent::of(VoiceIntent::Kind::musicNext);
    if (matchesAny(w, t.prevPrefixes)) return VoiceIntent::of(VoiceIntent::Kind::musicPrevious);
    if (matchesAny(w, t.volUpPrefixes)) return VoiceIntent::of(VoiceIntent::Kind::musicVolumeUp);
    if (matchesAny(w, t.volDownPrefixes)) return VoiceIntent::of(VoiceIntent::Kind::musicVolumeDown);
    if (auto volume = extractVolume(w)) return VoiceIntent::musicSetVolume(*volume);
    // Runs before the main pill triggers, so "mets sur spotify" starts playback there when the
    // Spotify pill is among the pills, although "mets sur" is also a main pill trigger.
    if (auto target = extractMusicPlayTarget(w, pills)) return VoiceIntent::musicPlay(target);

    // Main pill named with the word principal.
    if (hasPrincipal(w)) {
        // A tail that is no workspace pill does not end the search: the markers below and then the
        // later rules still get their turn.
        if (const std::size_t sur = voicetext::indexOf(w, "sur"); sur != std::string::npos && sur + 1 < w.size()) {
            if (auto id = resolveWorkspace(stripArticles(voicetext::join(w, " ", sur + 1)), pills))
                return VoiceIntent::pillSetMain(*id);
        }
        for (const auto& marker : t.mainMarkers) {
            const std::size_t at = voicetext::indexOfSequence(marker, w);
            if (at == std::string::npos) continue;
            if (auto id = resolveWorkspace(stripArticles(voicetext::join(w, " ", at + marker.size())), pills))
                return VoiceIntent::pillSetMain(*id);
        }
    }
    // "<verb> X en principal".
    for (std::size_t i = 0; i + 1 < w.size(); ++i) {
        if (w[i] == "en" && (w[i + 1] == "principal" || w[i + 1] == "principale")) {
            // Word 0 is taken for the verb and left out: in "mets notion en principal" i is 2 and
            // the name is word 1. With i at 1 the range is empty and resolveWorkspace gives
            // nothing.
            if (i > 0)
                if (auto id = resolveWorkspace(stripArticles(voicetext::join(w, " ", 1, i)), pills))
                    return VoiceIntent::pillSetMain(*id);
            break;
        }
    }
    // "X comme principal".
    if (const std::size_t comme = voicetext::indexOf(w, "comme");
        comme != std::string::npos && hasPrincipal(w) && comme > 0) {
        // Takes all words before "comme" as the name, less the leading articles.
        if (auto id = resolveWorkspace(stripArticles(voicetext::join(w, " ", 0, comme)), pills))
            return VoiceIntent::pillSetMain(*id);
    }

    if (auto pair = extractReplace(w, pills)) return VoiceIntent::pillReplace(pair->first, pair->second);
    if (auto ids = extractOnly(w, pills)) return VoiceIntent::pillOnly(*ids);

    // Comes before the music triggers, because "lance la playlist rock" also begins with "lance"
    // and would become a search for "playlist rock".
    if (auto after = extractAfter(w, r, t.playlistTriggers)) {
        const std::string name = stripArticles(after->rest);
        const std::string raw = stripArticlesRaw(after->rawRest);
        // Happens when only articles follow the trigger. The intent is still a playlist, with an
        // empty name.
        if (name.empty()) return VoiceIntent::musicPlayPlaylist("");
        return VoiceIntent::musicPlayPlaylist(raw.empty() ? name : raw);
    }
    // Serves the word order with the name in front: "play my Workout playlist" has its verb at 0,
    // skips "my" and keeps "Workout" from the raw list. With nothing between verb and noun, as in
    // "mets la playlist", the name is empty.
    if (w.back() == "playlist" || w.back() == "playlists") {
        std::size_t verb = std::string::npos;
        for (std::size_t i = 0; i < w.size(); ++i)
            if (in(t.playlistVerbs, w[i])) {
                verb = i;
                break;
            }
        if (verb != std::string::npos) {
            Words name;
            for (std::size_t i = verb + 1; i + 1 < w.size(); ++i) {
                if (in(t.playlistFillers, w[i])) continue;
                name.push_back(i < r.size() ? r[i] : w[i]);
            }
            return VoiceIntent::musicPlayPlaylist(voicetext::join(name));
        }
    }

    if (voicetext::contains(w, "main") && (voicetext::contains(w, "pill") || voicetext::contains(w, "pilule"))) {
        // What is left after the command words is the name: "set notion as my main pill" comes
        // down to "notion".
        if (auto id = resolveWorkspace(voicetext::join(without(w, t.mainPillNoise)), pills))
            return VoiceIntent::pillSetMain(*id);
    }

    if (auto after = extractAfter(w, r, t.pillMainTriggers)) {
        const std::string name = stripArticles(after->rest);
        if (!name.empty()) {
            if (auto id = resolveWorkspace(name, pills)) return VoiceIntent::pillSetMain(*id);
            // Stopping here keeps a failed pill name from reaching the music triggers, where "mets
            // sur" plus an unknown name would turn into a song search.
            return VoiceIntent::unknown();
        }
    }

    if (auto after = extractAfter(w, r, t.musicPillTriggers)) {
        const std::string name = stripArticles(after->rest);
        const std::string raw = stripArticlesRaw(after->rawRest);
        if (!name.empty()) {
            // Has to come before the single name lookups, which would be handed "github et notion"
            // as one name.
            if (auto ids = severalNames(name, pills)) return VoiceIntent::pillAddMultiple(*ids);
            if (in(t.musicGenericWords, name)) return VoiceIntent::musicPlay();
            if (auto target = targetFor(resolveAll(name, pills))) return VoiceIntent::musicPlay(target);
            const bool pillWord = voicetext::contains(w, "pilule") || voicetext::contains(w, "pill");
            // Without the word for a pill, a workspace pill becomes the main one, another known
            // pill is added, and an unknown name is searched as music, as in "joue Daft Punk".
            // With that word, a search is ruled out: a known pill is added and an unknown one
            // gives unknown.
            if (!pillWord || hasPrincipal(w)) {
                if (auto id = resolveWorkspace(name, pills)) return VoiceIntent::pillSetMain(*id);
                if (auto id = resolveAll(name, pills)) return VoiceIntent::pillAdd(*id);
                return VoiceIntent::musicPlaySearch(raw.empty() ? name : raw);
            }
            if (auto id = resolveAll(name, pills)) return VoiceIntent::pillAdd(*id);
            return VoiceIntent::unknown();
        }
    }

    // From here on a trigger with an unresolved name ends in unknown, since these verbs say
    // nothing about music. Only a name made up of articles falls through to the next rule.
    if (auto after = extractAfter(w, r, t.pillRemoveTriggers)) {
        const std::string name = stripArticles(after->rest);
        if (!name.empty()) {
            if (auto ids = severalNames(name, pills)) return VoiceIntent::pillRemoveMultiple(*ids);
            if (auto id = resolveAll(name, pills)) return VoiceIntent::pillRemove(*id);
            return VoiceIntent::unknown();
        }
    }
    if (auto after = extractAfter(w, r, t.pillAddOnlyTriggers)) {
        const std::string name = stripArticles(after->rest);
        if (!name.empty()) {
            if (auto ids = severalNames(name, pills)) return VoiceIntent::pillAddMultiple(*ids);
            if (auto id = resolveAll(name, pills)) return VoiceIntent::pillAdd(*id);
            return VoiceIntent::unknown();
        }
    }

    // Left for phrases with nothing after the verb, such as a lone "reprends", which extractAfter
    // passes over because no name follows.
    if (matchesAny(w, t.playPrefixes)) return VoiceIntent::musicPlay();
    if (w.size() == 1 && in(t.bareMusicVerbs, w[0])) return VoiceIntent::musicPlay();
    return VoiceIntent::unknown();
}

// Starts a new segment at each action verb after the first, so words before the first verb stay
// with it. "ajoute github et enleve notion" is cut before "enleve", and the "et" left hanging is
// trimmed: "ajoute github" and "enleve notion".
std::vector<std::string> splitOnActionVerbs(std::string_view text) {
    const auto& t = T();
    std::vector<Words> segments(1);
    bool sawVerb = false;
    for (auto& word : voicetext::splitSpaces(text)) {
        // Only the test uses the normal form. The word itself is stored as spoken, so parse can
        // still take raw names from the segment.
        if (in(t.segmentVerbs, normalise(word))) {
            if (sawVerb) segments.emplace_back();
            sawVerb = true;
        }
        segments.back().push_back(word);
    }
    std::vector<std::string> out;
    for (auto& seg : segments) {
        while (!seg.empty() && in(t.conjunctions, normalise(seg.back()))) seg.pop_back();
        while (!seg.empty() && in(t.conjunctions, normalise(seg.front()))) seg.erase(seg.begin());
        if (!seg.empty()) out.push_back(voicetext::join(seg));
    }
    return out;
}

// Compares the words as they come, so it expects normalised text. A leading or doubled "et" makes
// no empty part.
std::vector<std::string> splitByConjunction(std::string_view text) {
    std::vector<std::string> parts;
    Words current;
    for (auto& word : voicetext::splitSpaces(text)) {
        if (word == "et" || word == "and") {
            if (!current.empty()) parts.push_back(voicetext::join(current));
            current.clear();
        } else {
            current.push_back(word);
        }
    }
    if (!current.empty()) parts.push_back(voicetext::join(current));
    return parts;
}

// Gives a list only when each segment is understood and at least two intents come out. A sentence
// with a single action gives nothing.
std::optional<std::vector<VoiceIntent>> parseMultiAction(std::string_view text,
                                                         const std::vector<PillDefinition>& pills) {
    const auto& t = T();
    std::vector<std::string> segments;
    // Commas must be used before anything is normalised, as normalise drops them.
    for (auto& part : Text::components(text, ",")) {
        const std::string trimmed = voicetext::trimBlanksTabs(part);
        if (trimmed.empty()) continue;
        for (auto& seg : splitOnActionVerbs(trimmed)) segments.push_back(seg);
    }
    std::vector<VoiceIntent> intents;
    for (const auto& segment : segments) {
        // Cuts a segment further where a conjunction joins commands without a listed verb: "pause
        // puis chanson suivante" makes two groups.
        std::vector<Words> groups(1);
        for (auto& word : voicetext::splitSpaces(normalise(segment))) {
            if (in(t.conjunctions, word)) {
                // The check keeps doubled or leading conjunctions from opening empty groups; a
                // trailing one leaves a last empty group, removed after the loop.
                if (!groups.back().empty()) groups.emplace_back();
            } else {
                groups.back().push_back(word);
            }
        }
        if (groups.back().empty()) groups.pop_back();
        if (groups.size() >= 2) {
            std::vector<VoiceIntent> parsed;
            bool allKnown = true;
            for (const auto& group : groups) {
                parsed.push_back(parse(voicetext::join(group), pills));
                if (parsed.back().kind == VoiceIntent::Kind::unknown) {
                    allKnown = false;
                    break;
                }
            }
            // The groups count only if parse knows them all. In "ajoute github et notion" the
            // second group is a bare name, so the segment is parsed whole instead and can become
            // one intent with both pills.
            if (allKnown) {
                intents.insert(intents.end(), parsed.begin(), parsed.end());
                continue;
            }
        }
        VoiceIntent whole = parse(segment, pills);
        // One segment that is not understood rejects the entire sentence, so a command is not
        // carried out in part.
        if (whole.kind == VoiceIntent::Kind::unknown) return std::nullopt;
        intents.push_back(std::move(whole));
    }
    if (intents.size() < 2) return std::nullopt;
    return intents;
}

// Returns the old id first and the new one second, the reverse of the spoken order: "mets github a
// la place de notion" gives notion, then github.
std::optional<std::pair<std::string, std::string>> extractInsteadOf(const std::vector<std::string>& w,
                                                                    const std::vector<PillDefinition>& pills) {
    const auto& t = T();
    for (const auto& marker : t.insteadMarkers) {
        const std::size_t at = voicetext::indexOfSequence(marker, w);
        // The marker needs words on both sides, the new pill before it and the old one after it.
        if (at == std::string::npos || at == 0 || at + marker.size() >= w.size()) continue;
        Words before;
        for (std::size_t i = 0; i < at; ++i)
            if (!in(t.insteadVerbs, w[i]) && !in(t.insteadFillers, w[i])) before.push_back(w[i]);
        Words after = without(w, t.insteadFillers, at + marker.size());
        if (before.empty() || after.empty()) continue;
        auto newId = EntityResolver::resolve(voicetext::join(before), pills);
        auto oldId = EntityResolver::resolve(voicetext::join(after), pills);
        // The same pill on both sides is no replacement, so the next marker is tried.
        if (newId && oldId && *newId != *oldId) return std::make_pair(*oldId, *newId);
    }
    return std::nullopt;
}

// Splits the words after the verb at a separator and returns the old id, then the new one:
// "remplace notion par github" has rest "notion par github" with s at 1. If either side does not
// resolve, the next separator is tried, then the next verb.
std::optional<std::pair<std::string, std::string>> extractReplace(const std::vector<std::string>& w,
                                                                  const std::vector<PillDefinition>& pills) {
    const auto& t = T();
    for (const auto& verb : t.replaceVerbs) {
        const std::size_t at = voicetext::indexOf(w, verb);
        if (at == std::string::npos) continue;
        const Words rest(w.begin() + static_cast<std::ptrdiff_t>(at + 1), w.end());
        for (const auto& separator : t.replaceSeparators) {
            const std::size_t s = voicetext::indexOf(rest, separator);
            if (s == std::string::npos || s == 0 || s + 1 >= rest.size()) continue;
            auto oldId = resolveAll(stripArticles(voicetext::join(rest, " ", 0, s)), pills);
            auto newId = resolveAll(stripArticles(voicetext::join(rest, " ", s + 1)), pills);
            if (oldId && newId) return std::make_pair(*oldId, *newId);
        }
    }
    return std::nullopt;
}

// Names that resolve to nothing are left out of the list, and an empty list counts as no match, so
// the intent cannot ask to keep no pill at all.
std::optional<std::vector<std::string>> extractOnly(const std::vector<std::string>& w,
                                                    const std::vector<PillDefinition>& pills) {
    for (const auto& trigger : T().onlyTriggers) {
        const std::size_t at = voicetext::indexOfSequence(trigger, w);
        if (at == std::string::npos) continue;
        std::vector<std::string> ids;
        for (const auto& group : splitByConjunction(voicetext::join(w, " ", at + trigger.size())))
            if (auto id = resolveAll(stripArticles(group), pills)) ids.push_back(*id);
        if (!ids.empty()) return ids;
    }
    return std::nullopt;
}

// Lists the fixed phrases as they stand, then pairs each pill trigger with each name. The three
// pill tables hold 34 rows, so every further pill name adds 34 phrases.
std::vector<std::string> recognitionPhrases(const std::vector<std::string>& pillNames) {
    const Tables& t = T();
    std::vector<std::string> out;
    for (const Table* table : {&t.pausePrefixes, &t.nextPrefixes, &t.prevPrefixes, &t.volUpPrefixes,
                               &t.volDownPrefixes, &t.playPrefixes, &t.playlistTriggers, &t.politenessPrefixes})
        for (const auto& phrase : *table) out.push_back(joined(phrase));
    for (const Table* table : {&t.pillAddOnlyTriggers, &t.pillRemoveTriggers, &t.pillMainTriggers})
        for (const auto& verb : *table)
            for (const auto& name : pillNames) out.push_back(joined(verb) + " " + name);
    return out;
}

}  // namespace lf::IntentParser
