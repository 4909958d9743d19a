/*
 * Parses chat markdown in two separate passes: ChatMarkdown::parse cuts text into lines and groups
 * them into blocks, and ChatInline::parse turns one string into styled runs. Blocks keep their
 * inline markup unparsed, so the second pass is a later call on a block's text. Neither reports
 * errors: an inline marker without a closer stays literal, and an unclosed fence runs to the end
 * of the input. The inline parser calls itself on the inside of links and emphasis, handing down
 * the accumulated style while all levels append to one output list.
 */
#include "App/Chat/ChatMarkdown.h"

#include <cctype>

namespace lf {

namespace {

// Length of a blank (space separator or tab, no line break) that starts at i, or 0.
size_t blankAt(std::string_view s, size_t i) {
    // Reads s[i] unchecked, so i must lie inside the string.
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || c == '\t') return 1;
    // Bytes past the end read as 0, which matches no continuation byte, so a sequence cut short is
    // not a blank.
    auto next = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
    if (c == 0xC2 && next(1) == 0xA0) return 2;                      // U+00A0
    if (c == 0xE1 && next(1) == 0x9A && next(2) == 0x80) return 3;   // U+1680
    // Covers U+2000 to U+200A and U+202F. The lower bound of 0x80 rejects the 0 that stands for a
    // missing byte.
    if (c == 0xE2 && next(1) == 0x80 && (next(2) <= 0x8A || next(2) == 0xAF) && next(2) >= 0x80) return 3;
    if (c == 0xE2 && next(1) == 0x81 && next(2) == 0x9F) return 3;   // U+205F
    if (c == 0xE3 && next(1) == 0x80 && next(2) == 0x80) return 3;   // U+3000
    return 0;
}

// Length of a blank that ends at `end` (exclusive), or 0.
size_t blankBefore(std::string_view s, size_t end) {
    // Steps back one to three bytes until a blank starting there ends exactly at `end`. For
    // U+00A0, one byte back is 0xA0, which starts no blank; two bytes back, 0xC2 0xA0 matches with
    // length 2.
    for (size_t len = 1; len <= 3 && len <= end; ++len)
        if (blankAt(s, end - len) == len) return len;
    return 0;
}

// Returns a view into the same storage, so the source text must outlive it. Line breaks are not
// trimmed.
std::string_view trimBlanks(std::string_view s) {
    size_t b = 0, e = s.size();
    while (b < e) {
        size_t n = blankAt(s, b);
        if (!n) break;
        b += n;
    }
    while (e > b) {
        size_t n = blankBefore(s, e);
        if (!n || e - n < b) break;
        e -= n;
    }
    return s.substr(b, e - b);
}

bool startsWith(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Given the untrimmed line, so an indented fence is not recognised. Text may follow the backticks,
// on a closing line too.
bool isFence(std::string_view raw) { return startsWith(raw, "```"); }
// Exactly three characters: "----" is not a rule.
bool isRule(std::string_view t) { return t == "---" || t == "***" || t == "___"; }

bool isWhitespace(std::string_view s, size_t i, size_t* len) {
    size_t n = blankAt(s, i);
    if (!n && (s[i] == '\n' || s[i] == '\r' || s[i] == '\v' || s[i] == '\f')) n = 1;
    *len = n;
    return n != 0;
}

// "^(\d+)\.\s+": the length of the match, or 0.
size_t numberedMarker(std::string_view t) {
    size_t i = 0;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    // Digits and a dot alone are not enough. "12. abc" gives 4, the offset of the text, while
    // "1.5" and "12." give 0 because no whitespace follows the dot.
    if (i == 0 || i >= t.size() || t[i] != '.') return 0;
    ++i;
    size_t start = i, n = 0;
    while (i < t.size() && isWhitespace(t, i, &n)) i += n;
    return i > start ? i : 0;
}

// Two leading spaces make one level, rounded down, so five spaces give 2. Tabs do not count.
int indentOf(std::string_view raw) {
    size_t spaces = 0;
    while (spaces < raw.size() && raw[spaces] == ' ') ++spaces;
    return static_cast<int>(spaces / 2);
}

// Has to recognise each block start that parse() does, or a paragraph would swallow the next
// block. It is wider for "#": "#tag" ends a paragraph although parse() then starts a new paragraph
// with it.
bool endsParagraph(std::string_view raw) {
    std::string_view t = trimBlanks(raw);
    if (t.empty()) return true;
    if (startsWith(raw, "#") || isFence(raw)) return true;
    if (startsWith(t, "> ") || startsWith(t, "- ") || startsWith(t, "* ") || startsWith(t, "+ ")) return true;
    if (t == ">" || isRule(t)) return true;
    return numberedMarker(t) != 0;
}

}  // namespace

std::vector<MDBlock> ChatMarkdown::parse(std::string_view markdown) {
    std::vector<std::string_view> lines;
    // Empty input gives one empty line, and a trailing newline adds one at the end; blank lines
    // produce no block.
    for (size_t start = 0;;) {
        size_t nl = markdown.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.push_back(markdown.substr(start));
            break;
        }
        lines.push_back(markdown.substr(start, nl - start));
        start = nl + 1;
    }

