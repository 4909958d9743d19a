/*
 * Drives a HookServer through a real Unix socket and checks both the bytes a client gets back and
 * the calls that reach a recording handler. A request goes from the client to the server's reading
 * side, which answers an ordinary message itself and hands it to the handler by way of a main loop
 * that moves only when a test runs it. Permission requests and questions instead reach the handler
 * with their connection open, and the reply comes from there. Since the reply and the delivery are
 * separate, tests wait for listening first, then exchange bytes, then run the loop before they
 * look at the record.
 */
#include "App/Hooks/HookServer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "App/Hooks/HookTestSupport.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Paths.h"

using namespace lf;
using namespace lf::test;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty string, not an error, so a check that some text is
// in the log fails on a missing log, while a check that it is absent passes.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// If stat fails, the zeroed struct makes this return 0, which matches none of the modes the tests
// expect. The mask 07777 keeps the setuid, setgid and sticky bits too, so comparing with 0700 also
// demands that those are clear.
unsigned mode(const fs::path& p) {
    struct stat sb {};
    ::stat(p.c_str(), &sb);
    return sb.st_mode & 07777;
}

// Drains the writer before reading, so that lines still on their way to the file are there when a
// test searches for them.
std::string appLog() {
    AppLogWriter::drain();
    return readFile(Paths::logsDir() / "lf.log");
}

// Gives each test its own loop, handler and server. The server is started by the test, not by the
// fixture, because the options and the path differ from test to test.
class HookServerTest : public ::testing::Test {
  protected:
    // An empty path stands for lf.sock in the app support folder. The new server is built before
    // the assignment destroys the old one, so a test that starts a second server calls
    // server.reset() first; otherwise two would exist for one path at the same time.
    void startServer(HookServer::Options options = {}, fs::path path = {}) {
        if (path.empty()) path = Paths::appSupportDir() / "lf.sock";
        server = std::make_unique<HookServer>(path, &handler, loop, std::move(options));
        server->start();
    }
    fs::path socketPath() const { return server->socketPath(); }
    // Sends a marker event and runs the loop until it arrives. Messages reach the loop in the order they were read,
    // so whatever the server read before the marker has been handed over by then; the marker leaves the record.
    void settle() {
        // An ASSERT in a helper leaves only the helper: if the marker is not acknowledged or never
        // arrives, the failure is recorded, but the calling test goes on to its next line.
        ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Settle\"}\n"), std::string(HookServer::okLine) + "\n");
        ASSERT_TRUE(loop.runUntil(
            [&] { return !handler.events.empty() && handler.events.back().first == "Settle"; }, 30));
        // The wait ended with the marker as the last event, so this takes out just the marker, and
        // counts taken before and after settle() can be compared directly.
        handler.events.pop_back();
    }
    // Until the server counts `n` connections being read.
    bool waitForReading(int n) {
        // A connect succeeds as soon as the kernel has queued it, before the server has accepted
        // anything, so a test that needs a connection to occupy a slot has to wait for the
        // server's own count.
        return loop.runUntil([&] { return server->connectionCount() == n; }, 30);
    }

    // Order matters here: members are destroyed in reverse, so the server goes first, while the
    // loop and the handler it was given still exist.
    ManualMainLoop loop;
    RecordingHandler handler;
    std::unique_ptr<HookServer> server;
};

// The constants of HookServer carry no line feed, but each reply on the socket ends with one, so
// the expected bytes are put together here.
const std::string kOk = std::string(HookServer::okLine) + "\n";
const std::string kAsk = std::string(HookServer::askLine) + "\n";

}  // namespace

// Looks at the file system once the server listens. The folder's mode 0700 already keeps other
// users from reaching what is inside, which is why the scripts in it may be 0755: they need the
// execute bits to be run.
TEST_F(HookServerTest, StartPreparesPrivateFolderSocketAndRelayScripts) {
    startServer();
    ASSERT_TRUE(server->waitUntilListening(30));
    const fs::path folder = Paths::appSupportDir();
    EXPECT_EQ(socketPath(), folder / "lf.sock");
    EXPECT_EQ(mode(folder), 0700u);
    // Masked to the plain permission bits, so unlike the other modes here, the special bits of the
    // socket are not compared.
    EXPECT_EQ(mode(folder / "lf.sock") & 0777, 0600u);
    EXPECT_TRUE(fs::is_socket(folder / "lf.sock"));
    EXPECT_EQ(mode(folder / "lf-hook"), 0755u);
    EXPECT_EQ(mode(folder / "lf-hook.py"), 0755u);
    EXPECT_EQ(HookServer::hookScriptPath(), folder / "lf-hook");
}

