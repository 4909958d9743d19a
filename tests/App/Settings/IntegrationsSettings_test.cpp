// The Integrations section's model: Save with the GitHub token matrix and a refused keyring, the n8n and Vercel
// list loaders against loopback servers, the filter checkboxes, and the crypto box's stored choices.
#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "App/Integrations/PollerFrame.h"
#include "App/Integrations/VercelPoller.h"
#include "App/Settings/IntegrationsSettings.h"
#include "Platform/Foundation/Localization.h"
#include "SettingsRig.h"
#include "support/LoopbackHttpServer.h"
#include "support/ViewHarness.h"

using namespace lf;

namespace {

struct IntegrationsRig : test::SettingsRig {
    using SettingsRig::SettingsRig;
    int pulses = 0, cryptoReads = 0;
    std::vector<double> activityAsks;
    std::unique_ptr<IntegrationsSettingsModel> model;

    IntegrationsSettingsModel& make() {
        IntegrationsSettingsEnvironment e;
        e.state = state.get();
        e.defaults = &defaults;
        e.http = &http;
        e.secrets = secrets();
        e.githubTriggerPulseNow = [this] { ++pulses; };
        e.githubRefreshActivityIfStale = [this](double age) { activityAsks.push_back(age); };
        e.cryptoSettingsChanged = [this] { ++cryptoReads; };
        e.setStatus = statusSink();
        e.lifetime = view;
        model = std::make_unique<IntegrationsSettingsModel>(std::move(e));
        return *model;
    }
    void fillGitHub() {
        state->githubPulse = GitHubPulse{};
        state->githubActivity = GitHubActivity{};
        state->githubStats = GitHubStats{};
    }
};

// A service answering each path with the canned answers in turn (the last one repeats), recording what it was
// asked.
struct ServiceServer {
    struct Seen {
        std::string path;  // with its query
        httplib::Headers headers;
    };
    std::mutex mutex;
    std::map<std::string, std::deque<std::pair<int, std::string>>> answers;
    std::vector<Seen> seen;
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first

    ServiceServer() {
        server.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard l(mutex);
            std::string query;
            for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
            seen.push_back({req.path + query, req.headers});
            auto& queue = answers[req.path];
            if (queue.empty()) {
                res.status = 404;
                return;
            }
            res.status = queue.front().first;
            res.set_content(queue.front().second, "application/json");
            if (queue.size() > 1) queue.pop_front();
        });
        server.start();
    }
    void answer(const std::string& path, int status, std::string body) {
        std::lock_guard l(mutex);
        answers[path].push_back({status, std::move(body)});
    }
    std::vector<Seen> requests() {
        std::lock_guard l(mutex);
        return seen;
    }
};

}  // namespace

TEST(IntegrationsSettings, SaveWritesEveryKeyAsTypedAndNudgesGitHubOnlyWhenItsTokenChanged) {
    struct Case {
        std::optional<std::string> stored;
        std::string typed;
        bool changed, removed;
    };
    const std::vector<Case> cases = {
        {std::nullopt, "", false, false},     {std::nullopt, "ghp_new", true, false}, {"ghp_a", "ghp_a", false, false},
        {"ghp_a", "ghp_b", true, false},      {"ghp_a", "ghp_a ", true, false},       {"ghp_a", "", true, true},
    };
    for (const Case& c : cases) {
        test::Items items{{"stripe-api-key", "sk_live_old"}, {"notion-api-key", "ntn_1"}};
        if (c.stored) items["github-token"] = *c.stored;
        IntegrationsRig rig(items);
        rig.fillGitHub();
        auto& m = rig.make();
        EXPECT_EQ(m.fields["github-token"], c.stored.value_or(""));
        m.fields["github-token"] = c.typed;
        m.fields["stripe-api-key"] = "";            // cleared: the item goes
        m.fields["resend-from"] = " me@x.test\n";  // stored with its blanks
        m.save();
        EXPECT_TRUE(m.saving);
        ASSERT_TRUE(rig.waitStatus(1)) << c.typed;
        EXPECT_EQ(rig.status, L("status.integrations-saved"));
        EXPECT_FALSE(m.saving);
        const auto stored = rig.backend->items();
        EXPECT_EQ(stored.count("stripe-api-key"), 0u);
        EXPECT_EQ(rig.keychain->get("stripe-api-key"), std::nullopt) << "the poller finds no key at its next poll";
        EXPECT_EQ(stored.at("resend-from"), " me@x.test\n");
        EXPECT_EQ(stored.at("notion-api-key"), "ntn_1");
        EXPECT_EQ(stored.count("n8n-url"), 0u) << "an empty field is never stored";
        EXPECT_EQ(rig.keychain->get("github-token"), c.typed.empty() ? std::nullopt : std::optional(c.typed));
        EXPECT_EQ(rig.state->githubPulse.get().has_value(), !c.changed) << "'" << c.typed << "'";
        EXPECT_EQ(rig.state->githubActivity.get().has_value(), !c.changed);
        EXPECT_EQ(rig.state->githubStats.get().has_value(), !c.removed) << "the counts stay until the next user fetch";
        EXPECT_EQ(rig.pulses, c.changed && !c.removed ? 1 : 0);
        EXPECT_EQ(rig.activityAsks, c.changed && !c.removed ? std::vector<double>{300} : std::vector<double>{});
        EXPECT_EQ(rig.cryptoReads, 1);
    }
}

