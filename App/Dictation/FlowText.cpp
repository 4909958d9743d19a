/*
 * Turns a recognised text into the one to be written, and counts words and days for the
 * statistics. In prepare, snippet triggers first become marks such as ⟦2⟧, then replacements and
 * dictionary words rewrite the plain pieces between the marks. The marks stay in the text until
 * expandMarks puts the snippet texts in, and keepsMarks tells whether a text still holds them all.
 * Matching goes through Phrase, which compares runs of letters and numbers by their lower-case
 * form but answers with byte offsets into the original text. The functions share no state.
 */
#include "App/Dictation/FlowText.h"

#include <cmath>
#include <cstdio>

#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

namespace {

// A character is white space when its first code point is ("\r\n" is one character).
char32_t firstCodePoint(const std::string& character) {
    // The character must hold at least one byte: the first one gives the length of the sequence.
    const auto first = static_cast<unsigned char>(character[0]);
    if (first < 0x80) return first;
    const int len = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    // The lead byte carries 5, 4 or 3 bits of the code point for a length of 2, 3 or 4. A no-break
    // space, C2 A0, gives 2 here and then (2 << 6) | 0x20 = 0xA0.
    char32_t cp = first & (0x3F >> (len - 1));
    for (int k = 1; k < len && k < static_cast<int>(character.size()); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    return cp;
}

bool isLetterOrNumber(const std::string& character) {
    return Text::isLetter(character) || Text::isNumber(character);
}

// A run of letters and numbers in a text: its byte range and its lower-case form.
struct Run {
    std::size_t offset = 0, length = 0;
    std::string folded;
};

// Offsets count bytes, not characters: in "Où, là" the runs start at 0 and 5, each 3 bytes long.
std::vector<Run> runs(const std::string& text) {
    std::vector<Run> out;
    std::size_t at = 0;
    std::optional<Run> run;
    for (const auto& c : Text::characters(text)) {
        if (isLetterOrNumber(c)) {
            if (!run) run = Run{at, 0, {}};
            run->length += c.size();
        } else if (run) {
            out.push_back(std::move(*run));
            run.reset();
        }
        at += c.size();
    }
    if (run) out.push_back(std::move(*run));
    // Kept apart from offset and length, since lower-casing can change the number of bytes.
    for (auto& r : out) r.folded = Text::lowercased(std::string_view(text).substr(r.offset, r.length));
    return out;
}

// A phrase as whole words in any letter case, with any run of spaces or punctuation between its words and never
// inside a longer word: the same consecutive runs of letters and numbers, compared in lower case. (A regular
// expression says the same, but compiling one per dictionary entry took milliseconds each.)
struct Phrase {
    // Not empty when made by of(). With no entry, matches would never advance and would read
    // before the first run.
    std::vector<std::string> folded;
    static std::optional<Phrase> of(const std::string& phrase) {
        Phrase p;
        for (const auto& t : FlowText::tokens(phrase)) p.folded.push_back(Text::lowercased(t));
        if (p.folded.empty()) return std::nullopt;
        return p;
    }
    // Byte ranges of the non-overlapping matches, left to right.
    std::vector<std::pair<std::size_t, std::size_t>> matches(const std::string& text) const {
        std::vector<std::pair<std::size_t, std::size_t>> out;
        const auto rs = runs(text);
        for (std::size_t i = 0; i + folded.size() <= rs.size();) {
            bool same = true;
            for (std::size_t k = 0; k < folded.size() && same; ++k) same = rs[i + k].folded == folded[k];
            if (!same) {
                ++i;
                continue;
            }
            const auto& last = rs[i + folded.size() - 1];
            out.emplace_back(rs[i].offset, last.offset + last.length);
            // Skips the whole match, so "no no no" holds the phrase "no no" once, not twice.
            i += folded.size();
        }
        return out;
    }
};

// The text as it is prepared: plain runs and the snippet marks between them. Replacements and dictionary words
// only ever see the plain runs, so no mark can be matched, split or joined to a neighbour by them.
struct Piece {
    bool isMark = false;
    std::string text;
};

// Matches are found before the piece is rewritten, so inserted text is not searched again for the
// same phrase.
void replaceInPlain(std::vector<Piece>& pieces, const Phrase& phrase, const std::string& with) {
    for (auto& piece : pieces) {
        if (piece.isMark) continue;
        const auto found = phrase.matches(piece.text);
        if (found.empty()) continue;
        std::string out;
        std::size_t at = 0;
        for (const auto& [begin, end] : found) {
            out.append(piece.text, at, begin - at);
            out += with;
            at = end;
        }
        out.append(piece.text, at, std::string::npos);
        piece.text = std::move(out);
    }
}

}  // namespace

void to_json(nlohmann::json& j, const FlowReplacement& r) {
    j = nlohmann::json{{"id", r.id}, {"from", r.from}, {"to", r.to}};
}
// A missing key throws from at() while the fields are filled one by one, so r may be half filled
// after an exception.
void from_json(const nlohmann::json& j, FlowReplacement& r) {
    r.id = j.at("id").get<UUID>();
    r.from = j.at("from").get<std::string>();
    r.to = j.at("to").get<std::string>();
}
void to_json(nlohmann::json& j, const FlowSnippet& s) {
    j = nlohmann::json{{"id", s.id}, {"trigger", s.trigger}, {"text", s.text}};
}
void from_json(const nlohmann::json& j, FlowSnippet& s) {
    s.id = j.at("id").get<UUID>();
    s.trigger = j.at("trigger").get<std::string>();
    s.text = j.at("text").get<std::string>();
}

namespace FlowText {

std::string mark(std::size_t position) {
    return "\u27E6" + std::to_string(position) + "\u27E7";
}

Prepared prepare(const std::string& text, const std::vector<std::string>& words,
                 const std::vector<FlowReplacement>& replacements, const std::vector<FlowSnippet>& snippets) {
    Prepared out;
    std::vector<Piece> pieces{{false, text}};

    for (std::size_t i = 0; i < snippets.size(); ++i) {
        const auto& snippet = snippets[i];
        if (snippet.text.empty()) continue;
        auto phrase = Phrase::of(snippet.trigger);
        if (!phrase) continue;
        // The number is the place in the snippet list, and a skipped snippet still uses up its
        // own.
        const std::string m = mark(i + 1);
        bool changed = false;
        std::vector<Piece> next;
        for (auto& piece : pieces) {
            if (piece.isMark) {
                next.push_back(std::move(piece));
                continue;
            }
            // With snippet 1 triggered by "sig", "add sig now" becomes the pieces "add ", ⟦1⟧ and
            // " now". Later snippets search only the plain ones, so an earlier snippet wins where
            // two triggers overlap.
            std::size_t at = 0;
            for (const auto& [begin, end] : phrase->matches(piece.text)) {
                if (begin > at) next.push_back({false, piece.text.substr(at, begin - at)});
                next.push_back({true, m});
                at = end;
                changed = true;
            }
            if (at < piece.text.size()) next.push_back({false, piece.text.substr(at)});
        }
        pieces = std::move(next);
        // A snippet whose trigger was not heard gets no entry, so keepsMarks does not ask for its
        // mark.
        if (changed) out.marks[m] = snippet.text;
    }

    // In list order, each over the result of those before: with "jay son" to "jason" and "jason"
    // to "JSON", the text "jay son" ends as "JSON".
    for (const auto& r : replacements) {
        if (r.to.empty()) continue;
        if (auto phrase = Phrase::of(r.from)) replaceInPlain(pieces, *phrase, r.to);
    }
    // Last, so the dictionary's spelling also applies to what the replacements put in. The word
    // "co-op" turns "Co op" into "co-op".
    for (const auto& word : words) {
        if (!isPlainWord(word)) continue;
        if (auto phrase = Phrase::of(word)) replaceInPlain(pieces, *phrase, word);
    }

    for (const auto& piece : pieces) out.text += piece.text;
    return out;
}

// Asks for presence alone, not for the order or number of the marks. With no marks the answer is
// true.
bool keepsMarks(const std::string& text, const std::map<std::string, std::string>& marks) {
    for (const auto& [m, _] : marks)
        if (text.find(m) == std::string::npos) return false;
    return true;
}

std::string expandMarks(std::string text, const std::map<std::string, std::string>& marks) {
    for (const auto& [m, snippet] : marks) {
        std::string out;
        std::size_t at = 0;
        // The closing bracket belongs to the mark, so ⟦1⟧ is not found inside ⟦10⟧.
        for (auto found = text.find(m); found != std::string::npos; found = text.find(m, at)) {
            out.append(text, at, found - at);
            out += snippet;
            at = found + m.size();
        }
        out.append(text, at, std::string::npos);
        text = std::move(out);
    }
    return text;
}

std::vector<std::string> tokens(const std::string& text) {
    std::vector<std::string> out;
    std::string run;
    for (const auto& c : Text::characters(text)) {
        if (isLetterOrNumber(c)) {
            run += c;
        } else if (!run.empty()) {
            out.push_back(std::move(run));
            run.clear();
        }
    }
    if (!run.empty()) out.push_back(std::move(run));
    return out;
}

// Needs two letters or numbers, with nothing else but spaces, hyphens and apostrophes: "co-op"
// passes, "x" and "C++" do not.
bool isPlainWord(const std::string& word) {
    int count = 0;
    bool plain = true;
    for (const auto& c : Text::characters(word)) {
        if (isLetterOrNumber(c)) {
            ++count;
        } else if (!(c == " " || c == "-" || c == "'" || c == "\u2019")) {
            plain = false;
        }
    }
    return count >= 2 && plain;
}

// A piece between white space counts once if it holds a letter or number: "well - it's 5" gives 3.
int wordCount(const std::string& text) {
    int count = 0;
    bool inPiece = false, hasWord = false;
    for (const auto& c : Text::characters(text)) {
        const char32_t cp = firstCodePoint(c);
        if (Text::isWhitespaceOrNewline(cp)) {
            if (inPiece && hasWord) ++count;
            inPiece = hasWord = false;
            continue;
        }
        inPiece = true;
        hasWord = hasWord || isLetterOrNumber(c);
    }
    if (inPiece && hasWord) ++count;
    return count;
}

// Zero padding makes the text order of the keys the order of the days, for years up to 9999.
std::string dayKey(Date date, const Calendar& calendar) {
    const auto parts = calendar.components(date);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.year.value_or(0), parts.month.value_or(0),
                  parts.day.value_or(0));
    return buf;
}

std::string shortCount(long long n, const Locale& locale) {
    // Below 10,000 the number is written out, below 100,000 it keeps a tenth, above that none:
    // 12,345 gives 12.3 and 123,456 gives 123, before the " k".
    if (n < 10'000) return LocaleText::formatNumber(static_cast<double>(n), locale, 0, 0);
    // Integer rounding, half away from zero: 99,950 gives 100, not 99.9.
    double x = n < 100'000 ? static_cast<double>((n + 50) / 100) / 10.0 : static_cast<double>((n + 500) / 1000);
    return LocaleText::formatNumber(x, locale, 0, 1) + " k";
}

int wordsPerMinute(int words, double seconds) {
    // Written as a negation so that NaN is refused too. 50 words in 20 seconds give 50 / (20 / 60)
    // = 150.
    if (!(seconds >= 1) || words <= 0) return 0;
    return static_cast<int>(std::round(words / (seconds / 60.0)));
}

int streak(const std::set<std::string>& days, Date today, const Calendar& calendar) {
    std::optional<Date> day = calendar.startOfDay(today);
    // A today without an entry does not break the streak. With entries on the 3rd, 4th and 5th the
    // answer is 3 on the 5th and on the 6th, and 0 on the 7th.
    if (!days.count(dayKey(*day, calendar))) day = calendar.dateByAdding(CalendarComponent::day, -1, *day);
    int count = 0;
    while (day && days.count(dayKey(*day, calendar))) {
        ++count;
        day = calendar.dateByAdding(CalendarComponent::day, -1, *day);
    }
    return count;
}

}  // namespace FlowText

}  // namespace lf
