/*
 * Turns the provider calls into HTTP requests to the gateway and its JSON answers into the app's
 * own types. Except for status(), the calls take the device id from deviceId(), which runs
 * device() once and then answers from deviceId_; status() runs device() anew and so also refreshes
 * that id. Answers pass check(), which throws a WAError, before a WAGOWA reader parses them; the
 * login picture is instead tested in place. Message lists are sorted by date before they are
 * returned.
 */
#include "App/WhatsApp/GOWAProvider.h"

#include "App/WhatsApp/WAReaders.h"
#include "Platform/Foundation/Crypto.h"

namespace lf {

namespace {

// A credential must have the form user:password. One without a colon counts as none, so the
// requests then go out with no Authorization header.
std::vector<std::pair<std::string, std::string>> authHeaders(const std::optional<std::string>& credential) {
    if (!credential || credential->find(':') == std::string::npos) return {};
    return {{"Authorization", "Basic " + Crypto::base64Encode(Crypto::ByteView(*credential))}};
}

}  // namespace

GOWAProvider::GOWAProvider(std::string base, std::optional<std::string> basicAuth, Http& http)
    : http_(std::move(base), authHeaders(basicAuth), http) {}

// A 401 has two meanings here, told apart by the error code in the body: the WhatsApp login is
// absent, or the gateway refused the credential.
void GOWAProvider::check(const WAHTTPAnswer& a) {
    if (a.status == 401) {
        if (WAGOWA::errorCode(a.body) == std::optional<std::string>("AUTHENTICATION_ERROR"))
            throw WAError(WAError::Kind::notLoggedIn);
        throw WAError(WAError::Kind::unauthorized);
    }
    if (a.status >= 200 && a.status <= 299) return;
    // The error carries the gateway's own code when the body has one, else the status, such as
    // "HTTP 503".
    throw WAError::refused(WAGOWA::errorCode(a.body).value_or("HTTP " + std::to_string(a.status)));
}

// Asks for the device list and takes the device that the reader finds, else creates one under
// createdDevice. A new device is reported as needsQR without another request. deviceId_ is set
// only after check() passed, so a refused creation is tried again on the next call.
Task<std::pair<std::string, WAStatus>> GOWAProvider::device() {
    WARequest rq1{"GET", "/devices", {}, std::nullopt, 10};
    WAHTTPAnswer list = co_await http_.call(rq1);
    check(list);
    if (auto found = WAGOWA::device(list.body)) {
        deviceId_ = found->first;
        co_return *found;
    }
    nlohmann::json body = {{"device_id", createdDevice}};
    WARequest rq2{"POST", "/devices", {}, std::move(body), 10};
    WAHTTPAnswer created = co_await http_.call(rq2);
    check(created);
    deviceId_ = createdDevice;
    co_return std::make_pair(std::string(createdDevice), WAStatus{WAStatus::State::needsQR, std::nullopt});
}

Task<std::string> GOWAProvider::deviceId() {
    if (deviceId_) co_return *deviceId_;
    auto found = co_await device();
    co_return found.first;
}

Task<WAStatus> GOWAProvider::status() {
    auto found = co_await device();
    co_return found.second;
}

// Gives nothing when the device is logged in already, when the answer names no picture, or when
// the picture can't be fetched as PNG. Other refusals of the login request throw.
Task<std::optional<WAQRCode>> GOWAProvider::qrCode() {
    const std::string id = co_await deviceId();
    std::string path = "/devices/" + WAHTTP::pathComponent(id) + "/login";
    WARequest rq3{"GET", std::move(path), {}, std::nullopt, 45};
    WAHTTPAnswer login = co_await http_.call(rq3);
    // Has to come before check(), which would throw if this code arrived with a status outside
    // 2xx.
    if (WAGOWA::errorCode(login.body) == std::optional<std::string>("ALREADY_LOGGED_IN")) co_return std::nullopt;
    check(login);
    auto location = WAGOWA::qrPath(login.body);
    if (!location) co_return std::nullopt;
    WARequest rq4{"GET", location->first, {}, std::nullopt, 10};
    WAHTTPAnswer image = co_await http_.call(rq4);
    static const std::string signature("\x89PNG", 4);
    // An error page must not be passed on as a picture, so the first four bytes are compared too.
    // A body shorter than that compares as different and does not throw.
    if (image.status != 200 || image.body.compare(0, 4, signature) != 0) co_return std::nullopt;
    // Twice the number that came with the path, less 5, but at least 20: 30 gives 55, while 10
    // would give 15 and is raised to 20.
    co_return WAQRCode{std::move(image.body), std::max(20, 2 * location->second - 5)};
}

// The strings come by value because the coroutine still needs them after its first suspension,
// when a caller's temporaries may be gone.
Task<void> GOWAProvider::registerWebhook(std::string url, std::string secret) {
    const std::string id = co_await deviceId();
    std::string path = "/devices/" + WAHTTP::pathComponent(id) + "/webhook";
    nlohmann::json body = {{"webhook_url", url}, {"webhook_secret", secret}, {"webhook_events", "message"}};
    WARequest rq5{"PATCH", std::move(path), {}, std::move(body), 10};
    WAHTTPAnswer a = co_await http_.call(rq5);
    check(a);
}

// Makes one request for the chats and one more for each chat with news. A single refused request
// throws, and the messages gathered so far are lost with it.
Task<std::vector<WAMessage>> GOWAProvider::recentMessages(Date since, std::optional<std::string> me) {
    const std::string id = co_await deviceId();
    WAQuery query{{"limit", "20"}, {"device_id", id}};
    WARequest rq6{"GET", "/chats", std::move(query), std::nullopt, 10};
    WAHTTPAnswer list = co_await http_.call(rq6);
    check(list);
    auto chats = WAGOWA::chats(list.body);
    // Bounds the number of follow-up requests. The cut comes before the date test, so chats
    // without news count towards the eight.
    if (chats.size() > 8) chats.resize(8);
    std::vector<WAMessage> out;
    const std::string start = formatISO8601(since);
    for (const auto& chat : chats) {
        if (!(chat.last > since)) continue;
        std::string path = "/chat/" + WAHTTP::pathComponent(chat.jid) + "/messages";
        WAQuery q{{"limit", "10"}, {"start_time", start}, {"device_id", id}};
        WARequest rq7{"GET", std::move(path), std::move(q), std::nullopt, 10};
        WAHTTPAnswer a = co_await http_.call(rq7);
        check(a);
        for (auto& m : WAGOWA::messages(a.body, me)) {
            // Only groups get the name from the chat list, and a name the message already has is
            // kept.
            if (WAJID::isGroup(chat.jid) && !m.chatName && !chat.name.empty()) m.chatName = chat.name;
            out.push_back(std::move(m));
        }
    }
    waSortByDate(out);
    co_return out;
}

Task<std::vector<WAMessage>> GOWAProvider::messages(std::string chat, int limit, std::optional<std::string> me) {
    const std::string id = co_await deviceId();
    std::string path = "/chat/" + WAHTTP::pathComponent(chat) + "/messages";
    WAQuery q{{"limit", std::to_string(limit)}, {"device_id", id}};
    WARequest rq8{"GET", std::move(path), std::move(q), std::nullopt, 10};
    WAHTTPAnswer a = co_await http_.call(rq8);
    check(a);
    auto out = WAGOWA::messages(a.body, me);
    waSortByDate(out);
    co_return out;
}

// An empty result still means that the gateway accepted the message, only without a text
// message_id; a refusal throws.
Task<std::optional<std::string>> GOWAProvider::send(std::string text, std::string to) {
    const std::string id = co_await deviceId();
    WAQuery q{{"device_id", id}};
    nlohmann::json body = {{"phone", to}, {"message", text}};
    WARequest rq9{"POST", "/send/message", std::move(q), std::move(body), 10};
    WAHTTPAnswer a = co_await http_.call(rq9);
    check(a);
    auto results = WAGOWA::results(a.body);
    if (results && results->is_object()) {
        auto it = results->find("message_id");
        if (it != results->end() && it->is_string()) co_return it->get<std::string>();
    }
    co_return std::nullopt;
}

// This gateway marks by message id, so without one nothing is sent, not even the device lookup.
Task<void> GOWAProvider::markRead(std::string chat, std::optional<std::string> lastIncoming) {
    if (!lastIncoming) co_return;
    const std::string id = co_await deviceId();
    std::string path = "/message/" + WAHTTP::pathComponent(*lastIncoming) + "/read";
    WAQuery q{{"device_id", id}};
    nlohmann::json body = {{"phone", chat}};
    WARequest rq10{"POST", std::move(path), std::move(q), std::move(body), 10};
    WAHTTPAnswer a = co_await http_.call(rq10);
    check(a);
}

// The name is optional to the caller, so a WAError from the lookup or the request becomes an empty
// result. Other exceptions still pass through.
Task<std::optional<std::string>> GOWAProvider::groupName(std::string jid) {
    if (!WAJID::isGroup(jid)) co_return std::nullopt;
    std::optional<WAHTTPAnswer> answer;
    try {
        const std::string id = co_await deviceId();
        WAQuery q{{"group_id", jid}, {"device_id", id}};
        WARequest rq11{"GET", "/group/info", std::move(q), std::nullopt, 10};
        WAHTTPAnswer a = co_await http_.call(rq11);
        check(a);
        answer = std::move(a);
    } catch (const WAError&) {
        co_return std::nullopt;
    }
    auto results = WAGOWA::results(answer->body);
    if (results && results->is_object()) co_return waNonEmpty(&(*results)["Name"]);
    co_return std::nullopt;
}

}  // namespace lf