// Each case uses its own connection and checks two separate things: the exact reply, and how many
// handler calls the request led to. An ok reply says nothing about delivery, since broken JSON is
// answered ok as well and then dropped.
TEST_F(HookServerTest, RoutesEachKindOfMessageAndRepliesByteForByte) {
    startServer();
    ASSERT_TRUE(server->waitUntilListening(30));
    // The value nothing means no handler call at all, whatever the reply: the questions without
    // usable input get the ask line and still count as nothing.
    enum class Expect { nothing, event, statusLine };
    struct Case {
        const char* what;
        // For the depth cases, the outer object counts as one level: maxJsonDepth - 1 arrays
        // inside it reach the limit exactly and are accepted, while maxJsonDepth arrays make one
        // level too many and the event is dropped.
        std::string request;
        std::string reply;
        Expect expect;
        // Compared only when an event is expected. An empty name is a real expectation there: an
        // object such as {"session_id":"s1"} is still delivered, under the name "".
        std::string eventName;
    } cases[] = {
        {"a line feed alone", "\n", kOk, Expect::nothing, ""},
        {"a top-level array", "[1,2,3]\n", kOk, Expect::nothing, ""},
        {"invalid JSON", "{\"hook_event_name\":\n", kOk, Expect::nothing, ""},
        {"a JSON string", "\"Stop\"\n", kOk, Expect::nothing, ""},
        {"text that is not UTF-8", "{\"hook_event_name\":\"St\xFFop\"}\n", kOk, Expect::nothing, ""},
        {"nesting too deep", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}\n", kOk,
         Expect::nothing, ""},
        // Short enough for the small reader, which leaves it at 64 deep: the reader itself would read it.
        {"an event nested too deep in a short line",
         "{\"hook_event_name\":\"Stop\",\"a\":" + std::string(HookServer::maxJsonDepth, '[') +
             std::string(HookServer::maxJsonDepth, ']') + "}\n",
         kOk, Expect::nothing, ""},
        {"an event nested as deep as allowed",
         "{\"hook_event_name\":\"Stop\",\"a\":" + std::string(HookServer::maxJsonDepth - 1, '[') +
             std::string(HookServer::maxJsonDepth - 1, ']') + "}\n",
         kOk, Expect::event, "Stop"},
        {"status line that names PermissionRequest",
         R"({"vimbel_kind":"statusline","hook_event_name":"PermissionRequest","rate_limits":{}})"
         "\n",
         kOk, Expect::statusLine, ""},
        {"vimbel_kind that is a number",
         R"({"vimbel_kind":5,"hook_event_name":"Stop"})"
         "\n",
         kOk, Expect::event, "Stop"},
        {"permissionrequest in lower case",
         R"({"hook_event_name":"permissionrequest"})"
         "\n",
         kOk, Expect::event, "permissionrequest"},
        {"no event name and no kind",
         R"({"session_id":"s1"})"
         "\n",
         kOk, Expect::event, ""},
        {"an event name that is not a string",
         R"({"hook_event_name":["Stop"]})"
         "\n",
         kOk, Expect::event, ""},
        {"a question without tool_input",
         R"({"vimbel_kind":"ask_user_question","hook_event_name":"PreToolUse"})"
         "\n",
         kAsk, Expect::nothing, ""},
        {"a question with an empty list",
         R"({"vimbel_kind":"ask_user_question","tool_input":{"questions":[]}})"
         "\n",
         kAsk, Expect::nothing, ""},
        {"a request closed without line feed", R"({"hook_event_name":"Stop"})", kOk, Expect::event, "Stop"},
        {"an event whose text names PermissionRequest",
         R"({"hook_event_name":"PreToolUse","tool_input":{"command":"grep PermissionRequest ask_user_question"}})"
         "\n",
         kOk, Expect::event, "PreToolUse"},
        {"an event with escaped letters",
         R"({"hook_event_name":"Pre\u0054oolUse","tool_input":{"command":"echo caf\u00e9"}})"
         "\n",
         kOk, Expect::event, "PreToolUse"},
        {"a question spelt with escapes, without tool_input",
         R"({"vimbel_kind":"ask_user_\u0071uestion"})"
         "\n",
         kAsk, Expect::nothing, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler keeps its record from case to case, so each case is judged by the difference
        // from this count.
        const size_t before = handler.total();
        int fd = connectTo(socketPath());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.request));
        // Closing just the sending side tells the server that the request has ended, while the
        // reply can still be read. Without it, the server would wait for its receive timeout
        // before it treated the text as complete.
        if (c.request.back() != '\n') ::shutdown(fd, SHUT_WR);
        auto reply = readUntilClosed(fd);
        ::close(fd);
        // No value means the read itself failed, which is not the same as an empty reply, where
        // the server closed without writing.
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(*reply, c.reply);
        // The reply can arrive before the event does. Only once the marker has come through is an
        // unchanged count proof that nothing was delivered.
        settle();
        switch (c.expect) {
            case Expect::nothing:
                EXPECT_EQ(handler.total(), before);
                break;
            case Expect::event:
                // These two checks are ASSERTs because back() on an empty vector is undefined; a
                // failed EXPECT would go on into it.
                ASSERT_EQ(handler.total(), before + 1);
                ASSERT_FALSE(handler.events.empty());
                EXPECT_EQ(handler.events.back().first, c.eventName);
                break;
            case Expect::statusLine:
                ASSERT_EQ(handler.total(), before + 1);
                ASSERT_FALSE(handler.statusLines.empty());
                // The status line case also names PermissionRequest, so arriving here with an ok
                // reply shows that its kind is decided before its event name: it is neither held
                // nor delivered as an event.
                EXPECT_EQ(handler.statusLines.back()["vimbel_kind"], "statusline");
                break;
        }
    }
}