TEST(IntegrationsSettings, ARefusedSaveSaysSoAndLeavesGitHubAloneAndAClosedWindowGetsNoStatus) {
    IntegrationsRig rig(test::Items{{"github-token", "ghp_a"}});
    rig.fillGitHub();
    auto& m = rig.make();
    rig.backend->refuse = true;
    m.fields["github-token"] = "ghp_b";
    m.save();
    ASSERT_TRUE(rig.waitStatus(1));
    EXPECT_TRUE(rig.status.rfind("\u274C ", 0) == 0) << rig.status;
    EXPECT_NE(rig.status.find("github-token"), std::string::npos);
    EXPECT_EQ(rig.keychain->get("github-token"), "ghp_a");
    EXPECT_TRUE(rig.state->githubPulse.get().has_value());
    EXPECT_EQ(rig.pulses, 0);

    // A keyring that waits on the user: the window stays free; when it answers after the window closed, GitHub
    // still follows the new token but nothing is written into the gone view.
    rig.backend->refuse = false;
    rig.backend->hold();
    m.save();
    ASSERT_TRUE(rig.loop.runUntil([&] { return rig.backend->waiting(); }));
    rig.view.reset();
    rig.backend->release();
    rig.settle();
    EXPECT_EQ(rig.statusWrites, 1);
    EXPECT_EQ(rig.keychain->get("github-token"), "ghp_b");
    EXPECT_FALSE(rig.state->githubPulse.get().has_value());
    EXPECT_EQ(rig.pulses, 1);
}

TEST(IntegrationsSettings, N8nLoaderTriesTheApiThenTheRestPathWithTheSavedCredentials) {
    ServiceServer s;
    const std::string base = s.server.baseUrl();
    const std::string list = R"([{"name":"b"},{"name":"Zed"},{"name":"a"},{"id":1},{"name":7},{"name":"a"}])";
    struct Case {
        std::string storedUrl;
        std::vector<std::pair<std::string, std::pair<int, std::string>>> answers;
        std::vector<std::string> asked;
        std::vector<std::string> names;  // the list afterwards ("was" when unchanged)
        std::string status;
    };
    const std::vector<Case> cases = {
        {base, {{"/api/v1/workflows", {404, ""}}, {"/rest/workflows", {200, list}}},
         {"/api/v1/workflows?limit=100", "/rest/workflows?limit=100"}, {"Zed", "a", "a", "b"}, ""},
        {base + "//", {{"/api/v1/workflows", {200, R"({"data":[{"name":"w2"},{"name":"w1"}]})"}}},
         {"/api/v1/workflows?limit=100"}, {"w1", "w2"}, ""},
        {base + "/", {{"/api/v1/workflows", {200, R"({"count":0})"}}}, {"/api/v1/workflows?limit=100"}, {},
         "\u274C No n8n workflows found."},
        {base, {{"/api/v1/workflows", {500, ""}}, {"/rest/workflows", {401, ""}}},
         {"/api/v1/workflows?limit=100", "/rest/workflows?limit=100"}, {"was"}, "\u274C No n8n workflows found."},
    };
    for (const Case& c : cases) {
        ServiceServer fresh;
        const std::string here = fresh.server.baseUrl();
        std::string url = c.storedUrl;
        url.replace(0, base.size(), here);
        for (const auto& [path, answer] : c.answers) fresh.answer(path, answer.first, answer.second);
        IntegrationsRig rig(test::Items{{"n8n-url", url}, {"n8n-api-key", "n8n key"}});
        auto& m = rig.make();
        m.n8nWorkflows = {"was"};
        m.fields["n8n-api-key"] = "typed, not saved";
        m.loadN8nWorkflows();
        EXPECT_TRUE(m.loadingN8n);
        ASSERT_TRUE(rig.loop.runUntil([&] { return !m.loadingN8n; })) << url;
        EXPECT_EQ(m.n8nWorkflows, c.names) << url;
        EXPECT_EQ(rig.status, c.status) << url;
        auto seen = fresh.requests();
        std::vector<std::string> paths;
        for (const auto& r : seen) paths.push_back(r.path);
        EXPECT_EQ(paths, c.asked) << url;
        for (const auto& r : seen) EXPECT_EQ(r.headers.find("X-N8N-API-KEY")->second, "n8n key");
    }
    // Without both saved items nothing is asked and the row stays as it was.
    for (test::Items items : {test::Items{{"n8n-url", base}}, test::Items{{"n8n-api-key", "k"}}}) {
        IntegrationsRig rig(items);
        auto& m = rig.make();
        m.fields["n8n-url"] = base;
        m.fields["n8n-api-key"] = "k";
        m.loadN8nWorkflows();
        EXPECT_FALSE(m.loadingN8n);
        EXPECT_EQ(rig.status, "\u274C Save n8n URL and API key first.");
    }
    EXPECT_TRUE(s.requests().empty());
}

