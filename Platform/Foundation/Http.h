#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/Task.h"

namespace lf {

// Header fields in the order they were added or received. Lookups ignore the case of the name, as HTTP does.
struct HttpHeaders {
    std::vector<std::pair<std::string, std::string>> entries;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<std::pair<std::string, std::string>> list) : entries(list) {}

    void add(std::string name, std::string value) { entries.emplace_back(std::move(name), std::move(value)); }
    // The first value under this name, or nothing.
    std::optional<std::string> value(std::string_view name) const;
    std::vector<std::string> values(std::string_view name) const;
    bool contains(std::string_view name) const { return value(name).has_value(); }
    bool operator==(const HttpHeaders&) const = default;
};

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    HttpHeaders headers;
    std::string body;
    // Longest wait for any progress (connecting, sending or receiving); the request fails with `timeout` after it.
    // Zero or less waits for ever.
    double timeoutSeconds = 60;
    // Off by default: callers that must vet each hop see the 3xx answer and decide themselves.
    bool followRedirects = false;
    // A response body (or a streamed total) above this many bytes fails with `responseTooLarge`. Unset: no limit.
    std::optional<size_t> maxBodyBytes;
    // On: never through a proxy, whatever the environment says. Loopback addresses never go through one anyway.
    bool direct = false;
};

struct HttpError {
    enum class Kind { timeout, cancelled, connectionFailed, invalidRequest, responseTooLarge };
    Kind kind;
    std::string message;
    bool operator==(const HttpError&) const = default;
};

// An answer with any status counts as a response; `error` is set only when no complete answer arrived.
struct HttpResponse {
    int status = 0;
    HttpHeaders headers;
    std::string body;
    std::optional<HttpError> error;
};

// HTTP client on libcurl. All transfers of one client share a single worker thread that drives a curl multi
// handle: connections and TLS sessions are reused across requests, many concurrent requests (pollers, streamed
// chat answers) cost no extra threads, and time-outs and cancellation are checked in one place. Results are
// posted to the main loop (the injected one, else MainLoop::shared() as it is when the request is made), so every
// callback runs on the main thread, in the order the worker produced it.
//
// Cancellation: a cancelled request's callbacks never run, provided cancel() is called on the main thread (the
// flag is checked again just before each posted callback runs); the transfer itself is torn down within a few
// tens of milliseconds. TLS peers are always verified. Header values and bodies are never logged.
class Http {
  public:
    using Callback = std::function<void(HttpResponse)>;
    using ResponseHandler = std::function<void(int status, const HttpHeaders& headers)>;
    using ChunkHandler = std::function<void(std::string_view bytes)>;
    using CompletionHandler = std::function<void(std::optional<HttpError> error)>;

    // The loop must outlive the client. Without one, each request posts to MainLoop::shared().
    explicit Http(MainLoop* loop = nullptr);
    // Requests still in flight are aborted and answered with a `cancelled` error.
    ~Http();
    Http(const Http&) = delete;
    Http& operator=(const Http&) = delete;

    // The process's client; never destroyed, so it can be used until exit.
    static Http& shared();

    // Calls back exactly once on the main thread with the whole answer, unless cancelled first.
    CancelHandle send(HttpRequest request, Callback callback);

    // Inside a Task: `HttpResponse r = co_await http.fetch(request);`. Cancelling the task cancels the request.
    CallbackAwait<HttpResponse> fetch(HttpRequest request) {
        return awaitCallback<HttpResponse>(
            [this, request = std::move(request)](std::function<void(HttpResponse)> done) {
                return send(request, std::move(done));
            });
    }

    // Delivers the status and headers once, then the body in order as it arrives, then completion (nullopt on
    // success). On failure before an answer, only onComplete runs. Nothing runs after cancellation.
    CancelHandle stream(HttpRequest request, ResponseHandler onResponse, ChunkHandler onChunk,
                        CompletionHandler onComplete);

    // Test support only: requests whose scheme, host and port match `origin` (such as "https://api.anthropic.com")
    // go to `base` instead (such as "http://127.0.0.1:8123", optionally with a path prefix), keeping their path and
    // query. Process-wide and thread-safe. Returns false when either address cannot be parsed.
    static bool setHostOverride(const std::string& origin, const std::string& base);
    static void removeHostOverride(const std::string& origin);
    static void clearHostOverrides();
    // Test support only: how many times the client's thread woke to look at its transfers.
    uint64_t threadPasses() const { return passes_.load(std::memory_order_relaxed); }

  private:
    struct Transfer;
    void run();
    void start(std::unique_ptr<Transfer> transfer);
    void deliverImmediately(std::unique_ptr<Transfer> transfer, HttpError error);

    MainLoop* loop_;
    void* multi_ = nullptr;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Transfer>> incoming_;
    bool stopping_ = false;
    std::atomic<uint64_t> passes_{0};
    std::thread thread_;
};

}  // namespace lf
