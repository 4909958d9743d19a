/*
 * Turns spoken French or English text into what the app can act on: a status topic, a web query,
 * an app to open, a mail request, or one field of a mail dialogue. Matching mostly runs on
 * normalised words, while the result is cut from the raw text so that its case and accents
 * survive; matching word lists or byte offsets tie the two forms together. The functions take text
 * and return values, and the word tables and compiled patterns they share are constant. An empty
 * optional means that the text does not fit, which webQuery keeps apart from an empty string.
 */
#include "App/Voice/VoiceQuery.h"

#include <algorithm>
#include <unordered_set>

#include "App/Voice/IntentParser.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"

namespace lf::VoiceQuery {

namespace {

using voicetext::Words;
using WordSet = std::unordered_set<std::string>;

bool in(const WordSet& set, const std::string& w) { return set.count(w) != 0; }


// Finds whole words or phrases only, because p must be words joined by single spaces with one more
// space at both ends. The entry "pr" is found in " une pr " but not in " le prix ". Without the
// outer spaces the first and last words would never match.
bool hasAny(const std::string& p, const std::vector<std::string>& table) {
    for (const auto& e : table)
        if (p.find(" " + e + " ") != std::string::npos) return true;
    return false;
}

// Text folded for case- and accent-blind matching, each folded code point keeping the byte range of the code
// point it came from.
struct Folded {
    // The three arrays run in parallel: index i of cps came from bytes begin[i] up to, but not
    // including, end[i] of the source text. Code that adds to one must add to the others.
    std::u32string cps;
    std::vector<std::size_t> begin, end;
};

// Works one code point at a time so that a match in the folded text can be turned back into a byte
// range of the original. An "é" at byte 4 gives one folded "e" with begin 4 and end 6.
Folded fold(std::string_view text) {
    Folded f;
    std::size_t offset = 0;
    for (char32_t c : voicetext::codePoints(text)) {
        const std::size_t b = offset;
        offset += voicetext::encodedLength(c, text, b);
        // ASCII needs only lower-casing, so it skips the conversion to a string and back that
        // other code points go through.
        if (c < 0x80) {
            f.cps += (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
            f.begin.push_back(b);
            f.end.push_back(offset);
            continue;
        }
        // Folding one code point can yield several. They share the byte range of their source, so
        // a cut at begin or end cannot fall inside a UTF-8 sequence.
        for (char32_t g : voicetext::codePoints(Text::foldingDiacritics(Text::lowercased(voicetext::utf8(c))))) {
            f.cps += g;
            f.begin.push_back(b);
            f.end.push_back(offset);
        }
    }
    return f;
}

std::u32string foldedKey(std::string_view s) { return fold(s).cps; }

// The byte range in the unfolded text where a marker was found, end exclusive, with the marker as
// its table spells it. The spelling matters because mail looks it up in instructionMarkers.
struct Match {
    std::size_t begin = 0, end = 0;  // bytes
    std::size_t length = 0;           // folded code points, to compare match lengths
    std::string marker;
};

// The earliest marker wins, and among those that begin at the same byte the longest does. In "pour
// lui dire que je pars" both "pour lui dire" and "pour lui dire que" begin at 0; the longer one
// wins, so "que" does not leak into the text after it. The order of the table therefore has no
// influence.
std::optional<Match> firstMarker(const std::vector<std::string>& markers, std::string_view text) {
    const Folded f = fold(text);
    std::optional<Match> best;
    for (const auto& marker : markers) {
        const std::u32string key = foldedKey(marker);
        // An empty key would be found at once with last equal to 0, and last - 1 would then index
        // far outside the arrays.
        if (key.empty()) continue;
        for (std::size_t at = f.cps.find(key); at != std::u32string::npos; at = f.cps.find(key, at + 1)) {
            const std::size_t last = at + key.size();
            // A letter on either side means the marker is part of a longer word, such as "objet"
            // in "objets". The search then goes on from the next position instead of giving up on
            // this marker.
            const bool before = at > 0 && voicetext::isLetter(f.cps[at - 1]);
            const bool after = last < f.cps.size() && voicetext::isLetter(f.cps[last]);
            if (before || after) continue;
            Match m{f.begin[at], f.end[last - 1], key.size(), marker};
            if (!best || m.begin < best->begin || (m.begin == best->begin && m.end > best->end)) best = m;
            // Later occurrences of the same marker begin further on and so cannot beat this one.
            break;
        }
    }
    return best;
}

const std::u32string kStripLeadTrim = U" ,:;-\u2013\u2014\t";

std::string trimmedLine(std::string_view s) { return voicetext::trimWhite(s); }

// Table data.
const std::vector<std::string> questionMarkers{
    "combien", "quel",    "quelle",  "quels",   "quelles", "est ce",  "c est quoi", "qu est ce", "ou en", "comment",
    "dis moi", "donne moi", "montre moi", "y a t il", "il y a", "how", "what", "whats", "did", "is", "are", "any",
    "tell me", "show me", "statut", "status", "etat", "est il", "est elle", "a t il", "a t elle"};
// These words are tested before the check for a question, so a plain statement such as "il va
// pleuvoir demain" is enough to ask for the weather.
const std::vector<std::string> weatherWords{"meteo",         "weather",      "quel temps",    "il pleut",
                                            "va pleuvoir",   "pleuvoir",     "temperature",   "il fait chaud",
                                            "il fait froid", "fait il beau", "il fait beau",  "forecast",
                                            "rain",          "parapluie",    "umbrella"};
const std::vector<std::string> tomorrowWords{"demain", "tomorrow"};
const std::vector<std::string> githubNames{"github", "git hub", "gt"};
const std::vector<std::string> n8nWords{"n8n", "n 8 n", "workflow", "workflows", "automatisation", "automatisations"};
const std::vector<std::string> bookingWords{"cal com", "calcom",   "rendez vous", "rdv",     "agenda",
                                            "reunion", "reunions", "meeting",     "meetings", "booking",
                                            "bookings", "reservation", "reservations"};
const std::vector<std::string> planWords{"quota", "limite", "limites", "forfait", "usage", "plan"};
const std::vector<std::string> agentWords{"claude",  "codex",    "cursor",  "gemini",   "copilot",
                                          "vs code", "vscode",   "visual studio", "agent", "agents",
                                          "session", "sessions", "qu est ce qui se passe", "ou en est",
                                          "il fait quoi", "what s happening", "whats happening"};
const std::vector<std::string> moneyWords{"argent",   "vendu",     "vente", "ventes",  "chiffre", "revenu",
                                          "revenus",  "gagne",     "encaisse", "paiement", "paiements", "solde",
                                          "money",    "sales",     "revenue", "earned",  "payments", "balance"};
const std::vector<std::string> githubWords{"etoile", "etoiles", "star", "stars", "pull request", "pull requests",
                                           "pr",     "prs",     "repo", "repos", "ci"};
const std::vector<std::string> deployWords{"deploiement", "deploiements", "deploy", "deploye",
                                           "deployment",  "push",         "pousse"};
const std::vector<std::string> mailTopicWords{"mail", "mails", "email", "emails"};
const std::vector<std::string> mailCountWords{"combien", "how many", "derniers", "dernier",  "last",
                                              "envoyes", "envoye",   "sent",     "delivres", "delivered"};
const std::vector<std::string> musicWords{"chanson", "musique", "titre", "morceau", "song", "track", "playing", "ecoute"};
const std::vector<std::string> pillWords{"pilule", "pilules", "pill", "pills"};
// One of these words anywhere in the text makes topic return nothing, because the sentence orders
// something instead of asking about it.
const WordSet& actionVerbs() {
    static const WordSet set{"ajoute",   "ajouter", "ajoutes", "rajoute", "enleve",   "enlever",  "enleves",
                             "retire",   "retirer", "supprime", "supprimer", "mets",  "mettre",   "met",
                             "lance",    "lancer",  "joue",    "jouer",   "remplace", "remplacer", "active",
                             "activer",  "desactive", "vire",  "virer",   "envoie",   "envoyer",  "envoies",
                             "ecris",    "ecrire",  "redige",  "rediger", "ouvre",    "ouvrir",   "add",
                             "remove",   "play",    "open",    "send",    "write",    "compose",  "draft",
                             "email"};
    return set;
}

// Dropped from the front of a sentence before its first word is examined, so that "ok alors
// comment" is judged by "comment".
const WordSet questionFillers{"ok", "okay", "vimbel", "hey", "alors", "bon", "euh", "et", "and", "so", "mais", "but"};
const std::vector<std::string> requestPrefixes{"tu peux",     "peux tu",   "est ce que tu peux", "est ce que tu pourrais",
                                               "tu pourrais", "pourrais tu", "can you", "could you", "would you",
                                               "will you",    "please"};
const WordSet questionWords{"what",  "who",     "when",    "where",  "why",    "how",   "which",
                            "whose", "is",      "are",     "was",    "were",   "does",  "did",
                            "qui",   "quoi",    "quand",   "pourquoi", "comment", "combien", "quel",
                            "quelle", "quels",  "quelles", "explain", "explique", "raconte"};
const std::vector<std::string> questionOpeners{"qu est ce", "c est quoi", "c est qui", "est ce que", "est ce qu",
                                               "tell me",   "dis moi",    "parle moi", "ou est",     "ou sont",
                                               "ou se",     "ou en est"};
// These two sets hold the votes of looksFrench. They list words in normalised form, so an elided
// "l'" counts through its own entry "l".
const WordSet frenchMarkers{"le",  "la",  "les", "l",    "que",   "qu",    "est", "sont", "de", "des",
                            "du",  "pour", "je", "tu",   "il",    "elle",  "nous", "vous", "un", "une",
                            "et",  "a",   "au",  "avec", "pas",   "prete", "pret", "merci", "demain", "hier",
                            "bien", "c",  "ce",  "sa",   "son",   "ton",   "ta",  "mon",  "ma"};
const WordSet englishMarkers{"the", "is",   "are",  "that",  "to",    "of",       "for",       "i",
                             "you", "he",   "she",  "we",    "and",   "with",     "not",       "ready",
                             "thanks", "thank", "tomorrow", "yesterday", "it", "my", "your"};
const WordSet openVerbs{"ouvre", "ouvrir", "open"};
const WordSet openFillers{"moi", "l", "la", "le", "app", "application", "the", "appli"};

// These entries carry their own outer spaces and are searched for directly in the padded text.
// They must not go through hasAny, which would add a second pair of spaces.
const std::vector<std::string> webMarkers{" internet ", " web ",    " google ", " googler ",
                                          " en ligne ", " online ", " look up ", " look it up "};
const WordSet searchVerbs{"cherche",   "cherches", "chercher", "recherche", "recherches", "rechercher",
                          "regarde",   "regardes", "regarder", "trouve",    "trouves",    "trouver",
                          "search",    "look",     "find",     "check",     "fais",       "faire"};
const WordSet googleWords{"google", "googler"};

std::vector<Words> seqs(std::initializer_list<const char*> rows) {
    std::vector<Words> t;
    for (const char* r : rows) t.push_back(voicetext::splitSpaces(r));
    return t;
}

// The first row that fits is cut, so a phrase has to stand before any row that is its own
// beginning: "cherche moi" before "cherche", "find out" before "find", "sur internet" before
// "sur". Add new rows with that in mind.
const std::vector<Words>& webLeads() {
    static const auto t = seqs(
        {"est ce que tu pourrais", "est ce que tu peux", "je veux que tu", "i want you to", "tu pourrais",
         "pourrais tu", "tu peux", "peux tu", "can you", "could you", "would you", "ok", "okay", "vimbel", "hey",
         "dis", "alors", "bon", "euh", "please", "stp", "fais moi une recherche", "fais une recherche",
         "faire une recherche", "fais des recherches", "do a web search", "do a search", "recherche internet",
         "recherche", "recherches", "rechercher", "cherche moi", "cherche", "cherches", "chercher", "regarde",
         "regardes", "regarder", "trouve moi", "trouve", "trouver", "search", "look it up", "look up", "google",
         "googler", "find out", "find", "check", "sur internet", "sur le web", "sur google", "en ligne", "internet",
         "on the internet", "on the web", "the internet", "the web", "online", "on google", "le web",
         "des informations sur", "des infos sur", "infos sur", "information about", "info about", "info on",
         "for me", "pour moi", "moi", "me", "for", "about", "sur"});
    return t;
}

// Here a phrase stands before a row that is its own ending. If "internet" came before "on the
// internet", the words "on the" would stay at the end of the query.
const std::vector<Words>& webTails() {
    static const auto t = seqs({"sur internet", "sur le web", "sur google", "en ligne", "on the internet",
                                "on the web", "on internet", "on google", "online", "internet", "s il te plait",
                                "s il vous plait", "stp", "please", "pour moi", "for me", "merci", "thanks",
                                "thank you"});
    return t;
}

// Mail tables.
const std::vector<std::string> subjectMarkers{"en objet", "comme objet", "avec l'objet", "avec pour objet", "objet",
                                              "en titre", "sujet", "with the subject", "subject", "titled"};
const std::vector<std::string> bodyMarkers{
    "en description", "description", "corps du mail", "en texte",     "avec le texte", "pour lui dire que",
    "pour lui dire",  "pour dire que", "en disant que", "en disant",  "qui dit",       "with the text",
    "body",           "saying that",  "saying",        "that says",  "to say that",   "to say",
    "telling"};
// The markers after which the speaker says what the mail should tell, not its literal text.
// Entries must be spelled exactly as in bodyMarkers, since the matched marker is looked up here as
// a string. "qui dit" and "that says" are left out, so what follows them is kept as the body.
const WordSet instructionMarkers{"pour lui dire que", "pour lui dire", "pour dire que", "en disant que", "en disant",
                                 "saying that",       "saying",        "to say that",   "to say",        "telling"};
const WordSet sendVerbs{"envoie", "envoyer", "envoies", "envoyes", "ecris", "ecrire", "ecrit", "redige",
                        "rediger", "send",   "email",   "mail",    "write", "compose", "draft"};
const WordSet mailWords{"mail", "email", "mel", "courriel", "emails", "mails"};
const WordSet mailVerbWords{"email", "mail"};
const WordSet fileWords{"fichier", "image", "photo", "document", "pdf",
                        "file",    "picture", "screenshot", "capture", "video"};
// The first row with a word in the sentence decides, so downloads wins when a sentence names two
// folders.
const std::vector<std::pair<MailRequest::Folder, std::vector<std::string>>> folderWords{
    {MailRequest::Folder::downloads, {"telechargements", "telechargement", "downloads"}},
    {MailRequest::Folder::desktop, {"bureau", "desktop"}},
    {MailRequest::Folder::documents, {"documents"}},
    {MailRequest::Folder::pictures, {"photos", "images", "pictures"}},
};
// Words that may stand between the file word and the name, as in "le fichier qui s'appelle". They
// are skipped only there; once the name has begun they are kept unless they are also in
// fileNameStops.
const WordSet fileNameSkips{"qui", "s",     "appelle", "appellent", "appelee", "appele", "nommee",
                            "nomme", "called", "named", "la",       "le",      "l",      "the",
                            "mon",  "ma",    "my",      "intitule",  "intitulee"};
const WordSet fileNameStops{"des",  "du",  "de",  "dans", "from", "in",  "par", "en", "a", "to",
                            "et",   "and", "pour", "que", "qu",   "j",   "je",  "sur", "on", "mes",
                            "my",   "telechargements", "telechargement", "downloads", "bureau", "desktop",
                            "documents", "photos", "pictures"};
const WordSet dotWords{"point", "dot"};
const std::vector<std::string> fileExtensions{"png", "jpg", "jpeg", "pdf", "heic", "gif",
                                              "mov", "mp4", "docx", "zip",  "txt"};
// cleanFreeText compares these with lower-cased text that keeps its accents, which is why "écris"
// and "ecris" are both listed. The lead tables further down go through stripLead, which ignores
// accents.
const std::vector<std::string> freeTextLeads{"tu écris", "tu ecris", "tu mets", "écris", "ecris", "mets",
                                             "write",    "put",      "it's",    "is",    "c'est", "ce sera"};
// The spaces are part of the spoken form, so "at" inside a word such as "patrick" stays as it is.
const std::vector<std::pair<std::string, std::string>> emailWordPairs{
    {" arobase ", "@"}, {" at ", "@"}, {" point ", "."}, {" dot ", "."},
    {" tiret ", "-"},   {" underscore ", "_"}, {" dash ", "-"}};
const WordSet contactFillers{"le",  "la",  "les", "l",   "de",     "du",    "des",  "mon", "ma",   "mes",
                             "ami", "amie", "pote", "c", "est",    "il",    "elle", "s",   "appelle", "the",
                             "my",  "friend", "is", "name", "his", "her",   "a",    "à",   "et",   "and"};
// stripLead sorts its table by length, so the order here is free. Short entries such as "a" or
// "le" are cut only as whole words.
const std::vector<std::string> recipientLeads{
    "envoie le à", "envoie-le à", "envoie la à", "envoie-la à", "send it to", "it's for", "il s'appelle",
    "elle s'appelle", "ils s'appellent", "elles s'appellent", "s'appelle", "son nom c'est", "son nom est",
    "son prénom c'est", "son prénom est", "son mail c'est", "son adresse c'est", "son adresse mail c'est",
    "son email c'est", "mon ami", "mon amie", "mon pote", "ma pote", "mon frère", "ma sœur", "ma soeur",
    "his name is", "her name is", "their name is", "the name is", "name is", "his email is", "her email is",
    "it's called", "called", "c'est pour", "c'est", "c est", "it's", "its", "to", "à", "a", "pour", "for", "the",
    "le", "la"};
const std::vector<std::string> noSubjectAnswers{"pas d objet", "aucun objet", "sans objet", "no subject",
                                                "none",        "rien",        "nothing",    "pas d objet merci"};
const std::vector<std::string> subjectLeads{"l'objet c'est", "l'objet est", "l'objet", "objet", "en objet",
                                            "the subject is", "subject is", "subject", "c'est", "it's", "mets",
                                            "put", "write"};
const std::vector<std::string> verbatimLeads{"mot pour mot", "texte exact", "le texte exact c'est",
                                             "écris exactement", "ecris exactement", "exactement", "word for word",
                                             "verbatim", "exactly", "write exactly", "the exact text is"};
const std::vector<std::string> instructionLeads{
    "il faut lui dire que", "il faut dire que", "faut lui dire que", "faut dire que", "faut lui dire", "faut dire",
    "il faut dire", "écris-lui un message pour lui dire que", "écris-lui un message pour lui dire",
    "écris-lui pour lui dire que", "écris-lui pour lui dire", "écris-lui que", "écris-lui", "écris lui",
    "écris un message pour lui dire que", "écris un message pour lui dire", "écris que", "écris", "ecris",
    "rédige-lui", "rédige", "dis-lui que", "dis-lui", "dis lui que", "dis lui", "dites-lui que",
    "pour lui dire que", "pour lui dire", "pour dire que", "dire que", "que", "préviens-la que", "préviens-le que",
    "préviens-la", "préviens-le", "le message c'est", "le message", "c'est", "write her that", "write him that",
    "write them that", "write that", "write", "tell her that", "tell him that", "tell them that", "tell her",
    "tell him", "tell them", "say that", "say", "let her know that", "let him know that", "let them know that",
    "draft", "the message is", "that"};
const std::vector<std::string> attachmentLeads{"oui", "ouais", "yes", "yeah", "c'est", "it's",
                                               "le fichier qui s'appelle", "l'image qui s'appelle", "le fichier",
                                               "l'image", "la photo", "the file called", "the image called",
                                               "the file", "the image", "attach", "joins", "joint"};

const std::u32string kQuoteSet = U" \":;\u00AB\u00BB\u201C\u201D";

// A prefix test that ends on a word boundary: "is it" starts with "is", while "island" does not.
bool equalsJoinedStart(const std::string& joined, const std::string& entry) {
    return joined == entry || joined.rfind(entry + " ", 0) == 0;
}

// Cleans the text that follows a mail marker by removing punctuation and introductory words in
// turn until none is left. ": tu écris Bonjour à tous et" loses the colon, then "tu écris", then
// the final "et", and gives "Bonjour à tous". Text with nothing left gives no value instead of an
// empty string.
std::optional<std::string> cleanFreeText(std::string_view text) {
    std::string s = trimmedLine(text);
    const std::u32string outer = U" \":,;-\u2013\u2014\u00AB\u00BB\u201C\u201D\t";
    for (;;) {
        s = voicetext::trimChars(s, outer);
        const std::string lower = voicetext::lowercased(s);
        bool dropped = false;
        for (const auto& lead : freeTextLeads) {
            if (lower == lead || lower.rfind(lead + " ", 0) == 0 || lower.rfind(lead + ":", 0) == 0) {
                // The cut uses the byte length of the lead. When the text ended in ":" the colon
                // stays behind and the next round's trim removes it.
                s = s.substr(std::min(s.size(), lead.size()));
                dropped = true;
                break;
            }
        }
        if (!dropped) break;
    }
    s = voicetext::trimChars(s, U" \".,;\u00AB\u00BB\u201C\u201D\t\n\r");
    // A conjunction at the end usually belonged to the next marker: in "objet réunion et
    // description ..." the subject segment is "réunion et". The words are tried once each, in this
    // order.
    for (const char* tail : {" et", " and", " puis"}) {
        const std::string t = tail;
        const std::string lower = voicetext::lowercased(s);
        if (lower.size() >= t.size() && lower.compare(lower.size() - t.size(), t.size(), t) == 0)
            s.resize(s.size() - t.size());
    }
    if (s.empty()) return std::nullopt;
    return s;
}

// "arobase" is proof enough by itself. "at" is an ordinary English word, so it counts only
// together with "dot" or "point".
bool isSpelledEmail(const Words& words) {
    Words norm;
    for (const auto& w : words) norm.push_back(IntentParser::normalise(w));
    return voicetext::contains(norm, "arobase") ||
           (voicetext::contains(norm, "at") && (voicetext::contains(norm, "dot") || voicetext::contains(norm, "point")));
}

bool startsUpper(const std::string& word) {
    const auto cps = voicetext::codePoints(word);
    return !cps.empty() && voicetext::isUppercase(cps[0]) && voicetext::isLetter(cps[0]);
}

// The search resumes after the inserted text, so a replacement that contains the searched string
// cannot loop forever. An empty search string would match at every position, hence the early
// return.
std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
    if (from.empty()) return s;
    std::size_t at = 0;
    while ((at = s.find(from, at)) != std::string::npos) {
        s.replace(at, from.size(), to);
        at += to.size();
    }
    return s;
}

}  // namespace

// Tests run from the most specific to the most general and the first hit wins, so their order is
// part of the result. A sentence that fits no group gives no topic.
std::optional<VoiceTopic> topic(std::string_view text) {
    const Words w = voicetext::splitSpaces(IntentParser::normalise(text));
    if (w.empty()) return std::nullopt;
    // Comes before the weather test so that "ajoute la pilule météo" is not answered with a
    // forecast.
    for (const auto& word : w)
        if (in(actionVerbs(), word)) return std::nullopt;
    const std::string p = " " + voicetext::join(w) + " ";
    const std::string trimmed = voicetext::trimBlanksTabs(text);
    // The question mark is read from the raw text, since the normalised words are only good for
    // the marker search.
    const bool question = (!trimmed.empty() && trimmed.back() == '?') || hasAny(p, questionMarkers);
    if (hasAny(p, weatherWords))
        return hasAny(p, tomorrowWords) ? VoiceTopic::weatherTomorrow : VoiceTopic::weatherToday;
    if (!question) return std::nullopt;
    auto has = [&](const char* s) { return p.find(s) != std::string::npos; };
    // Services called by name go before the general word groups. "Combien de ventes sur Vercel ?"
    // gives vercel here, although "ventes" alone would lead to stripe further down.
    if (has(" stripe ")) return VoiceTopic::stripe;
    if (hasAny(p, githubNames)) return VoiceTopic::github;
    if (has(" vercel ")) return VoiceTopic::vercel;
    if (has(" resend ")) return VoiceTopic::resend;
    if (hasAny(p, n8nWords)) return VoiceTopic::n8n;
    if (has(" notion ")) return VoiceTopic::notion;
    if (hasAny(p, bookingWords)) return VoiceTopic::calcom;
    // Must stay ahead of the agent words: "quel est le quota de claude" contains both "quota" and
    // "claude", and would otherwise be taken for a question about running agents.
    if (hasAny(p, planWords)) return has(" codex ") ? VoiceTopic::codexPlan : VoiceTopic::claudePlan;
    if (hasAny(p, agentWords)) return VoiceTopic::agents;
    if (hasAny(p, moneyWords)) return VoiceTopic::stripe;
    if (hasAny(p, githubWords)) return VoiceTopic::github;
    if (hasAny(p, deployWords)) return VoiceTopic::vercel;
    // A mail word needs a counting or delivery word beside it, because mail alone is too common to
    // point to a delivery status.
    if (hasAny(p, mailTopicWords) && hasAny(p, mailCountWords)) return VoiceTopic::resend;
    if (hasAny(p, musicWords)) return VoiceTopic::music;
    if (hasAny(p, pillWords)) return VoiceTopic::pills;
    return std::nullopt;
}

// Judges by the opening words and the final mark. At least one word remains after the fillers are
// dropped, which makes reading w[0] below valid.
bool looksLikeQuestion(std::string_view text) {
    const std::string trimmed = trimmedLine(text);
    Words w = voicetext::splitSpaces(IntentParser::normalise(trimmed));
    if (w.empty()) return false;
    while (w.size() >= 2 && in(questionFillers, w[0])) w.erase(w.begin());
    const std::string j = voicetext::join(w);
    // Polite requests are ruled out before the question mark is looked at: "tu peux ouvrir le
    // calendrier ?" is an order and gives false.
    for (const auto& r : requestPrefixes)
        if (equalsJoinedStart(j, r)) return false;
    if (!trimmed.empty() && trimmed.back() == '?') return true;
    // The full-width question mark takes three bytes in UTF-8, so the test of the last byte above
    // cannot recognise it.
    if (trimmed.size() >= 3 && trimmed.compare(trimmed.size() - 3, 3, "\xEF\xBC\x9F") == 0) return true;
    if (in(questionWords, w[0])) return true;
    for (const auto& o : questionOpeners)
        if (equalsJoinedStart(j, o)) return true;
    return false;
}

// Counts marker words of both languages. A tie, including text with no marker at all, counts as
// not French.
bool looksFrench(std::string_view text) {
    int f = 0, e = 0;
    for (const auto& w : voicetext::splitSpaces(IntentParser::normalise(text))) {
        if (in(frenchMarkers, w)) ++f;
        if (in(englishMarkers, w)) ++e;
    }
    return f > e;
}

// Splits the raw text at spaces, apostrophes and hyphens so that its words line up by index with
// the normalised ones, and drops parts that normalise to nothing, such as a lone comma. Callers
// still compare the two counts, because one part could normalise to several words.
std::vector<std::string> rawWords(std::string_view text) {
    std::string s = replaceAll(replaceAll(replaceAll(std::string(text), "'", " "), "\xE2\x80\x99", " "), "-", " ");
    std::vector<std::string> out;
    for (auto& part : voicetext::splitSpaces(s))
        if (!IntentParser::normalise(part).empty()) out.push_back(part);
    return out;
}

// Finds the verb and skips the fillers on the normalised words, then joins the raw words from the
// same index. "Ouvre l'appli Visual Studio." stops at index 3 and gives "Visual Studio". An
// opening verb with no name after it gives nothing.
std::optional<std::string> appToOpen(std::string_view text) {
    const Words w = voicetext::splitSpaces(IntentParser::normalise(text));
    const Words r = rawWords(text);
    // With unequal counts an index into w would point to another word in r, so the text is
    // refused.
    if (w.size() != r.size()) return std::nullopt;
    std::size_t i = 0;
    while (i < w.size() && !in(openVerbs, w[i])) ++i;
    if (i == w.size()) return std::nullopt;
    ++i;
    while (i < w.size() && in(openFillers, w[i])) ++i;
    if (i >= w.size()) return std::nullopt;
    std::string name = voicetext::trimPunctuation(voicetext::join(r, " ", i));
    if (name.empty()) return std::nullopt;
    return name;
}

// Splits much as rawWords does but records where each word lies in the text, which lets webQuery
// cut out a range with its original spacing and punctuation.
std::vector<Token> tokens(std::string_view text) {
    std::vector<Token> out;
    auto isSeparator = [](char32_t c) {
        return c == U' ' || c == U'\'' || c == U'\u2019' || c == U'-' || c == U'\n' || c == U'\v' || c == U'\f' ||
               c == U'\r' || c == U'\u0085' || c == U'\u2028' || c == U'\u2029';
    };
    std::size_t offset = 0, start = 0;
    bool inWord = false;
    // Ends the current word at the given byte. It does nothing between words, so runs of
    // separators produce no empty tokens, and a word that normalises to nothing is dropped.
    auto close = [&](std::size_t end) {
        if (!inWord) return;
        inWord = false;
        std::string raw(text.substr(start, end - start));
        std::string norm = IntentParser::normalise(raw);
        if (!norm.empty()) out.push_back(Token{std::move(norm), start, end - start});
    };
    for (char32_t c : voicetext::codePoints(text)) {
        const std::size_t len = voicetext::encodedLength(c, text, offset);
        if (isSeparator(c)) {
            close(offset);
        } else if (!inWord) {
            inWord = true;
            start = offset;
        }
        offset += len;
    }
    // The last word has no separator after it and has to be closed here.
    close(std::min(offset, text.size()));
    return out;
}

// Returns no value when the text is not a web search, and an empty string when it is one but names
// nothing to look for. "Cherche sur internet le prix du cuivre" loses "cherche", then "sur
// internet", and leaves "le prix du cuivre".
std::optional<std::string> webQuery(std::string_view text) {
    const auto toks = tokens(text);
    if (toks.empty()) return std::nullopt;
    Words w;
    for (const auto& t : toks) w.push_back(t.norm);
    const std::string p = " " + voicetext::join(w) + " ";
    if (std::none_of(webMarkers.begin(), webMarkers.end(),
                     [&](const std::string& m) { return p.find(m) != std::string::npos; }))
        return std::nullopt;
    // Mentioning the web is not enough: a search verb must appear somewhere, or the sentence must
    // begin with "google". "mon internet est lent" is therefore no search.
    if (std::none_of(w.begin(), w.end(), [](const std::string& x) { return in(searchVerbs, x); }) &&
        !in(googleWords, w[0]))
        return std::nullopt;

    std::size_t f = 0, g = w.size();
    // A round cuts at most one phrase from each end, and rounds go on until neither end gives way,
    // so stacked politeness such as "ok tu peux chercher" disappears piece by piece. The size
    // checks keep the two ends from crossing and g - tail.size() from wrapping below zero.
    while (f < g) {
        bool cutLead = false;
        for (const auto& lead : webLeads()) {
            if (f + lead.size() <= g && std::equal(lead.begin(), lead.end(), w.begin() + static_cast<std::ptrdiff_t>(f))) {
                f += lead.size();
                cutLead = true;
                break;
            }
        }
        bool cutTail = false;
        for (const auto& tail : webTails()) {
            if (g >= tail.size() && g - tail.size() >= f &&
                std::equal(tail.begin(), tail.end(), w.begin() + static_cast<std::ptrdiff_t>(g - tail.size()))) {
                g -= tail.size();
                cutTail = true;
                break;
            }
        }
        if (!cutTail && !cutLead) break;
    }
    if (f >= g) return std::string();
    // The query is cut from the raw text between the first and last kept tokens, so accents,
    // capitals and apostrophes inside it survive.
    const std::size_t b = toks[f].offset;
    const std::size_t e = toks[g - 1].offset + toks[g - 1].length;
    std::string q(text.substr(b, e - b));
    auto cps = voicetext::codePoints(q);
    auto drop = [](char32_t c) { return voicetext::isBlankOrNewline(c) || voicetext::isPunctuation(c); };
    std::size_t s = 0, t = cps.size();
    while (s < t && drop(cps[s])) ++s;
    while (t > s && drop(cps[t - 1])) --t;
    return voicetext::utf8(cps.substr(s, t - s));
}

// Removes introductory phrases from the front, repeatedly and regardless of case and accents. With
// recipientLeads, "C'est pour Marie" loses "c'est pour" and gives "Marie". Text made only of leads
// gives an empty string, which callers have to handle.
std::string stripLead(std::string_view text, const std::vector<std::string>& leads) {
    std::vector<std::pair<std::string, std::u32string>> ordered;
    for (const auto& lead : leads) ordered.emplace_back(lead, foldedKey(lead));
    // Longest first, so that "c'est pour" is tried before "c'est". Equal lengths keep their table
    // order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) {
        return Text::characterCount(a.first) > Text::characterCount(b.first);
    });
    std::string s = trimmedLine(text);
    for (;;) {
        s = voicetext::trimChars(s, kStripLeadTrim);
        // Folded again in each round, because its byte offsets are only valid for the current s.
        const Folded f = fold(s);
        bool dropped = false;
        for (const auto& [lead, key] : ordered) {
            if (key.empty() || f.cps.compare(0, key.size(), key) != 0) continue;
            // The lead has to end where a word ends. Without this check the lead "a" would turn
            // "Amélie" into "mélie".
            if (key.size() < f.cps.size() && voicetext::isLetter(f.cps[key.size()])) continue;
            s = s.substr(f.end[key.size() - 1]);
            dropped = true;
            break;
        }
        if (!dropped) break;
    }
    return trimmedLine(s);
}

