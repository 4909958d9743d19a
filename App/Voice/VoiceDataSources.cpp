/*
 * Gathers the facts behind spoken answers about the user's own data and words durations, dates and
 * amounts in French or English. answer() settles the language, snapshot() fills just the part of a
 * VoiceSnapshot that the topic needs, and VoiceAnswer::text turns that into a sentence. Topics
 * draw on the records AppState holds, except that today's Stripe total and the weather are asked
 * for over the network when the question comes. A failed request leaves its part unset instead of
 * raising an error. WeatherSource keeps the last place and the last forecast, while the remaining
 * methods hand their work to callbacks in env_ that may be unset.
 */
#include "App/Voice/VoiceDataSources.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "App/State/AppState.h"
#include "App/Voice/VoiceQuery.h"
#include "App/Voice/VoiceSettings.h"
#include "App/Voice/VoiceText.h"
#include "Platform/Foundation/Calendar.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/DateFormatter.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/LocaleText.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Url.h"
#include "YarvoKit/AgentTask.h"
#include "YarvoKit/GitHubRecords.h"
#include "YarvoKit/IntegrationRecords.h"
#include "YarvoKit/PillCatalog.h"
#include "YarvoKit/StateRecords.h"

namespace lf {

namespace {

// A number an answer gave, as an int: halves away from zero; out-of-range values are held at the ends, and what is
// not a number reads as 0.
int toInt(double v) {
    // Tested before the clamp because std::clamp lets NaN through, and casting NaN to int is
    // undefined.
    if (!std::isfinite(v)) return 0;
    // Both int limits are exact as doubles, so the clamped value fits the cast. The cast drops a
    // fraction: -2.7 gives -2 here, where rounded() gives -3.
    return static_cast<int>(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}
int rounded(double v) { return toInt(std::round(v)); }

std::string upper(std::string s) {
    // std::toupper is defined for unsigned char values only, so a byte above 127 must not arrive
    // as a negative char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// A double as the shortest text that reads back as the same value (48.85341, 2.0).
std::string shortest(double v) {
    char buffer[64];
    // Without a precision argument to_chars gives the shortest form that reads back unchanged. It
    // ignores the locale, so the decimal mark stays a point, as a query string needs.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, v);
    std::string text(buffer, end);
    // A whole number such as 48 comes out as "48" and becomes "48.0". The letter n in the set
    // keeps "nan" and "inf" as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

struct Unit {
    double seconds;
    const char* en;
    const char* enPlural;
    const char* fr;
    const char* frPlural;
};
// Largest unit first: duration() divides what the row before left over, so another order would
// give wrong counts. There is no row for seconds, so a rest below one minute is dropped.
const Unit kUnits[] = {{86400, "day", "days", "jour", "jours"},
                       {3600, "hour", "hours", "heure", "heures"},
                       {60, "minute", "minutes", "minute", "minutes"}};

// Full unit names, the largest units first, at most `units` of them, the last one truncated.
std::string duration(double seconds, std::size_t units, bool fr) {
    // Dates the services gave may be anything: a span beyond a million years reads as that.
    long long left = std::isfinite(seconds) ? static_cast<long long>(std::clamp(seconds, 0.0, 3.2e13)) : 0;
    // Example: 93784 seconds hold 1 day, leaving 7384, then 2 hours, leaving 184. With two units
    // the loop stops there and gives "1 day, 2 hours" or "1 jour et 2 heures".
    std::vector<std::string> parts;
    for (const Unit& u : kUnits) {
        const long long size = static_cast<long long>(u.seconds);
        const long long n = left / size;
        // An empty unit is not counted towards the limit, so 86460 seconds with two units read "1
        // day, 1 minute".
        if (n == 0) continue;
        left -= n * size;
        parts.push_back(std::to_string(n) + " " + (fr ? (n > 1 ? u.frPlural : u.fr) : (n == 1 ? u.en : u.enPlural)));
        if (parts.size() == units) break;
    }
    // Reached by spans under a minute, and by negative or non-finite ones, which were brought to 0
    // above.
    if (parts.empty()) return fr ? "0 minute" : "0 minutes";
    return voicetext::join(parts, fr ? " et " : ", ");
}

}  // namespace

// ---- Today's Stripe charges

std::optional<StripeToday::Total> StripeToday::parse(const std::string& body) {
    // With exceptions switched off, malformed text gives a discarded value, which fails the
    // is_object() test.
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto data = json.find("data");
    if (data == json.end() || !data->is_array()) return std::nullopt;
    // One entry of the wrong shape rejects the whole body before anything is summed, so a total is
    // never built from a partly understood list.
    for (const auto& e : *data)
        if (!e.is_object()) return std::nullopt;
    Total total;
    for (const auto& e : *data) {
        auto status = e.find("status");
        if (status == e.end() || !status->is_string() || status->get<std::string>() != "succeeded") continue;
        auto paid = e.find("paid");
        // Only an explicit false excludes the charge; a missing field or one of another type
        // leaves the decision to the status.
        if (paid != e.end() && paid->is_boolean() && !paid->get<bool>()) continue;
        // A missing, null or fractional field counts as 0, so a charge without "amount_refunded"
        // adds its full amount.
        auto integer = [&](const char* key) -> long long {
            auto it = e.find(key);
            if (it == e.end() || !it->is_number_integer()) return 0;
            // The JSON library keeps non-negative integers as unsigned. One above the signed
            // maximum would turn negative in the conversion below.
            if (it->is_number_unsigned() && it->get<unsigned long long>() >
                                                 static_cast<unsigned long long>(std::numeric_limits<long long>::max()))
                return std::numeric_limits<long long>::max();
            return it->get<long long>();
        };
        // Amounts no service sends are held at the ends of the range instead of wrapping.
        long long net = 0, sum = 0;
        // A charge of 5000 with 1500 refunded adds 3500. A subtraction can overflow only when the
        // operands differ in sign, so the sign of the amount tells which end was passed.
        if (__builtin_sub_overflow(integer("amount"), integer("amount_refunded"), &net))
            net = integer("amount") < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
        // An addition overflows only when both operands share a sign, so the sign of net is enough
        // to pick the end.
        if (__builtin_add_overflow(total.amount, net, &sum))
            sum = net < 0 ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
        total.amount = sum;
        // A fully refunded charge adds 0 to the amount but still counts here.
        ++total.count;
        auto currency = e.find("currency");
        // The first charge that names a currency names it for the total. With none, snapshot()
        // falls back to the currency held in the state.
        if (!total.currency && currency != e.end() && currency->is_string()) total.currency = currency->get<std::string>();
    }
    // An empty list ends here with amount 0 and count 0, which callers can tell from the empty
    // optional of a failure.
    return total;
}

// The key is a copy that lives in the coroutine across the wait, but http is a reference and must
// outlive the task.
Task<std::optional<StripeToday::Total>> StripeToday::fetch(Http& http, std::optional<std::string> key, double dayStart) {
    if (!key) co_return std::nullopt;
    auto url = Url::parse(std::string(VoiceDataHosts::stripe) + "/v1/charges");
    if (!url) co_return std::nullopt;
    HttpRequest request;
    request.url = url->settingQueryItems({{"created[gte]", std::to_string(static_cast<long long>(dayStart))},
                                          {"limit", std::string("100")}})
                      .toString();
    request.timeoutSeconds = 6;
    // HTTP Basic credentials are "user:password"; the key is the user name and the password is
    // empty, hence the trailing colon.
    request.headers = {{"Authorization", "Basic " + Crypto::base64Encode(*key + ":")}};
    HttpResponse response = co_await http.fetch(std::move(request));
    // A refused key or a server error gives no total, so the answer is not told that today's sales
    // are zero.
    if (response.error || response.status != 200) co_return std::nullopt;
    co_return parse(response.body);
}

// ---- Weather

Task<std::optional<WeatherSource::Place>> WeatherSource::geocode(std::string query, bool fr) {
    // The same words are answered from memory, without expiry. The comparison is exact, so "paris"
    // after "Paris" asks the service again.
    if (place_ && place_->query == query) co_return place_;
    auto url = Url::parse(std::string(VoiceDataHosts::geocoding) + "/v1/search");
    if (!url) co_return std::nullopt;
    HttpRequest request;
    request.url =
        url->settingQueryItems({{"name", query}, {"count", std::string("1")}, {"language", std::string(fr ? "fr" : "en")}})
            .toString();
    request.timeoutSeconds = 6;
    HttpResponse response = co_await http_.fetch(std::move(request));
    if (response.error) co_return std::nullopt;
    auto json = nlohmann::json::parse(response.body, nullptr, false);
    if (!json.is_object()) co_return std::nullopt;
    auto results = json.find("results");
    if (results == json.end() || !results->is_array() || results->empty() || !(*results)[0].is_object())
        co_return std::nullopt;
    const auto& first = (*results)[0];
    auto lat = first.find("latitude"), lon = first.find("longitude");
    // The coordinates are indispensable, the name is not: without one the words of the query stand
    // in for it below.
    if (lat == first.end() || lon == first.end() || !lat->is_number() || !lon->is_number()) co_return std::nullopt;
    auto name = first.find("name");
    // Assigned only after every check, so a failed lookup leaves the previous place in memory. It
    // is stored under the words asked, not the name found, so that the same question matches next
    // time.
    place_ = Place{query, name != first.end() && name->is_string() ? name->get<std::string>() : query,
                   lat->get<double>(), lon->get<double>()};
    co_return place_;
}

// Each field is read on its own: a missing or null number leaves that one at its default and the
// rest still count. Only a missing "daily" object rejects the forecast.
std::optional<VoiceSnapshot::Weather> WeatherSource::read(const nlohmann::json& object, bool tomorrow, std::string city) {
    auto daily = object.find("daily");
    if (daily == object.end() || !daily->is_object()) return std::nullopt;
    const nlohmann::json* current = nullptr;
    if (auto c = object.find("current"); c != object.end() && c->is_object()) current = &*c;
    // Index into the daily arrays. forecast() asks for two days, so 1 is tomorrow.
    const std::size_t day = tomorrow ? 1 : 0;
    auto num = [&](const char* name) -> std::optional<double> {
        auto it = daily->find(name);
        // The size is tested first because indexing a const JSON array past its end is undefined.
        if (it == daily->end() || !it->is_array() || day >= it->size() || !(*it)[day].is_number()) return std::nullopt;
        return (*it)[day].get<double>();
    };
    // Gives a pointer into the object, so the caller can still tell an integer from a fraction; it
    // is valid only as long as the object.
    auto currentNumber = [&](const char* name) -> const nlohmann::json* {
        if (!current) return nullptr;
        auto it = current->find(name);
        return it != current->end() && it->is_number() ? &*it : nullptr;
    };
    VoiceSnapshot::Weather w;
    w.city = std::move(city);
    if (!tomorrow) {
        // For today the present conditions win over the summary of the day, which is used only
        // when there is no current code.
        if (const auto* code = currentNumber("weather_code"))
            w.code = toInt(code->is_number_integer() ? code->get<double>() : std::trunc(code->get<double>()));
        else if (auto code = num("weather_code"))
            w.code = rounded(*code);
        if (const auto* t = currentNumber("temperature_2m")) w.nowTemp = rounded(t->get<double>());
    } else if (auto code = num("weather_code")) {
        w.code = rounded(*code);
    }
    if (auto v = num("temperature_2m_min")) w.min = rounded(*v);
    if (auto v = num("temperature_2m_max")) w.max = rounded(*v);
    if (auto v = num("precipitation_probability_max")) w.rainChance = rounded(*v);
    if (const auto* wind = currentNumber("wind_speed_10m")) w.wind = rounded(wind->get<double>());
    return w;
}

// Resolves the city first, then answers from the cached JSON or a new request. One request covers
// both days, so asking about today and then tomorrow needs no second one.
Task<std::optional<VoiceSnapshot::Weather>> WeatherSource::forecast(std::string city, bool tomorrow, bool french) {
    std::optional<Place> place = co_await geocode(city, french);
    if (!place) co_return std::nullopt;
    const std::string latitude = shortest(place->lat), longitude = shortest(place->lon);
    // Keyed by coordinates rather than by the words asked, so two spellings that resolve to the
    // same point share one forecast.
    const std::string key = latitude + "," + longitude;
    const double now = clock_.now();
    // Example: at 899 seconds the stored answer still serves, at exactly 900 a new one is fetched.
    if (!(cache_ && cache_->key == key && now - cache_->at < kCacheSeconds)) {
        auto url = Url::parse(std::string(VoiceDataHosts::forecast) + "/v1/forecast");
        if (!url) co_return std::nullopt;
        HttpRequest request;
        request.url = url->settingQueryItems(
                             {{"latitude", latitude},
                              {"longitude", longitude},
                              {"current", std::string("temperature_2m,weather_code,wind_speed_10m")},
                              {"daily", std::string("weather_code,temperature_2m_max,temperature_2m_min,"
                                                    "precipitation_probability_max")},
                              {"timezone", std::string("auto")},
                              {"forecast_days", std::string("2")}})
                          .toString();
        request.timeoutSeconds = 6;
        HttpResponse response = co_await http_.fetch(std::move(request));
        if (response.error) co_return std::nullopt;
        auto json = nlohmann::json::parse(response.body, nullptr, false);
        if (!json.is_object()) co_return std::nullopt;
        // Stamped with a fresh clock reading, so the age runs from the arrival of the answer and
        // not from before the wait. A failed request returns earlier and leaves the old entry in
        // place.
        cache_ = Cached{key, clock_.now(), std::move(json)};
    }
    co_return read(cache_->json, tomorrow, place->name);
}

// ---- The live data seam

bool LiveVoiceInfo::isFrench(const VoiceLocale& locale) {
    // Without a locale from the caller the system's decides. "fr", "fr-CA" and "fr_FR" all reduce
    // to "fr", since a missing separator makes substr take the whole text.
    const std::string id = locale ? *locale : Locale::current().identifier;
    return id.substr(0, id.find_first_of("-_")) == "fr";
}

std::string LiveVoiceInfo::money(long long amount, const std::string& currency, bool fr) {
    const std::string code = upper(currency);
    // Amounts are in hundredths: 1999 goes to the formatter as 19.99.
    if (auto text = LocaleText::formatCurrency(static_cast<double>(amount) / 100.0, code,
                                               Locale{fr ? "fr_FR" : "en_US"}, 2, 2))
        return *text;
    // Used when the formatter gives nothing. The integer division drops the cents, so 1999 in
    // "eur" reads "19 EUR".
    return std::to_string(amount / 100) + " " + code;
}

std::string LiveVoiceInfo::ago(double date, double now, bool fr) {
    // The floor of 60 makes a date just past or in the future read as "1 minute". With a single
    // unit, 5400 seconds read "1 hour".
    return duration(std::max(60.0, now - date), 1, fr);
}

std::string LiveVoiceInfo::when(double date, bool fr) {
    DateFormatter f;
    f.setLocale(Locale{fr ? "fr_FR" : "en_US"});
    f.setDoesRelativeDateFormatting(true);
    f.setDateStyle(DateFormatter::Style::medium);
    f.setTimeStyle(DateFormatter::Style::short_);
    return f.string(Date{date});
}

std::optional<VoiceSnapshot::Plan> LiveVoiceInfo::plan(const std::optional<PlanUsage>& usage, double now, bool fr) {
    if (!usage) return std::nullopt;
    VoiceSnapshot::Plan p;
    std::optional<double> reset;
    // Takes the nearest reset that is still ahead and ignores those already past. With resets 5400
    // and 200000 seconds away, resetsIn becomes "1 hour, 30 minutes".
    for (const auto& w : {usage->fiveHour, usage->sevenDay})
        if (w && w->resetsAt > now) reset = reset ? std::min(*reset, w->resetsAt) : w->resetsAt;
    if (usage->fiveHour) p.fiveHourPct = rounded(usage->fiveHour->usedPct);
    if (usage->sevenDay) p.sevenDayPct = rounded(usage->sevenDay->usedPct);
    if (reset) p.resetsIn = duration(*reset - now, 2, fr);
    return p;
}

// An item that exists but is empty counts as present here; hasWebKey() is stricter.
bool LiveVoiceInfo::has(const char* item) const { return env_.secret && env_.secret(item).has_value(); }

// The state and the clock must be set, as they are used unchecked. The other pointers and
// callbacks are tested before use, and a missing one leaves its field empty.
Task<VoiceSnapshot> LiveVoiceInfo::snapshot(VoiceTopic topic, bool fr) {
    AppState& state = *env_.state;
    const double now = env_.clock->now();
    VoiceSnapshot s;
    // Records the missing key as a side effect, so the answer can tell a service that is not set
    // up from one with nothing to report.
    auto keyed = [&](const char* item) {
        if (has(item)) return true;
        s.configured = false;
        return false;
    };
    switch (topic) {
        case VoiceTopic::stripe: {
            if (!keyed("stripe-api-key")) break;
            VoiceSnapshot::Stripe stripe;
            // A copy, because it is used again after the request below suspends this coroutine,
            // and the state may change meanwhile.
            const std::string currency = state.stripeCurrency.get();
            stripe.balance = money(state.stripeBalance.get(), currency, fr);
            const auto payments = state.stripePayments.get();
            for (std::size_t i = 0; i < payments.size() && i < 3; ++i) {
                const auto& p = payments[i];
                stripe.last.push_back({money(p.amount, p.currency, fr), p.description, ago(p.createdAt, now, fr),
                                       p.status == "succeeded"});
            }
            const double dayStart = Calendar::current().startOfDay(Date{now}).secondsSince1970;
            std::optional<StripeToday::Total> total;
            // The balance and last payments are already filled in, so a failed request costs only
            // today's figures.
            if (env_.http) total = co_await StripeToday::fetch(*env_.http, env_.secret("stripe-api-key"), dayStart);
            if (total) {
                stripe.today = money(total->amount, total->currency.value_or(currency), fr);
                stripe.todayCount = total->count;
            }
            s.stripe = std::move(stripe);
            break;
        }
        case VoiceTopic::github: {
            if (!keyed("github-token")) break;
            VoiceSnapshot::GitHub gh;
            // The two GitHub records are independent: either may be absent, and its fields then
            // keep their defaults.
            if (const auto& stats = state.githubStats.get()) {
                gh.stars = static_cast<int>(stats->totalStars);
                gh.repos = static_cast<int>(stats->totalRepos);
            }
            if (const auto& pulse = state.githubPulse.get()) {
                for (const auto& pr : pulse->myPRs) gh.myPRs.push_back({pr.title, pr.repo, rawValue(pr.ci), rawValue(pr.review)});
                gh.toReview = static_cast<int>(pulse->toReview.size());
                for (const auto& ci : pulse->mainCI)
                    if (ci.ci == CIState::failure) gh.failingRepos.push_back(ci.repo);
            }
            s.github = std::move(gh);
            break;
        }
        case VoiceTopic::vercel:
            if (!keyed("vercel-token")) break;
            for (const auto& d : state.vercelDeployments.get())
                s.deploys.push_back({d.projectName, d.state, ago(d.createdAt, now, fr), d.commitMessage});
            break;
        case VoiceTopic::resend:
            if (!keyed("resend-api-key")) break;
            if (state.resendTotal.get()) s.emailsTotal = static_cast<int>(*state.resendTotal.get());
            for (const auto& e : state.resendEmails.get()) s.emails.push_back({e.recipientShort(), e.subject, e.lastEvent});
            break;
        case VoiceTopic::n8n:
            if (!keyed("n8n-api-key")) break;
            for (const auto& r : state.n8nRuns.get()) s.runs.push_back({r.workflow, r.success, ago(r.date, now, fr)});
            break;
        case VoiceTopic::notion:
            if (!keyed("notion-api-key")) break;
            for (const auto& p : state.notionPages.get()) s.pages.push_back({p.title, ago(p.lastEditedAt, now, fr)});
            break;
        case VoiceTopic::calcom: {
            if (!keyed("calcom-api-key")) break;
            // Bookings are judged by their end, so a meeting in progress is still listed. Any
            // status other than the two accepted below drops out.
            std::vector<CalcomBooking> kept;
            for (const auto& b : state.calcomBookings.get())
                if ((b.status == "ACCEPTED" || b.status == "PENDING") && b.endTime > now) kept.push_back(b);
            // Stable, so bookings with the same start keep the order of the state.
            std::stable_sort(kept.begin(), kept.end(),
                             [](const CalcomBooking& a, const CalcomBooking& b) { return a.startTime < b.startTime; });
            for (const auto& b : kept) s.bookings.push_back({b.title, when(b.startTime, fr), b.attendeeName});
            break;
        }
        case VoiceTopic::agents: {
            if (const auto& approval = state.pendingApproval.get()) s.approvalPending = approval->tool;
            for (const auto& t : state.tasks.get()) {
                // These runs have their own topic and are left out of the sessions.
                if (t.source == AgentSource::n8n) continue;
                // The current step replaces the final line when the index lies within the steps.
                // An index of -1, or one equal to the number of steps, keeps the final line.
                std::optional<std::string> detail = t.finalLine;
                if (t.stepIndex >= 0 && t.stepIndex < static_cast<int64_t>(t.steps.size()))
                    detail = t.steps[static_cast<std::size_t>(t.stepIndex)];
                if (detail) {
                    // Cut by code points and not bytes, so an accented letter is never split. A
                    // detail of 120 becomes its first 90 and an ellipsis.
                    auto cps = voicetext::codePoints(*detail);
                    if (cps.size() > 90) detail = voicetext::utf8(cps.substr(0, 90)) + "\u2026";
                }
                s.sessions.push_back({t.name, std::string(rawValue(t.state)), detail});
            }
            break;
        }
        case VoiceTopic::claudePlan:
            s.plan = plan(state.claudePlanUsage.get(), now, fr);
            break;
        case VoiceTopic::codexPlan:
            // Repacked as a PlanUsage so that plan() serves both topics.
            if (const auto& codex = state.codexPlanUsage.get())
                s.plan = plan(PlanUsage{codex->fiveHour, codex->sevenDay, codex->updatedAt}, now, fr);
            break;
        case VoiceTopic::music:
            // Apple Music is asked first, and only while the state says it plays. Without a track
            // from it the question passes on to Spotify.
            if (state.musicPlaying.get() && env_.appleMusicTrack)
                if (auto track = env_.appleMusicTrack()) {
                    s.nowPlaying = track;
                    break;
                }
            if (env_.spotifyTrack) s.nowPlaying = env_.spotifyTrack();
            break;
        case VoiceTopic::pills: {
            if (auto def = PillCatalog::definition(state.mainPillId.get())) s.mainPill = def->name;
            for (const auto& id : state.activeIntegrations.get())
                if (auto def = PillCatalog::definition(id)) s.activePills.push_back(def->name);
            // Sorted by name, so the answer does not depend on the order in which the ids are
            // held.
            std::sort(s.activePills.begin(), s.activePills.end());
            break;
        }
        case VoiceTopic::weatherToday:
        case VoiceTopic::weatherTomorrow: {
            // Off unless switched on; missing defaults count as off too.
            if (!env_.defaults || !env_.defaults->boolValue("voiceWeatherEnabled", false)) {
                s.weatherOff = true;
                break;
            }
            const std::string city = voicetext::trimBlanksTabs(VoiceSettings::weatherCity(*env_.defaults));
            // Trimmed beforehand, so a city of blanks counts as none.
            if (city.empty()) {
                s.weatherNoCity = true;
                break;
            }
            // A failed forecast leaves weather empty with neither flag set, so "off", "no city"
            // and "no answer" remain three distinct cases.
            if (env_.weather) s.weather = co_await env_.weather->forecast(city, topic == VoiceTopic::weatherTomorrow, fr);
            break;
        }
    }
    co_return s;
}

Task<std::string> LiveVoiceInfo::answer(VoiceTopic topic, VoiceLocale locale) {
    const bool fr = isFrench(locale);
    VoiceSnapshot s = co_await snapshot(topic, fr);
    co_return VoiceAnswer::text(topic, s, fr);
}

VoiceActionResult LiveVoiceInfo::openApp(const std::string& name, VoiceLocale locale) {
    if (env_.openApp) return env_.openApp(name, locale);
    // Without the callback the failure carries a sentence in the caller's language.
    return {voice_outcome::Failure{}, (isFrench(locale) ? "Je ne trouve pas l'app " : "I can't find the app ") + name + "."};
}

Task<std::optional<std::string>> LiveVoiceInfo::resolveEmail(std::string name) {
    // An address spelled aloud wins, and the contacts are searched only when the words do not form
    // one.
    if (auto spelled = VoiceQuery::spokenEmail(name)) co_return spelled;
    if (!env_.contactEmail) co_return std::nullopt;
    co_return co_await env_.contactEmail(std::move(name));
}

std::optional<std::string> LiveVoiceInfo::findFile(const std::string& name, std::optional<MailRequest::Folder> folder) {
    return env_.findFile ? env_.findFile(name, folder) : std::nullopt;
}

Task<std::optional<std::string>> LiveVoiceInfo::draftBody(std::string to, std::string about) {
    if (!env_.draftBody) co_return std::nullopt;
    co_return co_await env_.draftBody(std::move(to), std::move(about));
}

void LiveVoiceInfo::showMailCard(const std::string& to, const std::string& subject, const std::string& body,
                                 const std::optional<std::string>& file) {
    if (env_.showMailCard) env_.showMailCard(VoiceMailDraft{to, subject, body}, file);
}

// Needs the setting to be on; without defaults it is off.
bool LiveVoiceInfo::webSearchEnabled() { return env_.defaults && env_.defaults->boolValue("voiceClaudeBrain", false); }

bool LiveVoiceInfo::hasWebKey() {
    auto key = env_.secret ? env_.secret("anthropic-api-key") : std::nullopt;
    // The key must also be non-empty, unlike in has().
    return key && !key->empty();
}

Task<std::optional<std::string>> LiveVoiceInfo::webAnswer(std::string question, std::vector<VoiceWebTurn> history,
                                                          bool french) {
    if (!env_.webAnswer) co_return std::nullopt;
    co_return co_await env_.webAnswer(std::move(question), std::move(history), french);
}

}  // namespace lf