    std::vector<MDBlock> blocks;
    size_t i = 0;
    while (i < lines.size()) {
        std::string_view raw = lines[i];
        std::string_view t = trimBlanks(raw);

        if (isFence(raw)) {
            std::string lang(trimBlanks(raw.substr(3)));
            std::string code;
            size_t j = i + 1;
            bool first = true;
            while (j < lines.size() && !isFence(lines[j])) {
                // The flag, rather than a test for empty `code`, keeps blank lines at the start of
                // the block: an empty line followed by "x" gives "\nx".
                if (!first) code += '\n';
                code += lines[j];
                first = false;
                ++j;
            }
            blocks.emplace_back(md::CodeBlock{std::move(lang), std::move(code)});
            i = j + 1;  // past the closing line, or past the end
            continue;
        }
        if (startsWith(raw, "#")) {
            size_t n = 0;
            while (n < raw.size() && raw[n] == '#') ++n;
            std::string_view rest = raw.substr(n);
            // Hashes directly followed by text, as in "#tag", are not a heading and fall through
            // to the paragraph case. A heading without text is consumed but adds no block, and
            // more than six hashes count as level 6.
            if (rest.empty() || rest[0] == ' ') {
                std::string text(trimBlanks(rest));
                if (!text.empty()) blocks.emplace_back(md::Heading{static_cast<int>(std::min<size_t>(n, 6)), text});
                ++i;
                continue;
            }
        }
        if (isRule(t)) {
            blocks.emplace_back(md::Rule{});
            ++i;
            continue;
        }
        // Consecutive quote lines are not joined; each becomes its own block.
        if (startsWith(t, "> ")) {
            blocks.emplace_back(md::Quote{std::string(t.substr(2))});
            ++i;
            continue;
        }
        // Trimming has removed the blank after a bare "> ", so the test above cannot match an
        // empty quote line.
        if (t == ">") {
            blocks.emplace_back(md::Quote{""});
            ++i;
            continue;
        }
        // Measured on the untrimmed line, since `t` has lost its leading spaces.
        const int indent = indentOf(raw);
        if (startsWith(t, "- ") || startsWith(t, "* ") || startsWith(t, "+ ")) {
            blocks.emplace_back(md::ListItem{"•", std::string(t.substr(2)), indent});
            ++i;
            continue;
        }
        if (size_t m = numberedMarker(t)) {
            std::string_view marker = t.substr(0, m);
            // Only the digits are kept, with the dot added back: "12. abc" gives the marker "12."
            // and the text "abc".
            std::string prefix(marker.substr(0, marker.find('.')));
            blocks.emplace_back(md::ListItem{prefix + ".", std::string(t.substr(m)), indent});
            ++i;
            continue;
        }
        if (t.empty()) {
            ++i;
            continue;
        }
        std::string text(raw);
        // The first line is taken without asking endsParagraph(), which is true for a line such as
        // "#tag"; testing it would leave `i` in place and loop forever.
        ++i;
        while (i < lines.size() && !endsParagraph(lines[i])) {
            text += '\n';
            text += lines[i];
            ++i;
        }
        blocks.emplace_back(md::Paragraph{std::move(text)});
    }
    return blocks;
}

