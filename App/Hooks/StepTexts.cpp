/*
 * Turns tool calls and failure payloads into short texts for a pill. A tool name is mapped to a
 * localized verb, then the input is searched for one detail, which is flattened to a line or
 * reduced to a file name before it is appended. Failure payloads are searched from the most
 * specific message down to a bare error code. The JSON is read through a lookup that tolerates
 * missing members and wrong types, so odd input leads to a plainer text instead of an exception.
 */
#include "App/Hooks/StepTexts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Text.h"
#include "YarvoKit/DiffEngine.h"

namespace lf {

namespace {

using nlohmann::json;

struct Verb {
    std::string_view tool;
    std::string_view key;
};

// Several tools share a key and so read alike in the step list. A tool without a row is shown
// under its own name.
constexpr std::array<Verb, 17> kVerbs{{
    {"Bash", "step.runs"},
    {"Read", "step.reads"},
    {"Write", "step.writes"},
    {"Edit", "step.edits"},
    {"MultiEdit", "step.edits"},
    {"apply_patch", "step.edits"},
    {"Glob", "step.searches"},
    {"Grep", "step.searches"},
    {"WebSearch", "step.web-search"},
    {"WebFetch", "step.fetches"},
    {"TodoWrite", "step.tasks"},
    {"update_plan", "step.tasks"},
    {"Task", "step.agent"},
    {"spawn_agent", "step.agent"},
    {"LS", "step.lists"},
    {"NotebookEdit", "step.notebook"},
    {"ask_question", "step.needs-input"},
}};

constexpr std::array<std::string_view, 7> kReadCommands{"cat", "bat", "head", "tail", "less", "more", "nl"};
constexpr std::array<std::string_view, 7> kSearchCommands{"rg", "grep", "find", "fd", "ls", "tree", "wc"};
// Looked for anywhere in the command line, not just at its start, so "cd app && go test ./..."
// counts as a test run.
constexpr std::array<std::string_view, 11> kTestRunners{"pytest",     "vitest",     "jest",       "npm test",
                                                        "npm run test", "cargo test", "go test",   "swift test",
                                                        "make test",  "xcodebuild test", "unittest"};
// The trailing space belongs to each header: what follows the matched length is then exactly the
// path.
constexpr std::array<std::string_view, 3> kPatchHeaders{"*** Update File: ", "*** Add File: ", "*** Delete File: "};

constexpr std::size_t kDetailLimit = 60;
constexpr std::size_t kReasonLimit = 200;

// The pointer refers into `object`, so it holds only while that JSON lives unchanged. Null covers
// a non-object, a missing key and a value that is not a string.
const std::string* stringMember(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Accepts the bare name and one with a prefix ending in a colon, such as "server:ask_question".
bool isQuestionTool(std::string_view tool) {
    return tool == "ask_question" || tool.ends_with(":ask_question");
}

// The code point of UTF-8 text that starts at `start`, and where the next one starts; an ill-formed byte reads as
// U+FFFD.
std::pair<char32_t, std::size_t> codePointAt(std::string_view s, std::size_t start) {
    const auto b0 = static_cast<unsigned char>(s[start]);
    // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start one.
    // For C3 A9 the length is 2, the lead leaves 3, and 3 << 6 | 0x29 gives U+00E9.
    const std::size_t length = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
    bool ok = length > 0 && start + length <= s.size();
    char32_t c = length == 1 ? b0 : length == 2 ? (b0 & 0x1F) : length == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (std::size_t k = 1; ok && k < length; ++k) {
        const auto b = static_cast<unsigned char>(s[start + k]);
        ok = (b & 0xC0) == 0x80;
        c = (c << 6) | (b & 0x3F);
    }
    // An ill-formed sequence advances by a single byte, so callers' loops keep moving and the next
    // valid character is not swallowed.
    return ok ? std::pair{c, start + length} : std::pair{char32_t{0xFFFD}, start + 1};
}

// Calls fn(codePoint, start, end) for each code point of UTF-8 text.
template <class F>
void forEachCodePoint(std::string_view s, F&& fn) {
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, next] = codePointAt(s, i);
        fn(c, i, next);
        i = next;
    }
}

// Splits at every code point for which `isSeparator` holds, dropping empty parts.
template <class P>
std::vector<std::string> splitAt(std::string_view s, P&& isSeparator) {
    std::vector<std::string> parts;
    std::size_t partStart = 0;
    forEachCodePoint(s, [&](char32_t c, std::size_t start, std::size_t end) {
        if (!isSeparator(c)) return;
        if (start > partStart) parts.emplace_back(s.substr(partStart, start - partStart));
        partStart = end;
    });
    // The last part has no separator after it, so the callback never sees its end and it is added
    // here.
    if (s.size() > partStart) parts.emplace_back(s.substr(partStart));
    return parts;
}

// The first part splitAt gives (empty when there is none), read no further than its end.
template <class P>
std::string_view firstPartAt(std::string_view s, P&& isSeparator) {
    std::size_t partStart = 0;
    for (std::size_t i = 0; i < s.size();) {
        const auto [c, next] = codePointAt(s, i);
        if (isSeparator(c)) {
            if (i > partStart) return s.substr(partStart, i - partStart);
            // Reached while no part has begun: leading separators push the start forward. Text
            // made of separators alone ends with partStart at the size, which yields an empty
            // view.
            partStart = next;
        }
        i = next;
    }
    return s.substr(partStart);
}

bool isNewlineOrTab(char32_t c) {
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029 ||
           c == U'\t';
}

bool isHorizontalSpace(char c) {
    return c == ' ' || c == '\t';
}

bool blankAfterTrimmingSpacesAndTabs(std::string_view s) {
    return std::all_of(s.begin(), s.end(), isHorizontalSpace);
}

// A whole decimal integer as Swift's Int(String) reads it: an optional sign and digits, within 64 bits.
bool isWholeDecimalNumber(std::string_view s) {
    // from_chars takes a minus sign but no plus, so the plus is removed by hand; "+-5" must then
    // be refused, or it would pass as -5.
    if (s.starts_with('+')) {
        s.remove_prefix(1);
        if (s.starts_with('-')) return false;
    }
    int64_t value = 0;
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The end check rejects trailing text such as "12a", and the error check rejects numbers
    // beyond 64 bits.
    return !s.empty() && error == std::errc() && end == s.data() + s.size();
}

std::string verbFor(const std::string& tool) {
    const std::string_view lookup = isQuestionTool(tool) ? std::string_view("ask_question") : std::string_view(tool);
    std::string verb = tool;
    for (const Verb& v : kVerbs)
        if (v.tool == lookup) {
            verb = L(v.key);
            break;
        }
    // Replaces whatever verb was found above. "mcp__files__read__all" loses its prefix and splits
    // into "files", "read" and "all"; the parts after the first are joined again with "__", giving
    // "files · read__all".
    if (tool.starts_with("mcp__")) {
        const std::vector<std::string> parts = Text::components(std::string_view(tool).substr(5), "__");
        if (parts.size() >= 2) {
            std::string rest;
            for (std::size_t i = 1; i < parts.size(); ++i) {
                if (i > 1) rest += "__";
                rest += parts[i];
            }
            verb = parts[0] + std::string(StepTexts::separator) + rest;
        } else {
            verb = parts.empty() ? std::string() : parts[0];
        }
    }
    return verb;
}

std::string withDetail(const std::string& verb, std::string_view detail) {
    return verb + std::string(StepTexts::separator) + std::string(detail);
}

}  // namespace

