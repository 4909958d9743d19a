/*
 * Exercises the HTTP client against real servers on the loopback interface. Handlers run on server
 * threads, the client has a thread of its own, and answers are delivered on a main loop that moves
 * only when the test drives it, so a test can decide when a queued answer arrives. The fixture's
 * handlers copy requests into a list under a mutex; atomic flags tell the test that an answer is
 * being held and tell the handler to let it go. Local flags that a handler uses are declared
 * before its server, so they are destroyed after it.
 */
#include "Platform/Foundation/Http.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Platform/Foundation/ManualMainLoop.h"
#include "Platform/Foundation/Task.h"
#include "support/LoopbackHttpServer.h"
#include "support/ScopedEnv.h"
#include "support/SilentListener.h"

using namespace lf;
using Kind = HttpError::Kind;

namespace {

using namespace std::chrono_literals;

// Waits (on a server thread) until pred holds; the limit only bounds a failing run.
bool waitFor(const std::function<bool()>& pred) {
    // The steady clock is not moved by changes to the system time, so the 20 s limit holds.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    // The condition is tested before the deadline, so one that already holds returns true without
    // sleeping.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A copy of what a handler received, so the test can examine it after the handler has returned and
// the server's own request object is gone.
struct SeenRequest {
    std::string method, path, body;
    httplib::Headers headers;
    httplib::Params params;
};

// Member order matters. Members are destroyed in reverse, so the client goes first, then the
// server, then the loop the client was given, and last the flags, list and mutex that the handlers
// use.
class HttpTest : public ::testing::Test {
  protected:
    HttpTest() {
        auto& s = server.server();
        // Answers with the request's own method and body, which lets a test compare both
        // directions. The status query parameter picks the status, so ?status=404 yields a 404
        // with the usual body; without it the status is 200.
        auto echo = [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
            res.set_header("X-Reply-Method", req.method);
            // set_header adds instead of replacing, so the answer carries two separate Set-Cookie
            // lines.
            res.set_header("Set-Cookie", "a=1");
            res.set_header("Set-Cookie", "b=2");
            res.set_content("echo:" + req.body, "text/plain");
        };
        // Matches /echo, /echo/ and anything below it such as /echo/deeper, but not /echoes.
        const char* echoPaths = R"(/echo(/.*)?)";
        s.Get(echoPaths, echo);
        s.Post(echoPaths, echo);
        s.Put(echoPaths, echo);
        s.Patch(echoPaths, echo);
        s.Delete(echoPaths, echo);
        s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(std::string(10000, 'x'), "text/plain");
        });
        s.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo", 302); });
        // Holds the answer until the test releases it.
        s.Get("/hold", [this](const httplib::Request& req, httplib::Response& res) {
            // Recorded before held is raised, so a test that sees the flag also finds the request
            // in the list.
            record(req);
            held = true;
            waitFor([this] { return release.load(); });
            res.set_content("late", "text/plain");
        });
        // The routes are all registered before the server starts to take requests.
        server.start();
    }
    ~HttpTest() override {
        // Runs before the members are destroyed. A handler still waiting in /hold would otherwise
        // keep its server thread busy for up to 20 s.
        release = true;
        // Overrides are set through static functions and so are not tied to this fixture's client;
        // left in place, they would redirect requests of later tests.
        Http::clearHostOverrides();
    }

    // Called on server threads while the test may be reading the list, hence the lock.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex);
        seen.push_back({req.method, req.path, req.body, req.headers, req.params});
    }
    // Returns a copy made under the lock, so the caller can go through it while handlers add more.
    std::vector<SeenRequest> seenRequests() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Sends and drives the loop until the answer arrives; the callback must run on the main thread.
    HttpResponse fetch(HttpRequest request) {
        // Empty until the callback has run; the loop below uses that as its end condition.
        std::optional<HttpResponse> got;
        bool onMain = false;
        http.send(std::move(request), [&](HttpResponse r) {
            onMain = loop.isMainThread();
            got = std::move(r);
        });
        // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
        // After a time-out the caller gets a default HttpResponse and the failure is already
        // recorded.
        EXPECT_TRUE(loop.runUntil([&] { return got.has_value(); }, 30));
        EXPECT_TRUE(onMain);
        return got.value_or(HttpResponse{});
    }

    std::string url(const std::string& path) const { return server.baseUrl() + path; }

    std::mutex mutex;
    std::vector<SeenRequest> seen;
    // Neither flag is ever lowered again: once release is true, a later /hold request in the same
    // test is answered at once.
    std::atomic<bool> held{false};
    std::atomic<bool> release{false};
    ManualMainLoop loop;
    test::LoopbackHttpServer server;
    Http http{&loop};
};

