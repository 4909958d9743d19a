/*
 * Runs the WhatsApp controller on a virtual clock, from its status requests and polls to pill
 * badges, sounds, replies and settings. Most tests give it a scripted gateway that records each
 * call and answers as told; the others use the real HTTP client and webhook listener over
 * loopback. A rig wires the controller to its surroundings and starts it, then a test moves the
 * clock in ticks of five seconds and reads the pill, the link and the inbox. Coroutines and
 * callbacks go on only while the loop runs, so a check usually follows runPending, advance or
 * runUntil.
 */
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "App/State/IslandNotifications.h"
#include "App/State/KeychainStore.h"
#include "App/WhatsApp/WAReaders.h"
#include "App/WhatsApp/WhatsAppController.h"
#include "FakeGateway.h"
#include "Platform/Foundation/NotificationCenter.h"
#include "Platform/Services/SecretBackend.h"
#include "YarvoKit/PillCatalog.h"
#include "support/LoopbackClient.h"
#include "support/OpenFileLimit.h"
#include "support/TempHome.h"
#include "tests/App/Shell/ShellFixture.h"

namespace lf {
namespace {

// A gateway answering from the test's script at once (or after a virtual delay), recording each operation.
struct ScriptedProvider final : WhatsAppProvider {
    std::vector<std::string> calls;
    // Tests replace this function midway, and it may throw. The exception then rises inside the
    // coroutine, so the controller meets it as a failed request.
    std::function<WAStatus()> onStatus = [] { return WAStatus{WAStatus::State::connected, "33600000001"}; };
    std::optional<WAQRCode> qr = WAQRCode{"png", 30};
    double qrDelay = 0;
    std::vector<WAMessage> recent;
    // Holds one entry per recentMessages call, in order, so the count before a call is the index
    // of its entry.
    std::vector<Date> recentSince;
    std::function<std::optional<std::string>()> onSend = [] { return std::optional<std::string>(); };
    // Kept apart from calls, so that a read mark following a reply does not push the send out of
    // last place there.
    std::vector<std::pair<std::string, std::optional<std::string>>> readMarks;

    WAGatewayKind kind() const override { return WAGatewayKind::gowa; }
    Task<WAStatus> status() override {
        calls.push_back("status");
        co_return onStatus();
    }
    Task<std::optional<WAQRCode>> qrCode() override {
        calls.push_back("qrCode");
        // The wait runs on the loop's virtual clock, which lets a test stop the client while this
        // answer is still under way.
        if (qrDelay > 0) co_await sleepFor(qrDelay);
        co_return qr;
    }
    Task<void> registerWebhook(std::string, std::string) override {
        calls.push_back("registerWebhook");
        co_return;
    }
    Task<std::vector<WAMessage>> recentMessages(Date since, std::optional<std::string>) override {
        calls.push_back("recentMessages");
        recentSince.push_back(since);
        co_return recent;
    }
    Task<std::vector<WAMessage>> messages(std::string, int, std::optional<std::string>) override {
        calls.push_back("messages");
        co_return std::vector<WAMessage>{};
    }
    Task<std::optional<std::string>> send(std::string text, std::string to) override {
        calls.push_back("send " + to + " " + text);
        co_return onSend();
    }
    Task<void> markRead(std::string chat, std::optional<std::string> last) override {
        readMarks.emplace_back(chat, last);
        co_return;
    }
    Task<std::optional<std::string>> groupName(std::string) override {
        calls.push_back("groupName");
        co_return std::nullopt;
    }
    // Compares whole entries, so sends, which are recorded with recipient and text, are not found
    // by the bare word send.
    int count(const std::string& name) const { return static_cast<int>(std::count(calls.begin(), calls.end(), name)); }
};

// Builds a message in a direct chat, where sender and chat are the same id; tests set fromMe
// afterwards when they need an own message.
WAMessage incoming(std::string id, std::string chat, double at, std::string name = "Alice") {
    WAMessage m;
    m.id = std::move(id);
    m.chat = std::move(chat);
    m.sender = m.chat;
    m.senderName = std::move(name);
    m.text = "hello";
    m.date = Date(at);
    return m;
}

// A port some other program holds.
struct BusyPort {
    // The listener lives as long as this object, which keeps the port taken for the whole test.
    WhatsAppWebhook holder;
    int number = test::unusedLoopbackPort();
    BusyPort() { holder.start(static_cast<uint16_t>(number)); }
    int port() const { return number; }
};

// The order of the members matters, as they are destroyed in reverse. The controller gets plain
// pointers to the state, keychain, loop, notification centre and HTTP client, so it is declared
// after them and goes before them.
struct Rig {
    test::TempHome home;
    BusyPort busy;
    test::ShellFixture shell;
    AppState& state = shell.start();
    KeychainStore keychain{std::make_shared<InMemorySecretBackend>()};
    NotificationCenter center;
    Http http{&shell.loop};
    std::shared_ptr<ScriptedProvider> fake = std::make_shared<ScriptedProvider>();
    bool useFake = true;
    int syncs = 0;
    std::unique_ptr<WhatsAppController> wa;
    int emotes = 0;
    // Declared after emotes, which its callback writes to, so the subscription is destroyed before
    // the counter.
    Subscription emoteWatch = center.addObserver(IslandNotification::triggerEmote, [this](const std::any&) { ++emotes; });

