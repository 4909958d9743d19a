/*
 * Edits web service credentials, the crypto ticker's choices and the n8n and Vercel filters. Typed
 * credentials stay in the model's `fields` until one save writes them all to the secret store,
 * while crypto choices go to the defaults and filter ticks to the app state as they are made. The
 * list loads read stored credentials, so a newly typed key counts only after a save. The section's
 * blocks observe the model, whose edit() announces each change so they are built again. Answers
 * from the store and the network arrive later and touch the model only after checking that it and
 * the settings view still exist.
 */
#include "App/Settings/IntegrationsSettings.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Platform/Foundation/Json.h"

#include "App/Integrations/PollerFrame.h"
#include "App/Settings/SettingsView.h"
#include "App/State/AppState.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Http.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/Url.h"
#include "Platform/UI/Containers.h"
#include "Platform/UI/Controls.h"

namespace lf {

using namespace ui;

namespace {
// Shared by the item list and by save(), which compares this item before and after the write; both
// have to use the same key.
constexpr const char* kGithubItem = "github-token";
// Seconds allowed for each list request; n8n may spend this twice, as it has a second address to
// try.
constexpr double kListTimeout = 10;
}  // namespace

// The constructor and save() both walk this list, so an item added here is loaded and written
// without further changes there. It still needs a field in the service boxes to be editable.
const std::vector<std::string>& IntegrationsSettingsModel::serviceItems() {
    static const std::vector<std::string> items = {"resend-api-key", "resend-from",    "n8n-url",
                                                   "n8n-api-key",    "vercel-token",   kGithubItem,
                                                   "stripe-api-key", "calcom-api-key", "notion-api-key"};
    return items;
}

// Reads go through `env_` because `env` has already been moved from. A missing item becomes an
// empty string, which save() turns back into a removal, so an untouched empty field stays without
// a stored item.
IntegrationsSettingsModel::IntegrationsSettingsModel(IntegrationsSettingsEnvironment env) : env_(std::move(env)) {
    for (const std::string& item : serviceItems()) fields[item] = env_.secrets.get(item).value_or("");
}

// Handles are added for each request and not taken out when one finishes, so this loop also passes
// over completed requests.
IntegrationsSettingsModel::~IntegrationsSettingsModel() {
    for (const CancelHandle& r : requests_) r.cancel();
}

// The announcement goes out before the change, so an observer that reads the model during the
// signal still sees the old value.
void IntegrationsSettingsModel::edit(const std::function<void()>& change) {
    objectWillChange().send();
    change();
}

// The status callback is optional; without one the message is dropped.
void IntegrationsSettingsModel::status(std::string text) {
    if (env_.setStatus) env_.setStatus(std::move(text));
}

// Hands every listed item to the store in one write and finishes in the callback. A second call
// while `saving` is set does nothing, so two writes from this model cannot overlap.
void IntegrationsSettingsModel::save() {
    if (saving) return;
    std::vector<SecretWrite> writes;
    for (const std::string& item : serviceItems()) {
        const std::string& value = fields[item];
        // An emptied field removes its item; an empty value is never stored.
        writes.push_back({item, value.empty() ? std::nullopt : std::optional<std::string>(value)});
    }
    // Has to be read before the write starts: the callback can no longer learn the old token from
    // the store.
    const std::optional<std::string> before = env_.secrets.get(kGithubItem);
    edit([&] { saving = true; });
    // GitHub's records belong to the app, not to this window: they follow a changed token even once it has
    // closed, so the write's answer always comes back; only the view's own fields wait for the window.
    auto keep = std::make_shared<int>(0);
    // Held weakly so that the callback can tell whether the model is gone without keeping it
    // alive. `keep` is the opposite: the callback owns it, so it lasts as long as the callback
    // does.
    std::weak_ptr<int> alive = alive_;
    // A copy, because the callback uses it before it knows whether `this` still exists.
    IntegrationsSettingsEnvironment env = env_;
    env_.secrets.write(std::move(writes), keep, [keep, alive, env, before, this](std::vector<std::string> failed) {
        // Compares what the store holds now, not what was typed. Replacing token A with B clears
        // the pulse and activity and then asks for fresh ones; removing A clears the statistics
        // too and asks for nothing; saving other keys with A unchanged leaves GitHub's records
        // alone.
        const std::optional<std::string> after = env.secrets.get(kGithubItem);
        if (before != after) {
            // These records were read with the earlier token, so they are dropped before the new
            // one is used.
            env.state->githubPulse = std::nullopt;
            env.state->githubActivity = std::nullopt;
            if (after) {
                if (env.githubTriggerPulseNow) env.githubTriggerPulseNow();
                if (env.githubRefreshActivityIfStale) env.githubRefreshActivityIfStale(300);
            } else {
                // Statistics are cleared only when no token is left; a replaced token leaves them
                // standing here.
                env.state->githubStats = std::nullopt;
            }
        }
        // Everything above works on the copied environment; everything below uses `this`, so no
        // member may be touched before this check.
        if (alive.expired() || env.lifetime.expired()) return;
        edit([&] { saving = false; });
        status(failed.empty() ? L("status.integrations-saved") : SettingsSecrets::failureText(failed));
    });
    // Runs as soon as the write has been handed over, without waiting for its answer. The ticker's
    // settings live in the defaults, so they do not depend on the outcome.
    if (env_.cryptoSettingsChanged) env_.cryptoSettingsChanged();
}

namespace {

using Json = nlohmann::json;

// Entries that are not objects, or whose name is missing or not a string, are skipped:
// [{"name":"b"},{"id":1},{"name":"a"}] gives a, b. The comparison is by bytes, so capitals come
// before small letters and "Zeta" precedes "alpha".
std::vector<std::string> namesOf(const Json& array) {
    std::vector<std::string> names;
    for (const Json& o : array)
        if (o.is_object())
            if (auto it = o.find("name"); it != o.end() && it->is_string()) names.push_back(it->get<std::string>());
    std::stable_sort(names.begin(), names.end());
    return names;
}

// An empty array passes, since there is no element to fail the test; a single element of another
// kind refuses the whole array.
bool arrayOfObjects(const Json& j) {
    if (!j.is_array()) return false;
    return std::all_of(j.begin(), j.end(), [](const Json& e) { return e.is_object(); });
}

}  // namespace

// Text that is not JSON parses to a discarded value instead of throwing. That value is neither
// object nor array, so it falls through both tests to the empty result.
std::vector<std::string> IntegrationsSettingsModel::n8nNames(std::string_view body) {
    Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_object())
        if (auto it = j.find("data"); it != j.end() && arrayOfObjects(*it)) return namesOf(*it);
    // Also reached by an object whose "data" was refused; an object is not an array, so it ends
    // with no names.
    if (arrayOfObjects(j)) return namesOf(j);
    return {};
}