// Follows two held requests from arrival to decision. Both connections stay open with nothing
// written, yet neither uses a reading slot any more, and the line each client finally gets is the
// one sent through the connection handed to the handler.
TEST_F(HookServerTest, HandsPermissionRequestsAndQuestionsOverOpenAndNoLongerCountsThem) {
    startServer();
    ASSERT_TRUE(server->waitUntilListening(30));
    int permission = connectTo(socketPath());
    sendAll(permission, R"({"hook_event_name":"PermissionRequest","tool_name":"Bash","session_id":"p"})"
                        "\n");
    int question = connectTo(socketPath());
    // Carries both the question kind and the event name PermissionRequest. It must land among the
    // questions, so the kind wins over the name.
    sendAll(question, R"({"vimbel_kind":"ask_user_question","hook_event_name":"PermissionRequest","tool_input":)"
                      R"({"questions":[{"question":"Which?","header":"A header longer than twelve",)"
                      R"("options":[{"label":"One"},{"label":"Two","description":"second"}]}]}})"
                      "\n");
    // The two connections are read independently, so the wait is for both lists to fill and
    // assumes no order between them.
    ASSERT_TRUE(loop.runUntil([&] { return handler.permissions.size() == 1 && handler.questions.size() == 1; }));
    EXPECT_TRUE(waitForReading(0));
    EXPECT_EQ(handler.permissions[0].payload["session_id"], "p");
    ASSERT_TRUE(handler.questions[0].question.has_value());
    const AskQuestionItem& item = handler.questions[0].question->questions.at(0);
    EXPECT_EQ(item.question, "Which?");
    // The header is cut to twelve characters, spaces included: "A header longer than twelve"
    // leaves "A header lon".
    EXPECT_EQ(item.header, "A header lon");
    // True although only the second of the two options has a description: one is enough.
    EXPECT_TRUE(item.hasDescriptions());

    // Nothing is written until the owner decides.
    pollfd waiting[2] = {{permission, POLLIN, 0}, {question, POLLIN, 0}};
    // A result of 0 means the 100 ms passed without an event on either socket. poll reports a
    // hang-up even when it is not asked for, so a connection closed too early would show here as
    // well.
    EXPECT_EQ(::poll(waiting, 2, 100), 0);

    handler.permissions[0].connection->send(std::string(HookServer::decisionLine("plan_auto")));
    auto answer = HookServer::answerLine({{"Which?", "Two"}, {"path", "a/b"}});
    ASSERT_TRUE(answer);
    handler.questions[0].connection->send(*answer);
    EXPECT_EQ(readUntilClosed(permission).value_or("?"), R"({"permissionDecision":"allow","mode":"auto"})"
                                                         "\n");
    const std::string line = readUntilClosed(question).value_or("?");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    // Compared as parsed JSON, so the order of the keys in the line does not matter.
    EXPECT_EQ(json::parse(line),
              json::parse(R"({"permissionDecision":"answer","answers":{"Which?":"Two","path":"a/b"}})"));
    // Parsing cannot tell an escaped slash from a plain one, since both read as "a/b", so this
    // looks at the raw text.
    EXPECT_NE(line.find("a/b"), std::string::npos) << "slashes stay unescaped";
    ::close(permission);
    ::close(question);
}

// The names that make a request one to hold count however the JSON spells them: such requests are handed over
// open like their plain forms, never answered ok at once.
TEST_F(HookServerTest, RequestsWhoseNamesAreSpeltWithEscapesAreHeldToo) {
    startServer();
    ASSERT_TRUE(server->waitUntilListening(30));
    // This fragment closes its own list and tool_input object but not the message around them; the
    // question case adds that last brace.
    const std::string questionInput =
        R"("tool_input":{"questions":[{"question":"Which?","header":"H","options":[{"label":"One"},{"label":"Two"}]}]})";
    const struct {
        const char* what;
        std::string request;
        bool question;
    } cases[] = {
        {"a permission request", R"({"hook_event_name":"Permission\u0052equest","session_id":"e"})", false},
        {"a permission request in escapes only",
         R"({"\u0068ook_event_name":"\u0050\u0065rmissionRequest","session_id":"e"})", false},
        {"a question", R"({"vimbel_kind":"ask_\u0075ser_question",)" + questionInput + "}", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both lists are emptied for each round, because the wait below looks for exactly one held
        // request in the two together and index 0 must be this round's.
        handler.permissions.clear();
        handler.questions.clear();
        const int fd = connectTo(socketPath());
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(sendAll(fd, c.request + "\n"));
        ASSERT_TRUE(loop.runUntil([&] { return handler.permissions.size() + handler.questions.size() == 1; }, 30));
        // The wait accepts a request in either list; this checks that it is the right one, and so
        // that the index 0 used below exists.
        ASSERT_EQ(handler.questions.size(), c.question ? 1u : 0u);
        pollfd waiting{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&waiting, 1, 50), 0) << "answered before a decision";
        auto& connection = c.question ? handler.questions[0].connection : handler.permissions[0].connection;
        connection->send(std::string(HookServer::denyLine));
        EXPECT_EQ(readUntilClosed(fd).value_or("?"), std::string(HookServer::denyLine) + "\n");
        ::close(fd);
    }
}