    explicit Rig(bool scripted = true) : useFake(scripted) {
        // The defaults have to be written before the controller is made, because it starts with
        // them at the end of this constructor.
        shell.defaults->setBool("whatsappEnabled", true);
        // With a scripted gateway the listener's port is taken, so no ready call from its thread adds a refresh at
        // an unforeseeable moment; the loopback test listens for real.
        shell.defaults->setInteger("whatsappPort", scripted ? busy.port() : test::unusedLoopbackPort());
        state.toggleIntegration("integration_resend");  // four are active by default
        state.toggleIntegration(PillId::whatsapp);
        WhatsAppEnvironment env;
        env.state = &state;
        env.defaults = shell.defaults.get();
        env.keychain = &keychain;
        env.loop = &shell.loop;
        env.notifications = &center;
        env.sound = shell.sound.get();
        env.http = &http;
        // The comma expression counts the call and then returns false.
        env.gatewaySync = [this] { return ++syncs, false; };
        // Each provider handed out is the same shared object, so the recorded calls survive a
        // restart of the client. Without this function the controller makes a real provider from
        // the settings.
        if (useFake) env.makeProvider = [this] { return fake; };
        wa = std::make_unique<WhatsAppController>(std::move(env));
        shell.loop.runPending();  // the subscription's first value starts the client
    }
    // The reference points into the live task list, so it is fetched anew for each check and not
    // kept across a change. A missing pill throws, which fails the test at once.
    const AgentTask& pill() const {
        for (const auto& t : state.tasks.get())
            if (t.id == PillId::whatsapp) return t;
        throw std::runtime_error("no pill");
    }
    void ticks(int n) {
        // One tick is five seconds, so twelve make a minute. Advancing tick by tick lets the work
        // of one finish before the next begins.
        for (int i = 0; i < n; ++i) shell.loop.advance(5);
    }
    // Counts from the start of the rig, so tests compare running totals and not the sounds of one
    // step.
    int pops() const {
        return static_cast<int>(std::count_if(shell.events.begin(), shell.events.end(), [](const AudioEvent& e) {
            return e.kind == AudioEvent::Kind::play && e.source.find("pop") != std::string::npos;
        }));
    }
};

TEST(WhatsAppClient, TickCadenceWhileLinked) {
    Rig r;
    ASSERT_TRUE(r.wa->hasProvider());
    EXPECT_EQ(r.wa->link.get().kind, WhatsAppController::Link::Kind::connected);
    EXPECT_EQ(r.fake->count("recentMessages"), 1);  // the 12-hour backfill
    // 43200 seconds are 12 hours. The clock has not moved since the client started, so the times
    // can be compared exactly.
    EXPECT_EQ(r.fake->recentSince[0], Date(r.shell.loop.clock().now()).addingTimeInterval(-43200));
    struct Step {
        int tick;
        int status;
        int recent;
    };
    // Status first at begin; tick 4 polls, tick 6 nothing, tick 8 polls, tick 12 refreshes and polls.
    for (const Step& s : std::vector<Step>{{3, 1, 1}, {4, 1, 2}, {6, 1, 2}, {8, 1, 3}, {12, 2, 4}}) {
        // The rows name ticks counted from the start, so each advances by the difference only:
        // from tick 8 to 12 it is four.
        r.ticks(s.tick - static_cast<int>(r.wa->tick()));
        EXPECT_EQ(r.fake->count("status"), s.status) << s.tick;
        EXPECT_EQ(r.fake->count("recentMessages"), s.recent) << s.tick;
    }
}

TEST(WhatsAppClient, FailuresBadgeThePillAndSlowTheRefreshes) {
    Rig r;
    bool down = true;
    r.fake->onStatus = [&]() -> WAStatus {
        if (down) throw WAError(WAError::Kind::unreachable);
        return {WAStatus::State::connected, std::nullopt};
    };
    // Restarts the client, so the status is asked for right away and not at the next regular
    // refresh.
    r.wa->settingsChanged();
    r.shell.loop.runPending();
    EXPECT_EQ(r.wa->failures(), 1);
    // A single failure already changes the link but leaves the pill alone. The second in a row,
    // one tick later, brings the error badge, so one lost answer raises no alarm.
    EXPECT_EQ(r.pill().pillBadge, std::nullopt);
    EXPECT_EQ(r.wa->link.get().kind, WhatsAppController::Link::Kind::unreachable);
    r.ticks(1);
    EXPECT_EQ(r.wa->failures(), 2);
    EXPECT_EQ(r.pill().pillBadge, PillBadge::error);
    EXPECT_GE(r.syncs, 2);
    down = false;
    r.ticks(1);
    EXPECT_EQ(r.pill().pillBadge, std::nullopt);
    EXPECT_EQ(r.wa->failures(), 0);

    // An approval badge is not the failure's to clear.
    down = true;
    r.ticks(2);
    r.state.tasks.mutate([](auto& ts) {
        for (auto& t : ts)
            if (t.id == PillId::whatsapp) t.pillBadge = PillBadge::approval;
    });
    down = false;
    r.ticks(1);
    EXPECT_EQ(r.pill().pillBadge, PillBadge::approval);

    // From 13 failures on, only every sixth tick asks.
    down = true;
    while (r.wa->failures() < 13) r.ticks(1);
    const int asked = r.fake->count("status");
    int ticksAsking = 0;
    // Any twelve ticks in a row contain exactly two multiples of six, wherever the count stands
    // now.
    for (int i = 0; i < 12; ++i) {
        const int before = r.fake->count("status");
        r.ticks(1);
        if (r.fake->count("status") > before) {
            ++ticksAsking;
            EXPECT_EQ(r.wa->tick() % 6, 0);
        }
    }
    EXPECT_EQ(ticksAsking, 2);
    EXPECT_GT(r.fake->count("status"), asked);

    // Not logged in: the QR face, not a failure.
    r.fake->onStatus = []() -> WAStatus { throw WAError(WAError::Kind::notLoggedIn); };
    const int failures = r.wa->failures();
    while (r.wa->tick() % 6 != 5) r.ticks(1);
    // At this failure count only a multiple of six asks, so the loop above stops one tick short of
    // it. The gateway did answer, which is why the failure count stays as it was.
    r.ticks(1);
    EXPECT_EQ(r.wa->link.get().kind, WhatsAppController::Link::Kind::needsQR);
    EXPECT_EQ(r.wa->failures(), failures);
}

TEST(WhatsAppClient, AnswersOfAStoppedClientAreDropped) {
    Rig r;
    r.fake->onStatus = [] { return WAStatus{WAStatus::State::needsQR, std::nullopt}; };
    r.fake->qrDelay = 2;
    r.wa->settingsChanged();
    r.shell.loop.runPending();
    EXPECT_EQ(r.wa->link.get().kind, WhatsAppController::Link::Kind::needsQR);
    EXPECT_EQ(r.fake->count("qrCode"), 1);
    r.wa->stop(true);
    // The code was two seconds away when the client stopped. Three seconds let the late answer
    // arrive, and it must neither fill qrPNG nor bring the link back from off.
    r.shell.loop.advance(3);
    EXPECT_EQ(r.wa->qrPNG.get(), std::nullopt);
    EXPECT_EQ(r.wa->link.get().kind, WhatsAppController::Link::Kind::off);

    // Running again, the code arrives and is not asked again before it expires (30 s given).
    r.wa->begin();
    r.shell.loop.advance(2.5);
    EXPECT_EQ(r.wa->qrPNG.get(), std::optional<std::string>("png"));
    const int asked = r.fake->count("qrCode");
    // This is 27.5 s after begin: 2.5 plus five ticks. The code asked for at begin is still good,
    // so nothing is asked. Two more ticks reach 37.5 s, past its 30 s, and bring exactly one new
    // request.
    r.ticks(5);
    EXPECT_EQ(r.fake->count("qrCode"), asked);
    r.ticks(2);
    EXPECT_EQ(r.fake->count("qrCode"), asked + 1);
}

TEST(WhatsAppClient, WebhooksPausePollingForFiveMinutes) {
    Rig r;
    ASSERT_EQ(r.wa->link.get().kind, WhatsAppController::Link::Kind::connected);
    nlohmann::json body = {{"event", "message"},
                           {"payload", {{"id", "W1"}, {"chat_id", "331@s.whatsapp.net"}, {"body", "hi"}}}};
    // Set by hand to show that a webhook which arrives outweighs the recorded state: received
    // turns it into registered.
    r.wa->webhook.set({WhatsAppController::Webhook::Kind::portBusy, {}});
    r.wa->received(body.dump(), WAGatewayKind::gowa);
    EXPECT_EQ(r.wa->webhook.get().kind, WhatsAppController::Webhook::Kind::registered);
    EXPECT_EQ(r.wa->inbox.get().conversations.count("331@s.whatsapp.net"), 1u);
    const double webhookAt = r.shell.loop.clock().now();
    // No time has passed since the rig started, so the backfill and the webhook share one moment.
    const double backfillAt = webhookAt;
    const int polls = r.fake->count("recentMessages");
    // The ticks' polls pause while the last webhook is younger than 300 s; the first one after starts 30 s before
    // the last poll's start (here the backfill).
    while (r.fake->count("recentMessages") == polls && r.shell.loop.clock().now() - webhookAt < 400) {
        // Ticks come five seconds apart; polling by hand after each second pins the end of the
        // pause to within one second. The limit of 400 ends the loop if polling does not resume.
        r.shell.loop.advance(1);
        r.wa->poll();
        r.shell.loop.runPending();
    }
    EXPECT_GE(r.shell.loop.clock().now() - webhookAt, 300);
    EXPECT_LE(r.shell.loop.clock().now() - webhookAt, 301);
    // The count before the loop is the index of the first new poll. Starting 30 s early fetches
    // some messages twice, which is harmless as the inbox drops ids it has seen.
    EXPECT_EQ(r.fake->recentSince.at(static_cast<std::size_t>(polls)), Date(backfillAt - 30));
}

TEST(WhatsAppClient, AnnouncementsAreThrottledAndFadeAfterAMinute) {
    Rig r;
    const std::string chat = "331@s.whatsapp.net";
    // Reads the clock at each call, so a message is dated when it is ingested and not when the
    // test began.
    auto at = [&](double t) { return r.shell.loop.clock().now() + t; };
    // Two messages in one batch make one announcement, with a single sound and a single emote.
    r.wa->ingest({incoming("a1", chat, at(0)), incoming("a2", chat, at(0))}, true);
    EXPECT_EQ(r.pill().state, BotState::finished);
    EXPECT_EQ(r.pill().steps, std::vector<std::string>{"Alice"});
    EXPECT_EQ(r.pill().pillBadge, PillBadge::finished);
    EXPECT_EQ(r.pops(), 1);
    EXPECT_EQ(r.emotes, 1);
    r.shell.loop.advance(2);
    // Two seconds after the first, the pill changes to the new sender but stays silent.
    r.wa->ingest({incoming("a3", "332@s.whatsapp.net", at(0), "Bob")}, true);
    EXPECT_EQ(r.pill().steps, std::vector<std::string>{"Bob"});
    EXPECT_EQ(r.pops(), 1);
    // 2 + 58.5 is 60.5 s after the first announcement. The silent one in between did not restart
    // the minute.
    r.shell.loop.advance(58.5);
    EXPECT_EQ(r.pill().state, BotState::idle);  // a minute after the first
    EXPECT_EQ(r.pill().pillBadge, std::nullopt);

    r.wa->ingest({incoming("b1", chat, at(0))}, true);
    r.shell.loop.advance(10);
    // Ten seconds are enough for a full announcement, and this one does restart the minute: 55 s
    // later the pill is still lit although b1 is 65 s old, and at 60.5 s it goes idle.
    r.wa->ingest({incoming("b2", chat, at(0))}, true);
    EXPECT_EQ(r.pops(), 3);
    EXPECT_EQ(r.emotes, 3);
    r.shell.loop.advance(55);
    EXPECT_EQ(r.pill().state, BotState::finished);
    r.shell.loop.advance(5.5);
    EXPECT_EQ(r.pill().state, BotState::idle);

    // Own messages, history and the open chat never announce; the open chat stays read.
    r.wa->open(chat);
    r.shell.loop.runPending();
    r.wa->ingest({incoming("c1", chat, at(0))}, true);
    WAMessage own = incoming("c2", "333@s.whatsapp.net", at(0));
    own.fromMe = true;
    r.wa->ingest({own}, true);
    EXPECT_EQ(r.pops(), 3);
    EXPECT_EQ(r.wa->inbox.get().conversations.at(chat).unread, 0);
}

TEST(WhatsAppClient, RepliesTheirChecksAndReadMarks) {
    Rig r;
    const std::string chat = "331@s.whatsapp.net";
    r.wa->ingest({incoming("i1", chat, 100), incoming("i2", chat, 101)}, false);
    auto send = [&](std::string text, std::string to) {
        // Drives the loop until the reply's coroutine is done and returns its result. The inner
        // lambda takes its own copies of the text and the recipient.
        return test::runTask<bool>(r.shell.loop, [&, text, to] { return r.wa->send(text, to); });
    };
    EXPECT_FALSE(send(std::string(4097, 'x'), chat));
    EXPECT_EQ(r.wa->sendError.get(), L("whatsapp.reply.too-long"));
    EXPECT_FALSE(send(" \n ", chat));
    EXPECT_FALSE(send("hi", "999@s.whatsapp.net"));
    EXPECT_EQ(r.wa->sendError.get(), L("whatsapp.reply.too-long"));  // unchanged by the silent refusals

    r.fake->onSend = [] { return std::optional<std::string>(); };
    // The text is trimmed and the device suffix dropped before sending. As the gateway reports no
    // message id, the controller makes one: a prefix of 7 characters followed by 36 more.
    EXPECT_TRUE(send("  hello there \n", "331:5@c.us"));
    EXPECT_EQ(r.wa->sendError.get(), std::nullopt);
    const auto& conv = r.wa->inbox.get().conversations.at(chat);
    EXPECT_EQ(conv.messages.back().text, "hello there");
    EXPECT_TRUE(conv.messages.back().fromMe);
    EXPECT_EQ(conv.messages.back().id.rfind("vimbel-", 0), 0u);
    EXPECT_EQ(conv.messages.back().id.size(), 7u + 36u);
    EXPECT_EQ(r.fake->calls.back(), "send 331@s.whatsapp.net hello there");
    r.shell.loop.runPending();
    ASSERT_FALSE(r.fake->readMarks.empty());
    // The mark names the newest incoming message, i2, and not the reply stored after it.
    EXPECT_EQ(r.fake->readMarks.back(), std::make_pair(chat, std::optional<std::string>("i2")));

    // The reply above took the first of six places in the minute, so five more fit and the next is
    // refused. The earlier refusals for length, emptiness and unknown chat used up none.
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(send("n" + std::to_string(i), chat)) << i;
    EXPECT_FALSE(send("seventh", chat));
    EXPECT_EQ(r.wa->sendError.get(), L("whatsapp.reply.too-fast"));
    r.fake->onSend = []() -> std::optional<std::string> { throw WAError::refused("NOT_ALLOWED"); };
    // 61 seconds empty the rate window, so what fails now is the gateway's refusal, whose own text
    // is shown as the error.
    r.shell.loop.advance(61);
    EXPECT_FALSE(send("later", chat));
    EXPECT_EQ(r.wa->sendError.get(), std::optional<std::string>("NOT_ALLOWED"));

    // Reading a chat with nothing unread clears the badge but tells the gateway nothing.
    r.state.tasks.mutate([](auto& ts) {
        for (auto& t : ts)
            if (t.id == PillId::whatsapp) t.pillBadge = PillBadge::finished;
    });
    const auto marks = r.fake->readMarks.size();
    r.wa->markRead(chat);
    r.shell.loop.runPending();
    EXPECT_EQ(r.pill().pillBadge, std::nullopt);
    EXPECT_EQ(r.fake->readMarks.size(), marks);

    // Ignoring a device-suffixed id stores and removes the plain chat; the stored text un-ignores it.
    r.wa->ignore("331:9@s.whatsapp.net");
    EXPECT_EQ(r.wa->inbox.get().conversations.count(chat), 0u);
    EXPECT_EQ(r.shell.defaults->stringArray("whatsappIgnored"), std::vector<std::string>{chat});
    r.wa->unignore(chat);
    EXPECT_TRUE(r.shell.defaults->stringArray("whatsappIgnored").empty());
}

TEST(WhatsAppClient, SettingsSecretsAndPorts) {
    Rig r;
    // The same object is used throughout: it reads the defaults and the keychain at each call, so
    // changes made below show at once.
    WhatsAppSettings s = r.wa->settings();
    // 80, 70000 and a missing value fall back to 47823, while 1024 and 65535 are taken as they
    // stand.
    for (auto [stored, port] : std::vector<std::pair<std::optional<int>, int>>{
             {80, 47823}, {70000, 47823}, {std::nullopt, 47823}, {1024, 1024}, {65535, 65535}}) {
        if (stored)
            r.shell.defaults->setInteger("whatsappPort", *stored);
        else
            r.shell.defaults->remove("whatsappPort");
        EXPECT_EQ(s.port(), port);
        EXPECT_EQ(r.wa->webhookURL(), "http://127.0.0.1:" + std::to_string(port) + "/whatsapp");
    }
    // Fifteen characters are too few, so a secret of 64 is made and stored in its place; the
    // second call has to return the same one or the gateway's signatures would stop matching.
    // Sixteen characters are accepted unchanged.
    r.keychain.set("whatsapp-webhook-secret", std::string(15, 'a'));
    const std::string made = s.webhookSecret();
    EXPECT_EQ(made.size(), 64u);
    EXPECT_EQ(s.webhookSecret(), made);
    r.keychain.set("whatsapp-webhook-secret", std::string(16, 'b'));
    EXPECT_EQ(s.webhookSecret(), std::string(16, 'b'));
    // Without a Keychain to keep it, the secret made first is the one given from then on.
    KeychainStore none(std::make_shared<UnavailableSecretBackend>());
    WhatsAppSettings bare{*r.shell.defaults, none};
    const std::string unsaved = bare.webhookSecret();
    EXPECT_EQ(unsaved.size(), 64u);
    EXPECT_EQ(bare.webhookSecret(), unsaved);

    // Without an http or https scheme there is no provider at all, so the mistake shows before a
    // request is tried.
    for (const char* bad : {"ftp://127.0.0.1:3000", "127.0.0.1:3000", "::nonsense::"}) {
        r.keychain.set("whatsapp-url", bad);
        EXPECT_EQ(s.makeProvider(r.http), nullptr) << bad;
    }
    // Tabs and blanks around a pasted address are trimmed before it is parsed.
    r.keychain.set("whatsapp-url", " \thttps://gw.local\t");
    EXPECT_NE(s.makeProvider(r.http), nullptr);
    // With no stored address the default depends on the gateway chosen, so this switch changes
    // both the port and the kind of provider.
    r.keychain.remove("whatsapp-url");
    r.shell.defaults->setString("whatsappGateway", "openwa");
    EXPECT_EQ(s.url(), "http://127.0.0.1:2785");
    EXPECT_EQ(s.makeProvider(r.http)->kind(), WAGatewayKind::openwa);
}

// Links the client to the gateway with this webhook secret; true once its listener is registered there: at the first
// linked refresh after the listener is up, or at the minute's refresh when it came up while the first was under way.
bool registerOverLoopback(Rig& r, const test::FakeGateway& gw, const std::string& secret) {
    r.keychain.set("whatsapp-url", gw.base());
    r.keychain.set("whatsapp-webhook-secret", secret);
    // Called after both keychain entries are written, because the restarted client reads them.
    r.wa->settingsChanged();
    auto registered = [&] { return r.wa->webhook.get().kind == WhatsAppController::Webhook::Kind::registered; };
    // Each round first gives answers under way a chance to come in, then moves the clock by one
    // tick. Twenty rounds make 100 virtual seconds, enough to pass the minute's refresh.
    for (int i = 0; i < 20 && !r.shell.loop.runUntil(registered, 1.0);) r.shell.loop.advance(5), ++i;
    return registered();
}

TEST(WhatsAppClient, SignedWebhookToAReplyOverLoopback) {
    std::vector<std::string> sent;
    test::FakeGateway gw([&](const std::string& method, const std::string& target, const httplib::Request& req) -> test::GatewayReply {
        // Matches this target exactly, so the registration, sent to /devices/d1/webhook, gets the
        // empty object at the end.
        if (target == "/devices") return {200, R"({"results":[{"id":"d1","state":"logged_in","jid":"33600000001@s.whatsapp.net"}]})"};
        if (method == "POST" && target.rfind("/send/message", 0) == 0) {
            sent.push_back(req.body);
            return {200, R"({"results":{"message_id":"GW-1"}})"};
        }
        if (target.rfind("/chats", 0) == 0) return {200, R"({"results":{"data":[]}})"};
        return {200, "{}"};
    });
    // Uses the real provider and a free port. The gateway is declared first and so outlives the
    // controller that talks to it.
    Rig r(false);
    ASSERT_TRUE(registerOverLoopback(r, gw, "a-secret-of-some-length"));
    const auto log = gw.log();
    // Compares the whole request as the gateway logged it. The order of the keys is fixed because
    // nlohmann::json sorts them by name.
    EXPECT_NE(std::find(log.begin(), log.end(),
                        R"(PATCH /devices/d1/webhook {"webhook_events":"message","webhook_secret":"a-secret-of-some-length","webhook_url":")" +
                            r.wa->webhookURL() + "\"}"),
              log.end());