// More lenient than the n8n reader: {"projects":[{"name":"web"},7]} still gives web, because only
// the array itself is required and namesOf passes over the 7. The same mix under "data" would give
// n8n nothing.
std::vector<std::string> IntegrationsSettingsModel::vercelNames(std::string_view body) {
    Json j = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (!j.is_object()) return {};
    auto it = j.find("projects");
    if (it == j.end() || !it->is_array()) return {};
    return namesOf(*it);
}

// Checks the stored credentials, raises the loading flag and starts a chain of up to two requests.
// Each way the chain ends while the window is open lowers the flag again.
void IntegrationsSettingsModel::loadN8nWorkflows() {
    const auto key = env_.secrets.get("n8n-api-key");
    const auto url = env_.secrets.get("n8n-url");
    if (!key || !url) {
        status("\u274C Save n8n URL and API key first.");
        return;
    }
    edit([&] { loadingN8n = true; });
    // Slashes are trimmed from both ends so that the paths below join with exactly one: "host//"
    // becomes "host", then "host/api/v1/…".
    std::string base = *url;
    while (!base.empty() && base.front() == '/') base.erase(base.begin());
    while (!base.empty() && base.back() == '/') base.pop_back();
    // The order is the order of attempts; the second address is asked only when the first one
    // fails.
    fetchN8nWorkflows({base + "/api/v1/workflows?limit=100", base + "/rest/workflows?limit=100"}, *key, 0);
}

