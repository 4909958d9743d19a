#pragma once
// Readers of what the two gateway kinds send: webhook bodies, REST answers, their signature, and the command line of
// a GOWA program the app runs. Pure functions: bad or missing input gives nothing, an empty list or the documented
// fallback, never an error.
#include "Platform/Foundation/Json.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "App/WhatsApp/WAModels.h"
#include "Platform/Foundation/Url.h"

namespace lf {

struct WAWebhookEvent {
    std::optional<WAMessage> message;  // none: ignored
    bool operator==(const WAWebhookEvent&) const = default;
};

// The value when it is a text of at least one character.
std::optional<std::string> waNonEmpty(const nlohmann::json* value);

namespace WADate {
std::optional<Date> epoch(const nlohmann::json* value);
std::optional<Date> iso(const std::optional<std::string>& text);
}  // namespace WADate

namespace WAWebhook {
WAWebhookEvent parseGOWA(const nlohmann::json& body, const std::optional<std::string>& me, Date now);
WAWebhookEvent parseOpenWA(const nlohmann::json& body, const std::optional<std::string>& me, Date now);
WAMedia gowaMedia(const nlohmann::json& payload);
WAMedia openwaMedia(std::string_view type, const std::optional<std::string>& filename);
// "sha256=" and the lower-case hex HMAC-SHA256 of the body under the secret.
std::string signature(std::string_view body, std::string_view secret);
}  // namespace WAWebhook

struct WAChatEntry {
    std::string jid;
    std::string name;
    Date last;
    bool operator==(const WAChatEntry&) const = default;
};

struct WAOpenWASession {
    std::string id;
    std::string status;
    std::optional<std::string> phone;
    bool operator==(const WAOpenWASession&) const = default;
};

namespace WAGOWA {
std::optional<nlohmann::json> results(std::string_view data);
std::optional<std::pair<std::string, WAStatus>> device(std::string_view data);
std::optional<std::pair<std::string, int>> qrPath(std::string_view data);
std::vector<WAChatEntry> chats(std::string_view data);
std::vector<WAMessage> messages(std::string_view data, const std::optional<std::string>& me);
WAMedia gowaStoredMedia(const std::optional<std::string>& type, const std::optional<std::string>& filename);
std::optional<std::string> errorCode(std::string_view data);
std::vector<std::string> launchArguments(const Url& url);
}  // namespace WAGOWA

namespace WAOpenWA {
std::optional<WAOpenWASession> session(const nlohmann::json& value);
WAStatus status(const WAOpenWASession& session);
std::optional<std::string> qrPNG(std::string_view data);
std::vector<WAMessage> messages(std::string_view data, const std::optional<std::string>& me);
std::optional<std::string> errorMessage(std::string_view data);
}  // namespace WAOpenWA

// Parses a body as JSON without throwing; discarded (is_discarded()) when it is not JSON.
nlohmann::json waParse(std::string_view data);

}  // namespace lf
