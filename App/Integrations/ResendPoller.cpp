/*
 * Fetches the sent e-mails on a timer and stores a short list and a total in AppState. A failure,
 * from transport to an unreadable body, ends the callback early, so the last good list and total
 * stay and no error is recorded. The callback reaches the poller through a weak reference and does
 * nothing once it is destroyed.
 */
#include "App/Integrations/ResendPoller.h"

#include <algorithm>

#include "App/State/AppState.h"
#include "Platform/Foundation/Clock.h"

namespace lf {

ResendPoller::ResendPoller(PollerEnvironment env)
    : env_(env), timer_(env.mainLoop()), alive_(std::make_shared<ResendPoller*>(this)) {}

void ResendPoller::start() {
    timer_.start(6, 60, [this] { poll(); });
}

std::optional<ResendEmail> ResendPoller::parseEmail(const poller::Json& json, double now) {
    auto id = poller::string(json, "id");
    auto created = poller::string(json, "created_at");
    if (!id || !created) return std::nullopt;
    ResendEmail e;
    e.id = *id;
    // The recipient may be one string or an array of strings. An array with any other element adds
    // nobody, yet the e-mail is kept with an empty list.
    if (const poller::Json* to = poller::member(json, "to")) {
        if (to->is_string()) {
            e.to.push_back(to->get<std::string>());
        } else if (to->is_array() && std::all_of(to->begin(), to->end(), [](auto& v) { return v.is_string(); })) {
            for (const auto& v : *to) e.to.push_back(v.template get<std::string>());
        }
    }
    e.subject = poller::string(json, "subject").value_or("");
    e.lastEvent = poller::string(json, "last_event").value_or("");
    e.createdAt = poller::internetDate(*created).value_or(now);
    return e;
}

void ResendPoller::poll() {
    if (isPollerPaused()) return;
    auto key = env_.key("resend-api-key");
    if (!key) return;
    std::weak_ptr<ResendPoller*> weak = alive_;
    env_.client().send(
        poller::request("GET", std::string(integration_api::resend) + "/emails?limit=100",
                        {{"Authorization", "Bearer " + *key}, {"Accept", "application/json"}}),
        [weak](HttpResponse r) {
            auto alive = weak.lock();
            if (!alive || r.error || r.status != 200 || r.body.empty()) return;
            ResendPoller& self = **alive;
            auto body = poller::object(r.body);
            if (!body) return;
            const poller::Json* data = poller::objectArray(*body, "data");
            if (!data) return;
            std::optional<int64_t> total = poller::integer(*body, "total");
            if (!total) total = poller::integer(*body, "count");
            AppState& state = self.env_.appState();
            // Read once, so the e-mails of one answer with unreadable dates share the same time.
            const double now = self.env_.mainLoop().clock().now();
            std::vector<ResendEmail> emails;
            for (const auto& element : *data)
                if (auto e = parseEmail(element, now)) emails.push_back(std::move(*e));
            // Without a usable "total" or "count" the parsed e-mails are counted, and this must
            // come before the cut below: 40 parsed give a total of 40 and a list of 5. With none
            // parsed the total stays unset.
            if (!total && !emails.empty()) total = int64_t(emails.size());
            if (emails.size() > 5) emails.resize(5);
            state.resendEmails = std::move(emails);
            state.resendTotal = total;
        });
}

}  // namespace lf
