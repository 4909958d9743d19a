/*
 * Tests where spoken answers get their facts: Stripe and weather requests against a loopback
 * server, topic snapshots built from the app state, and lookups of files, applications and
 * contacts in a temporary home. A last test drives the music commands through recorded callbacks.
 * The network tests share one pattern: Services redirects the real hosts to itself, awaitTask runs
 * a coroutine to its end, and the recorded requests show what was asked and what came from a
 * cache. Time comes from the manual loop, so cache ages and waits are moved by hand.
 */
#include "App/Voice/VoiceDataSources.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <limits>
#include <mutex>

#include "App/State/AppState.h"
#include "App/Voice/LiveVoiceControls.h"
#include "App/Voice/VoiceLookups.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/ManualMainLoop.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/IntegrationRecords.h"
#include "support/LoopbackHttpServer.h"
#include "support/TempHome.h"

using namespace lf;
namespace fs = std::filesystem;

namespace {

// Starts the coroutine on the loop and turns the loop until it is done, for up to 30 seconds. On a
// timeout the expectation fails and a default T comes back, so callers with an optional T see an
// empty result.
template <class T>
T awaitTask(ManualMainLoop& loop, std::function<Task<T>()> make) {
    std::optional<T> out;
    auto handle = start([&]() -> Task<void> { out = co_await make(); }, loop);
    EXPECT_TRUE(loop.runUntil([&] { return handle.isDone(); }, 30));
    return out.value_or(T{});
}

// One loopback server standing for Stripe and Open-Meteo: records every request's path and query.
struct Services {
    // The handlers run on the server's threads while the test reads the list from its own, hence
    // the lock in record and seen.
    std::mutex mutex;
    std::vector<std::string> requests;
    std::vector<std::string> authorizations;
    std::string charges = R"({"data":[]})";
    int chargesStatus = 200;
    std::string geocoding = R"({"results":[{"name":"Paris","latitude":48.85341,"longitude":2.0}]})";
    // Each daily list holds today, then tomorrow. Values such as 14.5, -0.5 and the weather code
    // 2.5 are halves on purpose, to show which way they round.
    std::string forecast = R"({"current":{"temperature_2m":12.4,"weather_code":61,"wind_speed_10m":9.5},
        "daily":{"weather_code":[61,2.5],"temperature_2m_max":[14.5,-0.5],"temperature_2m_min":[8.2,-3.6],
                 "precipitation_probability_max":[80,10]}})";
    test::LoopbackHttpServer server;  // after what its handlers touch, so it stops first
    Services() {
        // Parameters arrive decoded and sorted by name, since httplib keeps them in a multimap.
        // The expected strings below are therefore alphabetical, whatever order the client sent.
        auto record = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex);
            std::string query;
            for (const auto& [k, v] : req.params) query += (query.empty() ? "?" : "&") + k + "=" + v;
            requests.push_back(req.path + query);
            authorizations.push_back(req.get_header_value("Authorization"));
        };
        server.server().Get("/v1/charges", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = chargesStatus;
            res.set_content(charges, "application/json");
        });
        server.server().Get("/v1/search", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(geocoding, "application/json");
        });
        server.server().Get("/v1/forecast", [this, record](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.set_content(forecast, "application/json");
        });
        server.start();
        // The overrides are static and hold for every Http in the process, so each one set here
        // has to be removed again.
        for (const char* host : {VoiceDataHosts::stripe, VoiceDataHosts::geocoding, VoiceDataHosts::forecast})
            Http::setHostOverride(host, server.baseUrl());
    }
    // Runs before the members are destroyed, so no host still points at the server once it stops.
    ~Services() {
        for (const char* host : {VoiceDataHosts::stripe, VoiceDataHosts::geocoding, VoiceDataHosts::forecast})
            Http::removeHostOverride(host);
    }
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return requests;
    }
};

}  // namespace