// Words are matched exactly, and whatever is not known becomes a denial: "Allow" with a capital
// and the empty word both give the deny line, so a misspelt decision can never allow something.
TEST_F(HookServerTest, DecisionWordsMapToTheirLines) {
    const std::pair<const char*, const char*> table[] = {
        {"allow", R"({"permissionDecision":"allow"})"},
        {"always", R"({"permissionDecision":"always"})"},
        {"ask", R"({"permissionDecision":"ask"})"},
        {"plan_auto", R"({"permissionDecision":"allow","mode":"auto"})"},
        {"plan_default", R"({"permissionDecision":"allow","mode":"default"})"},
        {"plan_change", R"({"permissionDecision":"change_plan"})"},
        {"deny", R"({"permissionDecision":"deny"})"},
        {"Allow", R"({"permissionDecision":"deny"})"},
        {"", R"({"permissionDecision":"deny"})"},
    };
    for (auto [word, line] : table) EXPECT_EQ(HookServer::decisionLine(word), line) << word;
    // The byte 0xFF cannot occur in UTF-8, so no JSON line can be made from this answer; the
    // caller gets no value and has to handle that.
    EXPECT_FALSE(HookServer::answerLine({{"q", "bad \xFF text"}}).has_value());
}

// Without a handler nobody could ever decide, so a held request is answered with the ask line
// instead of leaving the client waiting. The server is built by hand here because startServer()
// passes the fixture's handler.
TEST_F(HookServerTest, HeldRequestsWithoutHandlerAreAnsweredAsk) {
    server = std::make_unique<HookServer>(Paths::appSupportDir() / "lf.sock", nullptr, loop);
    server->start();
    ASSERT_TRUE(server->waitUntilListening(30));
    int fd = connectTo(server->socketPath());
    sendAll(fd, R"({"hook_event_name":"PermissionRequest"})"
                "\n");
    std::optional<std::string> reply;
    // Reads on a second thread because this thread has to run the loop meanwhile; the test does
    // not depend on which of the two the reply comes from.
    std::thread reader([&] { reply = readUntilClosed(fd); });
    // The condition is never true, so this simply runs the loop for the whole 0.3 seconds.
    loop.runUntil([&] { return false; }, 0.3);
    // The join comes before reply is looked at, since the reader thread writes it.
    reader.join();
    EXPECT_EQ(reply.value_or("?"), kAsk);
    ::close(fd);
}