// Undoes a phrase that was heard twice: "Marie marie" has two equal halves once normalised and
// gives "Marie". An odd number of words or differing halves returns the text untouched, with its
// original spacing.
std::string collapseRepeat(std::string_view text) {
    const Words w = voicetext::splitBlanks(text);
    const std::size_t n = w.size();
    if (n >= 2 && n % 2 == 0) {
        const std::string first = IntentParser::normalise(voicetext::join(w, " ", 0, n / 2));
        const std::string second = IntentParser::normalise(voicetext::join(w, " ", n / 2));
        if (!first.empty() && first == second) return voicetext::join(w, " ", 0, n / 2);
    }
    return std::string(text);
}

// Splits the sentence at the subject and body markers, then reads recipient, folder, file and
// instruction from the head before them. "Envoie un mail à Jean Marc objet réunion" gives the
// recipient "Jean Marc" and the subject "réunion". No value means that this is not a mail request;
// fields that were not spoken stay unset.
std::optional<MailRequest> mail(std::string_view text) {
    const auto s = firstMarker(subjectMarkers, text);
    const auto b = firstMarker(bodyMarkers, text);
    // The head ends at the earlier of the two markers, so words of the subject or body cannot be
    // mistaken for a recipient or a file name.
    std::size_t headEnd = text.size();
    if (s) headEnd = std::min(headEnd, s->begin);
    if (b) headEnd = std::min(headEnd, b->begin);
    const std::string head(text.substr(0, headEnd));

    // The text of marker m runs to the other marker if that one comes later, else to the end, so
    // subject and body may be spoken in either order. When the other marker begins inside m there
    // is no text between them and nothing is returned.
    auto segment = [&](const std::optional<Match>& m, const std::optional<Match>& o) -> std::optional<std::string> {
        if (!m) return std::nullopt;
        std::size_t end = text.size();
        if (o && o->begin > m->begin) end = o->begin;
        if (end < m->end) return std::nullopt;
        return cleanFreeText(text.substr(m->end, end - m->end));
    };
    const auto subject = segment(s, b);
    const auto bodyPart = segment(b, s);
    // Such text tells what to write, so it goes to request.instruction and the body stays unset.
    const bool bodyIsInstruction = b && in(instructionMarkers, b->marker);
    const std::optional<std::string> body = bodyIsInstruction ? std::nullopt : bodyPart;

    const Words w = voicetext::splitSpaces(IntentParser::normalise(head));
    const Words r = rawWords(head);
    if (w.empty() || w.size() != r.size()) return std::nullopt;
    std::size_t v = 0;
    while (v < w.size() && !in(sendVerbs, w[v])) ++v;
    if (v == w.size()) return std::nullopt;
    const bool namesMail =
        std::any_of(w.begin(), w.end(), [](const std::string& x) { return in(mailWords, x); }) ||
        in(mailVerbWords, w[v]);
    // A send verb alone is too weak. Without a mail word the sentence has to mention a file, as in
    // "envoie la photo à Marie".
    if (!namesMail && std::none_of(w.begin(), w.end(), [](const std::string& x) { return in(fileWords, x); }))
        return std::nullopt;

    // The recipient follows the first "à"/"to" after the verb; a plain "a" is an English article, not "à".
    std::size_t p = std::string::npos;
    for (std::size_t i = v + 1; i < w.size(); ++i) {
        if (w[i] == "to" || (w[i] == "a" && voicetext::lowercased(r[i]) == "\xC3\xA0")) {
            p = i;
            break;
        }
    }
    MailRequest request;
    request.subject = subject;
    request.body = body;
    // No recipient was spoken, or "à" was the last word. This is still a mail request if a mail
    // word was used, and it returns before folder and file are looked for. Past this point at
    // least one word follows p, so t[0] exists.
    if (p == std::string::npos || p + 1 >= w.size()) {
        if (!namesMail) return std::nullopt;
        if (bodyIsInstruction) request.instruction = bodyPart;
        return request;
    }

    const Words t(r.begin() + static_cast<std::ptrdiff_t>(p + 1), r.end());
    std::string recipient;
    Words leftOver;
    // A spoken address is spread over several words, so the rest of the head is taken as the
    // recipient and leftOver stays empty.
    if (t[0].find('@') != std::string::npos || isSpelledEmail(t)) {
        recipient = voicetext::join(t);
    } else {
        // The first word is taken whatever its case, and further ones only while they are
        // capitalised. "à Paul que je serai en retard" gives the name "Paul" and leaves "que je
        // serai en retard", which becomes the instruction below.
        Words name{t[0]};
        std::size_t i = 1;
        while (i < t.size() && startsUpper(t[i])) name.push_back(t[i++]);
        leftOver.assign(t.begin() + static_cast<std::ptrdiff_t>(i), t.end());
        recipient = voicetext::join(name);
    }
    recipient = voicetext::trimPunctuation(recipient, U" \t");
    if (auto address = spokenEmail(recipient)) recipient = *address;
    if (recipient.empty()) return std::nullopt;
    request.recipient = recipient;

    for (const auto& [folder, words] : folderWords) {
        if (std::any_of(words.begin(), words.end(), [&](const std::string& x) { return voicetext::contains(w, x); })) {
            request.folder = folder;
            break;
        }
    }

    // The name starts after the first file word and its skip words, and ends at a stop word. "le
    // fichier qui s'appelle facture point pdf à Marie" skips "qui s appelle", takes "facture",
    // joins the extension to make "facture.pdf", and stops at "à".
    std::size_t f = 0;
    while (f < w.size() && !in(fileWords, w[f])) ++f;
    if (f < w.size()) {
        std::size_t i = f + 1;
        while (i < w.size() && in(fileNameSkips, w[i])) ++i;
        Words parts;
        while (i < w.size() && !in(fileNameStops, w[i])) {
            // A spoken dot counts only before a known extension; elsewhere "point" is an ordinary
            // word of the name. Both words are consumed even when no name precedes them.
            if (in(dotWords, w[i]) && i + 1 < w.size() &&
                std::find(fileExtensions.begin(), fileExtensions.end(), w[i + 1]) != fileExtensions.end()) {
                if (!parts.empty()) parts.back() += "." + w[i + 1];
                i += 2;
                continue;
            }
            std::string part = voicetext::trimChars(r[i], U".,;:!?");
            parts.push_back(part);
            ++i;
        }
        // A bare "pdf" with no name is kept as the file, since the file search also accepts a
        // spoken word that is an extension. The other file words leave the field unset when no
        // name follows.
        if (!parts.empty())
            request.file = voicetext::join(parts);
        else if (w[f] == "pdf")
            request.file = "pdf";
    }

    if (bodyIsInstruction && bodyPart) {
        request.instruction = bodyPart;
    } else if (!body) {
        // The words after the name serve as the instruction only when no body was dictated and no
        // marker supplied an instruction.
        std::string rest = voicetext::trimPunctuation(voicetext::join(leftOver), U" \t");
        if (!rest.empty()) request.instruction = rest;
    }
    return request;
}

