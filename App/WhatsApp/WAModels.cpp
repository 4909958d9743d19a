/*
 * Holds the inbox rules that need no network: one form for chat ids, the filing of messages into
 * conversations, and the limits on replies. WAInbox::add() stores conversations under the id from
 * WAJID::normalized(), so rename() and WAReply::check() normalise before they look one up.
 * visible() and visibleUnread() apply the filters to copies from sorted(), so a filter hides a
 * stored conversation without deleting it. Nothing here locks, so threads sharing an inbox need a
 * lock of their own.
 */
#include "App/WhatsApp/WAModels.h"

#include <algorithm>
#include <cstdio>

#include "Platform/Foundation/Text.h"

namespace lf {

std::string rawValue(WAGatewayKind kind) {
    return kind == WAGatewayKind::openwa ? "openwa" : "gowa";
}

// The inverse of rawValue(). The match is exact, case included, and other text gives nothing
// rather than a default.
std::optional<WAGatewayKind> waGatewayKindFromRaw(std::string_view raw) {
    if (raw == "gowa") return WAGatewayKind::gowa;
    if (raw == "openwa") return WAGatewayKind::openwa;
    return std::nullopt;
}

namespace {

bool endsWith(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The first part of a split that drops empty parts; the whole text when nothing is left.
std::string firstPart(std::string_view s, std::string_view separator) {
    auto parts = Text::split(s, separator);
    return parts.empty() ? std::string(s) : parts.front();
}

}  // namespace

namespace WAJID {

// Drops what follows a colon in the user part and maps the web server name to the personal one, so
// "49123:7@x" becomes "49123@x". Text without an @, or with nothing before or after it, comes back
// unchanged. Normalising twice changes nothing more.
std::string normalized(std::string_view jid) {
    const auto at = jid.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 == jid.size()) return std::string(jid);
    std::string user = firstPart(jid.substr(0, at), ":");
    std::string server(jid.substr(at + 1));
    if (server == WAServer::webPersonal) server = WAServer::personal;
    return user + "@" + server;
}

// Only a user part made wholly of digits gets the plus: "49123:7@x" gives "+49123", "abc@x" gives
// "abc".
std::string displayNumber(std::string_view jid) {
    std::string user = firstPart(firstPart(jid, "@"), ":");
    // Without this an empty user part would pass the loop and come out as a lone "+".
    if (user.empty()) return user;
    for (const auto& c : Text::characters(user))
        if (!Text::isNumber(c)) return user;
    return "+" + user;
}

// Takes the first letters of at most two words and skips words that don't start with a letter:
// "book-club north" gives "BC", "3 blue cats" gives "BC", and "42" gives "#".
std::string initials(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(std::move(word));
        // A string that was moved from has an unspecified value, so it is cleared before the next
        // word.
        word.clear();
    };
    for (char c : name) {
        if (c == ' ' || c == '-') flush();
        else word.push_back(c);
    }
    flush();
    std::string out;
    int kept = 0;
    for (const auto& w : words) {
        auto chars = Text::characters(w);
        if (chars.empty() || !Text::isLetter(chars.front())) continue;
        out += Text::uppercased(chars.front());
        if (++kept == 2) break;
    }
    return kept == 0 ? "#" : out;
}

std::string digits(std::string_view jid) {
    std::string user = firstPart(firstPart(jid, "@"), ":");
    std::string out;
    for (const auto& c : Text::characters(user))
        if (Text::isNumber(c)) out += c;
    return out;
}

bool isGroup(std::string_view jid) {
    return endsWith(jid, std::string("@") + std::string(WAServer::group));
}

}  // namespace WAJID

namespace WAMention {

bool textMentions(std::string_view text, const std::optional<std::string>& me) {
    if (!me) return false;
    const std::string d = WAJID::digits(*me);
    // With no digits the search would be for "@" alone and match any text with that sign; very
    // short numbers are refused as well.
    if (Text::characterCount(d) < 6) return false;
    return text.find("@" + d) != std::string_view::npos;
}

}  // namespace WAMention

// Gives a text key for the kind of media and the detail to show with it. Plain text has an empty
// key.
std::pair<std::string, std::string> WAMessage::previewKey() const {
    using K = WAMedia::Kind;
    switch (media.kind) {
        case K::none:
            return {"", text};
        case K::image:
            return {"whatsapp.media.photo", text};
        case K::video:
            return {"whatsapp.media.video", text};
        case K::audio:
        case K::voice: {
            if (!media.seconds) return {"whatsapp.media.voice", ""};
            // A negative length counts as zero. Minutes are not split into hours: 75 seconds gives
            // "1:15", 3600 gives "60:00".
            const int s = std::max(0, *media.seconds);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%d:%02d", s / 60, s % 60);
            return {"whatsapp.media.voice", buf};
        }
        case K::document:
            return {"whatsapp.media.document", media.name ? *media.name : text};
        case K::sticker:
            return {"whatsapp.media.sticker", ""};
        case K::location:
            return {"whatsapp.media.location", ""};
        case K::contact:
            return {"whatsapp.media.contact", ""};
        case K::other:
            return {"whatsapp.media.other", text};
    }
    return {"", text};
}