// Covers what ends a request: the first line feed, or else the receive timeout. Bytes after the
// line feed are ignored, and an unfinished line is kept across reads until one of the two comes.
TEST_F(HookServerTest, FramingReadsOneLineOnlyAndWaitsForItsEnd) {
    HookServer::Options options;
    options.receiveTimeout = 30;  // the pieces below must not meet it, however slowly they go out
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));

    // Two lines on one connection: only the first counts.
    EXPECT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"First\"}\n{\"hook_event_name\":\"Second\"}\n"), kOk);
    settle();
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(handler.events[0].first, "First");

    // Small writes: nothing happens before the line feed.
    int fd = connectTo(socketPath());
    // Joined, the pieces are one event named Pieces. The pauses give the server time to read them
    // one by one, so that it has to gather the line over several reads.
    for (std::string piece : {"{\"hook_", "event_name\"", ":\"Pie", "ces\"}"}) {
        sendAll(fd, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    // The marker uses a second connection while the first is still unfinished, so this also shows
    // that a half-sent request does not hold up other clients.
    settle();
    EXPECT_EQ(handler.events.size(), 1u);
    sendAll(fd, "\n");
    EXPECT_EQ(readUntilClosed(fd), kOk);
    ::close(fd);
    settle();
    ASSERT_EQ(handler.events.size(), 2u);
    EXPECT_EQ(handler.events[1].first, "Pieces");

    // No line feed and the sender keeps the connection open: processed once the receive timeout passes.
    server.reset();
    options.receiveTimeout = 0.3;
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    // Before the connect: the server's clock starts at its accept, which may come before this thread runs again.
    const auto start = std::chrono::steady_clock::now();
    fd = connectTo(socketPath());
    sendAll(fd, R"({"hook_event_name":"Partial"})");
    EXPECT_EQ(readUntilClosed(fd), kOk);
    // The bound is a little below the 0.3 second timeout, to leave room for rounding of the clock
    // and the wait.
    EXPECT_GE(secondsSince(start), 0.25);
    ::close(fd);
    settle();
    // The handler outlives the replaced server and keeps its record, so the count goes on from the
    // two events above.
    ASSERT_EQ(handler.events.size(), 3u);
    EXPECT_EQ(handler.events[2].first, "Partial");
}

TEST_F(HookServerTest, APeerTricklingBytesGetsTheTimeoutOnceFromTheAcceptNotPerRead) {
    HookServer::Options options;
    options.receiveTimeout = 0.4;
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    // Before the connect: the server's clock starts at its accept, which may come before this thread runs again.
    const auto start = std::chrono::steady_clock::now();
    int fd = connectTo(socketPath());
    ASSERT_GE(fd, 0);
    // A whole object, then a space every 50 ms for up to 20 s: each read gets data well within the timeout, so a
    // deadline renewed by each read would hold the connection open until the trickle stops.
    ASSERT_TRUE(sendAll(fd, R"({"hook_event_name":"Trickle"})"));
    // Atomic because this thread sets it while the trickling thread reads it.
    std::atomic<bool> stop{false};
    std::thread trickler([&] {
        while (!stop && secondsSince(start) < 20.0) {
            // The server closes its end while this thread is still sending. Without MSG_NOSIGNAL
            // that send could raise SIGPIPE and end the whole test process; with it, send returns
            // an error and the thread stops.
            if (::send(fd, " ", 1, MSG_NOSIGNAL) != 1) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const auto reply = readUntilClosed(fd, 30);
    const double elapsed = secondsSince(start);
    stop = true;
    // Joined before the descriptor is closed, so that no late byte goes to another file that was
    // given the same number.
    trickler.join();
    ::close(fd);
    EXPECT_EQ(reply, kOk);
    EXPECT_GE(elapsed, 0.35);
    // The bound separates the two behaviours widely: a timeout counted from the accept ends near
    // 0.4 seconds, while one renewed by each read would last past the 20 seconds of trickling.
    EXPECT_LT(elapsed, 15.0) << "the deadline was renewed by each read";
    settle();
    ASSERT_EQ(handler.events.size(), 1u);
    EXPECT_EQ(handler.events[0].first, "Trickle");
}

TEST_F(HookServerTest, ASocketPathTakenByADirectoryIsLoggedAndNoServerRuns) {
    const fs::path path = Paths::home() / "taken" / "lf.sock";
    // This makes lf.sock itself a directory, and one with content, so it can be neither unlinked
    // as an old socket nor removed as an empty folder.
    fs::create_directories(path / "inside");
    // Capturing starts before the server does, because the message may be written at any moment
    // after start().
    testing::internal::CaptureStderr();
    startServer({}, path);
    // A false result means that the server gave up, so its message has been written by the time
    // the captured text is taken.
    EXPECT_FALSE(server->waitUntilListening(30));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server->state(), HookServer::State::ended);
    // A failed start must leave what was at the path alone, content included.
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    const std::string log = appLog();
    const std::string line = "[HookServer] cannot bind the hook socket " + path.string() + ": ";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_NE(log.find("could not be removed: " + std::system_category().message(EISDIR)), std::string::npos) << log;
    EXPECT_NE(err.find(line), std::string::npos);
}

// Pins the defaults, in seconds, that apply to tests and callers which pass no options of their
// own.
TEST_F(HookServerTest, DefaultReceiveTimeoutIsFiveSeconds) {
    EXPECT_EQ(HookServer::Options{}.receiveTimeout, 5.0);
    EXPECT_EQ(HookServer::Options{}.acceptRetryDelay, 0.1);
}

TEST_F(HookServerTest, StopsReadingPastOneMebibyteWithoutALineFeed) {
    HookServer::Options options;
    options.receiveTimeout = 60;  // the cap, not the timeout, must end the read
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    int fd = connectTo(socketPath());
    // Sends from its own thread because three times the cap does not have to fit in the socket's
    // buffers: once the server stops reading, send can block, and this thread must be free to read
    // the reply.
    std::thread sender([fd] { sendAll(fd, std::string(3 * HookServer::requestCapBytes, 'x')); });
    const auto start = std::chrono::steady_clock::now();
    auto reply = readUntilClosed(fd, 40);
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown just above is what lets this join return, as it wakes a sender still blocked in
    // send.
    sender.join();
    ::close(fd);
    EXPECT_EQ(reply, kOk);
    EXPECT_LT(secondsSince(start), 30.0) << "the receive timeout ended the read, not the cap";
    settle();
    // The text read up to the cap is not JSON, so it is acknowledged like other unusable input and
    // nothing is handed over.
    EXPECT_EQ(handler.total(), 0u);
}

// Fills the reading slots with unfinished requests, queues a hundred more clients behind them,
// then frees one slot and checks that the whole queue is served in order. The second half shows
// that held requests occupy no slot.
TEST_F(HookServerTest, ClientsBeyondThe32BeingReadWaitForASlotButHeldOnesDoNotCount) {
    HookServer::Options options;
    options.receiveTimeout = 60;  // only the slow clients' own ends may free a slot
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));

    std::vector<int> slow;
    for (int i = 0; i < HookServer::maxConnections; ++i) {
        slow.push_back(connectTo(socketPath()));
        // A lone brace starts a request without ending it, so the connection keeps its slot until
        // the test sends the rest.
        sendAll(slow.back(), "{");
    }
    // The slots must be taken before the next clients connect; otherwise some of those would be
    // served at once and the check that they wait would fail.
    ASSERT_TRUE(waitForReading(HookServer::maxConnections));
    // Further clients wait in the socket's queue with their lines sent; none is accepted and cut unread. The queue
    // holds a crowd: a connect that does not wait (as the relay's) is not refused for a full queue.
    std::vector<int> waiting;
    std::vector<std::string> expected;
    for (int i = 0; i < 100; ++i) {
        // With SOCK_NONBLOCK, connecting to a full queue fails at once with EAGAIN instead of
        // waiting, so a queue that is too short shows up in the ASSERT below.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed when it was made, so the copied path stays terminated although
        // only its own bytes are copied.
        std::memcpy(address.sun_path, socketPath().c_str(), socketPath().string().size());
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0)
            << "client " << i << ": " << std::strerror(errno);
        waiting.push_back(fd);
        expected.push_back("Waited" + std::to_string(i));
        sendAll(fd, R"({"hook_event_name":")" + expected.back() + "\"}\n");
    }
    // Polls with a zero timeout, which asks only about this moment. A reply, a close or a hang-up
    // would each give 1 instead of 0.
    for (int fd : waiting) {
        pollfd p{fd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 0), 0) << "a waiting client was answered or cut while every slot was taken";
    }
    // Completes the request to {}, which is answered ok, and so frees exactly one slot. The other
    // 31 clients stay unfinished until the queue has been served.
    sendAll(slow.front(), "}\n");
    EXPECT_EQ(readUntilClosed(slow.front()), kOk);
    ::close(slow.front());
    for (int fd : waiting) {
        EXPECT_EQ(readUntilClosed(fd), kOk);
        ::close(fd);
    }
    // Starts at 1 because the first slow client was finished and closed above.
    for (std::size_t i = 1; i < slow.size(); ++i) {
        sendAll(slow[i], "}\n");
        EXPECT_EQ(readUntilClosed(slow[i]), kOk);
        ::close(slow[i]);
    }
    settle();
    // The slow clients count too: each {} is delivered as an event with an empty name, so 32 and
    // 100 make 132.
    ASSERT_EQ(handler.events.size(), size_t(HookServer::maxConnections) + waiting.size());
    std::vector<std::string> names;
    for (auto& [name, payload] : handler.events)
        if (!name.empty()) names.push_back(name);
    // The exact order can be expected because the waiting clients went one after another through
    // the single free slot. The empty names are left out, as they belong to the slow clients.
    EXPECT_EQ(names, expected);

    // 32 held requests, their threads done: a further connection is served.
    std::vector<int> held;
    for (int i = 0; i < HookServer::maxConnections; ++i) {
        held.push_back(connectTo(socketPath()));
        sendAll(held.back(), R"({"hook_event_name":"PermissionRequest"})"
                             "\n");
    }
    ASSERT_TRUE(loop.runUntil([&] { return handler.permissions.size() == held.size(); }));
    EXPECT_EQ(exchange(socketPath(), R"({"hook_event_name":"Stop"})"
                                     "\n"),
              kOk);
    // Closing without sending is a possible end for a held request: the client then reads an empty
    // reply and not a default decision.
    for (auto& h : handler.permissions) h.connection->close();
    for (int fd : held) {
        EXPECT_EQ(readUntilClosed(fd), "");
        ::close(fd);
    }
}

