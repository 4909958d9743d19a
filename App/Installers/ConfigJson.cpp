/*
 * Parses, edits and prints the JSON that installers change, keeping the user's own text where it
 * can. Reading refuses deep nesting first, then invalid text, then numbers that would come back
 * altered. Writing goes one of two ways: the whole document is printed in a layout measured from
 * the old bytes, or one top-level member is spliced into the raw text. The splice takes its
 * offsets from a copy whose comments are blanked to the same length. No state is kept between
 * calls.
 */
#include "App/Installers/ConfigJson.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/Text.h"

namespace lf {

namespace {

// A decimal number as its significant digits and the power of ten of the first one, sign apart: "120.50" and
// "1.205e2" are both ("1205", 2).
struct Decimal {
    bool negative = false;
    std::string digits;
    long exponent = 0;
    bool operator==(const Decimal&) const = default;
};

// Expects a JSON number and drops the zeros at both ends, moving the point into the exponent.
// "0.0120" collects the digits 00120 with the point at 1; the first digit that counts is at 2, so
// the result is ("12", 1 - 2 - 1 = -2), the same as for 1.2e-2.
Decimal decimalOf(std::string_view number) {
    Decimal d;
    size_t i = 0;
    if (i < number.size() && number[i] == '-') {
        d.negative = true;
        ++i;
    }
    std::string digits;
    long pointAt = -1;
    for (; i < number.size() && number[i] != 'e' && number[i] != 'E'; ++i) {
        if (number[i] == '.')
            pointAt = static_cast<long>(digits.size());
        else
            digits.push_back(number[i]);
    }
    long exponent = 0;
    if (i < number.size()) exponent = std::strtol(std::string(number.substr(i + 1)).c_str(), nullptr, 10);
    if (pointAt < 0) pointAt = static_cast<long>(digits.size());
    const size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return Decimal{};  // zero, whatever its sign and spelling
    const size_t last = digits.find_last_not_of('0');
    d.digits = digits.substr(first, last - first + 1);
    d.exponent = pointAt - static_cast<long>(first) - 1 + exponent;
    return d;
}

// Every number of the text comes back with the same value when the document is written again.
bool numbersAreExact(std::string_view text) {
    bool exact = true;
    forEachOutsideJsonStrings(text, [&](size_t i) {
        const char c = text[i];
        if (c != '-' && (c < '0' || c > '9')) return i + 1;
        size_t end = i;
        while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                     text[end] == '+' || text[end] == '.' || text[end] == 'e' || text[end] == 'E'))
            ++end;
        const std::string number(text.substr(i, end - i));
        // What the parser keeps of it, written back.
        const Json parsed = Json::parse(number, nullptr, /*allow_exceptions=*/false);
        if (parsed.is_discarded()) return end;  // not a number after all; the parse of the whole says so
        // Compared by value and not by spelling: 1.50 comes back as 1.5 and passes.
        // 18446744073709551616 does not fit 64 bits and comes back as 1.8446744073709552e+19,
        // whose digits differ, so the document is refused.
        if ((parsed.is_number_float() && !std::isfinite(parsed.get<double>())) ||
            decimalOf(parsed.dump()) != decimalOf(number)) {
            exact = false;
            return text.size();
        }
        return end;
    });
    return exact;
}

}  // namespace

Result<Json, ConfigJsonRefusal> parseConfigJson(std::string_view bytes) {
    if (jsonNestsDeeperThan(bytes, kMaxConfigJsonDepth)) return ConfigJsonRefusal::tooDeep;
    Json doc = Json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (doc.is_discarded()) return ConfigJsonRefusal::invalid;
    // Has to follow the parse of the whole, because it passes over any token that does not parse
    // on its own.
    if (!numbersAreExact(bytes)) return ConfigJsonRefusal::inexactNumber;
    return doc;
}