std::string StepTexts::lastPathComponent(std::string_view path) {
    // Handled before the loop, which stops at one character so that "/" survives as itself.
    // "/a/b/" becomes "/a/b" and gives "b"; a path without a slash is returned whole.
    if (path.empty()) return {};
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path == "/") return "/";
    const std::size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string StepTexts::oneLine(std::string_view text, std::size_t limit) {
    std::string joined;
    // Empty parts are dropped, so a run of breaks leaves one space: "a", two newlines, a tab and
    // "b" become "a b". Ordinary spaces inside a part stay as they are.
    for (const std::string& part : splitAt(text, isNewlineOrTab)) {
        if (!joined.empty()) joined.push_back(' ');
        joined += part;
    }
    if (Text::characterCount(joined) <= limit) return joined;
    // The ellipsis comes on top of the limit, so a cut text has limit + 1 characters.
    return Text::prefix(joined, limit) + "\u2026";
}

// The first word must match a list entry exactly, and it is judged before the test runners: "grep
// pytest log.txt" is a search although it names a runner.
std::string StepTexts::bashVerb(std::string_view command) {
    // Only the first word is asked for: each character's class is a question to ICU.
    const std::string_view first = firstPartAt(command, [](char32_t c) { return Text::isWhitespaceOrNewline(c); });
    auto among = [&first](const auto& list) { return std::find(list.begin(), list.end(), first) != list.end(); };
    if (among(kReadCommands)) return L("step.reads");
    if (among(kSearchCommands)) return L("step.searches");
    for (std::string_view runner : kTestRunners)
        if (command.find(runner) != std::string_view::npos) return L("step.tests");
    return L("step.runs");
}