    // Serialised once, since the signature covers the exact bytes: the string that is signed has
    // to be the one sent.
    const std::string body = nlohmann::json{{"event", "message"},
                                            {"payload", {{"id", "IN-1"}, {"chat_id", "33611111111@s.whatsapp.net"},
                                                         {"from_name", "Nora"}, {"body", "are you there?"}}}}
                                 .dump();
    httplib::Client client("127.0.0.1", r.wa->listenerPort());
    // A wrong signature is answered with 401, and a GET on the same path with 404.
    auto bad = client.Post("/whatsapp", {{"X-Hub-Signature-256", "sha256=00"}}, body, "application/json");
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->status, 401);
    auto get = client.Get("/whatsapp");
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 404);
    // A path below /whatsapp is accepted as well.
    auto ok = client.Post("/whatsapp/hook", {{"X-Hub-Signature-256", WAWebhook::signature(body, "a-secret-of-some-length")}},
                          body, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    // The 200 does not mean the message is in the inbox yet: it gets there only once the loop
    // runs.
    ASSERT_TRUE(r.shell.loop.runUntil([&] { return r.wa->inbox.get().conversations.count("33611111111@s.whatsapp.net") > 0; }, 20));
    EXPECT_EQ(r.wa->inbox.get().conversations.at("33611111111@s.whatsapp.net").name, "Nora");
    EXPECT_EQ(r.pill().steps, std::vector<std::string>{"Nora"});

    EXPECT_TRUE(test::runTask<bool>(r.shell.loop, [&] { return r.wa->send("on my way", "33611111111@s.whatsapp.net"); }));
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], R"({"message":"on my way","phone":"33611111111@s.whatsapp.net"})");
    // The gateway gave an id this time, so it is kept instead of a made one. Should the same
    // message come back under that id, the inbox can tell it is a duplicate.
    EXPECT_EQ(r.wa->inbox.get().conversations.at("33611111111@s.whatsapp.net").messages.back().id, "GW-1");
}