TEST_F(HttpTest, RequestsArriveAsSentAndAnswersComeBackWhole) {
    struct Case {
        std::string method;
        std::string query;
        HttpHeaders headers;
        std::string body;
        int status;
        // nullopt means that the server must not see the header at all, not that its value is
        // ignored.
        std::optional<std::string> contentTypeSeen;
    };
    const std::vector<Case> cases = {
        {"GET", "?status=404", {{"Accept", "application/json"}}, "", 404, std::nullopt},
        {"POST",
         "?status=201",
         {{"Content-Type", "application/json"}, {"X-One", "1"}, {"X-Two", "two words"}},
         R"({"a":1})",
         201,
         "application/json"},
        // No Content-Type was given, so none may be invented for the body.
        {"PUT", "", {{"X-One", "1"}}, "raw bytes", 200, std::nullopt},
        {"PATCH", "?status=202", {}, "patch", 202, std::nullopt},
        {"DELETE", "?status=204", {}, "", 204, std::nullopt},
        {"POST", "", {}, "", 200, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + c.query);
        // The list keeps growing over the rows, so each row compares against the count before it.
        // Exactly one more entry also shows that the request was not sent twice.
        const size_t before = seenRequests().size();
        HttpRequest request{.method = c.method, .url = url("/echo" + c.query), .headers = c.headers, .body = c.body};
        HttpResponse r = fetch(request);
        // An HTTP error status is still an answer: the 404 row must come back with a status and no
        // error.
        ASSERT_FALSE(r.error) << r.error->message;
        EXPECT_EQ(r.status, c.status);
        // A 204 answer has no body on the wire, even though the handler set one.
        if (c.status != 204) {
            EXPECT_EQ(r.body, "echo:" + c.body);
        }
        // The handler wrote X-Reply-Method and Content-Type; asking in other letter cases checks
        // that the lookup ignores case.
        EXPECT_EQ(r.headers.value("x-reply-method"), c.method);
        EXPECT_EQ(r.headers.value("CONTENT-TYPE"), "text/plain");
        // Repeated headers stay separate values in the order sent, not joined into one.
        EXPECT_EQ(r.headers.values("set-cookie"), (std::vector<std::string>{"a=1", "b=2"}));

        auto all = seenRequests();
        ASSERT_EQ(all.size(), before + 1);
        const SeenRequest& s = all.back();
        EXPECT_EQ(s.method, c.method);
        EXPECT_EQ(s.body, c.body);
        for (const auto& [name, value] : c.headers.entries) {
            auto it = s.headers.find(name);
            ASSERT_NE(it, s.headers.end()) << name;
            EXPECT_EQ(it->second, value);
        }
        auto ct = s.headers.find("Content-Type");
        EXPECT_EQ(ct == s.headers.end() ? std::nullopt : std::optional(ct->second), c.contentTypeSeen);
        // With Expect a client asks for a go-ahead before it sends the body, which would cost an
        // extra wait; none may be added.
        EXPECT_EQ(s.headers.count("Expect"), 0u);
    }
}