// Turns a spoken address into a written one, in lower case, and returns it only if the whole
// result has the shape of an address. Text that is already written as an address passes through
// the same steps.
std::optional<std::string> spokenEmail(std::string_view text) {
    // The padding lets the space-delimited pairs match at both ends of the text as well.
    std::string s = " " + voicetext::lowercased(text) + " ";
    for (const auto& [from, to] : emailWordPairs) s = replaceAll(s, from, to);
    // Spaces may go only after the replacements, which rely on them to recognise whole words.
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    // Dictation often ends with a period, which would make the pattern fail.
    s = voicetext::trimChars(s, U".,;:!?");
    static const auto pattern = Regex::make("^[A-Za-z0-9._%+\\-]+@[A-Za-z0-9.\\-]+\\.[A-Za-z]{2,}$");
    if (pattern && pattern->hasMatch(s)) return s;
    return std::nullopt;
}

// Lists the spellings to try in the address book, from the most complete to the least. "mon ami
// Jean Marc" gives the whole text, then "Jean Marc", then "Marc", then "Jean": single words are
// taken from the last to the first, without fillers and one-character words.
std::vector<std::string> contactCandidates(std::string_view text) {
    const std::string trimmed = voicetext::trimPunctuation(trimmedLine(text), U" \t\n\r");
    if (trimmed.empty()) return {};
    std::vector<std::string> out{trimmed};
    const Words words = voicetext::splitSpaces(trimmed);
    Words capitalised;
    for (const auto& w : words)
        if (startsUpper(w) && !in(contactFillers, IntentParser::normalise(w))) capitalised.push_back(w);
    if (!capitalised.empty()) out.push_back(voicetext::join(capitalised));
    for (std::size_t i = words.size(); i-- > 0;)
        if (Text::characterCount(words[i]) >= 2 && !in(contactFillers, IntentParser::normalise(words[i])))
            out.push_back(words[i]);
    // Removes repeats regardless of case while keeping the first place of each. A plain "Marie"
    // would otherwise appear three times.
    std::vector<std::string> unique;
    std::unordered_set<std::string> seen;
    for (auto& c : out)
        if (seen.insert(Text::lowercased(c)).second) unique.push_back(c);
    return unique;
}