// A client that has its reply connects again at once, perhaps before the server has finished with
// the old connection. With as many clients as slots, a late release must make the new one wait,
// not fail.
TEST_F(HookServerTest, ThirtyTwoClientsThatReconnectOnTheReplyAreNeverRefused) {
    startServer();
    ASSERT_TRUE(server->waitUntilListening(30));
    constexpr int kEach = 50;
    std::atomic<int> acknowledged{0};
    std::vector<std::thread> clients;
    for (int c = 0; c < HookServer::maxConnections; ++c)
        clients.emplace_back([&] {
            for (int i = 0; i < kEach; ++i)
                if (exchange(socketPath(), "{\"hook_event_name\":\"Stop\"}\n") == kOk) ++acknowledged;
        });
    for (auto& t : clients) t.join();
    // 32 clients with 50 requests each make 1600, and each of them must have got the ok line.
    EXPECT_EQ(acknowledged, HookServer::maxConnections * kEach);
    // The loop did not run while the clients were being joined, so the replies did not depend on
    // it. Now it must deliver one event for each acknowledged request.
    EXPECT_TRUE(loop.runUntil([&] { return handler.events.size() == size_t(acknowledged); }));
}

// Checks both sides of the length limit: 104 bytes still serve, 105 bytes end the server with one
// logged line and leave nothing on disk.
TEST_F(HookServerTest, SocketPathOf104BytesServesAnd105BytesLogsAndEnds) {
    const fs::path base = Paths::home();
    auto pathOfLength = [&](size_t length) {
        // The fixed part is the home path, one slash and the 8 bytes of "/lf.sock"; the folder
        // name of d's fills the rest. With a home path of 20 bytes, fixed is 29 and 104 needs 75
        // d's. The home path may have at most 94 bytes, or no room is left for the folder name.
        const size_t fixed = base.string().size() + 1 + std::string("/lf.sock").size();
        return base / std::string(length - fixed, 'd') / "lf.sock";
    };
    const fs::path ok = pathOfLength(104);
    ASSERT_EQ(ok.string().size(), 104u);
    startServer({}, ok);
    ASSERT_TRUE(server->waitUntilListening(30));
    EXPECT_EQ(exchange(ok, "{}\n"), kOk);
    server.reset();

    const fs::path tooLong = pathOfLength(105);
    ASSERT_EQ(tooLong.string().size(), 105u);
    testing::internal::CaptureStderr();
    startServer({}, tooLong);
    EXPECT_FALSE(server->waitUntilListening(30));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server->state(), HookServer::State::ended);
    EXPECT_FALSE(fs::exists(tooLong));
    const std::string line = "HookServer: socket path too long (105 bytes, max 104): " + tooLong.string();
    // Compared as a whole, so the message must be the only thing written to stderr and must appear
    // once.
    EXPECT_EQ(err, line + "\n");
    EXPECT_NE(appLog().find(line), std::string::npos);
}