TEST(StripeToday, AsksForTodaysChargesWithTheKeyAndAddsThemUp) {
    ManualMainLoop loop;
    Http http{&loop};
    Services services;
    // Only charges that succeeded and are not marked unpaid count, each less its refund: 5000 -
    // 2000 = 3000, 1000 - 1000 = 0, and 0 for the one without an amount. That makes 3000 over 3
    // charges. The fully refunded one still counts, and its euros do not replace the dollars.
    services.charges = R"({"data":[
        {"status":"succeeded","amount":5000,"amount_refunded":2000,"currency":"usd"},
        {"status":"succeeded","paid":false,"amount":999},
        {"status":"failed","amount":777},
        {"status":"succeeded","amount":1000,"amount_refunded":1000,"currency":"eur"},
        {"status":"succeeded"}]})";
    auto total = awaitTask<std::optional<StripeToday::Total>>(
        loop, [&] { return StripeToday::fetch(http, std::string("sk_test_1"), 1'781'000'000.0); });
    ASSERT_TRUE(total);
    EXPECT_EQ(*total, (StripeToday::Total{3000, 3, std::string("usd")}));
    ASSERT_EQ(services.seen().size(), 1u);
    // The start time is passed as a double but must be sent as whole seconds.
    EXPECT_EQ(services.seen()[0], "/v1/charges?created[gte]=1781000000&limit=100");
    EXPECT_EQ(services.authorizations[0], "Basic c2tfdGVzdF8xOg==");

    // No key: no request. An error status or a body that is not the list: nothing.
    EXPECT_FALSE(awaitTask<std::optional<StripeToday::Total>>(loop, [&] { return StripeToday::fetch(http, {}, 0); }));
    // The count is still 1, so the missing key stopped the call before anything was sent.
    EXPECT_EQ(services.seen().size(), 1u);
    services.chargesStatus = 401;
    EXPECT_FALSE(awaitTask<std::optional<StripeToday::Total>>(
        loop, [&] { return StripeToday::fetch(http, std::string("k"), 0); }));
    // A valid body is an object whose data is a list of objects; each of these breaks that at a
    // different level.
    for (const char* body : {"[]", "{}", R"({"data":{}})", R"({"data":[1]})", "not json"})
        EXPECT_FALSE(StripeToday::parse(body)) << body;
    // An empty list is a real answer, zero charges and no currency, and must stay distinct from a
    // failed read.
    EXPECT_EQ(StripeToday::parse(R"({"data":[]})"), (StripeToday::Total{0, 0, std::nullopt}));
    // Amounts past the integer range add up to its end instead of wrapping round.
    auto huge = StripeToday::parse(R"({"data":[{"status":"succeeded","amount":9223372036854775807},
        {"status":"succeeded","amount":18446744073709551615},{"status":"succeeded","amount_refunded":-9223372036854775807}]})");
    // The first amount is already the largest signed value, the second fits only an unsigned one,
    // and the third charge has no amount but a negative refund, which subtracting turns into a
    // large positive sum. None of the three steps may overflow.
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->amount, std::numeric_limits<long long>::max());
    EXPECT_EQ(huge->count, 3);
}

