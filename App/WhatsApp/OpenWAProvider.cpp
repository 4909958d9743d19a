/*
 * Turns the provider calls into HTTP requests below one session's path. session() chooses, creates
 * or starts that session and keeps its id in sessionId_; sessionPath() runs it only while no id is
 * kept, whereas status() runs it every time. Answers pass check(), which throws a WAError, before
 * they are parsed, except for one status that qrCode() reads first. Personal chat ids are
 * rewritten by chatId() on the way out.
 */
#include "App/WhatsApp/OpenWAProvider.h"

#include <cmath>

namespace lf {

namespace {

// An empty key counts as no key, so the header is left out rather than sent blank.
std::vector<std::pair<std::string, std::string>> keyHeaders(const std::optional<std::string>& key) {
    if (!key || key->empty()) return {};
    return {{"X-API-Key", *key}};
}

}  // namespace

OpenWAProvider::OpenWAProvider(std::string base, std::optional<std::string> apiKey, Http& http)
    : http_(std::move(base), keyHeaders(apiKey), http) {}

// Both 401 and 403 mean a refused key. A missing WhatsApp login is not reported from here: it
// shows in the session's status, which status() translates.
void OpenWAProvider::check(const WAHTTPAnswer& a) {
    if (a.status == 401 || a.status == 403) throw WAError(WAError::Kind::unauthorized);
    if (a.status >= 200 && a.status <= 299) return;
    throw WAError::refused(WAOpenWA::errorMessage(a.body).value_or("HTTP " + std::to_string(a.status)));
}

// Swaps only the server part at the end of the id and keeps the user part. Group ids and ids
// already in the web form come back unchanged. WAJID::normalized() maps the server the other way.
std::string OpenWAProvider::chatId(const std::string& jid) {
    const std::string personal = "@" + std::string(WAServer::personal);
    if (jid.size() >= personal.size() && jid.compare(jid.size() - personal.size(), personal.size(), personal) == 0)
        return jid.substr(0, jid.size() - personal.size()) + "@" + std::string(WAServer::webPersonal);
    return jid;
}

// Picks a session in a fixed order: the first that is ready, then the one used before, then the
// one with our name, then the first listed. A ready session therefore wins over the remembered
// one, and sessionId_ can change from call to call.
Task<WAOpenWASession> OpenWAProvider::session() {
    WARequest rq1{"GET", "/api/sessions", {}, std::nullopt, 10};
    WAHTTPAnswer list = co_await http_.call(rq1);
    check(list);
    nlohmann::json body = waParse(list.body);
    std::vector<WAOpenWASession> sessions;
    std::optional<WAOpenWASession> named;
    if (body.is_array())
        for (const auto& e : body)
            if (auto s = WAOpenWA::session(e)) {
                sessions.push_back(*s);
                // Keeps the first match only. A name that is not text simply compares as unequal.
                if (!named && e.is_object() && e.contains("name") && e["name"] == sessionName) named = s;
            }
    // Also reached when the answer is not an array or has no entry the reader accepts.
    if (sessions.empty()) {
        nlohmann::json create = {{"name", sessionName}};
        WARequest rq2{"POST", "/api/sessions", {}, std::move(create), 10};
        WAHTTPAnswer made = co_await http_.call(rq2);
        check(made);
        auto createdSession = WAOpenWA::session(waParse(made.body));
        if (!createdSession) throw WAError::refused("session");
        // Kept before the start request, so that if the start is refused, a later session() call
        // can still recognise this session by its id.
        sessionId_ = createdSession->id;
        std::string path = "/api/sessions/" + WAHTTP::pathComponent(createdSession->id) + "/start";
        WARequest rq3{"POST", std::move(path), {}, std::nullopt, 10};
        WAHTTPAnswer started = co_await http_.call(rq3);
        check(started);
        // If the start answer can't be read as a session, the one from the creation is returned,
        // with its status from before the start.
        co_return WAOpenWA::session(waParse(started.body)).value_or(*createdSession);
    }
    std::optional<WAOpenWASession> chosen;
    for (const auto& s : sessions)
        if (s.status == "ready") {
            chosen = s;
            break;
        }
    if (!chosen && sessionId_)
        for (const auto& s : sessions)
            if (s.id == *sessionId_) {
                chosen = s;
                break;
            }
    if (!chosen) chosen = named;
    if (!chosen) chosen = sessions.front();
    sessionId_ = chosen->id;
    // Only these states need a start request. A session in another state, for example one still
    // waiting for its login, is returned as it is.
    if (chosen->status == "created" || chosen->status == "disconnected" || chosen->status == "failed") {
        std::string path = "/api/sessions/" + WAHTTP::pathComponent(chosen->id) + "/start";
        WARequest rq4{"POST", std::move(path), {}, std::nullopt, 10};
        WAHTTPAnswer started = co_await http_.call(rq4);
        check(started);
        co_return WAOpenWA::session(waParse(started.body)).value_or(*chosen);
    }
    co_return *chosen;
}

// session() either sets sessionId_ or throws, so the id is present when the path is built. The
// escaping keeps an id with special characters from changing the path.
Task<std::string> OpenWAProvider::sessionPath() {
    if (!sessionId_) {
        auto s = co_await session();
        (void)s;
    }
    co_return "/api/sessions/" + WAHTTP::pathComponent(*sessionId_);
}

// Not a plain read: it may create a session, start a stopped one or switch sessionId_ to a session
// that has become ready.
Task<WAStatus> OpenWAProvider::status() {
    auto s = co_await session();
    co_return WAOpenWA::status(s);
}

Task<std::optional<WAQRCode>> OpenWAProvider::qrCode() {
    std::string path = co_await sessionPath();
    WARequest rq5{"GET", path + "/qr", {}, std::nullopt, 10};
    WAHTTPAnswer a = co_await http_.call(rq5);
    // A 400 is taken as no code to show rather than as an error, so it must be handled before
    // check() would throw.
    if (a.status == 400) co_return std::nullopt;
    check(a);
    auto png = WAOpenWA::qrPNG(a.body);
    if (!png) co_return std::nullopt;
    co_return WAQRCode{std::move(*png), 15};
}

// Looks for a webhook with the same url first and updates it, so that registering again does not
// add a second one. The whole body is sent either way, which also renews the secret and the
// events.
Task<void> OpenWAProvider::registerWebhook(std::string url, std::string secret) {
    nlohmann::json body = {
        {"url", url}, {"events", nlohmann::json::array({"message.received", "message.sent"})}, {"secret", secret}};
    std::string path = co_await sessionPath();
    WARequest rq6{"GET", path + "/webhooks", {}, std::nullopt, 10};
    WAHTTPAnswer list = co_await http_.call(rq6);
    check(list);
    nlohmann::json hooks = waParse(list.body);
    std::optional<std::string> existing;
    if (hooks.is_array())
        for (const auto& h : hooks)
            if (h.is_object() && h.contains("url") && h["url"].is_string() && h["url"] == url) {
                // A match without a text id can't be addressed by a PUT; existing then stays empty
                // and a new webhook is posted.
                if (h.contains("id") && h["id"].is_string()) existing = h["id"].get<std::string>();
                break;
            }
    if (existing) {
        WARequest rq7{"PUT", path + "/webhooks/" + WAHTTP::pathComponent(*existing), {}, std::move(body), 10};
        WAHTTPAnswer a = co_await http_.call(rq7);
        check(a);
    } else {
        WARequest rq8{"POST", path + "/webhooks", {}, std::move(body), 10};
        WAHTTPAnswer a = co_await http_.call(rq8);
        check(a);
    }
}

// Needs a single request for all chats of the session, at most 50 messages.
Task<std::vector<WAMessage>> OpenWAProvider::recentMessages(Date since, std::optional<std::string> me) {
    std::string path = co_await sessionPath();
    // The time goes out in whole milliseconds, rounded down so that the bound never lies after
    // since: 1700000000.5 seconds becomes 1700000000500.
    const auto ms = static_cast<long long>(std::floor(since.timeIntervalSince1970() * 1000));
    WAQuery q{{"since", std::to_string(ms)}, {"limit", "50"}, {"inlineMedia", "false"}};
    WARequest rq9{"GET", path + "/messages", std::move(q), std::nullopt, 10};
    WAHTTPAnswer a = co_await http_.call(rq9);
    check(a);
    auto out = WAOpenWA::messages(a.body, me);
    waSortByDate(out);
    co_return out;
}

Task<std::vector<WAMessage>> OpenWAProvider::messages(std::string chat, int limit, std::optional<std::string> me) {
    std::string path = co_await sessionPath();
    WAQuery q{{"chatId", chatId(chat)}, {"limit", std::to_string(limit)}, {"inlineMedia", "false"}};
    WARequest rq10{"GET", path + "/messages", std::move(q), std::nullopt, 10};
    WAHTTPAnswer a = co_await http_.call(rq10);
    check(a);
    auto out = WAOpenWA::messages(a.body, me);
    waSortByDate(out);
    co_return out;
}

// An empty result means accepted but without a text messageId; a refusal throws.
Task<std::optional<std::string>> OpenWAProvider::send(std::string text, std::string to) {
    std::string path = co_await sessionPath();
    nlohmann::json body = {{"chatId", chatId(to)}, {"text", text}};
    WARequest rq11{"POST", path + "/messages/send-text", {}, std::move(body), 10};
    WAHTTPAnswer a = co_await http_.call(rq11);
    check(a);
    nlohmann::json reply = waParse(a.body);
    if (reply.is_object() && reply.contains("messageId") && reply["messageId"].is_string())
        co_return reply["messageId"].get<std::string>();
    co_return std::nullopt;
}

// Marks the whole chat, so the message id is not used and the request goes out even when there is
// none.
Task<void> OpenWAProvider::markRead(std::string chat, std::optional<std::string>) {
    std::string path = co_await sessionPath();
    nlohmann::json body = {{"chatId", chatId(chat)}};
    WARequest rq12{"POST", path + "/chats/read", {}, std::move(body), 10};
    WAHTTPAnswer a = co_await http_.call(rq12);
    check(a);
}

// A WAError becomes an empty result, since a missing name should not fail the caller. The id is
// sent without chatId(), which would leave a group id unchanged anyway.
Task<std::optional<std::string>> OpenWAProvider::groupName(std::string jid) {
    if (!WAJID::isGroup(jid)) co_return std::nullopt;
    std::optional<WAHTTPAnswer> answer;
    try {
        std::string path = co_await sessionPath();
        WARequest rq13{"GET", path + "/groups/" + WAHTTP::pathComponent(jid), {}, std::nullopt, 10};
        WAHTTPAnswer a = co_await http_.call(rq13);
        check(a);
        answer = std::move(a);
    } catch (const WAError&) {
        co_return std::nullopt;
    }
    nlohmann::json reply = waParse(answer->body);
    if (reply.is_object() && reply.contains("name")) co_return waNonEmpty(&reply["name"]);
    co_return std::nullopt;
}

}  // namespace lf
