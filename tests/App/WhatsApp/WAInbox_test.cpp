/*
 * Exercises the WhatsApp inbox model directly, with no gateway and no event loop: id spelling, the
 * rules for adding messages, reply checks and message previews. A helper builds the messages, add
 * files each one under its chat and answers with an Outcome, and the tests then read the
 * conversation it landed in. Most state is carried along within a test, so the order of the calls
 * matters: ids already seen, unread counts and chat names from one add decide what the next one
 * does.
 */
#include <gtest/gtest.h>

#include "App/WhatsApp/WAModels.h"

namespace lf {
namespace {

WAMessage msg(std::string id, std::string chat, double at, std::string senderName = {}, bool fromMe = false,
              bool mentions = false) {
    WAMessage m;
    m.id = std::move(id);
    m.chat = std::move(chat);
    // A direct chat's sender is the chat itself. It is copied from m.chat because the parameter
    // has already been moved from.
    m.sender = m.chat;
    m.senderName = std::move(senderName);
    m.text = "hi";
    m.date = Date(at);
    m.fromMe = fromMe;
    m.mentionsMe = mentions;
    return m;
}

TEST(WAJIDs, NormalFormsNumbersAndInitials) {
    struct Row {
        const char* in;
        const char* normalized;
        const char* number;
    };
    for (const Row& r : std::vector<Row>{
             {"12345:7@c.us", "12345@s.whatsapp.net", "+12345"},
             {"33612345678@s.whatsapp.net", "33612345678@s.whatsapp.net", "+33612345678"},
             {"120363@g.us", "120363@g.us", "+120363"},
             {"no-at-sign", "no-at-sign", "no-at-sign"},
             {"@s.whatsapp.net", "@s.whatsapp.net", "s.whatsapp.net"},
             {"4477@", "4477@", "+4477"},
             {"ab1@s.whatsapp.net", "ab1@s.whatsapp.net", "ab1"},
             {"12-34@s.whatsapp.net", "12-34@s.whatsapp.net", "12-34"},
             {"", "", ""},
         }) {
        EXPECT_EQ(WAJID::normalized(r.in), r.normalized) << r.in;
        EXPECT_EQ(WAJID::displayNumber(r.in), r.number) << r.in;
    }
    struct Name {
        const char* in;
        const char* initials;
    };
    // Only words that start with a letter give an initial: "3 little pigs" skips the 3 and yields
    // LP, while a name without such a word yields #.
    for (const Name& n : std::vector<Name>{{"jean-luc picard", "JL"},
                                            {"zoé", "Z"},
                                            {"42 +33", "#"},
                                            {"", "#"},
                                            {"3 little pigs", "LP"},
                                            {"straße", "S"}}) {
        EXPECT_EQ(WAJID::initials(n.in), n.initials) << n.in;
    }
    // The suffix is cut off before the digits are gathered, otherwise the 3 would be glued on as
    // 336123.
    EXPECT_EQ(WAJID::digits("33612:3@s.whatsapp.net"), "33612");
}

TEST(WAInboxAdd, DuplicatesDroppedChatsAndTheSeenWindow) {
    WAInbox in;
    WAFilters f;
    EXPECT_EQ(in.add(msg("a", "111@c.us", 10), f, std::nullopt, false), WAInbox::Outcome::notify);
    // Comparing with a full copy shows that a duplicate leaves no trace, not even its later time
    // of 11.
    WAInbox before = in;
    // The same id in another spelling of the chat is still a duplicate and changes nothing.
    EXPECT_EQ(in.add(msg("a", "111@s.whatsapp.net", 11), f, std::nullopt, false), WAInbox::Outcome::duplicate);
    EXPECT_EQ(in, before);
    ASSERT_TRUE(in.conversations.count("111@s.whatsapp.net"));

    f.ignored = {"222@s.whatsapp.net"};
    for (const char* chat : {"status@broadcast", "999@newsletter", "222:4@c.us"}) {
        EXPECT_EQ(in.add(msg(std::string("d-") + chat, chat, 12), f, std::nullopt, false), WAInbox::Outcome::dropped);
        EXPECT_FALSE(in.seenIds.count(std::string("d-") + chat)) << chat;
    }
    f.ignored.clear();
    EXPECT_EQ(in.add(msg("d-222:4@c.us", "222:4@c.us", 12), f, std::nullopt, false), WAInbox::Outcome::notify);

    WAInbox big;
    // After m0 to m2000 the window holds the last 1001 ids, so m1000 is in front. An id older than
    // that, such as m5, is taken as new again, though the chat itself still keeps just 20
    // messages.
    for (int i = 0; i < 2001; ++i) big.add(msg("m" + std::to_string(i), "1@s.whatsapp.net", i), f, std::nullopt, true);
    EXPECT_EQ(big.seenOrder.size(), 1001u);
    EXPECT_EQ(big.seenIds.size(), 1001u);
    EXPECT_EQ(big.seenOrder.front(), "m1000");
    EXPECT_EQ(big.add(msg("m5", "1@s.whatsapp.net", 5), f, std::nullopt, true), WAInbox::Outcome::stored);
    EXPECT_EQ(big.conversations["1@s.whatsapp.net"].messages.size(), 20u);
}

TEST(WAInboxAdd, NamingUnreadMutedGroupsAndTheCap) {
    WAFilters f;  // groups muted
    WAInbox in;
    const std::string alice = "331@s.whatsapp.net";
    // The sender name on an outgoing message belongs to the user, so it must not name the chat.
    // The number stands in until the other side writes.
    in.add(msg("o1", alice, 1, "Me", true), f, std::nullopt, false);
    EXPECT_EQ(in.conversations[alice].name, "+331");
    in.add(msg("i1", alice, 2, "Alice"), f, std::nullopt, false);
    // The first sender name sticks, so Alicia does not replace Alice. An explicit chatName, as on
    // i3 below, does replace it.
    in.add(msg("i2", alice, 3, "Alicia"), f, std::nullopt, false);
    EXPECT_EQ(in.conversations[alice].name, "Alice");
    EXPECT_EQ(in.conversations[alice].unread, 2);
    WAMessage named = msg("i3", alice, 4);
    named.chatName = "Alice Liddell";
    in.add(named, f, std::nullopt, false);
    WAMessage empty = msg("i4", alice, 5, "Bob");
    // An empty chatName counts as none: it must not wipe the stored name, nor let Bob's name in.
    empty.chatName = "";
    in.add(empty, f, std::nullopt, false);
    EXPECT_EQ(in.conversations[alice].name, "Alice Liddell");
    // Writing in a chat implies having read it, so the four unread messages drop to 0. The history
    // message after it is incoming but leaves the count alone.
    EXPECT_EQ(in.add(msg("o2", alice, 6, "", true), f, std::nullopt, false), WAInbox::Outcome::stored);
    EXPECT_EQ(in.conversations[alice].unread, 0);
    EXPECT_EQ(in.add(msg("h1", alice, 7, "X"), f, std::nullopt, true), WAInbox::Outcome::stored);
    EXPECT_EQ(in.conversations[alice].unread, 0);

    const std::string group = "120@g.us";
    // A muted group's message is stored and counted but kept out of visible and visibleUnread
    // until one mentions the user. The mention brings back the whole chat, so g1 counts too and
    // the total is 2.
    EXPECT_EQ(in.add(msg("g1", group, 8, "Carl"), f, std::nullopt, false), WAInbox::Outcome::stored);
    EXPECT_EQ(in.conversations[group].unread, 1);
    EXPECT_EQ(in.conversations[group].name, "+120");  // a group never takes a sender's name
    EXPECT_EQ(in.visible(f).size(), 1u);
    EXPECT_EQ(in.visibleUnread(f), 0);
    EXPECT_EQ(in.add(msg("g2", group, 9, "Carl", false, true), f, std::nullopt, false), WAInbox::Outcome::notify);
    ASSERT_EQ(in.visible(f).size(), 2u);
    EXPECT_EQ(in.visible(f).front().id, group);  // newest activity first
    EXPECT_EQ(in.visibleUnread(f), 2);
    f.ignored = {group};
    EXPECT_EQ(in.visibleUnread(f), 0);

    // The 21st message removes the oldest; an old backfilled one is not kept and does not move the chat back.
    WAInbox capped;
    for (int i = 0; i < 21; ++i) capped.add(msg("c" + std::to_string(i), alice, 100 + i), f, std::nullopt, false);
    auto& c = capped.conversations[alice];
    EXPECT_EQ(c.messages.size(), 20u);
    EXPECT_EQ(c.messages.front().id, "c1");
    EXPECT_EQ(capped.add(msg("old", alice, 1), f, std::nullopt, true), WAInbox::Outcome::stored);
    EXPECT_EQ(capped.conversations[alice].messages.front().id, "c1");
    EXPECT_EQ(capped.conversations[alice].lastActivity, Date(120));
    // Being live, not being recent, decides on notifying and counting: this message is older than
    // the 20 kept ones, yet unread goes from 21 to 22.
    EXPECT_EQ(capped.add(msg("old-live", alice, 2), f, std::nullopt, false), WAInbox::Outcome::notify);
    EXPECT_EQ(capped.conversations[alice].unread, 22);

    // Neither an empty name nor an unknown chat may add a conversation. The third id is brought to
    // its plain form first and so reaches the existing chat.
    capped.rename(alice, "");
    capped.rename("nobody@s.whatsapp.net", "X");
    EXPECT_EQ(capped.conversations.size(), 1u);
    capped.rename("331:2@c.us", "Renamed");
    EXPECT_EQ(capped.conversations[alice].name, "Renamed");
}

TEST(WAReplies, ChecksRateLimitAndConstantTimeCompare) {
    WAInbox in;
    in.add(msg("a", "1@s.whatsapp.net", 1), {}, std::nullopt, false);
    const std::string max(4096, 'x');
    // Length is measured after trimming, since the white space around these 4096 characters would
    // put them over the limit.
    EXPECT_EQ(WAReply::check(" \n" + max + "\n ", "1@s.whatsapp.net", in), std::nullopt);
    // This text fails on length and on the chat; length is the reason reported.
    EXPECT_EQ(WAReply::check(max + "y", "nobody@s.whatsapp.net", in), WAReply::Refusal::tooLong);
    EXPECT_EQ(WAReply::check(" \n\t ", "1@s.whatsapp.net", in), WAReply::Refusal::empty);
    EXPECT_EQ(WAReply::check("ok", "2@s.whatsapp.net", in), WAReply::Refusal::noSuchChat);
    EXPECT_EQ(WAReply::check("ok", "1:3@c.us", in), std::nullopt);
    // 4096 characters of four bytes each still pass: characters count, not bytes.
    std::string emoji;
    for (int i = 0; i < 4096; ++i) emoji += "\xF0\x9F\x98\x80";
    EXPECT_EQ(WAReply::check(emoji, "1@s.whatsapp.net", in), std::nullopt);

    WARateLimit limit;
    // Six sends fit into 60 seconds. At 1060 the six from 1000 are exactly 60 s old and still
    // count; at 1060.5 they are gone. Refused attempts are not recorded, or the one at 1060 would
    // make sent hold two entries.
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(limit.allow(Date(1000)));
    EXPECT_FALSE(limit.allow(Date(1000)));
    EXPECT_FALSE(limit.allow(Date(1060)));
    EXPECT_TRUE(limit.allow(Date(1060.5)));
    EXPECT_EQ(limit.sent.size(), 1u);

    EXPECT_TRUE(waConstantTimeEqual("", ""));
    EXPECT_TRUE(waConstantTimeEqual("sha256=ab", "sha256=ab"));
    EXPECT_FALSE(waConstantTimeEqual("sha256=ab", "sha256=aB"));
    EXPECT_FALSE(waConstantTimeEqual("abc", "abcd"));
}

TEST(WAMessagePreview, MediaKeysAndValues) {
    using K = WAMedia::Kind;
    WAMessage m;
    m.text = "caption";
    struct Row {
        WAMedia media;
        const char* key;
        const char* value;
    };
    // Voice and audio share a key and show minutes and seconds: 75 becomes 1:15, 3600 becomes
    // 60:00 as there is no hour part, and a negative length is shown as 0:00. An unknown length
    // gives an empty value, not the caption, whereas a document without a file name does fall back
    // to the caption.
    for (const Row& r : std::vector<Row>{{WAMedia::of(K::none), "", "caption"},
                                         {WAMedia::of(K::image), "whatsapp.media.photo", "caption"},
                                         {WAMedia::voice(75), "whatsapp.media.voice", "1:15"},
                                         {WAMedia::audio(3600), "whatsapp.media.voice", "60:00"},
                                         {WAMedia::audio(-5), "whatsapp.media.voice", "0:00"},
                                         {WAMedia::voice(), "whatsapp.media.voice", ""},
                                         {WAMedia::document("a.pdf"), "whatsapp.media.document", "a.pdf"},
                                         {WAMedia::document(std::nullopt), "whatsapp.media.document", "caption"},
                                         {WAMedia::of(K::sticker), "whatsapp.media.sticker", ""},
                                         {WAMedia::of(K::other), "whatsapp.media.other", "caption"}}) {
        m.media = r.media;
        EXPECT_EQ(m.previewKey(), std::make_pair(std::string(r.key), std::string(r.value))) << r.key << r.value;
    }
}

}  // namespace
}  // namespace lf