std::string instructionText(std::string_view text) { return stripLead(text, instructionLeads); }

// Builds a mail from a fixed greeting and closing around the instruction. "dis-lui que je serai en
// retard" becomes "Je serai en retard." between the French phrases. An instruction made only of
// leads is returned as it came, without a greeting.
std::string simpleMail(std::string_view instruction) {
    std::string sentence = voicetext::trimWhite(voicetext::trimChars(instructionText(instruction), kQuoteSet));
    if (sentence.empty()) return std::string(instruction);
    // The first character may take several bytes, as "é" does, so the rest is cut at the byte size
    // of that prefix and not at 1.
    sentence = Text::uppercased(Text::prefix(sentence, 1)) + sentence.substr(Text::prefix(sentence, 1).size());
    const char last = sentence.back();
    if (last != '.' && last != '!' && last != '?') sentence += ".";
    // The language is judged from the full instruction, because the removed lead often holds
    // telling words such as "que". The closing is written as two literals because the "e" after
    // the hex escape would otherwise be read as another hex digit.
    if (looksFrench(instruction)) return "Bonjour,\n\n" + sentence + "\n\nBonne journ\xC3\xA9" "e !";
    return "Hi,\n\n" + sentence + "\n\nBest,";
}

std::string recipientAnswer(std::string_view text) {
    return voicetext::trimChars(stripLead(text, recipientLeads), U" .,;:!?");
}