// Tries the address at `idx` and calls itself with the next index on failure. With two addresses,
// a 404 at 0 leads to 1, and a timeout there leads to 2, which is past the end and reports that
// nothing was found. An address that does not parse ends the chain at once; both share the same
// base. Names from an earlier load stay in place when the chain fails.
void IntegrationsSettingsModel::fetchN8nWorkflows(std::vector<std::string> urls, std::string apiKey, size_t idx) {
    if (idx >= urls.size() || !Url::parse(urls[idx])) {
        edit([&] { loadingN8n = false; });
        status("\u274C No n8n workflows found.");
        return;
    }
    HttpRequest request;
    request.url = urls[idx];
    request.headers.add("X-N8N-API-KEY", apiKey);
    request.timeoutSeconds = kListTimeout;
    std::weak_ptr<int> alive = alive_;
    // Uses the given client or else the shared one. The handle is kept so that the destructor can
    // cancel the request.
    requests_.push_back((env_.http ? *env_.http : Http::shared())
                            .send(request, [this, alive, urls, apiKey, idx](HttpResponse r) mutable {
                                // The order matters: live() reads a member, so the model's own
                                // existence has to be settled first.
                                if (alive.expired() || !live()) return;
                                if (r.error || r.status != 200) {
                                    // The strings can be moved out because the lambda is mutable
                                    // and this call of it ends here.
                                    fetchN8nWorkflows(std::move(urls), std::move(apiKey), idx + 1);
                                    return;
                                }
                                // A 200 ends the chain even when it holds no names; the list then
                                // becomes empty and the second address is not tried.
                                std::vector<std::string> names = n8nNames(r.body);
                                // Taken now because `names` is moved away in the edit below.
                                const bool none = names.empty();
                                edit([&] {
                                    n8nWorkflows = std::move(names);
                                    loadingN8n = false;
                                });
                                if (none) status("\u274C No n8n workflows found.");
                            }));
}

// Makes one request for at most 100 projects, with no second address and no further pages. An
// answer without a "projects" array replaces an earlier list with an empty one, unlike a failed
// n8n load, which keeps it.
void IntegrationsSettingsModel::loadVercelProjects() {
    const auto token = env_.secrets.get("vercel-token");
    if (!token) {
        status("\u274C Save Vercel token first.");
        return;
    }
    // Raised before the request so that the row shows its spinner in place of the load button.
    edit([&] { loadingVercel = true; });
    HttpRequest request;
    request.url = std::string(integration_api::vercel) + "/v9/projects?limit=100";
    request.headers.add("Authorization", "Bearer " + *token);
    request.timeoutSeconds = kListTimeout;
    std::weak_ptr<int> alive = alive_;
    requests_.push_back((env_.http ? *env_.http : Http::shared()).send(request, [this, alive](HttpResponse r) {
        if (alive.expired() || !live()) return;
        // Whatever the status: a refused token has no projects to read.
        std::vector<std::string> names = vercelNames(r.body);
        const bool none = names.empty();
        edit([&] {
            vercelProjects = std::move(names);
            loadingVercel = false;
        });
        if (none) status("\u274C No Vercel projects found.");
    }));
}

// The fallbacks in these getters are what the controls show while nothing is stored; reading does
// not write them to the defaults.
std::string IntegrationsSettingsModel::cryptoExchange() const {
    return env_.defaults->stringValue("cryptoExchange", "coinbase");
}
std::string IntegrationsSettingsModel::cryptoCurrency() const {
    return env_.defaults->stringValue("cryptoCurrency", "EUR");
}
std::string IntegrationsSettingsModel::cryptoCoins() const {
    return env_.defaults->stringValue("cryptoCoins", "BTC, ETH, SOL");
}
bool IntegrationsSettingsModel::cryptoAlert() const {
    return env_.defaults->boolValue("cryptoAlertEnabled", false);
}
double IntegrationsSettingsModel::cryptoAlertPercent() const {
    return env_.defaults->doubleValue("cryptoAlertPercent", 5);
}

// Compared with the getter, fallback included: choosing "coinbase" while nothing is stored returns
// early, so nothing is written and the ticker is not disturbed.
void IntegrationsSettingsModel::setCryptoExchange(const std::string& value) {
    if (value == cryptoExchange()) return;
    edit([&] { env_.defaults->setString("cryptoExchange", value); });
    if (env_.cryptoSettingsChanged) env_.cryptoSettingsChanged();
}

void IntegrationsSettingsModel::setCryptoCurrency(const std::string& value) {
    if (value == cryptoCurrency()) return;
    edit([&] { env_.defaults->setString("cryptoCurrency", value); });
    if (env_.cryptoSettingsChanged) env_.cryptoSettingsChanged();
}

// Called as the text changes, so it stores unfinished lists such as "BTC, E". The ticker is
// therefore not told here; submitCryptoCoins() or save() does that.
void IntegrationsSettingsModel::setCryptoCoins(const std::string& text) {
    edit([&] { env_.defaults->setString("cryptoCoins", text); });
}

