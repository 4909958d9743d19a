#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "App/WhatsApp/WhatsAppWebhook.h"
#include "support/LoopbackClient.h"
#include "support/LoopbackHttpServer.h"
#include "support/OpenFileLimit.h"
#include "support/TempHome.h"

namespace lf {
namespace {

using K = WAHTTPParse::Kind;

// A raw TCP client: sends the parts with a pause between them, optionally closes its sending side, then reads
// until the server closes (or 5 s pass). Gives back everything read.
std::string exchange(int port, std::vector<std::string> parts, bool closeSending = false) {
    const int fd = test::loopbackClient(port);
    if (fd < 0) return "<no connection>";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ::send(fd, parts[i].data(), parts[i].size(), MSG_NOSIGNAL);
    }
    if (closeSending) ::shutdown(fd, SHUT_WR);
    std::string out;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            out += "<still open>";
            break;
        }
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::string reply(int status, const char* reason) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

TEST(WAHTTPRequestParse, CompleteIncompleteAndInvalidHeads) {
    auto done = WAHTTPRequest::parse("POST /whatsapp/x?y=1 HTTP/1.1\r\nconTent-LENGTH : 3\r\nX-A:  v \r\nbad line\r\n"
                                     "x-a: w\r\n\r\nabcEXTRA",
                                     1'000'000);
    ASSERT_EQ(done.kind, K::done);
    EXPECT_EQ(done.request->method, "POST");
    EXPECT_EQ(done.request->path, "/whatsapp/x?y=1");
    EXPECT_EQ(done.request->body, "abc");
    EXPECT_EQ(done.request->headers.at("x-a"), "w");
    EXPECT_EQ(done.request->headers.size(), 2u);

    struct Row {
        std::string bytes;
        K kind;
    };
    const std::string head16k = "POST / HTTP/1.1\r\nX: " + std::string(16384 - 20, 'a');
    for (const Row& r : std::vector<Row>{
             {"GET / HTTP/1.1\r\n\r\n", K::done},
             {"POST / HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n", K::incomplete},
             {"POST / HTTP/1.1\r\nContent-Length: 1000001\r\n\r\n", K::invalid},
             {"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", K::invalid},
             {"POST / HTTP/1.1\r\nContent-Length: 12a\r\n\r\n", K::invalid},
             {"POST / HTTP/1.1\r\nContent-Length: +2\r\n\r\nab", K::done},
             {"POST\r\n\r\n", K::invalid},
             {"POST /\xff HTTP/1.1\r\n\r\n", K::invalid},
             {"POST / HTTP/1.1\r\nHost: x\r\n", K::incomplete},
             {head16k, K::incomplete},
             {head16k + "b", K::invalid},
             {head16k + "b\r\n\r\n", K::done},
         })
        EXPECT_EQ(WAHTTPRequest::parse(r.bytes, 1'000'000).kind, r.kind) << r.bytes.substr(0, 60);
    EXPECT_EQ(WAHTTPRequest::response(404, "Not Found"), reply(404, "Not Found"));
}

TEST(WhatsAppWebhookListener, AnswersOverARealSocket) {
    test::TempHome home;
    WhatsAppWebhook hook;
    std::atomic<int> calls{0}, ready{0};
    WAHTTPRequest last;
    std::mutex m;
    hook.setOnListening([&](bool up) { ready += up ? 1 : 0; });
    hook.setOnRequest([&](const WAHTTPRequest& r) {
        std::lock_guard g(m);
        last = r;
        ++calls;
        return r.path == "/teapot" ? 500 : r.path == "/ok" ? 200 : 401;
    });
    EXPECT_FALSE(hook.start(0));
    const int port = test::unusedLoopbackPort();
    ASSERT_TRUE(hook.start(static_cast<uint16_t>(port)));
    EXPECT_EQ(hook.port(), port);

    EXPECT_EQ(exchange(port, {"POST /ok HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody"}), reply(200, "OK"));
    EXPECT_EQ(exchange(port, {"POST /no HTTP/1.1\r\nContent-", "Length: 5\r\n\r\nab", "cde"}),
              reply(401, "Unauthorized"));
    {
        std::lock_guard g(m);
        EXPECT_EQ(last.body, "abcde");
    }
    EXPECT_EQ(exchange(port, {"POST /teapot HTTP/1.1\r\n\r\n"}), reply(500, "Error"));
    EXPECT_EQ(calls.load(), 3);
    // Bad heads, too large bodies and a peer that stops half-way get 400 without the callback.
    EXPECT_EQ(exchange(port, {"NONSENSE\r\n\r\n"}), reply(400, "Bad Request"));
    EXPECT_EQ(exchange(port, {"POST /ok HTTP/1.1\r\nContent-Length: 2000000\r\n\r\n"}), reply(400, "Bad Request"));
    EXPECT_EQ(exchange(port, {"POST /ok HTTP/1.1\r\nContent-Length: 9\r\n\r\nab"}, true), reply(400, "Bad Request"));
    EXPECT_EQ(exchange(port, {std::string(16385, 'a')}), reply(400, "Bad Request"));
    EXPECT_EQ(calls.load(), 3);

    hook.setOnRequest(nullptr);
    EXPECT_EQ(exchange(port, {"POST /ok HTTP/1.1\r\n\r\n"}), reply(503, "Error"));

    // A second listener on the same port cannot start; the first one keeps serving.
    WhatsAppWebhook other;
    EXPECT_FALSE(other.start(static_cast<uint16_t>(port)));
    EXPECT_EQ(other.port(), 0);
    hook.stop();
    EXPECT_EQ(hook.port(), 0);
    EXPECT_EQ(exchange(port, {"POST /ok HTTP/1.1\r\n\r\n"}), "<no connection>");
    EXPECT_GE(ready.load(), 1);
}

TEST(WhatsAppWebhookListener, AQuietPeerIsClosedUnansweredAfterTheTimeLimit) {
    WhatsAppWebhook hook(0.3);
    std::atomic<int> calls{0};
    hook.setOnRequest([&](const WAHTTPRequest&) { return ++calls, 200; });
    const int port = test::unusedLoopbackPort();
    ASSERT_TRUE(hook.start(static_cast<uint16_t>(port)));
    EXPECT_EQ(exchange(port, {"POST /ok HTTP/1.1\r\nContent-Length: 9\r\n\r\nab"}), "");
    EXPECT_EQ(calls.load(), 0);
}

TEST(WhatsAppWebhookListener, ACrowdOfIdlePeersIsCappedAndAPostStillGetsThrough) {
    // Thousands of local peers that connect and say nothing, against the listener as the app makes it.
    constexpr std::size_t cap = 32, crowd = 5000;
    test::OpenFileLimit limit(test::openFileCount() + crowd + cap + 64);
    if (!limit.ok()) GTEST_SKIP() << "the hard limit of open files, " << limit.hardLimit() << ", is too low";
    WhatsAppWebhook hook(600);
    std::atomic<int> calls{0};
    hook.setOnRequest([&](const WAHTTPRequest&) { return ++calls, 200; });
    const int port = test::unusedLoopbackPort();
    ASSERT_TRUE(hook.start(static_cast<uint16_t>(port)));
    const std::size_t fdsBefore = test::openFileCount();
    const std::uint64_t stepsBefore = hook.connectionSteps();

    std::vector<int> idle;
    for (std::size_t i = 0; i < crowd; ++i) {
        idle.push_back(test::loopbackClient(port));
        ASSERT_GE(idle.back(), 0) << "connection " << i;
    }
    // The newest connection is served even with the crowd holding every place: it pushes out the oldest.
    const std::string post = "POST /ok HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi";
    EXPECT_EQ(exchange(port, {post}), reply(200, "OK"));
    EXPECT_EQ(calls.load(), 1);
    // Each peer cost the loop a step or two (taken, later pushed out), not a look at every other one.
    EXPECT_LE(hook.connectionSteps() - stepsBefore, 2 * crowd + 8);

    // Connections are taken in the order they were made, so the first crowd - cap + 1 were closed (the post took one
    // place) and the last cap - 1 are still held.
    const std::size_t evicted = crowd - cap + 1;
    char byte;
    for (std::size_t i = 0; i < evicted; ++i)
        ASSERT_EQ(::recv(idle[i], &byte, 1, 0), 0) << "connection " << i << " should have been closed";
    for (std::size_t i = evicted; i < crowd; ++i) {
        errno = 0;
        EXPECT_EQ(::recv(idle[i], &byte, 1, MSG_DONTWAIT), -1) << "connection " << i << " should still be held";
        EXPECT_EQ(errno, EAGAIN) << "connection " << i;
    }
    // Our own ends of the crowd are all still open; the listener holds at most its cap of the other ends.
    EXPECT_LE(test::openFileCount() - fdsBefore - crowd, cap);

    // With the held connections idle, serving posts costs the same whatever their number: a loop that looked at
    // every held connection on each wake would take hundreds of steps here.
    const std::uint64_t stepsBeforePosts = hook.connectionSteps();
    constexpr int posts = 20;
    for (int i = 0; i < posts; ++i) EXPECT_EQ(exchange(port, {post}), reply(200, "OK"));
    EXPECT_LE(hook.connectionSteps() - stepsBeforePosts, std::uint64_t{posts} * 8);
    EXPECT_EQ(calls.load(), 1 + posts);

    for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace lf