// One pass that tracks whether it is inside a string, so the slashes in "a//b" are left alone.
// Characters are overwritten, none added or removed, which keeps the offsets true.
std::optional<std::string> blankJsonComments(std::string_view text) {
    std::string out(text);
    bool inString = false;
    for (size_t i = 0; i < out.size(); ++i) {
        const char c = out[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '/') {
            while (i < out.size() && out[i] != '\n') out[i++] = ' ';
        } else if (c == '/' && i + 1 < out.size() && out[i + 1] == '*') {
            const size_t end = out.find("*/", i + 2);
            if (end == std::string::npos) return std::nullopt;
            for (; i < end + 2; ++i)
                if (out[i] != '\n' && out[i] != '\r') out[i] = ' ';
            // The outer loop steps on once more; without this the character after the comment,
            // perhaps an opening quote, would be skipped.
            --i;
        }
    }
    return out;
}

Result<Json, ConfigJsonRefusal> parseConfigJsonc(std::string_view bytes) {
    const auto blanked = blankJsonComments(bytes);
    if (!blanked) return ConfigJsonRefusal::invalid;
    // Checks the blanked text, so digits and brackets inside comments count neither as numbers nor
    // as nesting.
    return parseConfigJson(*blanked);
}

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

size_t skipSpace(std::string_view t, size_t i) {
    while (i < t.size() && isSpace(t[i])) ++i;
    return i;
}

// Past the string that starts at i (its opening quote).
size_t pastString(std::string_view t, size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return t.size();
}

// Past the value that starts at i: a string, an object or array with all it holds, or a number or literal.
size_t pastValue(std::string_view t, size_t i) {
    if (i >= t.size()) return i;
    if (t[i] == '"') return pastString(t, i);
    if (t[i] == '{' || t[i] == '[') {
        // Braces and brackets share one depth: over {"a":[1]} it goes 1, 2, 1, 0, and the place
        // after the last brace is returned. Strings are jumped whole, so a bracket inside one does
        // not count.
        int depth = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = pastString(t, i);
                continue;
            }
            if (c == '{' || c == '[') ++depth;
            if ((c == '}' || c == ']') && --depth == 0) return i + 1;
            ++i;
        }
        return i;
    }
    while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') ++i;
    return i;
}

// One member as half-open offsets into the blanked text, which hold in the raw text too. The key
// is the decoded one.
struct Member {
    std::string key;
    size_t keyBegin = 0, valueBegin = 0, valueEnd = 0;
};

// The members of the top-level object of a blanked text, and where its closing brace is; nothing for no object.
std::optional<std::pair<std::vector<Member>, size_t>> topLevelMembers(std::string_view t) {
    size_t i = skipSpace(t, 0);
    if (i >= t.size() || t[i] != '{') return std::nullopt;
    std::vector<Member> members;
    i = skipSpace(t, i + 1);
    while (i < t.size() && t[i] != '}') {
        if (t[i] != '"') return std::nullopt;
        Member m;
        m.keyBegin = i;
        const size_t keyEnd = pastString(t, i);
        const Json key = Json::parse(t.substr(i, keyEnd - i), nullptr, false);
        if (!key.is_string()) return std::nullopt;
        m.key = key.get<std::string>();
        i = skipSpace(t, keyEnd);
        if (i >= t.size() || t[i] != ':') return std::nullopt;
        m.valueBegin = skipSpace(t, i + 1);
        m.valueEnd = pastValue(t, m.valueBegin);
        members.push_back(m);
        i = skipSpace(t, m.valueEnd);
        if (i < t.size() && t[i] == ',') i = skipSpace(t, i + 1);
    }
    if (i >= t.size()) return std::nullopt;
    return std::pair{std::move(members), i};
}

// The blanks that open the line holding position i.
std::string indentOfLine(std::string_view t, size_t i) {
    // Finds the line start by the last break before i. In a one-line {"a": 1} the line opens with
    // the brace, so the indentation is empty.
    const size_t start = t.rfind('\n', i == 0 ? 0 : i - 1);
    const size_t from = start == std::string_view::npos ? 0 : start + 1;
    size_t end = from;
    while (end < i && (t[end] == ' ' || t[end] == '\t')) ++end;
    return std::string(t.substr(from, end - from));
}

}  // namespace

