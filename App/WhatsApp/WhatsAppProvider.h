#pragma once
// What both gateway kinds answer to, and the JSON-over-HTTP client that carries their requests. Operations fail by
// throwing WAError; groupName never fails (no name instead).
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Foundation/Json.h"

#include "App/WhatsApp/WAModels.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Task.h"

namespace lf {

struct WAQRCode {
    std::string png;
    int seconds = 0;
    bool operator==(const WAQRCode&) const = default;
};

class WhatsAppProvider {
  public:
    virtual ~WhatsAppProvider() = default;
    virtual WAGatewayKind kind() const = 0;
    virtual Task<WAStatus> status() = 0;
    virtual Task<std::optional<WAQRCode>> qrCode() = 0;
    virtual Task<void> registerWebhook(std::string url, std::string secret) = 0;
    virtual Task<std::vector<WAMessage>> recentMessages(Date since, std::optional<std::string> me) = 0;
    virtual Task<std::vector<WAMessage>> messages(std::string chat, int limit, std::optional<std::string> me) = 0;
    virtual Task<std::optional<std::string>> send(std::string text, std::string to) = 0;
    virtual Task<void> markRead(std::string chat, std::optional<std::string> lastIncoming) = 0;
    virtual Task<std::optional<std::string>> groupName(std::string jid) = 0;
};

struct WAHTTPAnswer {
    std::string body;
    int status = 0;
};

using WAQuery = std::vector<std::pair<std::string, std::string>>;

// One gateway request; callers build it as a local and pass it to call().
struct WARequest {
    std::string method;
    std::string path;  // already escaped
    WAQuery query;
    std::optional<nlohmann::json> json;
    double timeout = 10;
};

// Requests to one gateway: its base URL (with an optional path prefix) and the credential header. Redirects are
// never followed: the 3xx answer is the answer.
class WAHTTP {
  public:
    WAHTTP(std::string base, std::vector<std::pair<std::string, std::string>> headers, Http& http);

    // The request URL for a path (already escaped) and query; none when the base URL does not parse.
    std::optional<std::string> url(const std::string& path, const WAQuery& query) const;
    // Throws WAError unreachable when the URL cannot be built or the request does not complete.
    // The request must outlive the wait.
    Task<WAHTTPAnswer> call(const WARequest& request);

    // One path segment: everything but ASCII letters, digits and "-._~@" percent-encoded, byte by byte.
    static std::string pathComponent(std::string_view text);

  private:
    std::string base_;
    std::vector<std::pair<std::string, std::string>> headers_;
    Http& http_;
};

// Messages oldest first; equal dates keep the gateway's order.
void waSortByDate(std::vector<WAMessage>& messages);

}  // namespace lf