TEST(WeatherSource, GeocodesOnceAndKeepsTheForecastFifteenMinutes) {
    ManualMainLoop loop;
    Http http{&loop};
    Services services;
    // Takes the loop's clock, so the test can age the cache without waiting.
    WeatherSource weather(http, loop.clock());
    auto ask = [&](std::string city, bool tomorrow) {
        return awaitTask<std::optional<VoiceSnapshot::Weather>>(
            loop, [&, city, tomorrow] { return weather.forecast(city, tomorrow, true); });
    };
    // Sends two requests: the search for the place, then its forecast.
    auto today = ask("Paris", false);
    ASSERT_TRUE(today);
    EXPECT_EQ(today->city, "Paris");
    // 12.4 rounds down to 12, and the wind of 9.5 below goes up to 10.
    EXPECT_EQ(today->nowTemp, 12);
    EXPECT_EQ(today->code, 61);
    EXPECT_EQ(today->max, 15);  // 14.5 rounds away from zero
    EXPECT_EQ(today->wind, 10);
    auto tomorrow = ask("Paris", true);
    ASSERT_TRUE(tomorrow);
    // Tomorrow reads the second entry of each list: 2.5 becomes 3, -0.5 becomes -1 and -3.6
    // becomes -4. There is no current temperature for a day that has not come.
    EXPECT_EQ(tomorrow->code, 3);
    EXPECT_EQ(tomorrow->max, -1);
    EXPECT_EQ(tomorrow->min, -4);
    EXPECT_FALSE(tomorrow->nowTemp);
    EXPECT_EQ(tomorrow->rainChance, 10);
    const std::vector<std::string> expected = {
        "/v1/search?count=1&language=fr&name=Paris",
        "/v1/forecast?current=temperature_2m,weather_code,wind_speed_10m&daily=weather_code,temperature_2m_max,"
        "temperature_2m_min,precipitation_probability_max&forecast_days=2&latitude=48.85341&longitude=2.0&timezone=auto"};
    // Two requests for two questions: one forecast holds both days, so asking about tomorrow is
    // answered from the cache.
    EXPECT_EQ(services.seen(), expected);
    // Another spelling geocodes again but shares the cached forecast; after 15 minutes the forecast is fetched again.
    ask("paris", false);
    // The third request is the search for the new spelling. It gives the same coordinates, and the
    // forecast kept for them is used.
    EXPECT_EQ(services.seen().size(), 3u);
    // 900 seconds are exactly 15 minutes, and at that age the forecast already counts as old.
    loop.manualClock().advance(900);
    ask("paris", false);
    // Just one more request: the place found for "paris" does not expire with the forecast.
    EXPECT_EQ(services.seen().size(), 4u);
    EXPECT_EQ(services.seen().back().rfind("/v1/forecast", 0), 0u);
    // No results: nothing, and the earlier place stays.
    services.geocoding = R"({"results":[]})";
    // The failed search is the fifth request. The question after it adds none, so both the place
    // and its forecast are still kept.
    EXPECT_FALSE(ask("Nowhere", false));
    ask("paris", true);
    EXPECT_EQ(services.seen().size(), 5u);
}

TEST(WeatherSource, ReadsWhatTheForecastHas) {
    using json = nlohmann::json;
    // Without daily values there is nothing to answer with, so the whole result is empty.
    EXPECT_FALSE(WeatherSource::read(json::parse(R"({"error":true})"), false, "X"));
    auto noCurrent = WeatherSource::read(json::parse(R"({"daily":{"weather_code":[3]}})"), false, "X");
    ASSERT_TRUE(noCurrent);
    // With no current weather, today's code is taken from the daily list, while temperature and
    // wind stay unset.
    EXPECT_EQ(noCurrent->code, 3);
    EXPECT_FALSE(noCurrent->nowTemp);
    EXPECT_FALSE(noCurrent->wind);
    auto short1 = WeatherSource::read(json::parse(R"({"daily":{"weather_code":[3],"temperature_2m_max":[9]}})"), true, "X");
    ASSERT_TRUE(short1);
    // Tomorrow needs a second entry and these lists have one. The missing values read as 0;
    // today's 3 and 9 must not be passed off as tomorrow's.
    EXPECT_EQ(short1->code, 0);
    EXPECT_EQ(short1->max, 0);
    EXPECT_FALSE(short1->rainChance);
    // Numbers no service sends are held at the ends of the range.
    auto huge = WeatherSource::read(
        json::parse(R"({"current":{"weather_code":1e300,"temperature_2m":-1e300},"daily":{"temperature_2m_max":[1e12]}})"),
        false, "X");
    // Converting a double outside int's range is undefined in C++, so the values have to be
    // limited before the conversion.
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->code, std::numeric_limits<int>::max());
    EXPECT_EQ(huge->nowTemp, std::numeric_limits<int>::min());
    EXPECT_EQ(huge->max, std::numeric_limits<int>::max());
}