// Looks the member up in the blanked copy and cuts the raw text at the same offsets. Only the
// bounds of the members are found here; what stands inside a value is not checked.
Result<std::string> withTopLevelMember(std::string_view text, const std::string& key, const std::optional<Json>& value,
                                       const ConfigLayout& layout) {
    const auto blanked = blankJsonComments(text);
    const auto parsed = blanked ? topLevelMembers(*blanked) : std::nullopt;
    if (!parsed) return yarvoError(2, "not a JSON object");
    const std::string_view t = *blanked;
    const auto& [members, closing] = *parsed;
    const auto member = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.key == key; });
    const std::string indent = !members.empty() ? indentOfLine(t, members.front().keyBegin)
                                                : std::string(size_t(layout.indentWidth), layout.indentChar);
    // The value printed as it would stand at the top level, its lines after the first indented as a member's.
    std::string printed;
    if (value) {
        ConfigLayout inner = layout;
        // A final line break would otherwise land between the value and the comma or brace after
        // it.
        inner.finalNewline = false;
        auto dumped = serializeConfigJson(*value, inner);
        if (!dumped) return dumped.error();
        for (char c : dumped.value()) {
            printed.push_back(c);
            // Breaks inside strings are printed as escapes, so a real one belongs to the layout.
            // With a two-space indentation, a line printed at two ends up at four.
            if (c == '\n') printed += indent;
        }
    }
    std::string out(text);
    if (member != members.end() && value) {
        out.replace(member->valueBegin, member->valueEnd - member->valueBegin, printed);
        return out;
    }
    if (member != members.end()) {
        // The member goes with the comma that parts it from the next one (or, for the last, from the one before:
        // that comma alone, a comment after it stays), and with its lines when nothing else stands on them.
        size_t from = member->keyBegin, to = member->valueEnd;
        std::optional<size_t> commaBefore;
        const size_t after = skipSpace(t, to);
        if (after < t.size() && t[after] == ',') {
            to = after + 1;
        } else {
            // With the last member gone, the comma before it would be left in front of the brace.
            // Blanked comments count as space on the way back.
            size_t before = from;
            while (before > 0 && isSpace(t[before - 1])) --before;
            if (before > 0 && t[before - 1] == ',') commaBefore = before - 1;
        }
        // Measured in the raw text: in the blanked copy a comment beside the member would look
        // like empty space and be erased with the line.
        size_t lineStart = from;
        while (lineStart > 0 && (text[lineStart - 1] == ' ' || text[lineStart - 1] == '\t')) --lineStart;
        size_t lineEnd = to;
        while (lineEnd < text.size() && (text[lineEnd] == ' ' || text[lineEnd] == '\t' || text[lineEnd] == '\r')) ++lineEnd;
        if ((lineStart == 0 || text[lineStart - 1] == '\n') && lineEnd < text.size() && text[lineEnd] == '\n') {
            from = lineStart;
            to = lineEnd + 1;
        }
        out.erase(from, to - from);
        // Erased second, because this comma lies before the range just removed and its offset is
        // still right. Removing b from {"a":1, "b":2} first leaves {"a":1, } and then {"a":1 }.
        if (commaBefore) out.erase(*commaBefore, 1);
        return out;
    }
    if (!value) return out;
    const std::string entry = Json(key).dump() + ": " + printed;
    if (members.empty()) {
        // Goes in right before the brace, so {} becomes three lines: the brace, the indented
        // entry, the brace.
        out.insert(closing, "\n" + indent + entry + "\n");
        return out;
    }
    // After the last member, on a line of its own: the comma right after that member's value, the new member
    // after the rest of that line (a comment there stays with the member it was written for).
    const size_t end = members.back().valueEnd;
    size_t lineEnd = end;
    while (lineEnd < t.size() && (t[lineEnd] == ' ' || t[lineEnd] == '\t' || t[lineEnd] == '\r')) ++lineEnd;
    if (lineEnd < t.size() && t[lineEnd] == '\n' && lineEnd < closing) {
        // The later place is filled first; inserting the comma first would shift lineEnd by one.
        out.insert(lineEnd, "\n" + indent + entry);
        out.insert(end, ",");
    } else {
        // Something else follows on the line. {"a":1} gains a comma and a line break before the
        // new member; an existing trailing comma ends up after the new member.
        out.insert(end, ",\n" + indent + entry);
    }
    return out;
}

