/*
 * Checks the value records of the integration and state headers: field-wise equality, the JSON
 * form and the small texts computed from them. Most JSON tests go both ways, comparing the
 * produced document with a literal and reading it back to an equal record, and then feed in
 * documents with keys missing or of the wrong type, which must throw json::exception. The later
 * tests pass a fixed time or install a ManualClock, and set the time zone for a scope, so that
 * ages and calendar days don't depend on the machine running them.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "YarvoKit/IntegrationRecords.h"
#include "YarvoKit/StateRecords.h"
#include "support/ScopedTimeZone.h"

using namespace lf;
using nlohmann::json;

namespace {
// Records hold seconds since 1970 but their JSON counts from 2001, so this is the difference
// between a field and its key: createdAt 0 in JSON reads as k2001 in the record.
constexpr double k2001 = 978'307'200.0;  // 2001-01-01T00:00:00Z
}

// Each inequality changes one field and keeps the rest, so a comparison that forgot that field
// would fail here. The last ChatMessage case also needs two calls of UUID() to give different ids.
TEST(StateRecords, ChatMessageEqualityCoversEveryField) {
    const UUID id = UUID();
    const ChatMessage m{id, ChatRole::user, "hello"};
    EXPECT_EQ(m, (ChatMessage{id, ChatRole::user, "hello"}));
    EXPECT_NE(m, (ChatMessage{id, ChatRole::user, "hello!"}));
    EXPECT_NE(m, (ChatMessage{id, ChatRole::assistant, "hello"}));
    EXPECT_NE(m, (ChatMessage{UUID(), ChatRole::user, "hello"}));
    EXPECT_EQ((VoiceMailDraft{"a@b.c", "Hi", "Body"}), (VoiceMailDraft{"a@b.c", "Hi", "Body"}));
    EXPECT_NE((VoiceMailDraft{"a@b.c", "Hi", "Body"}), (VoiceMailDraft{"a@b.c", "Hi", "Body."}));
}

TEST(StateRecords, JsonRoundTripsWithFieldNames) {
    const ChatMessage m{*UUID::fromString("00000000-0000-4000-8000-000000000001"), ChatRole::assistant, "Yes."};
    EXPECT_EQ(json(m), json::parse(R"({"id":"00000000-0000-4000-8000-000000000001","role":"assistant",
                                       "content":"Yes."})"));
    EXPECT_EQ(json(m).get<ChatMessage>(), m);

    const SearchResult r{
        "Weather", {{"Paris", "18°", "https://example.com/p"}, {"Lyon", "21°", std::nullopt}}, "via X"};
    const json rj = r;
    EXPECT_EQ(rj["items"][0]["url"], "https://example.com/p");
    // An empty optional leaves its key out altogether; it is not written as null.
    EXPECT_FALSE(rj["items"][1].contains("url"));
    EXPECT_EQ(rj.get<SearchResult>(), r);

    const DroppedFile f{"file:///tmp/a%20b.png", "a b.png"};
    EXPECT_EQ(json(f), json::parse(R"({"url":"file:///tmp/a%20b.png","name":"a b.png"})"));
    EXPECT_EQ(json(f).get<DroppedFile>(), f);

    const VoiceMailDraft d{"x@y.z", "S", "B"};
    EXPECT_EQ(json(d).get<VoiceMailDraft>(), d);
}

TEST(StateRecords, MissingOptionalKeysAndBadDocuments) {
    auto r = json::parse(R"({"title":"T","items":[{"label":"L","detail":"D"}]})").get<SearchResult>();
    EXPECT_EQ(r, (SearchResult{"T", {{"L", "D", std::nullopt}}, std::nullopt}));
    // A result needs its items, as an array, and each item needs its detail; url and source may be
    // absent, as above. For a message, an id that isn't a UUID and a role outside the known ones
    // are errors rather than being replaced by a default.
    EXPECT_THROW(json::parse(R"({"title":"T"})").get<SearchResult>(), json::exception);
    EXPECT_THROW(json::parse(R"({"title":"T","items":{}})").get<SearchResult>(), json::exception);
    EXPECT_THROW(json::parse(R"({"title":"T","items":[{"label":"L"}]})").get<SearchResult>(), json::exception);
    EXPECT_THROW(json::parse(R"({"id":"x","role":"user","content":""})").get<ChatMessage>(), json::exception);
    EXPECT_THROW(
        json::parse(R"({"id":"00000000-0000-4000-8000-000000000001","role":"system","content":""})").get<ChatMessage>(),
        json::exception);
}

TEST(StateRecords, PromptContextIsKeyedByItsCase) {
    const PromptContext window = prompt_context::Window{"Firefox", "Docs", std::string("https://example.com")};
    const PromptContext file = prompt_context::File{"notes.txt", std::nullopt};
    json j;
    promptContextToJson(j, window);
    EXPECT_EQ(j, json::parse(R"({"window":{"appName":"Firefox","title":"Docs","url":"https://example.com"}})"));
    EXPECT_EQ(promptContextFromJson(j), window);
    // j still holds the window document here. The comparison below finds the file key alone, so
    // writing must replace the whole value, not add a key to it.
    promptContextToJson(j, file);
    EXPECT_EQ(j, json::parse(R"({"file":{"name":"notes.txt"}})"));
    EXPECT_EQ(promptContextFromJson(j), file);
    // An empty title is valid as long as its key is present; a missing url becomes nullopt.
    EXPECT_EQ(promptContextFromJson(json::parse(R"({"window":{"appName":"Term","title":""}})")),
              (PromptContext{prompt_context::Window{"Term", "", std::nullopt}}));
    // A context is an object with exactly one known key, whose own required fields are present.
    // The cases break this in turn: no key, an unknown key, no name, two keys at once, an array,
    // and a window without its title.
    for (const char* bad : {R"({})", R"({"tab":{}})", R"({"file":{}})", R"({"file":{"name":"a"},"window":{}})", R"([])",
                            R"({"window":{"appName":"A"}})"})
        EXPECT_THROW(promptContextFromJson(json::parse(bad)), json::exception) << bad;
}

TEST(IntegrationRecords, DatesAreSecondsSince2001InJson) {
    // One day and half a second after 2001 gives 86400.5 in the JSON. The half is exact in a
    // double even at this size, so the round trip can be compared with plain equality.
    const VercelDeployment v{"dpl_1", "site", "site-abc.vercel.app", "READY", k2001 + 86400.5, "fix", std::nullopt};
    const json j = v;
    EXPECT_EQ(j, json::parse(R"({"id":"dpl_1","projectName":"site","url":"site-abc.vercel.app","state":"READY",
                                 "createdAt":86400.5,"commitMessage":"fix"})"));
    EXPECT_EQ(j.get<VercelDeployment>(), v);
    // A date before 2001 is a negative number.
    const N8nRun run{"Sync", std::nullopt, true, 0};
    // A date of 0 is 1970, written as 0 - 978307200.
    EXPECT_DOUBLE_EQ(json(run)["date"].get<double>(), -k2001);
    EXPECT_EQ(json(run).get<N8nRun>(), run);
}

TEST(IntegrationRecords, EveryRecordRoundTripsAndReadsWithoutItsOptionalKeys) {
    const ResendEmail mail{"em_1", {"ann@example.com", "bob@example.com"}, "Invoice", k2001 + 10, "delivered"};
    EXPECT_EQ(json(mail).get<ResendEmail>(), mail);
    const GitHubStats stats{12, 340};
    EXPECT_EQ(json(stats), json::parse(R"({"totalRepos":12,"totalStars":340})"));
    EXPECT_EQ(json(stats).get<GitHubStats>(), stats);
    const StripePayment pay{"ch_1", 1999, "eur", "Coffee", k2001 + 5, "succeeded"};
    EXPECT_EQ(json(pay)["description"], "Coffee");
    EXPECT_EQ(json(pay).get<StripePayment>(), pay);
    const CalcomBooking booking{42,         "Meeting", k2001 + 100,       k2001 + 1900,
                                "accepted", "Ann",     "ann@example.com", "Agenda"};
    EXPECT_EQ(json(booking).get<CalcomBooking>(), booking);
    const NotionPage page{"p1", "Plan", "📝", k2001 + 7, "https://www.notion.so/p1"};
    EXPECT_EQ(json(page)["emoji"], "📝");
    EXPECT_EQ(json(page).get<NotionPage>(), page);

    EXPECT_EQ(json::parse(R"({"id":"ch_2","amount":5,"currency":"usd","createdAt":0,"status":"failed"})")
                  .get<StripePayment>(),
              (StripePayment{"ch_2", 5, "usd", std::nullopt, k2001, "failed"}));
    EXPECT_EQ(json::parse(R"({"id":7,"title":"T","startTime":1,"endTime":2,"status":"accepted"})").get<CalcomBooking>(),
              (CalcomBooking{7, "T", k2001 + 1, k2001 + 2, "accepted", std::nullopt, std::nullopt, std::nullopt}));
    // An emoji that is explicitly null reads the same as one whose key is missing.
    EXPECT_EQ(json::parse(R"({"id":"p","title":"T","lastEditedAt":0,"url":"u","emoji":null})").get<NotionPage>(),
              (NotionPage{"p", "T", std::nullopt, k2001, "u"}));
    EXPECT_EQ(json::parse(R"({"workflow":"W","success":false,"date":3})").get<N8nRun>(),
              (N8nRun{"W", std::nullopt, false, k2001 + 3}));

    // The amount must be a whole number that fits its field: 5.5 is not truncated and 2^64 - 1 is
    // not wrapped round. A date given as text and a missing createdAt fail as well.
    for (const char* bad : {R"({"id":"ch","amount":5.5,"currency":"usd","createdAt":0,"status":"s"})",
                            R"({"id":"ch","amount":5,"currency":"usd","createdAt":"2024-01-01","status":"s"})",
                            R"({"id":"ch","amount":5,"currency":"usd","status":"s"})",
                            R"({"id":"ch","amount":18446744073709551615,"currency":"usd","createdAt":0,"status":"s"})"})
        EXPECT_THROW(json::parse(bad).get<StripePayment>(), json::exception) << bad;
}

TEST(IntegrationRecords, N8nRunsThatDifferOnlyInDateAreNotEqual) {
    EXPECT_NE((N8nRun{"W", "d", true, 1}), (N8nRun{"W", "d", true, 2}));
    EXPECT_NE((N8nRun{"W", "d", true, 1}), (N8nRun{"W", std::nullopt, true, 1}));
}

// Ages are cut down to the largest whole unit, never rounded up: 119.9 s is 1m, 3599 s is 59m and
// 86399 s is 23h. Days are the largest unit, so thirty of them stay 30d. The rows sit on both
// sides of each threshold to catch a comparison that is off by one.
TEST(IntegrationRecords, ShortAgeTable) {
    const double now = 1'800'000'000;
    const struct {
        double age;
        const char* text;
        const char* notion;
    } rows[] = {
        {0, "just now", "now"},
        {59.9, "just now", "now"},
        {60, "1m", "1m"},
        {119.9, "1m", "1m"},
        {3599, "59m", "59m"},
        {3600, "1h", "1h"},
        {86399, "23h", "23h"},
        {86400, "1d", "1d"},
        {30 * 86400.0, "30d", "30d"},
        {-5, "just now", "now"},                                  // in the future
        {-86400 * 3, "just now", "now"},                          // far in the future
        {1e300, "9223372036854775807d", "9223372036854775807d"},  // absurdly old: clamped, no overflow
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.age);
        // Next to 1e300 the value of now is lost in rounding, so the date is -1e300 and the age
        // computed from it is 1e300 again.
        const double date = now - r.age;
        EXPECT_EQ((VercelDeployment{"", "", "", "", date, {}, {}}).timeAgo(now), r.text);
        EXPECT_EQ((StripePayment{"", 0, "", {}, date, ""}).timeAgo(now), r.text);
        EXPECT_EQ((ResendEmail{"", {}, "", date, ""}).timeAgo(now), r.text);
        // Notion pages share the thresholds but say "now" where the others say "just now", hence
        // the separate column.
        EXPECT_EQ((NotionPage{"", "", {}, date, ""}).timeAgo(now), r.notion);
    }
}

TEST(IntegrationRecords, TimeAgoReadsTheSharedClockByDefault) {
    ManualClock clock(1'800'000'000);
    Clock::setShared(&clock);
    const VercelDeployment v{"", "", "", "", 1'800'000'000 - 7200, {}, {}};
    EXPECT_EQ(v.timeAgo(), "2h");
    // The age grows from 7200 s to 93600 s, which is 26 hours and so shows as one day.
    clock.advance(86400);
    EXPECT_EQ(v.timeAgo(), "1d");
    // The shared clock is a pointer to a local of this test; it has to be cleared before the test
    // ends or later readers would follow it to a dead object.
    Clock::setShared(nullptr);
}

TEST(IntegrationRecords, RecipientShort) {
    const struct {
        std::vector<std::string> to;
        const char* expected;
    } rows[] = {
        {{}, "?"},          {{"ann@example.com", "bob@example.com"}, "ann"},
        {{"team"}, "team"}, {{"@example.com"}, ""},
        {{"a@b@c"}, "a"},   {{""}, ""},
    };
    // The short form is the first recipient up to its first "@", or the whole text when there is
    // none. Only an empty list gives "?"; an empty address, or one starting with "@", gives an
    // empty string.
    for (const auto& r : rows) EXPECT_EQ((ResendEmail{"", r.to, "", 0, ""}).recipientShort(), r.expected);
}

TEST(IntegrationRecords, DayKeyIsTheLocalCalendarDay) {
    const auto booking = [](double start) { return CalcomBooking{1, "", start, start + 1800, "", {}, {}, {}}; };
    {
        // POSIX zone strings count westward, so the sign is the reverse of the usual UTC offset:
        // "XYZ-2" is UTC+2.
        test::ScopedTimeZone tz("XYZ-2");  // two hours ahead of UTC
        // 00:30 local on 1 March is still 28 February in UTC.
        EXPECT_EQ(booking(test::utcInstant(2026, 2, 28, 22, 30)).dayKey(), "2026-03-01");
        // One second before local midnight, 23:59:59, the day is still the 28th.
        EXPECT_EQ(booking(test::utcInstant(2026, 2, 28, 21, 59, 59)).dayKey(), "2026-02-28");
        // Month and day are padded to two digits.
        EXPECT_EQ(booking(test::utcInstant(2026, 3, 7, 8)).dayKey(), "2026-03-07");
    }
    {
        test::ScopedTimeZone tz("XYZ+5");  // five hours behind
        // 04:59 UTC is 23:59 the evening before, so the key steps back over both the month and the
        // year.
        EXPECT_EQ(booking(test::utcInstant(2026, 1, 1, 4, 59)).dayKey(), "2025-12-31");
        EXPECT_EQ(booking(test::utcInstant(2026, 1, 1, 5)).dayKey(), "2026-01-01");
    }
}
