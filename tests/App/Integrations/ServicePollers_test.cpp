/*
 * Checks the Resend, Notion, Cal.com, Stripe, Vercel and n8n pollers one by one. Parsing rules are
 * tested by handing JSON literals straight to the static parse functions; requests, published
 * state, sounds and pills are tested by polling the rig's loopback server. A polling test stores
 * the key and the answer, polls, and then calls settle, whose argument is the running total of
 * answers since the rig was made. Several tests keep polling one rig on purpose, since the pollers
 * remember the newest record they saw and react only to a change. Delayed effects are reached by
 * advancing virtual time.
 */
#include <gtest/gtest.h>

#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/Files.h"
#include "Platform/Foundation/Paths.h"
#include "Platform/Foundation/TimeZone.h"
#include "tests/App/Integrations/PollerFixture.h"

namespace lf {
namespace {

using poller::Json;
using test::PollerRig;

Json J(const char* text) {
    return Json::parse(text);
}

// Returns just the array, so that callers can splice it in after a "data": key and add their own
// counters around it.
std::string emails(int n) {
    Json data = Json::array();
    for (int i = 0; i < n; ++i)
        data.push_back({{"id", "e" + std::to_string(i)}, {"created_at", "2026-01-01T10:00:00.000Z"}});
    return data.dump();
}

TEST(ResendPoller, ListAndTotal) {
    // At most five emails are listed, while the total comes from a numeric total, else from count,
    // else from the number of usable elements. So total "9" as text with count 7 gives 7, and an
    // empty list without counters gives no total rather than 0. In the last row the element
    // lacking a date is dropped from both figures, but the one with the unreadable date "x" stays,
    // giving 1 and 1.
    struct Row {
        const char* what;
        std::string body;
        size_t listed;
        std::optional<int64_t> total;
    } rows[] = {
        {"12 without a count", R"({"data":)" + emails(12) + "}", 5, 12},
        {"total wins", R"({"total":250,"count":3,"data":)" + emails(100) + "}", 5, 250},
        {"empty, no count", R"({"data":[]})", 0, std::nullopt},
        {"empty, total 0", R"({"data":[],"total":0})", 0, 0},
        {"total of another kind", R"({"total":"9","count":7,"data":)" + emails(2) + "}", 2, 7},
        {"an element without a date is left out", R"({"data":[{"id":"a"},{"id":"b","created_at":"x"}]})", 1, 1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        PollerRig rig;
        ResendPoller poller(rig.env);
        rig.keys.set("resend-api-key", "re_1");
        rig.services.answer("/emails", 200, r.body);
        poller.poll();
        rig.settle(1);
        EXPECT_EQ(rig.state.resendEmails.get().size(), r.listed);
        EXPECT_EQ(rig.state.resendTotal.get(), r.total);
        // The first request of the rig, taken as a copy, so the poll further down does not affect
        // it.
        auto seen = rig.services.requests().at(0);
        EXPECT_EQ(seen.target, "/emails?limit=100");
        EXPECT_EQ(seen.header("Authorization"), "Bearer re_1");
        EXPECT_EQ(seen.header("Accept"), "application/json");
        // A failure leaves everything as it was.
        const auto before = rig.state.resendEmails.get();
        // Replaces the stored answer for the path, so the second poll on the same poller fails
        // after a success and must keep the earlier list and total.
        rig.services.answer("/emails", 500, "{}");
        poller.poll();
        rig.settle(2);
        EXPECT_EQ(rig.state.resendEmails.get(), before);
        EXPECT_EQ(rig.state.resendTotal.get(), r.total);
    }
}

TEST(ResendPoller, ParseEmail) {
    // The current time is passed in, far from the dates in the JSON, so a fallback to it cannot be
    // mistaken for a parsed date.
    const double now = 1'800'000'000;
    // A single recipient given as plain text becomes a list of one.
    auto a = ResendPoller::parseEmail(J(R"({"id":"1","to":"a@b.c","created_at":"2024-05-01T09:30:00Z","subject":"Hi","last_event":"delivered"})"), now);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->to, std::vector<std::string>{"a@b.c"});
    EXPECT_EQ(a->createdAt, 1714555800);
    EXPECT_EQ(a->subject, "Hi");
    EXPECT_EQ(a->lastEvent, "delivered");
    // A date with a space and no zone is not understood, so the email is kept with the passed
    // time. Missing recipients give an empty list, shown as "?".
    auto b = ResendPoller::parseEmail(J(R"({"id":"2","created_at":"2024-05-01 09:30"})"), now);
    ASSERT_TRUE(b);
    EXPECT_TRUE(b->to.empty());
    EXPECT_EQ(b->createdAt, now);
    EXPECT_EQ(b->subject, "");
    EXPECT_EQ(b->recipientShort(), "?");
    // An id of the wrong type drops the email even though its date is good.
    EXPECT_FALSE(ResendPoller::parseEmail(J(R"({"id":3,"created_at":"2024-05-01T09:30:00Z"})"), now));
}

TEST(NotionPoller, ParsePage) {
    // Covers which title a record gets. A database looks at its first text only, so "" followed by
    // "B" is "Untitled". A page passes over a title property with empty text, so A is skipped and
    // Name yields "Plan" before Z is used. An emoji counts only when the icon's type is emoji. A
    // missing id or an unreadable edit time drops the record.
    struct Row {
        const char* what;
        const char* json;
        std::optional<std::string> title;  // none: dropped
        std::optional<std::string> emoji = std::nullopt;
    } rows[] = {
        {"database title", R"({"id":"d","object":"database","title":[{"plain_text":"Tasks"}],"last_edited_time":"2024-05-01T09:30:00.000Z"})", "Tasks"},
        {"database, empty title array", R"({"id":"d","object":"database","title":[],"last_edited_time":"2024-05-01T09:30:00.000Z"})", "Untitled"},
        {"database, empty first text", R"({"id":"d","object":"database","title":[{"plain_text":""},{"plain_text":"B"}],"last_edited_time":"2024-05-01T09:30:00Z"})", "Untitled"},
        {"page, first title property in document order",
         R"({"id":"p","properties":{"A":{"type":"title","title":[{"plain_text":""}]},"Name":{"type":"title","title":[{"plain_text":"Plan"}]},"Z":{"type":"title","title":[{"plain_text":"Later"}]}},"last_edited_time":"2024-05-01T09:30:00Z"})", "Plan"},
        {"page without properties", R"({"id":"p","object":"page","last_edited_time":"2024-05-01T09:30:00Z"})", "Untitled"},
        {"emoji icon", R"({"id":"p","icon":{"type":"emoji","emoji":"📝"},"last_edited_time":"2024-05-01T09:30:00Z"})", "Untitled", "📝"},
        {"file icon", R"({"id":"p","icon":{"type":"file","emoji":"x"},"last_edited_time":"2024-05-01T09:30:00Z"})", "Untitled"},
        {"emoji icon without emoji", R"({"id":"p","icon":{"type":"emoji"},"last_edited_time":"2024-05-01T09:30:00Z"})", "Untitled"},
        {"space instead of T", R"({"id":"p","last_edited_time":"2024-05-01 09:30:00Z"})", std::nullopt},
        {"no id", R"({"last_edited_time":"2024-05-01T09:30:00Z"})", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto page = NotionPoller::parsePage(J(r.json));
        // Comparing presence first lets dropped rows leave the loop before the page is
        // dereferenced.
        ASSERT_EQ(page.has_value(), r.title.has_value());
        if (!page) continue;
        EXPECT_EQ(page->title, *r.title);
        EXPECT_EQ(page->emoji, r.emoji);
        // The rows carry no url, so this is the fallback address; SearchRequest covers a url that
        // is given.
        EXPECT_EQ(page->url, "https://www.notion.so");
        // The rows mix whole and fractional seconds, and both forms must give the same instant.
        EXPECT_EQ(page->lastEditedAt, 1714555800);
    }
}

TEST(NotionPoller, SearchRequest) {
    PollerRig rig;
    NotionPoller poller(rig.env);
    rig.keys.set("notion-api-key", "secret_x");
    // The second result has no edit time, so it is dropped while the first is still published. One
    // bad record does not spoil the answer.
    rig.services.answer("/v1/search", 200, R"({"results":[{"id":"a","url":"https://www.notion.so/a","last_edited_time":"2024-05-01T09:30:00Z"},{"id":"b"}]})");
    poller.poll();
    rig.settle(1);
    auto seen = rig.services.requests().at(0);
    EXPECT_EQ(seen.method, "POST");
    EXPECT_EQ(seen.header("Authorization"), "Bearer secret_x");
    EXPECT_EQ(seen.header("Notion-Version"), "2022-06-28");
    // Both sides are parsed, so spacing in the sent body does not matter.
    EXPECT_EQ(Json::parse(seen.body), J(R"({"sort":{"direction":"descending","timestamp":"last_edited_time"},"page_size":3})"));
    ASSERT_EQ(rig.state.notionPages.get().size(), 1u);
    EXPECT_EQ(rig.state.notionPages.get()[0].url, "https://www.notion.so/a");
}

TEST(CalcomPoller, ParseBooking) {
    const double start = 1714555800;  // 2024-05-01T09:30:00Z
    // The end is read only with fractional seconds; otherwise it equals the start, so 10:00:00Z
    // gives a booking of no length while 10:00:00.000Z gives start + 1800. The start accepts both
    // forms. Notes that are empty give way to a description, but without one they stay an empty
    // text, which differs from having no notes at all. The defaults for title and status are also
    // what the parser fills in when the JSON lacks them.
    struct Row {
        const char* what;
        const char* json;
        // An id may arrive as a number or as digits in text; "4x" is refused as a whole instead of
        // being read as 4.
        std::optional<int64_t> id;  // none: dropped
        double end = 0;
        std::optional<std::string> notes = std::nullopt;
        std::string title = "Meeting";
        std::string status = "accepted";
    } rows[] = {
        {"digits as text", R"({"id":"42","start":"2024-05-01T09:30:00Z","end":"2024-05-01T10:00:00.000Z"})", 42, start + 1800},
        {"text that is not a number", R"({"id":"4x","start":"2024-05-01T09:30:00Z"})", std::nullopt},
        {"startTime and endTime", R"({"id":1,"startTime":"2024-05-01T09:30:00.000Z","endTime":"2024-05-01T10:00:00.000Z","title":"Sync","status":"cancelled"})", 1, start + 1800, std::nullopt, "Sync", "cancelled"},
        {"a plain end is not read", R"({"id":1,"start":"2024-05-01T09:30:00Z","end":"2024-05-01T10:00:00Z"})", 1, start},
        {"notes win over description", R"({"id":1,"start":"2024-05-01T09:30:00Z","responses":{"notes":{"value":"Bring slides"}},"description":"D"})", 1, start, "Bring slides"},
        {"empty notes, description", R"({"id":1,"start":"2024-05-01T09:30:00Z","responses":{"notes":{"value":""}},"description":"D"})", 1, start, "D"},
        {"empty notes alone", R"({"id":1,"start":"2024-05-01T09:30:00Z","responses":{"notes":{"value":""}}})", 1, start, ""},
        {"no notes at all", R"({"id":1,"start":"2024-05-01T09:30:00Z"})", 1, start},
        {"no start", R"({"id":1,"end":"2024-05-01T10:00:00.000Z"})", std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        auto b = CalcomPoller::parseBooking(J(r.json));
        ASSERT_EQ(b.has_value(), r.id.has_value());
        if (!b) continue;
        EXPECT_EQ(b->id, *r.id);
        EXPECT_EQ(b->startTime, start);
        EXPECT_EQ(b->endTime, r.end);
        EXPECT_EQ(b->attendeeNotes, r.notes);
        EXPECT_EQ(b->title, r.title);
        EXPECT_EQ(b->status, r.status);
    }
    // Of two attendees the first supplies both name and email.
    auto a = CalcomPoller::parseBooking(J(R"({"id":1,"start":"2024-05-01T09:30:00Z","attendees":[{"name":"Ada","email":"ada@x.io"},{"name":"B"}]})"));
    EXPECT_EQ(a->attendeeName, "Ada");
    EXPECT_EQ(a->attendeeEmail, "ada@x.io");
}

// The window starts at local midnight written in UTC and ends 60 calendar days later; the request carries the
// version header, and an identical second answer does not rewrite the list.
TEST(CalcomPoller, QueryAndUnchangedAnswers) {
    // A fixed zone keeps the expected addresses the same on any machine. Paris is chosen with a
    // clock change inside one of the two windows.
    Calendar paris(Calendar::Identifier::gregorian, *TimeZone::named("Europe/Paris"));
    const double may1Noon = 1714557600;  // 2024-05-01T10:00:00Z, 12:00 in Paris
    // Midnight of May 1 at UTC+2 is 22:00 on April 30 in UTC. Sixty calendar days later is June
    // 30, whose midnight is 22:00 on June 29.
    EXPECT_EQ(CalcomPoller::bookingsURL(may1Noon, paris),
              "https://api.cal.com/v2/bookings?status=upcoming&afterStart=2024-04-30T22:00:00Z"
              "&beforeEnd=2024-06-29T22:00:00Z&take=50");
    // Across the change to winter time the end stays at local midnight.
    const double sep20 = 1726826400;  // 2024-09-20T10:00:00Z
    // The end is midnight of November 19, by then at UTC+1 and so 23:00 in UTC. Adding 60 times
    // 86400 seconds would land on 22:00, an hour before local midnight.
    EXPECT_EQ(CalcomPoller::bookingsURL(sep20, paris),
              "https://api.cal.com/v2/bookings?status=upcoming&afterStart=2024-09-19T22:00:00Z"
              "&beforeEnd=2024-11-18T23:00:00Z&take=50");

    PollerRig rig;
    CalcomPoller poller(rig.env);
    rig.keys.set("calcom-api-key", "cal_1");
    rig.services.answer("/v2/bookings", 200, R"({"data":[{"id":7,"start":"2024-05-01T09:30:00Z"}]})");
    int writes = 0;
    // Counts writes to the list. Two polls with the same answer must leave it at one, so observers
    // are not woken for nothing.
    auto watch = rig.state.calcomBookings.onChange([&](const auto&) { ++writes; });
    poller.poll();
    rig.settle(1);
    poller.poll();
    rig.settle(2);
    EXPECT_EQ(writes, 1);
    EXPECT_TRUE(rig.state.calcomLoaded.get());
    auto seen = rig.services.requests().at(0);
    EXPECT_EQ(seen.header("cal-api-version"), "2024-08-13");
    EXPECT_EQ(seen.header("Authorization"), "Bearer cal_1");
    // A search anchored at position 0 is a starts-with test. The dates that follow depend on the
    // time of the poll, so only the fixed beginning is compared.
    EXPECT_EQ(seen.target.rfind("/v2/bookings?status=upcoming&afterStart=", 0), 0u);
}

// Joins charge objects into an answer in the order given. The poller takes the first one as the
// newest, so callers put the newest first.
std::string charges(std::initializer_list<const char*> items) {
    std::string out = R"({"data":[)";
    bool first = true;
    for (const char* i : items) {
        out += (first ? "" : ",") + std::string(i);
        first = false;
    }
    return out + "]}";
}

TEST(StripePoller, ParseChargeAndBalance) {
    // The null description gives way to the billing name, and the missing creation time becomes 0
    // instead of dropping the charge.
    auto c = StripePoller::parseCharge(J(R"({"id":"ch_1","amount":500,"currency":"eur","status":"succeeded","billing_details":{"name":"Ada"},"description":null})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(c->description, "Ada");
    EXPECT_EQ(c->createdAt, 0);
    // Id, amount, currency and status are each required: the cases lack an id, give the amount as
    // text, lack the currency and lack the status.
    for (const char* missing : {R"({"amount":1,"currency":"eur","status":"s"})", R"({"id":"x","amount":"1","currency":"eur","status":"s"})",
                                R"({"id":"x","amount":1,"status":"s"})", R"({"id":"x","amount":1,"currency":"eur"})"})
        EXPECT_FALSE(StripePoller::parseCharge(J(missing))) << missing;

    PollerRig rig;
    StripePoller poller(rig.env);
    // Available and pending amounts are added without regard to currency, 1000 + 250 = 1250, and
    // the entry without an amount adds nothing. The currency shown is the one of the available
    // entry.
    rig.services.answer("/v1/balance", 200, R"({"available":[{"amount":1000,"currency":"eur"}],"pending":[{"amount":250,"currency":"usd"},{"currency":"eur"}]})");
    poller.fetchBalance("sk_test_1");
    rig.settle(1);
    EXPECT_EQ(rig.state.stripeBalance.get(), 1250);
    EXPECT_EQ(rig.state.stripeDisplayBalance.get(), 1250);
    EXPECT_EQ(rig.state.stripeCurrency.get(), "eur");
    EXPECT_TRUE(rig.state.stripeLoaded.get());
    // Stripe's key goes out as Basic credentials, unlike the Bearer header of the other services
    // tested here.
    EXPECT_EQ(rig.services.requests().at(0).header("Authorization"), "Basic c2tfdGVzdF8xOg==");

    // Both lists empty: nothing published.
    PollerRig empty;
    StripePoller p2(empty.env);
    empty.services.answer("/v1/balance", 200, R"({"available":[],"pending":[]})");
    p2.fetchBalance("k");
    empty.settle(1);
    // An answer with nothing in either list is no balance of zero: the loaded flag stays false.
    EXPECT_FALSE(empty.state.stripeLoaded.get());
    empty.services.answer("/v1/balance", 403, "{}");
    p2.fetchBalance("k");
    empty.settle(2);
    // Status 403 has its own advice instead of the general "API error" wording.
    EXPECT_EQ(empty.state.stripeError.get(), "Use secret key (sk_live_… not pk_live_…)");
}

// The first answer is a silent baseline; a new newest charge is announced on the pill, its balance counts up half
// a second later, and the pill goes back to idle a minute later.
TEST(StripePoller, BaselineAndAnnouncements) {
    PollerRig rig;
    StripePoller poller(rig.env);
    rig.state.toggleIntegration("integration_resend");  // four pills at most
    rig.state.toggleIntegration("integration_stripe");
    ASSERT_TRUE(rig.task("integration_stripe"));
    rig.services.answer("/v1/charges", 200,
                        charges({R"({"id":"c3","amount":300,"currency":"eur","status":"succeeded"})",
                                 R"({"id":"c2","amount":200,"currency":"eur","status":"succeeded"})",
                                 R"({"id":"c1","amount":100,"currency":"eur","status":"succeeded"})"}));
    // Set by hand because only charges are fetched here. The baseline copies it to the displayed
    // balance at once, without the delayed count-up.
    rig.state.stripeBalance = 900;
    poller.fetchCharges("k");
    rig.settle(1);
    EXPECT_EQ(rig.state.stripePayments.get().size(), 3u);
    EXPECT_EQ(rig.state.stripeDisplayBalance.get(), 900);
    EXPECT_TRUE(rig.state.stripeLoaded.get());
    EXPECT_TRUE(rig.played().empty());
    EXPECT_EQ(rig.task("integration_stripe")->state, BotState::idle);
    EXPECT_EQ(rig.services.requests().at(0).target, "/v1/charges?limit=3");

    // Same newest id, an older one changed: nothing.
    rig.services.answer("/v1/charges", 200, charges({R"({"id":"c3","amount":300,"currency":"eur","status":"refunded"})"}));
    poller.fetchCharges("k");
    rig.settle(2);
    EXPECT_EQ(rig.state.stripePayments.get().size(), 3u);

    // The step text is the description, else the billing name, else the amount in hundredths, so
    // 500 becomes "5.00".
    struct Row {
        const char* charge;
        std::string step;
    } rows[] = {
        {R"({"id":"c5","amount":4900,"currency":"eur","status":"succeeded","description":"Pro plan"})", "Pro plan"},
        {R"({"id":"c6","amount":500,"currency":"eur","status":"succeeded"})", "5.00"},
        {R"({"id":"c7","amount":7,"currency":"eur","status":"succeeded","billing_details":{"name":"Ada"}})", "Ada"},
    };
    // Two answers were handled before the loop. settle needs the running total, so each further
    // fetch raises it first.
    int answers = 2;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.step);
        // Sounds pile up in the fixture; clearing them makes the check below see this row's sound
        // alone.
        rig.shell.events.clear();
        // Opens a gap of 100 between the real and the displayed balance, without which the
        // count-up would be invisible.
        rig.state.stripeBalance = rig.state.stripeBalance.get() + 100;
        // Two new charges since the last answer: only the newest is shown.
        rig.services.answer("/v1/charges", 200, charges({r.charge, R"({"id":"skipped","amount":1,"currency":"eur","status":"succeeded"})"}));
        poller.fetchCharges("k");
        rig.settle(++answers);
        const auto& list = rig.state.stripePayments.get();
        // The list was already full with three, so the new charge has to push an old one out.
        ASSERT_EQ(list.size(), 3u);
        EXPECT_NE(list[1].id, "skipped");
        EXPECT_EQ(rig.task("integration_stripe")->state, BotState::finished);
        EXPECT_EQ(rig.task("integration_stripe")->steps, std::vector<std::string>{r.step});
        EXPECT_EQ(rig.task("integration_stripe")->pillBadge, PillBadge::finished);
        EXPECT_EQ(rig.played(), std::vector<std::string>{"finish"});
        // Right after the announcement the displayed balance still lags; half a second of virtual
        // time brings it level.
        EXPECT_NE(rig.state.stripeDisplayBalance.get(), rig.state.stripeBalance.get());
        rig.shell.loop.advance(0.5);
        EXPECT_EQ(rig.state.stripeDisplayBalance.get(), rig.state.stripeBalance.get());
        // Together with the half second before, this passes the minute after which state, step and
        // badge are all reset, so the next row starts from an idle pill.
        rig.shell.loop.advance(60);
        EXPECT_EQ(rig.task("integration_stripe")->state, BotState::idle);
        EXPECT_TRUE(rig.task("integration_stripe")->steps.empty());
        EXPECT_EQ(rig.task("integration_stripe")->pillBadge, std::nullopt);
    }

    // Focused: no badge. Without the pill: no sound and no pill, yet the list follows the account.
    rig.state.setFocus("integration_stripe");
    rig.services.answer("/v1/charges", 200, charges({R"({"id":"c8","amount":1,"currency":"eur","status":"succeeded"})"}));
    poller.fetchCharges("k");
    rig.settle(++answers);
    EXPECT_EQ(rig.task("integration_stripe")->pillBadge, std::nullopt);
    // The second toggle takes the pill away again.
    rig.state.toggleIntegration("integration_stripe");
    ASSERT_FALSE(rig.task("integration_stripe"));
    rig.shell.events.clear();
    rig.services.answer("/v1/charges", 200, charges({R"({"id":"c9","amount":1,"currency":"eur","status":"succeeded"})"}));
    poller.fetchCharges("k");
    rig.settle(++answers);
    EXPECT_EQ(rig.state.stripePayments.get().front().id, "c9");
    // The remembered id moves on without a pill too, so c9 no longer counts as new at the next
    // answer.
    EXPECT_EQ(poller.lastChargeId(), "c9");
    EXPECT_TRUE(rig.played().empty());
}

// The extra text is spliced in before the closing brace and must therefore begin with a comma. The
// creation time is in milliseconds; the parsed record holds seconds, so 1714555800000 becomes
// 1714555800.
std::string deployment(const char* uid, const char* name, const char* state, const char* extra = "") {
    return std::string(R"({"uid":")") + uid + R"(","name":")" + name + R"(","state":")" + state +
           R"(","createdAt":1714555800000)" + extra + "}";
}

TEST(VercelPoller, SettledFilterAndAnnouncement) {
    PollerRig rig;
    VercelPoller poller(rig.env);
    rig.keys.set("vercel-token", "v_1");
    ASSERT_TRUE(rig.task("integration_vercel"));
    int reveals = 0;
    // The returned handle is kept in a variable so that the observer lasts as long as the test
    // needs it.
    auto watch = rig.center.addObserver("ledgeFinch.hookReveal", [&](const std::any&) { ++reveals; });
    // Only READY and ERROR count as settled, so five entries shrink to u3 and u4 in their given
    // order, and u3 is the newest although two unfinished ones stand before it. Its message uses a
    // GitLab key and its branch a GitHub key, so the two are looked up independently.
    const std::string body = R"({"deployments":[)" + deployment("u1", "a", "BUILDING") + "," +
                             deployment("u2", "a", "QUEUED") + "," +
                             deployment("u3", "a", "READY", R"(,"url":"a.vercel.app","meta":{"gitlabCommitMessage":"Fix","githubCommitRef":"main"})") + "," +
                             deployment("u4", "b", "ERROR") + "," + deployment("u5", "b", "INITIALIZING") + "]}";
    rig.services.answer("/v6/deployments", 200, body);
    poller.poll();
    rig.settle(1);
    const auto& list = rig.state.vercelDeployments.get();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].id, "u3");
    EXPECT_EQ(list[0].url, "a.vercel.app");
    EXPECT_EQ(list[0].commitMessage, "Fix");
    EXPECT_EQ(list[0].branch, "main");
    EXPECT_EQ(list[0].createdAt, 1714555800);
    EXPECT_EQ(list[1].id, "u4");
    EXPECT_EQ(list[1].url, "");
    // Unlike Stripe's charges, the first answer is announced straight away, with the project's
    // name as the step.
    EXPECT_EQ(rig.task("integration_vercel")->state, BotState::finished);
    EXPECT_EQ(rig.task("integration_vercel")->steps, std::vector<std::string>{"a"});
    EXPECT_EQ(rig.task("integration_vercel")->pillBadge, PillBadge::finished);
    EXPECT_EQ(rig.played(), std::vector<std::string>{"finish"});
    EXPECT_EQ(reveals, 1);
    auto seen = rig.services.requests().at(0);
    EXPECT_EQ(seen.target, "/v6/deployments?limit=5");
    EXPECT_EQ(seen.header("Authorization"), "Bearer v_1");

