#pragma once
// The compose card's form and its sending: one mail with a recipient, a subject, a plain-text body and the file
// last dropped on the island, sent through Resend when a Resend key is stored, otherwise (and always for a voice
// draft) handed to the user's mail client through the desktop, where the user sends it. Main thread only.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Foundation/Published.h"
#include "Platform/Foundation/Task.h"

namespace lf {

class AppState;
class EmailClient;
class Http;
class MainLoop;
class NotificationCenter;

// The Resend API's address; tests point it at a loopback server.
inline constexpr const char* kResendAPIBase = "https://api.resend.com";

struct MailComposeServices {
    AppState* state = nullptr;
    Http* http = nullptr;
    EmailClient* mailClient = nullptr;
    NotificationCenter* center = nullptr;
    MainLoop* loop = nullptr;
    std::function<std::optional<std::string>(const std::string& item)> keychain;
    std::function<void(const std::string& sound)> playSound;
    // Where the refused request's status line goes (standard output in the app).
    std::function<void(const std::string& line)> print;

    // The form the compose cards on these services share: the island keeps its pages for the app's life, and
    // every copy of its view shows the one form. Copies of the services share the slot.
    std::shared_ptr<std::shared_ptr<class MailCompose>> form = std::make_shared<std::shared_ptr<class MailCompose>>();

    // What the island's compose cards use; the composition root fills it.
    static MailComposeServices& shared();
};

// The form of one compose card, kept while the card is on the island's page.
class MailCompose final : public ObservableObject {
  public:
    explicit MailCompose(MailComposeServices services);
    ~MailCompose() override;

    Published<std::string> to{"", this};
    Published<std::string> subject{"", this};
    Published<std::string> bodyText{"", this};
    Published<std::string> statusMsg{"", this};
    Published<bool> isSending{false, this};

    const MailComposeServices& services() const { return s_; }
    void fillFromVoiceDraft();
    void sendMail();
    void cancel();

    // The request's body (JSON text), as it is sent.
    static std::string resendBody(const std::string& from, const std::string& to, const std::string& subject,
                                  const std::string& body, const std::optional<std::filesystem::path>& file);
    Task<bool> sendViaResend(std::string apiKey, std::string from, std::string to, std::string subject,
                             std::string body, std::optional<std::filesystem::path> file);
    // A dropped file's location on disk (its URL may be a file URL or a path).
    static std::optional<std::filesystem::path> droppedPath(const std::string& url);

  private:
    void sendViaMailClient(const std::string& to, const std::string& subject);
    // The confirmation on the note page is the one given: sent, or open in the mail client.
    void onSuccess(const std::string& confirmation);

    MailComposeServices s_;
    std::shared_ptr<MailCompose*> alive_;
    std::vector<TaskHandle> tasks_;
    CancelHandle handover_;
};

}  // namespace lf