TEST_F(HttpTest, StreamDeliversEachChunkOnTheMainThreadBeforeTheServerSendsTheNext) {
    // Written on the main thread and read by the server's handler, which uses it to decide when to
    // send the next event.
    std::atomic<int> delivered{0};
    std::atomic<bool> lockstepHeld{true};
    test::LoopbackHttpServer sse;
    sse.server().Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        // One call of the provider sends all four events. If the client kept chunks back until the
        // answer was complete, delivered would stay 0, the first wait would run out and
        // lockstepHeld would turn false.
        res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 4; ++i) {
                std::string event = "data: " + std::to_string(i) + "\n\n";
                sink.write(event.data(), event.size());
                // The next event goes out only once this one reached the client's main thread.
                if (!waitFor([&] { return delivered.load() > i; })) lockstepHeld = false;
            }
            sink.done();
            return true;
        });
    });
    sse.start();

    std::vector<std::string> events;
    std::string text;
    bool allOnMain = true;
    bool completed = false;
    http.stream(
        HttpRequest{.url = sse.baseUrl() + "/events"},
        [&](int status, const HttpHeaders& headers) {
            allOnMain = allOnMain && loop.isMainThread();
            events.push_back("head " + std::to_string(status) + " " + headers.value("content-type").value_or("?"));
        },
        [&](std::string_view chunk) {
            allOnMain = allOnMain && loop.isMainThread();
            events.push_back("chunk");
            text += chunk;
            // The division counts whole events only, so a chunk ending inside one does not release
            // the server early: 13 / 9 gives 1, and 18 bytes are needed for 2.
            delivered = static_cast<int>(text.size() / 9);  // each event is 9 bytes
        },
        [&](std::optional<HttpError> error) {
            allOnMain = allOnMain && loop.isMainThread();
            events.push_back(error ? "error " + error->message : "done");
            completed = true;
        });
    ASSERT_TRUE(loop.runUntil([&] { return completed; }));
    EXPECT_TRUE(lockstepHeld);
    EXPECT_TRUE(allOnMain);
    EXPECT_EQ(text, "data: 0\n\ndata: 1\n\ndata: 2\n\ndata: 3\n\n");
    // One head, at least four chunks and one completion. There may be more, since a single event
    // can arrive in pieces.
    ASSERT_GE(events.size(), 6u);
    EXPECT_EQ(events.front(), "head 200 text/event-stream");
    EXPECT_EQ(events.back(), "done");
    // With the first and last entries checked above, this proves that the head comes once before
    // the chunks and the completion once after them.
    for (size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], "chunk");
}

TEST_F(HttpTest, TimeoutCountsIdleTimeNotTotalTime) {
    // Outlives the server, whose thread reads it until the server stops.
    std::atomic<bool> stalled{false};
    test::LoopbackHttpServer slow;
    // 25 chunks 100 ms apart: at least 2.5 s in all, but never idle for the 2 s limit (a loaded machine would have
    // to hold the sender back for 1.9 s).
    slow.server().Get("/steady", [](const httplib::Request&, httplib::Response& res) {
        // Not a compressible type, so the server sends each write at once.
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 25; ++i) {
                std::this_thread::sleep_for(100ms);
                sink.write("x", 1);
            }
            sink.done();
            return true;
        });
    });
    slow.server().Get("/stall", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            sink.write("first", 5);
            waitFor([&] { return stalled.load(); });
            sink.done();
            return true;
        });
    });
    slow.start();

    // The total is longer than the limit, so this would fail if the time-out covered the whole
    // transfer.
    HttpResponse steady = fetch({.url = slow.baseUrl() + "/steady", .timeoutSeconds = 2.0});
    ASSERT_FALSE(steady.error) << steady.error->message;
    EXPECT_EQ(steady.body, std::string(25, 'x'));

    // Silent from the start: no answer at all within the limit (the server holds it until the test ends).
    const auto start = std::chrono::steady_clock::now();
    HttpResponse silent = fetch({.url = url("/hold"), .timeoutSeconds = 0.2});
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ASSERT_TRUE(silent.error);
    EXPECT_EQ(silent.error->kind, Kind::timeout);
    // Not before the limit, yet well before the 20 s after which the handler would stop waiting
    // and answer on its own.
    EXPECT_GE(elapsed, 0.2);
    EXPECT_LT(elapsed, 15.0) << "waited for the held answer";

    // A stream that stalls after its first chunk ends with a time-out after that chunk.
    std::string got;
    // The outer optional says whether the completion ran, the inner one whether it brought an
    // error. A single optional could not tell "not finished" from "finished without error".
    std::optional<std::optional<HttpError>> done;
    http.stream(
        {.url = slow.baseUrl() + "/stall", .timeoutSeconds = 0.2}, [](int, const HttpHeaders&) {},
        [&](std::string_view c) { got += c; }, [&](std::optional<HttpError> e) { done = e; });
    ASSERT_TRUE(loop.runUntil([&] { return done.has_value(); }));
    // Lets the /stall handler return, so that stopping the server need not wait for it.
    stalled = true;
    EXPECT_EQ(got, "first");
    // Tests the inner optional: the completion must carry an error.
    ASSERT_TRUE(*done);
    EXPECT_EQ((*done)->kind, Kind::timeout);
}