// Files one message and tells whether to notify. Dropped messages are not remembered as seen, so
// the same message can still be stored once its chat is no longer ignored.
WAInbox::Outcome WAInbox::add(const WAMessage& message, const WAFilters& filters, std::optional<std::string> name,
                              bool history) {
    if (seenIds.count(message.id)) return Outcome::duplicate;
    const std::string jid = WAJID::normalized(message.chat);
    if (endsWith(jid, "@broadcast") || endsWith(jid, "@newsletter") || filters.ignored.count(jid))
        return Outcome::dropped;

    const bool trim = seenOrder.size() >= maxSeen;
    seenIds.insert(message.id);
    seenOrder.push_back(message.id);
    // Forgets the 1000 oldest ids in one go, from the set and the list alike, which must hold the
    // same ids. With maxSeen at 5000, say, the 5001st id leaves 4001. maxSeen must be at least
    // 999, or the loop would run past the list.
    if (trim) {
        for (std::size_t i = 0; i < 1000; ++i) seenIds.erase(seenOrder[i]);
        seenOrder.erase(seenOrder.begin(), seenOrder.begin() + 1000);
    }

    const bool group = WAJID::isGroup(jid);
    const std::string number = WAJID::displayNumber(jid);
    std::optional<std::string> senderLabel;
    // In a group, or on an own message, the sender's name is not the name of the chat.
    if (!group && !message.fromMe && !message.senderName.empty()) senderLabel = message.senderName;

    auto found = conversations.find(jid);
    WAConversation conv;
    if (found != conversations.end()) {
        // Works on a copy; the changes below count only once it is written back at the end.
        conv = found->second;
    } else {
        conv.id = jid;
        conv.name = name ? *name : message.chatName ? *message.chatName : senderLabel ? *senderLabel : number;
        conv.isGroup = group;
        conv.lastActivity = message.date;
    }

    const std::optional<std::string> explicitName = name ? name : message.chatName;
    // A given name replaces the old one each time, while a sender's name replaces only the bare
    // number and so never overwrites a better name.
    if (explicitName && !explicitName->empty())
        conv.name = *explicitName;
    else if (conv.name == number && senderLabel)
        conv.name = *senderLabel;

    WAMessage copy = message;
    copy.chat = jid;
    conv.messages.push_back(std::move(copy));
    // Late or history messages move to their place by date, and equal dates keep their order of
    // arrival. The sort must precede the trimming, which removes from the front and so takes the
    // oldest.
    std::stable_sort(conv.messages.begin(), conv.messages.end(),
                     [](const WAMessage& a, const WAMessage& b) { return a.date < b.date; });
    while (conv.messages.size() > maxMessages) conv.messages.erase(conv.messages.begin());

    if (message.date >= conv.lastActivity) conv.lastActivity = message.date;

    Outcome outcome = Outcome::stored;
    // History leaves the unread count alone and never notifies.
    if (history) {
    } else if (message.fromMe) {
        // Writing in a chat counts as having read it.
        conv.unread = 0;
    } else {
        conv.unread += 1;
        // A muted group still counts the message as unread, but notifies only for a mention.
        outcome = (group && filters.muteGroups && !message.mentionsMe) ? Outcome::stored : Outcome::notify;
    }
    conversations[jid] = std::move(conv);
    return outcome;
}

void WAInbox::rename(const std::string& chat, const std::string& name) {
    if (name.empty()) return;
    auto it = conversations.find(WAJID::normalized(chat));
    if (it != conversations.end()) it->second.name = name;
}

std::vector<WAConversation> WAInbox::sorted() const {
    std::vector<WAConversation> out;
    out.reserve(conversations.size());
    for (const auto& [_, c] : conversations) out.push_back(c);
    std::stable_sort(out.begin(), out.end(),
                     [](const WAConversation& a, const WAConversation& b) { return a.lastActivity > b.lastActivity; });
    return out;
}

// The ignored list is tested again because it may have changed since the messages were stored. A
// muted group shows only while a kept message from someone else mentions the user, so it
// disappears again once that message is trimmed.
std::vector<WAConversation> WAInbox::visible(const WAFilters& filters) const {
    std::vector<WAConversation> out;
    for (auto& c : sorted()) {
        if (filters.ignored.count(c.id)) continue;
        if (filters.muteGroups && c.isGroup) {
            const bool mentioned = std::any_of(c.messages.begin(), c.messages.end(),
                                               [](const WAMessage& m) { return m.mentionsMe && !m.fromMe; });
            if (!mentioned) continue;
        }
        out.push_back(std::move(c));
    }
    return out;
}

// Leaves out muted groups without a mention, although add() raises their count.
int WAInbox::visibleUnread(const WAFilters& filters) const {
    int total = 0;
    for (const auto& c : visible(filters)) total += c.unread;
    return total;
}

namespace WAReply {

// An empty result means the reply may go out. Length is counted in characters after trimming, and
// only chats already in the inbox can be answered.
std::optional<Refusal> check(std::string_view text, std::string_view chat, const WAInbox& inbox) {
    const std::string body = Text::trimmed(text);
    if (body.empty()) return Refusal::empty;
    if (Text::characterCount(body) > maxCharacters) return Refusal::tooLong;
    if (!inbox.conversations.count(WAJID::normalized(chat))) return Refusal::noSuchChat;
    return std::nullopt;
}

}  // namespace WAReply

// A sliding window: with limit 2 and window 60, sends at 0 and 10 pass, one at 60 is refused, and
// one at 61 passes because the first has expired. Refused attempts are not recorded, so they don't
// prolong the wait.
bool WARateLimit::allow(Date now) {
    std::erase_if(sent, [&](Date t) { return now.timeIntervalSince(t) > window; });
    if (static_cast<int>(sent.size()) < limit) {
        sent.push_back(now);
        return true;
    }
    return false;
}

// Goes through all bytes without stopping at the first difference, so the time taken does not tell
// where the texts differ. The lengths must match first, as the loop indexes both by the size of
// one.
bool waConstantTimeEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]);
    return diff == 0;
}

}  // namespace lf