TEST(IntegrationsSettings, VercelLoaderReadsTheProjectsWhateverTheStatus) {
    ServiceServer s;
    Http::setHostOverride(integration_api::vercel, s.server.baseUrl());
    const std::vector<std::tuple<int, std::string, std::vector<std::string>>> cases = {
        {200, R"({"projects":[{"name":"web"},{"name":"Api"},{"id":"x"}],"pagination":{}})", {"Api", "web"}},
        {403, R"({"error":{"code":"forbidden","message":"Not authorized"}})", {}},
        {200, "<html>", {}},
        {500, R"({"projects":[{"name":"still read"}]})", {"still read"}},
    };
    for (const auto& [status, body, names] : cases) {
        s.answer("/v9/projects", status, body);
        IntegrationsRig rig(test::Items{{"vercel-token", "tok"}});
        auto& m = rig.make();
        m.vercelProjects = {"old"};
        m.loadVercelProjects();
        ASSERT_TRUE(rig.loop.runUntil([&] { return !m.loadingVercel; }));
        EXPECT_EQ(m.vercelProjects, names) << body;
        EXPECT_EQ(rig.status, names.empty() ? "\u274C No Vercel projects found." : "") << body;
        {
            std::lock_guard l(s.mutex);
            s.answers.clear();
        }
    }
    for (const auto& r : s.requests()) {
        EXPECT_EQ(r.path, "/v9/projects?limit=100");
        EXPECT_EQ(r.headers.find("Authorization")->second, "Bearer tok");
    }
    EXPECT_EQ(s.requests().size(), cases.size());
    IntegrationsRig none;
    auto& m = none.make();
    m.fields["vercel-token"] = "typed";
    m.loadVercelProjects();
    EXPECT_FALSE(m.loadingVercel);
    EXPECT_EQ(none.status, "\u274C Save Vercel token first.");
    EXPECT_EQ(s.requests().size(), cases.size());
    Http::removeHostOverride(integration_api::vercel);
}

TEST(IntegrationsSettings, FilterCheckboxTable) {
    using Set = std::set<std::string>;
    const std::vector<std::string> abc = {"A", "B", "C"};
    struct Case {
        Set filter;
        std::vector<std::string> items;
        std::string item;
        bool on;
        Set after;
    };
    const std::vector<Case> cases = {
        {{}, abc, "B", false, {"A", "C"}},
        {{"A", "C"}, abc, "B", true, {"A", "B", "C"}},  // ticking back never empties the set
        {{"A", "B", "C"}, abc, "C", false, {"A", "B"}},
        {{"A", "B", "C", "Z"}, abc, "C", false, {}},     // names gone from the list count too
        {{"A"}, abc, "A", false, {}},
        {{}, {"A", "A", "B"}, "B", false, {"A"}},        // duplicates count once in the set
        {{"B"}, {"A", "A", "B"}, "A", true, {"A", "B"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(integration_filter::changed(c.filter, c.items, c.item, c.on), c.after)
            << c.item << (c.on ? " on" : " off");
    }
    for (const std::string& item : abc) EXPECT_TRUE(integration_filter::ticked({}, item));
    EXPECT_FALSE(integration_filter::ticked({"A"}, "B"));

    // The row: before a load, a stored filter shows Clear beside "Load list" and no boxes; with items, the
    // count line follows the set, 4 of 3 when it holds a name the list lacks.
    Set filter = {"A", "Z"};
    std::vector<std::string> items;
    bool loading = false;
    int loads = 0;
    ui::Binding<Set> bound([&] { return filter; }, [&](Set v) { filter = std::move(v); });
    test::ViewHarness h(
        [&] { return ui::View(IntegrationFilterRow{"Workflows", items, bound, loading, [&] { ++loads; }, "row"}); },
        {400, 300});
    EXPECT_TRUE(ui::frameOfTag(h.graph.inspect(h.size), "row.clear").has_value());
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(h.size), "row.count").has_value());
    h.click("row.load");
    EXPECT_EQ(loads, 1);
    items = abc;
    filter = {"A", "B", "C", "Z"};
    h.graph.inspect(h.size);
    EXPECT_TRUE(ui::frameOfTag(h.graph.inspect(h.size), "row.count").has_value());
    h.click("row.item.C");
    EXPECT_EQ(filter, Set{});
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(h.size), "row.clear").has_value());
    h.click("row.item.B");
    EXPECT_EQ(filter, (Set{"A", "C"}));
    h.click("row.clear");
    EXPECT_EQ(filter, Set{});
    loading = true;
    h.graph.inspect(h.size);
    EXPECT_FALSE(ui::frameOfTag(h.graph.inspect(h.size), "row.load").has_value());
    EXPECT_TRUE(ui::frameOfTag(h.graph.inspect(h.size), "row.spinner").has_value());
}