TEST(WhatsAppClient, ASignedWebhookGetsThroughACrowdOfIdleLocalConnections) {
    constexpr std::size_t crowd = 5000;
    // Leaves room for the test's own end of each connection and 256 files more. The app's ends are
    // not allowed for, as it is expected to close nearly all of them.
    test::OpenFileLimit limit(test::openFileCount() + crowd + 256);
    if (!limit.ok()) GTEST_SKIP() << "the hard limit of open files, " << limit.hardLimit() << ", is too low";
    test::FakeGateway gw([](const std::string&, const std::string& target, const httplib::Request&) -> test::GatewayReply {
        if (target == "/devices") return {200, R"({"results":[{"id":"d1","state":"logged_in","jid":"33600000001@s.whatsapp.net"}]})"};
        if (target.rfind("/chats", 0) == 0) return {200, R"({"results":{"data":[]}})"};
        return {200, "{}"};
    });
    Rig r(false);
    ASSERT_TRUE(registerOverLoopback(r, gw, "a-secret-of-some-length"));

    // Taken after the registration, so the listener and what the rig has open are already counted.
    const std::size_t fdsBefore = test::openFileCount();
    std::vector<int> idle;
    for (std::size_t i = 0; i < crowd; ++i) {
        // These connections send nothing and stay open, so each would hold a place in the listener
        // if it waited for them.
        idle.push_back(test::loopbackClient(r.wa->listenerPort()));
        ASSERT_GE(idle.back(), 0) << "connection " << i;
    }
    const std::string body = nlohmann::json{{"event", "message"},
                                            {"payload", {{"id", "IN-9"}, {"chat_id", "33622222222@s.whatsapp.net"},
                                                         {"from_name", "Ines"}, {"body", "still there?"}}}}
                                 .dump();
    httplib::Client client("127.0.0.1", r.wa->listenerPort());
    // The request has to get past the crowd, so its answer is given up to 20 seconds.
    client.set_read_timeout(20, 0);
    auto ok = client.Post("/whatsapp", {{"X-Hub-Signature-256", WAWebhook::signature(body, "a-secret-of-some-length")}},
                          body, "application/json");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->status, 200);
    ASSERT_TRUE(r.shell.loop.runUntil([&] { return r.wa->inbox.get().conversations.count("33622222222@s.whatsapp.net") > 0; }, 20));
    // The app holds a few dozen of the crowd's other ends at most; the rest were closed as they came.
    EXPECT_LE(test::openFileCount() - fdsBefore - crowd, 64u);
    for (int fd : idle) ::close(fd);
}

}  // namespace
}  // namespace lf

