/*
 * Keeps the link to the WhatsApp gateway alive and moves messages between it, the inbox and the
 * island's pill. begin() starts the webhook listener and a five-second tick; refresh() asks for
 * the status, registers the webhook and loads history once; new messages arrive through received()
 * or, when webhooks are silent, through poll(), and both pass through ingest() to announce().
 * State changes run on the main loop. Coroutines remember generation_ and drop their results when
 * begin() or stop() has raised it meanwhile, and posted callbacks hold a weak reference to alive_
 * so they do nothing after destruction.
 */
#include "App/WhatsApp/WhatsAppController.h"

#include <algorithm>
#include <mutex>

#include "App/State/AppState.h"
#include "App/State/IslandNotifications.h"
#include "App/State/KeychainStore.h"
#include "App/State/SoundEngine.h"
#include "App/WhatsApp/GOWAProvider.h"
#include "App/WhatsApp/OpenWAProvider.h"
#include "App/WhatsApp/WAReaders.h"
#include "Platform/Foundation/AppLog.h"
#include "Platform/Foundation/Clock.h"
#include "Platform/Foundation/Crypto.h"
#include "Platform/Foundation/Defaults.h"
#include "Platform/Foundation/Localization.h"
#include "Platform/Foundation/MainLoop.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Foundation/Text.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/Url.h"
#include "YarvoKit/PillCatalog.h"

