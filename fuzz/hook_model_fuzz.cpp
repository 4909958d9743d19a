// The hook model's event processing: the input is a run of hook messages, one JSON value a line, handed to a fresh
// session model on a real central state as the hook server hands them (events, permission requests and questions
// on socket-pair relays, status lines). The mutator edits the JSON itself, starting from the agents' own payloads,
// so most inputs reach the event handlers instead of stopping at the parser. Whatever arrives: no crash, and when
// every time limit has passed each held relay got at most one line and was closed exactly once.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <vector>

#include "App/Hooks/HookSessionModel.h"
#include "StateWorld.h"
#include "Platform/Foundation/JsonText.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "support/FakeWorkspace.h"

using namespace lf;
using lf::fuzz::check;
using nlohmann::json;

// The byte-level mutator of libFuzzer itself. The custom mutator below hands over to it for about
// one input in five, when no line is usable JSON, and when its own result would not fit.
extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

namespace {

constexpr const char* kEvents[] = {
    "SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse", "PostToolUseFailure", "Notification", "Stop",
    "StopFailure", "Interrupt", "SessionEnd", "SubagentStart", "SubagentStop", "PermissionRequest", "PreCompact",
    "BeforeAgent", "AfterAgent", "BeforeTool", "AfterTool", "sessionStart", "preToolUse", "postToolUse",
    "permissionRequest", "agentStop", "userPromptSubmitted", "notification", "sessionEnd"};
constexpr const char* kKeys[] = {
    "hook_event_name", "session_id", "cwd", "transcript_path", "tool_name", "tool_input", "tool_response",
    "command", "file_path", "old_string", "new_string", "content", "edits", "replace_all", "prompt", "message",
    "questions", "question", "options", "label", "header", "multiSelect", "plan", "vimbel_kind", "term_program",
    "bundle_id", "source", "agent", "permission_mode", "notification_type", "stop_hook_active", "agent_id",
    "agent_type", "reason", "error", "model", "rate_limits", "five_hour", "seven_day", "used_percentage",
    "resets_at", "toolName", "toolArgs", "timestamp", "tty", "pid", "app_pid", "window_id", "description", "url"};
// The order matters: mutateDocument takes tool names from indexes 1 to 10 ("Bash" to
// "mcp__github__create_issue") and session ids from 13 and 14 ("s1", "s2"). An entry inserted
// before those shifts both ranges.
constexpr const char* kTexts[] = {"", "Bash", "Edit", "Write", "MultiEdit", "Read", "Task", "AskUserQuestion",
                                  "ExitPlanMode", "WebFetch", "mcp__github__create_issue", "statusline",
                                  "ask_user_question", "s1", "s2", "/w/proj", "/", "vscode", "code", "claude",
                                  "codex", "copilot", "gemini", "line\nline\n", "\xff", "é", "\x7f", "\t"};

// One model on a fresh central state, as the app composes it, with held relays on socket pairs whose closes are
// counted.
struct World {
    // The system reuses descriptor numbers, so a number alone does not identify a relay.
    // closesFrom and closesTo bound the part of the close log in which serverFd meant this relay;
    // SIZE_MAX means that no later relay has taken the number yet.
    struct Relay {
        std::shared_ptr<HeldConnection> connection;
        int serverFd = -1, clientFd = -1;
        size_t closesFrom = 0, closesTo = SIZE_MAX;
    };

    // The model is built from env, so every pointer in env is set before it is made.
    World() {
        state = &shell.start();
        env.state = state;
        env.loop = &shell.loop;
        env.defaults = shell.defaults.get();
        env.center = &center;
        env.workspace = &workspace;
        model = std::make_unique<HookSessionModel>(env);
    }
    // The model goes first, while the state, loop and workspace it was given still exist. The
    // client ends belong to this struct, not to the watcher, and are closed here directly, so they
    // never appear in the close log.
    ~World() {
        model.reset();
        watcher->drain();
        for (Relay& r : relays)
            if (r.clientFd >= 0) ::close(r.clientFd);
    }

    std::shared_ptr<HeldConnection> relay() {
        int fds[2];
        check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair");
        Relay r;
        r.serverFd = fds[0];
        r.clientFd = fds[1];
        r.closesFrom = closeCount();
        // An earlier relay with the same number stops counting where this one starts. If
        // descriptor 9 was closed once and is handed out again, the log holds one entry: the first
        // relay counts index 0 only, the second counts from index 1.
        for (Relay& earlier : relays)
            if (earlier.serverFd == fds[0] && earlier.closesTo == SIZE_MAX) earlier.closesTo = r.closesFrom;
        r.connection = HeldConnection::make(fds[0], watcher, shell.loop);
        relays.push_back(r);
        return r.connection;
    }
    size_t closeCount() {
        std::lock_guard lock(closesMutex);
        return closes.size();
    }
    int closesOf(const Relay& r) {
        std::lock_guard lock(closesMutex);
        int n = 0;
        for (size_t i = r.closesFrom; i < std::min(r.closesTo, closes.size()); ++i) n += closes[i] == r.serverFd;
        return n;
    }