// An empty string means that the mail gets no subject. Refusals are compared with the complete
// answer, so "rien" is one while "rien de neuf" is a subject.
std::string subjectAnswer(std::string_view text) {
    const std::string norm = IntentParser::normalise(text);
    if (std::find(noSubjectAnswers.begin(), noSubjectAnswers.end(), norm) != noSubjectAnswers.end()) return "";
    return voicetext::trimChars(stripLead(text, subjectLeads), U" \".,;:!?\u00AB\u00BB\u201C\u201D");
}

// Fills exactly one of the two fields. If removing the verbatim leads made the text shorter, the
// rest is the body word for word: "mot pour mot je serai là" gives "je serai là". Otherwise the
// answer is an instruction to write from.
BodyAnswer bodyAnswer(std::string_view text) {
    const std::string l = stripLead(text, verbatimLeads);
    if (Text::characterCount(l) < Text::characterCount(trimmedLine(text)))
        return BodyAnswer{voicetext::trimChars(l, kQuoteSet), std::nullopt};
    // An answer that holds nothing but leads falls back to the full text, so the instruction does
    // not become empty through stripping.
    std::string instruction = voicetext::trimChars(instructionText(text), kQuoteSet);
    if (instruction.empty()) instruction = std::string(text);
    return BodyAnswer{std::nullopt, instruction};
}