TEST_F(HttpTest, CancelledRequestsNeverCallBack) {
    // Cancelled while the server holds the answer.
    bool heldCalled = false;
    CancelHandle held1 = http.send({.url = url("/hold")}, [&](HttpResponse) { heldCalled = true; });
    // Ensures that the request has reached the server, so the cancel below hits a transfer in
    // progress.
    ASSERT_TRUE(loop.runUntil([&] { return held.load(); }));
    held1.cancel();
    // The answer now arrives for a request that is already cancelled.
    release = true;

    // Cancelled at once, before the worker even saw it.
    bool immediateCalled = false;
    http.send({.url = url("/echo")}, [&](HttpResponse) { immediateCalled = true; }).cancel();

    // Cancelled once the answer is complete and already waiting on the main loop.
    bool postedCalled = false;
    CancelHandle posted = http.send({.url = url("/echo")}, [&](HttpResponse) { postedCalled = true; });
    std::this_thread::sleep_for(100ms);  // the loop is not run meanwhile, so the answer queues up
    posted.cancel();

    // Cancelled from the first chunk while the later chunks and the completion are already queued.
    std::atomic<bool> burstWritten{false};
    test::LoopbackHttpServer burst;
    burst.server().Get("/burst", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/octet-stream", [&](size_t, httplib::DataSink& sink) {
            for (int i = 0; i < 5; ++i) {
                sink.write("chunk", 5);
                std::this_thread::sleep_for(5ms);
            }
            sink.done();
            burstWritten = true;
            return true;
        });
    });
    burst.start();
    int chunks = 0;
    bool streamCompleted = false;
    CancelHandle streamHandle;
    // The chunk callback uses streamHandle, which is assigned only when stream returns. That works
    // because the callbacks wait for the loop, and the loop is not driven before then.
    streamHandle = http.stream(
        {.url = burst.baseUrl() + "/burst"}, [](int, const HttpHeaders&) {},
        [&](std::string_view) {
            ++chunks;
            streamHandle.cancel();
        },
        [&](std::optional<HttpError>) { streamCompleted = true; });
    // Unlike runUntil, waitFor does not drive the loop, so the chunks pile up undelivered while
    // the server writes all of them.
    ASSERT_TRUE(waitFor([&] { return burstWritten.load(); }));
    // Leaves the client time to receive the end of the stream and queue the completion too.
    std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(loop.runUntil([&] { return chunks > 0; }));

    // Later requests still complete, and by the time they have, nothing cancelled has called back.
    std::this_thread::sleep_for(100ms);
    // Driving the loop for this answer also gives callbacks queued earlier their chance to run.
    HttpResponse after = fetch({.url = url("/echo")});
    EXPECT_EQ(after.status, 200);
    loop.runPending();
    EXPECT_FALSE(heldCalled);
    EXPECT_FALSE(immediateCalled);
    EXPECT_FALSE(postedCalled);
    // The first chunk cancelled the stream, so whatever was queued behind it has to be dropped,
    // including the completion.
    EXPECT_EQ(chunks, 1);
    EXPECT_FALSE(streamCompleted);
}

