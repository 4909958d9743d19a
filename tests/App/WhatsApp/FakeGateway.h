/*
 * Gives tests a local HTTP server that records requests and answers them from a replaceable
 * function, and helpers that drive a coroutine to its end on a manual loop. The server's handler
 * and the test share the log and the answer function, so one mutex guards both.
 */
#pragma once
// A gateway on 127.0.0.1 for the WhatsApp tests: every request is recorded as "METHOD target" (plus " " and the
// body when there is one) and answered by the test's function.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "App/WhatsApp/WhatsAppProvider.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "support/LoopbackHttpServer.h"

namespace lf::test {

struct GatewayReply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
};

class FakeGateway {
  public:
    using Answer = std::function<GatewayReply(const std::string& method, const std::string& target,
                                              const httplib::Request& request)>;
    explicit FakeGateway(Answer answer) : answer_(std::move(answer)) {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            GatewayReply r;
            {
                // The request is recorded before the answer is made. The lock is held while the
                // answer function runs, so that function must not call `log()`, `requests()`,
                // `clear()` or `setAnswer()`: the mutex is not recursive.
                std::lock_guard g(m_);
                log_.push_back(req.method + " " + req.target + (req.body.empty() ? "" : " " + req.body));
                requests_.push_back(req);
                r = answer_(req.method, req.target, req);
            }
            res.status = r.status;
            // A redirect points away from this gateway, so a client that follows it leaves no
            // second entry in the log.
            if (r.status == 302) res.set_header("Location", "http://127.0.0.1:1/elsewhere");
            res.set_content(r.body, r.type.c_str());
        };
        auto& s = server_.server();
        // Each pattern matches every path, but there is no route for DELETE here, so such a
        // request is not recorded.
        s.Get(".*", handler);
        s.Post(".*", handler);
        s.Put(".*", handler);
        s.Patch(".*", handler);
        server_.start();
    }
    std::string base() const { return server_.baseUrl(); }
    std::vector<std::string> log() {
        std::lock_guard g(m_);
        return log_;
    }
    std::vector<httplib::Request> requests() {
        std::lock_guard g(m_);
        return requests_;
    }
    void clear() {
        std::lock_guard g(m_);
        log_.clear();
        requests_.clear();
    }
    void setAnswer(Answer a) {
        std::lock_guard g(m_);
        answer_ = std::move(a);
    }

  private:
    std::mutex m_;
    Answer answer_;
    std::vector<std::string> log_;
    std::vector<httplib::Request> requests_;
    // Declared last so that it is destroyed first, while the members its handler uses still exist.
    LoopbackHttpServer server_;
};

// Runs a task on the loop until it ends; gives its result or rethrows what it threw.
template <class T>
T runTask(ManualMainLoop& loop, std::function<Task<T>()> make) {
    std::optional<T> out;
    std::exception_ptr error;
    bool done = false;
    // The coroutine writes to these locals by reference, so this frame must outlive it. An
    // exception is stored and `done` set on both paths, letting the loop stop before the rethrow.
    start(
        [&]() -> Task<void> {
            try {
                out = co_await make();
            } catch (...) {
                error = std::current_exception();
            }
            done = true;
        },
        loop);
    loop.runUntil([&] { return done; }, 30);
    if (error) std::rethrow_exception(error);
    return std::move(*out);
}

inline void runTaskVoid(ManualMainLoop& loop, std::function<Task<void>()> make) {
    // A bool stands in for the result because `std::optional<void>` is not allowed.
    runTask<bool>(loop, [make]() -> Task<bool> {
        co_await make();
        co_return true;
    });
}

}  // namespace lf::test
