/*
 * Checks which HTTP requests the two gateway providers send and how they turn the answers into
 * values or a WAError. Tests set up a FakeGateway whose handler picks its answer and which logs
 * the requests as method, target and body, then run a provider's tasks to their end on a manual
 * loop. Comparing the log catches a superfluous, missing or reordered request even where the
 * result is right. A provider remembers the device or session it has found, so the order of calls
 * within a test decides which requests appear.
 */
#include <gtest/gtest.h>

#include "App/WhatsApp/GOWAProvider.h"
#include "App/WhatsApp/OpenWAProvider.h"
#include "FakeGateway.h"
#include "Platform/Foundation/Crypto.h"
#include "support/ScopedEnv.h"
#include "support/SilentListener.h"

namespace lf {
namespace {

using test::FakeGateway;
using test::GatewayReply;
using json = nlohmann::json;

// The eight bytes of the PNG signature and four of filler, 12 in all.
const std::string kPng("\x89PNG\r\n\x1a\nrest", 12);

// Runs a status call that is expected to fail and returns its error. A call that succeeds gives a
// refusal with a text no row expects, so the comparison fails. Other exception types pass through
// to the test.
WAError failureOf(ManualMainLoop& loop, std::function<Task<WAStatus>()> op) {
    try {
        test::runTask<WAStatus>(loop, op);
    } catch (const WAError& e) {
        return e;
    }
    return WAError::refused("<no failure>");
}

TEST(GOWAGateway, FirstUseCreatesTheDeviceAndTheQRCodeLivesTwiceItsDurationLessFive) {
    ManualMainLoop loop;
    Http http(&loop);
    // The handler captures this by reference, so the loop at the end can change the answer without
    // a new gateway.
    int duration = 30;
    FakeGateway gw([&](const std::string& method, const std::string& target, const httplib::Request&) -> GatewayReply {
        // The GET is matched first, which leaves the next line to answer the POST that creates the
        // device.
        if (target == "/devices" && method == "GET") return {200, R"({"results":[]})"};
        if (target == "/devices") return {200, "{}"};
        // The link names a host that is not the gateway. The provider must keep only its path and
        // ask its own base address, as the logged "GET /statics/qr.png" shows.
        if (target == "/devices/vimbel/login")
            return {200, json{{"results", {{"qr_link", "http://elsewhere:9/statics/qr.png"}, {"qr_duration", duration}}}}.dump()};
        if (target == "/statics/qr.png") return {200, kPng, "image/png"};
        return {404, ""};
    });
    GOWAProvider p(gw.base(), std::string("user:pass"), http);
    // The empty device list makes status() create a device, and one just created still has to be
    // paired.
    EXPECT_EQ(test::runTask<WAStatus>(loop, [&] { return p.status(); }),
              (WAStatus{WAStatus::State::needsQR, std::nullopt}));
    auto qr = test::runTask<std::optional<WAQRCode>>(loop, [&] { return p.qrCode(); });
    // Twice 30 less 5 is 55.
    EXPECT_EQ(qr, (WAQRCode{kPng, 55}));
    // The device list is asked for once: qrCode() goes on with the device that status() created.
    EXPECT_EQ(gw.log(), (std::vector<std::string>{"GET /devices", R"(POST /devices {"device_id":"vimbel"})",
                                                 "GET /devices/vimbel/login", "GET /statics/qr.png"}));
    // A key with a colon is sent as HTTP Basic credentials.
    EXPECT_EQ(gw.requests()[0].get_header_value("Authorization"), "Basic " + Crypto::base64Encode("user:pass"));
    EXPECT_EQ(gw.requests()[0].get_header_value("Accept"), "application/json");
    // A GET has no body and so no content type, while the POST after it declares JSON.
    EXPECT_FALSE(gw.requests()[0].has_header("Content-Type"));
    EXPECT_EQ(gw.requests()[1].get_header_value("Content-Type"), "application/json");
    // The lifetime has a floor of 20 seconds: 12 gives 19 and is raised to 20, 13 gives 21 and
    // stays, and 1 would give -3 and becomes 20.
    for (auto [d, life] : std::vector<std::pair<int, int>>{{12, 20}, {13, 21}, {1, 20}}) {
        duration = d;
        EXPECT_EQ(test::runTask<std::optional<WAQRCode>>(loop, [&] { return p.qrCode(); })->seconds, life) << d;
    }
}

// Uses a device id with a slash and a space, and a base address with a path of its own, to pin
// down how targets are put together.
TEST(GOWAGateway, RequestsOfALoggedInDeviceEscapeIdsInPaths) {
    ManualMainLoop loop;
    Http http(&loop);
    FakeGateway gw([&](const std::string& method, const std::string& full, const httplib::Request&) -> GatewayReply {
        // Cuts the three characters of "/gw", the path in the base address, so that the
        // comparisons below can do without it.
        const std::string target = full.substr(3);
        // The logged-in device comes second, so taking the first one would show at once in the
        // status and in the targets.
        if (target == "/devices")
            return {200, R"({"results":[{"id":"one","state":"x"},{"id":"d/1 x","state":"logged_in","jid":"336@s.whatsapp.net"}]})"};
        if (method == "POST" && target.rfind("/send/message", 0) == 0) return {200, R"({"results":{"message_id":"S1"}})"};
        // The name stands under a lower-case key, which groupName() does not accept. The lookup is
        // sent, yet its result below is empty.
        if (target.rfind("/group/info", 0) == 0) return {200, R"({"results":{"name":"lower"}})"};
        // This refusal means there is nothing to scan, so qrCode() must return no code instead of
        // throwing.
        if (target.find("/login") != std::string::npos) return {400, R"({"code":"ALREADY_LOGGED_IN"})"};
        return {200, "{}"};
    });
    // The base ends in a slash; the logged targets show that it is not doubled.
    GOWAProvider p(gw.base() + "/gw/", std::string("apikey-without-colon"), http);
    EXPECT_EQ(test::runTask<WAStatus>(loop, [&] { return p.status(); }),
              (WAStatus{WAStatus::State::connected, "336@s.whatsapp.net"}));
    EXPECT_EQ(test::runTask<std::optional<std::string>>(loop, [&] { return p.send("hé", "1@s.whatsapp.net"); }), "S1");
    test::runTaskVoid(loop, [&] { return p.registerWebhook("http://127.0.0.1:47823/whatsapp", "sec"); });
    test::runTaskVoid(loop, [&] { return p.markRead("1@s.whatsapp.net", std::string("A/B?")); });
    // Without a message id there is nothing to address, and this call sends no request.
    test::runTaskVoid(loop, [&] { return p.markRead("1@s.whatsapp.net", std::nullopt); });
    // The address is not a group's, so the answer is empty without asking the gateway.
    EXPECT_EQ(test::runTask<std::optional<std::string>>(loop, [&] { return p.groupName("1@s.whatsapp.net"); }),
              std::nullopt);
    EXPECT_EQ(test::runTask<std::optional<std::string>>(loop, [&] { return p.groupName("12@g.us"); }), std::nullopt);
    EXPECT_EQ(test::runTask<std::optional<WAQRCode>>(loop, [&] { return p.qrCode(); }), std::nullopt);
    const auto log = gw.log();
    // Eight calls but six requests: the read mark without an id and the name of a non-group stay
    // silent.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0], "GET /gw/devices");
    // In a query the slash of the id may stand and only the space is escaped. In a path, as in the
    // next target, the slash becomes %2F, since it would otherwise split the id into two segments.
    EXPECT_EQ(log[1], R"(POST /gw/send/message?device_id=d/1%20x {"message":"hé","phone":"1@s.whatsapp.net"})");
    EXPECT_EQ(log[2], R"(PATCH /gw/devices/d%2F1%20x/webhook {"webhook_events":"message","webhook_secret":"sec","webhook_url":"http://127.0.0.1:47823/whatsapp"})");
    EXPECT_EQ(log[3], R"(POST /gw/message/A%2FB%3F/read?device_id=d/1%20x {"phone":"1@s.whatsapp.net"})");
    EXPECT_EQ(log[4], "GET /gw/group/info?group_id=12@g.us&device_id=d/1%20x");
    EXPECT_EQ(log[5], "GET /gw/devices/d%2F1%20x/login");
    // A key without a colon cannot form Basic credentials, so no Authorization header is sent.
    EXPECT_FALSE(gw.requests()[0].has_header("Authorization"));
}

// Ten chats are listed, numbered 0 to 9 and each a second later than the one before, to show which
// are read and in what order their messages return.
TEST(GOWAGateway, RecentMessagesReadAtMostEightNewerChatsOldestFirst) {
    ManualMainLoop loop;
    Http http(&loop);
    const Date since(1'800'000'000);
    FakeGateway gw([&](const std::string&, const std::string& target, const httplib::Request&) -> GatewayReply {
        if (target == "/devices") return {200, R"({"results":[{"id":"d","state":"logged_in"}]})"};
        if (target.rfind("/chats?", 0) == 0) {
            json data = json::array();
            // Exactly at `since`, which does not count as newer.
            data.push_back({{"jid", "0@g.us"}, {"name", "Team"}, {"last_message_time", formatISO8601(since)}});
            for (int i = 1; i < 10; ++i)
                data.push_back({{"jid", std::to_string(i) + "@g.us"},
                                {"name", "Team"},
                                {"last_message_time", formatISO8601(since.addingTimeInterval(i))}});
            return {200, json{{"results", {{"data", data}}}}.dump()};
        }
        const std::string jid = target.substr(6, target.find('/', 6) - 6);
        // The higher the chat's number, the older its message: chat 1 gets 99 seconds after
        // `since` and chat 7 gets 93. stoi reads the leading digits and stops at the "@".
        json msgs = json::array({{{"id", "m" + jid}, {"chat_jid", jid},
                                  {"timestamp", formatISO8601(since.addingTimeInterval(100 - std::stoi(jid)))}}});
        return {200, json{{"results", {{"data", msgs}}}}.dump()};
    });
    GOWAProvider p(gw.base(), std::nullopt, http);
    auto got = test::runTask<std::vector<WAMessage>>(loop, [&] { return p.recentMessages(since, std::nullopt); });
    const auto log = gw.log();
    ASSERT_EQ(log.size(), 9u);  // the device lookup, the chat list and seven chats: the first is not newer
    EXPECT_EQ(log[1], "GET /chats?limit=20&device_id=d");
    EXPECT_EQ(log[2], "GET /chat/1@g.us/messages?limit=10&start_time=" + formatISO8601(since) + "&device_id=d");
    // The limit of eight covers chats 0 to 7, and chat 0 then drops out for its time. Chats 8 and
    // 9 are newer but lie beyond the limit, so 7 is the last one read.
    EXPECT_EQ(log.back().substr(0, 17), "GET /chat/7@g.us/");
    ASSERT_EQ(got.size(), 7u);
    // Chat 7 was read last but holds the oldest message, so its place in front shows that the
    // result is sorted by time and not left in reading order.
    EXPECT_EQ(got.front().id, "m7@g.us");
    EXPECT_EQ(got.front().chatName, std::optional<std::string>("Team"));
}

TEST(GOWAGateway, FailedAnswersBecomeGatewayErrors) {
    ManualMainLoop loop;
    Http http(&loop);
    // Captured by reference and replaced for each row, so one gateway and one provider serve the
    // whole table.
    GatewayReply next;
    FakeGateway gw([&](const std::string&, const std::string& target, const httplib::Request&) -> GatewayReply {
        // A client that went to this address would find a logged-in device and report success
        // instead of the expected "HTTP 302".
        if (target == "/elsewhere") return {200, R"({"results":[{"id":"d","state":"logged_in"}]})"};
        return next;
    });
    GOWAProvider p(gw.base(), std::nullopt, http);
    struct Row {
        GatewayReply reply;
        WAError error;
    };
    // The code in the body decides first: a 401 that carries one means the device is not logged
    // in, while a bare 401 means the key was rejected. Other codes become the refusal's text, and
    // a body without a readable code falls back to the HTTP status.
    for (const Row& r : std::vector<Row>{{{401, R"({"code":"AUTHENTICATION_ERROR"})"}, WAError(WAError::Kind::notLoggedIn)},
                                         {{401, ""}, WAError(WAError::Kind::unauthorized)},
                                         {{403, R"({"code":"NOPE"})"}, WAError::refused("NOPE")},
                                         {{500, R"({"code":"INTERNAL"})"}, WAError::refused("INTERNAL")},
                                         {{404, "not found", "text/plain"}, WAError::refused("HTTP 404")},
                                         {{302, ""}, WAError::refused("HTTP 302")}}) {
        next = r.reply;
        EXPECT_EQ(failureOf(loop, [&] { return p.status(); }), r.error) << r.reply.status << r.reply.body;
    }
    for (const auto& line : gw.log()) EXPECT_EQ(line, "GET /devices");  // the redirect was not followed

    // Nothing listens on this port, so the connection itself fails, which must be told apart from
    // a refusal by a gateway.
    GOWAProvider down("http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()), std::nullopt, http);
    EXPECT_EQ(failureOf(loop, [&] { return down.status(); }), WAError(WAError::Kind::unreachable));
}

// Follows one provider from an empty gateway through creating and starting a session, then through
// its other calls, and compares the whole log at the end.
TEST(OpenWAGateway, SessionsWebhooksAndChatIds) {
    ManualMainLoop loop;
    Http http(&loop);
    std::string sessions = "[]";
    std::string hooks = "[]";
    FakeGateway gw([&](const std::string& method, const std::string& target, const httplib::Request&) -> GatewayReply {
        if (target == "/api/sessions" && method == "GET") return {200, sessions};
        // The id holds a space, so the later targets must contain "s%201".
        if (target == "/api/sessions") return {200, R"({"id":"s 1","status":"created"})"};
        if (target == "/api/sessions/s%201/start") return {200, R"({"id":"s 1","status":"qr_ready"})"};
        if (target == "/api/sessions/s%201/webhooks" && method == "GET") return {200, hooks};
        if (target.find("send-text") != std::string::npos) return {200, R"({"messageId":"OW1"})"};
        // The gateway's refusal to give a code now counts as having none, not as a failure.
        if (target.find("/qr") != std::string::npos) return {400, R"({"message":"not now"})"};
        return {200, R"({"messages":[]})"};
    });
    OpenWAProvider p(gw.base(), std::string("key"), http);
    // With no session listed, status() creates one and starts it. The result comes from the
    // start's answer, "qr_ready", and not from the earlier "created".
    EXPECT_EQ(test::runTask<WAStatus>(loop, [&] { return p.status(); }),
              (WAStatus{WAStatus::State::needsQR, std::nullopt}));
    EXPECT_EQ(test::runTask<std::optional<WAQRCode>>(loop, [&] { return p.qrCode(); }), std::nullopt);
    test::runTaskVoid(loop, [&] { return p.registerWebhook("http://127.0.0.1:1/whatsapp", "sec"); });
    // The same address is now registered under an id. The second call must update that entry with
    // a PUT, its slash escaped, where the first one had created it with a POST.
    hooks = R"([{"url":"http://127.0.0.1:1/whatsapp","id":"h/1"}])";
    test::runTaskVoid(loop, [&] { return p.registerWebhook("http://127.0.0.1:1/whatsapp", "sec"); });
    test::runTask<std::vector<WAMessage>>(loop, [&] { return p.messages("336@s.whatsapp.net", 10, std::nullopt); });
    // The time is sent in milliseconds: 1.5 seconds become 1500.
    test::runTask<std::vector<WAMessage>>(loop, [&] { return p.recentMessages(Date(1.5), std::nullopt); });
    EXPECT_EQ(test::runTask<std::optional<std::string>>(loop, [&] { return p.send("yo", "12@g.us"); }), "OW1");
    // Reading is marked per chat here, so the request goes out without a message id too. The other
    // provider sends nothing in that case.
    test::runTaskVoid(loop, [&] { return p.markRead("336@s.whatsapp.net", std::nullopt); });
    const std::string hook = R"({"events":["message.received","message.sent"],"secret":"sec","url":"http://127.0.0.1:1/whatsapp"})";
    EXPECT_EQ(gw.log(), (std::vector<std::string>{
                            "GET /api/sessions",
                            R"(POST /api/sessions {"name":"vimbel"})",
                            "POST /api/sessions/s%201/start",
                            "GET /api/sessions/s%201/qr",
                            "GET /api/sessions/s%201/webhooks",
                            "POST /api/sessions/s%201/webhooks " + hook,
                            "GET /api/sessions/s%201/webhooks",
                            "PUT /api/sessions/s%201/webhooks/h%2F1 " + hook,
                            "GET /api/sessions/s%201/messages?chatId=336@c.us&limit=10&inlineMedia=false",
                            "GET /api/sessions/s%201/messages?since=1500&limit=50&inlineMedia=false",
                            R"(POST /api/sessions/s%201/messages/send-text {"chatId":"12@g.us","text":"yo"})",
                            R"(POST /api/sessions/s%201/chats/read {"chatId":"336@c.us"})",
                        }));
    EXPECT_EQ(gw.requests()[0].get_header_value("X-API-Key"), "key");

    // The ready session wins over the one named like ours; a stopped chosen session is started.
    sessions = R"([{"id":"a","name":"vimbel","status":"failed"},{"id":"b","status":"ready","phone":"331"}])";
    // A fresh provider, because `p` goes on using the session it has already found.
    OpenWAProvider q(gw.base(), std::nullopt, http);
    gw.clear();
    EXPECT_EQ(test::runTask<WAStatus>(loop, [&] { return q.status(); }), (WAStatus{WAStatus::State::connected, "331"}));
    // A ready session needs no start, so the list is the one request made.
    EXPECT_EQ(gw.log(), std::vector<std::string>{"GET /api/sessions"});
    EXPECT_FALSE(gw.requests()[0].has_header("X-API-Key"));
}

TEST(OpenWAGateway, TheSessionChosenAndWhenItIsStarted) {
    ManualMainLoop loop;
    Http http(&loop);
    std::string sessions;
    FakeGateway gw([&](const std::string& method, const std::string&, const httplib::Request&) -> GatewayReply {
        // The answer to a POST holds no session, so the provider has to fall back on the one it
        // chose from the list.
        return method == "GET" ? GatewayReply{200, sessions} : GatewayReply{200, "{}"};
    });
    struct Row {
        const char* list;
        WAStatus status;
        std::vector<std::string> requests;
    };
    // Each row gives the listed sessions, the status they lead to and the exact requests. In the
    // second, "v" is taken over the first entry because of its name, then started because it is
    // disconnected; its phone number from the list is kept.
    for (const Row& r : std::vector<Row>{
             // Neither ready, cached nor ours: the first, not started.
             {R"([{"id":"a","status":"qr_ready"},{"id":"b","status":"created"}])",
              {WAStatus::State::needsQR, std::nullopt},
              {"GET /api/sessions"}},
             // Ours, stopped: started; a start answer without a session keeps the chosen one.
             {R"([{"id":"x","status":"starting"},{"id":"v","name":"vimbel","status":"disconnected","phone":"44"}])",
              {WAStatus::State::connecting, "44"},
              {"GET /api/sessions", "POST /api/sessions/v/start"}},
         }) {
        sessions = r.list;
        gw.clear();
        // Built anew for each row, or the session remembered from the row before would hide the
        // choice under test.
        OpenWAProvider p(gw.base(), std::nullopt, http);
        EXPECT_EQ(test::runTask<WAStatus>(loop, [&] { return p.status(); }), r.status) << r.list;
        EXPECT_EQ(gw.log(), r.requests) << r.list;
    }
}

TEST(OpenWAGateway, FailedAnswersBecomeGatewayErrors) {
    ManualMainLoop loop;
    Http http(&loop);
    GatewayReply next;
    FakeGateway gw([&](const std::string&, const std::string&, const httplib::Request&) { return next; });
    OpenWAProvider p(gw.base(), std::nullopt, http);
    struct Row {
        GatewayReply reply;
        WAError error;
    };
    // Here 401 and 403 both mean a rejected key, whatever the body says. A list of messages is
    // joined with a comma and a space, and a body that is not JSON leaves the HTTP status as the
    // text. The last row expects a refusal although the gateway answers 200, because an empty id
    // is no session.
    for (const Row& r : std::vector<Row>{{{403, R"({"message":"x"})"}, WAError(WAError::Kind::unauthorized)},
                                         {{401, ""}, WAError(WAError::Kind::unauthorized)},
                                         {{400, R"({"message":["a","b"]})"}, WAError::refused("a, b")},
                                         {{500, "oops", "text/plain"}, WAError::refused("HTTP 500")},
                                         {{200, R"({"id":""})"}, WAError::refused("session")}}) {
        next = r.reply;
        // This row needs different answers to the GET and to the POST, which the single `next`
        // cannot give. The handler stays replaced from here on, so the row has to remain the last.
        if (r.reply.status == 200) {
            // An empty list leads to a creation whose answer holds no session.
            next = {200, "[]"};
            gw.setAnswer([&](const std::string& m, const std::string&, const httplib::Request&) -> GatewayReply {
                return m == "GET" ? GatewayReply{200, "[]"} : GatewayReply{200, R"({"id":""})"};
            });
        }
        EXPECT_EQ(failureOf(loop, [&] { return p.status(); }), r.error) << r.reply.status << r.reply.body;
    }
}

// The gateway's credential and the user's messages never pass a proxy the environment names, also for a gateway
// whose name the proxy rules do not know as this machine.
TEST(WhatsAppGateways, NoRequestOfEitherKindGoesThroughTheEnvironmentsProxy) {
    // The machine's own name stands in for the numeric address, which a proxy rule might exempt by
    // itself. Where the name does not lead to loopback the fake gateway could not be reached, so
    // the test is skipped.
    const std::optional<std::string> machine = test::loopbackHostName();
    if (!machine) GTEST_SKIP() << "this machine's name does not resolve to a loopback address";
    test::SilentListener proxy;
    // Both spellings of the exemption list are unset, since one inherited from the outer
    // environment could keep the requests off the proxy and let the test pass for the wrong
    // reason. The variables are in place before the client is made.
    test::ScopedEnv httpProxy("http_proxy", proxy.url()), httpsProxy("https_proxy", proxy.url()),
        allProxy("ALL_PROXY", proxy.url()), noProxy("no_proxy", std::nullopt), noProxyCaps("NO_PROXY", std::nullopt);
    ManualMainLoop loop;
    Http http(&loop);
    FakeGateway gw([](const std::string&, const std::string&, const httplib::Request&) -> GatewayReply {
        return {200, R"({"results":[]})"};
    });
    std::string base = gw.base();
    base.replace(base.find("127.0.0.1"), 9, *machine);
    GOWAProvider gowa(base, std::string("user:pass"), http);
    OpenWAProvider openwa(base, std::string("key"), http);
    for (WhatsAppProvider* provider : std::initializer_list<WhatsAppProvider*>{&gowa, &openwa}) {
        gw.clear();
        try {
            test::runTask<WAStatus>(loop, [&] { return provider->status(); });
        } catch (const WAError&) {
            // The stand-in's answers need not make sense to both kinds: only where the request went matters.
        }
        // Needed beside the count below: a provider that sent nothing at all would also leave the
        // proxy without connections.
        EXPECT_FALSE(gw.log().empty()) << "the request did not reach the gateway";
    }
    // Checked after both providers have run, so one connection from either is enough to fail.
    EXPECT_EQ(proxy.connections(), 0);
}

}  // namespace
}  // namespace lf