// Each row maps an origin to the fixture's server plus a base path and checks which path arrives
// there. Names under .test are reserved and do not resolve publicly, so an answer shows that the
// override was used.
TEST_F(HttpTest, HostOverrideSendsMatchingOriginsToTheLoopbackServer) {
    struct Case {
        std::string origin, basePath, requestUrl, expectedPath;
    };
    // Host names match in any letter case, and :443 equals no port for https. A base path of "/"
    // adds no second slash. A URL without a path counts as "/", so "/echo" and "/" give "/echo/".
    const std::vector<Case> cases = {
        {"https://api.example.test", "", "https://api.example.test/echo?status=203", "/echo"},
        {"https://api.example.test", "", "https://API.Example.TEST:443/echo?status=203", "/echo"},
        {"https://api.example.test", "/", "https://api.example.test/echo?status=203", "/echo"},
        {"http://hooks.example.test:8080", "/echo", "http://hooks.example.test:8080?status=203", "/echo/"},
        {"https://api.example.test", "/echo", "https://api.example.test/deeper?status=203", "/echo/deeper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requestUrl);
        // Several rows use the same origin, so the previous row's mapping is removed first.
        Http::clearHostOverrides();
        ASSERT_TRUE(Http::setHostOverride(c.origin, server.baseUrl() + c.basePath));
        HttpResponse r = fetch({.url = c.requestUrl, .timeoutSeconds = 30});
        ASSERT_FALSE(r.error) << r.error->message;
        // The echo handler answers 203 only when the query arrives, so this also shows that the
        // query survives the rewriting.
        EXPECT_EQ(r.status, 203);
        ASSERT_FALSE(seenRequests().empty());
        EXPECT_EQ(seenRequests().back().path, c.expectedPath);
        // The Host header names the server really contacted, not the host in the request's URL.
        EXPECT_EQ(seenRequests().back().headers.find("Host")->second, "127.0.0.1:" + std::to_string(server.port()));
    }

    // An origin with a scheme other than http or https and a target that is no URL are both turned
    // down with false.
    EXPECT_FALSE(Http::setHostOverride("ftp://files.example.test", server.baseUrl()));
    EXPECT_FALSE(Http::setHostOverride("https://api.example.test", "not a url"));
}

TEST_F(HttpTest, HostOverrideMatchesSchemeHostAndPortExactly) {
    test::LoopbackHttpServer other;
    other.server().Get("/who", [](const httplib::Request&, httplib::Response& res) { res.set_content("B", "x/y"); });
    other.start();
    test::LoopbackHttpServer first;
    first.server().Get("/who", [](const httplib::Request&, httplib::Response& res) { res.set_content("A", "x/y"); });
    first.start();
    const std::string port = std::to_string(first.port());

    // Both names lead to the server called first, but only localhost is overridden. An answer of B
    // therefore means the override applied, and A means it did not.
    ASSERT_TRUE(Http::setHostOverride("http://localhost:" + port, other.baseUrl()));
    EXPECT_EQ(fetch({.url = "http://localhost:" + port + "/who"}).body, "B");
    EXPECT_EQ(fetch({.url = "http://127.0.0.1:" + port + "/who"}).body, "A");
    // Removal ignores the letter case of the host as well.
    Http::removeHostOverride("http://LOCALHOST:" + port);
    EXPECT_EQ(fetch({.url = "http://localhost:" + port + "/who"}).body, "A");
}

TEST_F(HttpTest, UnsafeOrMalformedRequestsAreRefusedBeforeAnyNetworkWork) {
    struct Case {
        std::string label;
        HttpRequest request;
    };
    const std::string u = url("/echo");
    // Every row has exactly one defect. The header rows use a valid URL, so the refusal can only
    // come from the header's name or value.
    const std::vector<Case> cases = {
        {"CRLF in value", {.url = u, .headers = {{"X-Key", "secret\r\nX-Evil: 1"}}}},
        {"LF in value", {.url = u, .headers = {{"X-Key", "secret\nmore"}}}},
        {"CR in value", {.url = u, .headers = {{"X-Key", "secret\rmore"}}}},
        {"CRLF in name", {.url = u, .headers = {{"X-Bad\r\nX-Evil", "1"}}}},
        {"space in name", {.url = u, .headers = {{"Bad Name", "1"}}}},
        {"empty name", {.url = u, .headers = {{"", "1"}}}},
        {"method with CRLF", {.method = "GET\r\n", .url = u}},
        {"method with space", {.method = "GE T", .url = u}},
        {"empty method", {.method = "", .url = u}},
        {"ftp scheme", {.url = "ftp://127.0.0.1/file"}},
        {"not a URL", {.url = "://nothing"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HttpResponse r = fetch(c.request);
        ASSERT_TRUE(r.error);
        EXPECT_EQ(r.error->kind, Kind::invalidRequest);
        // The message must not quote the header's value, which in real use may be a key.
        EXPECT_EQ(r.error->message.find("secret"), std::string::npos);

        // The same request goes through stream too: the refusal has to arrive in the completion
        // callback, with no head before it.
        std::optional<HttpError> streamError;
        bool head = false;
        bool done = false;
        http.stream(
            c.request, [&](int, const HttpHeaders&) { head = true; }, [](std::string_view) {},
            [&](std::optional<HttpError> e) {
                streamError = e;
                done = true;
            });
        ASSERT_TRUE(loop.runUntil([&] { return done; }));
        EXPECT_FALSE(head);
        ASSERT_TRUE(streamError);
        EXPECT_EQ(streamError->kind, Kind::invalidRequest);
    }
    // Nothing from any row, sent either way, reached the echo handler.
    EXPECT_TRUE(seenRequests().empty());
}

TEST_F(HttpTest, BodyLimitRedirectsAndFailuresAreReportedAsValues) {
    // The body is 10000 bytes, so the two requests sit on either side of the limit: 9999 is too
    // small, while exactly 10000 still fits.
    HttpResponse tooBig = fetch({.url = url("/big"), .maxBodyBytes = 9999});
    ASSERT_TRUE(tooBig.error);
    EXPECT_EQ(tooBig.error->kind, Kind::responseTooLarge);
    HttpResponse fits = fetch({.url = url("/big"), .maxBodyBytes = 10000});
    ASSERT_FALSE(fits.error) << fits.error->message;
    EXPECT_EQ(fits.body.size(), 10000u);

    HttpResponse notFollowed = fetch({.url = url("/redirect")});
    ASSERT_FALSE(notFollowed.error);
    EXPECT_EQ(notFollowed.status, 302);
    EXPECT_EQ(notFollowed.headers.value("location"), "/echo");
    // Only /echo and /hold record requests, so an empty list shows that the redirect's target was
    // not fetched.
    EXPECT_TRUE(seenRequests().empty());
    HttpResponse followed = fetch({.url = url("/redirect"), .followRedirects = true});
    ASSERT_FALSE(followed.error);
    EXPECT_EQ(followed.status, 200);
    EXPECT_EQ(followed.body, "echo:");
    EXPECT_EQ(followed.headers.values("set-cookie").size(), 2u);  // the final answer's head only

    // Nothing listens on that port, so the connection is refused and no HTTP exchange takes place.
    HttpResponse refused =
        fetch({.url = "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()) + "/", .timeoutSeconds = 2});
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->kind, Kind::connectionFailed);
    EXPECT_FALSE(refused.error->message.empty());
}

// With nothing in flight the client's thread sleeps until a request comes (it used to look every second), and a
// request then still wakes it at once; the fixture's client, idle, ends when destroyed.
TEST_F(HttpTest, AnIdleClientsThreadSleepsUntilARequestComes) {
    ASSERT_EQ(fetch({.url = url("/echo")}).status, 200);
    std::this_thread::sleep_for(50ms);  // the pass that finds the finished transfer gone
    // Read after the pause, so that the passes which finish the first transfer are not counted as
    // idle ones.
    const uint64_t idle = http.threadPasses();
    // Longer than a second, so a thread that wakes once a second would add at least one pass.
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(http.threadPasses(), idle) << "the idle client's thread woke with nothing to do";
    EXPECT_EQ(fetch({.url = url("/echo/again")}).status, 200);
    EXPECT_GT(http.threadPasses(), idle);
}

TEST_F(HttpTest, DestroyingTheClientAnswersRequestsInFlightWithCancelled) {
    // Declared outside the block, because the callback may write to it while the client is being
    // destroyed or after that.
    std::optional<HttpResponse> got;
    {
        // Shares the fixture's loop, which outlives it, so an answer posted during destruction can
        // still be delivered.
        Http local(&loop);
        local.send({.url = url("/hold")}, [&](HttpResponse r) { got = std::move(r); });
        ASSERT_TRUE(loop.runUntil([&] { return held.load(); }));
    }
    release = true;
    // Delivers the cancelled answer if it was queued on the loop and not given directly.
    loop.runPending();
    ASSERT_TRUE(got);
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->kind, Kind::cancelled);
}

}  // namespace

TEST_F(HttpTest, ATaskAwaitsAnAnswerAndCancellingTheTaskCancelsTheRequest) {
    std::optional<std::string> body;
    auto done = start([&]() -> Task<void> {
        HttpRequest request{.method = "POST", .url = url("/echo"), .body = "hi"};
        // The task is suspended here and goes on with the answer once the loop is driven, so no
        // callback is needed.
        HttpResponse r = co_await http.fetch(std::move(request));
        body = r.body;
    });
    ASSERT_TRUE(loop.runUntil([&] { return done.isDone(); }));
    EXPECT_EQ(body, "echo:hi");

    bool resumed = false;
    auto pending = start([&]() -> Task<void> {
        HttpRequest request{.url = url("/hold")};
        co_await http.fetch(std::move(request));
        // Reached only if the await hands back an answer, which a cancelled task must not see.
        resumed = true;
    });
    // The task is now suspended in its await with the request at the server.
    ASSERT_TRUE(loop.runUntil([&] { return held.load(); }));
    pending.cancel();
    release = true;
    // The condition never holds, so the loop runs for the full 0.3 s and gives the released answer
    // time to resume the task wrongly.
    loop.runUntil([] { return false; }, 0.3);
    // A cancelled task counts as done although its body did not run to the end.
    EXPECT_TRUE(pending.isDone());
    EXPECT_FALSE(resumed);
}

TEST_F(HttpTest, LoopbackAndDirectRequestsNeverGoThroughTheEnvironmentsProxy) {
    // Counts the connections it gets, so a request that wrongly takes the proxy leaves a trace.
    test::SilentListener proxy;
    const std::string proxyURL = proxy.url();
    test::ScopedEnv httpProxy("http_proxy", proxyURL), httpsProxy("https_proxy", proxyURL),
        allProxy("ALL_PROXY", proxyURL);
    const std::string port = std::to_string(server.port());
    const std::optional<std::string> machine = test::loopbackHostName();

    struct Row {
        std::string url;
        bool direct;
    };
    // Neither row asks for a direct connection: a loopback address and the name localhost must
    // skip the proxy by themselves.
    std::vector<Row> rows = {{url("/echo?a=1"), false}, {"http://localhost:" + port + "/echo?a=2", false}};
    // A name the proxy rules do not know as loopback: only a direct request skips the proxy.
    if (machine) rows.push_back({"http://" + *machine + ":" + port + "/echo?a=3", true});
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        HttpRequest request{.url = row.url, .timeoutSeconds = 10};
        request.direct = row.direct;
        HttpResponse response = fetch(request);
        EXPECT_FALSE(response.error) << response.error->message;
        EXPECT_EQ(response.body, "echo:");
    }
    // Every row arrived at the real server, which together with the count below rules out a
    // detour.
    EXPECT_EQ(seenRequests().size(), rows.size());
    EXPECT_EQ(proxy.connections(), 0);

    // The same name without the direct line does reach the proxy: the listener would have seen the ones above.
    if (!machine) GTEST_SKIP() << "this machine's name does not resolve to a loopback address";
    // Proves that the proxy settings were in force. It has to come last, since the check above
    // needs a count of zero.
    HttpResponse proxied = fetch({.url = "http://" + *machine + ":" + port + "/echo?a=4", .timeoutSeconds = 1});
    EXPECT_TRUE(proxied.error);
    EXPECT_EQ(proxy.connections(), 1);
}
