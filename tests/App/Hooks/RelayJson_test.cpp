// The relay reads and writes JSON through the interpreter's C accelerator instead of the json module: every payload
// must come out byte for byte as the json module would have written it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "App/Hooks/HookServer.h"
#include "App/Hooks/HookTestSupport.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

namespace {

// The temporary stream closes at the end of the statement, so the bytes are on disk before a child
// process opens the file. The text is written by its length, which lets the UTF-16 payload keep
// its zero bytes.
void writeFile(const fs::path& p, const std::string& text) {
    std::ofstream(p, std::ios::binary) << text;
}

// Adds a zero byte after each character, so e becomes 65 00. This is right for ASCII only. No
// byte-order mark is written, so the reader has to recognise the encoding from where the zero
// bytes fall.
std::string utf16le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

struct Payload {
    const char* what;
    std::string bytes;
    // A list or a bare text is valid JSON, yet it is false here: such payloads are only read and
    // written by the driver, not sent through the relay.
    bool relayed;  // an object the relay sends on
};

// The order matters. The driver checks for an imported json module only until the first payload
// that fails to read, so a new readable payload belongs before the one that is cut short, or it
// will escape that check. An entry's position also gives its file name and its line in the
// driver's output.
const std::vector<Payload>& payloads() {
    static const std::vector<Payload> table = {
        {"unicode", "{\"hook_event_name\":\"UserPromptSubmit\",\"prompt\":\"caf\xC3\xA9 \xF0\x9F\x98\x80 \xE6\x97\xA5\","
                    "\"tool_input\":{\"command\":\"echo '\xC3\xBC'\"}}",
         true},
        {"escapes", R"({"hook_event_name":"Stop","a":"tab\t nl\n cr\r nul\u0000 \ud83d\ude00 \"q\" \\ \/","c":"\u001f\u007f"})",
         true},
        {"CRLF line ends", "{\r\n  \"hook_event_name\": \"Stop\",\r\n  \"message\": \"one\\r\\ntwo\"\r\n}\r\n", true},
        {"huge and odd numbers",
         R"({"hook_event_name":"PostToolUse","n":123456789012345678901234567890,"neg":-98765432109876543210,)"
         R"("f":1e400,"z":-0.0,"e":1.5e-7,"d":0.1,"i":-0,"x":NaN,"y":-Infinity})",
         true},
        {"the relay's own fields already there",
         R"({"hook_event_name":"pre_tool_use","vimbel_agent":"mine","vimbel_kind":"other","term_program":"preset",)"
         R"("iterm_session_id":"i","term_session_id":"t","bundle_id":"b","cwd":"/already","session_id":"s",)"
         R"("session_root":"/r","session_title":"T","tool_name":"Bash","tool_input":{"command":"ls"}})",
         true},
        {"repeated key", R"({"hook_event_name":"Stop","dup":1,"dup":2})", true},
        {"lone surrogate", R"({"hook_event_name":"Stop","lone":"\udc80"})", true},
        {"nesting and empties", R"({"hook_event_name":"Stop","l":[[[[1]]],{"a":{"b":[]}}],"e":{},"s":"","t":true,"u":null})",
         true},
        {"byte-order mark", "\xEF\xBB\xBF{\"hook_event_name\":\"Stop\"}", true},
        {"UTF-16 without mark", utf16le(R"({"hook_event_name":"Stop","u":"e"})"), true},
        {"padded", " \t\n{\"hook_event_name\":\"Stop\"}\n\n ", true},
        {"a list", "[1,2]", false},
        {"a bare text", "\"just text\"", false},
        {"cut short", R"({"hook_event_name":)", false},
        {"trailing data", R"({"a":1} x)", false},
        {"nothing", "", false},
        {"not UTF-8", "{\"a\":\"\xFF\"}", false},
        {"integer longer than the interpreter converts", "{\"big\":" + std::string(5000, '9') + "}", false},
    };
    return table;
}

// Loads the relay as a module and prints, for each payload file, whether its reading and writing agree with the
// json module's; then, for each captured line, whether it is exactly the json module's text of what it holds.
constexpr const char* kDriver = R"PY(
import sys
relay_path, payload_count = sys.argv[1], int(sys.argv[2])
payload_files = sys.argv[3:3 + payload_count]
line_files = sys.argv[3 + payload_count:]
relay = {"__name__": "relay", "__file__": relay_path}
exec(compile(open(relay_path, "rb").read(), relay_path, "exec"), relay)

def attempt(function, argument):
    try:
        return True, function(argument)
    except ValueError:
        return False, None

light = []
loaded, failed = False, False
for name in payload_files:
    raw = open(name, "rb").read()
    ok, value = attempt(relay["loads"], raw)
    light.append((raw, ok, value, relay["dumps"](value) if ok else None,
                  relay["message_bytes"](value) if ok and isinstance(value, dict) else None))
    failed = failed or not ok
    if not failed:  # an error report of the C parser may load the module; a readable payload must not
        loaded = loaded or "json" in sys.modules
print("json module loaded by the relay:", loaded)