// Gets a file name from the answer: "oui, la photo vacances point jpg." loses "oui" and "la
// photo", then the final period, and becomes "vacances.jpg". A bare "oui" leaves nothing and gives
// no value.
std::optional<std::string> attachmentAnswer(std::string_view text) {
    std::string s = voicetext::trimChars(stripLead(text, attachmentLeads), U" ,;:!?");
    // A single period at the very end closes the sentence. This runs before the spoken dots are
    // replaced, as those would add to the count.
    if (!s.empty() && s.back() == '.' && std::count(s.begin(), s.end(), '.') == 1) s.pop_back();
    for (const auto& ext : fileExtensions) {
        for (const char* word : {" point ", " dot "}) {
            const std::string spoken = std::string(word) + ext;
            // Each replacement removes one spoken form and inserts none, so the loop ends. The
            // lower-cased copy is made anew because the offsets shift.
            for (;;) {
                // Case-blind when lower-casing keeps the byte offsets (it does for every ASCII spelling).
                const std::string lower = voicetext::lowercased(s);
                const std::string& hay = lower.size() == s.size() ? lower : s;
                const std::size_t at = hay.find(spoken);
                if (at == std::string::npos) break;
                s.replace(at, spoken.size(), "." + ext);
            }
        }
    }
    if (s.empty()) return std::nullopt;
    return s;
}