namespace lf {

namespace {

// One identifier serves both the active integration and the task shown in the pill.
constexpr const char* kPill = PillId::whatsapp;

std::string trimSpacesTabs(std::string_view s) {
    std::size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
    return std::string(s.substr(b, e - b));
}

}  // namespace

// ---- Settings

std::string WhatsAppSettings::defaultURL(WAGatewayKind kind) {
    return kind == WAGatewayKind::openwa ? "http://127.0.0.1:2785" : "http://127.0.0.1:3000";
}

// Off until the user turns it on, while the switches below that use value_or(true) are on until
// turned off.
bool WhatsAppSettings::enabled() const {
    return defaults.boolValue("whatsappEnabled", false);
}

// Any stored value other than "openwa", including none, means GOWA.
WAGatewayKind WhatsAppSettings::gateway() const {
    return defaults.findString("whatsappGateway") == std::optional<std::string>("openwa") ? WAGatewayKind::openwa
                                                                                          : WAGatewayKind::gowa;
}

// A stored address is used whichever gateway is chosen; the default for the kind applies only when
// none is stored.
std::string WhatsAppSettings::url() const {
    if (auto stored = keychain.get("whatsapp-url")) return *stored;
    return defaultURL(gateway());
}

std::optional<std::string> WhatsAppSettings::credential() const {
    return keychain.get("whatsapp-api-key");
}

bool WhatsAppSettings::respectFocus() const {
    return defaults.findBool("whatsappRespectFocus").value_or(true);
}

bool WhatsAppSettings::markReadOnOpen() const {
    return defaults.findBool("whatsappMarkReadOnOpen").value_or(true);
}

WAFilters WhatsAppSettings::filters() const {
    WAFilters f;
    f.muteGroups = defaults.findBool("whatsappMuteGroups").value_or(true);
    for (const auto& id : defaults.stringArray("whatsappIgnored")) f.ignored.insert(id);
    return f;
}

void WhatsAppSettings::setFilters(const WAFilters& f) const {
    defaults.setBool("whatsappMuteGroups", f.muteGroups);
    defaults.setStringArray("whatsappIgnored", std::vector<std::string>(f.ignored.begin(), f.ignored.end()));
}

// Values outside 1024 to 65535 fall back to the default port: a stored 80 is replaced, and so is a
// missing value, which reads as 0.
std::uint16_t WhatsAppSettings::port() const {
    const auto p = defaults.findInteger("whatsappPort").value_or(0);
    return (p >= 1024 && p <= 65535) ? static_cast<std::uint16_t>(p) : defaultPort;
}

// Returns the stored secret if it has at least 16 characters, otherwise makes a new one from 32
// random bytes, which is 64 hex characters. Gives an empty text when no random bytes could be had.
std::string WhatsAppSettings::webhookSecret() const {
    if (auto stored = keychain.get("whatsapp-webhook-secret"); stored && Text::characterCount(*stored) > 15)
        return *stored;
    // A secret the Keychain could not keep stays with the process: the listener and the gateway's registration must
    // agree on it, or every webhook would be refused.
    static std::mutex lock;
    static std::optional<std::string> unsaved;
    std::lock_guard guard(lock);
    if (unsaved) return *unsaved;
    auto bytes = Crypto::randomBytes(32);
    if (!bytes) return {};
    std::string secret = Crypto::hexEncode(*bytes);
    // Only a secret that failed to be stored is remembered here; a stored one is found in the
    // Keychain by the next call.
    if (!keychain.set("whatsapp-webhook-secret", secret)) unsaved = secret;
    return secret;
}

// Gives null when the trimmed address does not parse or its scheme does not begin with "http",
// which also admits https. begin() and testConnection() turn null into the bad-address message.
std::shared_ptr<WhatsAppProvider> WhatsAppSettings::makeProvider(Http& http) const {
    const std::string text = trimSpacesTabs(url());
    auto parsed = Url::parse(text);
    if (!parsed || !parsed->scheme() || parsed->scheme()->rfind("http", 0) != 0) return nullptr;
    if (gateway() == WAGatewayKind::openwa) return std::make_shared<OpenWAProvider>(text, credential(), http);
    return std::make_shared<GOWAProvider>(text, credential(), http);
}

// ---- Controller

Installed<WhatsAppController>& WhatsAppController::installed() {
    static Installed<WhatsAppController> slot("WhatsAppController");
    return slot;
}

WhatsAppController& WhatsAppController::shared() {
    return installed().get();
}

WhatsAppController::WhatsAppController(WhatsAppEnvironment env)
    : env_(std::move(env)), listener_(env_.listenerTimeLimit), lastPoll_(now()) {
    // The stored filters are loaded before the hook is installed, so loading does not write them
    // straight back.
    filters.set(settings().filters());
    filters.setDidSet([this](const WAFilters&) { settings().setFilters(filters.get()); });
    // Remembers whether the pill was active at the last notice, so a change to some other
    // integration is ignored. It starts empty, so the first notice counts either way.
    auto last = std::make_shared<std::optional<bool>>();
    cancellables_.push_back(env_.state->activeIntegrations.sink([this, last](const std::set<std::string>& set) {
        const bool has = set.count(kPill) > 0;
        if (*last == has) return;
        *last = has;
        // The decision is postponed to the loop and made from the state at that time. If
        // setEnabled() has already started or stopped the gateway link, provider_ agrees with
        // shouldRun() and nothing happens twice.
        env_.loop->post([this, alive = std::weak_ptr<bool>(alive_)] {
            if (alive.expired()) return;
            if (shouldRun() && !provider_) begin();
            else if (!shouldRun() && provider_) stop(true);
        });
    }));
}

WhatsAppController::~WhatsAppController() {
    *alive_ = false;
    // From here on the weak references held by posted callbacks are expired. The timer, the tasks
    // and the listener callbacks, which hold a plain this pointer, are then cancelled or cleared
    // before the members go.
    alive_.reset();
    timer_.cancel();
    for (auto& t : tasks_) t.cancel();
    listener_.setOnRequest(nullptr);
    listener_.setOnListening(nullptr);
    listener_.stop();
}

WhatsAppSettings WhatsAppController::settings() const {
    return WhatsAppSettings{*env_.defaults, *env_.keychain};
}

Date WhatsAppController::now() const {
    return Date(env_.loop->clock().now());
}

void WhatsAppController::log(const std::string& line) const {
    appendAppLog("[WhatsApp] " + line);
}

template <class F>
void WhatsAppController::spawn(F fn) {
    // Finished handles are dropped on each start, so the list does not grow without end. The rest
    // are kept because the destructor must cancel them.
    std::erase_if(tasks_, [](const TaskHandle& t) { return t.isDone(); });
    tasks_.push_back(start(std::move(fn), *env_.loop));
}

// Both the setting and an active pill are required; removing the pill from the island stops the
// link even while the setting stays on.
bool WhatsAppController::shouldRun() const {
    if (!settings().enabled()) return false;
    return env_.state->activeIntegrations.get().count(kPill) > 0;
}

void WhatsAppController::setEnabled(bool on) {
    env_.defaults->setBool("whatsappEnabled", on);
    const auto& active = env_.state->activeIntegrations.get();
    const bool has = active.count(kPill) > 0;
    // A fifth integration is not added. With four others active the setting is stored but the pill
    // stays out, so shouldRun() remains false and settingsChanged() does not begin.
    if (on && !has && active.size() < 4) env_.state->toggleIntegration(kPill);
    if (!on && has) env_.state->toggleIntegration(kPill);
    settingsChanged();
}

void WhatsAppController::settingsChanged() {
    // A restart with new settings keeps the inbox and the open chat; they are forgotten only when
    // the link is to stay off.
    stop(!shouldRun());
    if (shouldRun()) begin();
}

void WhatsAppController::begin() {
    auto provider = env_.makeProvider ? env_.makeProvider() : settings().makeProvider(*env_.http);
    if (!provider) {
        // provider_ stays unset here, so no tick or listener runs and the failed state remains
        // until the settings change or the pill is toggled.
        link.set({Link::Kind::failed, L("whatsapp.status.bad-url")});
        return;
    }
    provider_ = provider;
    // Raised before any task of this run starts, so each one records the new number.
    ++generation_;
    link.set({Link::Kind::connecting, {}});
    // The listener comes before the first refresh. If it becomes ready only after that refresh has
    // passed the registration step, its ready callback asks for another.
    startListener(provider->kind());
    if (settings().respectFocus()) askFocus();
    if (env_.gatewaySync) env_.gatewaySync();
    scheduleTick();
    refresh();
}

// Ends the current run and resets its state; with forget it also empties the inbox and the pill's
// task. It may be called when nothing is running.
void WhatsAppController::stop(bool forget) {
    ++generation_;
    // A task from the old generation returns without clearing its own busy flag. Without these
    // resets the next run would find refreshing_ or polling_ still set and never refresh or poll.
    refreshing_ = false;
    refreshAgain_ = false;
    polling_ = false;
    timer_.cancel();
    timer_ = {};
    listener_.stop();
    provider_.reset();
    link.set({Link::Kind::off, {}});
    webhook.set({Webhook::Kind::off, {}});
    qrPNG.set(std::nullopt);
    me.set(std::nullopt);
    backfilled_ = false;
    lastWebhook_.reset();
    namingGroups_.clear();
    failures_ = 0;
    // During a mere restart shouldRun() is still true, so the gateway program is not told to stop.
    if (!shouldRun() && env_.gatewayStopNow) env_.gatewayStopNow();
    if (forget) {
        openChat_.reset();
        inbox.set({});
        resetTask();
    }
}

void WhatsAppController::scheduleTick() {
    timer_ = env_.loop->postAfter(5.0, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        // The next tick is armed before the work is done, so a stop() reached from onTick() would
        // cancel the new timer instead of being undone by it.
        scheduleTick();
        onTick();
    });
}