namespace {

bool isPunct(char c) { return std::ispunct(static_cast<unsigned char>(c)) != 0; }
bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isWordChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The formatting in force at one nesting level. Inner levels change a copy, so it ends by itself
// when the recursive call returns.
struct Style {
    bool strong = false, emphasis = false, strike = false;
    std::string link;
};

void emit(std::vector<InlineRun>& out, const Style& st, std::string text, bool code = false) {
    if (text.empty()) return;
    if (!out.empty()) {
        InlineRun& last = out.back();
        // Text with the same style as the last run is joined to it, so neighbouring runs differ in
        // at least one property.
        if (last.strong == st.strong && last.emphasis == st.emphasis && last.strikethrough == st.strike &&
            last.code == code && last.link == st.link) {
            last.text += text;
            return;
        }
    }
    out.push_back(InlineRun{std::move(text), st.strong, st.emphasis, st.strike, code, st.link});
}

// Where a closing `delim` for an opener ending at `from` is: preceded by a non-blank, and for "_" not followed by
// a letter or digit. npos when there is none.
size_t findCloser(std::string_view s, size_t from, std::string_view delim) {
    for (size_t k = from; k + delim.size() <= s.size(); ++k) {
        // An escaped character cannot close anything, so it is skipped together with its
        // backslash.
        if (s[k] == '\\') {
            ++k;
            continue;
        }
        if (s[k] == '`') {  // code spans hide their content from emphasis
            size_t run = 0;
            while (k + run < s.size() && s[k + run] == '`') ++run;
            size_t close = s.find(std::string(run, '`'), k + run);
            // Lands on the last backtick of the span, and the loop's increment then steps past it.
            // An unclosed run hides nothing.
            if (close != std::string_view::npos) k = close + run - 1;
            continue;
        }
        if (s.substr(k, delim.size()) != delim) continue;
        // A closer directly after the opener would enclose nothing, so "****" stays literal.
        if (k == from || isSpaceChar(s[k - 1])) continue;
        if (delim.size() == 1) {
            // A single marker is not one half of a double one.
            if ((k + 1 < s.size() && s[k + 1] == delim[0]) || s[k - 1] == delim[0]) continue;
        }
        // Keeps underscores inside words from closing: in "_a_b_" the middle one is passed over
        // and the last one closes.
        if (delim[0] == '_' && k + delim.size() < s.size() && isWordChar(s[k + delim.size()])) continue;
        return k;
    }
    return std::string_view::npos;
}

void parseInline(std::string_view s, const Style& st, std::vector<InlineRun>& out) {
    std::string plain;
    // Must run before a differently styled run is emitted, or the pending plain text would land
    // after it.
    auto flush = [&] {
        emit(out, st, std::move(plain));
        plain.clear();
    };
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        // Only punctuation can be escaped; before another character the backslash itself is kept.
        if (c == '\\' && i + 1 < s.size() && isPunct(s[i + 1])) {
            plain += s[++i];
            continue;
        }
        if (c == '`') {
            size_t run = 0;
            while (i + run < s.size() && s[i + run] == '`') ++run;
            size_t close = s.find(std::string(run, '`'), i + run);
            // The closing run must be exactly as long.
            while (close != std::string_view::npos && close + run < s.size() && s[close + run] == '`')
                close = s.find(std::string(run, '`'), close + run + 1);
            if (close == std::string_view::npos) {
                // The whole run becomes literal at once, so its remaining backticks are not tried
                // as shorter openers.
                plain.append(run, '`');
                i += run - 1;
                continue;
            }
            std::string code(s.substr(i + run, close - i - run));
            // One space is removed from each side, which lets a span begin or end with a backtick:
            // "`` `a` ``" yields "`a`". Content made only of spaces is left as it is.
            if (code.size() >= 2 && code.front() == ' ' && code.back() == ' ' &&
                code.find_first_not_of(' ') != std::string::npos)
                code = code.substr(1, code.size() - 2);
            flush();
            emit(out, st, std::move(code), true);
            i = close + run - 1;
            continue;
        }
        if (c == '[') {
            // Counts nested brackets so that "[a [b] c](u)" closes at the last bracket. Without a
            // following "(" and a ")", only the "[" becomes literal and the label is parsed as
            // ordinary text.
            size_t depth = 0, close = std::string_view::npos;
            for (size_t k = i + 1; k < s.size(); ++k) {
                if (s[k] == '\\') {
                    ++k;
                    continue;
                }
                if (s[k] == '[') ++depth;
                if (s[k] == ']') {
                    if (depth == 0) {
                        close = k;
                        break;
                    }
                    --depth;
                }
            }
            if (close != std::string_view::npos && close + 1 < s.size() && s[close + 1] == '(') {
                // The first ")" ends the address, so an address containing one is cut there.
                size_t end = s.find(')', close + 2);
                if (end != std::string_view::npos) {
                    std::string_view target = s.substr(close + 2, end - close - 2);
                    while (!target.empty() && isSpaceChar(target.front())) target.remove_prefix(1);
                    if (size_t sp = target.find_first_of(" \t"); sp != std::string_view::npos)
                        target = target.substr(0, sp);  // a title after the address is not part of it
                    if (target.size() >= 2 && target.front() == '<' && target.back() == '>')
                        target = target.substr(1, target.size() - 2);
                    flush();
                    Style inner = st;
                    inner.link = std::string(target);
                    // The label is parsed with the link set, so emphasis inside it works and keeps
                    // the address.
                    parseInline(s.substr(i + 1, close - i - 1), inner, out);
                    i = end;
                    continue;
                }
            }
            plain += c;
            continue;
        }
        if (c == '<') {  // <https://example.com> autolinks
            size_t end = s.find('>', i + 1);
            if (end != std::string_view::npos) {
                std::string_view inside = s.substr(i + 1, end - i - 1);
                size_t colon = inside.find(':');
                // Needs a leading letter, a colon and no blank or "<" inside, so "<b>" stays
                // literal text.
                if (colon != std::string_view::npos && colon > 0 && inside.find_first_of(" \t<") == std::string_view::npos &&
                    std::isalpha(static_cast<unsigned char>(inside[0]))) {
                    flush();
                    Style inner = st;
                    inner.link = std::string(inside);
                    emit(out, inner, std::string(inside));
                    i = end;
                    continue;
                }
            }
            plain += c;
            continue;
        }
        std::string_view delim;
        // The doubled marker is tried first, otherwise "**" would be read as two single ones. A
        // lone "~" gives no delimiter.
        if ((c == '*' || c == '_' || c == '~') && i + 1 < s.size() && s[i + 1] == c)
            delim = s.substr(i, 2);
        else if (c == '*' || c == '_')
            delim = s.substr(i, 1);
        if (!delim.empty() && !(delim == "~")) {
            const size_t open = i + delim.size();
            // A marker followed by space cannot open, which leaves "2 * 3" alone; an underscore
            // after a letter or digit cannot either, which leaves "snake_case" alone.
            const bool flanking = open < s.size() && !isSpaceChar(s[open]);
            const bool wordStart = c != '_' || i == 0 || !isWordChar(s[i - 1]);
            size_t close = flanking && wordStart ? findCloser(s, open, delim) : std::string_view::npos;
            if (close != std::string_view::npos) {
                flush();
                Style inner = st;
                if (delim == "~~")
                    inner.strike = true;
                else if (delim.size() == 2)
                    inner.strong = true;
                else
                    inner.emphasis = true;
                parseInline(s.substr(open, close - open), inner, out);
                i = close + delim.size() - 1;
                continue;
            }
            // The full delimiter is consumed as text, so the second half of an unmatched "**" is
            // not retried as a single marker.
            plain.append(delim);
            i += delim.size() - 1;
            continue;
        }
        plain += c;
    }
    flush();
}

}  // namespace

// Starts with no style set; empty text gives an empty list.
std::vector<InlineRun> ChatInline::parse(std::string_view text) {
    std::vector<InlineRun> out;
    parseInline(text, Style{}, out);
    return out;
}

}  // namespace lf