void IntegrationsSettingsModel::submitCryptoCoins() {
    if (env_.cryptoSettingsChanged) env_.cryptoSettingsChanged();
}

// The two alert setters store their value without calling cryptoSettingsChanged, unlike exchange
// and currency.
void IntegrationsSettingsModel::setCryptoAlert(bool on) {
    edit([&] { env_.defaults->setBool("cryptoAlertEnabled", on); });
}

// Rounds first, then limits to 1 to 50: 4.6 is stored as 5, 0.2 rounds to 0 and becomes 1, and 73
// becomes 50.
void IntegrationsSettingsModel::setCryptoAlertPercent(double percent) {
    edit([&] { env_.defaults->setDouble("cryptoAlertPercent", std::clamp(std::round(percent), 1.0, 50.0)); });
}

// Cuts the fraction instead of rounding, so a stored 7.9 shows as 7.
long long IntegrationsSettingsModel::alertPercentShown(double stored) {
    // Only a value written outside the app can be out of range: it shows as the default.
    if (!std::isfinite(stored) || std::fabs(stored) >= 9.0e18) return 5;
    // Converting a double that does not fit in a long long is undefined, hence the check before
    // it; 9.0e18 lies just below the type's limit of about 9.22e18.
    return static_cast<long long>(std::trunc(stored));
}

namespace integration_filter {

// While the filter is empty every item counts as ticked, including ones that appear in a later
// load.
bool ticked(const std::set<std::string>& filter, const std::string& item) {
    return filter.empty() || filter.count(item) > 0;
}

// Works on a copy and returns it, so the caller has to store the result for the click to count.
std::set<std::string> changed(const std::set<std::string>& filter, const std::vector<std::string>& items,
                              const std::string& item, bool on) {
    std::set<std::string> next = filter;
    if (on) {
        next.insert(item);
        return next;
    }
    if (!next.empty()) {
        next.erase(item);
    } else {
        // An empty filter stands for all items, so they must be written out before one can be
        // taken away: with A, B and C listed, unticking B gives {A, C}.
        next.insert(items.begin(), items.end());
        next.erase(item);
    }
    // Every listed item watched again is the same as watching all.
    if (next.size() == items.size()) next.clear();
    return next;
}

}  // namespace integration_filter

namespace {

using namespace settings_style;

// Takes a localization key, not finished text; the lookup happens here.
View miniButton(const std::string& titleKey, std::function<void()> action, const std::string& tag) {
    return Button(std::move(action), Text::verbatim(L(titleKey)).font(Font::system(10)))
        .buttonStyle(ButtonStyle::bordered)
        .testTag(tag);
}

}  // namespace

// Builds the title line first, then the checkboxes once a list has been loaded. Before that the
// filter still applies and can be cleared, but its names are not shown.
View IntegrationFilterRow::body(Context&) const {
    // One reading serves the whole build, so the Clear button and the count line agree with each
    // other.
    const std::set<std::string> set = filter.get();
    std::vector<View> top{Text::verbatim(label).font(Font::system(11)).foregroundColor(secondary()), Spacer()};
    if (loading)
        top.push_back(ProgressView().scaleEffect(0.6).testTag(tag + ".spinner"));
    else
        top.push_back(miniButton(items.empty() ? "Load list" : "Refresh", onLoad, tag + ".load"));
    if (!set.empty()) {
        // Copied because the click comes after body() has returned, when this row value may be
        // gone. Clearing stores the empty set, which means watching everything.
        auto f = filter;
        top.push_back(miniButton("Clear", [f] { f.set({}); }, tag + ".clear").foregroundColor(secondary()));
    }
    std::vector<View> rows{HStack(6, VAlign::center, std::move(top))};
    if (!items.empty()) {
        std::vector<View> boxes;
        for (const std::string& item : items) {
            auto f = filter;
            auto all = items;
            Binding<bool> on([f, item] { return integration_filter::ticked(f.get(), item); },
                             [f, all, item](bool v) { f.set(integration_filter::changed(f.get(), all, item, v)); });
            // The binding above reads the filter anew at each click instead of using `set`, so a
            // second click builds on the result of the first even if the row has not been rebuilt.
            boxes.push_back(Toggle(Text::verbatim(item).font(Font::system(11)), on, ToggleStyle::checkbox)
                                .id(item)
                                .testTag(tag + ".item." + item));
        }
        rows.push_back(VStack(2, HAlign::leading, std::move(boxes)).padding(Edges::leading, 4));
        if (!set.empty())
            rows.push_back(Text::verbatim(L("Watching %lld of %lld", static_cast<long long>(set.size()),
                                            static_cast<long long>(items.size())))
                               .font(Font::system(10))
                               .foregroundColor(secondary())
                               .testTag(tag + ".count"));
    }
    return VStack(4, HAlign::leading, std::move(rows)).testTag(tag);
}