// Prepares Markdown text for reading aloud by applying the patterns in order, each to the result
// of the one before. The list is built once, on the first call.
std::string spokenText(std::string_view text) {
    struct Step {
        std::optional<Regex> regex;
        const char* templ;
    };
    static const std::vector<Step> steps = [] {
        std::vector<Step> v;
        auto add = [&](const char* pattern, const char* templ) { v.push_back(Step{Regex::make(pattern), templ}); };
        // Links have to be reduced to their label before bare addresses are removed: the next
        // pattern runs to the next white space and would swallow the closing parenthesis, leaving
        // the brackets behind.
        add(R"(\[([^\]]+)\]\((?:[^)]*)\))", "$1");
        add(R"(https?://\S+)", "");
        add(R"(\[\d+(?:,\s*\d+)*\])", "");
        // Headings and list marks are recognised at the start of a line, so both patterns have to
        // run before line breaks are turned into spaces.
        add(R"((?m)^\s{0,3}#{1,6}\s*)", "");
        add("(?m)^\\s*(?:[-*\u2022]|\\d+[.)])\\s+", "");
        add(R"(\*\*|__|\*|`)", "");
        add(R"(\s*\n+\s*)", " ");
        add(R"(\s{2,})", " ");
        // Closes gaps before punctuation, including those left where an address or a reference
        // number was removed: "voir [2] ." ends as "voir."
        add(R"(\s+([.,;:!?]))", "$1");
        return v;
    }();
    std::string s(text);
    // A pattern that could not be built is skipped, so its marks stay in the text while the other
    // steps still run.
    for (const auto& step : steps)
        if (step.regex) s = step.regex->replacingMatches(s, step.templ);
    return trimmedLine(s);
}

}  // namespace lf::VoiceQuery