TEST(IntegrationsSettings, CryptoChoicesAreStoredAndReadByTheTickerOnlyWhenTheyShould) {
    IntegrationsRig rig;
    auto& m = rig.make();
    EXPECT_EQ(m.cryptoExchange(), "coinbase");
    EXPECT_EQ(m.cryptoCurrency(), "EUR");
    EXPECT_EQ(m.cryptoCoins(), "BTC, ETH, SOL");
    m.setCryptoExchange("coinbase");
    EXPECT_EQ(rig.cryptoReads, 0);
    m.setCryptoExchange("okx");
    EXPECT_EQ(rig.cryptoReads, 1);
    EXPECT_EQ(rig.defaults.stringValue("cryptoExchange"), "okx");
    m.setCryptoCurrency("USD");
    EXPECT_EQ(rig.cryptoReads, 2);
    m.setCryptoCoins("BTC, DOGE");
    EXPECT_EQ(rig.defaults.stringValue("cryptoCoins"), "BTC, DOGE");
    EXPECT_EQ(rig.cryptoReads, 2) << "coins wait for Return or Save";
    m.submitCryptoCoins();
    EXPECT_EQ(rig.cryptoReads, 3);
    m.setCryptoAlert(true);
    EXPECT_TRUE(rig.defaults.boolValue("cryptoAlertEnabled"));
    const std::vector<std::pair<double, double>> steps = {{0, 1}, {51, 50}, {7, 7}};
    for (const auto& [asked, kept] : steps) {
        m.setCryptoAlertPercent(asked);
        EXPECT_EQ(m.cryptoAlertPercent(), kept);
    }
    const std::vector<std::pair<double, long long>> shown = {
        {5, 5}, {7.9, 7}, {std::numeric_limits<double>::quiet_NaN(), 5}, {1e300, 5}};
    for (const auto& [stored, title] : shown) EXPECT_EQ(IntegrationsSettingsModel::alertPercentShown(stored), title);
}

TEST(IntegrationsSettings, AKeySavedHereIsTheOneThePollersNextPollSends) {
    ServiceServer s;
    Http::setHostOverride(integration_api::vercel, s.server.baseUrl());
    s.answer("/v6/deployments", 200, R"({"deployments":[]})");
    IntegrationsRig rig(test::Items{{"vercel-token", "v_old"}});
    PollerEnvironment env;
    env.state = rig.state.get();
    env.loop = &rig.loop;
    env.http = &rig.http;
    env.keys = rig.keychain.get();
    VercelPoller poller(env);
    auto lastAuthorization = [&]() -> std::string {
        auto seen = s.requests();
        if (seen.empty()) return "";
        auto it = seen.back().headers.find("Authorization");
        return it == seen.back().headers.end() ? "" : it->second;
    };
    poller.poll();
    ASSERT_TRUE(rig.loop.runUntil([&] { return s.requests().size() == 1; }));
    EXPECT_EQ(lastAuthorization(), "Bearer v_old");

    auto& m = rig.make();
    m.fields["vercel-token"] = "v_new";
    m.save();
    ASSERT_TRUE(rig.waitStatus(1));
    poller.poll();
    ASSERT_TRUE(rig.loop.runUntil([&] { return s.requests().size() == 2; }));
    EXPECT_EQ(lastAuthorization(), "Bearer v_new");

    // Cleared and saved: the next poll sends nothing.
    m.fields["vercel-token"] = "";
    m.save();
    ASSERT_TRUE(rig.waitStatus(2));
    poller.poll();
    rig.http.send({.url = s.server.baseUrl() + "/marker"}, [](HttpResponse) {});
    ASSERT_TRUE(rig.loop.runUntil([&] { return s.requests().size() == 3; }));
    EXPECT_EQ(s.requests().back().path, "/marker");
    Http::removeHostOverride(integration_api::vercel);
}