namespace lf {
namespace {

TEST(WhatsAppClient, TheConnectionTestNamesWhatTheGatewayAnswered) {
    Rig r;
    // The lambda may share its name with the namespace: before a double colon, C++ looks up only
    // namespaces, types and templates.
    auto test = [&] { return test::runTask<std::string>(r.shell.loop, [&] { return r.wa->testConnection(); }); };
    EXPECT_EQ(test(), L("whatsapp.test.connected %@", std::string("+33600000001")));
    // A refusal is shown in the gateway's own words, while the known kind below gets a localised
    // text.
    r.fake->onStatus = []() -> WAStatus { throw WAError::refused("DEVICE_LIMIT"); };
    EXPECT_EQ(test(), "DEVICE_LIMIT");
    r.fake->onStatus = []() -> WAStatus { throw WAError(WAError::Kind::notLoggedIn); };
    EXPECT_EQ(test(), L("whatsapp.test.needs-qr"));

    // Stopped, with the gateway down and no gateway program running: the answer comes at once.
    Rig down(false);
    // Stopped first, so no refresh of the client runs beside the test and the request is the only
    // one made.
    down.wa->stop(true);
    down.keychain.set("whatsapp-url", "http://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()));
    const double before = down.shell.loop.clock().now();
    EXPECT_EQ(test::runTask<std::string>(down.shell.loop, [&] { return down.wa->testConnection(); }),
              L("whatsapp.status.unreachable"));
    // The clock is virtual, so an unchanged reading shows that the answer did not wait for a timer
    // or a later retry.
    EXPECT_EQ(down.shell.loop.clock().now(), before);
    // An address with the wrong scheme gets a message of its own, distinct from a gateway that
    // does not answer.
    down.keychain.set("whatsapp-url", "ftp://127.0.0.1");
    EXPECT_EQ(test::runTask<std::string>(down.shell.loop, [&] { return down.wa->testConnection(); }),
              L("whatsapp.status.bad-url"));
}

}  // namespace
}  // namespace lf