import json
for raw, ok, value, text, message in light:
    expected_ok, expected = attempt(json.loads, raw)
    if ok != expected_ok:
        print("read differs: relay", ok, "json", expected_ok)
    elif not ok:
        print("same")
    elif text != json.dumps(expected, ensure_ascii=True):
        print("written differs:", ascii(text), ascii(json.dumps(expected, ensure_ascii=True)))
    elif message is not None and message != (json.dumps(expected, ensure_ascii=True) + "\n").encode("utf-8"):
        print("message differs:", ascii(message))
    else:
        print("same")
for name in line_files:
    line = open(name, "rb").read()
    canonical = (json.dumps(json.loads(line), ensure_ascii=True) + "\n").encode("utf-8")
    print("same" if line == canonical else "line differs: " + ascii(line))
)PY";

// getline drops the line end, and a final newline adds no empty entry, so the number of entries
// equals the number of lines the driver printed.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

}  // namespace

// Works in two rounds. First each payload that can be relayed goes through the installed relay,
// and the bytes arriving at the socket are kept; then one Python process compares the relay's
// functions and those bytes with the json module.
TEST(RelayJson, PayloadsAreReadWrittenAndSentExactlyAsTheJsonModuleDoes) {
    // The relay as installed, with the test's own listener on its socket to capture the bytes it sends.
    const fs::path folder = Paths::home() / "relay";
    // Comes first because the scripts started below, lf-hook and lf-hook.py, are taken from this
    // folder.
    HookServer::installHookScript(folder);
    const int listener = listenAt(folder / "lf.sock", 4);
    ASSERT_GE(listener, 0);

    // The driver has to see whether the relay imports json, so Python starts isolated with -I and
    // without the site module with -S; otherwise start-up code could have loaded json already. The
    // payload count is passed because payload files and captured lines follow in one list, and the
    // driver splits it there.
    std::vector<std::string> driverArgs = {"/usr/bin/python3", "-I", "-S", (folder / "driver.py").string(),
                                           (folder / "lf-hook.py").string(), std::to_string(payloads().size())};
    writeFile(folder / "driver.py", kDriver);
    std::vector<std::string> captured;
    for (size_t i = 0; i < payloads().size(); ++i) {
        const Payload& p = payloads()[i];
        const fs::path file = folder / ("payload-" + std::to_string(i));
        writeFile(file, p.bytes);
        driverArgs.push_back(file.string());
        // The file is already on the driver's list at this point, so payloads that are not relayed
        // still get their reading checked.
        if (!p.relayed) continue;
        SCOPED_TRACE(p.what);
        ChildProcess relay({"/bin/sh", (folder / "lf-hook").string(), "--agent", "codex"},
                           {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8"}, p.bytes);
        // Waits at most 30 s for a connection. Going straight to accept could hang the whole test
        // run if the relay never connected.
        pollfd waiting{listener, POLLIN, 0};
        ASSERT_EQ(::poll(&waiting, 1, 30'000), 1) << "the relay sent nothing";
        const int client = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(client, 0);
        // Reads until the relay closes its end, so the whole message is captured even if it
        // arrives in pieces. Our end is closed before waiting for the exit, so a relay still
        // waiting on the socket would see it close.
        const auto line = readUntilClosed(client, 30);
        ::close(client);
        EXPECT_EQ(relay.wait(30).exitStatus, 0);
        ASSERT_TRUE(line.has_value());
        captured.push_back(*line);
    }
    ::close(listener);
    // These files are added only after all the payload files, as the driver takes whatever follows
    // the counted payloads for captured lines.
    for (size_t i = 0; i < captured.size(); ++i) {
        const fs::path file = folder / ("line-" + std::to_string(i));
        writeFile(file, captured[i]);
        driverArgs.push_back(file.string());
    }

    ChildProcess driver(driverArgs, {"PATH=/usr/bin:/bin", "HOME=" + Paths::home().string(), "LANG=C.UTF-8"}, "");
    const auto result = driver.wait(60);
    ASSERT_EQ(result.exitStatus, 0) << result.out;
    const std::vector<std::string> got = lines(result.out);
    // One heading, one line for each payload and one for each capture: with 18 payloads, 11 of
    // them relayed, that makes 30. The exact count must hold before the lines are picked by
    // position below.
    ASSERT_EQ(got.size(), 1 + payloads().size() + captured.size()) << result.out;
    EXPECT_EQ(got[0], "json module loaded by the relay: False") << "the relay pays for the json module's import";
    // For a malformed payload, same means that the relay and the json module both refused it. The
    // expected answer comes from the same interpreter, so its own limits, such as the one on very
    // long integers, apply to both sides.
    for (size_t i = 0; i < payloads().size(); ++i) EXPECT_EQ(got[1 + i], "same") << payloads()[i].what;
    for (size_t i = 0; i < captured.size(); ++i) {
        // The captures follow the payloads: entry 0 is the heading, 1 to 18 are payloads, and 19
        // to 29 are captured lines in table order.
        EXPECT_EQ(got[1 + payloads().size() + i], "same") << captured[i];
        // The first line feed must be the last byte. Line breaks inside a payload have to travel
        // escaped, since a raw one would split the message.
        EXPECT_EQ(captured[i].find('\n'), captured[i].size() - 1) << "one line";
    }
}
