/*
 * Runs an HTTP server on a loopback address inside a test and answers GET and POST requests from
 * what the test has set up. Answers are registered by route, written as method, space and path,
 * and the client under test is pointed at baseUrl(). Requests come in on the server's threads
 * while the test runs on its own, so one mutex guards the log, the routes and the piece queue. On
 * a streamed route the response sleeps on the condition variable until feed(), end() or abort()
 * queues a piece.
 */
#pragma once
// A loopback server that speaks the chat protocols: scripted streamed answers the test feeds piece by piece,
// and canned answers for every other request, with what each request carried kept for the test to read.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/LoopbackHttpServer.h"

namespace lf::test {

struct SeenRequest {
    std::string method, path;
    httplib::Headers headers;
    std::string body;
    // A body that is not JSON gives a discarded value instead of an exception, so callers can
    // check is_object() before reading from it.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

// One server-sent-event data line carrying a content fragment.
inline std::string sseLine(const std::string& fragment) {
    // Going through JSON escapes quotes and line breaks, so a fragment can't split the line. "Hi"
    // becomes data: {"choices":[{"delta":{"content":"Hi"}}]}.
    return "data: " + nlohmann::json{{"choices", {{{"delta", {{"content", fragment}}}}}}}.dump() + "\n";
}

class ChatServer {
  public:
    struct Canned {
        int status = 200;
        std::string body;
        std::string type = "application/json";
    };
    // What a streamed answer does next.
    struct Piece {
        enum class Kind { bytes, end, abort } kind = Kind::bytes;
        std::string bytes;
    };

    ChatServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            Canned canned;
            bool streamed = false;
            std::function<Canned(const SeenRequest&)> respond;
            {
                std::lock_guard lock(mutex_);
                seen_.push_back({req.method, req.path + (req.params.empty() ? "" : "?" + query(req)), req.headers, req.body});
                // Routes match without the query string. A responder wins over canned answers,
                // they win over streaming, and the rest gets a 404. With one canned answer on a
                // streamed route, the first request takes it and the second one streams.
                auto& queue = canned_[req.method + " " + req.path];
                auto responder = responders_.find(req.method + " " + req.path);
                if (responder != responders_.end()) {
                    respond = responder->second;
                } else if (!queue.empty()) {
                    canned = queue.front();
                    queue.pop_front();
                } else if (streamPaths_.count(req.method + " " + req.path)) {
                    streamed = true;
                } else {
                    canned = {404, R"({"error":{"message":"no such thing"}})"};
                }
            }
            // Called with the lock released, so a responder may block or call seen() without a
            // deadlock. The path it gets lacks the query string that the logged request has.
            if (respond) canned = respond(SeenRequest{req.method, req.path, req.headers, req.body});
            if (!streamed) {
                res.status = canned.status;
                res.set_content(canned.body, canned.type);
                return;
            }
            res.status = 200;
            // Runs after the handler has returned, so it captures only this. Returning false
            // breaks the connection off, while done() ends the body properly; 20 seconds without a
            // piece also break it off.
            res.set_chunked_content_provider("text/event-stream", [this](size_t, httplib::DataSink& sink) {
                for (;;) {
                    Piece piece;
                    {
                        std::unique_lock lock(mutex_);
                        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !pieces_.empty() || stopping_; }))
                            return false;
                        if (stopping_) return false;
                        piece = pieces_.front();
                        pieces_.pop_front();
                    }
                    if (piece.kind == Piece::Kind::abort) return false;
                    if (piece.kind == Piece::Kind::end) {
                        sink.done();
                        return true;
                    }
                    sink.write(piece.bytes.data(), piece.bytes.size());
                }
            });
        };
        server_.server().Get(".*", handler);
        server_.server().Post(".*", handler);
        server_.start();
    }
    // Wakes a response that is waiting for a piece; otherwise stopping server_ could be held up
    // until the 20-second wait runs out.
    ~ChatServer() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        cv_.notify_all();
    }

    std::string baseUrl() const { return server_.baseUrl(); }
    // "POST /v1/chat/completions" answers with the fed pieces when nothing is canned for it.
    void streamOn(const std::string& route) {
        std::lock_guard lock(mutex_);
        streamPaths_.insert(route);
    }
    // Each canned answer serves one request, in the order added.
    void can(const std::string& route, Canned canned) {
        std::lock_guard lock(mutex_);
        canned_[route].push_back(std::move(canned));
    }
    // Answers every request of the route through fn, called on the server's threads.
    void respondWith(const std::string& route, std::function<Canned(const SeenRequest&)> fn) {
        std::lock_guard lock(mutex_);
        responders_[route] = std::move(fn);
    }
    void feed(std::string bytes) { push({Piece::Kind::bytes, std::move(bytes)}); }
    void end() { push({Piece::Kind::end, ""}); }
    void abort() { push({Piece::Kind::abort, ""}); }
    std::vector<SeenRequest> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    static std::string query(const httplib::Request& req) {
        std::string q;
        for (const auto& [k, v] : req.params) q += (q.empty() ? "" : "&") + k + "=" + v;
        return q;
    }
    void push(Piece piece) {
        {
            std::lock_guard lock(mutex_);
            pieces_.push_back(std::move(piece));
        }
        cv_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<SeenRequest> seen_;
    std::map<std::string, std::deque<Canned>> canned_;
    std::set<std::string> streamPaths_;
    std::map<std::string, std::function<Canned(const SeenRequest&)>> responders_;
    // One queue for all streams: pieces fed before the request arrives wait here, and two open
    // streams would split them between them.
    std::deque<Piece> pieces_;
    bool stopping_ = false;
    LoopbackHttpServer server_;  // last: stopped first, before what its handlers read
};

}  // namespace lf::test