// Checks a request using its arguments alone, without touching controller state, because it is
// called straight from the listener's callback. Gives 404 for another method or path, 401 for a
// missing or wrong signature and 200 otherwise.
int WhatsAppController::handleRequest(const WAHTTPRequest& request, WAGatewayKind kind, const std::string& secret) {
    if (request.method != "POST" || request.path.rfind("/whatsapp", 0) != 0) return 404;
    // The secret is empty when no random bytes could be had; webhooks are then all refused.
    if (secret.empty()) return 401;
    // Each gateway kind signs under its own header name. The lookup is by lower-case name, so the
    // header map must hold its keys that way.
    const char* header = kind == WAGatewayKind::openwa ? "x-openwa-signature" : "x-hub-signature-256";
    auto it = request.headers.find(header);
    if (it == request.headers.end() || it->second.rfind("sha256=", 0) != 0) return 401;
    // The signature covers the raw body, so it must be checked before any parsing or rewriting of
    // the text.
    if (!waConstantTimeEqual(WAWebhook::signature(request.body, secret), it->second)) return 401;
    return 200;
}

void WhatsAppController::startListener(WAGatewayKind kind) {
    const std::string secret = settings().webhookSecret();
    MainLoop* loop = env_.loop;
    std::weak_ptr<bool> alive = alive_;
    // Kind and secret are captured by value, so the callback keeps what this start was given and
    // reads no settings. Only an accepted body is copied and posted to the loop, where alive can
    // be checked and state changed.
    listener_.setOnRequest([this, kind, secret, loop, alive](const WAHTTPRequest& request) {
        const int status = handleRequest(request, kind, secret);
        if (status == 200)
            loop->post([this, alive, body = request.body, kind] {
                if (!alive.expired()) received(body, kind);
            });
        return status;
    });
    listener_.setOnListening([this, loop, alive](bool ready) {
        loop->post([this, alive, ready] {
            if (alive.expired() || !provider_) return;
            if (!ready) {
                webhook.set({Webhook::Kind::portBusy, {}});
                return;
            }
            const auto k = webhook.get().kind;
            // A listener that reports ready again must not set a registered or refused webhook
            // back to listening.
            if (k == Webhook::Kind::off || k == Webhook::Kind::portBusy) {
                webhook.set({Webhook::Kind::listening, {}});
                // The refresh begun in begin() may already be under way, so another is requested
                // to get the webhook registered without waiting for a tick.
                refresh(true);
            }
        });
    });
    if (!listener_.start(settings().port())) webhook.set({Webhook::Kind::portBusy, {}});
}

