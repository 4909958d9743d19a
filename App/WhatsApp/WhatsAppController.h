#pragma once
// The WhatsApp client: decides when it runs, keeps the link with the local gateway on a 5-second tick, receives
// signed webhooks and polls, files messages into the inbox, announces new ones on the WhatsApp pill, and sends
// replies. Main thread only; every task it starts carries the generation it began under, and a stop or restart
// makes the answers of older tasks harmless.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "App/State/Installed.h"
#include "App/WhatsApp/WAModels.h"
#include "App/WhatsApp/WhatsAppProvider.h"
#include "App/WhatsApp/WhatsAppWebhook.h"
#include "Platform/Foundation/Published.h"

namespace lf {

class AppState;
class Defaults;
class KeychainStore;
class MainLoop;
class NotificationCenter;
class SoundEngine;

// The settings of the connection, over the defaults store and the secrets.
struct WhatsAppSettings {
    Defaults& defaults;
    KeychainStore& keychain;

    static constexpr std::uint16_t defaultPort = 47823;
    static std::string defaultURL(WAGatewayKind kind);

    bool enabled() const;
    WAGatewayKind gateway() const;
    std::string url() const;
    std::optional<std::string> credential() const;
    bool respectFocus() const;
    bool markReadOnOpen() const;
    WAFilters filters() const;
    void setFilters(const WAFilters& filters) const;
    std::uint16_t port() const;
    // The shared HMAC secret, made on first need (64 lower-case hex digits).
    std::string webhookSecret() const;
    // None when the URL does not parse or its scheme is not http(s).
    std::shared_ptr<WhatsAppProvider> makeProvider(Http& http) const;
};

struct WhatsAppEnvironment {
    AppState* state = nullptr;
    Defaults* defaults = nullptr;
    KeychainStore* keychain = nullptr;
    MainLoop* loop = nullptr;
    NotificationCenter* notifications = nullptr;
    SoundEngine* sound = nullptr;  // none: silent
    Http* http = nullptr;
    // The gateway child process: bring it in line with the settings, end it, whether it runs.
    std::function<bool()> gatewaySync;
    std::function<void()> gatewayStopNow;
    std::function<bool()> gatewayRunning;
    // Tests hand in their own provider; the default builds one from the settings.
    std::function<std::shared_ptr<WhatsAppProvider>()> makeProvider;
    double listenerTimeLimit = 10.0;
};

class WhatsAppController final : public ObservableObject {
  public:
    struct Link {
        enum class Kind { failed, off, connecting, needsQR, connected, unreachable, unauthorized };
        Kind kind = Kind::off;
        std::string text;  // failed: already localized
        bool operator==(const Link&) const = default;
    };
    struct Webhook {
        enum class Kind { refused, off, listening, registered, portBusy };
        Kind kind = Kind::off;
        std::string text;  // refused: the gateway's text
        bool operator==(const Webhook&) const = default;
    };

    explicit WhatsAppController(WhatsAppEnvironment env);
    ~WhatsAppController() override;

    static WhatsAppController& shared();
    static Installed<WhatsAppController>& installed();

    Published<WAInbox> inbox{{}, this};
    Published<Link> link{{}, this};
    Published<Webhook> webhook{{}, this};
    Published<std::optional<std::string>> qrPNG{std::nullopt, this};
    Published<std::optional<std::string>> me{std::nullopt, this};
    Published<std::optional<bool>> focusReadable{std::nullopt, this};
    Published<bool> sending{false, this};
    Published<std::optional<std::string>> sendError{std::nullopt, this};
    Published<WAFilters> filters{{}, this};
    // The conversation view's reply field holds text; the island stays open meanwhile.
    bool composing = false;

    WhatsAppSettings settings() const;
    bool shouldRun() const;
    void setEnabled(bool on);
    void settingsChanged();
    void begin();
    void stop(bool forget);
    // One status query. A query asked while another is under way is dropped, unless `again` is set: then it runs once
    // the other has ended (the listener coming up must lead to a registration without waiting for the next minute).
    void refresh(bool again = false);
    void wake();
    Task<std::string> testConnection();
    void askFocus();
    bool focusIsOn() const;
    std::string webhookURL() const;
    bool hasProvider() const { return provider_ != nullptr; }
    MainLoop& loop() const { return *env_.loop; }
    Date currentDate() const { return now(); }
    std::uint16_t listenerPort() const { return listener_.port(); }

    // Incoming messages.
    void received(const std::string& body, WAGatewayKind kind);
    void ingest(const std::vector<WAMessage>& messages, bool announce);
    void poll();

    // Replies and read marks.
    void open(const std::string& jid);
    void close(const std::string& jid);
    void markRead(const std::string& jid);
    Task<bool> send(std::string text, std::string jid);
    void ignore(const std::string& jid);
    void unignore(const std::string& jid);
    const std::optional<std::string>& openChat() const { return openChat_; }

    // What tests read of the private bookkeeping.
    int failures() const { return failures_; }
    int generation() const { return generation_; }
    std::int64_t tick() const { return tick_; }

    // Handlers installed on the listener, public for their tests.
    static int handleRequest(const WAHTTPRequest& request, WAGatewayKind kind, const std::string& secret);

  private:
    void startListener(WAGatewayKind kind);
    void scheduleTick();
    void onTick();
    Task<void> refreshBody(std::shared_ptr<WhatsAppProvider> provider, int gen);
    Task<void> registerHook(std::shared_ptr<WhatsAppProvider> provider, int gen);
    Task<void> backfill(std::shared_ptr<WhatsAppProvider> provider, int gen);
    void apply(const WAError& error);
    void countFailure();
    void showDown(bool down);
    void resetTask();
    void clearBadge();
    void nameGroupIfNeeded(const std::string& jid);
    void announce(const WAMessage& message);
    std::optional<std::string> lastIncoming(const std::string& chat) const;
    void sendReadMark(const std::string& chat);
    template <class F>
    void spawn(F fn);
    Date now() const;
    void log(const std::string& line) const;

    WhatsAppEnvironment env_;
    std::shared_ptr<WhatsAppProvider> provider_;
    WhatsAppWebhook listener_;
    CancelHandle timer_;
    std::int64_t tick_ = 0;
    bool refreshing_ = false;
    bool refreshAgain_ = false;
    bool polling_ = false;
    bool backfilled_ = false;
    Date qrExpiry_ = Date::distantPast();
    std::optional<Date> lastWebhook_;
    Date lastPoll_;
    Date lastAnnounce_ = Date::distantPast();
    std::set<std::string> namingGroups_;
    std::optional<std::string> openChat_;
    WARateLimit rateLimit_;
    int failures_ = 0;
    int generation_ = 0;
    std::vector<Subscription> cancellables_;
    std::vector<TaskHandle> tasks_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace lf
