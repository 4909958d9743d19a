// A hook request is read as the JSON reader reads it, less the tool output the app never reads: the same members
// and values (the tool output's null), the same requests refused, and a large tool output neither built nor copied.
#include "App/Hooks/HookRequestJson.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include "support/AgentFixtures.h"

using namespace lf;
using namespace lf::test;
using json = nlohmann::json;

namespace {

// Heap bytes asked for on this thread while counting.
thread_local bool counting = false;
thread_local size_t countedBytes = 0;

}  // namespace

// Every unaligned form is replaced, so that none of this program's allocations is made by one allocator and freed by
// another (the sanitizers' own forms would otherwise stand beside these).
namespace {
void* counted(std::size_t n) noexcept {
    if (counting) countedBytes += n;
    return std::malloc(n ? n : 1);
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return counted(n);
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete[](void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
    std::free(p);
}

namespace {

// What the reader makes of the request, with the values left out null.
json expected(const std::string& request) {
    json whole = json::parse(request, nullptr, false);
    if (whole.is_object() && whole.contains("tool_response")) whole["tool_response"] = nullptr;
    return whole;
}

// A command's output as an agent forwards it: escapes, letters of every UTF-8 length, pairs of escaped surrogates.
std::string largeOutput(size_t bytes) {
    std::string out;
    const std::string line = R"(ok \"quoted\" tab\t caf\u00e9 é 中 😀 \ud83d\ude00 \/ back\\slash\n)";
    while (out.size() < bytes) out += line;
    return out;
}

std::string withToolResponse(const std::string& fixture, const std::string& response) {
    std::string text = agentFixtureText(fixture);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    const size_t at = text.find("\"tool_response\"");
    const size_t valueAt = text.find(':', at) + 1;
    // The fixture's own response is an object without nested objects: it ends at the first closing brace.
    const size_t valueEnd = text.find('}', valueAt) + 1;
    return text.substr(0, valueAt) + " " + response + text.substr(valueEnd);
}

}  // namespace

TEST(HookRequestJson, ReadsWhatTheReaderReadsLessTheToolOutput) {
    const std::string big = largeOutput(200'000);
    std::vector<std::string> requests;
    for (const char* fixture : {"claude_PostToolUse_Bash", "claude_PostToolUse_MultiEdit", "claude_PostToolUse_Read",
                                "codex_PostToolUse", "claude_PreToolUse_Bash", "copilot_postToolUse"})
        requests.push_back(agentFixtureText(fixture));
    for (const std::string& response :
         {"{\"stdout\": \"" + big + "\", \"stderr\": \"\", \"interrupted\": false, \"isImage\": false}",
          "\"" + big + "\"", std::string("[1, -2.5, 0, true, null, {\"a\": [[], {}]}, \"x\"]"), std::string("null"),
          std::string("12345678901234567"), std::string("{ \"nested\" : { \"deep\" : [ [ [ \"\" ] ] ] } }")})
        requests.push_back(withToolResponse("claude_PostToolUse_Bash", response));
    // First, last, twice, and beside members that name it in their text.
    requests.push_back(R"({"tool_response":{"output":"x"},"hook_event_name":"PostToolUse","session_id":"s"})");
    requests.push_back(R"(  {"hook_event_name":"PostToolUse" , "tool_response" : [ "a" , "b" ] }  )");
    requests.push_back(R"({"tool_response":"one","hook_event_name":"PostToolUse","tool_response":"two"})");
    requests.push_back(R"({"tool_input":{"command":"echo \"tool_response\": {"},"tool_response":{"o":"}"}})");
    requests.push_back(R"({"tool_input":{"tool_response":"kept"},"tool_response":"left out"})");
    // Spelt with an escape: the reader's own key, read as it is.
    requests.push_back(R"({"tool\u005fresponse":"x","hook_event_name":"PostToolUse"})");
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 160));
        const json parsed = parseHookRequest(request);
        ASSERT_FALSE(parsed.is_discarded());
        EXPECT_EQ(parsed, expected(request));
        if (parsed.contains("tool_response")) EXPECT_TRUE(parsed["tool_response"].is_null());
    }
}

namespace {
// The same value with the same kinds throughout (the reader's == takes 1 and 1u, or 1.0, as equal).
bool sameKinds(const json& a, const json& b) {
    if (a.type() != b.type() || a.size() != b.size()) return false;
    if (a.is_object()) {
        for (auto it = a.begin(); it != a.end(); ++it)
            if (!b.contains(it.key()) || !sameKinds(it.value(), b.at(it.key()))) return false;
    } else if (a.is_array()) {
        for (size_t i = 0; i < a.size(); ++i)
            if (!sameKinds(a[i], b[i])) return false;
    }
    return true;
}
}  // namespace