// Replaces the lookup of the peer's user to act out a foreign user and then a failed lookup. Both
// are treated alike: the connection is closed before any reply, even the ask line.
TEST_F(HookServerTest, PeersOfAnotherUserOrUnknownAreClosedWithoutReply) {
    std::atomic<int> calls{0};
    std::atomic<bool> known{true};
    HookServer::Options options;
    // The server calls this and not the test, so what it shares with the test is atomic.
    options.peerUid = [&](int) -> std::optional<uid_t> {
        ++calls;
        if (!known) return std::nullopt;
        return ::getuid() + 1;
    };
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    EXPECT_EQ(exchange(socketPath(), R"({"hook_event_name":"PermissionRequest"})"
                                     "\n"),
              "");
    known = false;
    EXPECT_EQ(exchange(socketPath(), R"({"hook_event_name":"Stop"})"
                                     "\n"),
              "");
    // One lookup for each connection, so the second client was judged afresh and not by the first
    // one's result.
    EXPECT_EQ(calls, 2);
    // settle() cannot be used here, as its marker would be turned away like the other requests;
    // running what is pending takes its place.
    loop.runPending();
    EXPECT_EQ(handler.total(), 0u);
}

// Makes the first accept fail with a chosen error and lets later ones through. An interrupted call
// or an aborted client is retried, a shortage of descriptors or memory is retried after a pause,
// and an error that means the listening socket is unusable ends the server.
TEST_F(HookServerTest, AcceptFailuresAreRetriedUnlessTheListeningSocketIsBroken) {
    struct Case {
        int error;
        bool keepsServing;
        bool backsOff;
    } cases[] = {
        {EINTR, true, false},  {ECONNABORTED, true, false}, {EMFILE, true, true},  {ENFILE, true, true},
        {ENOBUFS, true, true}, {ENOMEM, true, true},        {EBADF, false, false}, {EINVAL, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.error));
        std::mutex mutex;
        std::vector<std::chrono::steady_clock::time_point> callTimes;
        HookServer::Options options;
        options.acceptRetryDelay = 0.05;
        options.accept = [&, error = c.error](int listenFd) {
            {
                std::lock_guard lock(mutex);
                callTimes.push_back(std::chrono::steady_clock::now());
                // The time is recorded before this check, so a size of 1 means the first call of
                // this round, the one that has to fail.
                if (callTimes.size() == 1) {
                    errno = error;
                    return -1;
                }
            }
            // Called after the lock is released: accept4 blocks until a client comes, and the test
            // takes the same mutex to read the times, so holding it here could leave both waiting.
            return ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        };
        startServer(options);
        if (c.keepsServing) {
            ASSERT_TRUE(server->waitUntilListening(30));
            EXPECT_EQ(exchange(socketPath(), R"({"hook_event_name":"Stop"})"
                                             "\n"),
                      kOk);
            EXPECT_EQ(server->state(), HookServer::State::listening);
            std::lock_guard lock(mutex);
            // One failed call and one that accepted the client. A third may already be waiting for
            // the next client, so the number is not exact.
            ASSERT_GE(callTimes.size(), 2u);
            if (c.backsOff) {
                // Slightly less than the 50 ms delay, to allow for clock rounding. For errors
                // without a pause the gap is not checked, since a slow machine can stretch it.
                EXPECT_GE(callTimes[1] - callTimes[0], std::chrono::milliseconds(45));
            }
        } else {
            // Waits for the end and not for listening, because the first accept may fail before
            // the test gets to look.
            ASSERT_TRUE(loop.runUntil([&] { return server->state() == HookServer::State::ended; }));
            EXPECT_EQ(connectTo(socketPath()), -1);
            EXPECT_NE(appLog().find("[HookServer] accept failed: " + std::string(std::strerror(c.error))),
                      std::string::npos);
        }
        // The server goes before the round ends, because its accept function refers to this
        // round's mutex and list of times.
        server.reset();
    }
    // The log covers all the rounds above, so this shows that running out of descriptors was
    // retried without an accept failure being logged.
    EXPECT_EQ(appLog().find("[HookServer] accept failed: " + std::string(std::strerror(EMFILE))), std::string::npos);
}

TEST_F(HookServerTest, DestroyingTheServerWakesConnectionsBeingRead) {
    HookServer::Options options;
    options.receiveTimeout = 60;  // only waking the reader can end it within the bound below
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    int fd = connectTo(socketPath());
    sendAll(fd, "{");
    // Without this wait the server might be destroyed before it had accepted the client, and no
    // blocked reader would have to be woken.
    ASSERT_TRUE(waitForReading(1));
    const auto start = std::chrono::steady_clock::now();
    server.reset();
    EXPECT_LT(secondsSince(start), 30.0);
    ::close(fd);
}