namespace {

// The title is passed through the localization lookup, service names included.
View boxHeader(const std::string& color, const std::string& title) {
    return HStack(6, VAlign::center,
                  {Circle().fill(ui::Color::hex(color)).frame(8, 8),
                   Text::verbatim(L(title)).font(Font::system(12, Weight::semibold))});
}

// Each edit goes into the model's `fields` through edit(), and nothing reaches the secret store
// until save(). The closures hold a plain pointer, so the model has to outlive the view. `item`
// must be one of serviceItems(), or the text would be shown but not saved.
View field(IntegrationsSettingsModel* m, const std::string& item, const std::string& title, bool secure) {
    Binding<std::string> text([m, item] { return m->fields[item]; },
                              [m, item](std::string v) { m->edit([&] { m->fields[item] = std::move(v); }); });
    return (secure ? SecureField(L(title), text) : TextField(L(title), text)).testTag("integrations.field." + item);
}

// The header goes in front of the given rows, and the unlimited width lets the box fill its column
// with its content at the leading edge.
View serviceBox(const std::string& color, const std::string& title, std::vector<View> rows, const std::string& tag) {
    rows.insert(rows.begin(), boxHeader(color, title));
    return VStack(5, HAlign::leading, std::move(rows))
        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()})
        .testTag(tag);
}

// Keeps the address of the published value, so its owner has to outlive the binding; the callers
// here pass members of the app state. A write goes straight to that value, which makes a filter
// tick count at once, without Save.
Binding<std::set<std::string>> bindSet(Published<std::set<std::string>>& p) {
    auto* ptr = &p;
    return Binding<std::set<std::string>>([ptr] { return ptr->get(); }, [ptr](std::set<std::string> v) { *ptr = v; });
}

View untitledBox(std::vector<View> items, double spacing) {
    return GroupBox(VStack(spacing, HAlign::leading, std::move(items))
                        .padding(6)
                        .frame(FrameLimits{.maxWidth = infinity, .alignment = Alignment::leading()}));
}

}  // namespace

// Watches two objects: the fields, lists and loading flags come from the model, but the filters
// belong to the app state, and without the second observation a tick would not rebuild the
// checkboxes. The environment's state is used without a null check, so it must be set.
View IntegrationsServiceBoxes::body(Context& ctx) const {
    IntegrationsSettingsModel* m = model;
    ctx.observe(*m);
    AppState& state = *m->env().state;
    ctx.observe(state);
    std::vector<View> boxes;
    boxes.push_back(serviceBox("#22C55E", "Resend",
                               {field(m, "resend-api-key", "API key  (re_…)", true),
                                field(m, "resend-from", "From address  (you@example.com)", false)},
                               "integrations.resend"));
    // The row gets copies of the names and the loading flag, so it is correct only for this build;
    // a finished load reaches it through the model's announcement and a new build.
    boxes.push_back(serviceBox(
        "#F29B38", "n8n",
        {field(m, "n8n-url", "Instance URL  (https://…)", false), field(m, "n8n-api-key", "API key", true),
         View(IntegrationFilterRow{L("integrations.workflows"), m->n8nWorkflows, bindSet(state.n8nWorkflowFilter),
                                   m->loadingN8n, [m] { m->loadN8nWorkflows(); }, "integrations.n8n.filter"})},
        "integrations.n8n"));
    boxes.push_back(serviceBox(
        "#7C5CFF", "Vercel",
        {field(m, "vercel-token", "Token", true),
         View(IntegrationFilterRow{L("integrations.projects"), m->vercelProjects, bindSet(state.vercelProjectFilter),
                                   m->loadingVercel, [m] { m->loadVercelProjects(); }, "integrations.vercel.filter"})},
        "integrations.vercel"));
    boxes.push_back(serviceBox("#F4505E", "GitHub",
                               {field(m, "github-token", "Personal Access Token", true),
                                Text::verbatim(L("integrations.github.token-hint"))
                                    .font(Font::system(10))
                                    .foregroundColor(ui::Color::hex("#8E939C"))
                                    .fixedSize(false, true)},
                               "integrations.github"));
    boxes.push_back(serviceBox("#0570DE", "Stripe",
                               {field(m, "stripe-api-key", "Secret key  (sk_live_… or sk_test_…)", true)},
                               "integrations.stripe"));
    boxes.push_back(serviceBox("#C9956A", "Cal.com", {field(m, "calcom-api-key", "API key  (cal_live_…)", true)},
                               "integrations.calcom"));
    boxes.push_back(serviceBox("#E8E8E8", "Notion",
                               {field(m, "notion-api-key", "Integration token  (ntn_…)", true)},
                               "integrations.notion"));
    return untitledBox(std::move(boxes), 14);
}

