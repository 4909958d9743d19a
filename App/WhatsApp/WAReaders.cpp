/*
 * Turns gateway JSON into the app's message, status, media and chat values. Readers fetch members
 * through field(), which gives a null pointer for a missing key or a non-object, and hand that
 * pointer to text(), boolean() or the WADate readers, which turn null or a wrong type into an
 * empty optional. The caller then picks a fallback or drops the item, so malformed input needs no
 * exceptions. REST readers that take text parse it with waParse() first; the webhook parsers take
 * JSON already parsed, together with the account's own identifier and the current time.
 */
#include "App/WhatsApp/WAReaders.h"

#include <charconv>

#include "Platform/Foundation/Crypto.h"

namespace lf {

using json = nlohmann::json;

namespace {

// The pointer refers into the given object, so the parsed document must outlive it. A key whose
// value is JSON null still gives a non-null pointer; the type checks in the callers sort that case
// out.
const json* field(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Numbers and booleans are not converted: an id sent as 12 instead of "12" counts as missing.
std::optional<std::string> text(const json* value) {
    if (value && value->is_string()) return value->get<std::string>();
    return std::nullopt;
}

std::optional<bool> boolean(const json* value) {
    if (value && value->is_boolean()) return value->get<bool>();
    return std::nullopt;
}


}  // namespace

// The last argument turns exceptions off. A discarded result is neither an object nor an array, so
// field() on it gives null and the readers need no separate check for bad JSON.
json waParse(std::string_view data) {
    return json::parse(data.begin(), data.end(), nullptr, false);
}

std::optional<std::string> waNonEmpty(const json* value) {
    auto t = text(value);
    if (t && !t->empty()) return t;
    return std::nullopt;
}

namespace WADate {

// Accepts seconds since 1970 as a number or as a text holding nothing but a number. Zero and
// negative values count as no date, so the caller's fallback applies.
std::optional<Date> epoch(const json* value) {
    if (!value) return std::nullopt;
    double seconds = 0;
    if (value->is_number_float()) {
        seconds = value->get<double>();
    } else if (value->is_number_integer()) {
        seconds = static_cast<double>(value->get<std::int64_t>());
    } else if (value->is_number_unsigned()) {
        seconds = static_cast<double>(value->get<std::uint64_t>());
    } else if (value->is_string()) {
        const std::string& s = value->get_ref<const std::string&>();
        const char* begin = s.data();
        const char* end = begin + s.size();
        // from_chars does not accept a leading plus sign, so it is stepped over: "+1700000000"
        // reads as 1700000000.
        if (begin != end && *begin == '+') ++begin;
        auto [ptr, ec] = std::from_chars(begin, end, seconds);
        // The whole text must be consumed: "1700000000x" stops before the x, leaves ptr short of
        // end and gives nothing.
        if (ec != std::errc() || ptr != end || begin == end) return std::nullopt;
    } else {
        return std::nullopt;
    }
    // Written as a negation so that NaN, for which every comparison is false, is rejected too.
    if (!(seconds > 0)) return std::nullopt;
    return Date(seconds);
}

// The same text is tried with the parser's flag off and then on, so both timestamp forms are
// accepted.
std::optional<Date> iso(const std::optional<std::string>& t) {
    if (!t || t->empty()) return std::nullopt;
    if (auto d = parseISO8601(*t, false)) return d;
    return parseISO8601(*t, true);
}

}  // namespace WADate

namespace WAWebhook {

// The presence of a key decides, whatever its value, and the first match wins: a payload with both
// "image" and "document" is an image. Audio is reported as a voice message, without a length.
WAMedia gowaMedia(const json& payload) {
    using K = WAMedia::Kind;
    auto has = [&](const char* k) { return field(payload, k) != nullptr; };
    if (has("image")) return WAMedia::of(K::image);
    if (has("video") || has("video_note")) return WAMedia::of(K::video);
    if (has("audio")) return WAMedia::voice();
    if (const json* doc = field(payload, "document")) {
        std::optional<std::string> name;
        // The document entry may be something other than an object; it still counts as a document,
        // only without a name.
        if (doc->is_object()) name = waNonEmpty(field(*doc, "filename"));
        return WAMedia::document(name);
    }
    if (has("sticker")) return WAMedia::of(K::sticker);
    if (has("location") || has("live_location")) return WAMedia::of(K::location);
    if (has("contact") || has("contacts_array")) return WAMedia::of(K::contact);
    if (has("poll")) return WAMedia::of(K::other);
    return WAMedia::of(K::none);
}

// An empty type means plain text, while an unknown type becomes "other", so a message of a new
// kind still gets a media value. Only the document branch uses the file name.
WAMedia openwaMedia(std::string_view type, const std::optional<std::string>& filename) {
    using K = WAMedia::Kind;
    if (type == "text" || type.empty()) return WAMedia::of(K::none);
    if (type == "image") return WAMedia::of(K::image);
    if (type == "video") return WAMedia::of(K::video);
    if (type == "audio") return WAMedia::audio();
    if (type == "voice") return WAMedia::voice();
    if (type == "document") return WAMedia::document(filename);
    if (type == "sticker") return WAMedia::of(K::sticker);
    if (type == "location") return WAMedia::of(K::location);
    if (type == "contact") return WAMedia::of(K::contact);
    return WAMedia::of(K::other);
}

// Gives an event without a message for anything but a "message" event with a payload object, an id
// and a chat; the other members have fallbacks. A missing or unreadable timestamp becomes the
// arrival time.
WAWebhookEvent parseGOWA(const json& body, const std::optional<std::string>& me, Date now) {
    if (text(field(body, "event")) != std::optional<std::string>("message")) return {};
    const json* payload = field(body, "payload");
    if (!payload || !payload->is_object()) return {};
    auto id = waNonEmpty(field(*payload, "id"));
    auto chat = waNonEmpty(field(*payload, "chat_id"));
    if (!id || !chat) return {};
    WAMessage m;
    m.id = *id;
    m.chat = *chat;
    // Without a sender the chat stands in for it.
    m.sender = text(field(*payload, "from")).value_or(*chat);
    m.text = text(field(*payload, "body")).value_or("");
    m.senderName = waNonEmpty(field(*payload, "sender_display_name"))
                       .value_or(waNonEmpty(field(*payload, "from_name")).value_or(""));
    m.date = WADate::iso(text(field(*payload, "timestamp"))).value_or(now);
    m.fromMe = boolean(field(*payload, "is_from_me")).value_or(false);
    m.media = gowaMedia(*payload);
    // The identifier from the last status answer takes precedence; before one is known, the
    // webhook's own device_id serves to detect mentions.
    const std::optional<std::string> own = me ? me : text(field(body, "device_id"));
    m.mentionsMe = WAJID::isGroup(m.chat) && WAMention::textMentions(m.text, own);
    return {m};
}

// Differs from parseGOWA() in its time format, in the nested contact and media objects, and in an
// explicit list of mentioned ids. Both sent and received events are accepted.
WAWebhookEvent parseOpenWA(const json& body, const std::optional<std::string>& me, Date now) {
    const auto event = text(field(body, "event"));
    if (event != std::optional<std::string>("message.received") && event != std::optional<std::string>("message.sent"))
        return {};
    const json* data = field(body, "data");
    if (!data || !data->is_object()) return {};
    auto id = waNonEmpty(field(*data, "id"));
    if (!id) return {};
    std::string chat;
    // A chatId that is an empty text rejects the event, while one that is absent or not a text
    // falls back to "from".
    if (auto c = text(field(*data, "chatId"))) {
        if (c->empty()) return {};
        chat = *c;
    } else if (auto from = waNonEmpty(field(*data, "from"))) {
        chat = *from;
    } else {
        return {};
    }
    const std::string type = text(field(*data, "type")).value_or("text");
    // A revocation carries no new content, so it must not enter the inbox as a message.
    if (type == "revoked") return {};
    WAMessage m;
    m.id = *id;
    m.chat = chat;
    // Without the flag the event name decides: "message.sent" means the account's own message.
    m.fromMe = boolean(field(*data, "fromMe")).value_or(*event == "message.sent");
    if (const json* contact = field(*data, "contact"); contact && contact->is_object())
        m.senderName = waNonEmpty(field(*contact, "name")).value_or(waNonEmpty(field(*contact, "pushName")).value_or(""));
    if (auto author = waNonEmpty(field(*data, "author")))
        m.sender = *author;
    else
        m.sender = text(field(*data, "from")).value_or(chat);
    m.text = text(field(*data, "body")).value_or("");
    std::optional<std::string> filename;
    if (const json* media = field(*data, "media"); media && media->is_object())
        filename = waNonEmpty(field(*media, "filename"));
    m.media = openwaMedia(type, filename);
    m.date = WADate::epoch(field(*data, "timestamp")).value_or(now);
    // The explicit flag wins over the form of the chat identifier.
    const bool group = boolean(field(*data, "isGroup")).value_or(WAJID::isGroup(chat));
    if (group && me) {
        const std::string d = WAJID::digits(*me);
        bool mentioned = false;
        if (const json* ids = field(*data, "mentionedIds"); ids && ids->is_array())
            for (const auto& e : *ids)
                if (e.is_string()) {
                    const std::string ed = WAJID::digits(e.get<std::string>());
                    // Digits are compared rather than whole identifiers, so the same number
                    // matches under different server parts. Empty digits are excluded, otherwise
                    // two identifiers without digits would match.
                    if (!ed.empty() && ed == d) mentioned = true;
                }
        // The text is searched only when the id list gave no match, and only for six digits or
        // more: with own digits "12", an ordinary "@12" in a message would count as a mention.
        if (!mentioned && d.size() >= 6) mentioned = m.text.find("@" + d) != std::string::npos;
        m.mentionsMe = mentioned;
    }
    return {m};
}

// The prefix is part of the result because the controller compares it with the complete header
// value.
std::string signature(std::string_view body, std::string_view secret) {
    return "sha256=" + Crypto::hexEncode(Crypto::hmacSha256(Crypto::ByteView(secret), Crypto::ByteView(body)));
}

}  // namespace WAWebhook

namespace WAGOWA {

// Returns a copy, since the parsed body ends with this function and a pointer into it would
// dangle.
std::optional<json> results(std::string_view data) {
    json body = waParse(data);
    if (const json* r = field(body, "results")) return *r;
    return std::nullopt;
}

// Picks the first logged-in device, or else the first in the list, and returns its id with the
// status drawn from it. An empty list or a chosen device without an id gives nothing.
std::optional<std::pair<std::string, WAStatus>> device(std::string_view data) {
    auto r = results(data);
    if (!r || !r->is_array() || r->empty()) return std::nullopt;
    // Points into r, which stays alive and unchanged until the return.
    const json* chosen = nullptr;
    for (const auto& d : *r)
        if (text(field(d, "state")) == std::optional<std::string>("logged_in")) {
            chosen = &d;
            break;
        }
    if (!chosen) chosen = &r->front();
    auto id = waNonEmpty(field(*chosen, "id"));
    if (!id) return std::nullopt;
    auto jid = waNonEmpty(field(*chosen, "jid"));
    WAStatus status;
    if (text(field(*chosen, "state")) == std::optional<std::string>("logged_in"))
        status = {WAStatus::State::connected, jid};
    else if (jid)
        status = {WAStatus::State::connecting, jid};
    else
        status = {WAStatus::State::needsQR, std::nullopt};
    return std::make_pair(*id, status);
}

// Keeps just the path of the link, so the host named by the gateway is dropped: a link ending in
// "/a/qr.png" after its host gives "/a/qr.png". The second value is the code's lifetime in
// seconds, 30 when the answer names none.
std::optional<std::pair<std::string, int>> qrPath(std::string_view data) {
    auto r = results(data);
    if (!r || !r->is_object()) return std::nullopt;
    auto link = text(field(*r, "qr_link"));
    if (!link) return std::nullopt;
    auto url = Url::parse(*link);
    if (!url || url->percentEncodedPath().empty()) return std::nullopt;
    int seconds = 30;
    if (const json* d = field(*r, "qr_duration"); d && d->is_number_integer()) seconds = d->get<int>();
    return std::make_pair(url->percentEncodedPath(), seconds);
}

// Entries without a jid are skipped one by one, so one bad entry does not lose the list. A chat
// without a readable time gets the distant past rather than now, which would make it look recent.
std::vector<WAChatEntry> chats(std::string_view data) {
    std::vector<WAChatEntry> out;
    auto r = results(data);
    if (!r) return out;
    const json* list = field(*r, "data");
    if (!list || !list->is_array()) return out;
    for (const auto& c : *list) {
        if (!c.is_object()) continue;
        auto jid = waNonEmpty(field(c, "jid"));
        if (!jid) continue;
        out.push_back({*jid, text(field(c, "name")).value_or(""),
                       WADate::iso(text(field(c, "last_message_time"))).value_or(Date::distantPast())});
    }
    return out;
}

// Stored messages name their media in one type text, where webhooks use a key per kind. Audio
// again becomes voice, to agree with gowaMedia().
WAMedia gowaStoredMedia(const std::optional<std::string>& type, const std::optional<std::string>& filename) {
    using K = WAMedia::Kind;
    if (!type || type->empty()) return WAMedia::of(K::none);
    if (*type == "image") return WAMedia::of(K::image);
    if (*type == "video" || *type == "video_note") return WAMedia::of(K::video);
    if (*type == "audio") return WAMedia::voice();
    if (*type == "document") return WAMedia::document(filename);
    if (*type == "sticker") return WAMedia::of(K::sticker);
    return WAMedia::of(K::other);
}

// Reads stored messages. Unlike the webhook parser it dates an unreadable timestamp to the distant
// past, so that old history does not pass for new.
std::vector<WAMessage> messages(std::string_view data, const std::optional<std::string>& me) {
    std::vector<WAMessage> out;
    auto r = results(data);
    if (!r || !r->is_object()) return out;
    const json* list = field(*r, "data");
    if (!list || !list->is_array()) return out;
    std::optional<std::string> chatName;
    // The chat's name stands once beside the list, not in each message. It is copied below into
    // group messages only.
    if (const json* info = field(*r, "chat_info")) chatName = waNonEmpty(field(*info, "name"));
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto id = text(field(e, "id"));
        auto chat = text(field(e, "chat_jid"));
        if (!id || !chat) continue;
        WAMessage m;
        m.id = *id;
        m.chat = *chat;
        m.text = text(field(e, "content")).value_or("");
        m.sender = text(field(e, "sender_jid")).value_or(*chat);
        m.senderName = waNonEmpty(field(e, "sender_display_name")).value_or("");
        m.media = gowaStoredMedia(text(field(e, "media_type")), waNonEmpty(field(e, "filename")));
        m.date = WADate::iso(text(field(e, "timestamp"))).value_or(Date::distantPast());
        m.fromMe = boolean(field(e, "is_from_me")).value_or(false);
        if (WAJID::isGroup(*chat)) {
            m.chatName = chatName;
            m.mentionsMe = WAMention::textMentions(m.text, me);
        }
        out.push_back(std::move(m));
    }
    return out;
}

// The code is read from the top level of the body, not from under "results".
std::optional<std::string> errorCode(std::string_view data) {
    json body = waParse(data);
    return text(field(body, "code"));
}

// The host is fixed to the loopback address and only the port follows the URL; without a port it
// is 3000, the same as the default GOWA address in the settings.
std::vector<std::string> launchArguments(const Url& url) {
    return {"rest", "--host=127.0.0.1", "--port=" + std::to_string(url.port().value_or(3000)),
            "--auto-download-media=false"};
}

}  // namespace WAGOWA

namespace WAOpenWA {

// Only the id is required. A missing status becomes an empty text, which status() reads as
// connecting.
std::optional<WAOpenWASession> session(const json& value) {
    if (!value.is_object()) return std::nullopt;
    auto id = waNonEmpty(field(value, "id"));
    if (!id) return std::nullopt;
    return WAOpenWASession{*id, text(field(value, "status")).value_or(""), waNonEmpty(field(value, "phone"))};
}

// Any status other than the two named ones counts as connecting, so an unknown one is not reported
// as a failure.
WAStatus status(const WAOpenWASession& s) {
    if (s.status == "ready") return {WAStatus::State::connected, s.phone};
    if (s.status == "qr_ready") return {WAStatus::State::needsQR, std::nullopt};
    return {WAStatus::State::connecting, s.phone};
}

// Expects a PNG data URI and decodes what follows the first comma. The result holds raw image
// bytes in a string and may contain zero bytes, so its size must be used, not a terminator.
std::optional<std::string> qrPNG(std::string_view data) {
    json body = waParse(data);
    auto code = text(field(body, "qrCode"));
    if (!code || code->rfind("data:image/png;base64", 0) != 0) return std::nullopt;
    auto comma = code->find(',');
    if (comma == std::string::npos) return std::nullopt;
    auto bytes = Crypto::base64Decode(std::string_view(*code).substr(comma + 1));
    if (!bytes) return std::nullopt;
    return std::string(bytes->begin(), bytes->end());
}

std::vector<WAMessage> messages(std::string_view data, const std::optional<std::string>& me) {
    std::vector<WAMessage> out;
    json body = waParse(data);
    const json* list = field(body, "messages");
    if (!list || !list->is_array()) return out;
    for (const auto& e : *list) {
        if (!e.is_object()) continue;
        auto id = waNonEmpty(field(e, "waMessageId"));
        // The "id" member serves only where waMessageId is missing or empty.
        if (!id) id = waNonEmpty(field(e, "id"));
        auto chat = waNonEmpty(field(e, "chatId"));
        if (!id || !chat) continue;
        const std::string type = text(field(e, "type")).value_or("text");
        if (type == "revoked") continue;
        std::optional<std::string> filename;
        if (const json* meta = field(e, "metadata"))
            if (const json* media = field(*meta, "media"); media && media->is_object())
                filename = waNonEmpty(field(*media, "filename"));
        WAMessage m;
        m.id = *id;
        m.chat = *chat;
        m.media = WAWebhook::openwaMedia(type, filename);
        if (auto author = waNonEmpty(field(e, "author")))
            m.sender = *author;
        else
            m.sender = text(field(e, "from")).value_or(*chat);
        m.text = text(field(e, "body")).value_or("");
        m.date = WADate::epoch(field(e, "timestamp")).value_or(Date::distantPast());
        // Stored messages tell their origin by a direction text instead of the webhook's fromMe
        // flag; anything but "outgoing" counts as incoming.
        m.fromMe = text(field(e, "direction")) == std::optional<std::string>("outgoing");
        m.chatName = waNonEmpty(field(e, "chatName"));
        // This reader uses no list of mentioned ids, so mentions are found from the text alone.
        m.mentionsMe = WAJID::isGroup(*chat) && me && WAMention::textMentions(m.text, me);
        out.push_back(std::move(m));
    }
    return out;
}

// The message may be one text or a list: ["a", "b"] gives "a, b". One element that is not a text
// voids the whole list, while an empty list gives an empty text rather than nothing.
std::optional<std::string> errorMessage(std::string_view data) {
    json body = waParse(data);
    const json* message = field(body, "message");
    if (!message) return std::nullopt;
    if (message->is_string()) return message->get<std::string>();
    if (message->is_array()) {
        std::string joined;
        bool first = true;
        for (const auto& e : *message) {
            if (!e.is_string()) return std::nullopt;
            if (!first) joined += ", ";
            joined += e.get<std::string>();
            first = false;
        }
        return joined;
    }
    return std::nullopt;
}

}  // namespace WAOpenWA

}  // namespace lf
