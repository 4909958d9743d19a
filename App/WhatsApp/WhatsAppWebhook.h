#pragma once
// The loopback listener the gateway posts its webhooks to: a minimal HTTP/1.1 server on 127.0.0.1 with its own
// request parser. One request per connection, one empty-body response, then the connection closes. It does not
// judge requests: the request callback returns the status to answer with.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace lf {

struct WAHTTPRequest {
    std::string method;
    std::string path;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
    bool operator==(const WAHTTPRequest&) const = default;

    static constexpr std::size_t maxHead = 16384;
    static constexpr long long maxBody = 1'000'000;

    static struct WAHTTPParse parse(std::string_view data, long long maxBody);
    static std::string response(int status, std::string_view reason);
    static const char* reason(int status);
};

struct WAHTTPParse {
    enum class Kind { done, incomplete, invalid };
    Kind kind = Kind::incomplete;
    std::optional<WAHTTPRequest> request;
    bool operator==(const WAHTTPParse&) const = default;
};

class WhatsAppWebhook {
  public:
    using RequestHandler = std::function<int(const WAHTTPRequest&)>;
    using ListeningHandler = std::function<void(bool)>;

    // timeLimit: how long a connection may take to deliver its request before it is closed unanswered.
    // maxConnections: how many connections are held at once; a new one beyond it closes the oldest, so a crowd of
    // idle peers cannot keep the gateway's post out.
    explicit WhatsAppWebhook(double timeLimitSeconds = 10.0, std::size_t maxConnections = 32);
    ~WhatsAppWebhook();
    WhatsAppWebhook(const WhatsAppWebhook&) = delete;
    WhatsAppWebhook& operator=(const WhatsAppWebhook&) = delete;

    // (Re)starts on 127.0.0.1 at the port; false for port 0 or when the port cannot be bound. The listening callback
    // hears true once the socket listens, from the listener's thread.
    bool start(std::uint16_t port);
    void stop();
    std::uint16_t port() const { return port_; }

    void setOnRequest(RequestHandler handler);
    void setOnListening(ListeningHandler handler);

    // Connections the serve loop has looked at so far (one per event, expiry or eviction): what the loop costs,
    // independent of how many connections sit idle.
    std::uint64_t connectionSteps() const { return steps_.load(); }

  private:
    void serve(int listenFd, int wakeFd);
    RequestHandler requestHandler();
    ListeningHandler listeningHandler();

    double timeLimit_;
    std::size_t maxConnections_;
    std::atomic<std::uint64_t> steps_{0};
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int wakeFd_ = -1;
    std::thread thread_;
    std::mutex lock_;
    RequestHandler onRequest_;
    ListeningHandler onListening_;
};

}  // namespace lf