TEST(LiveVoiceInfo, SnapshotsPerTopicInBothLanguages) {
    test::TempHome home;
    ManualMainLoop loop(1'781'000'000.0);
    Defaults defaults{home.path() / "defaults.json"};
    AppStateEnvironment env;
    env.defaults = &defaults;
    env.clock = &loop.clock();
    env.loop = &loop;
    AppState state(std::move(env));
    Http http{&loop};
    Services services;
    services.charges = R"({"data":[{"status":"succeeded","amount":123456,"currency":"usd"}]})";
    WeatherSource weather(http, loop.clock());
    // The secret callback below looks in this map on each call, so adding a key later in the test
    // is enough to configure a service.
    std::map<std::string, std::string> keys = {{"stripe-api-key", "sk"}};
    LiveVoiceEnvironment e;
    e.state = &state;
    e.defaults = &defaults;
    e.http = &http;
    e.clock = &loop.clock();
    e.weather = &weather;
    e.secret = [&](const std::string& item) -> std::optional<std::string> {
        auto it = keys.find(item);
        return it == keys.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    LiveVoiceInfo info(e);
    // Fetches one topic in the given language; the topic and language are copied into the task's
    // lambda.
    auto snap = [&](VoiceTopic topic, bool fr) {
        return awaitTask<VoiceSnapshot>(loop, [&, topic, fr] { return info.snapshot(topic, fr); });
    };

    const double now = loop.clock().now();
    state.stripeBalance = 500;
    state.stripeCurrency = "usd";
    std::vector<StripePayment> payments;
    // Five payments, of which the snapshot keeps three. They are 10 seconds old, and an age under
    // a minute is told as "1 minute".
    for (int i = 0; i < 5; ++i) payments.push_back({"p" + std::to_string(i), 199, "eur", std::nullopt, now - 10, "succeeded"});
    state.stripePayments = payments;
    VoiceSnapshot en = snap(VoiceTopic::stripe, false);
    ASSERT_TRUE(en.stripe);
    // Amounts are in cents: the balance of 500 reads $5.00, and the 123456 fetched for today reads
    // $1,234.56.
    EXPECT_EQ(en.stripe->balance, "$5.00");
    EXPECT_EQ(en.stripe->today, std::optional<std::string>("$1,234.56"));
    EXPECT_EQ(en.stripe->todayCount, 1);
    ASSERT_EQ(en.stripe->last.size(), 3u);
    EXPECT_EQ(en.stripe->last[0].ago, "1 minute");
    // The start of the day depends on the machine's time zone, so it is computed through the same
    // calendar and not written out.
    const std::string dayStart =
        std::to_string(static_cast<long long>(Calendar::current().startOfDay(Date{now}).secondsSince1970));
    EXPECT_EQ(services.seen().front(), "/v1/charges?created[gte]=" + dayStart + "&limit=100");
    VoiceSnapshot fr = snap(VoiceTopic::stripe, true);
    // Only the digits and the decimal comma are checked, as the spacing around the currency sign
    // may differ.
    EXPECT_NE(fr.stripe->balance.find("5,00"), std::string::npos) << fr.stripe->balance;
    EXPECT_NE(VoiceAnswer::text(VoiceTopic::stripe, fr, true), VoiceAnswer::text(VoiceTopic::stripe, en, false));

    // A service without its key: not configured, nothing else filled, whatever the state holds.
    state.vercelDeployments = std::vector<VercelDeployment>{VercelDeployment{"d", "web", "u", "READY", now - 7200, {}, {}}};
    // The state already holds a deployment, but there is no vercel-token yet, so it must not be
    // shown.
    VoiceSnapshot vercel = snap(VoiceTopic::vercel, false);
    EXPECT_FALSE(vercel.configured);
    EXPECT_TRUE(vercel.deploys.empty());
    keys["vercel-token"] = "t";
    vercel = snap(VoiceTopic::vercel, true);
    ASSERT_EQ(vercel.deploys.size(), 1u);
    // The deployment was made 7200 seconds ago, which is 2 hours, now told in French.
    EXPECT_EQ(vercel.deploys[0].ago, "2 heures");

    // Agents: n8n left out, a step out of range falls back to the final line, long details are cut.
    AgentTask a;
    a.name = "claude";
    a.state = BotState::working;
    a.source = AgentSource::claudeCode;
    // 91 characters, one more than the limit: the first 90 are kept and an ellipsis is added.
    a.steps = {std::string(91, 'x')};
    AgentTask b = a;
    b.name = "codex";
    b.source = AgentSource::agent;
    // Copied from the first task, this one still has a step; the index of -1 points at none, so
    // finalLine is used.
    b.stepIndex = -1;
    b.finalLine = "done";
    AgentTask n = a;
    n.name = "n8n";
    n.source = AgentSource::n8n;
    state.tasks = std::vector<AgentTask>{a, n, b};
    VoiceSnapshot agents = snap(VoiceTopic::agents, false);
    // Three tasks went in and the n8n one is dropped; the other two keep their order.
    ASSERT_EQ(agents.sessions.size(), 2u);
    EXPECT_EQ(agents.sessions[0].detail, std::string(90, 'x') + "\u2026");
    EXPECT_EQ(agents.sessions[1].detail, std::optional<std::string>("done"));
    EXPECT_EQ(agents.sessions[0].state, "working");

    // Plans: the nearest future reset, percentages rounded half away from zero.
    state.claudePlanUsage = PlanUsage{PlanWindow{49.5, now - 3600}, PlanWindow{49.4, now + 2 * 86400 + 60}, now};
    // The five-hour window reset an hour ago and is passed over, so the time left comes from the
    // seven-day one: two days and 60 seconds. 49.5 rounds to 50 and 49.4 to 49.
    VoiceSnapshot plan = snap(VoiceTopic::claudePlan, false);
    ASSERT_TRUE(plan.plan);
    EXPECT_EQ(plan.plan->fiveHourPct, 50);
    EXPECT_EQ(plan.plan->sevenDayPct, 49);
    EXPECT_EQ(plan.plan->resetsIn, std::optional<std::string>("2 days, 1 minute"));

    // Weather: off, no city, then the forecast in the answer's language.
    EXPECT_TRUE(snap(VoiceTopic::weatherToday, false).weatherOff);
    // Until this is set the snapshot reports the weather as off; from here on the city decides.
    defaults.setBool("voiceWeatherEnabled", true);
    // A city of nothing but blanks counts as no city.
    defaults.setString("voiceWeatherCity", "  \t");
    EXPECT_TRUE(snap(VoiceTopic::weatherToday, false).weatherNoCity);
    // The blanks around the name are trimmed before the search, and the answer carries the plain
    // "Paris".
    defaults.setString("voiceWeatherCity", " Paris ");
    VoiceSnapshot w = snap(VoiceTopic::weatherTomorrow, true);
    ASSERT_TRUE(w.weather);
    EXPECT_EQ(w.weather->city, "Paris");
    EXPECT_FALSE(w.weather->nowTemp);

    // Pills: names sorted by code point, unknown ids skipped.
    state.activeIntegrations = std::set<std::string>{"integration_github", "integration_n8n", "nope"};
    // Three ids are active, but "nope" is in no catalogue and has no name to say, which leaves
    // two.
    VoiceSnapshot pills = snap(VoiceTopic::pills, false);
    EXPECT_EQ(pills.activePills.size(), 2u);
    EXPECT_TRUE(std::is_sorted(pills.activePills.begin(), pills.activePills.end()));
    EXPECT_TRUE(pills.mainPill.has_value());

    // Money fallbacks and edges.
    EXPECT_EQ(LiveVoiceInfo::money(5, "usd", false), "$0.05");
    // The check starts after the thousands separator, whose character may vary in French number
    // formats.
    const std::string euros = LiveVoiceInfo::money(123456, "eur", true);
    EXPECT_NE(euros.find("234,56"), std::string::npos) << euros;
    EXPECT_NE(euros.find("\u20AC"), std::string::npos) << euros;
}

TEST(VoiceLookups, FilesAndApplications) {
    test::TempHome home;
    const fs::path downloads = home.path() / "Downloads", desktop = home.path() / "Desktop",
                   documents = home.path() / "Documents";
    for (const auto& d : {downloads, desktop, documents / "a" / "b"}) fs::create_directories(d);
    // Creates a small file and dates it the given number of hours back, since the search prefers
    // recent files.
    auto touch = [](const fs::path& p, int age) {
        std::ofstream(p) << "x";
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(age));
    };
    touch(downloads / "Facture-Mars.pdf", 5);
    touch(desktop / "facture mars.pdf", 1);
    touch(downloads / "facture mars.docx", 0);
    touch(documents / "a" / "b" / "deep rapport.pdf", 0);
    touch(documents / ".rapport secret.pdf", 0);
    const auto all = FileLookup::folders(std::nullopt, home.path());
    // Letter case and the hyphen do not matter, so both PDFs match and the one from 1 hour ago
    // beats the one from 5. The .docx is newer still but lacks the word pdf.
    EXPECT_EQ(FileLookup::find("facture mars pdf", all), desktop / "facture mars.pdf");
    // Limited to Downloads, the older PDF is the only match left.
    EXPECT_EQ(FileLookup::find("facture mars pdf", FileLookup::folders(MailRequest::Folder::downloads, home.path())),
              downloads / "Facture-Mars.pdf");
    // One match lies two folders below Documents and the other is a hidden file; neither is
    // offered.
    EXPECT_FALSE(FileLookup::find("rapport", all));
    EXPECT_FALSE(FileLookup::find("   ", all));

    const fs::path apps = home.path() / "applications";
    fs::create_directories(apps);
    auto entry = [&](const char* file, const std::string& body) { std::ofstream(apps / file) << body; };
    entry("code.desktop", "[Desktop Entry]\nType=Application\nName=Code\nExec=code\n");
    entry("code-insiders.desktop", "[Desktop Entry]\nType=Application\nName=Code - Insiders\nExec=x\n");
    // The second Name belongs to the action group. Only the one under [Desktop Entry] may name the
    // application.
    entry("firefox-esr.desktop", "[Desktop Entry]\nName=Firefox ESR\nType=Application\n[Desktop Action new]\nName=New\n");
    entry("hidden.desktop", "[Desktop Entry]\nType=Application\nName=Secret Tool\nNoDisplay=true\n");
    entry("broken.desktop", "\x01\x02 not an entry");
    const auto entries = AppLookup::entries({apps});
    // Five files give three entries: the one marked NoDisplay and the one that is no desktop entry
    // are left out.
    EXPECT_EQ(entries.size(), 3u);
    // "code" also occurs in "Code - Insiders", but the exact name wins.
    EXPECT_EQ(AppLookup::find("code", entries)->desktopFile, apps / "code.desktop");
    EXPECT_EQ(AppLookup::find("Firefox", entries)->name, "Firefox ESR");
    EXPECT_EQ(AppLookup::find("insiders", entries)->name, "Code - Insiders");
    EXPECT_FALSE(AppLookup::find("secret", entries));
    // Without its punctuation the question is empty, and an empty one must not match everything.
    EXPECT_FALSE(AppLookup::find("?!", entries));
}

TEST(VoiceLookups, ContactsOnlyWithAccess) {
    ManualMainLoop loop;
    // An address book that starts undecided and grants access as soon as it is asked, counting how
    // often that happens.
    struct Book final : ContactsSource {
        Access state = Access::notDetermined;
        int asked = 0;
        Access access() override { return state; }
        Task<void> requestAccess() override {
            ++asked;
            state = Access::authorized;
            co_return;
        }
        std::vector<VoiceContact> matching(const std::string& name) override {
            // The first Paul has no address, so the lookup has to go on to the second and take the
            // first of his two.
            if (name == "Paul") return {{"Paul", "", "", {}}, {"Paul", "Martin", "", {"pm@x.fr", "p2@x.fr"}}};
            return {};
        }
    } book;
    auto email = [&](std::string n, ContactsSource& c) {
        return awaitTask<std::optional<std::string>>(loop, [&, n] { return ContactLookup::email(n, c); });
    };
    UnavailableContacts none;
    // Dictation can put blanks around the @. They are removed, and an address said in full needs
    // no contacts at all.
    EXPECT_EQ(email(" bob @ x.fr ", none), std::optional<std::string>("bob@x.fr"));
    EXPECT_FALSE(email("Paul", none));
    EXPECT_EQ(email("Paul", book), std::optional<std::string>("pm@x.fr"));
    EXPECT_EQ(book.asked, 1);
}

TEST(VoiceLookups, AnAddressBookOfVCards) {
    // Folded lines, grouped and typed properties, a card without an end, one without a name.
    const auto cards = VCardContacts::parse(
        "BEGIN:VCARD\r\nVERSION:3.0\r\nN:Martin;Paul;;;\r\nFN:Paul Martin\r\nitem1.EMAIL;TYPE=work:paul.mar\r\n"
        " tin@example.fr\r\nEMAIL:p@home.fr\r\nEND:VCARD\r\n"
        "BEGIN:VCARD\nFN:Zoé\nNICKNAME:Zo,Zozo\nEND:VCARD\n"
        "garbage line\nBEGIN:VCARD\nN:Lost;Card\n");
    // The last card never reaches END:VCARD and is dropped, as is the stray line before it.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].givenName, "Paul");
    EXPECT_EQ(cards[0].familyName, "Martin");
    EXPECT_EQ(cards[0].emails, (std::vector<std::string>{"paul.martin@example.fr", "p@home.fr"}));
    // This card has no N, so the given name comes from FN. Of its two nicknames the first is kept.
    EXPECT_EQ(cards[1].givenName, "Zoé");
    EXPECT_EQ(cards[1].nickname, "Zo");

    test::TempHome home;
    ManualMainLoop loop;
    const fs::path book = home.path() / "contacts";
    fs::create_directories(book);
    std::ofstream(book / "a.vcf") << "BEGIN:VCARD\nN:Martin;Paul\nEND:VCARD\n";
    std::ofstream(book / "b.vcf") << "BEGIN:VCARD\nN:Martinez;Paula\nEMAIL:paula@x.es\nEND:VCARD\n";
    // The folder is asked for through a callback, so access turns from denied to authorized as
    // soon as this is set, with the same object.
    std::optional<fs::path> where;
    VCardContacts contacts([&] { return where; });
    EXPECT_EQ(contacts.access(), ContactsSource::Access::denied);
    where = book;
    EXPECT_EQ(contacts.access(), ContactsSource::Access::authorized);
    // The words match beginnings of names, so "paul mart" finds Paul Martin and Paula Martinez
    // alike.
    EXPECT_EQ(contacts.matching("paul mart").size(), 2u);
    // The accent is ignored, and the full "Paula" no longer fits Paul.
    EXPECT_EQ(contacts.matching("Pàula").size(), 1u);
    EXPECT_TRUE(contacts.matching("jean").empty());
    // The first matching card has no address: the next one's is taken.
    auto email = awaitTask<std::optional<std::string>>(loop, [&] { return ContactLookup::email("Paul Martin", contacts); });
    EXPECT_EQ(email, std::optional<std::string>("paula@x.es"));
}

TEST(LiveMusicControl, ThePlayingPlayerOrAppleMusicWinsAndSpotifyTakesTheRest) {
    ManualMainLoop loop;
    std::vector<std::string> calls;
    bool music = false, spotify = false;
    int spotifyVolume = 90;
    // The callbacks capture the flags by reference, so changing a flag between commands changes
    // what the control sees. Each command adds a line to calls, and their order shows which player
    // was addressed.
    LiveMusicPlayers p;
    p.loop = &loop;
    p.musicRunning = [&] { return music; };
    p.spotifyRunning = [&] { return spotify; };
    bool musicPlaying = false, spotifyPlaying = false;
    p.musicIsPlaying = [&] { return musicPlaying; };
    p.spotifyIsPlaying = [&] { return spotifyPlaying; };
    p.musicPlay = [&] { calls.push_back("music play"); };
    p.spotifyPlay = [&] { calls.push_back("spotify play"); };
    p.musicPause = [&] { calls.push_back("music pause"); };
    p.spotifyPause = [&] { calls.push_back("spotify pause"); };
    p.musicAdjustVolume = [&](int d) { calls.push_back("music adjust " + std::to_string(d)); };
    p.musicSetVolume = [&](int v) { calls.push_back("music set " + std::to_string(v)); };
    p.spotifyVolume = [&] { return spotifyVolume; };
    p.spotifySetVolume = [&](int v) { calls.push_back("spotify set " + std::to_string(v)); };
    p.launchMusic = [&] { calls.push_back("launch music"); };
    p.openURL = [&](const std::string& url) { calls.push_back(url); };
    LiveMusicControl control(p);
    music = spotify = true;
    // Both players run and neither plays, so these three commands go to Apple Music.
    control.play();
    control.volumeUp();
    // For Apple Music the volume is limited before it is sent: 150 becomes 100.
    control.setVolume(150);
    music = false;
    control.play();
    // Apple Music is closed now, so Spotify takes over. It has no relative command, so the step of
    // 25 is added to the volume read from it: 90 + 25 = 115, and later 10 - 25 = -15. Unlike
    // above, the sums are passed on unlimited.
    control.volumeUp();
    spotifyVolume = 10;
    control.volumeDown();
    control.setVolume(-5);
    EXPECT_EQ(calls, (std::vector<std::string>{"music play", "music adjust 25", "music set 100", "spotify play",
                                               "spotify set 115", "spotify set -15", "spotify set -5"}));
    EXPECT_FALSE(awaitTask<bool>(loop, [&] { return control.playSearch("x"); }));
    calls.clear();
    // Launching waits 1.5 s and plays only when the player came up.
    auto launched = start([&]() -> Task<void> { co_await control.launchAndPlay(); }, loop);
    // Lets the task start and reach its wait. awaitTask would not do here, because the test has to
    // move the clock between the steps.
    loop.runPending();
    loop.advance(1.0);
    // The player comes up after 1.0 s, before the check; the next step reaches 1.6 s, past the 1.5
    // s wait.
    music = true;
    loop.advance(0.6);
    EXPECT_TRUE(launched.isDone());
    EXPECT_EQ(calls, (std::vector<std::string>{"launch music", "music play"}));
    control.openSearch("café a/b&c=d");
    // The é is sent as its two UTF-8 bytes and the blank as %20.
    EXPECT_EQ(calls.back(), "https://music.apple.com/search?term=caf%C3%A9%20a/b&c=d");
    // Both run: a command goes to the one that plays, Apple Music when both or neither do.
    calls.clear();
    // Three pauses with both players open: Spotify alone plays and gets the first, both play at
    // the second, neither at the third, and those two go to Apple Music.
    music = spotify = true;
    spotifyPlaying = true;
    control.pause();
    musicPlaying = true;
    control.pause();
    musicPlaying = spotifyPlaying = false;
    control.pause();
    EXPECT_EQ(calls, (std::vector<std::string>{"spotify pause", "music pause", "music pause"}));
}