// Reads the same port setting that the listener is started with, so the address given to the
// gateway leads to it.
std::string WhatsAppController::webhookURL() const {
    return "http://127.0.0.1:" + std::to_string(settings().port()) + "/whatsapp";
}

// With a tick every 5 seconds, a connected link is checked every 12th tick, or 60 seconds, and
// offered a poll every 4th, or 20 seconds.
void WhatsAppController::onTick() {
    ++tick_;
    if (link.get().kind == Link::Kind::connected) {
        if (tick_ % 12 == 0) refresh();
        if (tick_ % 4 == 0) poll();
        return;
    }
    // While not connected it asks on every tick until 13 failures have been counted, then on every
    // 6th tick, or once in 30 seconds.
    if (failures_ < 13 || tick_ % 6 == 0) refresh();
}

// Runs one status check at a time. A call during a running check is dropped unless again is set,
// in which case one more check follows when it ends, however many asked.
void WhatsAppController::refresh(bool again) {
    if (!provider_) return;
    if (refreshing_) {
        if (again) refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    const int gen = generation_;
    auto provider = provider_;
    spawn([this, gen, provider]() -> Task<void> {
        std::optional<WAError> failure;
        bool other = false;
        try {
            co_await refreshBody(provider, gen);
        } catch (const WAError& e) {
            failure = e;
        } catch (const TaskCancelled&) {
            // Cancellation has to pass through; the catch-all below would otherwise report it as
            // an unreachable gateway.
            throw;
        } catch (...) {
            other = true;
        }
        // Nothing may be touched after this test fails: stop() has reset the flags, and they may
        // already belong to a newer run.
        if (gen != generation_) co_return;
        if (failure) {
            apply(*failure);
        } else if (other) {
            link.set({Link::Kind::unreachable, {}});
            countFailure();
            if (env_.gatewaySync) env_.gatewaySync();
        }
        refreshing_ = false;
        if (std::exchange(refreshAgain_, false)) refresh();
    });
}

Task<void> WhatsAppController::refreshBody(std::shared_ptr<WhatsAppProvider> provider, int gen) {
    const WAStatus status = co_await provider->status();
    if (gen != generation_) co_return;
    // Any status answer, even "needs QR", proves that the gateway is reachable, so the failure
    // count and the error badge go.
    if (failures_ > 0) {
        failures_ = 0;
        showDown(false);
    }
    me.set(status.me);
    switch (status.state) {
        case WAStatus::State::connected:
            // The QR image is of no use once connected and is dropped on the change of state,
            // before the new state is set.
            if (link.get().kind != Link::Kind::connected) qrPNG.set(std::nullopt);
            link.set({Link::Kind::connected, {}});
            // Registration happens only in the listening state. Once registered or refused it is
            // not repeated until wake() or a restart puts the state back.
            if (webhook.get().kind == Webhook::Kind::listening) co_await registerHook(provider, gen);
            if (!backfilled_ && gen == generation_) co_await backfill(provider, gen);
            break;
        case WAStatus::State::needsQR:
            link.set({Link::Kind::needsQR, {}});
            // The code is fetched when there is none or the shown one has expired. If one with 30
            // seconds is received at 100, the checks up to 130 keep it and the one at 135 fetches
            // another.
            if (!qrPNG.get() || now() > qrExpiry_) {
                // A provisional expiry set before the request: if it fails while an old image is
                // still shown, the next attempt waits 15 seconds rather than following on the next
                // tick.
                qrExpiry_ = now().addingTimeInterval(15);
                auto qr = co_await provider->qrCode();
                if (qr && gen == generation_) {
                    qrPNG.set(qr->png);
                    qrExpiry_ = now().addingTimeInterval(qr->seconds);
                }
            }
            break;
        case WAStatus::State::connecting:
            link.set({Link::Kind::connecting, {}});
            break;
    }
}

void WhatsAppController::countFailure() {
    failures_ += 1;
    // A single missed answer shows no badge; the second in a row does. Equality rather than "at
    // least" means further failures do not set it again.
    if (failures_ == 2) showDown(true);
}

// Maps a gateway error to the link state. Being not logged in is not counted as a failure, since
// the gateway did answer, so checks go on at the full rate.
void WhatsAppController::apply(const WAError& error) {
    switch (error.kind) {
        case WAError::Kind::unreachable:
            link.set({Link::Kind::unreachable, {}});
            countFailure();
            if (env_.gatewaySync) env_.gatewaySync();
            break;
        case WAError::Kind::unauthorized:
            link.set({Link::Kind::unauthorized, {}});
            countFailure();
            break;
        case WAError::Kind::refused:
            link.set({Link::Kind::failed, error.text});
            countFailure();
            break;
        case WAError::Kind::notLoggedIn:
            link.set({Link::Kind::needsQR, {}});
            break;
    }
}

void WhatsAppController::showDown(bool down) {
    env_.state->tasks.mutate([&](std::vector<AgentTask>& tasks) {
        for (auto& t : tasks)
            if (t.id == kPill) {
                // Recovery removes the error badge alone, so a badge announcing new messages
                // survives it.
                if (down) t.pillBadge = PillBadge::error;
                else if (t.pillBadge == PillBadge::error) t.pillBadge.reset();
                return;
            }
    });
}

void WhatsAppController::resetTask() {
    env_.state->tasks.mutate([&](std::vector<AgentTask>& tasks) {
        for (auto& t : tasks)
            if (t.id == kPill) {
                t.state = BotState::idle;
                t.steps.clear();
                t.pillBadge.reset();
                return;
            }
    });
}

void WhatsAppController::clearBadge() {
    env_.state->tasks.mutate([&](std::vector<AgentTask>& tasks) {
        for (auto& t : tasks)
            if (t.id == kPill) {
                t.pillBadge.reset();
                return;
            }
    });
}

Task<void> WhatsAppController::registerHook(std::shared_ptr<WhatsAppProvider> provider, int gen) {
    std::optional<WAError> failure;
    bool ok = false;
    try {
        const std::string url = webhookURL();
        const std::string secret = settings().webhookSecret();
        co_await provider->registerWebhook(url, secret);
        // Reached only when the call did not throw. A refusal is shown with the gateway's text;
        // any other failure leaves the state at listening, so the next refresh tries again.
        ok = true;
    } catch (const WAError& e) {
        failure = e;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
    }
    if (gen != generation_) co_return;
    if (ok) {
        webhook.set({Webhook::Kind::registered, {}});
    } else if (failure && failure->kind == WAError::Kind::refused) {
        webhook.set({Webhook::Kind::refused, failure->text});
        log("gateway refused the webhook: " + failure->text);
    }
}

Task<void> WhatsAppController::backfill(std::shared_ptr<WhatsAppProvider> provider, int gen) {
    // Set before the request, so it is made once per run even when it fails; stop() clears it. It
    // also opens the way for poll().
    backfilled_ = true;
    std::optional<std::vector<WAMessage>> got;
    try {
        // 43200 seconds are 12 hours.
        const Date since = now().addingTimeInterval(-43200);
        got = co_await provider->recentMessages(since, me.get());
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
    }
    if (!got || gen != generation_) co_return;
    inbox.mutate([&](WAInbox& in) {
        // The last argument marks these as history. They go straight into the inbox, not through
        // ingest(), so nothing is announced.
        for (const auto& m : *got) in.add(m, filters.get(), std::nullopt, true);
    });
    for (const auto& m : *got) nameGroupIfNeeded(WAJID::normalized(m.chat));
    lastPoll_ = now();
}

// Makes the next refresh register the webhook again and lets poll() run without waiting for
// webhook silence. A busy port is left as it is, since there is no listener to register.
void WhatsAppController::wake() {
    if (!provider_) return;
    if (webhook.get().kind != Webhook::Kind::portBusy) webhook.set({Webhook::Kind::listening, {}});
    lastWebhook_.reset();
    refresh(true);
}

// Returns a text for the settings screen and leaves the link state alone. It uses the running
// provider, or a temporary one when the link is off.
Task<std::string> WhatsAppController::testConnection() {
    auto provider = provider_ ? provider_ : (env_.makeProvider ? env_.makeProvider() : settings().makeProvider(*env_.http));
    if (!provider) co_return L("whatsapp.status.bad-url");
    for (int attempt = 0;; ++attempt) {
        std::optional<WAError> failure;
        std::optional<WAStatus> status;
        try {
            status = co_await provider->status();
        } catch (const WAError& e) {
            failure = e;
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
            failure = WAError(WAError::Kind::unreachable);
        }
        if (status) {
            switch (status->state) {
                case WAStatus::State::connected:
                    co_return L("whatsapp.test.connected %@", status->me ? WAJID::displayNumber(*status->me) : "");
                case WAStatus::State::needsQR:
                    co_return L("whatsapp.test.needs-qr");
                case WAStatus::State::connecting:
                    co_return L("whatsapp.test.connecting");
            }
        }
        // If status is empty, failure is set, because each catch above either sets it or throws
        // on. While the gateway program runs but does not answer yet, attempts 0 to 7 each wait a
        // second, which makes at most nine requests.
        if (failure->kind == WAError::Kind::unreachable && env_.gatewayRunning && env_.gatewayRunning() &&
            attempt != 8) {
            co_await sleepFor(1.0);
            continue;
        }
        switch (failure->kind) {
            case WAError::Kind::unreachable:
                co_return L("whatsapp.status.unreachable");
            case WAError::Kind::unauthorized:
                co_return L("whatsapp.status.unauthorized");
            case WAError::Kind::notLoggedIn:
                co_return L("whatsapp.test.needs-qr");
            case WAError::Kind::refused:
                co_return failure->text;
        }
        co_return L("whatsapp.status.unreachable");
    }
}

void WhatsAppController::askFocus() {
    // The desktop has no Focus status to read here.
    if (focusReadable.get() != std::optional<bool>(false)) log("Focus status unavailable on this platform");
    focusReadable.set(false);
}

bool WhatsAppController::focusIsOn() const {
    return false;
}

// ---- Incoming messages

void WhatsAppController::received(const std::string& body, WAGatewayKind kind) {
    // The body was posted from the listener, and stop() may have run in between.
    if (!provider_) return;
    // Recorded before the body is parsed: a correctly signed webhook shows that delivery works,
    // even when its event is one the readers ignore.
    lastWebhook_ = now();
    if (webhook.get().kind != Webhook::Kind::registered) webhook.set({Webhook::Kind::registered, {}});
    nlohmann::json object = waParse(body);
    if (!object.is_object()) return;
    auto event = kind == WAGatewayKind::openwa ? WAWebhook::parseOpenWA(object, me.get(), now())
                                               : WAWebhook::parseGOWA(object, me.get(), now());
    if (event.message) ingest({*event.message}, true);
}

// Adds new messages to the inbox and announces at most one of them, the last that calls for
// notice. Five messages found by one poll thus give one announcement.
void WhatsAppController::ingest(const std::vector<WAMessage>& messages, bool shouldAnnounce) {
    std::optional<WAMessage> latest;
    for (const auto& m : messages) {
        const std::string jid = WAJID::normalized(m.chat);
        WAInbox::Outcome outcome{};
        inbox.mutate([&](WAInbox& in) { outcome = in.add(m, filters.get(), std::nullopt, false); });
        // Must follow the add, since it looks for the group's conversation in the inbox.
        nameGroupIfNeeded(jid);
        // A chat the user is looking at collects no unread count and is not announced. The lookup
        // is needed because a filtered message may have created no conversation.
        if (openChat_ == jid) {
            inbox.mutate([&](WAInbox& in) {
                if (auto it = in.conversations.find(jid); it != in.conversations.end()) it->second.unread = 0;
            });
        } else if (outcome == WAInbox::Outcome::notify && !m.fromMe) {
            latest = m;
        }
    }
    if (shouldAnnounce && latest) announce(*latest);
}

void WhatsAppController::poll() {
    if (!provider_ || polling_) return;
    // Polling is a substitute for webhooks and pauses for 300 seconds after the last one.
    if (lastWebhook_ && now().timeIntervalSince(*lastWebhook_) < 300) return;
    if (!backfilled_) return;
    polling_ = true;
    // The windows overlap by 30 seconds, so a message that reached the gateway late is still
    // found: a last poll at 1000 asks from 970. The inbox recognises repeated ids as duplicates.
    const Date since = lastPoll_.addingTimeInterval(-30);
    const Date started = now();
    const int gen = generation_;
    auto provider = provider_;
    spawn([this, provider, since, started, gen]() -> Task<void> {
        std::optional<std::vector<WAMessage>> got;
        try {
            got = co_await provider->recentMessages(since, me.get());
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
        }
        if (gen != generation_) co_return;
        if (got) {
            // The time before the request is used, so messages arriving while it ran fall into the
            // next window. After a failure lastPoll_ stays put and the next poll covers the gap.
            lastPoll_ = started;
            ingest(*got, true);
        }
        polling_ = false;
    });
}

void WhatsAppController::nameGroupIfNeeded(const std::string& jid) {
    if (!WAJID::isGroup(jid) || !provider_) return;
    const auto& convs = inbox.get().conversations;
    auto it = convs.find(jid);
    // A conversation whose name is still its number has not been named yet; any other name is
    // kept.
    if (it == convs.end() || it->second.name != WAJID::displayNumber(jid)) return;
    // Each group is asked about once per run, whatever the answer, so a busy group does not cause
    // a request per message. stop() clears the set.
    if (!namingGroups_.insert(jid).second) return;
    const int gen = generation_;
    auto provider = provider_;
    spawn([this, provider, jid, gen]() -> Task<void> {
        auto name = co_await provider->groupName(jid);
        if (name && !name->empty() && gen == generation_) inbox.mutate([&](WAInbox& in) { in.rename(jid, *name); });
    });
}

void WhatsAppController::announce(const WAMessage& message) {
    if (settings().respectFocus() && focusIsOn()) return;
    auto& tasks = env_.state->tasks;
    const auto has = std::any_of(tasks.get().begin(), tasks.get().end(), [](const AgentTask& t) { return t.id == kPill; });
    if (!has) return;
    const std::string jid = WAJID::normalized(message.chat);
    std::string title = WAJID::displayNumber(message.chat);
    if (auto it = inbox.get().conversations.find(jid); it != inbox.get().conversations.end()) title = it->second.name;
    const bool inFocus = env_.state->focusId.get() == std::optional<std::string>(kPill);
    tasks.mutate([&](std::vector<AgentTask>& list) {
        for (auto& t : list)
            if (t.id == kPill) {
                t.state = BotState::finished;
                t.steps = {title};
                // No badge is set while the pill has the focus, as its content is then already
                // before the user.
                if (!inFocus) t.pillBadge = PillBadge::finished;
                return;
            }
    });
    // In a burst the emote and the sound come at most once in about 4 seconds, though the pill's
    // title follows each message.
    if (now().timeIntervalSince(lastAnnounce_) > 4) {
        lastAnnounce_ = now();
        if (env_.notifications) env_.notifications->post(IslandNotification::triggerEmote, BotEmote::happy);
        if (env_.sound) env_.sound->play("pop");
    }
    env_.loop->postAfter(60, [this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.expired()) return;
        // Each announcement starts its own timer, and one overtaken by a newer announcement does
        // nothing. With announcements at 0 and 30, the timer at 60 sees an age of 30 and leaves
        // the pill; the one at 90 sees 60 and resets it.
        if (now().timeIntervalSince(lastAnnounce_) < 59) return;
        env_.state->tasks.mutate([&](std::vector<AgentTask>& list) {
            for (auto& t : list)
                if (t.id == kPill && t.state == BotState::finished) {
                    t.state = BotState::idle;
                    t.steps.clear();
                    t.pillBadge.reset();
                    return;
                }
        });
    });
}