std::string inexactNumberMessage(const std::string& label) {
    return label + " holds a number that would not be written back exactly — Yarvo has not touched it.";
}

InstallerError refusalError(ConfigJsonRefusal refusal, const std::string& label) {
    switch (refusal) {
        case ConfigJsonRefusal::tooDeep:
            return yarvoError(2, label + " cannot be read — Yarvo has not touched it.");
        case ConfigJsonRefusal::inexactNumber:
            return yarvoError(2, inexactNumberMessage(label));
        case ConfigJsonRefusal::invalid:
            break;
    }
    return yarvoError(2, label + " is not valid JSON — Yarvo has not touched it.");
}

ConfigLayout layoutOf(const std::optional<std::string>& bytes, bool escapeSlashes) {
    ConfigLayout layout;
    layout.escapeSlashes = escapeSlashes;
    // The caller's escapeSlashes holds just for this case; otherwise the file's own habit replaces
    // it below.
    if (!bytes || bytes->find_first_not_of(" \t\r\n") == std::string::npos) return layout;  // nothing to keep
    const std::string& text = *bytes;
    layout.escapeSlashes = text.find("\\/") != std::string::npos;
    layout.finalNewline = !text.empty() && text.back() == '\n';
    // Each turn looks at the line after a break, so the first line is never measured. A second
    // line opening with one tab gives a tab and a width of 1.
    for (size_t start = text.find('\n'); start != std::string::npos; start = text.find('\n', start + 1)) {
        const size_t lineStart = start + 1;
        if (lineStart >= text.size() || (text[lineStart] != ' ' && text[lineStart] != '\t')) continue;
        const char ch = text[lineStart];
        size_t end = lineStart;
        while (end < text.size() && text[end] == ch) ++end;
        if (end >= text.size() || text[end] == '\n' || text[end] == '\r') continue;  // a blank line
        layout.indentChar = ch;
        layout.indentWidth = static_cast<int>(end - lineStart);
        break;
    }
    return layout;
}

Result<std::string> serializeConfigJson(const Json& value, const ConfigLayout& layout) {
    std::string text;
    // Strict handling makes dump throw on a string that is not UTF-8; the exception ends here and
    // becomes the returned error.
    try {
        text = value.dump(layout.indentWidth, layout.indentChar, false, Json::error_handler_t::strict);
    } catch (const Json::exception& e) {
        return InstallerError{kJsonDomain, e.id, e.what()};
    }
    if (layout.finalNewline) text.push_back('\n');
    if (!layout.escapeSlashes) return text;
    // A slash can only stand inside a string, so every one of them is escaped.
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        if (c == '/') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

std::string reviewText(const std::string& bytes) {
    return Text::isValidUtf8(bytes) ? bytes : std::string();
}

bool isArrayOfObjects(const Json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value)
        if (!item.is_object()) return false;
    return true;
}

bool textContains(const Json& value, std::string_view needle) {
    return value.is_string() && value.get_ref<const std::string&>().find(needle) != std::string::npos;
}

std::string fingerprintOf(std::string_view bytes) {
    return Crypto::hexEncode(Crypto::sha256(bytes));
}

std::string backupStamp(double wallTime) {
    // Rounded down and not toward zero, so a time before the epoch keeps its second: -0.5 gives
    // -1.
    std::time_t t = static_cast<std::time_t>(std::floor(wallTime));
    std::tm local{};
    localtime_r(&t, &local);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &local);
    return buf;
}

std::string quotedRelayPath(const std::filesystem::path& relay) {
    std::string out = "\"";
    for (char c : relay.string()) {
        if (c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// Two passes because the order matters: were quotes escaped first, their new backslashes would be
// doubled and the quote would end the literal. A backslash and a quote become three backslashes
// and the quote.
std::string singleQuotedLiteralBody(const std::string& text) {
    std::string doubled;
    for (char c : text) {
        doubled.push_back(c);
        if (c == '\\') doubled.push_back('\\');
    }
    std::string out;
    for (char c : doubled) {
        if (c == '\'') out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

InstallerError fileError(int code, const std::string& message) {
    return InstallerError{kPosixDomain, code, message};
}

}  // namespace lf