// The usual request is read by a reading of its own, which must end where the reader does: every agent's fixture, and
// requests at the edges of what it reads itself (escapes, integers, names given twice, spacing, nesting) or leaves to
// the reader (fractions, long numbers, lone surrogates, a byte order mark, bytes out of place).
TEST(HookRequestJson, TheUsualRequestIsReadAsTheReaderReadsIt) {
    std::vector<std::string> requests;
    for (const auto& entry : std::filesystem::directory_iterator(sourceDir() / "tests/fixtures/agent-hooks"))
        if (entry.path().extension() == ".json") requests.push_back(agentFixtureText(entry.path().stem().string()));
    ASSERT_GE(requests.size(), 10u);
    const std::vector<std::string> edges = {
        R"({"s":"q\" b\\ s\/ \b\f\n\r\t end"})", R"({"u":"\u0041\u00e9\u4e2d\ud83d\ude00\u0000\uFFFF"})",
        R"({"lone":"\udc00"})", R"({"high":"\ud83d x"})", R"({"highs":"\ud83d\ud83d"})", R"({"bad":"\q"})",
        R"({"short":"\u12"})", R"({"hex":"\u12G4"})", "{\"utf8\":\"caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80 \x7F\"}",
        "{\"bad\":\"\xC0\xAF\"}", "{\"cut\":\"\xE4\xB8\"}", "{\"ctl\":\"a\x01\"}", std::string("{\"nul\":1}\0", 10),
        R"({"n":[0,-0,1,-1,123456789012345678,-123456789012345678]})",
        R"({"n":[1234567890123456789,18446744073709551615,18446744073709551616,-9223372036854775808]})",
        R"({"n":[1.5,-0.25,1e3,1E-2,0.0]})", R"({"n":01})", R"({"n":-})", R"({"n":-a})", R"({"n":+1})",
        R"({"n":.5})", R"({"n":1.})", R"({"n":12x})", R"({"a":1,"a":{"b":2},"c":[1],"c":"last"})",
        " \t\r\n{ \"a\" : [ 1 , { } , [ ] , \"x\" ] , \"b\" :null , \"c\":true,\"d\":false } \n ",
        R"({"deep":[[[[[[[[[[{"x":[[[]]]}]]]]]]]]]]})", R"({})", R"([])", R"("just a string")", R"(42)", R"(null)",
        R"({"a":1,})", R"({,})", R"([1,])", R"({"a" 1})", R"({"a":})", R"({1:2})", R"({"a":1}{"b":2})",
        R"({"a":1} x)", R"({"a":tru})", R"({"a":truex})", R"({"a":nulll})", R"({"a":[1 2]})", R"({"a":"x")",
        "\xEF\xBB\xBF{\"bom\":1}", "", " ", R"({"tool_response":{"stdout":"ok"},"x":1})"};
    requests.insert(requests.end(), edges.begin(), edges.end());
    std::string deep;
    for (int i = 0; i < 70; ++i) deep += "[";
    for (int i = 0; i < 70; ++i) deep += "]";
    requests.push_back("{\"deep\":" + deep + "}");
    for (const std::string& request : requests) {
        SCOPED_TRACE(request.substr(0, 160));
        const json parsed = parseHookRequest(request);
        const json reader = expected(request);
        ASSERT_EQ(parsed.is_discarded(), reader.is_discarded());
        if (reader.is_discarded()) continue;
        EXPECT_EQ(parsed, reader);
        EXPECT_TRUE(sameKinds(parsed, reader)) << parsed.dump() << "\n" << reader.dump();
    }
}

// A tool output that is not JSON makes the request one the reader refuses, as it did when the reader read it all;
// values the check leaves to the reader (numbers it might find out of range) are decided by it.
TEST(HookRequestJson, RefusesWhatTheReaderRefuses) {
    const std::vector<std::string> responses = {
        "\"control \x01 character\"", "\"bad \xC0\xAF utf-8\"", "\"overlong \xE0\x80\x80\"",
        "\"surrogate \xED\xA0\x80 in utf-8\"", "\"beyond \xF4\x90\x80\x80\"", "\"cut \xE4\xB8\"",
        "\"lone low \\udc00\"", "\"high without low \\ud83d x\"", "\"high then high \\ud83d\\ud83d\"",
        "\"bad escape \\q\"", "\"short \\u12\"", "\"not hex \\u12G4\"", "\"unclosed", "[1,]", "[1 2]", "{\"a\":1,}",
        "{\"a\" 1}", "{1:2}", "{\"a\":}", "01", "-", "1.", ".5", "+1", "1e400", "-1e400", "1e5", "-0.5E-3",
        "123456789012345678901234567890", "1" + std::string(400, '0'), "tru", "nul", "True", "nan", "[", "]", "",
        "{\"a\":\"b\"", "\"ok\" \"two\"", "[\"\x7F ok\"]", "\"\\u0000 ok\"", "\"\xF0\x9F\x98\x80 ok\""};
    for (const std::string& response : responses) {
        const std::string request = R"({"hook_event_name":"PostToolUse","tool_response":)" + response + "}";
        SCOPED_TRACE(request);
        const bool accepted = json::accept(request);
        const json parsed = parseHookRequest(request);
        EXPECT_EQ(!parsed.is_discarded(), accepted);
        if (accepted) EXPECT_EQ(parsed, expected(request));
    }
    // The rest of the request is still read by the reader.
    for (const std::string& request :
         {std::string(R"({"tool_response":1,"hook_event_name":"Post)" "\x01" R"("})"),
          std::string(R"({"tool_response":1,"hook_event_name":})"), std::string(R"({"tool_response":1} trailing)"),
          std::string(R"({"tool_response":1}{"tool_response":2})"), std::string(R"({"tool_response":1x})")}) {
        SCOPED_TRACE(request);
        EXPECT_TRUE(parseHookRequest(request).is_discarded());
    }
}

