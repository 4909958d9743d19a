#pragma once
// Apple Mail's inboxes mirrored for the island: the unread count and the newest messages of every enabled
// account, read by script once a minute while the mail pill is on and Mail runs; previews, read marks, replies and
// opening in Mail on request. Scripts run one at a time on the reader's own serial queue, never on the main
// thread, and never start Mail; everything else is main-thread only.
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "App/State/Installed.h"
#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/SerialQueue.h"
#include "Platform/Foundation/Task.h"
#include "Platform/Foundation/Timer.h"

namespace lf {

class AppState;
class ApplicationPresence;
class MainLoop;
class ScriptRunner;

// One inbox row.
struct MailMessage {
    static constexpr double distantPast = -62'135'596'800.0;  // 0001-01-01

    int64_t messageId = 0;
    std::string account;
    std::string mailbox;
    std::string sender;
    std::string subject;
    double date = distantPast;  // seconds since 1970
    bool isRead = false;

    std::string id() const;
    std::string senderName() const;
    std::string senderAddress() const;
    std::string timeAgo(double now) const;
    bool operator==(const MailMessage&) const = default;
};

class MailController final : public ObservableObject {
  public:
    static constexpr const char* bundleId = "com.apple.mail";

    struct Services {
        AppState* state = nullptr;
        MainLoop* loop = nullptr;
        ScriptRunner* scripts = nullptr;
        ApplicationPresence* apps = nullptr;
    };

    struct ScriptResult {
        enum class Kind { success, error } kind = Kind::error;
        std::string text;
    };

    explicit MailController(Services services);
    ~MailController() override;

    static MailController& shared();
    static Installed<MailController>& installed();

    Published<std::vector<MailMessage>> messages{{}, this};
    Published<std::optional<int64_t>> unreadCount{std::nullopt, this};
    Published<bool> loaded{false, this};
    Published<bool> isMailRunning{false, this};
    Published<std::map<std::string, std::string>> previews{{}, this};

    void updatePolling();
    void refresh();
    void refreshIfStale();
    void loadPreview(const MailMessage& message);
    void markAsRead(const MailMessage& message);
    void reply(const MailMessage& message);
    void openInMail(const MailMessage& message);
    // Opens the user's default mail client: a bare mailto: link through the desktop's opener.
    void openMail();
    bool isPolling() const { return timer_.isRunning(); }

    static std::pair<std::optional<int64_t>, std::vector<MailMessage>> parseList(const std::string& raw);
    static std::string inboxScript(int perMailbox);
    enum class Action { preview, markRead, reply, open };
    static std::string messageScript(const MailMessage& message, Action action);
    static std::string cleanPreview(std::string text);

    Task<ScriptResult> runAppleScript(std::string source);
    // Waits until every script submitted so far has answered (its answer is then posted to the loop).
    void waitForScripts() { queue_.drain(); }

  private:
    CallbackAwait<ScriptResult> submit(std::string source);
    bool mailRunning() const;
    bool active() const;
    void runDropped(std::string source);

    Services s_;
    std::shared_ptr<MailController*> alive_;
    std::vector<Subscription> observers_;
    Timer timer_;
    bool fetching_ = false;
    double lastFetch_ = MailMessage::distantPast;
    template <class F>
    void startTask(F fn);
    std::vector<TaskHandle> tasks_;
    SerialQueue queue_{"fr.vaskeldrune.LedgeFinch.mail"};
};

}  // namespace lf