    // The same newest: only the list again.
    rig.shell.events.clear();
    // The list comes back unchanged, and since u3 is the id already announced there is neither a
    // sound nor another reveal.
    poller.poll();
    rig.settle(2);
    EXPECT_TRUE(rig.played().empty());
    EXPECT_EQ(reveals, 1);

    // A filter of b makes its failure the newest watched deployment.
    rig.state.vercelProjectFilter = std::set<std::string>{"b"};
    poller.poll();
    rig.settle(3);
    EXPECT_EQ(rig.task("integration_vercel")->state, BotState::error);
    EXPECT_EQ(rig.task("integration_vercel")->pillBadge, PillBadge::error);
    EXPECT_EQ(rig.played(), std::vector<std::string>{"error"});
    rig.shell.loop.advance(60);
    EXPECT_EQ(rig.task("integration_vercel")->state, BotState::idle);
    EXPECT_EQ(rig.task("integration_vercel")->pillBadge, std::nullopt);

    // Only unsettled deployments: nothing published.
    rig.services.answer("/v6/deployments", 200, R"({"deployments":[)" + deployment("u9", "a", "BUILDING") + "]}");
    poller.poll();
    rig.settle(4);
    EXPECT_EQ(rig.state.vercelDeployments.get().size(), 2u);
}

// Drains the log writer first, so lines still queued are in the file when it is read. A missing
// file reads as empty text, which makes a search fail instead of the helper.
std::string n8nLog() {
    AppLogWriter::drain();
    return readFile(Paths::logsDir() / "n8n.log").value_or("");
}

// The public API's address first, then the internal one; each step in the log; a new finished execution is
// recorded and announced once.
TEST(N8nPoller, EndpointFallbackAndLog) {
    PollerRig rig;
    N8nPoller poller(rig.env);
    rig.keys.set("n8n-api-key", "n8n_k");
    // Trailing slashes are removed from the stored address; the targets checked below begin with a
    // single one.
    rig.keys.set("n8n-url", rig.services.baseUrl() + "//");
    // Only the internal path gets an answer. The public one falls to the fixture's default of 404
    // with "{}", the 2 bytes found in the log.
    rig.services.answer("/rest/executions", 200, R"([{"id":42,"status":"running"}])");
    poller.poll();
    rig.settle(2);
    auto seen = rig.services.requests();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].target, "/api/v1/executions?limit=1&includeData=false");
    EXPECT_EQ(seen[1].target, "/rest/executions?limit=1&includeData=false");
    EXPECT_EQ(seen[0].header("X-N8N-API-KEY"), "n8n_k");
    EXPECT_NE(n8nLog().find("HTTP 404 · 2 bytes\n"), std::string::npos);
    // A running execution is logged but not recorded, so the same id 42 can still be announced
    // once it has finished.
    EXPECT_NE(n8nLog().find("id=42 status=running — not terminal\n"), std::string::npos);
    EXPECT_TRUE(rig.state.n8nRuns.get().empty());

    // The list now sits under a data key, where the first answer was a bare array; the poller
    // reads both shapes.
    rig.services.answer("/rest/executions", 200, R"({"data":[{"id":42,"status":"success"}]})");
    rig.services.answer("/rest/executions/42", 200,
                        R"({"workflowData":{"name":"Sync"},"data":{"resultData":{"lastNodeExecuted":"Send","runData":{"Send":[{"data":{"main":[[{"json":{"a":1,"b":"x"}}]]}}]}}}})");
    poller.poll();
    // list 404, list 200, detail 404 twice (the public forms), then the internal form answers
    rig.settle(2 + 2 + 3);
    const auto& runs = rig.state.n8nRuns.get();
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].workflow, "Sync");
    // Headline with the last node and its item count, then the fields of the first item, one to a
    // line.
    EXPECT_EQ(runs[0].detail, "→ Send · 1 item\na: 1\nb: x");
    EXPECT_TRUE(runs[0].success);
    EXPECT_EQ(rig.task("integration_n8n")->steps, (std::vector<std::string>{"Sync", "→ Send · 1 item\na: 1\nb: x"}));
    EXPECT_EQ(rig.played(), std::vector<std::string>{"finish"});
    const std::string log = n8nLog();
    EXPECT_NE(log.find("New execution id=42 status=success\n"), std::string::npos);
    EXPECT_NE(log.find(" Parsed: Sync\n"), std::string::npos);
    EXPECT_NE(log.find("Detail HTTP 404 127.0.0.1/api/v1/executions/42\n"), std::string::npos);

    // The same id again: nothing new.
    poller.poll();
    // A known id costs just the two list requests. The detail is not fetched again, so the total
    // rises by 2 and not by 5.
    rig.settle(2 + 2 + 3 + 2);
    EXPECT_EQ(rig.state.n8nRuns.get().size(), 1u);

    // Nothing listens: both forms fail and the walk ends.
    rig.keys.set("n8n-url", "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    poller.poll();
    // Waits for the last line of the walk instead of a number of answers; draining on each check
    // keeps the text current.
    ASSERT_TRUE(rig.shell.loop.runUntil([] { return n8nLog().find("All list endpoints failed") != std::string::npos; }));
    EXPECT_NE(n8nLog().find("Network error: "), std::string::npos);
}