    // The kind decides before the event name, so a status line or question is routed as such
    // whatever its hook_event_name says. A missing or non-string field reads as empty, since get
    // would throw on another type. Names that match nothing, even the empty one, still go to
    // processEvent.
    void deliver(const json& message) {
        const std::string kind = message.contains("vimbel_kind") && message["vimbel_kind"].is_string()
                                     ? message["vimbel_kind"].get<std::string>()
                                     : "";
        const std::string name = message.contains("hook_event_name") && message["hook_event_name"].is_string()
                                     ? message["hook_event_name"].get<std::string>()
                                     : "";
        if (kind == "statusline") {
            model->processStatusLine(message);
        } else if (kind == "ask_user_question") {
            const json input = message.contains("tool_input") && message["tool_input"].is_object()
                                   ? message["tool_input"]
                                   : json::object();
            // The relay is made only once the question has parsed. One made for a rejected
            // question would never reach the model, and the final check expects every relay in the
            // list to have ended.
            if (auto parsed = AskQuestion::parse(input)) model->processQuestionRequest(relay(), *parsed, message);
        } else if (name == "PermissionRequest") {
            model->processPermissionRequest(relay(), message);
        } else {
            model->processEvent(name, message);
        }
        // Work queued by this message runs before the next one is delivered.
        shell.loop.runPending();
    }

    // Members are destroyed in reverse order, so the shell, declared first, outlives everything
    // that points into it.
    fuzz::StateWorld shell;
    AppState* state = nullptr;
    NotificationCenter center;
    test::FakeWorkspace workspace;
    HookSessionEnvironment env;
    std::mutex closesMutex;
    std::vector<int> closes;
    // The number is logged before the descriptor is closed. The other way round, a new relay could
    // receive the number before the old close was logged, and that close would count against the
    // new relay. The mutex and the log are declared above the watcher because its callback uses
    // both.
    std::shared_ptr<ConnectionWatcher> watcher = std::make_shared<ConnectionWatcher>([this](int fd) {
        {
            std::lock_guard lock(closesMutex);
            closes.push_back(fd);
        }
        ::close(fd);
    });
    std::unique_ptr<HookSessionModel> model;
    std::deque<Relay> relays;
};

// What the model wrote before the relay's connection ended; the line is written off the main thread.
std::string readUntilClosed(int fd) {
    std::string out;
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        // Waits at most 10 ms at a time, so the deadline below is still checked when nothing
        // arrives.
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 10);
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // Bytes are collected until end of file or a real error; EAGAIN and EINTR only mean trying
        // again.
        if (n > 0)
            out.append(buffer, static_cast<size_t>(n));
        else if (n == 0 || (errno != EAGAIN && errno != EINTR))
            return out;
        check(std::chrono::steady_clock::now() < deadline, "a held relay's connection did not end within 10 s");
    }
}

// --- The structure-aware mutator.

json randomScalar(std::mt19937& rng) {
    switch (rng() % 7) {
        case 0: return kTexts[rng() % std::size(kTexts)];
        case 1: return kEvents[rng() % std::size(kEvents)];
        // Shifts the generator's 32-bit value to the signed range, -2147483648 to 2147483647.
        case 2: return static_cast<int64_t>(rng()) - (1LL << 31);
        case 3: return static_cast<double>(rng()) / 7.0;
        case 4: return rng() % 2 == 0;
        case 5: return nullptr;
        // One letter repeated 0 to 299 times, which gives empty and long strings.
        default: return std::string(rng() % 300, static_cast<char>('a' + rng() % 26));
    }
}

// Every node of the document, parents before children.
void collect(json& node, std::vector<json*>& out) {
    // The pointers lead into the document itself and hold only until its structure changes, so a
    // list serves for one edit.
    out.push_back(&node);
    if (node.is_object() || node.is_array())
        for (auto& child : node) collect(child, out);
}

// Makes one random edit at one random node. The root is always in the list, so the modulo never
// divides by zero. Edits that need an object leave other nodes as they are, so a call may change
// nothing. The root can be replaced too, and a line that is then no object is skipped by the test
// entry.
void mutateDocument(json& doc, std::mt19937& rng) {
    std::vector<json*> nodes;
    collect(doc, nodes);
    json& node = *nodes[rng() % nodes.size()];
    switch (rng() % 8) {
        case 0:
            node = randomScalar(rng);
            break;
        case 1:  // a known key with any value
            if (node.is_object()) node[kKeys[rng() % std::size(kKeys)]] = randomScalar(rng);
            break;
        case 2:
            if (node.is_object()) node["hook_event_name"] = kEvents[rng() % std::size(kEvents)];
            break;
        case 3:  // a member or an element goes
            if (node.is_object() && !node.empty()) {
                auto it = node.begin();
                std::advance(it, rng() % node.size());
                node.erase(it);
            } else if (node.is_array() && !node.empty()) {
                node.erase(node.begin() + static_cast<long>(rng() % node.size()));
            }
            break;
        // The copy is complete before the target is overwritten, so the target may be the node
        // itself, its parent or one of its children.
        case 4:  // a subtree copied elsewhere
            *nodes[rng() % nodes.size()] = json(node);
            break;
        case 5:
            // Wraps the node in a one-element array or a one-member object, which nests it one
            // level deeper.
            node = rng() % 2 ? json::array({json(node)}) : json::object({{kKeys[rng() % std::size(kKeys)], node}});
            break;
        case 6:
            if (node.is_object()) node["tool_name"] = kTexts[1 + rng() % 10];
            break;
        default:
            if (node.is_object()) node["session_id"] = kTexts[13 + rng() % 2];
            break;
    }
}

}  // namespace

