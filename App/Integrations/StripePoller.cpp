/*
 * Sends two independent Stripe requests per tick, one for the balance and one for the latest
 * charges, and writes what they bring into AppState. The balance answer also owns the error text;
 * failed charge requests are dropped silently. handleCharges stores the first list as a baseline,
 * then compares the newest charge with lastChargeId_ and updates the list, the shown balance and
 * the pill. Its delayed steps hold weak references to alive_, so they lapse when the poller is
 * destroyed.
 */
#include "App/Integrations/StripePoller.h"

#include <cstdio>

#include "App/State/AppState.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/UI/Animation.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

// Basic authentication takes "user:password"; the key is the user name and the password is empty,
// hence the trailing colon. A key of "k" is sent as "k:" encoded to "azo=".
HttpHeaders basicAuth(const std::string& key) {
    return {{"Authorization", "Basic " + Crypto::base64Encode(key + ":")}};
}

// The pointer leads into the given vector and must not outlive it or a change to its size, so each
// mutation below looks the task up again.
AgentTask* findTask(std::vector<AgentTask>& tasks, const std::string& id) {
    for (auto& t : tasks)
        if (t.id == id) return &t;
    return nullptr;
}

}  // namespace

StripePoller::StripePoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<StripePoller*>(this)) {}

void StripePoller::start() {
    timer_.start(6, 30, [this] { tick(); });
}

void StripePoller::tick() {
    if (isPollerPaused()) return;
    auto key = env_.key("stripe-api-key");
    if (!key) return;
    fetchBalance(*key);
    fetchCharges(*key);
}

std::string StripePoller::secretKeyHint() {
    return "Use secret key (sk_live_… not pk_live_…)";
}

void StripePoller::fetchBalance(const std::string& key) {
    // PollerEnvironment::key already refuses line breaks, but this method is public and may be
    // handed a key from elsewhere.
    if (key.find_first_of("\r\n") != std::string::npos) return;
    std::weak_ptr<StripePoller*> weak = alive_;
    env_.client().send(
        poller::request("GET", std::string(integration_api::stripe) + "/v1/balance", basicAuth(key)),
        [weak](HttpResponse r) {
            auto alive = weak.lock();
            if (!alive) return;
            AppState& state = (*alive)->env_.appState();
            std::string message;
            if (!answered(r)) {
                message = poller::errorText(r);
            } else if (r.status == 403) {
                message = secretKeyHint();
            } else if (r.status != 200) {
                message = poller::errorText(r);
            } else {
                auto body = poller::object(r.body);
                if (!body) return;
                // These pointers lead into body, which has to stay alive until the sum is done.
                // "available" is gathered first, so its first entry names the currency when it has
                // one.
                std::vector<const poller::Json*> entries;
                for (const char* list : {"available", "pending"})
                    if (const poller::Json* a = poller::objectArray(*body, list))
                        for (const auto& e : *a) entries.push_back(&e);
                if (entries.empty()) return;
                auto currency = poller::string(*entries.front(), "currency");
                if (!currency) return;
                // Amounts stay whole integers: 1200 available and 300 pending give 1500. An entry
                // without an integer amount adds nothing.
                int64_t balance = 0;
                for (const poller::Json* e : entries)
                    if (auto amount = poller::integer(*e, "amount")) balance += *amount;
                if (state.stripeError.get()) state.stripeError = std::nullopt;
                if (state.stripeCurrency.get() != *currency) state.stripeCurrency = *currency;
                if (state.stripeBalance.get() != balance) state.stripeBalance = balance;
                // Zero stands for a balance not shown yet, so the first value appears at once;
                // another shown value is left for handleCharges to move.
                if (state.stripeDisplayBalance.get() == 0) state.stripeDisplayBalance = balance;
                if (!state.stripeLoaded.get()) state.stripeLoaded = true;
                return;
            }
            poller::setErrorIfChanged(state.stripeError, message);
        });
}

void StripePoller::fetchCharges(const std::string& key) {
    if (key.find_first_of("\r\n") != std::string::npos) return;
    std::weak_ptr<StripePoller*> weak = alive_;
    env_.client().send(
        poller::request("GET", std::string(integration_api::stripe) + "/v1/charges?limit=3", basicAuth(key)),
        [weak](HttpResponse r) {
            auto alive = weak.lock();
            if (!alive || !answered(r) || r.status != 200) return;
            auto body = poller::object(r.body);
            const poller::Json* data = body ? poller::objectArray(*body, "data") : nullptr;
            if (!data) return;
            std::vector<StripePayment> payments;
            for (const auto& element : *data)
                if (auto p = parseCharge(element)) payments.push_back(std::move(*p));
            (*alive)->handleCharges(payments);
        });
}