TEST(N8nPoller, DetailTexts) {
    // At most four fields are shown, so v is left out, and they keep the order z, y, x, w. Text is
    // cut to 50 characters, true becomes 1, an array shows its length as [2] and an object shows
    // {…}. An empty error object gives an empty text, while no error at all gives no detail.
    // Without a top-level error the nodes in runData are searched, so Ok is passed over and Fetch
    // supplies name and message.
    struct Row {
        const char* what;
        const char* resultData;
        bool success;
        std::optional<std::string> detail;
    } rows[] = {
        {"five fields, four shown, a long text cut to 50",
         R"({"lastNodeExecuted":"Send","runData":{"Send":[{"data":{"main":[[{"json":{"z":"0123456789012345678901234567890123456789012345678901234567890123456789012345678X","y":true,"x":[1,2],"w":{"a":1},"v":5}}]]}}]}})",
         true, "→ Send · 1 item\nz: 01234567890123456789012345678901234567890123456789\ny: 1\nx: [2]\nw: {…}"},
        {"three items", R"({"lastNodeExecuted":"Send","runData":{"Send":[{"data":{"main":[[{"json":{}},{},{}]]}}]}})", true, "→ Send · 3 items"},
        {"no run of the last node", R"({"lastNodeExecuted":"Send","runData":{}})", true, std::nullopt},
        {"error with node", R"({"error":{"message":"Timeout","node":{"name":"Fetch"}}})", false, "Fetch\nTimeout"},
        {"error without anything", R"({"error":{}})", false, ""},
        {"failing node in runData", R"({"runData":{"Ok":[{}],"Fetch":[{"error":{"message":"Boom"}}]}})", false, "Fetch\nBoom"},
        {"nothing", R"({})", false, std::nullopt},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Rebuilds the nesting parseDetail expects. The doubled braces make each level an object
        // with one key.
        Json execution = {{"data", {{"resultData", J(r.resultData)}}}};
        EXPECT_EQ(N8nPoller::parseDetail(execution, r.success), r.detail);
    }
    EXPECT_EQ(N8nPoller::extractWorkflowName(J(R"({"name":"Top"})")), "Top");
    // Workflow data without a name falls back to a fixed word, so a run always has something to
    // show.
    EXPECT_EQ(N8nPoller::extractWorkflowName(J(R"({"workflowData":{}})")), "Workflow");

    // A filter that does not hold the workflow: nothing recorded, the pill stays.
    PollerRig rig;
    N8nPoller poller(rig.env);
    // handleExecution is called directly, so filter and history are tested without requests or
    // ids.
    rig.state.n8nWorkflowFilter = std::set<std::string>{"Billing"};
    poller.handleExecution(true, "Sync", std::nullopt);
    EXPECT_TRUE(rig.state.n8nRuns.get().empty());
    EXPECT_EQ(rig.task("integration_n8n")->state, BotState::idle);
    // An empty set lets each workflow through; it does not shut them all out.
    rig.state.n8nWorkflowFilter = std::set<std::string>{};
    // Eleven runs, W0 to W10, against a history of ten kept newest first: W10 is in front and one
    // run has fallen out. Without a detail the pill has the workflow name as its single step.
    for (int i = 0; i < 11; ++i) poller.handleExecution(i % 2 == 0, "W" + std::to_string(i), std::nullopt);
    ASSERT_EQ(rig.state.n8nRuns.get().size(), 10u);
    EXPECT_EQ(rig.state.n8nRuns.get().front().workflow, "W10");
    EXPECT_EQ(rig.task("integration_n8n")->steps, std::vector<std::string>{"W10"});
}

}  // namespace
}  // namespace lf
