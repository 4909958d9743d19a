/*
 * Feeds hand-written JSON to the readers for the two gateways, GOWA and OpenWA, and checks what
 * they make of it. One half covers webhook bodies, which become a message or nothing, along with
 * dates and signatures; the other covers answers to requests, such as device status, QR codes,
 * chats and message lists. The readers keep no state between calls here, so a payload can be
 * altered step by step and parsed again. Much of the weight lies on fields that are absent, empty
 * or of the wrong type.
 */
#include <gtest/gtest.h>

#include "App/WhatsApp/WAReaders.h"
#include "Platform/Foundation/Crypto.h"

namespace lf {
namespace {

using json = nlohmann::json;
// Handed to the parsers as the present time, so that a fallback date can be told from one read out
// of the payload.
const Date kNow(1'800'000'000);

json gowaBody(json payload, std::string event = "message") {
    return json{{"event", event}, {"device_id", "33612345678@s.whatsapp.net"}, {"payload", payload}};
}

TEST(WAWebhookPayloads, GOWABodies) {
    // There is no sender field, so the sender falls back to the chat id. The empty display name
    // counts as absent and gives way to from_name.
    json p = {{"id", "M1"}, {"chat_id", "120@g.us"}, {"body", "hey @33612345678"},
              {"sender_display_name", ""}, {"from_name", "Zed"}, {"timestamp", "2026-03-01T08:15:30.250Z"}};
    auto e = WAWebhook::parseGOWA(gowaBody(p), std::nullopt, kNow);
    ASSERT_TRUE(e.message);
    EXPECT_EQ(e.message->sender, "120@g.us");
    EXPECT_EQ(e.message->senderName, "Zed");
    EXPECT_EQ(e.message->date, *parseISO8601("2026-03-01T08:15:30.250Z", true));
    EXPECT_TRUE(e.message->mentionsMe);  // through device_id when no own number is known
    EXPECT_EQ(e.message->chatName, std::nullopt);

    // The body still holds the number, so only the change to a direct chat can turn the mention
    // off. The unreadable timestamp falls back to kNow, and with both image and audio present the
    // image wins.
    p["chat_id"] = "44@s.whatsapp.net";
    p["timestamp"] = "yesterday";
    p["image"] = json::object();
    p["audio"] = json::object();
    e = WAWebhook::parseGOWA(gowaBody(p), std::nullopt, kNow);
    ASSERT_TRUE(e.message);
    EXPECT_FALSE(e.message->mentionsMe);  // a direct chat never mentions
    EXPECT_EQ(e.message->date, kNow);
    EXPECT_EQ(e.message->media, WAMedia::of(WAMedia::Kind::image));

    EXPECT_FALSE(WAWebhook::parseGOWA(gowaBody(p, "receipt"), std::nullopt, kNow).message);
    EXPECT_FALSE(WAWebhook::parseGOWA(gowaBody(json{{"chat_id", "1@s.whatsapp.net"}}), std::nullopt, kNow).message);

    struct Row {
        json payload;
        WAMedia media;
    };
    // The presence of the key decides, whatever its value: audio set to 1 is enough. A file name
    // is read only from a document given as an object, not from a plain string.
    for (const Row& r : std::vector<Row>{{{{"audio", 1}}, WAMedia::voice()},
                                         {{{"document", "x.pdf"}}, WAMedia::document(std::nullopt)},
                                         {{{"document", {{"filename", "x.pdf"}}}}, WAMedia::document("x.pdf")},
                                         {{{"live_location", 1}}, WAMedia::of(WAMedia::Kind::location)},
                                         {{{"contacts_array", 1}}, WAMedia::of(WAMedia::Kind::contact)},
                                         {{{"poll", 1}}, WAMedia::of(WAMedia::Kind::other)},
                                         {json::object(), WAMedia::of(WAMedia::Kind::none)}})
        EXPECT_EQ(WAWebhook::gowaMedia(r.payload), r.media) << r.payload.dump();
}

TEST(WAWebhookPayloads, OpenWABodies) {
    json d = {{"id", "W1"}, {"from", "331@c.us"}, {"body", "yo"}, {"contact", {{"name", ""}, {"pushName", "Pat"}}}};
    // With no fromMe field the event name message.sent marks the message as the user's own; the
    // explicit false further down overrides it. Without a chatId the chat is taken from the from
    // field.
    auto e = WAWebhook::parseOpenWA(json{{"event", "message.sent"}, {"data", d}}, std::nullopt, kNow);
    ASSERT_TRUE(e.message);
    EXPECT_TRUE(e.message->fromMe);
    // The parser keeps the gateway's spelling; the inbox turns it into the plain form when the
    // message is added.
    EXPECT_EQ(e.message->chat, "331@c.us");
    EXPECT_EQ(e.message->senderName, "Pat");
    EXPECT_EQ(e.message->media, WAMedia::of(WAMedia::Kind::none));
    d["fromMe"] = false;
    EXPECT_FALSE(WAWebhook::parseOpenWA(json{{"event", "message.sent"}, {"data", d}}, std::nullopt, kNow).message->fromMe);

    // An empty chatId is refused, while an absent one falls back to from. It is erased again below
    // so that the revoked type is the sole reason for the next refusal.
    d["chatId"] = "";
    EXPECT_FALSE(WAWebhook::parseOpenWA(json{{"event", "message.received"}, {"data", d}}, std::nullopt, kNow).message);
    d.erase("chatId");
    d["type"] = "revoked";
    EXPECT_FALSE(WAWebhook::parseOpenWA(json{{"event", "message.received"}, {"data", d}}, std::nullopt, kNow).message);
    EXPECT_FALSE(WAWebhook::parseOpenWA(json{{"event", "session.status"}, {"data", d}}, std::nullopt, kNow).message);

    json g = {{"id", "G1"}, {"chatId", "120@g.us"}, {"author", "77@c.us"}, {"body", "ping"}, {"timestamp", "1700000000"},
              {"mentionedIds", {"12345@c.us"}}};
    e = WAWebhook::parseOpenWA(json{{"event", "message.received"}, {"data", g}}, std::string("12345"), kNow);
    EXPECT_TRUE(e.message->mentionsMe);  // a five-digit own number only through mentionedIds
    EXPECT_EQ(e.message->sender, "77@c.us");
    EXPECT_EQ(e.message->date, Date(1700000000));
    // An explicit isGroup of false outweighs the g.us ending, and a direct chat has no mentions.
    g["isGroup"] = false;
    EXPECT_FALSE(WAWebhook::parseOpenWA(json{{"event", "message.received"}, {"data", g}}, std::string("12345"), kNow)
                     .message->mentionsMe);
}

TEST(WAWebhookPayloads, DatesAndSignature) {
    // Zero and negative numbers count as no date instead of a moment around 1970. A JSON null and
    // an absent field, passed as a null pointer, end the same way.
    for (const json& v : {json(0), json(-5), json("soon"), json(nullptr)}) EXPECT_EQ(WADate::epoch(&v), std::nullopt);
    EXPECT_EQ(WADate::epoch(nullptr), std::nullopt);
    for (const json& v : {json(1700000000.0), json(1700000000), json("1700000000")})
        EXPECT_EQ(WADate::epoch(&v), Date(1700000000)) << v.dump();

    const std::string sig = WAWebhook::signature("", "secret");
    // The prefix has 7 characters and the 32-byte digest 64 hex digits, 71 in all, even for an
    // empty body.
    EXPECT_EQ(sig.size(), 71u);
    EXPECT_EQ(sig.substr(0, 7), "sha256=");
    // HMAC-SHA256("key", "The quick brown fox jumps over the lazy dog").
    EXPECT_EQ(WAWebhook::signature("The quick brown fox jumps over the lazy dog", "key"),
              "sha256=f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");
}

TEST(WAGatewayAnswers, GOWAReaders) {
    auto dev = WAGOWA::device(R"({"results":[{"id":"a","state":"x"},{"id":"b","state":"logged_in","jid":"9@s.whatsapp.net"}]})");
    ASSERT_TRUE(dev);
    // The logged-in device is preferred to the one listed before it.
    EXPECT_EQ(dev->first, "b");
    EXPECT_EQ(dev->second, (WAStatus{WAStatus::State::connected, "9@s.whatsapp.net"}));
    EXPECT_EQ(WAGOWA::device(R"({"results":[{"state":"x"},{"id":"b"}]})"), std::nullopt);
    // Without a logged_in state the jid decides: a filled one means the device is paired but not
    // up yet, an empty one that it still needs a QR code.
    EXPECT_EQ(WAGOWA::device(R"({"results":[{"id":"a","jid":"1@s"}]})")->second.state, WAStatus::State::connecting);
    EXPECT_EQ(WAGOWA::device(R"({"results":[{"id":"a","jid":""}]})")->second.state, WAStatus::State::needsQR);
    EXPECT_EQ(WAGOWA::device("not json"), std::nullopt);

    // Only the path of the link is kept, so its host is never used, and an unreadable duration
    // becomes 30 seconds. A link without a path gives nothing.
    EXPECT_EQ(WAGOWA::qrPath(R"({"results":{"qr_link":"http://other:1/statics/qr.png","qr_duration":"x"}})"),
              std::make_pair(std::string("/statics/qr.png"), 30));
    EXPECT_EQ(WAGOWA::qrPath(R"({"results":{"qr_link":"http://h"}})"), std::nullopt);

    auto chats = WAGOWA::chats(
        R"({"results":{"data":[{"name":"x"},{"jid":"1@s","last_message_time":"bad"},{"jid":"2@g.us","name":"G"}]}})");
    // The entry without a jid is skipped. An unreadable time only costs the chat its date, not its
    // place in the list.
    ASSERT_EQ(chats.size(), 2u);
    EXPECT_EQ(chats[0].last, Date::distantPast());
    EXPECT_EQ(chats[1].name, "G");

    auto group = WAGOWA::messages(
        R"({"results":{"chat_info":{"name":"Team"},"data":[{"id":"","chat_jid":"2@g.us","content":"@336123456 hi","media_type":"audio"},{"id":"z"}]}})",
        std::string("336123456@s.whatsapp.net"));
    // What counts is chat_jid: the entry with an empty id is kept, the one without a chat is
    // dropped. The own number comes as a full id and is matched by its digits.
    ASSERT_EQ(group.size(), 1u);
    EXPECT_EQ(group[0].chatName, std::optional<std::string>("Team"));
    EXPECT_TRUE(group[0].mentionsMe);
    EXPECT_EQ(group[0].media, WAMedia::voice());
    EXPECT_EQ(group[0].sender, "2@g.us");
    auto direct = WAGOWA::messages(R"({"results":{"chat_info":{"name":"Team"},"data":[{"id":"d","chat_jid":"1@s","media_type":"gif"}]}})",
                                   std::nullopt);
    // The name in chat_info is taken over for a group only. The missing timestamp gives
    // distantPast, not the present time as in a webhook, so old history cannot pass for new.
    EXPECT_EQ(direct[0].chatName, std::nullopt);
    EXPECT_EQ(direct[0].media, WAMedia::of(WAMedia::Kind::other));
    EXPECT_EQ(direct[0].date, Date::distantPast());

    EXPECT_EQ(WAGOWA::launchArguments(*Url::parse("http://127.0.0.1")),
              (std::vector<std::string>{"rest", "--host=127.0.0.1", "--port=3000", "--auto-download-media=false"}));
    EXPECT_EQ(WAGOWA::launchArguments(*Url::parse("http://127.0.0.1:3100"))[2], "--port=3100");
}

TEST(WAGatewayAnswers, OpenWAReaders) {
    const std::string png("\x89PNG\r\n", 6);
    // Both images carry the same bytes, so the type declared in the data URL alone gets the second
    // one refused.
    EXPECT_EQ(WAOpenWA::qrPNG(json{{"qrCode", "data:image/png;base64," + Crypto::base64Encode(png)}}.dump()), png);
    EXPECT_EQ(WAOpenWA::qrPNG(json{{"qrCode", "data:image/jpeg;base64," + Crypto::base64Encode(png)}}.dump()),
              std::nullopt);
    EXPECT_EQ(WAOpenWA::errorMessage(R"({"message":["a","b"]})"), "a, b");
    EXPECT_EQ(WAOpenWA::errorMessage("<html>"), std::nullopt);
    // The number is passed on only once connected; in qr_ready it is left out although the session
    // carries one.
    EXPECT_EQ(WAOpenWA::status({"s", "ready", "331"}), (WAStatus{WAStatus::State::connected, "331"}));
    EXPECT_EQ(WAOpenWA::status({"s", "qr_ready", "331"}), (WAStatus{WAStatus::State::needsQR, std::nullopt}));
    EXPECT_EQ(WAOpenWA::status({"s", "", "331"}).state, WAStatus::State::connecting);

    auto list = WAOpenWA::messages(
        R"({"messages":[{"waMessageId":"","id":"i1","chatId":"1@c.us","direction":"incoming","from":"1@c.us","chatName":"Al","type":"document","metadata":{"media":{"filename":"f.pdf"}},"timestamp":1700000000},
                        {"id":"i2","chatId":"1@c.us","type":"revoked"},{"waMessageId":"w3","chatId":"","body":"x"}]})",
        std::nullopt);
    // The first entry survives because its empty waMessageId is replaced by id. The second is
    // revoked and the third has an empty chat.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].id, "i1");
    EXPECT_FALSE(list[0].fromMe);
    EXPECT_EQ(list[0].senderName, "");
    EXPECT_EQ(list[0].chatName, std::optional<std::string>("Al"));
    EXPECT_EQ(list[0].media, WAMedia::document("f.pdf"));
}

}  // namespace
}  // namespace lf