std::optional<StripePayment> StripePoller::parseCharge(const poller::Json& json) {
    StripePayment p;
    auto id = poller::string(json, "id");
    auto amount = poller::integer(json, "amount");
    auto currency = poller::string(json, "currency");
    auto status = poller::string(json, "status");
    // These four are required, while a missing creation time becomes 0 and a missing description
    // falls back to the billing name, which may be absent too.
    if (!id || !amount || !currency || !status) return std::nullopt;
    p.id = *id;
    p.amount = *amount;
    p.currency = *currency;
    p.status = *status;
    const poller::Json* created = poller::member(json, "created");
    p.createdAt = created && created->is_number() ? created->get<double>() : 0;
    p.description = poller::string(json, "description");
    if (!p.description)
        if (const poller::Json* billing = poller::objectMember(json, "billing_details"))
            p.description = poller::string(*billing, "name");
    return p;
}

void StripePoller::handleCharges(const std::vector<StripePayment>& payments) {
    AppState& state = env_.appState();
    // An empty stored list means there is nothing to compare with, so this answer is taken as it
    // is, without announcement. While the account has no charges, each readable answer comes
    // through here.
    if (state.stripePayments.get().empty()) {
        state.stripePayments = payments;
        lastChargeId_ = payments.empty() ? "" : payments.front().id;
        state.stripeDisplayBalance = state.stripeBalance.get();
        state.stripeLoaded = true;
        return;
    }
    if (payments.empty() || payments.front().id == lastChargeId_) return;
    const StripePayment& charge = payments.front();
    lastChargeId_ = charge.id;
    // The list follows the account whether or not the pill shows, so it is current when the pill comes back.
    ui::withAnimation(ui::Animation::spring(0.38, 0.82, 0), [&] {
        // With c, b, a stored, a new d gives d, c, b.
        state.stripePayments.mutate([&](std::vector<StripePayment>& list) {
            list.insert(list.begin(), charge);
            if (list.size() > 3) list.resize(3);
        });
    });
    std::weak_ptr<StripePoller*> weak = alive_;
    MainLoop& loop = env_.mainLoop();
    // Runs half a second later and reads the balance then, so a balance answer that lands in
    // between is included. The charge reference is not captured because the caller's list may be
    // gone by then.
    loop.postAfter(0.5, [weak] {
        auto alive = weak.lock();
        if (!alive) return;
        AppState& s = (*alive)->env_.appState();
        ui::withAnimation(ui::Animation::easeOut(1.2), [&] { s.stripeDisplayBalance = s.stripeBalance.get(); });
    });
    {
        // lastChargeId_ has already moved on, so a charge that arrives while the pill is absent is
        // not announced when it returns.
        auto tasks = state.tasks.get();
        if (!findTask(tasks, PillId::stripe)) return;
    }
    const bool focused = state.focusId.get() == std::optional<std::string>(PillId::stripe);
    std::string step;
    if (charge.description) {
        step = *charge.description;
    } else {
        // An amount of 1999 becomes "19.99".
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.2f", double(charge.amount) / 100.0);
        step = buf;
    }
    state.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        if (AgentTask* t = findTask(tasks, PillId::stripe)) t->state = BotState::finished;
    });
    state.tasks.mutate([&](std::vector<AgentTask>& tasks) {
        if (AgentTask* t = findTask(tasks, PillId::stripe)) {
            t->steps = {step};
            t->stepIndex = 0;
        }
    });
    if (!focused)
        state.tasks.mutate([&](std::vector<AgentTask>& tasks) {
            if (AgentTask* t = findTask(tasks, PillId::stripe)) t->pillBadge = PillBadge::finished;
        });
    env_.play("finish");
    // Clears the announcement after a minute, but only if the pill still shows finished; a
    // different state set meanwhile is kept. The early lookup works on a copy, so the change
    // itself goes through mutate.
    loop.postAfter(60, [weak] {
        auto alive = weak.lock();
        if (!alive) return;
        AppState& s = (*alive)->env_.appState();
        auto tasks = s.tasks.get();
        AgentTask* t = findTask(tasks, PillId::stripe);
        if (!t || t->state != BotState::finished) return;
        s.tasks.mutate([](std::vector<AgentTask>& list) {
            if (AgentTask* task = findTask(list, PillId::stripe)) {
                task->state = BotState::idle;
                task->steps.clear();
                task->stepIndex = 0;
                task->pillBadge = std::nullopt;
            }
        });
    });
}

}  // namespace lf
