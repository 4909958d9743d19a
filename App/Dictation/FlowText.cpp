#include "App/Dictation/FlowText.h"

#include <cmath>
#include <cstdio>

#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/Regex.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"

namespace lf {

namespace {

// A character is white space when its first code point is ("\r\n" is one character).
char32_t firstCodePoint(const std::string& character) {
    const auto first = static_cast<unsigned char>(character[0]);
    if (first < 0x80) return first;
    const int len = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : 2;
    char32_t cp = first & (0x3F >> (len - 1));
    for (int k = 1; k < len && k < static_cast<int>(character.size()); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(character[k]) & 0x3F);
    return cp;
}

bool isLetterOrNumber(const std::string& character) {
    return Text::isLetter(character) || Text::isNumber(character);
}

// Whole-word, case-insensitive, any separators between the words; none when the phrase has no words.
std::optional<Regex> pattern(const std::string& phrase) {
    const auto words = FlowText::tokens(phrase);
    if (words.empty()) return std::nullopt;
    std::string p = "(?<![\\p{L}\\p{N}])";
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i) p += "[^\\p{L}\\p{N}]+";
        p += Regex::escapedPattern(words[i]);
    }
    p += "(?![\\p{L}\\p{N}])";
    return Regex::make(p, Regex::caseInsensitive);
}

// The text as it is prepared: plain runs and the snippet marks between them. Replacements and dictionary words
// only ever see the plain runs, so no mark can be matched, split or joined to a neighbour by them.
struct Piece {
    bool isMark = false;
    std::string text;
};

void replaceInPlain(std::vector<Piece>& pieces, const Regex& re, const std::string& with) {
    const std::string templ = Regex::escapedTemplate(with);
    for (auto& piece : pieces)
        if (!piece.isMark) piece.text = re.replacingMatches(piece.text, templ);
}

}  // namespace

void to_json(nlohmann::json& j, const FlowReplacement& r) {
    j = nlohmann::json{{"id", r.id}, {"from", r.from}, {"to", r.to}};
}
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
        auto re = pattern(snippet.trigger);
        if (!re) continue;
        const std::string m = mark(i + 1);
        bool changed = false;
        std::vector<Piece> next;
        for (auto& piece : pieces) {
            if (piece.isMark) {
                next.push_back(std::move(piece));
                continue;
            }
            std::size_t at = 0;
            for (const auto& match : re->matches(piece.text)) {
                const auto& whole = match.whole();
                if (whole.offset > at) next.push_back({false, piece.text.substr(at, whole.offset - at)});
                next.push_back({true, m});
                at = whole.offset + whole.length;
                changed = true;
            }
            if (at < piece.text.size()) next.push_back({false, piece.text.substr(at)});
        }
        pieces = std::move(next);
        if (changed) out.marks[m] = snippet.text;
    }

    for (const auto& r : replacements) {
        if (r.to.empty()) continue;
        if (auto re = pattern(r.from)) replaceInPlain(pieces, *re, r.to);
    }
    for (const auto& word : words) {
        if (!isPlainWord(word)) continue;
        if (auto re = pattern(word)) replaceInPlain(pieces, *re, word);
    }

    for (const auto& piece : pieces) out.text += piece.text;
    return out;
}

bool keepsMarks(const std::string& text, const std::map<std::string, std::string>& marks) {
    for (const auto& [m, _] : marks)
        if (text.find(m) == std::string::npos) return false;
    return true;
}

std::string expandMarks(std::string text, const std::map<std::string, std::string>& marks) {
    for (const auto& [m, snippet] : marks) {
        std::string out;
        std::size_t at = 0;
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

std::string dayKey(Date date, const Calendar& calendar) {
    const auto parts = calendar.components(date);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", parts.year.value_or(0), parts.month.value_or(0),
                  parts.day.value_or(0));
    return buf;
}

std::string shortCount(long long n, const Locale& locale) {
    if (n < 10'000) return LocaleText::formatNumber(static_cast<double>(n), locale, 0, 0);
    // Integer rounding, half away from zero: 99,950 gives 100, not 99.9.
    double x = n < 100'000 ? static_cast<double>((n + 50) / 100) / 10.0 : static_cast<double>((n + 500) / 1000);
    return LocaleText::formatNumber(x, locale, 0, 1) + " k";
}

int wordsPerMinute(int words, double seconds) {
    if (!(seconds >= 1) || words <= 0) return 0;
    return static_cast<int>(std::round(words / (seconds / 60.0)));
}

int streak(const std::set<std::string>& days, Date today, const Calendar& calendar) {
    std::optional<Date> day = calendar.startOfDay(today);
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