// Events that change nothing seen wait for the main thread's next event instead of waking it: whatever the loop
// delivers next, a message that may not wait included, first takes them in, in the order they came.
TEST_F(HookServerTest, EventsThatMayWaitAreTakenInBeforeWhateverTheLoopDeliversNext) {
    enum class Next { messageThatMayNotWait, postedWork, timer };
    for (const Next next : {Next::messageThatMayNotWait, Next::postedWork, Next::timer}) {
        SCOPED_TRACE(int(next));
        // The handler is shared by the rounds, so the events and the recheck count start again
        // from nothing; the counts below are absolute.
        handler.events.clear();
        handler.rechecks = 0;
        handler.waitingNames = {"Quiet"};
        HookServer::Options options;
        options.maxEventWait = 600;  // only the loop's next event can take them in within the test
        startServer(options);
        ASSERT_TRUE(server->waitUntilListening(30));
        for (const char* n : {"1", "2"})
            ASSERT_EQ(exchange(socketPath(), std::string(R"({"hook_event_name":"Quiet","n":)") + n + "}\n"), kOk);
        // Both queued, and one take waits for them; the loop is not woken.
        ASSERT_TRUE(loop.runUntil([&] { return handler.rechecks == 2; }, 30));
        // Two events wait, but only one piece of work does: a single take hands over whatever has
        // been queued by then.
        EXPECT_EQ(loop.waitingWork(), 1u);
        // Waiting work is not pending work: running the loop by hand finds nothing to do and
        // leaves the events where they are.
        EXPECT_EQ(loop.runPending(), 0);
        EXPECT_TRUE(handler.events.empty());

        // A value that is neither 0 nor 2, so the check below also fails if the posted function or
        // the timer never runs.
        size_t seenFirst = SIZE_MAX;
        switch (next) {
            case Next::messageThatMayNotWait:
                ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Loud\"}\n"), kOk);
                // Three events: the two quiet ones and then the loud one, which brought the others
                // with it but did not overtake them.
                ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == 3; }, 30));
                EXPECT_EQ(handler.events[2].first, "Loud");
                break;
            case Next::postedWork:
                // Records how many events had been delivered when the posted work ran. A count of
                // 2 means that the waiting events were taken in ahead of it, not after it.
                loop.post([&] { seenFirst = handler.events.size(); });
                loop.runPending();
                break;
            case Next::timer:
                loop.postAfter(1, [&] { seenFirst = handler.events.size(); });
                loop.advance(1);
                break;
        }
        if (next != Next::messageThatMayNotWait) EXPECT_EQ(seenFirst, 2u);
        ASSERT_GE(handler.events.size(), 2u);
        EXPECT_EQ(handler.events[0].second["n"], 1);
        EXPECT_EQ(handler.events[1].second["n"], 2);
        server.reset();
    }
}

TEST_F(HookServerTest, WhatWaitsIsHandedOverOnceItHasWaitedItsLongestOrTheServerStops) {
    handler.waitingNames = {"Quiet"};
    HookServer::Options options;
    options.maxEventWait = 0.05;
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Quiet\"}\n"), kOk);
    // Nothing else comes: the server posts its take.
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == 1; }, 30));

    handler.events.clear();
    server.reset();
    options.maxEventWait = 600;
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Quiet\"}\n"), kOk);
    // The reply can come before the event has been queued, so the test waits until the loop holds
    // the take before it stops the server.
    ASSERT_TRUE(loop.runUntil([&] { return loop.waitingWork() != 0; }, 30));
    server->stop();
    // Stopping turns the waiting take into ordinary pending work, so one run delivers the event
    // instead of losing it or leaving it for 600 seconds.
    EXPECT_EQ(loop.runPending(), 1);
    EXPECT_EQ(handler.events.size(), 1u);
}

TEST_F(HookServerTest, ABurstOfEventsThatMayWaitIsHandedOverOnceTheMostThatWaitHaveCome) {
    handler.waitingNames = {"Quiet"};
    HookServer::Options options;
    options.maxEventWait = 600;
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    // Sends one event fewer than the limit: with a limit of 4, i would take the values 0, 1 and 2.
    for (size_t i = 0; i + 1 < HookServer::maxWaitingEvents; ++i)
        ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Quiet\"}\n"), kOk);
    // Waits until each of these events has been queued; only then does an idle loop show that
    // being one below the limit wakes nothing.
    ASSERT_TRUE(loop.runUntil([&] { return handler.rechecks == int(HookServer::maxWaitingEvents) - 1; }, 30));
    EXPECT_EQ(loop.runPending(), 0);
    EXPECT_TRUE(handler.events.empty());
    // The last that may wait comes: all of them are handed over, in one take.
    ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Quiet\"}\n"), kOk);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == HookServer::maxWaitingEvents; }, 30));
}

// The handler takes its judgement back between judging an event and the event's queueing: it must not wait.
TEST_F(HookServerTest, AnEventWhoseJudgementIsTakenBackMeanwhileIsHandedOverAtOnce) {
    handler.waitingNames = {"Quiet"};
    // Changes the token right after the judgement, so the token that the judgement was made under
    // is out of date when the event is checked again.
    handler.afterJudging = [&] { ++handler.token; };
    HookServer::Options options;
    // Far longer than the 30 seconds the test waits below, so an event delivered in time cannot
    // have come from the longest wait running out.
    options.maxEventWait = 600;
    startServer(options);
    ASSERT_TRUE(server->waitUntilListening(30));
    ASSERT_EQ(exchange(socketPath(), "{\"hook_event_name\":\"Quiet\"}\n"), kOk);
    ASSERT_TRUE(loop.runUntil([&] { return handler.events.size() == 1; }, 30));
}