// All its own choices come from the seed, so the same input and seed repeat them. The input is
// split into lines held as copies, one line is duplicated, swapped or edited, and the lines are
// joined again. The buffer stays untouched until the result is known to fit, so each fallback
// still starts from the original bytes.
extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed) {
    std::mt19937 rng(seed);
    if (rng() % 5 == 0) return LLVMFuzzerMutate(data, size, maxSize);
    std::vector<std::string> lines;
    fuzz::InputReader in(data, size);
    while (!in.rest().empty()) lines.emplace_back(in.part('\n'));
    // Indexes of the lines that can be edited. The nesting test comes first and bounds the
    // recursion of collect; other lines stay in the input unchanged.
    std::vector<size_t> documents;
    for (size_t i = 0; i < lines.size(); ++i)
        if (!jsonNestsDeeperThan(lines[i], 64) && json::accept(lines[i])) documents.push_back(i);
    if (documents.empty()) return LLVMFuzzerMutate(data, size, maxSize);

    const size_t pick = documents[rng() % documents.size()];
    switch (rng() % 6) {
        case 0:  // another copy of a message (a second request, the same event again)
            // The position runs from 0 to lines.size(), so the copy may also land after the last
            // line.
            lines.insert(lines.begin() + static_cast<long>(rng() % (lines.size() + 1)), lines[pick]);
            break;
        // The other line may be one that is not JSON, or the picked line itself, which changes
        // nothing.
        case 1:
            if (lines.size() > 1) std::swap(lines[pick], lines[rng() % lines.size()]);
            break;
        default: {
            json doc = json::parse(lines[pick]);
            // One to three edits, each collecting the nodes afresh because the one before may have
            // invalidated the pointers.
            for (unsigned n = 1 + rng() % 3; n > 0; --n) mutateDocument(doc, rng);
            // kTexts holds "\xff", which is not valid UTF-8 and would make a strict dump throw;
            // the replace handler substitutes it. Line breaks inside strings are written escaped,
            // so the document stays on one line.
            lines[pick] = doc.dump(-1, ' ', false, json::error_handler_t::replace);
        }
    }
    std::string out;
    // Every line gets a line break, so an input that ended without one grows by a byte even if
    // nothing else did.
    for (const auto& line : lines) out += line + "\n";
    if (out.size() > maxSize) return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, out.data(), out.size());
    return out.size();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::scratchDir();
    std::vector<json> messages;
    fuzz::InputReader in(data, size);
    while (!in.rest().empty()) {
        const std::string_view line = in.part('\n');
        if (jsonNestsDeeperThan(line, HookServer::maxJsonDepth)) continue;  // the server refuses these unread
        json message = json::parse(line, nullptr, /*allow_exceptions=*/false);
        if (!message.is_discarded() && message.is_object()) messages.push_back(std::move(message));
    }
    // Returning -1 tells libFuzzer to keep the input out of the corpus. The cap of 64 messages
    // bounds the work of one run.
    if (messages.empty() || messages.size() > 64) return -1;

    // A new world for each input, so no session or held request carries over to the next.
    World world;
    for (const json& message : messages) world.deliver(message);
    // Every time limit passes: each held request is answered or given up by now.
    world.shell.loop.advance(HookSessionModel::questionTimeLimit + HookSessionModel::approvalTimeLimit + 10);
    world.shell.loop.runPending();
    for (const auto& relay : world.relays) {
        check(relay.connection->hasEnded(), "a held request was still open after every time limit");
        // The order matters: read until the connection ends, drain the watcher, and only then
        // count the closes in its log.
        const std::string reply = readUntilClosed(relay.clientFd);
        world.watcher->drain();
        check(world.closesOf(relay) == 1,
              "a held relay was closed " + std::to_string(world.closesOf(relay)) + " times");
        // The first line break must also be the last byte: "a\n" passes, "a\nb\n" fails. An empty
        // reply is allowed, for a request given up without an answer.
        check(reply.empty() || (reply.back() == '\n' && reply.find('\n') == reply.size() - 1),
              "a held relay got more than one line: " + reply);
    }
    return 0;
}