// The more specific cases come first and return early; a case whose expected member is missing
// falls through to the general keys at the end, and finally to the verb alone.
std::string StepTexts::localizedStep(const std::string& tool, const json& input) {
    if (tool == "Bash")
        if (const std::string* command = stringMember(input, "command"))
            return withDetail(bashVerb(*command), oneLine(*command, kDetailLimit));

    const std::string verb = verbFor(tool);

    if (tool == "apply_patch")
        if (const std::string* command = stringMember(input, "command")) {
            // The first file header in the patch names the step, so a patch over several files
            // shows one: "*** Add File: src/a.cpp" gives "a.cpp". Without a header the verb stands
            // alone, which keeps the patch text from being shown as a command.
            for (const std::string& line : Text::split(*command, "\n")) {
                for (std::string_view header : kPatchHeaders)
                    if (line.starts_with(header))
                        return withDetail(verb, lastPathComponent(std::string_view(line).substr(header.size())));
            }
            return verb;
        }

    if (isQuestionTool(tool) && input.is_object()) {
        auto questions = input.find("questions");
        // The non-empty check must precede front(). One entry that is not an object disqualifies
        // the whole list, and the general keys below are tried instead.
        if (questions != input.end() && questions->is_array() && !questions->empty() &&
            std::all_of(questions->begin(), questions->end(), [](const json& q) { return q.is_object(); })) {
            const std::string* question = stringMember(questions->front(), "question");
            if (question && !blankAfterTrimmingSpacesAndTabs(*question))
                return withDetail(verb, oneLine(*question, kDetailLimit));
        }
    }

    // The order decides when an input has several of these: a command wins over a path, and a path
    // over a query. Paths shrink to their last component, free text is cut at 60 characters.
    if (const std::string* command = stringMember(input, "command"))
        return withDetail(verb, oneLine(*command, kDetailLimit));
    if (const std::string* path = stringMember(input, "path")) return withDetail(verb, lastPathComponent(*path));
    if (const std::string* filePath = stringMember(input, "file_path"))
        return withDetail(verb, lastPathComponent(*filePath));
    if (const std::string* query = stringMember(input, "query"))
        return withDetail(verb, oneLine(*query, kDetailLimit));
    return verb;
}

std::optional<std::string> StepTexts::stopFailureDetail(const json& payload) {
    // Tried in this order; a text of mere whitespace counts as absent, so the next key gets its
    // chance.
    for (const char* key : {"error_message", "error_details", "message"})
        if (const std::string* text = stringMember(payload, key))
            if (!Text::trimmed(*text).empty()) return DiffEngine::toOneLine(*text, kReasonLimit);

    // "error" may be an object with a message or a plain string. The object is handled here, the
    // string serves as the error code below.
    if (payload.is_object()) {
        auto error = payload.find("error");
        if (error != payload.end() && error->is_object())
            if (const std::string* message = stringMember(*error, "message"); message && !message->empty())
                return DiffEngine::toOneLine(*message, kReasonLimit);
    }

    std::string kind;
    if (const std::string* type = stringMember(payload, "error_type"))
        kind = *type;
    else if (const std::string* error = stringMember(payload, "error"))
        kind = *error;

    static const std::array<std::pair<std::string_view, std::string_view>, 8> kKnown{{
        {"rate_limit", "Claude's rate limit is reached. Try again in a moment."},
        {"overloaded", "Claude is overloaded. Try again in a moment."},
        {"authentication_failed", "Claude Code is not signed in, or its key is no longer valid."},
        {"oauth_org_not_allowed", "Claude Code is not signed in, or its key is no longer valid."},
        {"billing_error", "Billing problem on the Claude account."},
        {"server_error", "Claude's servers had a problem. Try again."},
        {"max_output_tokens", "The answer was too long and was cut."},
        {"model_not_found", "This model is not available."},
    }};
    // The English sentence doubles as the localization key. The code must match in full, so
    // "rate_limit_error" is not recognized here and may end up returned as it stands.
    for (const auto& [known, sentence] : kKnown)
        if (kind == known) return L(sentence);

    // The assistant's last message is used only if it mentions "error" in any letter case, since
    // otherwise it may be ordinary prose that explains no failure.
    if (const std::string* last = stringMember(payload, "last_assistant_message"))
        if (Text::contains(*last, "error", Text::caseInsensitive)) return DiffEngine::toOneLine(*last, kReasonLimit);

    // An unrecognized code is shown raw only if it can mean something to a reader: "500" is too
    // short, "1234" is a bare number, and "unknown" says nothing.
    if (Text::characterCount(kind) > 3 && !isWholeDecimalNumber(kind) && kind != "unknown") return kind;
    return std::nullopt;
}

}  // namespace lf