// ---- Replies and read marks

void WhatsAppController::open(const std::string& jid) {
    sendError.set(std::nullopt);
    // Set before anything is requested, so messages that arrive meanwhile already count as read.
    openChat_ = WAJID::normalized(jid);
    if (!provider_) return;
    if (settings().markReadOnOpen()) markRead(jid);
    const int gen = generation_;
    auto provider = provider_;
    spawn([this, provider, jid, gen]() -> Task<void> {
        std::optional<std::vector<WAMessage>> got;
        try {
            got = co_await provider->messages(jid, 10, me.get());
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
        }
        if (!got || gen != generation_) co_return;
        inbox.mutate([&](WAInbox& in) {
            // Added as history, so loading older messages does not raise new notices.
            for (const auto& m : *got) in.add(m, filters.get(), std::nullopt, true);
        });
    });
}

void WhatsAppController::close(const std::string& jid) {
    // Closing a chat after another was opened must not close the newer one.
    if (openChat_ == WAJID::normalized(jid)) openChat_.reset();
}

// Searches from the end because messages are kept oldest first. The chat must be given in
// normalized form, the key of the conversations.
std::optional<std::string> WhatsAppController::lastIncoming(const std::string& chat) const {
    auto it = inbox.get().conversations.find(chat);
    if (it == inbox.get().conversations.end()) return std::nullopt;
    const auto& ms = it->second.messages;
    for (auto m = ms.rbegin(); m != ms.rend(); ++m)
        if (!m->fromMe) return m->id;
    return std::nullopt;
}