// Text is read eight bytes at a time where it can be: every byte, at every place in and around such a block of a
// member's text, read or left unread, is judged as the reader judges it, and ends the text where it does.
TEST(HookRequestJson, EveryByteAnywhereInATextIsJudgedAsTheReaderJudgesIt) {
    for (const std::string member : {"command", "tool_response"})
        for (int byte = 0; byte < 256; ++byte)
            for (size_t at = 0; at < 18; ++at) {
                std::string text(24, 'x');
                text[at] = static_cast<char>(byte);
                const std::string request = R"({"hook_event_name":"PostToolUse",")" + member + R"(":")" + text + "\"}";
                const json reader = expected(request);
                const json parsed = parseHookRequest(request);
                ASSERT_EQ(parsed.is_discarded(), reader.is_discarded()) << member << ", byte " << byte << " at " << at;
                if (!reader.is_discarded()) ASSERT_EQ(parsed, reader) << member << ", byte " << byte << " at " << at;
            }
}

// A megabyte of tool output costs the parse no copy of it: the heap it takes is that of the other members.
TEST(HookRequestJson, ALargeToolOutputIsNeitherBuiltNorCopied) {
    const std::string request = withToolResponse(
        "claude_PostToolUse_Bash", "{\"stdout\": \"" + largeOutput(1'000'000) + "\", \"stderr\": \"\", \"lines\": [" +
                                       std::string("1, 2, 3, 4, 5") + "]}");
    auto heapOf = [](auto&& parse) {
        countedBytes = 0;
        counting = true;
        json parsed = parse();
        counting = false;
        EXPECT_FALSE(parsed.is_discarded());
        return countedBytes;
    };
    const size_t whole = heapOf([&] { return json::parse(request, nullptr, false); });
    const size_t skipped = heapOf([&] { return parseHookRequest(request); });
    EXPECT_GT(whole, 1'000'000u);  // the reader alone builds the output (and its own copy while reading it)
    EXPECT_LT(skipped, 16'384u);
}

// A depth limit discards exactly the requests nested deeper than it (as the server's check counts), whichever reader
// would read them: short lines the small reader takes or leaves at its own 64 levels, long ones it never sees; any
// other request reads as it does without the limit. The nesting counts as much inside a member left unread.
TEST(HookRequestJson, ARequestNestedDeeperThanTheLimitIsDiscardedUnread) {
    auto nested = [](const std::string& member, int levels, size_t padding) {
        return R"({"hook_event_name":"Stop","pad":")" + std::string(padding, 'x') + R"(",")" + member + R"(":)" +
               (levels ? std::string(size_t(levels), '[') + std::string(size_t(levels), ']') : "0") + "}";
    };
    for (const std::string member : {"a", "tool_response"})
        for (const int limit : {0, 1, 3, 63, 64, 65, 100, 512})
            for (const int levels : {0, 1, 2, 3, 62, 63, 64, 65, 99, 511, 600})
                for (const size_t padding : {size_t(0), kQuickReadBytes})
                    for (const bool broken : {false, true}) {
                        std::string request = nested(member, levels, padding);
                        if (broken) request.pop_back();
                        SCOPED_TRACE(member + ": limit " + std::to_string(limit) + ", " + std::to_string(levels + 1) +
                                     " deep, " + std::to_string(request.size()) + " bytes" +
                                     (broken ? ", unclosed" : ""));
                        const bool deeper = levels + 1 > limit;
                        const json parsed = parseHookRequest(request, limit);
                        if (deeper || broken) {
                            EXPECT_TRUE(parsed.is_discarded());
                        } else {
                            ASSERT_FALSE(parsed.is_discarded());
                            EXPECT_EQ(parsed, parseHookRequest(request));
                        }
                    }
}
