#pragma once
// The values of the WhatsApp gateway client: messages, conversations, the in-memory inbox, chat identifiers (JIDs),
// the reply check and the reply rate limit. Plain values and pure functions; the controller owns one of each on the
// main thread.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Foundation/Date.h"

namespace lf {

enum class WAGatewayKind { gowa, openwa };
std::string rawValue(WAGatewayKind kind);
std::optional<WAGatewayKind> waGatewayKindFromRaw(std::string_view raw);

// The server parts of a JID.
namespace WAServer {
inline constexpr std::string_view personal = "s.whatsapp.net";
inline constexpr std::string_view webPersonal = "c.us";
inline constexpr std::string_view group = "g.us";
}  // namespace WAServer

struct WAMedia {
    enum class Kind { audio, voice, document, none, image, video, sticker, location, contact, other };
    Kind kind = Kind::none;
    std::optional<int> seconds;       // audio, voice
    std::optional<std::string> name;  // document

    static WAMedia of(Kind k) { return WAMedia{k, std::nullopt, std::nullopt}; }
    static WAMedia document(std::optional<std::string> name) { return WAMedia{Kind::document, std::nullopt, name}; }
    static WAMedia voice(std::optional<int> s = std::nullopt) { return WAMedia{Kind::voice, s, std::nullopt}; }
    static WAMedia audio(std::optional<int> s = std::nullopt) { return WAMedia{Kind::audio, s, std::nullopt}; }
    bool operator==(const WAMedia&) const = default;
};

struct WAMessage {
    std::string id;
    std::string chat;
    std::string sender;
    std::string senderName;
    std::string text;
    WAMedia media;
    Date date;
    bool fromMe = false;
    bool mentionsMe = false;
    std::optional<std::string> chatName;
    bool operator==(const WAMessage&) const = default;

    // The localization key of the media label (empty for none) and the value shown beside it.
    std::pair<std::string, std::string> previewKey() const;
};

struct WAConversation {
    std::string id;
    std::string name;
    bool isGroup = false;
    std::vector<WAMessage> messages;  // oldest first, at most 20
    int unread = 0;
    Date lastActivity;
    bool operator==(const WAConversation&) const = default;
};

struct WAFilters {
    bool muteGroups = true;
    std::set<std::string> ignored;
    bool operator==(const WAFilters&) const = default;
};

struct WAInbox {
    enum class Outcome { duplicate, dropped, stored, notify };
    static constexpr std::size_t maxMessages = 20;
    static constexpr std::size_t maxSeen = 2000;

    std::map<std::string, WAConversation> conversations;
    std::set<std::string> seenIds;
    std::vector<std::string> seenOrder;
    bool operator==(const WAInbox&) const = default;

    Outcome add(const WAMessage& message, const WAFilters& filters, std::optional<std::string> name, bool history);
    void rename(const std::string& chat, const std::string& name);
    std::vector<WAConversation> sorted() const;
    std::vector<WAConversation> visible(const WAFilters& filters) const;
    int visibleUnread(const WAFilters& filters) const;
};

namespace WAJID {
std::string normalized(std::string_view jid);
std::string displayNumber(std::string_view jid);
std::string initials(std::string_view name);
// The numeric characters of the user part.
std::string digits(std::string_view jid);
bool isGroup(std::string_view jid);
}  // namespace WAJID

namespace WAMention {
bool textMentions(std::string_view text, const std::optional<std::string>& me);
}

namespace WAReply {
enum class Refusal { empty, tooLong, noSuchChat };
inline constexpr std::size_t maxCharacters = 4096;
std::optional<Refusal> check(std::string_view text, std::string_view chat, const WAInbox& inbox);
}  // namespace WAReply

struct WARateLimit {
    int limit = 6;
    double window = 60;
    std::vector<Date> sent;
    bool allow(Date now);
};

// Equal lengths and equal bytes; every byte is compared, so the time does not tell where they differ.
bool waConstantTimeEqual(std::string_view a, std::string_view b);

struct WAStatus {
    enum class State { connected, needsQR, connecting };
    State state = State::connecting;
    std::optional<std::string> me;
    bool operator==(const WAStatus&) const = default;
};

// What a gateway operation fails with.
struct WAError : std::exception {
    enum class Kind { refused, unreachable, unauthorized, notLoggedIn };
    Kind kind = Kind::unreachable;
    std::string text;  // refused: the gateway's code or message

    WAError() = default;
    WAError(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
    static WAError refused(std::string t) { return WAError(Kind::refused, std::move(t)); }
    const char* what() const noexcept override { return "whatsapp gateway error"; }
    bool operator==(const WAError& o) const { return kind == o.kind && text == o.text; }
};

}  // namespace lf