// Sends the mark without waiting, and failures are dropped. The callers make sure that provider_
// is set. The task captures no this pointer and changes no state, so it needs no generation check.
void WhatsAppController::sendReadMark(const std::string& chat) {
    auto provider = provider_;
    auto last = lastIncoming(chat);
    spawn([provider, chat, last]() -> Task<void> {
        try {
            co_await provider->markRead(chat, last);
        } catch (const TaskCancelled&) {
            throw;
        } catch (...) {
        }
    });
}

void WhatsAppController::markRead(const std::string& jid) {
    const std::string chat = WAJID::normalized(jid);
    // The count test also keeps the index operator below from creating an empty conversation.
    if (!provider_ || !inbox.get().conversations.count(chat)) return;
    int before = 0;
    inbox.mutate([&](WAInbox& in) {
        auto& c = in.conversations[chat];
        before = c.unread;
        c.unread = 0;
    });
    if (inbox.get().visibleUnread(filters.get()) == 0) clearBadge();
    // Nothing was unread, so the gateway need not be told again.
    if (before < 1) return;
    sendReadMark(chat);
}

// The texts are taken by value because the coroutine outlives the call and references could dangle
// across the await. Returns true when the gateway took the message.
Task<bool> WhatsAppController::send(std::string text, std::string jid) {
    const std::string chat = WAJID::normalized(jid);
    if (!provider_ || sending.get()) co_return false;
    // An empty text or an unknown chat gives false without a message; only a text that is too long
    // is explained. This comes before the rate limit, so a refused text uses up none of the
    // allowance.
    if (auto refusal = WAReply::check(text, chat, inbox.get())) {
        if (*refusal == WAReply::Refusal::tooLong) sendError.set(L("whatsapp.reply.too-long"));
        co_return false;
    }
    if (!rateLimit_.allow(now())) {
        sendError.set(L("whatsapp.reply.too-fast"));
        co_return false;
    }
    const std::string body = Text::trimmed(text);
    // Blocks a second send until this one ends, since both would otherwise pass the test at the
    // top.
    sending.set(true);
    sendError.set(std::nullopt);
    const int gen = generation_;
    auto provider = provider_;
    std::optional<WAError> failure;
    std::optional<std::string> sentId;
    bool ok = false;
    try {
        sentId = co_await provider->send(body, chat);
        ok = true;
    } catch (const WAError& e) {
        failure = e;
    } catch (const TaskCancelled&) {
        throw;
    } catch (...) {
        failure = WAError(WAError::Kind::unreachable);
    }
    if (ok) {
        // If the link was restarted meanwhile, the message has still gone out, so the result is
        // true and just the inbox record is left out.
        if (gen == generation_) {
            WAMessage record;
            // The gateway's id is preferred; without one a unique local id keeps the record from
            // being taken for a duplicate.
            record.id = sentId ? *sentId : "vimbel-" + UUID().uuidString();
            record.chat = chat;
            record.sender = me.get().value_or("");
            record.text = body;
            record.date = now();
            record.fromMe = true;
            if (auto it = inbox.get().conversations.find(chat); it != inbox.get().conversations.end())
                record.chatName = it->second.name;
            inbox.mutate([&](WAInbox& in) { in.add(record, filters.get(), std::nullopt, false); });
            if (inbox.get().visibleUnread(filters.get()) == 0) clearBadge();
            // Replying implies that the chat was read. The equal generation means stop() has not
            // run, so provider_ is still set.
            sendReadMark(chat);
        }
        sending.set(false);
        co_return true;
    }
    switch (failure->kind) {
        case WAError::Kind::unreachable:
            sendError.set(L("whatsapp.status.unreachable"));
            break;
        case WAError::Kind::unauthorized:
            sendError.set(L("whatsapp.status.unauthorized"));
            break;
        case WAError::Kind::notLoggedIn:
            sendError.set(L("whatsapp.status.needs-qr"));
            break;
        case WAError::Kind::refused:
            sendError.set(failure->text);
            break;
    }
    sending.set(false);
    co_return false;
}

void WhatsAppController::ignore(const std::string& jid) {
    const std::string chat = WAJID::normalized(jid);
    // The changed filters are also stored, through the hook installed in the constructor.
    filters.mutate([&](WAFilters& f) { f.ignored.insert(chat); });
    inbox.mutate([&](WAInbox& in) { in.conversations.erase(chat); });
    if (openChat_ == chat) openChat_.reset();
}

void WhatsAppController::unignore(const std::string& jid) {
    filters.mutate([&](WAFilters& f) { f.ignored.erase(jid); });
}

}  // namespace lf