// Needs to observe only the model, although the values lie in the defaults: the setters change
// them inside edit(), which announces the change. A value written to the defaults elsewhere does
// not by itself rebuild this box.
View IntegrationsCryptoBox::body(Context& ctx) const {
    IntegrationsSettingsModel* m = model;
    ctx.observe(*m);
    std::vector<View> rows;
    Binding<std::string> exchange([m] { return m->cryptoExchange(); }, [m](std::string v) { m->setCryptoExchange(v); });
    rows.push_back(Picker(Text::verbatim(L("crypto.exchange")), exchange,
                          std::vector<PickerOption<std::string>>{{"coinbase", "Coinbase"}, {"okx", "OKX"}},
                          PickerStyle::segmented)
                       .testTag("integrations.crypto.exchange"));
    Binding<std::string> currency([m] { return m->cryptoCurrency(); }, [m](std::string v) { m->setCryptoCurrency(v); });
    rows.push_back(Picker(Text::verbatim(L("crypto.currency")), currency,
                          std::vector<PickerOption<std::string>>{{"EUR", "EUR €"}, {"USD", "USD $"}},
                          PickerStyle::segmented)
                       .testTag("integrations.crypto.currency"));
    // Typing stores the text, and Return makes the ticker read it.
    Binding<std::string> coins([m] { return m->cryptoCoins(); }, [m](std::string v) { m->setCryptoCoins(v); });
    rows.push_back(TextField(L("crypto.coins-placeholder"), coins)
                       .onSubmit([m] { m->submitCryptoCoins(); })
                       .testTag("integrations.crypto.coins"));
    Binding<bool> alert([m] { return m->cryptoAlert(); }, [m](bool on) { m->setCryptoAlert(on); });
    // The title contains the whole percentage, so it changes with each step of the stepper.
    std::vector<View> alertRow{
        Toggle(Text::verbatim(L("crypto.alert %lld", IntegrationsSettingsModel::alertPercentShown(m->cryptoAlertPercent())))
                   .font(Font::system(12)),
               alert)
            .testTag("integrations.crypto.alert")};
    // The stepper is present only while the alert is on; the percentage stays stored when the
    // alert is switched off and is back when it returns.
    if (m->cryptoAlert()) {
        Binding<double> percent([m] { return m->cryptoAlertPercent(); },
                                [m](double v) { m->setCryptoAlertPercent(v); });
        // The bounds of 1 and 50 match the limits in setCryptoAlertPercent(); change them
        // together, or the control would offer values that the setter alters.
        alertRow.push_back(Stepper(EmptyView(), percent, 1, 50, 1).testTag("integrations.crypto.percent"));
    }
    rows.push_back(HStack(8, VAlign::center, std::move(alertRow)));
    rows.push_back(Text::verbatim(L("crypto.hint"))
                       .font(Font::system(10))
                       .foregroundColor(ui::Color::hex("#8E939C"))
                       .fixedSize(false, true));
    return untitledBox({serviceBox("#F7931A", "Crypto", std::move(rows), "integrations.crypto")}, 14);
}

// Observes the model for its `saving` flag: the button is disabled from the click until the
// write's answer, the same span in which save() ignores further calls.
View IntegrationsSaveButton::body(Context& ctx) const {
    IntegrationsSettingsModel* m = model;
    ctx.observe(*m);
    return Button([m] { m->save(); }, Text::verbatim(L("integrations.save")).font(Font::system(12)))
        .buttonStyle(ButtonStyle::borderedProminent)
        .disabled(m->saving)
        .testTag("integrations.save");
}

}  // namespace lf
