/*
 * Exercises what the service pollers have in common: when they send a request at all, how a failed
 * answer becomes an error text, and what an unreadable body leaves alone. Fresh PollerRigs give
 * the cases their own state, keys and loopback server. A test stores keys and canned answers
 * first, then triggers a tick by virtual time or a direct call, and reads state only after settle
 * has seen the answers handled. The pause switch and the host overrides lie outside the rig's
 * state, so their order matters.
 */
#include <gtest/gtest.h>

#include "support/LoopbackHttpServer.h"
#include "tests/App/Integrations/PollerFixture.h"

namespace lf {
namespace {

using test::PollerRig;

struct Service {
    const char* name;
    std::vector<const char*> keys;
    double first, repeat;
    int requestsPerTick;  // with every service answering 404
};

// A 404 makes n8n try its public list address and then the internal one, which is why a single
// tick counts two requests there.
const Service kServices[] = {
    {"resend", {"resend-api-key"}, 6, 60, 1},   {"notion", {"notion-api-key"}, 9, 300, 1},
    {"calcom", {"calcom-api-key"}, 8, 300, 1},  {"stripe", {"stripe-api-key"}, 6, 30, 2},
    {"vercel", {"vercel-token"}, 5, 30, 1},     {"n8n", {"n8n-api-key", "n8n-url"}, 3, 15, 2},
};

// Starting twice, a missing key, a key that could not travel in a header, and the demo pause all send nothing;
// after the pause the next tick sends one tick's requests, so only one timer runs.
TEST(PollerFrame, NothingIsSentWithoutAUsableKeyOrWhilePausedAndStartIsIdempotent) {
    for (const Service& s : kServices) {
        SCOPED_TRACE(s.name);
        PollerRig rig;
        IntegrationPollers pollers(rig.env);
        ASSERT_TRUE(pollers.start(s.name));
        pollers.start(s.name);
        // With no key stored yet, this covers the first tick and two repeats; for resend that is 6
        // + 2 * 60 = 126 virtual seconds.
        rig.shell.loop.advance(s.first + 2 * s.repeat);
        // The n8n address stays usable in both rounds, so the line break in the API key is the one
        // reason left for silence.
        for (const char* k : s.keys) rig.keys.set(k, std::string(k) == "n8n-url" ? rig.services.baseUrl() : "bad\r\nX-Injected: 1");
        rig.shell.loop.advance(s.repeat);
        // The predicate never holds, so this waits out its limit and gives a wrongly sent request
        // time to reach the server before the count is read.
        rig.shell.loop.runUntil([] { return false; }, 0.2);
        EXPECT_EQ(rig.services.count(), 0u);

        for (const char* k : s.keys) rig.keys.set(k, std::string(k) == "n8n-url" ? rig.services.baseUrl() : "key-1");
        // The keys are usable by now, so the pause alone must stop this tick. It is a free
        // function rather than part of the rig and has to be switched off again before the next
        // service runs.
        setPollerPaused(true);
        rig.shell.loop.advance(s.repeat);
        setPollerPaused(false);
        rig.shell.loop.runUntil([] { return false; }, 0.2);
        EXPECT_EQ(rig.services.count(), 0u);

        // One repeat interval holds one tick. Had the second start added another timer, stripe
        // would send four requests here instead of two.
        rig.shell.loop.advance(s.repeat);
        rig.settle(s.requestsPerTick);
        EXPECT_EQ(rig.services.count(), size_t(s.requestsPerTick));
        EXPECT_FALSE(rig.state.notionLoaded.get());
        EXPECT_FALSE(rig.state.calcomLoaded.get());
        EXPECT_FALSE(rig.state.stripeLoaded.get());
        EXPECT_TRUE(rig.state.resendEmails.get().empty());
        EXPECT_TRUE(rig.state.vercelDeployments.get().empty());
    }
}

// Notion, Cal.com and Stripe's balance put a failure into words, write the same words once, and a usable answer
// clears them before the records change.
TEST(PollerFrame, ErrorTextRule) {
    struct Member {
        const char* name;
        const char* key;
        const char* path;
        const char* goodBody;
    };
    const Member members[] = {
        {"notion", "notion-api-key", "/v1/search", R"({"results":[]})"},
        {"calcom", "calcom-api-key", "/v2/bookings", R"({"data":[]})"},
        {"stripe", "stripe-api-key", "/v1/balance", R"({"available":[{"amount":5,"currency":"usd"}]})"},
    };
    struct Failure {
        int status;  // 0: nothing listens
        std::string text;
    };
    const Failure failures[] = {{401, "Invalid API key (401)"}, {500, "API error 500"}, {404, "API error 404"}};
    for (const Member& m : members) {
        for (const Failure& f : failures) {
            SCOPED_TRACE(std::string(m.name) + " " + std::to_string(f.status));
            PollerRig rig;
            IntegrationPollers pollers(rig.env);
            rig.keys.set(m.key, "k");
            rig.services.answer(m.path, f.status, R"({"error":"x"})");
            auto& error = std::string(m.name) == "notion"   ? rig.state.notionError
                          : std::string(m.name) == "calcom" ? rig.state.calcomError
                                                            : rig.state.stripeError;
            // Records each write, not just the final value, so a repeated identical text would
            // show up as a second element.
            std::vector<std::optional<std::string>> writes;
            auto watch = error.onChange([&](const std::optional<std::string>& v) { writes.push_back(v); });
            // Stripe goes through fetchBalance directly, so a tick is one request for whichever
            // member is tested and the settle totals rise by one.
            auto tick = [&] {
                if (std::string(m.name) == "notion") pollers.notion.poll();
                else if (std::string(m.name) == "calcom") pollers.calcom.poll();
                else pollers.stripe.fetchBalance("k");
            };
            tick();
            rig.settle(1);
            tick();
            rig.settle(2);
            EXPECT_EQ(writes, (std::vector<std::optional<std::string>>{f.text}));
            EXPECT_FALSE(rig.state.notionLoaded.get() || rig.state.calcomLoaded.get() || rig.state.stripeLoaded.get());

            // The rig is new for each case and only one poller ran, so the flag that turns true
            // belongs to this member.
            rig.services.answer(m.path, 200, m.goodBody);
            tick();
            rig.settle(3);
            EXPECT_EQ(error.get(), std::nullopt);
            EXPECT_TRUE(rig.state.notionLoaded.get() || rig.state.calcomLoaded.get() || rig.state.stripeLoaded.get());
        }
    }

    // No answer at all: the transport's own words.
    PollerRig rig;
    IntegrationPollers pollers(rig.env);
    // Must follow the rig's construction, which points this host at the loopback server and would
    // overwrite the override.
    Http::setHostOverride(integration_api::notion, "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    rig.keys.set("notion-api-key", "k");
    pollers.notion.poll();
    // An assertion that stops the test, because the next lines dereference the error text.
    ASSERT_TRUE(rig.shell.loop.runUntil([&] { return rig.state.notionError.get().has_value(); }));
    EXPECT_FALSE(rig.state.notionError.get()->empty());
    EXPECT_NE(*rig.state.notionError.get(), "No connection");
    // A response without any text of its own falls back to this wording, which is why the real
    // transport failure above must differ from it.
    EXPECT_EQ(poller::errorText(HttpResponse{}), "No connection");
}

// Status 200 with a body that is not the expected object publishes nothing, not even an error text.
TEST(PollerFrame, UnreadableAnswersChangeNothing) {
    // The same body goes to three pollers, so it covers invalid JSON, a top level that is no
    // object, a list key holding text, and a list whose element is no object.
    for (const char* body : {"", "not json", "[1,2]", R"({"data":"x"})", R"({"results":[1]})"}) {
        SCOPED_TRACE(body);
        PollerRig rig;
        IntegrationPollers pollers(rig.env);
        for (const char* k : {"notion-api-key", "calcom-api-key", "resend-api-key"}) rig.keys.set(k, "k");
        for (const char* p : {"/v1/search", "/v2/bookings", "/emails"}) rig.services.answer(p, 200, body);
        pollers.notion.poll();
        pollers.calcom.poll();
        pollers.resend.poll();
        rig.settle(3);
        EXPECT_EQ(rig.state.notionError.get(), std::nullopt);
        EXPECT_EQ(rig.state.calcomError.get(), std::nullopt);
        EXPECT_FALSE(rig.state.notionLoaded.get());
        EXPECT_FALSE(rig.state.calcomLoaded.get());
        EXPECT_EQ(rig.state.resendTotal.get(), std::nullopt);
    }
}

}  // namespace
}  // namespace lf
